// A text sticker from a bitmap the recorder renders: an ordinary picture, or a signed distance
// field of the glyphs (16 bits per pixel in red and green) from which the shader draws the
// fill, up to two outlines of up to three colour bands and a soft shadow. Render thread only.
#pragma once

#include <stdint.h>

#include "render/core/node_options.h"
#include "render/nodes/image_node_base.h"

extern const char kTextVertexShader[];
extern const char kTextFragmentShader[];

class TextNode : public ImageNodeBase, public TextOptions {
 public:
  struct Outline {
    Vec4 colors[4];
    Vec4 bands;  // x: the band below, y and z: the widths, w: 0
    float scale = 0;
  };

  explicit TextNode(int32_t id);
  ~TextNode() override;

  bool Prepare() override;
  void Update(int64_t pts) override;
  bool Draw(const Mat4& world) override;

  void SetTextBitmap(int32_t width, int32_t height, const uint8_t* pixels, bool plain) override;
  void SetTextColor(const Vec4& color) override { text_color_ = color; }
  void SetOutline1(const Vec4 colors[4], const Vec3& widths) override;
  void SetOutline2(const Vec4 colors[4], const Vec3& widths) override;
  void SetTextTexture(const RefPtr<Image>& image) override;
  void SetShadow(const Vec4& color, const Vec2& offset) override;

  const Outline& GetOutline1() const { return outline1_; }
  const Outline& GetOutline2() const { return outline2_; }
  const RefPtr<RHITexture>& GetTextTexture() const { return text_texture_; }
  bool IsPlainBitmap() const { return plain_; }

 private:
  void SetOutline(Outline* outline, const Vec4 colors[4], const Vec3& widths, float below);
  void SetVec4(const char* name, const Vec4& v);

  Vec4 text_color_;
  bool plain_ = false;
  Outline outline1_;
  Outline outline2_;
  Vec4 shadow_color_;
  Vec2 shadow_offset_;
  float shadow_smooth_ = 0;
  RefPtr<RHITexture> text_texture_;
  RefPtr<RHITexture> fill_texture_;
  RefPtr<Image> fill_image_;
};
