// The stream node of the transcoder's off-screen renderer: draws a decoded frame cropped to a
// region, either as RGB or with Y, U and V written straight into the colour channels, and
// shrinks large external textures in two separable area passes. Render thread only.
#pragma once

#include <stdint.h>

#include "render/nodes/loadable_node.h"

class TranscodeNode : public LoadableNode {
 public:
  static constexpr int32_t kOutputRgb = 7;
  static constexpr int32_t kOutputYuv = 8;

  explicit TranscodeNode(int32_t id);
  ~TranscodeNode() override;

  // The crop, in texture coordinates.
  void SetRect(const Rect& rect) { rect_ = rect; }
  void SetOutputColorMode(int32_t mode) { output_color_mode_ = mode; }
  int32_t GetOutputColorMode() const { return output_color_mode_; }

  void Render(const Mat4& parent) override;
  bool Prepare() override;
  bool Draw(const Mat4& world) override;

  bool IsTwoPass() const { return two_pass_; }
  float GetPassScale() const { return pass_scale_; }
  float GetIntermediateWidth() const { return intermediate_w_; }
  float GetIntermediateHeight() const { return intermediate_h_; }
  const RefPtr<RenderTarget>& GetIntermediateTarget() const { return intermediate_; }
  const ShaderDesc& GetSecondPassShader() const { return second_shader_; }

 private:
  bool PrepareTwoPass();

  Rect rect_{0, 0, 1, 1};
  int32_t output_color_mode_ = kOutputRgb;
  bool two_pass_ = false;
  float pass_scale_ = 1.0f;
  float intermediate_w_ = 0;
  float intermediate_h_ = 0;
  Mat4 pass_matrix_;
  RefPtr<RenderTarget> intermediate_;
  ShaderDesc second_shader_;
  RefPtr<RHIVertexData> second_vertex_data_;
};
