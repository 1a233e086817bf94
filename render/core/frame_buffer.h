// The off-screen target a frame is drawn into when it must leave the GPU as pixels, and the
// plain GL_TEXTURE_2D wrapper that is its colour attachment. GL thread only.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "source/renderer/render_hardware_interface/ref_object.h"

class GLFramebuffer;
class GLStateManager;
class RenderContext;
class RHITexture;
class VideoFrame;

struct TextureParams {
  int32_t min_filter;
  int32_t mag_filter;
  int32_t wrap_s;
  int32_t wrap_t;
  int32_t internal_format;
  int32_t format;
  int32_t type;
};

// Linear filters, edge clamping, RGBA bytes.
TextureParams DefaultTextureParams();

// The unpack alignment for rows of that many bytes: 8, 4, 2 or 1.
int32_t UnpackAlignmentFor(int32_t row_bytes);

class Texture2D {
 public:
  Texture2D() = default;
  virtual ~Texture2D();
  Texture2D(const Texture2D&) = delete;
  Texture2D& operator=(const Texture2D&) = delete;

  virtual std::string Describe() const;
  virtual bool Init(const void* pixels, int32_t row_bytes, int32_t width, int32_t height, const TextureParams& params);
  virtual bool Update(const void* pixels, int32_t x, int32_t y, int32_t width, int32_t height);
  virtual void Release();
  virtual bool GetName(uint32_t* name) const;
  virtual void SetStrings(const std::vector<std::string>& strings) { strings_ = strings; }
  virtual const std::vector<std::string>& GetStrings() const { return strings_; }

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  void SetNotOwned(bool not_owned) { not_owned_ = not_owned; }
  // {x, y, w, h} of the texture that Update writes by default.
  const float* GetRegion() const { return region_; }
  const std::string& GetSamplerName() const { return sampler_; }

 private:
  uint32_t name_ = 0;
  uint32_t target_ = 0x0DE1;
  int32_t width_ = 0;
  int32_t height_ = 0;
  float region_[4] = {0, 0, 1, 1};
  int32_t min_filter_ = 0x2601;
  int32_t mag_filter_ = 0x2601;
  int32_t wrap_s_ = 0x812F;
  int32_t wrap_t_ = 0x812F;
  int32_t internal_format_ = 0x1908;
  int32_t format_ = 0x1908;
  int32_t type_ = 5121;
  std::string sampler_ = "inputImageTexture";
  std::vector<std::string> strings_;
  bool not_owned_ = false;
};

class FrameBuffer {
 public:
  // Empty when Apply fails.
  static std::shared_ptr<FrameBuffer> Create(int32_t width, int32_t height, const TextureParams& params);

  FrameBuffer() = default;
  virtual ~FrameBuffer();
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  virtual bool Apply(int32_t width, int32_t height, const TextureParams& params);
  virtual int32_t GetWidth() const { return width_; }
  virtual int32_t GetHeight() const { return height_; }
  // width x height x 4 RGBA bytes, the bottom row first as GL keeps them.
  virtual void ReadPixels(uint8_t* destination);
  // I420 planes of the picture, the top row first.
  virtual void ReadYuv420(uint8_t* y, uint8_t* u, uint8_t* v);
  // A new frame with one reference for the caller: 7 RGBA bytes and 6 BGRA bytes (the rows as
  // GL keeps them), 9 I420 with the top row first. Null for any other format.
  virtual VideoFrame* ReadFrame(int32_t pixel_format);
  // The picture's red, green and blue channels hold Y, U and V: repacked into I420 without
  // colour arithmetic. Null for any format but 9.
  virtual VideoFrame* ReadFrameFromYuvx(int32_t pixel_format);
  // The I420 frame (top row first, this buffer's pts) of an RGBA texture of this buffer's size,
  // read from the texture itself: what drawing it here unchanged and reading back would give.
  // Null when the texture's size or format differs or it cannot be read.
  virtual VideoFrame* ReadI420FromTexture(RHITexture* texture);
  virtual bool Bind();
  virtual void Unbind();
  virtual void SetContext(RenderContext* context) { context_ = context; }

  void SetPts(int64_t pts) { pts_ = pts; }
  int64_t GetPts() const { return pts_; }
  uint32_t GetFramebufferName() const { return name_; }
  const std::shared_ptr<Texture2D>& GetColorTexture() const { return texture_; }

 private:
  uint8_t* Scratch();
  VideoFrame* NewI420Frame();

  uint32_t name_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::shared_ptr<Texture2D> texture_;
  int64_t pts_ = 0;
  RefPtr<GLFramebuffer> framebuffer_;
  int32_t viewport_[4] = {0, 0, 0, 0};
  GLStateManager* state_ = nullptr;
  RenderContext* context_ = nullptr;
  uint8_t* scratch_ = nullptr;
};
