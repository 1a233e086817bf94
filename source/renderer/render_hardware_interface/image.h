// A decoded picture that textures are made from. Decoding from files is platform code.
#pragma once

#include <jni.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "source/renderer/render_hardware_interface/ref_object.h"

class FileInputStream;
class FileSystem;

class Image : public RefObject {
 public:
  Image() = default;
  ~Image() override;

  RefObject* OnCreate() override { return this; }
  virtual bool SetPixelsRGBA(const void* data, uint64_t size, int32_t width, int32_t height, bool premultiplied);
  virtual bool SetPixels(const void* data, uint64_t size, int32_t width, int32_t height, bool premultiplied,
                         uint8_t format);
  // Decodes the source stream into a platform bitmap.
  virtual bool Decode(bool prefer_alpha8);
  virtual void Recycle();
  virtual bool LockPixels();

  // Opens the path through the reader, or the owner's file-system service, and decodes it.
  bool Load(const std::string& path);
  // Takes a decoded platform bitmap (a local reference, consumed).
  bool SetBitmap(JNIEnv* env, jobject bitmap);

  void SetReader(const std::shared_ptr<FileSystem>& reader) { reader_ = reader; }
  bool EnsureDecoded();
  // Null when not ready; locks the platform bitmap on first use.
  uint8_t* GetPixels();
  bool IsPremultiplied() const { return premultiplied_; }
  bool IsReady() const { return ready_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetDepth() const { return depth_; }
  uint64_t GetByteSize() const { return byte_size_; }
  uint8_t GetFormat() const { return format_; }
  int32_t GetLockCount() const { return lock_count_; }
  jobject GetBitmap() const { return bitmap_; }
  void SetRecycleOnRelease(bool recycle) { recycle_on_release_ = recycle; }

  static RefPtr<Image> Create(RenderOwner* owner);

 private:
  std::shared_ptr<FileSystem> FileService();

  std::shared_ptr<FileInputStream> stream_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t depth_ = 0;
  std::vector<uint8_t> store_;
  uint8_t* pixels_ = nullptr;
  uint64_t byte_size_ = 0;
  uint8_t format_ = 3;
  bool premultiplied_ = false;
  bool ready_ = false;
  std::shared_ptr<FileSystem> reader_;
  jobject bitmap_ = nullptr;  // global reference
  bool recycle_on_release_ = true;
  void* locked_pixels_ = nullptr;
  int32_t lock_count_ = 0;
};

class RHITexture;

class ImageLoader {
 public:
  explicit ImageLoader(RenderOwner* owner) : owner_(owner) {}
  virtual ~ImageLoader() = default;
  // Null when the image cannot be loaded.
  RefPtr<RefObject> Load(const std::string& path);

 protected:
  // What the loader makes of a loaded image; the device's texture for it by default.
  virtual RefPtr<RefObject> TakeImage(const RefPtr<Image>& image);
  RenderOwner* owner_;
};
