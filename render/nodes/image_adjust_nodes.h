// The colour adjustments of a source stream (tags 54 to 59): single-input filter nodes and the
// group that keeps only the filters away from their neutral value, runs them brightness,
// contrast, saturation, sharpness, vignette, each into an intermediate texture and the last one
// into the current target. Render thread only.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "render/core/node_options.h"
#include "render/nodes/shader_nodes.h"

// Never renders its inputs itself: the group hands it the texture to filter.
class AdjustFilterNode : public StreamFilterNode {
 public:
  explicit AdjustFilterNode(int32_t id) : StreamFilterNode(id) {}
  void Render(const Mat4& parent) override { RenderObject::Render(parent); }
  bool Draw(const Mat4& world) override;
  virtual void ApplyUniforms(NodeRenderer* renderer) = 0;

 protected:
  // The texture holder bound at input 0, or null.
  RenderTarget* InputTarget() const;
};

// value = lo + clamp(x, 0, 1) x (hi - lo).
class AdjustValueNode : public AdjustFilterNode, public AdjustValueOptions {
 public:
  AdjustValueNode(int32_t id, const char* name, const char* fragment, float lo, float hi, float initial);
  void SetValue(float x) override;
  float GetValue() const { return value_; }

 protected:
  float lo_, hi_;
  float value_;
};

class BrightnessNode : public AdjustValueNode {
 public:
  explicit BrightnessNode(int32_t id);
  void ApplyUniforms(NodeRenderer* renderer) override;
};

class ContrastNode : public AdjustValueNode {
 public:
  explicit ContrastNode(int32_t id);
  void ApplyUniforms(NodeRenderer* renderer) override;
};

class SaturationNode : public AdjustValueNode {
 public:
  explicit SaturationNode(int32_t id);
  void ApplyUniforms(NodeRenderer* renderer) override;
};

class SharpnessNode : public AdjustValueNode {
 public:
  explicit SharpnessNode(int32_t id);
  // The texel factors come from the first input seen and are kept after size changes.
  void ApplyUniforms(NodeRenderer* renderer) override;
  float GetWidthFactor() const { return width_factor_; }
  float GetHeightFactor() const { return height_factor_; }

 private:
  float width_factor_ = 0;
  float height_factor_ = 0;
};

class VignetteNode : public AdjustFilterNode, public VignetteOptions {
 public:
  explicit VignetteNode(int32_t id);
  void SetIntensity(float x) override;
  void ApplyUniforms(NodeRenderer* renderer) override;
  float GetStart() const { return start_; }
  float GetEnd() const { return end_; }

 private:
  float center_[2] = {0.5f, 0.5f};
  float color_[3] = {0, 0, 0};
  float start_ = 0.75f;
  float end_ = 0.75f;
};

class ImageAdjustGroup : public Node, public ImageAdjustOptions {
 public:
  enum Kind { kBrightness = 0, kContrast = 1, kSaturation = 2, kSharpness = 3, kVignette = 4, kKinds = 5 };

  explicit ImageAdjustGroup(int32_t id);
  ~ImageAdjustGroup() override;

  void SetBrightness(float x) override { SetKind(kBrightness, x); }
  void SetContrast(float x) override { SetKind(kContrast, x); }
  void SetSaturation(float x) override { SetKind(kSaturation, x); }
  void SetSharpness(float x) override { SetKind(kSharpness, x); }
  void SetVignette(float x) override { SetKind(kVignette, x); }
  void SetStreamIndex(int32_t index) override { stream_index_ = index; }
  void SetLoaderManager(TextureLoaderManager* manager) { manager_ = manager; }

  Size GetSize() override;
  Mat4 GetMatrix() override;
  void UpdateTree(int64_t pts) override;
  bool Draw(const Mat4& world) override;

  // The filter of a kind, null while absent; the filters in drawing order.
  AdjustFilterNode* GetFilter(Kind kind) const { return filters_[kind]; }
  std::vector<AdjustFilterNode*> GetOrder() const;
  const RefPtr<RenderTarget>& GetEntryTarget(size_t index) const { return entries_[index]->holder; }

 private:
  struct Entry {
    RefPtr<RenderTarget> holder;
    std::unique_ptr<AdjustFilterNode> node;
  };
  void SetKind(Kind kind, float x);

  std::vector<std::shared_ptr<Entry>> entries_;
  int32_t stream_index_ = 0;
  TextureLoaderManager* manager_ = nullptr;
  NodeRenderer renderer_;
  ShaderDesc shader_;
  AdjustFilterNode* filters_[kKinds] = {nullptr, nullptr, nullptr, nullptr, nullptr};
};
