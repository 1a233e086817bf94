/*
 * Builds off-screen framebuffers with a colour texture and reads their picture back into video
 * frames. Apply makes the GL objects, and Bind and Unbind enclose the drawing. ReadPixels and the
 * readers built on it take whatever framebuffer is bound, so they belong between those two calls,
 * while ReadI420FromTexture reads a given texture instead. I420 results are turned upright,
 * whereas ABGR and ARGB frames keep GL's bottom row first. The I420 readers share one scratch
 * buffer, and a returned frame belongs to the caller.
 */
#include "render/core/frame_buffer.h"

#include <stdio.h>
#include <stdlib.h>

#include "base/log/zel_log.h"
#include "decoder/convert/tarzo_color_space.h"
#include "framework/frame/frame_data_def.h"
#include "libyuv/convert.h"
#include "libyuv/convert_argb.h"
#include "render/core/render_context.h"
#include "render/core/texture_descriptor.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/opengl/gl_framebuffer.h"
#include "source/renderer/render_hardware_interface/opengl/gl_state_manager.h"
#include "source/renderer/render_hardware_interface/rhi_resources.h"

namespace {

constexpr int64_t kReadBackDuration = 30000000;
// The texture format of four RGBA bytes, red first (the render targets' own).
constexpr uint8_t kTextureFormatRgba = 3;

// Only logs and does not stop the program, so the caller still has to return its own failure.
void Check(int line, const char* text) {
  ZelLogPrintf(kZelLogError, kZelLogModuleSdk, "frame_buffer", line, "check", "%s", text);
}

}  // namespace

// Clamped edges and filters without mipmaps also let OpenGL ES 2 sample textures whose sides are
// not powers of two.
TextureParams DefaultTextureParams() {
  return TextureParams{GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE};
}

// Picks the largest alignment GL accepts that divides the row, so GL expects no padding between
// rows: 5120 bytes give 8, 12 give 4, 6 give 2 and 7 give 1.
int32_t UnpackAlignmentFor(int32_t row_bytes) {
  if (row_bytes % 8 == 0) return 8;
  if (row_bytes % 4 == 0) return 4;
  if (row_bytes % 2 == 0) return 2;
  return 1;
}

Texture2D::~Texture2D() { Release(); }

std::string Texture2D::Describe() const {
  char text[96];
  snprintf(text, sizeof(text), "<Texture2D | Name = %u | Dimensions = %d x %d>", name_, width_, height_);
  return text;
}

// row_bytes only selects the alignment; the rows must be tightly packed. Null pixels reserve
// storage without filling it, as Apply does. A repeated call deletes an owned texture and merely
// forgets one that is not owned. The new texture stays bound to unit 0.
bool Texture2D::Init(const void* pixels, int32_t row_bytes, int32_t width, int32_t height,
                     const TextureParams& params) {
  Gl().glPixelStorei(GL_UNPACK_ALIGNMENT, UnpackAlignmentFor(row_bytes));
  if (name_ != 0 && !not_owned_) Gl().glDeleteTextures(1, &name_);
  // Zeroed first, so that a glGenTextures call that writes nothing is noticed below.
  name_ = 0;
  Gl().glActiveTexture(GL_TEXTURE0);
  Gl().glGenTextures(1, &name_);
  if (name_ == 0) return false;
  not_owned_ = false;
  Gl().glBindTexture(target_, name_);
  Gl().glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, params.min_filter);
  Gl().glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, params.mag_filter);
  Gl().glTexParameteri(target_, GL_TEXTURE_WRAP_S, params.wrap_s);
  Gl().glTexParameteri(target_, GL_TEXTURE_WRAP_T, params.wrap_t);
  Gl().glTexImage2D(target_, 0, params.internal_format, width, height, 0, static_cast<GLenum>(params.format),
                    static_cast<GLenum>(params.type), pixels);
  width_ = width;
  height_ = height;
  min_filter_ = params.min_filter;
  mag_filter_ = params.mag_filter;
  wrap_s_ = params.wrap_s;
  wrap_t_ = params.wrap_t;
  // Update uploads with the format and type kept here, so its pixels must have the same layout as
  // those given to Init.
  internal_format_ = params.internal_format;
  format_ = params.format;
  type_ = params.type;
  return true;
}

bool Texture2D::Update(const void* pixels, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (name_ == 0) return false;
  Gl().glBindTexture(target_, name_);
  // The width can stand for the row length, because an alignment that divides it also divides the
  // width times any whole number of bytes per pixel: width 6 gives 2, which fits rows of 24 bytes.
  Gl().glPixelStorei(GL_UNPACK_ALIGNMENT, UnpackAlignmentFor(width));
  Gl().glTexSubImage2D(target_, 0, x, y, width, height, static_cast<GLenum>(format_), static_cast<GLenum>(type_),
                       pixels);
  Gl().glBindTexture(target_, 0);
  return true;
}

// Zeroing the name makes a second call do nothing, as when FrameBuffer releases the texture and
// the destructor follows.
void Texture2D::Release() {
  if (name_ != 0 && !not_owned_) Gl().glDeleteTextures(1, &name_);
  name_ = 0;
}

bool Texture2D::GetName(uint32_t* name) const {
  *name = name_;
  return true;
}

std::shared_ptr<FrameBuffer> FrameBuffer::Create(int32_t width, int32_t height, const TextureParams& params) {
  auto buffer = std::make_shared<FrameBuffer>();
  if (!buffer->Apply(width, height, params)) return nullptr;
  return buffer;
}

// Needs the GL context to be current. The explicit Release frees the GL texture even if someone
// else still shares the Texture2D object.
FrameBuffer::~FrameBuffer() {
  if (name_ != 0) Gl().glDeleteFramebuffers(1, &name_);
  if (texture_) texture_->Release();
  texture_.reset();
  framebuffer_ = nullptr;
  free(scratch_);
}

bool FrameBuffer::Apply(int32_t width, int32_t height, const TextureParams& params) {
  width_ = width;
  height_ = height;
  viewport_[0] = viewport_[1] = 0;
  viewport_[2] = width;
  viewport_[3] = height;
  GLint bound = 0;
  // The caller's framebuffer is remembered here and bound again at the end, so Apply does not
  // redirect drawing that is under way.
  Gl().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  auto texture = std::make_shared<Texture2D>();
  // A size GL cannot hold makes no texture either.
  bool ok = width >= 1 && height >= 1 && texture->Init(nullptr, width * 4, width, height, params);
  if (!ok) {
    Check(__LINE__, "CHECK(ret)");
    return false;
  }
  texture_ = texture;
  if (name_ != 0) Gl().glDeleteFramebuffers(1, &name_);
  Gl().glGenFramebuffers(1, &name_);
  Gl().glBindFramebuffer(GL_FRAMEBUFFER, name_);
  uint32_t texture_name = 0;
  texture_->GetName(&texture_name);
  Gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_name, 0);
  Gl().glCheckFramebufferStatus(GL_FRAMEBUFFER);
  Gl().glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(bound));
  // The wrapper carries the deleted framebuffer's name; dropping it makes the next Bind wrap the
  // new one.
  framebuffer_ = nullptr;
  return true;
}

// With a state manager the binding and viewport go onto its stacks, and Unbind takes them off
// again. Without one GL is called directly and Unbind does nothing, so the caller has to restore
// its own binding.
bool FrameBuffer::Bind() {
  if (!state_ && context_ && context_->GetDevice())
    state_ = &static_cast<GLDevice*>(context_->GetDevice().Get())->GetStateManager();
  if (!framebuffer_) {
    framebuffer_ = RefPtr<GLFramebuffer>(new GLFramebuffer);
    framebuffer_->Wrap(static_cast<int32_t>(name_), false);
  }
  if (state_) {
    state_->PushFramebuffer(framebuffer_.Get());
    state_->PushViewport(GLViewport{viewport_[0], viewport_[1], viewport_[2], viewport_[3]}, false);
  } else {
    Gl().glBindFramebuffer(GL_FRAMEBUFFER, name_);
    Gl().glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  }
  return true;
}

void FrameBuffer::Unbind() {
  if (!state_) return;
  state_->PopFramebuffer(framebuffer_.Get());
  state_->PopViewport(1);
}

// The destination needs width * height * 4 bytes. A pack alignment of 4 adds no padding, since
// RGBA rows are multiples of four bytes.
void FrameBuffer::ReadPixels(uint8_t* destination) {
  Gl().glPixelStorei(GL_PACK_ALIGNMENT, 4);
  Gl().glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, destination);
}

// Allocated on first use and freed by the destructor. It can return null, which each caller has to
// check.
uint8_t* FrameBuffer::Scratch() {
  if (!scratch_) scratch_ = static_cast<uint8_t*>(malloc(static_cast<size_t>(width_) * height_ * 4));
  return scratch_;
}

void FrameBuffer::ReadYuv420(uint8_t* y, uint8_t* u, uint8_t* v) {
  uint8_t* rgba = Scratch();
  if (!rgba) return;
  // libyuv names formats by their little-endian word, so its ABGR is R, G, B, A in memory, just
  // what GL delivers.
  ReadPixels(rgba);
  // GL rows start at the bottom: the negative height turns the picture over.
  libyuv::ABGRToI420(rgba, width_ * 4, y, width_, u, width_ / 2, v, width_ / 2, width_, -height_);
}

VideoFrame* FrameBuffer::NewI420Frame() {
  const int32_t lines[4] = {width_, width_ / 2, width_ / 2, 0};
  return new VideoFrame(width_, height_, lines, kPixelFormatI420, pts_, kReadBackDuration, 0, 0, 0);
}

VideoFrame* FrameBuffer::ReadFrame(int32_t pixel_format) {
  if (pixel_format == kPixelFormatABGR || pixel_format == kPixelFormatARGB) {
    const int32_t lines[4] = {width_ * 4, 0, 0, 0};
    auto* frame = new VideoFrame(width_, height_, lines, pixel_format, pts_, kReadBackDuration, 0, 0, 0);
    ReadPixels(frame->Data());
    // Code 6 keeps B, G, R, A in memory: GL's R, G, B, A bytes are swapped in place.
    if (pixel_format == kPixelFormatARGB)
      libyuv::ABGRToARGB(frame->Data(), width_ * 4, frame->Data(), width_ * 4, width_, height_);
    return frame;
  }
  if (pixel_format != kPixelFormatI420) {
    // I420 bytes under another format's code would be misread: nothing is handed out.
    Check(__LINE__, "CHECK(pixelFormat == IMAGE_FORMAT_YUV420P)");
    return nullptr;
  }
  // Tested before the frame is made, because ReadYuv420 would return silently and leave the frame
  // unfilled.
  if (!Scratch()) return nullptr;
  VideoFrame* frame = NewI420Frame();
  uint8_t* y = frame->Data();
  const size_t luma = static_cast<size_t>(width_) * height_;
  // The planes lie back to back: at 1280x720 luma is 921600, so u starts there and v at 1152000.
  ReadYuv420(y, y + luma, y + luma * 5 / 4);
  return frame;
}

// The texture must be RGBA and exactly as large as this buffer, because the scratch buffer and the
// frame follow width_ and height_. Anything else yields null.
VideoFrame* FrameBuffer::ReadI420FromTexture(RHITexture* texture) {
  if (!texture) return nullptr;
  const RefPtr<TextureDescriptor>& d = texture->GetDescriptor();
  if (!d || d->format_ != kTextureFormatRgba || d->width_ != static_cast<uint32_t>(width_) ||
      d->height_ != static_cast<uint32_t>(height_)) {
    return nullptr;
  }
  uint8_t* rgba = Scratch();
  // The frame is created only after a successful read, so no failing path has one to release.
  if (!rgba || !texture->GetBytes(rgba, TextureRegion(0, 0, 0, width_, height_, 1), true, kTextureFormatRgba))
    return nullptr;
  VideoFrame* frame = NewI420Frame();
  uint8_t* y = frame->Data();
  const size_t luma = static_cast<size_t>(width_) * height_;
  libyuv::ABGRToI420(rgba, width_ * 4, y, width_, y + luma, width_ / 2, y + luma * 5 / 4, width_ / 2, width_,
                     -height_);
  return frame;
}

// For targets that hold packed YUV samples instead of colours: the bytes are only rearranged into
// planes by PackedYuvxToI420, without libyuv's RGB conversion.
VideoFrame* FrameBuffer::ReadFrameFromYuvx(int32_t pixel_format) {
  if (pixel_format != kPixelFormatI420) return nullptr;
  uint8_t* rgba = Scratch();
  if (!rgba) return nullptr;
  VideoFrame* frame = NewI420Frame();
  ReadPixels(rgba);
  uint8_t* y = frame->Data();
  const size_t luma = static_cast<size_t>(width_) * height_;
  const int32_t stride = width_ * 4;
  // Starts at the last row and steps backwards to turn the picture over: at 1280x720 the first row
  // read lies at 719 * 5120 = 3681280.
  PackedYuvxToI420(y, y + luma, y + luma * 5 / 4, rgba + static_cast<size_t>(height_ - 1) * stride, -stride, width_,
                   height_);
  return frame;
}
