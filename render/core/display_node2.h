// The preview output: renders its input into an off-screen target, shows that picture on a
// window through an EGL window surface and hands the same picture to its encoder outputs.
// Also reads the picture back for screen captures. Render thread only.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"
#include "source/renderer/render_hardware_interface/graphics_context.h"

class DisplayNode2 : public Node, public DisplayOptions {
 public:
  explicit DisplayNode2(int32_t id);
  ~DisplayNode2() override;

  // Owns the holder from then on; the same window again changes nothing.
  void SetWindow(ANativeWindowHolder* window) override;
  void SetFillMode(bool fill) override { fill_mode_ = fill; }
  void Render(const Mat4& parent) override;
  // 0, or -1 when no render target can be made. width x height x 4 RGBA bytes, the bottom
  // row first as GL stores it.
  int32_t Capture(std::shared_ptr<std::vector<uint8_t>>* buffer, int32_t* width, int32_t* height);

  bool IsFillMode() const { return fill_mode_; }
  // The quad's {x, y, z, u, v} vertices: top left, bottom left, top right, bottom right.
  const float* GetQuad() const { return quad_; }
  int32_t GetRefitCount() const { return refits_; }
  // Window surfaces made so far.
  int32_t GetSurfaceCount() const { return surfaces_made_; }
  const SurfaceRecord& GetSurface() const { return surface_; }

 private:
  void Refit(int32_t window_w, int32_t window_h, int32_t texture_w, int32_t texture_h);
  RefPtr<RenderTarget> FirstTarget() const;

  ANativeWindowHolder* window_ = nullptr;
  SurfaceRecord surface_;
  int32_t surface_width_ = 0, surface_height_ = 0;
  int32_t last_width_ = 0, last_height_ = 0;
  NodeRenderer renderer_;
  ShaderDesc shader_;
  int32_t quad_window_w_ = 0, quad_window_h_ = 0;
  int32_t quad_texture_w_ = 0, quad_texture_h_ = 0;
  float quad_[20];
  bool geometry_dirty_ = true;
  bool fill_mode_ = false;
  int32_t refits_ = 0;
  int32_t surfaces_made_ = 0;
};
