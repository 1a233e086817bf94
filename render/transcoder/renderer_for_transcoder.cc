#include "render/transcoder/renderer_for_transcoder.h"

#include <android/native_window.h>

#include "encoder/msg/surface_provider.h"
#include "framework/frame/frame_data_def.h"
#include "render/core/frame_async_loader.h"
#include "render/core/output_sink.h"
#include "render/core/render_log.h"
#include "source/renderer/platform/android/native_window_holder.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/opengl/gl_state_manager.h"

namespace {

bool IsTextureFrame(const VideoFrame& frame) {
  return frame.mTextureRef || frame.mPixelFormat == kPixelFormatTexture2D ||
         frame.mPixelFormat == kPixelFormatTextureOES;
}

// Planar and semi-planar YUV: the node writes their samples unconverted. Packed RGB buffers
// come out as RGB and are read back with colour conversion like textures.
bool DrawsRawYuv(int32_t pixel_format) {
  switch (pixel_format) {
    case kPixelFormatI420:
    case kPixelFormatNV21:
    case kPixelFormatNV12:
    case kPixelFormatI420Full:
    case kPixelFormatNV21Alt:
    case kPixelFormatI444Full:
    case kPixelFormatI422:
    case kPixelFormatI444:
      return true;
    default:
      return false;
  }
}

// Texture columns per row of a buffer frame: its plane-0 line size in pixels.
int32_t LinePixels(const VideoFrame& frame) {
  switch (frame.mPixelFormat) {
    case kPixelFormatRGB24:
    case kPixelFormatBGR24:
      return frame.mLineSize[0] / 3;
    case kPixelFormatBGRA:
    case kPixelFormatARGB:
    case kPixelFormatABGR:
      return frame.mLineSize[0] / 4;
    default:
      return frame.mLineSize[0];
  }
}

}  // namespace

RendererForTranscoder::RendererForTranscoder() : context_(new RenderContext) {}

RendererForTranscoder::~RendererForTranscoder() {
  Release();
  UnInit();
}

bool RendererForTranscoder::Init() {
  if (!context_) context_.reset(new RenderContext);
  context_->SetContextFlag(false);
  context_->SetShaderVersionOption(false);
  context_->SetDeviceOption(false);
  if (!context_->Init(true)) {
    RENDER_LOG("renderer_for_transcoder", kZelLogError, "render context init failed");
    return false;
  }
  graphics_ = context_->GetDevice()->GetGraphicsContext();
  node_.reset(new TranscodeNode(1));
  node_->SetRenderContext(context_.get());
  node_->SetMode(false);
  loader_ = node_->GetFrameLoader();
  loader_->SetNode(node_.get());
  return true;
}

void RendererForTranscoder::DestroyWindowSurface() {
  if (graphics_ && surface_.surface) {
    graphics_->DestroySurface(surface_);
    // Back on the context's own surface: GL objects are still made and freed after this.
    graphics_->MakeCurrent(SurfaceRecord());
  }
  surface_ = SurfaceRecord();
  delete holder_;
  holder_ = nullptr;
}

void RendererForTranscoder::SetOutputWindow(SurfaceProvider* provider) {
  provider_ = provider;
  DestroyWindowSurface();
  ANativeWindow* window = provider_ ? provider_->GetWindow() : nullptr;
  if (!window) return;
  ANativeWindow_acquire(window);
  holder_ = new ANativeWindowHolder;
  holder_->Set(window);
  if (graphics_) surface_ = graphics_->CreateWindowSurface(holder_);
}

uint32_t RendererForTranscoder::CreateTexture(bool external) {
  const GLenum target = external ? GL_TEXTURE_EXTERNAL_OES : GL_TEXTURE_2D;
  GLuint name = 0;
  Gl().glGenTextures(1, &name);
  if (name == 0) return 0;
  Gl().glBindTexture(target, name);
  Gl().glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  Gl().glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  Gl().glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  Gl().glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return name;
}

void RendererForTranscoder::DeleteTexture(uint32_t name) {
  if (name != 0) Gl().glDeleteTextures(1, &name);
}

void RendererForTranscoder::SetCrop(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (x != crop_[0] || y != crop_[1] || width != crop_[2] || height != crop_[3]) crop_changed_ = true;
  crop_[0] = x;
  crop_[1] = y;
  crop_[2] = width;
  crop_[3] = height;
}

void RendererForTranscoder::SetClearColor(int32_t red, int32_t green, int32_t blue) {
  clear_color_[0] = red;
  clear_color_[1] = green;
  clear_color_[2] = blue;
}

void RendererForTranscoder::SetOutputSize(int32_t width, int32_t height, bool keep_orientation) {
  if (width != output_width_ || height != output_height_) size_changed_ = true;
  output_width_ = width;
  output_height_ = height;
  if (node_) node_->SetSourceGeometry(width, height, keep_orientation ? 0 : 2);
}

void RendererForTranscoder::ApplyCrop(const VideoFrame& frame, bool texture_frame) {
  const int32_t ref_w = texture_frame ? frame.mWidth : LinePixels(frame);
  const int32_t ref_h = frame.mHeight;
  const int32_t reference[4] = {ref_w, ref_h, frame.mRotation, texture_frame ? 1 : 0};
  bool same_reference = true;
  for (int i = 0; i < 4; ++i) same_reference = same_reference && reference[i] == crop_reference_[i];
  if (!crop_changed_ && same_reference) return;
  crop_changed_ = false;
  for (int i = 0; i < 4; ++i) crop_reference_[i] = reference[i];
  float nx = 0, ny = 0, nw = 1, nh = 1;
  if (crop_[2] > 0 && crop_[3] > 0 && ref_w > 0 && ref_h > 0) {
    const float w = static_cast<float>(ref_w), h = static_cast<float>(ref_h);
    nx = static_cast<float>(crop_[0]) / w;
    nw = static_cast<float>(crop_[2]) / w;
    nh = static_cast<float>(crop_[3]) / h;
    // Texture rows run bottom up.
    ny = texture_frame ? 1 - static_cast<float>(crop_[1]) / h - nh : static_cast<float>(crop_[1]) / h;
  } else if (!texture_frame && ref_w > 0) {
    // The whole picture, without the rows' padding.
    nw = static_cast<float>(frame.mWidth) / static_cast<float>(ref_w);
  }
  if (frame.mRotation == 90 || frame.mRotation == 270) {
    // The node's corners for a quarter turn read the region's x as 1 - row. The upright crop
    // was mapped onto the rows a plain turn shows mirrored, so those are given from the other
    // end; a mirrored turn shows them in order, and they are given as they are.
    const bool mirrored = frame.mHFlip != frame.mVFlip;
    node_->SetRect(Rect(mirrored ? ny : 1 - ny - nh, nx, nh, nw));
  } else {
    node_->SetRect(Rect(nx, ny, nw, nh));
  }
  node_->ClearFlag(kFlagPrepared);
  node_->SetFlag(kFlagNeedsPrepare);
}

bool RendererForTranscoder::DrawFrame(VideoFrame* frame) {
  if (!frame || !node_ || !loader_ || !context_ || !context_->GetDevice()) return false;
  GLStateManager& state = static_cast<GLDevice*>(context_->GetDevice().Get())->GetStateManager();
  const bool to_window = provider_ != nullptr;
  // 1. The target.
  if (to_window) {
    if (!graphics_ || !surface_.surface) {
      RENDER_LOG("renderer_for_transcoder", kZelLogError, "output window has no surface");
      return false;
    }
    provider_->BeginFrame(0);
    graphics_->MakeCurrent(surface_);
    graphics_->SetPresentationTime(surface_, frame->mPts);
    Gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
  } else {
    if (size_changed_ || !frame_buffer_) {
      size_changed_ = false;
      frame_buffer_ = FrameBuffer::Create(output_width_, output_height_, DefaultTextureParams());
      if (frame_buffer_) frame_buffer_->SetContext(context_.get());
    }
    if (!frame_buffer_ || !frame_buffer_->Bind()) {
      RENDER_LOG("renderer_for_transcoder", kZelLogError, "FrameBuffer Apply Fail!");
      return false;
    }
    frame_buffer_->SetPts(frame->mPts);
  }
  // 2. The frame's textures.
  loader_->OnLoaded(frame);
  loader_->ApplyToNode();
  // 3. The viewport: a window's picture sits at its top.
  GLViewport viewport{0, 0, output_width_, output_height_};
  if (to_window) viewport.y = holder_->GetHeight() - output_height_;
  state.PushViewport(viewport, true);
  // 4. The background.
  const bool texture_frame = IsTextureFrame(*frame);
  const bool rgb = to_window || texture_frame || !DrawsRawYuv(frame->mPixelFormat);
  const float r = static_cast<float>(clear_color_[0]) / 255.0f;
  const float g = static_cast<float>(clear_color_[1]) / 255.0f;
  const float b = static_cast<float>(clear_color_[2]) / 255.0f;
  if (rgb) {
    Gl().glClearColor(r, g, b, 1);
  } else {
    // Full-range BT.601: the node writes the frame's samples as they are.
    Gl().glClearColor(0.299f * r + 0.587f * g + 0.114f * b, -0.168736f * r - 0.331264f * g + 0.5f * b + 0.5f,
                      0.5f * r - 0.418688f * g - 0.081312f * b + 0.5f, 1);
  }
  Gl().glClear(GL_COLOR_BUFFER_BIT);
  // 5. The crop.
  ApplyCrop(*frame, texture_frame);
  // 6. The draw; the shader depends on the output mode.
  const int32_t mode = rgb ? TranscodeNode::kOutputRgb : TranscodeNode::kOutputYuv;
  if (node_->GetOutputColorMode() != mode) {
    node_->ClearFlag(kFlagPrepared);
    node_->SetFlag(kFlagNeedsPrepare);
  }
  node_->SetOutputColorMode(mode);
  node_->ClearFlag(kFlagDrawn);
  node_->UpdateTree(frame->mPts);
  node_->Render(Mat4());
  const bool drawn = node_->HasFlag(kFlagDrawn);
  state.PopViewport(1);
  // 7. Into the window.
  if (to_window) {
    if (drawn) graphics_->SwapBuffers(surface_);
    provider_->EndFrame();
    if (!drawn) return false;
    if (listener_ && listener_->IsAccepting()) {
      const int32_t lines[4] = {output_width_, 0, 0, 0};
      auto* marker = new VideoFrame(static_cast<TextureBufferRef*>(nullptr), output_width_, output_height_,
                                    kPixelFormatTextureOES, lines, frame->mPts, frame->mDuration);
      listener_->OnFrame(marker);
    }
    return true;
  }
  // 8. Read back. The frame buffer is unbound on every road, or its stacks would grow by a
  // frame each time.
  if (!drawn) {
    frame_buffer_->Unbind();
    return false;
  }
  if (listener_ && listener_->IsAccepting()) {
    VideoFrame* out = rgb ? frame_buffer_->ReadFrame(kPixelFormatI420) : frame_buffer_->ReadFrameFromYuvx(kPixelFormatI420);
    frame_buffer_->Unbind();
    if (!out) return false;
    out->mPts = frame->mPts;
    out->mDuration = frame->mDuration;
    listener_->OnFrame(out);
    return true;
  }
  frame_buffer_->Unbind();
  return true;
}

void RendererForTranscoder::Release() {
  node_.reset();
  loader_ = nullptr;
  frame_buffer_.reset();
  DestroyWindowSurface();
  provider_ = nullptr;
  graphics_.reset();
  listener_ = nullptr;
}

void RendererForTranscoder::UnInit() {
  // The node's GL objects go while the context still exists.
  if (node_ || surface_.surface) Release();
  graphics_.reset();
  frame_buffer_.reset();
  context_.reset();
}
