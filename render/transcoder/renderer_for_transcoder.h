// The transcoder's render entry: draws each decoded frame cropped, resized and over a background
// colour, into a hardware encoder's input surface or into a frame buffer read back as I420. It
// owns a render context of its own, so it runs on the transcoder's render thread beside the
// recorder's; every call after construction comes from that thread.
#pragma once

#include <stdint.h>

#include <memory>

#include "render/core/frame_buffer.h"
#include "render/core/render_context.h"
#include "render/nodes/transcode_node.h"
#include "source/renderer/render_hardware_interface/graphics_context.h"

class ANativeWindowHolder;
class FrameAsyncLoader;
class OutputSink;
class SurfaceProvider;
class VideoFrame;

class RendererForTranscoder {
 public:
  RendererForTranscoder();
  ~RendererForTranscoder();
  RendererForTranscoder(const RendererForTranscoder&) = delete;
  RendererForTranscoder& operator=(const RendererForTranscoder&) = delete;

  // False when no device (EGL context) can be made; nothing can be drawn then.
  bool Init();
  void SetListener(OutputSink* listener) { listener_ = listener; }
  // Drawing goes into the provider's window from now on; null: back to the frame buffer.
  void SetOutputWindow(SurfaceProvider* provider);
  // A texture for the decoder's output, linear and edge-clamped; 0 when none can be made.
  uint32_t CreateTexture(bool external);
  void DeleteTexture(uint32_t name);

  // Pixels of the source frame; a crop without area stands for the whole frame.
  void SetCrop(int32_t x, int32_t y, int32_t width, int32_t height);
  // 0..255 each.
  void SetClearColor(int32_t red, int32_t green, int32_t blue);
  void SetOutputSize(int32_t width, int32_t height, bool keep_orientation);
  // False when nothing could be drawn or read back; the listener then gets no frame.
  bool DrawFrame(VideoFrame* frame);

  void Release();
  void UnInit();

  RenderContext* GetRenderContext() { return context_.get(); }
  TranscodeNode* GetNode() { return node_.get(); }
  const std::shared_ptr<FrameBuffer>& GetFrameBuffer() const { return frame_buffer_; }
  const SurfaceRecord& GetWindowSurface() const { return surface_; }

 private:
  void DestroyWindowSurface();
  // The crop as the node takes it, in texture coordinates of the frame.
  void ApplyCrop(const VideoFrame& frame, bool texture_frame);

  std::unique_ptr<RenderContext> context_;
  FrameAsyncLoader* loader_ = nullptr;
  std::unique_ptr<TranscodeNode> node_;
  SurfaceProvider* provider_ = nullptr;
  SurfaceRecord surface_;
  ANativeWindowHolder* holder_ = nullptr;
  std::shared_ptr<FrameBuffer> frame_buffer_;
  OutputSink* listener_ = nullptr;
  RefPtr<GraphicsContext> graphics_;
  bool size_changed_ = true;
  bool crop_changed_ = true;
  int32_t clear_color_[3] = {0, 0, 0};
  int32_t crop_[4] = {0, 0, 0, 0};
  int32_t output_width_ = 0;
  int32_t output_height_ = 0;
  // What the crop was last normalised against: width, height, rotation, texture frame.
  int32_t crop_reference_[4] = {0, 0, 0, -1};
};
