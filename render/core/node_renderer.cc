/*
 * Collects a program, sampler bindings, uniform values, blending and an optional vertex buffer,
 * and turns them into one quad when DrawQuad runs. The setters touch no command buffer: DrawQuad
 * opens its own, encodes the collected state and commits it. The uniform set and the vertex data
 * are made on first need and then kept, so state set before and after that moment takes different
 * paths. Program and uniform set can arrive in either order; whichever comes second is joined to
 * the other.
 */
#include "render/core/node_renderer.h"

#include <stdio.h>

#include "render/core/render_log.h"

// Passes positions through as clip coordinates, so the matrix given to DrawQuad has no effect with
// this shader.
const char kDefaultVertexShader[] =
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "  gl_Position = vec4(a_position, 1.0);\n"
    "  v_texcoord = a_texcoord;\n"
    "}\n";

// The precision line sits behind GL_ES because desktop GLSL without a version directive does not
// accept it.
const char kDefaultFragmentShader[] =
    "#ifdef GL_ES\n"
    "precision mediump float;\n"
    "#endif\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "void main() { gl_FragColor = texture2D(VOXE_Tex0, v_texcoord); }\n";

const char kMvpVertexShader[] =
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "uniform mat4 u_mvp;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_position, 1.0);\n"
    "  v_texcoord = a_texcoord;\n"
    "}\n";

// The coordinate is extended with w = 1 so that the matrix can translate as well as scale: with y
// scaled by -1 and moved by 1, a v of 0.25 becomes 0.75.
const char kTextureMatrixVertexShader[] =
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "uniform mat4 u_mvp;\n"
    "uniform mat4 textureMatrix;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "  gl_Position = u_mvp * vec4(a_position, 1.0);\n"
    "  v_texcoord = (textureMatrix * vec4(a_texcoord, 0.0, 1.0)).xy;\n"
    "}\n";

const char kDualTexcoordVertexShader[] =
    "attribute vec3 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "varying vec2 v_texcoord1;\n"
    "void main() {\n"
    "  gl_Position = vec4(a_position, 1.0);\n"
    "  v_texcoord = a_texcoord;\n"
    "  v_texcoord1 = a_texcoord;\n"
    "}\n";

ShaderDesc DefaultShader() {
  ShaderDesc d;
  d.kind = 3;
  d.vertex = kDefaultVertexShader;
  d.fragment = kDefaultFragmentShader;
  return d;
}

// Null stands for no device or a kind other than 0 and 3, so callers must test the result before
// making a program from it.
RefPtr<RHIProgramDesc> ShaderDesc::CreateProgram(RHIDevice* device) const {
  if (!device) return nullptr;
  if (kind == 0) return device->CreateProgramDescFromFiles(vertex, fragment);
  if (kind == 3) return device->CreateProgramDescFromSources(vertex, fragment);
  return nullptr;
}

NodeRenderer::NodeRenderer() { render_context_ = RenderContext::GetCurrent(); }

NodeRenderer::~NodeRenderer() {
  bindings_.clear();
  for (RefPtr<RHITexture>& t : unit_textures_) t.reset();
}

// Looks the context up again if the holder's pointer was set to null; the one found then is that
// of the calling thread.
RenderContext* NodeRenderer::Context() {
  if (!render_context_) render_context_ = RenderContext::GetCurrent();
  return render_context_;
}

void NodeRenderer::PrepareProgram(const ShaderDesc& description) {
  RenderContext* context = Context();
  // Stored before the device check, so GetShaderDesc returns the latest description even when no
  // program came of it. Without a device the former program stays; with one, a kind such as 1
  // replaces it with null.
  shader_desc_.CopyFrom(description);
  RHIDevice* device = context ? context->GetDevice().Get() : nullptr;
  if (!device) return;
  RefPtr<RHIProgramDesc> desc = shader_desc_.CreateProgram(device);
  // A kind without a description builds nothing; the draw is then skipped by the RHI.
  SetProgram(desc ? device->CreateProgram(desc) : nullptr);
}

void NodeRenderer::SetProgram(const RefPtr<RHIProgram>& program) {
  program_ = program;
  if (uniforms_) uniforms_->SetProgram(program_);
}

void NodeRenderer::BindTexture(const RefPtr<RHITexture>& texture, uint8_t unit, const char* sampler_name) {
  // A refused unit changes neither the map nor the array, which has room for units 0 to 5 only.
  if (unit >= kUnits) return;
  Binding b;
  b.texture = texture;
  if (sampler_name) {
    b.sampler = sampler_name;
  } else {
    char name[32];
    snprintf(name, sizeof(name), "VOXE_Tex%u", static_cast<unsigned>(unit));
    b.sampler = name;
  }
  // The whole entry is replaced, name included. The array keeps a second reference that
  // ClearTextures leaves alone.
  bindings_[unit] = b;
  unit_textures_[unit] = texture;
}

std::string NodeRenderer::GetSamplerName(uint8_t unit) const {
  auto it = bindings_.find(unit);
  return it == bindings_.end() ? std::string() : it->second.sampler;
}

void NodeRenderer::SetUniform(const std::string& name, uint8_t type, const void* data, int32_t size, int32_t count) {
  ApplyUniform(UniformValue(name, type, data, size, count));
}

void NodeRenderer::ApplyUniform(const UniformValue& value) {
  // The set needs a device. A value that arrives before there is one is dropped, not kept for
  // later.
  if (!uniforms_) {
    RenderContext* context = Context();
    if (!context || !context->GetDevice()) return;
    uniforms_ = context->GetDevice()->CreateUniformSet();
    if (!uniforms_) return;
    // Catches up with a program that was set while no uniform set existed; later ones arrive
    // through SetProgram.
    if (program_) uniforms_->SetProgram(program_);
  }
  uniforms_->SetUniform(value);
}

void NodeRenderer::DrawQuad(const Mat4& mvp) {
  RenderContext* context = Context();
  if (!context || !context->GetDevice() || !context->GetCommandQueue()) return;
  RHIDevice* device = context->GetDevice().Get();
  RefPtr<RHICommandBuffer> buffer = context->GetCommandQueue()->CreateCommandBuffer();
  RefPtr<RenderCommandEncoder> encoder = buffer->CreateRenderCommandEncoder();
  encoder->SetProgram(program_);
  if (attribute_mask_ != 0) {
    // Four vertices of five floats each: 20 floats, 80 bytes.
    const int32_t kQuadBytes = 20 * sizeof(float);
    if (vertex_data_) {
      if (vertex_buffer_) {
        // Attached again at each draw, so a buffer exchanged between two draws is picked up
        // without rebuilding the layout.
        vertex_data_->SetVertexBuffer(0, vertex_buffer_, 20, 0);
      } else if (const RefPtr<RHIVertexBuffer>& own = vertex_data_->GetVertexBuffer(0).buffer) {
        own->Update(context->GetDefaultVertexData(), kQuadBytes, 0);
      }
    } else {
      vertex_data_ = device->CreateVertexData();
      RefPtr<RHIVertexBuffer> geometry = vertex_buffer_;
      if (!geometry) {
        BufferDesc desc;
        desc.size = kQuadBytes;
        geometry = device->CreateVertexBuffer(desc, context->GetDefaultVertexData());
      }
      vertex_data_->SetVertexBuffer(0, geometry, 20, 0);
      // The layout is fixed here, at the first draw that needs vertex data. Attributes must be
      // disabled before that; a later change of the mask does not alter it. Texture coordinates
      // start at byte 12, after three position floats.
      RefPtr<VertexLayout> layout(new VertexLayout);
      if (attribute_mask_ & kAttributePosition) layout->Add(VertexAttribute("a_position", 3, 0));
      if (attribute_mask_ & kAttributeTexcoord) layout->Add(VertexAttribute("a_texcoord", 2, 12));
      vertex_data_->SetLayout(layout);
    }
  }
  encoder->SetBlendFunc(BlendFunc{blend_.source, blend_.destination});
  if (vertex_data_) encoder->SetVertexData(vertex_data_);
  // Must come before the uniform set is encoded: on a first draw this call is what creates the
  // set. 64 bytes are the 16 floats of the matrix.
  SetUniform("u_mvp", 26, mvp.m, 64, 1);
  if (uniforms_) encoder->SetUniformSet(uniforms_);
  for (const auto& entry : bindings_)
    encoder->SetTexture(entry.second.sampler.c_str(), entry.second.texture, entry.first);
  encoder->DrawArrays(4, 0, 4);
  buffer->Commit();
}
