/*
 * Draws a text bitmap either as an ordinary picture or as a distance field that the shader turns
 * into fill, outlines and shadow. The setters for outlines, fill image and shadow store values and
 * ask for a new Prepare, which builds the shader source with one define per feature in use. Draw
 * then sends the uniforms of those features. Both methods test the same fields, so a condition
 * changed in one has to change in the other. The bitmap is uploaded at once, so the render context
 * must be set before it.
 */
#include "render/nodes/text_node.h"

#include <algorithm>
#include <string>

#include "render/nodes/image_nodes.h"

// Prepare puts the version or OPENGLES2 line in front, so one body serves both GLSL dialects. The
// vertical texture coordinate is flipped before textureMatrix is applied.
const char kTextVertexShader[] =
    "#ifdef OPENGLES2\n"
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 TexCoord;\n"
    "#else\n"
    "layout(location = 0) in vec3 a_position;\n"
    "layout(location = 1) in vec2 a_texcoord;\n"
    "out vec2 TexCoord;\n"
    "#endif\n"
    "uniform mat4 u_mvp;\n"
    "uniform mat4 textureMatrix;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_position, 1.0);\n"
    "  TexCoord = (textureMatrix * vec4(a_texcoord.x, 1.0 - a_texcoord.y, 0.0, 1.0)).xy;\n"
    "}\n";

// Green carries the high byte of the distance and red the low one; 0.5 is the glyph's edge and
// larger values lie inside. Each band keeps the colour so far where d is above 0.5 - width and
// paints its own below, so widths are measured from the glyph's edge, not from the previous band.
// With a scale of 0.2 coverage ends near d = 0.3. Without outlines the texture's alpha is the
// coverage. The shadow samples the field at a shifted place and goes behind the rest. Depth is 1 -
// d, so the inside of a glyph lies nearer than its rim.
const char kTextFragmentShader[] =
    "precision mediump float;\n"
    "#ifdef OPENGLES2\n"
    "varying vec2 TexCoord;\n"
    "#define FRAG_COLOR gl_FragColor\n"
    "#define TEX texture2D\n"
    "#else\n"
    "in vec2 TexCoord;\n"
    "out vec4 fragColor;\n"
    "#define FRAG_COLOR fragColor\n"
    "#define TEX texture\n"
    "#endif\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform sampler2D _diff_tex1;\n"
    "uniform float uAlpha;\n"
    "uniform vec4 _Color1;\n"
    "uniform vec4 _Outline1Color1;\n"
    "uniform vec4 _Outline1Color2;\n"
    "uniform vec4 _Outline1Color3;\n"
    "uniform vec4 _Outline1ColorPercent;\n"
    "uniform float _Outline1Scale;\n"
    "uniform vec4 _Outline2Color1;\n"
    "uniform vec4 _Outline2Color2;\n"
    "uniform vec4 _Outline2Color3;\n"
    "uniform vec4 _Outline2ColorPercent;\n"
    "uniform float _Outline2Scale;\n"
    "uniform vec4 _ShadowColor;\n"
    "uniform vec2 _ShadowOffset;\n"
    "uniform float _ShadowSmooth;\n"
    "float linearstep(float a, float b, float x) { return clamp((x - a) / (b - a), 0.0, 1.0); }\n"
    "float distanceAt(vec2 uv) {\n"
    "  vec4 t = TEX(inputImageTexture, uv);\n"
    "  return t.r / 256.0 + t.g;\n"
    "}\n"
    "vec4 band(vec4 outline, vec4 inner, float width, float s, float d) {\n"
    "  float e = 0.5 - width;\n"
    "  return mix(outline, inner, smoothstep(e - s, e + s, d));\n"
    "}\n"
    "void main() {\n"
    "  vec4 t = TEX(inputImageTexture, TexCoord);\n"
    "  float d = t.r / 256.0 + t.g;\n"
    "#ifdef DIFF_TEXTURE\n"
    "  vec4 c = TEX(_diff_tex1, TexCoord);\n"
    "#else\n"
    "  vec4 c = _Color1;\n"
    "#endif\n"
    "  float s = 0.001;\n"
    "#if !defined(OPENGLES2) || defined(GL_OES_standard_derivatives)\n"
    "  s += 0.6 * fwidth(d);\n"
    "#endif\n"
    "  vec4 r = c;\n"
    "  float a = t.a;\n"
    "#ifdef OUTLINE1\n"
    "  c = band(_Outline1Color1, c, _Outline1ColorPercent.x, s, d);\n"
    "#ifdef OUTLINE1_COLOR2\n"
    "  c = band(_Outline1Color2, c, _Outline1ColorPercent.y, s, d);\n"
    "#endif\n"
    "#ifdef OUTLINE1_COLOR3\n"
    "  c = band(_Outline1Color3, c, _Outline1ColorPercent.z, s, d);\n"
    "#endif\n"
    "  r = mix(c, r, a);\n"
    "  float l1 = clamp(0.5 - _Outline1Scale - s, 0.0, 1.0);\n"
    "  a = linearstep(l1 - s, 0.5 - _Outline1Scale + s, d);\n"
    "#endif\n"
    "#ifdef OUTLINE2\n"
    "  c = band(_Outline2Color1, c, _Outline2ColorPercent.x, s, d);\n"
    "#ifdef OUTLINE2_COLOR2\n"
    "  c = band(_Outline2Color2, c, _Outline2ColorPercent.y, s, d);\n"
    "#endif\n"
    "#ifdef OUTLINE2_COLOR3\n"
    "  c = band(_Outline2Color3, c, _Outline2ColorPercent.z, s, d);\n"
    "#endif\n"
    "  r = mix(c, r, a);\n"
    "  float l2 = clamp(0.5 - _Outline2Scale - s, 0.0, 1.0);\n"
    "  a = linearstep(l2, 0.5 - _Outline2Scale + s, d);\n"
    "#endif\n"
    "  r.a = r.a * a;\n"
    "#ifdef SHADOW\n"
    "  float ds = distanceAt(TexCoord - _ShadowOffset);\n"
    "  float sa = smoothstep(0.5 - _ShadowSmooth, 0.5 + _ShadowSmooth, ds);\n"
    "  r = mix(vec4(_ShadowColor.rgb, _ShadowColor.a * sa), r, a);\n"
    "#endif\n"
    "  r.a = r.a * uAlpha;\n"
    "  FRAG_COLOR = r;\n"
    "#ifndef OPENGLES2\n"
    "  gl_FragDepth = 1.0 - d;\n"
    "#elif defined(GL_EXT_frag_depth)\n"
    "  gl_FragDepthEXT = 1.0 - d;\n"
    "#endif\n"
    "}\n";

TextNode::TextNode(int32_t id) : ImageNodeBase(id) {
  shader_.kind = 3;
  shader_.vertex = kImageVertexShader;
  shader_.fragment = kImageFragmentShader;
}

TextNode::~TextNode() = default;

// A null or empty bitmap, or a missing device, leaves the previous texture in place. Otherwise the
// pixels are handed over during the call.
void TextNode::SetTextBitmap(int32_t width, int32_t height, const uint8_t* pixels, bool plain) {
  plain_ = plain;
  RenderContext* context = Context();
  if (!pixels || width <= 0 || height <= 0 || !context || !context->GetDevice()) return;
  RefPtr<TextureDescriptor> d(new TextureDescriptor(3, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1));
  text_texture_ = context->GetDevice()->AcquireTexture(d, pixels);
}

// The first two widths become the edges of colours 2 and 3, while the third counts just towards
// the scale, the outer limit of the outline. Widths (0.1, 0, 0.2) give bands (below, 0.1, 0, 0)
// and a scale of 0.2. The 0 in the maximum makes an outline with no positive width count as off.
void TextNode::SetOutline(Outline* outline, const Vec4 colors[4], const Vec3& widths, float below) {
  for (int i = 0; i < 4; ++i) outline->colors[i] = colors[i];
  outline->bands = Vec4(below, widths.x, widths.y, 0);
  outline->scale = std::max({0.0f, widths.x, widths.y, widths.z});
  flags_ |= kFlagNeedsPrepare;
}

void TextNode::SetOutline1(const Vec4 colors[4], const Vec3& widths) { SetOutline(&outline1_, colors, widths, 0); }

// Starts where the first outline ends. That scale is copied now, so SetOutline1 has to come first,
// and a later change to it does not move this outline.
void TextNode::SetOutline2(const Vec4 colors[4], const Vec3& widths) {
  SetOutline(&outline2_, colors, widths, outline1_.scale);
}

// The texture itself is acquired in Prepare. A null image goes back to the plain text colour.
void TextNode::SetTextTexture(const RefPtr<Image>& image) {
  fill_image_ = image;
  flags_ |= kFlagNeedsPrepare;
}

// The smoothing of 0.03 blends the shadow in between distances 0.47 and 0.53. An offset of zero on
// both axes means no shadow, whatever the colour.
void TextNode::SetShadow(const Vec4& color, const Vec2& offset) {
  shadow_color_ = color;
  shadow_offset_ = offset;
  shadow_smooth_ = 0.03f;
  flags_ |= kFlagNeedsPrepare;
}

bool TextNode::Prepare() {
  // Outline, fill and shadow settings are kept but have no effect on a plain bitmap.
  if (plain_) {
    shader_.vertex = kImageVertexShader;
    shader_.fragment = kImageFragmentShader;
    return RenderObject::Prepare();
  }
  RenderContext* context = Context();
  std::string vertex, fragment;
  if (context && context->IsGLES3()) {
    // The version directive must open the source, and the extension lines must precede other code,
    // so this header goes in before the defines and the body.
    vertex = "#version 300 es\n";
    fragment = "#version 300 es\n";
  } else {
    vertex = "#define OPENGLES2\n";
    fragment =
        "#extension GL_OES_standard_derivatives : enable\n"
        "#extension GL_EXT_frag_depth : enable\n"
        "#define OPENGLES2\n";
  }
  // Released first, so that removing the image also removes the texture that Draw would otherwise
  // go on binding.
  fill_texture_.reset();
  if (fill_image_ && context && context->GetDevice()) {
    fill_texture_ = context->GetDevice()->AcquireTextureForImage(fill_image_);
    fragment += "#define DIFF_TEXTURE\n";
  }
  if (outline1_.scale > 0) {
    fragment += "#define OUTLINE1\n";
    // A band of width 0 would have its edge at 0.5, just like the first colour, and would hide it
    // completely. It is therefore left out of the shader.
    if (outline1_.bands.y > 0) fragment += "#define OUTLINE1_COLOR2\n";
    if (outline1_.bands.z > 0) fragment += "#define OUTLINE1_COLOR3\n";
    if (outline2_.scale > 0) {
      fragment += "#define OUTLINE2\n";
      if (outline2_.bands.y > 0) fragment += "#define OUTLINE2_COLOR2\n";
      if (outline2_.bands.z > 0) fragment += "#define OUTLINE2_COLOR3\n";
    }
  }
  if (shadow_offset_.x != 0 || shadow_offset_.y != 0) fragment += "#define SHADOW\n";
  shader_.vertex = vertex + kTextVertexShader;
  shader_.fragment = fragment + kTextFragmentShader;
  return RenderObject::Prepare();
}

void TextNode::Update(int64_t pts) {
  // Both ends count as inside: with start 0 and duration 1000 the text still shows at 1000 and is
  // gone at 1001.
  enabled_ = start_ <= pts && pts <= start_ + duration_;
  ImageNodeBase::Update(pts);
}

void TextNode::SetVec4(const char* name, const Vec4& v) {
  float f[4] = {v.x, v.y, v.z, v.w};
  renderer_.SetUniform(name, 24, f, 16, 1);
}

bool TextNode::Draw(const Mat4& world) {
  if (!text_texture_) return false;
  renderer_.BindTexture(text_texture_, 0, "inputImageTexture");
  if (!plain_) {
    SetVec4("_Color1", text_color_);
    // Pairs each outline with its uniform names so that one loop serves both. The outlines are
    // held by reference, not copied.
    const struct {
      const Outline& o;
      const char* color1;
      const char* percent;
      const char* scale;
      const char* color2;
      const char* color3;
    } outlines[2] = {
        {outline1_, "_Outline1Color1", "_Outline1ColorPercent", "_Outline1Scale", "_Outline1Color2", "_Outline1Color3"},
        {outline2_, "_Outline2Color1", "_Outline2ColorPercent", "_Outline2Scale", "_Outline2Color2", "_Outline2Color3"},
    };
    for (int i = 0; i < 2; ++i) {
      const Outline& o = outlines[i].o;
      // The second outline is drawn only over a first one.
      if (o.scale <= 0 || (i == 1 && outline1_.scale <= 0)) break;
      SetVec4(outlines[i].color1, o.colors[0]);
      SetVec4(outlines[i].percent, o.bands);
      float scale = o.scale;
      renderer_.SetUniform(outlines[i].scale, 21, &scale, 4, 1);
      // Sent under the same conditions as the defines in Prepare, since the shader reads these
      // colours just when its define is present.
      if (o.bands.y > 0) SetVec4(outlines[i].color2, o.colors[1]);
      if (o.bands.z > 0) SetVec4(outlines[i].color3, o.colors[2]);
    }
    if (shadow_offset_.x != 0 || shadow_offset_.y != 0) {
      SetVec4("_ShadowColor", shadow_color_);
      float offset[2] = {shadow_offset_.x, shadow_offset_.y};
      renderer_.SetUniform("_ShadowOffset", 22, offset, 8, 1);
      renderer_.SetUniform("_ShadowSmooth", 21, &shadow_smooth_, 4, 1);
    }
    // Unit 1, because the distance field occupies unit 0.
    if (fill_texture_) renderer_.BindTexture(fill_texture_, 1, "_diff_tex1");
  }
  return ImageNodeBase::Draw(world * model_);
}
