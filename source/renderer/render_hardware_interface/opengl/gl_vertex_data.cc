/*
 * Feeds vertex buffers and uniform values to GL and skips calls whose effect GL still holds.
 * Vertex data resolves each layout attribute against the current program, records the pointers in
 * a vertex array object where the device has them, and reuses that record while program and
 * bindings stay the same. A uniform set gathers values by name and sends them on Apply, dropping
 * names the program lacks. The program must be in use before vertex data is bound, since attribute
 * locations are read from the state manager's current program.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_vertex_data.h"

#include "source/renderer/render_hardware_interface/opengl/gl_buffer.h"
#include "source/renderer/render_hardware_interface/opengl/gl_conversions.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

// Without the entry point the name stays 0, and the destructor then has nothing to delete.
GLVertexArrayObject::GLVertexArrayObject() {
  if (Gles3().glGenVertexArrays) Gles3().glGenVertexArrays(1, &name_);
}

GLVertexArrayObject::~GLVertexArrayObject() {
  if (name_ && Gles3().glDeleteVertexArrays) Gles3().glDeleteVertexArrays(1, &name_);
}

GLVertexData::~GLVertexData() {
  // The state manager is told first, while vao_ can still give its name.
  if (vao_ && device_) device_->GetStateManager().ForgetVertexArray(vao_->GetName());
  vao_.reset();
}

void GLVertexData::Bind() {
  if (!device_) return;
  GLStateManager& sm = device_->GetStateManager();
  if (device_->HasVertexArrayObject()) {
    if (!vao_) {
      vao_ = RefPtr<GLVertexArrayObject>(new GLVertexArrayObject);
      // OnLastRef finds the device through OwnerGLDevice(this), so the new object gets the same
      // owner as this one.
      vao_->Attach(GetOwner());
      sm.BindVertexArray(vao_->GetName());
    } else {
      sm.BindVertexArray(vao_->GetName());
      // The array object already holds the attribute pointers, but their locations came from one
      // program, so another program or a changed binding forces them to be set again.
      if (sm.GetCurrentProgram() == last_program_ && !IsDirty()) return;
    }
  }
  ApplyAttributes();
}

void GLVertexData::ApplyAttributes() {
  GLStateManager& sm = device_->GetStateManager();
  GLProgram* program = sm.GetCurrentProgram();
  if (layout_) {
    for (const VertexAttribute& a : layout_->GetAttributes()) {
      GLint location = a.location;
      if (program) {
        // The program's own location wins over the one in the layout, which serves only when the
        // name isn't found.
        if (const ProgramVariable* v = program->GetAttribute(a.name)) location = v->location;
      }
      if (location < 0) {
        // GL refuses a negative index with an error that would linger for the next check.
        RLOG(kZelLogWarn, "NOT FOUND ATTRIB:%s", a.name.c_str());
        continue;
      }
      uint32_t index = a.binding < RENDERER_MAX_VERTEX_BUFFER_NUM ? a.binding : 0;
      VertexBufferBinding& b = bindings_[index];
      // glVertexAttribPointer captures the array buffer bound at that moment and reads the offset
      // as bytes into it, so the buffer must be bound first.
      if (b.buffer) static_cast<GLVertexBuffer*>(b.buffer.Get())->Bind();
      Gl().glEnableVertexAttribArray(static_cast<GLuint>(location));
      if (a.divisor != 0 && Gles3().glVertexAttribDivisor)
        Gles3().glVertexAttribDivisor(static_cast<GLuint>(location), a.divisor);
      Gl().glVertexAttribPointer(static_cast<GLuint>(location), static_cast<GLint>(a.components),
                                 ToGLVertexType(a.type), a.normalized ? GL_TRUE : GL_FALSE, b.stride,
                                 reinterpret_cast<const void*>(static_cast<uintptr_t>(a.offset)));
      b.dirty = false;
    }
  }
  // The element buffer binding is part of vertex array state, so this has to follow the array
  // object's bind.
  if (index_buffer_) static_cast<GLIndexBuffer*>(index_buffer_.Get())->Bind();
  last_program_ = program;
}

GLUniformSet::GLUniformSet() : values_() { values_.max_load_factor(1.0f); }

void GLUniformSet::SetProgram(const RefPtr<RHIProgram>& program) {
  if (program_.Names(program.Get())) return;
  program_.Reset(program.Get());
  dirty_ = true;
}

// Returns false only for a name the program lacks while the set is clean. While it is dirty, or
// has no program, the value is stored unchecked and Apply sorts it out.
bool GLUniformSet::SetUniform(const UniformValue& value) {
  GLProgram* program = static_cast<GLProgram*>(program_.GetRaw());
  if (program && !dirty_ && !program->GetUniform(value.name)) return false;
  auto it = values_.find(value.name);
  if (it != values_.end() && it->second == value) return true;
  values_[value.name] = value;
  dirty_ = true;
  return true;
}

void GLUniformSet::Apply() {
  GLProgram* program = static_cast<GLProgram*>(program_.GetRaw());
  if (!program || values_.empty()) return;
  // Uniform values live in the GL program object, so a clean set may skip sending only if no other
  // set was applied to that program since.
  if (!dirty_ && program->LastUniformSet().Names(this) && !program->NeedsUniformRefresh()) return;
  program->Use();
  for (auto it = values_.begin(); it != values_.end();) {
    const UniformValue& v = it->second;
    if (!program->GetUniform(it->first)) {
      // A dropped value is gone for good: if a later program has that name, it must be set again.
      it = values_.erase(it);
      continue;
    }
    const char* n = it->first.c_str();
    const GLint* i = reinterpret_cast<const GLint*>(v.data);
    const GLfloat* f = reinterpret_cast<const GLfloat*>(v.data);
    int32_t elements = v.size / 4;  // values held, so a short block is never read past
    auto need = [&](int32_t k) { return v.data && elements >= k; };
    switch (v.type) {
      case 1: case 2: case 3: case 4: case 5: case 6: case 17:
        if (need(1)) program->SetUniform1i(n, i[0]);
        break;
      case 7: case 8: case 21:
        if (need(1)) program->SetUniform1f(n, f[0]);
        break;
      case 9: if (need(v.count)) program->SetUniform1iv(n, i, v.count); break;
      // For types 10 to 12 count is in single ints, so type 11 with count 6 sends two vectors; for
      // 14 to 16 it is in vectors, so type 15 with count 2 needs 6 floats.
      case 10: if (need(v.count)) program->SetUniform2iv(n, i, v.count / 2); break;
      case 11: if (need(v.count)) program->SetUniform3iv(n, i, v.count / 3); break;
      case 12: if (need(v.count)) program->SetUniform4iv(n, i, v.count / 4); break;
      case 13: if (need(v.count)) program->SetUniform1fv(n, f, v.count); break;
      case 14: if (need(v.count * 2)) program->SetUniform2fv(n, f, v.count); break;
      case 15: if (need(v.count * 3)) program->SetUniform3fv(n, f, v.count); break;
      case 16: if (need(v.count * 4)) program->SetUniform4fv(n, f, v.count); break;
      case 18: if (need(2)) program->SetUniform2i(n, i[0], i[1]); break;
      case 19: if (need(3)) program->SetUniform3i(n, i[0], i[1], i[2]); break;
      case 20: if (need(4)) program->SetUniform4i(n, i[0], i[1], i[2], i[3]); break;
      case 22: if (need(2)) program->SetUniform2f(n, f[0], f[1]); break;
      case 23: if (need(3)) program->SetUniform3f(n, f[0], f[1], f[2]); break;
      case 24: if (need(4)) program->SetUniform4f(n, f[0], f[1], f[2], f[3]); break;
      case 25: if (need(9)) program->SetUniformMatrix3fv(n, f, 1); break;
      case 26: if (need(v.count * 16)) program->SetUniformMatrix4fv(n, f, v.count); break;
      default: break;
    }
    ++it;
  }
  dirty_ = false;
  program->LastUniformSet().Reset(this);
}

void GLVertexArrayObject::OnLastRef() { DeleteOnContextThread(OwnerGLDevice(this), this); }

void GLVertexData::OnLastRef() { DeleteOnContextThread(device_, this); }
