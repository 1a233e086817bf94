/*
 * Redraws one input picture through a fragment shader, in two ways. StrengthNode draws a quad
 * through the shared NodeRenderer and changes between a copy and a smoothing shader at the first
 * draw after its strength crosses zero. FilterShaderNode records its own command buffer, ignores
 * the world matrix and binds extra images beside the input. Setters mostly store values for Draw
 * to use, but SetImages loads at once and so needs the render context to be in place.
 */
#include "render/nodes/strength_filter_nodes.h"

#include <stdio.h>

#include "render/core/render_log.h"
#include "render/core/vertex_layout.h"
#include "source/renderer/render_hardware_interface/image.h"

// Works on the green channel. The sample weights 20 + 4x4 + 6x2 + 8x1 add up to the divisor 56, so
// a flat area blurs to itself and its high pass is 0.5, which hardlight leaves unchanged.
// Elsewhere the five rounds drive the value away from 0.5: 0.6 becomes 0.68, then about 0.80 and
// 0.92. Alpha grows with brightness, so light areas are changed more than dark ones. The last mix
// returns the input colour at uStrength 0.
const char kSmoothingFragmentShader[] =
    "#ifdef GL_ES\n"
    "precision highp float;\n"
    "#endif\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform float uStrength;\n"
    "uniform vec2 uStep;\n"
    "uniform vec4 uParam;\n"
    "float G(vec2 o) { return texture2D(VOXE_Tex0, v_texcoord + o * uStep).g; }\n"
    "float hardlight(float x) { return x <= 0.5 ? 2.0 * x * x : 1.0 - 2.0 * (1.0 - x) * (1.0 - x); }\n"
    "void main() {\n"
    "  vec3 c = texture2D(VOXE_Tex0, v_texcoord).rgb;\n"
    "  float sum = c.g * 20.0;\n"
    "  sum += (G(vec2(0.0, -3.0)) + G(vec2(0.0, 3.0)) + G(vec2(-3.0, 0.0)) + G(vec2(3.0, 0.0))) * 4.0;\n"
    "  sum += (G(vec2(2.0, 6.0)) + G(vec2(6.0, 2.0)) + G(vec2(4.0, -5.0)) + G(vec2(-2.0, -6.0)) +\n"
    "          G(vec2(-6.0, -2.0)) + G(vec2(-4.0, 5.0))) * 2.0;\n"
    "  sum += G(vec2(4.0, 9.0)) + G(vec2(9.0, 4.0)) + G(vec2(9.0, -4.0)) + G(vec2(4.0, -9.0)) +\n"
    "         G(vec2(-4.0, -9.0)) + G(vec2(-9.0, -4.0)) + G(vec2(-9.0, 4.0)) + G(vec2(-4.0, 9.0));\n"
    "  float blurred = sum / 56.0;\n"
    "  float highpass = c.g - blurred + 0.5;\n"
    "  for (int i = 0; i < 5; i++) highpass = hardlight(highpass);\n"
    "  float alpha = pow(dot(c, vec3(0.299, 0.587, 0.114)), uParam.r);\n"
    "  vec3 s = c + (c - vec3(highpass)) * alpha * 0.1;\n"
    "  s = clamp(pow(s, vec3(uParam.g)), 0.0, 1.0);\n"
    "  vec3 screen = vec3(1.0) - (vec3(1.0) - s) * (vec3(1.0) - c);\n"
    "  vec3 lighten = max(s, c);\n"
    "  vec3 soft = 2.0 * c * s + c * c - 2.0 * c * c * s;\n"
    "  vec3 o = mix(c, screen, alpha);\n"
    "  o = mix(o, lighten, alpha);\n"
    "  o = mix(o, soft, uParam.b);\n"
    "  mat3 m = mat3(1.1102, -0.0598, -0.061, -0.0774, 1.0826, -0.1186, -0.0228, -0.0228, 1.1772);\n"
    "  vec3 sat = clamp(o * m, 0.0, 1.0);\n"
    "  o = mix(o, sat, uParam.a);\n"
    "  gl_FragColor = vec4(mix(c, o, uStrength), 1.0);\n"
    "}\n";

// Positions pass through without a matrix, so the vertex data must already be in clip coordinates.
const char kFilterVertexShader[] =
    "attribute vec4 position;\n"
    "attribute vec4 inputTextureCoordinate;\n"
    "varying vec2 textureCoordinate;\n"
    "void main() {\n"
    "  gl_Position = position;\n"
    "  textureCoordinate = inputTextureCoordinate.xy;\n"
    "}\n";

// Gives the same coordinate under two names, for fragment shaders that also read
// textureCoordinate2. A varying used in the fragment shader but not declared by the vertex shader
// would fail to link.
const char kFilterTwoCoordinateVertexShader[] =
    "attribute vec4 position;\n"
    "attribute vec4 inputTextureCoordinate;\n"
    "varying vec2 textureCoordinate;\n"
    "varying vec2 textureCoordinate2;\n"
    "void main() {\n"
    "  gl_Position = position;\n"
    "  textureCoordinate = inputTextureCoordinate.xy;\n"
    "  textureCoordinate2 = inputTextureCoordinate.xy;\n"
    "}\n";

const char kFilterFragmentShader[] =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main() { gl_FragColor = texture2D(inputImageTexture, textureCoordinate); }\n";

namespace {

// Takes the first entry with this index that has a target; null when there is none.
RefPtr<RHITexture> InputTexture(const Node::InputMap& inputs, uint8_t index) {
  for (const auto& entry : inputs)
    if (entry.second == index && entry.first.target) return entry.first.target->GetColorTexture();
  return nullptr;
}

}  // namespace

StrengthNode::StrengthNode(int32_t id) : Node(id) {
  shader_.vertex = kMvpVertexShader;
  shader_.fragment = kDefaultFragmentShader;
}

// Just crossing zero requests a shader change. Going from 30 to 60 alters nothing but the uniform
// sent by Draw. A negative value counts as on, and no range is enforced here.
void StrengthNode::SetStrength(int32_t strength) {
  strength_ = strength;
  bool on = strength != 0;
  if (on != strength_on_) {
    strength_on_ = on;
    switch_pending_ = true;
  }
}

bool StrengthNode::Draw(const Mat4& world) {
  // The flag starts out true, so the first draw settles the shader even if SetStrength was not
  // called.
  if (switch_pending_) {
    switch_pending_ = false;
    shader_.fragment = strength_on_ ? kSmoothingFragmentShader : kDefaultFragmentShader;
  }
  renderer_.PrepareProgram(shader_);
  renderer_.BindTexture(InputTexture(inputs_, 0), 0);
  RenderContext* context = Context();
  float w = context ? static_cast<float>(context->GetWidth()) : 0.0f;
  float h = context ? static_cast<float>(context->GetHeight()) : 0.0f;
  float strength = static_cast<float>(strength_) / 100.0f;
  renderer_.SetUniform("uStrength", 8, &strength, sizeof(strength), 1);
  // One unit of the shader's offsets is h / 700 pixels on both axes, so the blur keeps its size
  // relative to the picture height. At 700 x 1400 that is 2 pixels, or steps of 2/700 and 2/1400
  // in texture coordinates, and the offset of 9 reaches 18 pixels. A zero size gives a zero step
  // instead of a division by zero.
  float s = h / 700.0f;
  float step[2] = {w > 0 ? s / w : 0.0f, h > 0 ? s / h : 0.0f};
  renderer_.SetUniform("uStep", 22, step, sizeof(step), 1);
  const float param[4] = {0.44f, 0.76f, 0.32f, 0.14f};
  renderer_.SetUniform("uParam", 24, param, sizeof(param), 1);
  renderer_.DrawQuad(world);
  return true;
}

FilterShaderNode::FilterShaderNode(int32_t id) : Node(id) {
  shader_.kind = 3;
  shader_.vertex = kFilterVertexShader;
  shader_.fragment = kFilterFragmentShader;
}

// An empty string keeps the current shader. A fragment shader given alone gets the two-coordinate
// vertex shader if its text contains that name anywhere.
void FilterShaderNode::SetShaders(const std::string& vertex, const std::string& fragment) {
  if (!vertex.empty()) shader_.vertex = vertex;
  if (!fragment.empty()) {
    shader_.fragment = fragment;
    if (vertex.empty() && fragment.find("textureCoordinate2") != std::string::npos)
      shader_.vertex = kFilterTwoCoordinateVertexShader;
  }
}

void FilterShaderNode::SetImages(const std::list<std::string>& paths) {
  // Clearing comes before the device check, so a call without a device leaves the list empty. It
  // also drops textures added through AddImageTexture, which therefore has to be called
  // afterwards.
  images_.clear();
  RenderContext* context = Context();
  if (!context || !context->GetDevice()) return;
  for (const std::string& path : paths) {
    RefPtr<Image> image = Image::Create(context);
    RefPtr<RHITexture> texture;
    if (image->Load(path)) texture = context->GetDevice()->AcquireTextureForImage(image);
    if (!texture) {
      // A missing table must not shift the units of the images after it.
      RENDER_LOG("filter_shader_node", kZelLogError, "filter image %s not loaded", path.c_str());
    }
    images_.push_back(texture);
  }
}

bool FilterShaderNode::Draw(const Mat4& world) {
  (void)world;
  RenderContext* context = Context();
  if (!context || !context->GetDevice() || !context->GetCommandQueue()) return false;
  RHIDevice* device = context->GetDevice().Get();
  RefPtr<RHICommandBuffer> buffer = context->GetCommandQueue()->CreateCommandBuffer();
  RefPtr<RenderCommandEncoder> encoder = buffer->CreateRenderCommandEncoder();
  // The program is made anew on each draw, so shaders set since the previous one take effect
  // without a flag.
  RefPtr<RHIProgramDesc> desc = shader_.CreateProgram(device);
  program_ = desc ? device->CreateProgram(desc) : nullptr;
  encoder->SetProgram(program_);
  // Four vertices of five floats, 80 bytes: three for the position, then two for the texture
  // coordinate, hence the stride of 20 and the offset of 12 below. Later draws reuse the buffer
  // and rewrite its contents.
  const int32_t kQuadBytes = 20 * sizeof(float);
  if (vertex_data_ && vertex_data_->GetVertexBuffer(0).buffer) {
    vertex_data_->GetVertexBuffer(0).buffer->Update(context->GetDefaultVertexData(), kQuadBytes, 0);
  } else {
    vertex_data_ = device->CreateVertexData();
    BufferDesc bd;
    bd.size = kQuadBytes;
    vertex_data_->SetVertexBuffer(0, device->CreateVertexBuffer(bd, context->GetDefaultVertexData()), 20, 0);
    RefPtr<VertexLayout> layout(new VertexLayout);
    layout->Add(VertexAttribute("position", 3, 0, 0));
    layout->Add(VertexAttribute("inputTextureCoordinate", 2, 12, 1));
    vertex_data_->SetLayout(layout);
  }
  encoder->SetVertexData(vertex_data_);
  encoder->Clear(255, 0, 0, 255);
  encoder->SetTexture("inputImageTexture", InputTexture(inputs_, 0), 0);
  // Image 0 becomes inputImageTexture2 on unit 2, image 1 inputImageTexture3 on unit 3. A null
  // entry is skipped but still uses up its number, so the images after it keep the names the
  // package's shader expects.
  for (size_t i = 0; i < images_.size(); ++i) {
    if (!images_[i]) continue;
    char name[48];
    snprintf(name, sizeof(name), "inputImageTexture%zu", i + 2);
    encoder->SetTexture(name, images_[i], static_cast<int32_t>(i + 2));
  }
  encoder->DrawArrays(4, 0, 4);
  buffer->Commit();
  return true;
}
