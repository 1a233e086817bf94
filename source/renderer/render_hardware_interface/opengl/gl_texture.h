// 2D and external textures over OpenGL ES, the format table, and the per-device pool that
// recycles textures by descriptor.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "source/renderer/render_hardware_interface/image.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/rhi_resources.h"

class GLDevice;

struct TextureFormatInfo {
  GLint internal_format;
  GLint format;  // -1 for compressed formats
  GLint type;
  int32_t bits_per_pixel;
  bool compressed;
  bool alpha;
};

// The row for a format code, or null.
const TextureFormatInfo* GetTextureFormatInfo(uint8_t code);
// 8, 4 or 2 for multiples of those, else 1.
GLint UnpackAlignmentFor(int64_t bytes);

class GLTexture2D : public RHITexture {
  RENDER_OBJECT_TYPE(GLTexture2D)

 public:
  explicit GLTexture2D(GLDevice* device) : device_(device) {}
  ~GLTexture2D() override;

  int32_t GetResourceType() const override { return kResourceTexture; }
  bool CreateFromImage(const RefPtr<Image>& image) override;
  bool WrapExternal(int32_t name, uint32_t target, uint32_t width, uint32_t height, uint32_t depth) override;
  bool Create(const RefPtr<TextureDescriptor>& descriptor, const void* bytes) override;
  void ResetId(int32_t name) override;
  bool IsValid() const override;
  void ReplaceRegionWithBytes(const TextureRegion& region, const void* bytes) override;
  void Release() override;
  void SetSamplerState(const SamplerState& sampler, bool bind_first) override;
  void SetRegion(const TextureRegion& region) override { region_ = region; }
  TextureRegion GetRegion() const override { return region_; }
  // Formats 2 and 3 only. Asynchronous reads deliver what the previous asynchronous read read.
  bool GetBytes(void* destination, const TextureRegion& region, bool synchronous, uint8_t format) override;
  int32_t GetId() const override { return name_; }

  void Bind(uint16_t unit);
  GLenum GetTarget() const { return target_; }
  GLuint GetName() const { return static_cast<GLuint>(name_); }
  bool IsWrapped() const { return wrapped_; }
  uint8_t GetReadbackIndex() const { return readback_index_; }
  GLuint GetPixelPackBuffer(int i) const { return pack_buffers_[i]; }
  int64_t GetPixelPackBufferSize() const { return pack_buffer_size_; }
  int8_t GetLiveCount() const { return live_.load(); }

 protected:
  // Deleted on the device's context thread, wherever the last reference went.
  void OnLastRef() override;
  void ApplySampler(const SamplerState& sampler);
  void ReleasePackBuffers();

  GLuint pack_buffers_[2] = {0, 0};
  int64_t pack_buffer_size_ = 0;
  GLDevice* device_;
  int32_t name_ = -1;
  GLenum target_ = GL_TEXTURE_2D;
  TextureRegion region_;
  bool wrapped_ = false;
  uint8_t readback_index_ = 1;
  std::atomic<int8_t> live_{0};
};

class GLTextureExternalOES : public GLTexture2D {
 public:
  GLTextureExternalOES() : GLTexture2D(nullptr) { target_ = GL_TEXTURE_EXTERNAL_OES; }
  ~GLTextureExternalOES() override = default;
  bool IsValid() const override { return name_ != 0 && name_ != -1; }
  // Generates the name, binds it to the external target and applies the default sampler.
  void Setup();
};

struct TexturePoolEntry {
  RefPtr<GLTexture2D> texture;
  int64_t returned_ns = 0;
};

class GLTexturePool : public RefObject {
 public:
  static constexpr uint64_t kLimit = 20;

  void SetDevice(GLDevice* device) { device_ = device; }
  RefPtr<GLTexture2D> Acquire(const RefPtr<TextureDescriptor>& descriptor);
  RefPtr<GLTexture2D> AcquireWithBytes(const RefPtr<TextureDescriptor>& descriptor, const void* bytes);
  RefPtr<GLTexture2D> AcquireForImage(const RefPtr<Image>& image);
  void Recycle(const RefPtr<RHITexture>& texture);
  void Clear();

  static std::string KeyOf(const TextureDescriptor& descriptor);
  size_t GetEntryCount() const { return entries_.size(); }
  const std::map<std::string, std::shared_ptr<TexturePoolEntry>>& GetEntries() const { return entries_; }
  int32_t GetCount(const std::string& key) const;

 private:
  // The most recently returned texture of the key, or null.
  RefPtr<GLTexture2D> TakeFor(const std::string& key);
  RefPtr<GLTexture2D> NewTexture();

  uint64_t limit_ = kLimit;
  std::map<std::string, std::shared_ptr<TexturePoolEntry>> entries_;
  std::map<std::string, int32_t> counts_;
  GLDevice* device_ = nullptr;
};
