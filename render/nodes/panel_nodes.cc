/*
 * Draws a plain colour or the picture of an input inside a placed rectangle. In both nodes Update
 * decides from pts whether the node is enabled and Draw relies on that flag, which starts as
 * false, so nothing is drawn before the first Update. Draw sets the node's own uniforms and leaves
 * the quad to ImageNodeBase::Draw, with the model matrix applied before the world matrix.
 */
#include "render/nodes/panel_nodes.h"

#include "render/nodes/animated_filter_nodes.h"

namespace {

// Shared by both GLSL versions: it uses only names that the ES2 and ES3 heads below declare, each
// in its own syntax.
const char kColorVertexBody[] =
    "uniform mat4 u_mvp;\n"
    "uniform mat4 textureMatrix;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_position, 1.0);\n"
    "  textureCoordinate = (textureMatrix * vec4(a_texcoord, 0.0, 1.0)).xy;\n"
    "}\n";

const char kColorVertexEs2[] =
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 textureCoordinate;\n";

const char kColorVertexEs3[] =
    "layout(location = 0) in vec3 a_position;\n"
    "layout(location = 1) in vec2 a_texcoord;\n"
    "out vec2 textureCoordinate;\n";

// The fixed depth needs an extension in ES2; without it the fragment keeps the depth of the quad.
// The ES3 shader can write depth directly.
const char kColorFragmentEs2[] =
    "#extension GL_OES_standard_derivatives : enable\n"
    "#extension GL_EXT_frag_depth : enable\n"
    "#define OPENGLES2\n"
    "precision mediump float;\n"
    "uniform vec4 color;\n"
    "uniform lowp float uAlpha;\n"
    "void main() {\n"
    "  gl_FragColor = vec4(color.rgb, color.a * uAlpha);\n"
    "#ifdef GL_EXT_frag_depth\n"
    "  gl_FragDepthEXT = 0.9;\n"
    "#endif\n"
    "}\n";

const char kColorFragmentEs3[] =
    "#version 300 es\n"
    "precision mediump float;\n"
    "uniform vec4 color;\n"
    "uniform lowp float uAlpha;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "  fragColor = vec4(color.rgb, color.a * uAlpha);\n"
    "  gl_FragDepth = 0.9;\n"
    "}\n";

}  // namespace

const char kAlphaImageFragmentShader[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform float uAlpha;\n"
    "uniform bool premultiplied;\n"
    "void main() {\n"
    "  vec4 c = texture2D(VOXE_Tex0, v_texcoord);\n"
    "  if (premultiplied && c.a > 0.0) c.rgb /= c.a;\n"
    "  gl_FragColor = vec4(c.rgb, c.a * uAlpha);\n"
    "}\n";

ColorNode::ColorNode(int32_t id) : ImageNodeBase(id) {
  name_ = NamedHash("ColorNode");
  shader_.kind = 3;
}

bool ColorNode::Prepare() {
  renderer_.DisableTexcoordAttribute();
  RenderContext* context = Context();
  // Without a context the ES2 sources are used.
  const bool es3 = context && context->IsGLES3();
  if (es3) {
    // GLSL wants the version line ahead of all other code, so it goes before the declarations.
    shader_.vertex = std::string("#version 300 es\n") + kColorVertexEs3 + kColorVertexBody;
    shader_.fragment = kColorFragmentEs3;
  } else {
    shader_.vertex = std::string("#define OPENGLES2\n") + kColorVertexEs2 + kColorVertexBody;
    shader_.fragment = kColorFragmentEs2;
  }
  return true;
}

void ColorNode::Update(int64_t pts) {
  enabled_now_ = start_ <= pts && pts <= start_ + duration_;
  ImageNodeBase::Update(pts);
}

bool ColorNode::Draw(const Mat4& world) {
  // The default colour has alpha 0, so a node that was never given a colour draws nothing. The
  // negated test also turns away a NaN alpha.
  if (!enabled_now_ || !(color_.w > 0)) return false;
  float c[4] = {color_.x, color_.y, color_.z, color_.w};
  renderer_.SetRenderContext(Context());
  renderer_.SetUniform("color", 16, c, 16, 1);
  return ImageNodeBase::Draw(world * model_);
}

AlphaImageNode::AlphaImageNode(int32_t id) : ImageNodeBase(id) {
  name_ = NamedHash("AlphaImageNode");
  shader_.kind = 3;
  shader_.vertex = kTextureMatrixVertexShader;
  shader_.fragment = kAlphaImageFragmentShader;
}

void AlphaImageNode::Update(int64_t pts) {
  // With a start of 1000000 and a duration of 500000, pts 1500000 is still enabled and 1500001 is
  // not.
  enabled_now_ = start_ <= pts && pts <= start_ + duration_;
  ImageNodeBase::Update(pts);
}

bool AlphaImageNode::Draw(const Mat4& world) {
  if (!enabled_now_ || inputs_.empty()) return false;
  // An input may be present and still have no texture, hence the second check.
  RefPtr<RHITexture> input = FirstInputTexture(inputs_);
  if (!input) return false;
  renderer_.SetRenderContext(Context());
  renderer_.BindTexture(input, 0);
  renderer_.SetUniform("uAlpha", 8, &alpha_, 4, 1);
  return ImageNodeBase::Draw(world * model_);
}
