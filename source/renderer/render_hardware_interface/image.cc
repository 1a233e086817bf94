/*
 * Fills images from caller memory or from decoded files and turns them into textures. ImageLoader
 * makes an Image, which finds a file system, opens a stream and decodes it; the loaded image then
 * goes to the owner's device for a texture. The ready flag gates access to the pixels, and a
 * failed step ends the load with false or null.
 */
#include "source/renderer/render_hardware_interface/image.h"

#include <string.h>

#include "base/fs/file_input_stream.h"
#include "base/fs/file_system.h"
#include "source/renderer/render_hardware_interface/rhi_device.h"

Image::~Image() {
  if (ready_) {
    store_.clear();
    pixels_ = nullptr;
    Recycle();
  }
  reader_.reset();
  stream_.reset();
}

bool Image::SetPixelsRGBA(const void* data, uint64_t size, int32_t width, int32_t height, bool premultiplied) {
  return SetPixels(data, size, width, height, premultiplied, 3);
}

bool Image::SetPixels(const void* data, uint64_t size, int32_t width, int32_t height, bool premultiplied,
                      uint8_t format) {
  width_ = width;
  height_ = height;
  byte_size_ = size;
  format_ = format;
  premultiplied_ = premultiplied;
  depth_ = 1;
  store_.resize(size);
  if (size && data) memcpy(store_.data(), data, size);
  // Taken after the resize, which may move the storage.
  pixels_ = store_.data();
  ready_ = true;
  return true;
}

std::shared_ptr<FileSystem> Image::FileService() {
  // A reader set on the image wins over the owner's service.
  if (reader_) return reader_;
  if (GetOwner()) return GetOwner()->GetFileService();
  return nullptr;
}

bool Image::EnsureDecoded() {
  if (ready_) return true;
  if (!stream_ || !stream_->Exists()) return false;
  // A failed decode leaves ready_ false, so the next call tries again.
  ready_ = Decode(false);
  return ready_;
}

uint8_t* Image::GetPixels() {
  if (!ready_) return nullptr;
  if (pixels_) return pixels_;
  // Ready but without a pointer: the result stays null if LockPixels does not set one.
  LockPixels();
  return pixels_;
}

bool Image::Load(const std::string& path) {
  std::shared_ptr<FileSystem> fs = FileService();
  if (!fs) return false;
  stream_ = fs->OpenInputStream(path);
  if (!stream_ || !stream_->Exists()) return false;
  return EnsureDecoded();
}

RefPtr<Image> Image::Create(RenderOwner* owner) { return MakeAttached<Image>(owner); }

RefPtr<RefObject> ImageLoader::Load(const std::string& path) {
  RefPtr<Image> image = Image::Create(owner_);
  if (!image->Load(path)) return nullptr;
  return TakeImage(image);
}

RefPtr<RefObject> ImageLoader::TakeImage(const RefPtr<Image>& image) {
  if (!owner_ || !owner_->GetDevice()) return nullptr;
  return owner_->GetDevice()->AcquireTextureForImage(image);
}
