// A separable Gaussian blur made of two one-directional passes: the pass node, a group that
// blurs the layer below with a fixed radius, and a group that blurs the layer below more and
// more over its time range while an image fades in over it. Render thread only.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"
#include "render/nodes/image_nodes.h"

extern const char kBlurPassFragmentShader[];

// The linear-sampling form of a Gaussian of the given sigma: one vertex and one fragment source.
ShaderDesc GenerateLinearBlurShaders(float sigma);

class GaussianBlurPass : public Node {
 public:
  static constexpr int kMaxRadius = 29;

  explicit GaussianBlurPass(int32_t id);
  ~GaussianBlurPass() override;

  bool Draw(const Mat4& world) override;

  void SetRadius(float radius);
  void SetTexelOffsets(float width_offset, float height_offset) {
    width_offset_ = width_offset;
    height_offset_ = height_offset;
  }

  float GetRadius() const { return radius_; }
  bool HasGeneratedShader() const { return generated_; }
  const ShaderDesc& GetShader() const { return shader_; }
  // The coefficients of the last draw, centre last.
  const std::vector<float>& GetCoefficients() const { return coefficients_; }

 private:
  NodeRenderer renderer_;
  ShaderDesc shader_;
  float radius_ = 0;
  float width_offset_ = 0, height_offset_ = 0;
  bool generated_ = false;
  std::vector<float> coefficients_;
};

// The first input blurred vertically, then horizontally, with radius 19.
class GaussianBlurGroup : public Node {
 public:
  static constexpr float kRadius = 19;

  explicit GaussianBlurGroup(int32_t id);
  ~GaussianBlurGroup() override;

  void Render(const Mat4& parent) override;
  void ClearChildren() override;

  GaussianBlurPass& GetFirstPass() { return first_; }
  GaussianBlurPass& GetSecondPass() { return second_; }

 private:
  GaussianBlurPass first_;
  GaussianBlurPass second_;
};

class BlurImageGroup : public Node, public BlurImageOptions {
 public:
  explicit BlurImageGroup(int32_t id);
  ~BlurImageGroup() override;

  bool Prepare() override { return true; }
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  void SetRenderContext(RenderContext* context) override;
  void SetTimeRange(int64_t start, int64_t duration) override;
  void ClearChildren() override;

  void SetImage(const std::string& path, const Vec2& position, const Vec2& size, float rotation) override {
    image_.LoadFromPath(path, position, size, rotation);
  }

  float GetProgress() const { return progress_; }
  int32_t GetRadius() const { return radius_; }
  ImageNode& GetImage() { return image_; }

 private:
  GaussianBlurPass first_;
  GaussianBlurPass second_;
  ImageNode image_;
  NodeRenderer renderer_;
  ShaderDesc shader_;
  int32_t radius_ = 0;
  float progress_ = 0;
};
