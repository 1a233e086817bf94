// The animated filters of a video source: MixtureNode (a zoomed copy fading over each second),
// ScaleNode (a pulse with shifted channels), DissolveNode (a per-channel trail), IntensityNode
// (a lookup-table colour filter) and the intensity-time group (a table then a glitch). Each
// filters the texture of its first input. Render thread only.
#pragma once

#include <stdint.h>

#include <string>

#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"

extern const char kMixtureFragmentShader[];
extern const char kScaleFragmentShader[];
extern const char kDissolveFragmentShader[];
extern const char kLookupFragmentShader[];
extern const char kGlitchVertexShader[];
extern const char kGlitchFragmentShader[];

// The texture of input index, or null.
RefPtr<RHITexture> FirstInputTexture(const Node::InputMap& inputs, uint8_t index = 0);

class MixtureNode : public Node {
 public:
  explicit MixtureNode(int32_t id);
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  float GetMixturePercent() const { return mixture_percent_; }
  float GetScalePercent() const { return scale_percent_; }

 private:
  int64_t period_ = 1000000;
  float mixture_percent_ = 0;
  float scale_percent_ = 1;
  NodeRenderer renderer_;
  ShaderDesc shader_;
};

class ScaleNode : public Node {
 public:
  explicit ScaleNode(int32_t id);
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  float GetScale() const { return scale_; }

 private:
  float scale_ = 1;
  NodeRenderer renderer_;
  ShaderDesc shader_;
};

class DissolveNode : public Node {
 public:
  explicit DissolveNode(int32_t id);
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;

 private:
  NodeRenderer blend_;
  NodeRenderer copy_;
  ShaderDesc blend_shader_;
  ShaderDesc copy_shader_;
  RefPtr<RenderTarget> previous_;
  RefPtr<RenderTarget> working_;
  bool restart_ = true;
};

class IntensityNode : public Node, public IntensityOptions {
 public:
  explicit IntensityNode(int32_t id);
  // An image that does not load leaves the table as it was.
  void LoadTable(const std::string& path) override;
  void SetTable(const RefPtr<RHITexture>& table) { table_ = table; }
  void SetIntensity(float intensity) override { intensity_ = intensity; }
  void Update(int64_t pts) override { pts_ = pts; }
  bool Draw(const Mat4& world) override;
  float GetIntensity() const { return intensity_; }

 private:
  float intensity_ = 0.5f;
  RefPtr<RHITexture> table_;
  int64_t pts_ = 0;
  NodeRenderer renderer_;
  ShaderDesc shader_;
};

// The glitch pass driven by the presentation time; samples its first input and a noise image.
class TimeNode : public Node {
 public:
  explicit TimeNode(int32_t id);
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  bool SetNoiseImage(const std::string& path);
  void SetNoiseTexture(const RefPtr<RHITexture>& noise) { noise_ = noise; }
  float GetTime() const { return time_; }

 private:
  NodeRenderer renderer_;
  ShaderDesc shader_;
  float time_ = 0;
  RefPtr<RHITexture> noise_;
};

// Tag 40: the lookup table of its first path, then the glitch with the noise of its second.
class IntensityTimeGroup : public Node, public IntensityTimeOptions {
 public:
  explicit IntensityTimeGroup(int32_t id);
  ~IntensityTimeGroup() override;
  void LoadTable(const std::string& path) override;
  void SetNoiseImage(const std::string& path) override;
  void Update(int64_t pts) override;
  void Render(const Mat4& parent) override;
  IntensityNode& GetIntensityNode() { return intensity_; }
  TimeNode& GetTimeNode() { return time_; }

 private:
  IntensityNode intensity_;
  TimeNode time_;
};
