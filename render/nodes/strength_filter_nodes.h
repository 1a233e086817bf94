// Single-input recolouring nodes: StrengthNode (tag 28), a skin smoothing that grows with a
// strength from 0 to 100 and is a plain copy at 0, and FilterShaderNode (tags 9, 36, 37), which
// runs a filter package's own shaders over the whole target with extra images such as colour
// lookup tables. Render thread only.
#pragma once

#include <stdint.h>

#include <list>
#include <string>
#include <vector>

#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"

extern const char kSmoothingFragmentShader[];
extern const char kFilterVertexShader[];
extern const char kFilterTwoCoordinateVertexShader[];
extern const char kFilterFragmentShader[];

class StrengthNode : public Node, public StrengthOptions {
 public:
  explicit StrengthNode(int32_t id);
  void SetStrength(int32_t strength) override;
  bool Draw(const Mat4& world) override;

  int32_t GetStrength() const { return strength_; }
  bool IsSmoothing() const { return strength_on_; }
  const ShaderDesc& GetShaderDesc() const { return shader_; }

 private:
  NodeRenderer renderer_;
  ShaderDesc shader_;
  int32_t strength_ = 0;
  bool strength_on_ = false;
  bool switch_pending_ = true;
};

class FilterShaderNode : public Node, public FilterShaderOptions {
 public:
  explicit FilterShaderNode(int32_t id);
  void SetShaders(const std::string& vertex, const std::string& fragment) override;
  // Paths that do not load are left out.
  void SetImages(const std::list<std::string>& paths) override;
  void Update(int64_t pts) override { (void)pts; }
  bool Draw(const Mat4& world) override;

  const ShaderDesc& GetShaderDesc() const { return shader_; }
  const std::vector<RefPtr<RHITexture>>& GetImages() const { return images_; }
  // For tests and callers that hold textures already: appended after the loaded ones.
  void AddImageTexture(const RefPtr<RHITexture>& texture) { images_.push_back(texture); }

 private:
  ShaderDesc shader_;
  RefPtr<RHIProgram> program_;
  RefPtr<RHIVertexData> vertex_data_;
  std::vector<RefPtr<RHITexture>> images_;
};
