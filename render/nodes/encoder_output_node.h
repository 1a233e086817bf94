// The render tree's exits towards the video encoder: one reads the picture back as I420 for
// the software encoder, the other draws straight into a hardware encoder's input surface and
// hands on a marker frame with the size and pts only. Render thread only.
#pragma once

#include <stdint.h>

#include <memory>

#include "framework/frame/pixel_format.h"
#include "render/core/frame_buffer.h"
#include "render/core/node_renderer.h"
#include "render/core/output_node.h"
#include "source/renderer/render_hardware_interface/graphics_context.h"

class SurfaceProvider;
struct ANativeWindow;

class EncoderOutputNode : public OutputNode {
 public:
  explicit EncoderOutputNode(int32_t id);
  ~EncoderOutputNode() override;

  void Render(const Mat4& parent) override;
  bool Prepare() override { return true; }
  void Update(int64_t pts) override;

  const std::shared_ptr<FrameBuffer>& GetFrameBuffer() const { return frame_buffer_; }
  int64_t GetPts() const { return pts_; }

 private:
  void DrawTexture(const RefPtr<RHITexture>& texture, const Mat4& world);
  // The frame of a texture that the copy pass would draw unchanged, or null.
  VideoFrame* ReadUnchanged(const RefPtr<RHITexture>& texture);

  int32_t read_format_ = kPixelFormatI420;
  std::shared_ptr<FrameBuffer> frame_buffer_;
  NodeRenderer renderer_;
  ShaderDesc shader_;
  int64_t pts_ = 0;
};

class SurfaceOutputNode : public OutputNode {
 public:
  explicit SurfaceOutputNode(int32_t id);
  ~SurfaceOutputNode() override;

  void SetEncoderSurface(SurfaceProvider* provider);
  // The same window again keeps the surface.
  void SetWindow(ANativeWindow* window);
  void Render(const Mat4& parent) override;
  bool Prepare() override { return true; }
  void Update(int64_t pts) override;

  int64_t GetPts() const { return pts_; }
  int32_t GetSurfaceCount() const { return surfaces_made_; }
  const SurfaceRecord& GetSurface() const { return surface_; }

 private:
  void DropWindow();
  void DrawTexture(const RefPtr<RHITexture>& texture, const Mat4& world);

  SurfaceProvider* provider_ = nullptr;
  ANativeWindow* window_ = nullptr;
  ANativeWindowHolder* holder_ = nullptr;
  SurfaceRecord surface_;
  NodeRenderer renderer_;
  ShaderDesc shader_;
  int64_t pts_ = 0;
  int32_t surfaces_made_ = 0;
};
