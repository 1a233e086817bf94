// Vertex buffers bound to a program's attributes, inside a vertex array object when the
// device has them; and uniform sets that send only what changed and what the program knows.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>

#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/rhi_vertex_data.h"

class GLDevice;
class GLProgram;

class GLVertexArrayObject : public RefObject {
 public:
  GLVertexArrayObject();
  ~GLVertexArrayObject() override;
  GLuint GetName() const { return name_; }

 protected:
  // Deleted on the device's context thread, wherever the last reference went.
  void OnLastRef() override;

 private:
  GLuint name_ = 0;
};

class GLVertexData : public RHIVertexData {
 public:
  explicit GLVertexData(GLDevice* device) : device_(device) {}
  ~GLVertexData() override;
  // Called with the program already in use.
  void Bind();
  const RefPtr<GLVertexArrayObject>& GetVertexArrayObject() const { return vao_; }

 protected:
  // Deleted on the device's context thread, wherever the last reference went.
  void OnLastRef() override;

 private:
  void ApplyAttributes();

  RefPtr<GLVertexArrayObject> vao_;
  GLDevice* device_;
  const GLProgram* last_program_ = nullptr;
};

class GLUniformSet : public RHIUniformSet {
 public:
  GLUniformSet();
  bool SetUniform(const UniformValue& value) override;
  void SetProgram(const RefPtr<RHIProgram>& program) override;
  void Apply() override;

  bool IsDirty() const { return dirty_; }
  size_t GetSize() const { return values_.size(); }
  bool Has(const std::string& name) const { return values_.count(name) != 0; }

 private:
  std::unordered_map<std::string, UniformValue> values_;
  WeakRefPtr<RHIProgram> program_;
  bool dirty_ = true;
};
