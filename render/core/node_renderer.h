// The drawing part of every shader node: a program from a shader description, sampler bindings
// by unit, uniform values by name, blending, and one quad drawn as a triangle strip.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>

#include "render/core/render_context.h"
#include "source/renderer/render_hardware_interface/geometry.h"

// Kind 0: the strings are shader file names; 3: GLSL sources; others make no program.
struct ShaderDesc {
  uint8_t kind = 3;
  std::string vertex;
  std::string fragment;

  void CopyFrom(const ShaderDesc& other) { *this = other; }
  RefPtr<RHIProgramDesc> CreateProgram(RHIDevice* device) const;
};

// GL blend factors {source, destination}; {GL_ONE, GL_ZERO} draws without blending.
struct BlendMode {
  uint32_t source = 1;
  uint32_t destination = 0;
};

enum AttributeBit : int32_t {
  kAttributePosition = 1,
  kAttributeTexcoord = 2,
};

extern const char kDefaultVertexShader[];
extern const char kDefaultFragmentShader[];
extern const char kMvpVertexShader[];
extern const char kTextureMatrixVertexShader[];
extern const char kDualTexcoordVertexShader[];

// GLSL sources of the default vertex and fragment shaders.
ShaderDesc DefaultShader();

class NodeRenderer : public RenderContextHolder {
 public:
  static constexpr int kUnits = 6;

  // Takes the calling thread's context.
  NodeRenderer();
  ~NodeRenderer() override;

  virtual void DisableTexcoordAttribute() { attribute_mask_ &= ~kAttributeTexcoord; }
  virtual void DisablePositionAttribute() { attribute_mask_ &= ~kAttributePosition; }

  // Builds a new program at every call.
  void PrepareProgram(const ShaderDesc& description);
  void SetProgram(const RefPtr<RHIProgram>& program);
  // Without a name the sampler is "VOXE_Tex<unit>". Units 0 to 5.
  void BindTexture(const RefPtr<RHITexture>& texture, uint8_t unit, const char* sampler_name = nullptr);
  void ClearTextures() { bindings_.clear(); }
  void SetUniform(const std::string& name, uint8_t type, const void* data, int32_t size, int32_t count);
  void ApplyUniform(const UniformValue& value);
  void SetBlendMode(const BlendMode& blend) { blend_ = blend; }
  const BlendMode& GetBlendMode() const { return blend_; }
  void SetVertexBuffer(const RefPtr<RHIVertexBuffer>& buffer) { vertex_buffer_ = buffer; }
  void DrawQuad(const Mat4& mvp);

  const RefPtr<RHIProgram>& GetProgram() const { return program_; }
  const RefPtr<RHIVertexData>& GetVertexData() const { return vertex_data_; }
  const ShaderDesc& GetShaderDesc() const { return shader_desc_; }
  int32_t GetAttributeMask() const { return attribute_mask_; }
  // The sampler name bound on a unit, empty when none.
  std::string GetSamplerName(uint8_t unit) const;
  const RefPtr<RHITexture>& GetUnitTexture(uint8_t unit) const { return unit_textures_[unit % kUnits]; }

 private:
  struct Binding {
    RefPtr<RHITexture> texture;
    std::string sampler;
  };
  RenderContext* Context();

  BlendMode blend_;
  ShaderDesc shader_desc_;
  RefPtr<RHIProgram> program_;
  RefPtr<RHIUniformSet> uniforms_;
  RefPtr<RHIVertexBuffer> vertex_buffer_;
  RefPtr<RHIVertexData> vertex_data_;
  RefPtr<RHITexture> unit_textures_[kUnits];
  std::unordered_map<uint8_t, Binding> bindings_;
  int32_t attribute_mask_ = kAttributePosition | kAttributeTexcoord;
};
