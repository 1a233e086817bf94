// Two image nodes placed like stickers: ColorNode fills its placed rectangle with one colour
// (the panel behind an image list) and AlphaImageNode (tag 61) shows the picture of its input,
// the output of another node, with an alpha. Render thread only.
#pragma once

#include <stdint.h>

#include "render/nodes/image_node_base.h"

class ColorNode : public ImageNodeBase {
 public:
  explicit ColorNode(int32_t id);
  bool Prepare() override;
  // Enabled from start to start + duration, both ends included.
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;
  void SetColor(const Vec4& color) { color_ = color; }
  const Vec4& GetColor() const { return color_; }
  bool IsEnabledNow() const { return enabled_now_; }

 private:
  Vec4 color_{0, 0, 0, 0};
  bool enabled_now_ = false;
};

extern const char kAlphaImageFragmentShader[];

class AlphaImageNode : public ImageNodeBase {
 public:
  explicit AlphaImageNode(int32_t id);
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;

 private:
  bool enabled_now_ = false;
};
