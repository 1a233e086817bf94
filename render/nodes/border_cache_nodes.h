// PureColorBorderNode (tag 60) draws its input inside a rounded, optionally soft rectangle with
// a border line of one colour; RenderCachesNode (tag 62) renders its subtree into a cache once
// per time value and redraws the cache while the value stays. Render thread only.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "render/core/node_options.h"
#include "render/core/node_renderer.h"
#include "render/core/render_object.h"

class PureColorBorderNode : public Node, public BorderOptions {
 public:
  explicit PureColorBorderNode(int32_t id);
  void SetParams(const std::shared_ptr<PureColorBorderInfo>& params) override;
  void Render(const Mat4& parent) override;
  bool Draw(const Mat4& world) override;

  float GetInnerLine() const { return inner_line_; }
  float GetOuterLine() const { return outer_line_; }
  const Mat4& GetModelMatrix() const { return model_; }

 private:
  float inner_line_ = 0;
  uint32_t border_color_ = 0;  // 0xAARRGGBB
  float outer_line_ = 0;
  bool alpha_enabled_ = false;
  float rect_[4] = {0, 0, 0, 0};  // centre x, centre y, width, height; canvas fractions, origin top left
  uint32_t pixel_width_ = 0;
  uint32_t pixel_height_ = 0;
  NodeRenderer renderer_;
  ShaderDesc shader_;
  Mat4 model_;
};

class RenderCachesNode : public Node {
 public:
  explicit RenderCachesNode(int32_t id);
  void Render(const Mat4& parent) override;
  void Update(int64_t pts) override { current_ = pts; }
  bool Draw(const Mat4& world) override;

  int64_t GetCachedValue() const { return cached_; }
  const RefPtr<RenderTarget>& GetCacheTarget() const { return cache_; }

 private:
  void MakeCacheTarget();

  int64_t current_ = 0;
  int64_t cached_ = -1;
  RefPtr<RenderTarget> cache_;
  NodeRenderer renderer_;
  ShaderDesc shader_;
};
