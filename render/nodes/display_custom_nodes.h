// Nodes that meet things outside the tree: a window the node shows its input on (with screen
// captures of it), a host's texture hooks, and a keyframed overlay. Render thread only; the
// callbacks are called on it.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"
#include "source/renderer/render_hardware_interface/graphics_context.h"

extern const char* const kAlphaVertexShader;
extern const char kAlphaFragmentShader[];

class DisplayNode : public Node, public DisplayOptions {
 public:
  // Reads the picture: RGBA bytes of width x height, the bottom row first; 0 or -1.
  using CaptureFunction = std::function<int32_t(std::shared_ptr<std::vector<uint8_t>>* buffer, int32_t* width,
                                                int32_t* height)>;
  using CaptureCallback = std::function<void(int64_t pts, const CaptureFunction& capture)>;

  explicit DisplayNode(int32_t id);
  ~DisplayNode() override;

  static int64_t ClassTypeId();
  RenderObject* IsKindOf(int64_t type_id) override;
  void Render(const Mat4& parent) override;
  void Update(int64_t pts) override;

  // Owns the holder from then on.
  void SetWindow(ANativeWindowHolder* window) override;
  void SetFillMode(bool fill) override { (void)fill; }
  // Fires on every frame whose pts lies within the tolerance of the wanted pts.
  void CaptureAsync(const CaptureCallback& callback, int64_t pts, int64_t tolerance);
  int32_t Capture(std::shared_ptr<std::vector<uint8_t>>* buffer, int32_t* width, int32_t* height);

  int32_t GetSurfaceWidth() const { return width_; }
  int32_t GetSurfaceHeight() const { return height_; }
  int32_t GetSurfaceCount() const { return surfaces_made_; }

 private:
  RefPtr<GraphicsContext> Graphics();
  RefPtr<RHITexture> FirstInputTexture() const;

  ANativeWindowHolder* window_ = nullptr;
  SurfaceRecord surface_;
  int32_t width_ = 0, height_ = 0;
  int32_t last_width_ = 0, last_height_ = 0;
  NodeRenderer renderer_;
  ShaderDesc shader_;
  int64_t last_pts_ = -1;
  CaptureCallback capture_;
  int64_t capture_pts_ = -1;
  int64_t capture_tolerance_ = 0;
  int32_t surfaces_made_ = 0;
};

class CustomNode : public Node, public CustomOptions {
 public:
  explicit CustomNode(int32_t id);
  ~CustomNode() override;

  bool Prepare() override;
  void Update(int64_t pts) override { pts_ = pts; }
  bool Draw(const Mat4& world) override;

  void SetInitCallback(const CustomPrepareCallback& callback) override { prepare_ = callback; }
  void SetDrawCallback(const CustomDrawCallback& callback) override { draw_ = callback; }
  void SetThirdCallback(const CustomReleaseCallback& callback) override { release_ = callback; }

  int64_t GetAverageDrawMillis() const { return average_ms_; }

 private:
  NodeRenderer renderer_;
  ShaderDesc shader_;
  int64_t pts_ = -1;
  CustomPrepareCallback prepare_;
  CustomDrawCallback draw_;
  CustomReleaseCallback release_;
  int64_t average_ms_ = -1;
};

class AlphaNode : public Node, public AlphaOptions {
 public:
  explicit AlphaNode(int32_t id);
  ~AlphaNode() override;

  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;

  void SetSource(const std::weak_ptr<AlphaKeyframes>& source, int64_t period) override {
    source_ = source;
    period_ = period;
  }
  // The texture an overlay group hands it before each draw.
  void SetInputTexture(const RefPtr<RHITexture>& texture) { input_texture_ = texture; }

  bool IsVisible() const { return visible_; }
  float GetAlpha() const { return alpha_; }
  float GetAngle() const { return angle_; }
  const Vec3& GetPositionValue() const { return position_; }
  const Vec3& GetScaleValue() const { return scale_; }
  const Mat4& GetModelMatrix() const { return model_; }

 private:
  NodeRenderer renderer_;
  ShaderDesc shader_;
  std::weak_ptr<AlphaKeyframes> source_;
  int64_t period_ = 0;
  RefPtr<RHITexture> input_texture_;
  float alpha_ = 1;
  std::unique_ptr<Vec3> axis_;
  Vec3 pivot_;
  float angle_ = 0;
  Vec3 scale_{1, 1, 1};
  Vec3 position_;
  Mat4 model_;
  bool visible_ = true;
};
