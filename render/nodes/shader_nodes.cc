/*
 * Draws the inputs of a node through a fixed shader. ShaderNode and BlendNode bind each input
 * texture at the unit of its input index and draw one quad; the blend subclasses differ only in
 * the fragment text they pass up. StreamFilterNode instead keeps a copy of its stream's matrix,
 * refreshed in Prepare and after each tree update, and places its quad with it.
 */
#include "render/nodes/shader_nodes.h"

#include "render/core/texture_loader_manager.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"

// The texture coordinate is the clip position moved from -1..1 to 0..1, so x = 0 samples at 0.5.
// There is no division by w, so this holds only for matrices that leave w at 1.
const char kScreenTexcoordVertexShader[] =
    "attribute vec3 a_position;\n"
    "uniform mat4 u_mvp;\n"
    "uniform vec2 tex_offset;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_position, 1.0);\n"
    "  v_texcoord = (gl_Position.xy + vec2(1.0, 1.0)) * 0.5;\n"
    "}\n";

namespace {

// Opens main and reads t0; each shader below has to close the brace.
#define PXNE_BLEND_HEAD                \
  "#ifdef GL_ES\n"                     \
  "precision mediump float;\n"         \
  "#endif\n"                           \
  "varying vec2 v_texcoord;\n"         \
  "uniform sampler2D VOXE_Tex0;\n"     \
  "uniform sampler2D VOXE_Tex1;\n"     \
  "uniform sampler2D VOXE_Tex2;\n"     \
  "void main() {\n"                    \
  "  vec4 t0 = texture2D(VOXE_Tex0, v_texcoord);\n"

const char kAddBlend[] = PXNE_BLEND_HEAD
    "  vec4 t1 = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  gl_FragColor = vec4(t0.rgb + t1.rgb, t0.a);\n"
    "}\n";
const char kMaskMultiply[] = PXNE_BLEND_HEAD
    "  vec4 t1 = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  gl_FragColor = vec4(t0.rgb * t1.r, t0.a);\n"
    "}\n";
// The mask dims t0 only and t1 is added in full: t0 0.8, t2.r 0.25 and t1 0.3 give 0.6 + 0.3 =
// 0.9.
const char kMaskedAdd[] = PXNE_BLEND_HEAD
    "  vec4 t1 = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  vec4 t2 = texture2D(VOXE_Tex2, v_texcoord);\n"
    "  gl_FragColor = vec4(t0.rgb * (1.0 - t2.r) + t1.rgb, t0.a);\n"
    "}\n";
// For inputs within 0..1 the result stays there too: 0.5 and 0.5 give 0.75, where kAddBlend gives
// 1.0.
const char kScreenBlend[] = PXNE_BLEND_HEAD
    "  vec4 t1 = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  gl_FragColor = vec4(vec3(1.0) - (vec3(1.0) - t0.rgb) * (vec3(1.0) - t1.rgb), t0.a);\n"
    "}\n";
const char kMaskMix[] = PXNE_BLEND_HEAD
    "  vec4 t1 = texture2D(VOXE_Tex1, v_texcoord);\n"
    "  vec4 t2 = texture2D(VOXE_Tex2, v_texcoord);\n"
    "  gl_FragColor = vec4(t0.rgb * (1.0 - t2.r) + t1.rgb * t2.r, t0.a);\n"
    "}\n";

#undef PXNE_BLEND_HEAD

// Binds the texture of every input at the unit of its input index.
void BindInputs(const Node::InputMap& inputs, NodeRenderer* renderer) {
  // An input without a target is skipped and the others keep their units, so the sampler numbers
  // in the shaders still fit.
  for (const auto& entry : inputs) {
    if (!entry.first.target) continue;
    renderer->BindTexture(entry.first.target->GetColorTexture(), entry.second);
  }
}

}  // namespace

ShaderNode::ShaderNode(int32_t id) : Node(id) {
  shader_.vertex = kTextureMatrixVertexShader;
  shader_.fragment = kDefaultFragmentShader;
  // Draw does not hand the shader over again, so a subclass that changes shader_ later has to call
  // PrepareProgram itself.
  renderer_.PrepareProgram(shader_);
}

bool ShaderNode::Draw(const Mat4& world) {
  BindInputs(inputs_, &renderer_);
  Mat4 identity;
  renderer_.SetUniform("textureMatrix", 26, identity.m, 64, 1);
  renderer_.SetUniform("u_mvp", 26, identity.m, 64, 1);
  renderer_.DrawQuad(world);
  return true;
}

BlendNode::BlendNode(int32_t id, const char* fragment) : Node(id) {
  shader_.vertex = kDualTexcoordVertexShader;
  shader_.fragment = fragment;
}

bool BlendNode::Draw(const Mat4& world) {
  renderer_.PrepareProgram(shader_);
  BindInputs(inputs_, &renderer_);
  renderer_.DrawQuad(world);
  return true;
}

AddBlendNode::AddBlendNode(int32_t id) : BlendNode(id, kAddBlend) {}
MaskMultiplyNode::MaskMultiplyNode(int32_t id) : BlendNode(id, kMaskMultiply) {}
MaskedAddNode::MaskedAddNode(int32_t id) : BlendNode(id, kMaskedAdd) {}
ScreenBlendNode::ScreenBlendNode(int32_t id) : BlendNode(id, kScreenBlend) {}
MaskMixNode::MaskMixNode(int32_t id) : BlendNode(id, kMaskMix) {}

// The node comes from new and is not kept here, so the caller has to see to its lifetime.
BlendNode* NewBlendNode(int32_t tag, int32_t id) {
  switch (tag) {
    case 29:
      return new AddBlendNode(id);
    case 30:
      return new MaskMultiplyNode(id);
    case 31:
      return new MaskedAddNode(id);
    case 32:
      return new ScreenBlendNode(id);
    case 33:
      return new MaskMixNode(id);
    default:
      return nullptr;
  }
}

StreamFilterNode::StreamFilterNode(int32_t id) : Node(id) {
  shader_.vertex = kScreenTexcoordVertexShader;
  shader_.fragment = kDefaultFragmentShader;
  // kScreenTexcoordVertexShader reads only a_position.
  renderer_.DisableTexcoordAttribute();
}

// The matrix is copied, so the manager's pointer is not held between calls. Without a manager it
// stays as it was, at first the identity.
void StreamFilterNode::RefreshStreamMatrix() {
  if (!manager_) return;
  // A stream the manager does not know keeps the matrix it had.
  if (const Mat4* m = manager_->FindStreamMatrix(stream_index_)) stream_matrix_ = Mat4() * *m;
}

bool StreamFilterNode::Prepare() {
  Node::Prepare();
  RefreshStreamMatrix();
  return true;
}

void StreamFilterNode::UpdateTree(int64_t pts) {
  Node::UpdateTree(pts);
  // Fetched on each update, so that the next Draw uses the matrix the manager holds now.
  RefreshStreamMatrix();
}

bool StreamFilterNode::Draw(const Mat4& world) {
  Gl().glClearColor(0, 0, 0, 0);
  Gl().glClear(GL_COLOR_BUFFER_BIT);
  renderer_.PrepareProgram(shader_);
  // The stream matrix acts on the quad first, then world. The shader samples by the final
  // position, so moving the quad changes which part of the picture shows, not where it lies.
  renderer_.DrawQuad(Mat4() * world * stream_matrix_);
  return true;
}
