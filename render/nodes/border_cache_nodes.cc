/*
 * Holds two nodes: one draws its input as a rounded rectangle with a coloured border, the other
 * keeps a rendered subtree in a texture and reuses it. The border node takes its geometry from
 * SetParams as fractions, and Draw turns them into pixels and feeds a shader that works with
 * distances to inset boxes. The cache node renders its subtree into its own target when the
 * current time value differs from the cached one, and otherwise just draws the stored texture.
 */
#include "render/nodes/border_cache_nodes.h"

#include <algorithm>

#include "render/core/texture_descriptor.h"

namespace {

// One source serves both GLSL dialects. Draw puts either a version line or the OPENGLES2 define in
// front, and these macros follow from that.
const char kBorderVertex[] =
    "#ifdef OPENGLES2\n"
    "#define IN attribute\n"
    "#define OUT varying\n"
    "#else\n"
    "#define IN in\n"
    "#define OUT out\n"
    "#endif\n"
    "IN vec3 a_position;\n"
    "IN vec2 a_texcoord;\n"
    "uniform mat4 u_mvp;\n"
    "OUT vec2 v_texCoord;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_position, 1.0);\n"
    "  v_texCoord = a_texcoord;\n"
    "}\n";

// dis is the distance from the pixel to the quad inset by u_outerLine: 0 inside that box and
// circular around its corners, which rounds the shape. alpha falls from 1 to 0 over u_blurSize,
// starting at u_outerBlur. ba rises the same way towards the edge and mixes in the border colour.
// With u_enableAlpha at 1, a is alpha times the texel's alpha; at 0 the texel's alpha plays no
// part.
const char kBorderFragment[] =
    "precision highp float;\n"
    "#ifdef OPENGLES2\n"
    "#define IN varying\n"
    "#define TEX texture2D\n"
    "#define FRAG_COLOR gl_FragColor\n"
    "#else\n"
    "#define IN in\n"
    "#define TEX texture\n"
    "out vec4 fragColor;\n"
    "#define FRAG_COLOR fragColor\n"
    "#endif\n"
    "IN vec2 v_texCoord;\n"
    "uniform sampler2D u_texture;\n"
    "uniform vec4 u_borderColor;\n"
    "uniform float u_blurSize;\n"
    "uniform float u_outerLine;\n"
    "uniform float u_outerBlur;\n"
    "uniform float u_innerLine;\n"
    "uniform float u_innerBlur;\n"
    "uniform float u_enableAlpha;\n"
    "uniform float u_depth;\n"
    "uniform vec2 u_size;\n"
    "void main() {\n"
    "  vec4 texel = TEX(u_texture, v_texCoord);\n"
    "  vec2 pos = u_size * v_texCoord;\n"
    "  float dis = distance(pos, clamp(pos, vec2(u_outerLine), u_size - vec2(u_outerLine)));\n"
    "  float alpha = 1.0 - smoothstep(u_outerBlur, u_outerBlur + u_blurSize, dis);\n"
    "  float bdis = distance(pos, clamp(pos, vec2(u_innerLine), u_size - vec2(u_innerLine)));\n"
    "  float ba = smoothstep(u_innerBlur, u_innerBlur + u_blurSize, bdis) * u_borderColor.a;\n"
    "  float a = alpha + u_enableAlpha * (texel.a - 1.0) * alpha;\n"
    "  FRAG_COLOR = vec4(mix(texel, u_borderColor, ba).rgb * a, a);\n"
    "#ifdef OPENGLES2\n"
    "#ifdef GL_EXT_frag_depth\n"
    "  gl_FragDepthEXT = u_depth;\n"
    "#endif\n"
    "#else\n"
    "  gl_FragDepth = u_depth;\n"
    "#endif\n"
    "}\n";

void SetFloat(NodeRenderer* renderer, const char* name, float v) { renderer->SetUniform(name, 8, &v, sizeof(v), 1); }

// Returns a plain pointer; the input map keeps the reference, so use it only while the binding
// stands.
RenderTarget* InputTarget(const Node::InputMap& inputs, uint8_t index) {
  for (const auto& entry : inputs)
    if (entry.second == index) return entry.first.target.Get();
  return nullptr;
}

}  // namespace

PureColorBorderNode::PureColorBorderNode(int32_t id) : Node(id) { SetName(NamedHash("PureColorBorderNode")); }

void PureColorBorderNode::SetParams(const std::shared_ptr<PureColorBorderInfo>& params) {
  // A null argument leaves the earlier parameters in place.
  if (!params) return;
  const PureColorBorderInfo& info = *params;
  // Neither line may pass half the shorter side, or the inset box in the shader would turn inside
  // out. A rect of 0.5 by 0.4 limits both to 0.2.
  float half = 0.5f * std::min(info.rect[2], info.rect[3]);
  inner_line_ = std::min(info.inner_line, half);
  outer_line_ = std::min(info.outer_line, half);
  border_color_ = info.border_color;
  alpha_enabled_ = info.alpha_enabled != 0;
  std::copy(info.rect, info.rect + 4, rect_);
  // The pixel size counts only if both sides are positive; otherwise width and height are used,
  // with negatives raised to 0.
  if (info.pixel_width > 0 && info.pixel_height > 0) {
    pixel_width_ = static_cast<uint32_t>(info.pixel_width);
    pixel_height_ = static_cast<uint32_t>(info.pixel_height);
  } else {
    pixel_width_ = static_cast<uint32_t>(std::max(0, info.width));
    pixel_height_ = static_cast<uint32_t>(std::max(0, info.height));
  }
  // Maps 0..1 with y pointing down to -1..1 with y pointing up: (0.5, 0.5) lands on the origin and
  // (0.25, 0.25) on (-0.5, 0.5).
  model_ = Mat4::Ortho(-1, 1, -1, 1, -1, 1) *
           Mat4::TranslationMatrix(Vec3(2 * rect_[0] - 1, 1 - 2 * rect_[1], 0)) *
           Mat4::ScaleMatrix(Vec3(rect_[2], rect_[3], 1));
}

void PureColorBorderNode::Render(const Mat4& parent) {
  if (alpha_enabled_) {
    if (RenderTarget* target = InputTarget(inputs_, 0)) target->SetClearColor(0);
  }
  Node::Render(parent);
}

bool PureColorBorderNode::Draw(const Mat4& world) {
  RenderContext* context = Context();
  if (context && context->IsGLES3()) {
    // The version directive has to come first in a GLSL ES 3.00 source, so it is prepended here.
    // Without a context the GLES 2 form is built.
    shader_.vertex = std::string("#version 300 es\n") + kBorderVertex;
    shader_.fragment = std::string("#version 300 es\n") + kBorderFragment;
  } else {
    shader_.vertex = std::string("#define OPENGLES2\n") + kBorderVertex;
    shader_.fragment = std::string(
                           "#extension GL_OES_standard_derivatives : enable\n"
                           "#extension GL_EXT_frag_depth : enable\n"
                           "#define OPENGLES2\n") +
                       kBorderFragment;
  }
  renderer_.PrepareProgram(shader_);
  renderer_.SetBlendMode(BlendMode{1, 0x0303});  // GL_ONE, GL_ONE_MINUS_SRC_ALPHA: premultiplied
  float w = static_cast<float>(pixel_width_);
  float i = inner_line_ * w;
  float o = outer_line_ * w;
  // A border thinner than 3 pixels is widened to 3; zero stays zero and leaves the colour at alpha
  // 0, so the shader mixes nothing in.
  float ip = (i > 0 && i < 3) ? 3.0f : i;
  float color[4] = {0, 0, 0, 0};
  if (ip > 0) {
    color[0] = static_cast<float>((border_color_ >> 16) & 0xff) / 255.0f;
    color[1] = static_cast<float>((border_color_ >> 8) & 0xff) / 255.0f;
    color[2] = static_cast<float>(border_color_ & 0xff) / 255.0f;
    color[3] = static_cast<float>((border_color_ >> 24) & 0xff) / 255.0f;
  }
  renderer_.SetUniform("u_borderColor", 24, color, sizeof(color), 1);
  SetFloat(&renderer_, "u_blurSize", 2.0f);
  // With o = 20 the quad is opaque up to dis 18 and gone at 20. With o at 2 or less the box is at
  // least as large as the quad, so dis is 0 throughout and no edge fades.
  if (o > 2) {
    SetFloat(&renderer_, "u_outerLine", o);
    SetFloat(&renderer_, "u_outerBlur", o - 2);
  } else {
    SetFloat(&renderer_, "u_outerLine", o - 2);
    SetFloat(&renderer_, "u_outerBlur", 0);
  }
  // Both branches give a straight border solid for ip pixels with a 2-pixel fade inside it. For ip
  // = 5, o = 0 the box is inset by 7 and the fade covers distances 0 to 2; for o = 20 it is inset
  // by 20 and the fade covers 13 to 15, which keeps the inner corner concentric with the outer
  // one.
  if (ip + 2 > o) {
    SetFloat(&renderer_, "u_innerLine", ip + 2);
    SetFloat(&renderer_, "u_innerBlur", 0);
  } else {
    SetFloat(&renderer_, "u_innerLine", o);
    SetFloat(&renderer_, "u_innerBlur", o - ip - 2);
  }
  SetFloat(&renderer_, "u_enableAlpha", alpha_enabled_ ? 1.0f : 0.0f);
  SetFloat(&renderer_, "u_depth", 0.8f);
  // The quad's size in pixels, the same unit as the lines and fades above.
  float size[2] = {rect_[2] * static_cast<float>(pixel_width_), rect_[3] * static_cast<float>(pixel_height_)};
  renderer_.SetUniform("u_size", 22, size, sizeof(size), 1);
  RenderTarget* input = InputTarget(inputs_, 0);
  renderer_.BindTexture(input ? input->GetColorTexture() : nullptr, 0, "u_texture");
  renderer_.DrawQuad(world * model_);
  return true;
}

RenderCachesNode::RenderCachesNode(int32_t id) : Node(id) {
  SetName(NamedHash("RenderCachesNode"));
  shader_.vertex = kMvpVertexShader;
  shader_.fragment = kDefaultFragmentShader;
  MakeCacheTarget();
}

void RenderCachesNode::MakeCacheTarget() {
  RenderContext* context = Context();
  // Does nothing once a cache exists, so both the constructor and Render can call it; Render tries
  // again if there was no context or device earlier.
  if (cache_ || !context || !context->GetDevice()) return;
  cache_ = context->GetDevice()->CreateRenderTarget(static_cast<int32_t>(context->GetWidth()),
                                                    static_cast<int32_t>(context->GetHeight()), 3);
}

void RenderCachesNode::Render(const Mat4& parent) {
  if (!enabled_) return;
  Mat4 world = parent * transform_.GetMatrix();
  // Same time value as the stored picture: the subtree is not rendered again.
  if (current_ == cached_) {
    if (HasFlag(kFlagDrawn)) Draw(world);
    return;
  }
  MakeCacheTarget();
  RenderContext* context = Context();
  if (!cache_ || !context || !context->GetDevice()) return;
  if (cache_->GetColorTexture()) {
    cache_->Resize(cache_->GetWidth(), cache_->GetHeight());
  } else {
    // A cache without a colour texture gets one of its own size before Begin makes it the target.
    RefPtr<TextureDescriptor> d(new TextureDescriptor(3, static_cast<uint32_t>(cache_->GetWidth()),
                                                      static_cast<uint32_t>(cache_->GetHeight()), 0));
    cache_->SetColorTexture(context->GetDevice()->AcquireTexture(d, nullptr));
  }
  // The cache starts clear for every new time value.
  cache_->SetClearPending(true);
  cache_->Begin();
  RenderObject::Render(parent);
  cache_->End();
  if (HasFlag(kFlagDrawn)) {
    // Must come before Draw, which paints nothing while the two values differ. If the drawn flag
    // is not set, cached_ keeps its old value and the next call renders the subtree again.
    cached_ = current_;
    Draw(world);
  }
}

bool RenderCachesNode::Draw(const Mat4& world) {
  // Until Render has marked the cache as current, a call to Draw paints nothing, so the cache is
  // not sampled while it is being filled. It still returns true.
  if (current_ != cached_) return true;
  if (!cache_ || !cache_->GetColorTexture()) return true;
  renderer_.PrepareProgram(shader_);
  renderer_.BindTexture(cache_->GetColorTexture(), 0);
  renderer_.DrawQuad(world);
  return true;
}
