// A linked pair of shaders with its active attributes and uniforms, uniform setters by name
// and a "use" that asks the state manager first.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

#include "source/renderer/render_hardware_interface/opengl/gl_shader.h"

class GLDevice;

// The input to GLProgram::Init: the two shaders to link. It holds references, so the shaders live
// at least as long as the description.
class GLProgramDesc : public RHIProgramDesc {
 public:
  virtual bool SetShaders(const RefPtr<GLShader>& vertex, const RefPtr<GLShader>& fragment);
  virtual bool SetShaders(const RefPtr<GLShader>& vertex, const RefPtr<GLShader>& fragment, uint8_t kind);
  // "(vertex name,fragment name)" when valid, else empty.
  virtual std::string Describe() const;
  // True only when both shaders are present and compiled. It is worked out on each call, so the
  // answer follows the shaders' state.
  bool IsValid() const;
  // Returns the member itself, so assigning through the result replaces the shader in the
  // description.
  RefPtr<GLShader>& GetVertexShader() { return vertex_; }
  RefPtr<GLShader>& GetFragmentShader() { return fragment_; }
  uint8_t GetKind() const { return kind_; }

 private:
  RefPtr<GLShader> vertex_;
  RefPtr<GLShader> fragment_;
  // Kept for callers to read; linking does not look at it.
  uint8_t kind_ = 3;
};

// One active attribute or uniform as found at link time.
struct ProgramVariable {
  // Where GL setters write; -1 until the lookup after linking fills it.
  GLint location = -1;
  // Number of array elements, 1 for a plain variable: a fully used float[4] gives 4.
  GLint size = 0;
  GLenum type = 0;
  // Also the key in the program's maps; for uniform arrays it has no "[0]".
  std::string name;
  GLuint program = 0;
};

class GLProgram : public RHIProgram {
 public:
  // The device may be null. Use then calls GL each time without a record, and linking falls back
  // to the default sampler prefix.
  explicit GLProgram(GLDevice* device) : device_(device) {}
  ~GLProgram() override;

  void Use() override;
  // Replaces any earlier program, and returns false if the description is null or invalid or the
  // link fails.
  bool Init(const RefPtr<RHIProgramDesc>& description) override;
  // Describes float data only. Stride and offset are in bytes, and the offset counts from the
  // start of the buffer bound to GL_ARRAY_BUFFER.
  virtual void SetAttribute(const char* name, int32_t components, int32_t stride, int32_t offset);
  // This and the setters below need the program to be current; an unknown name is silently
  // ignored.
  virtual void SetUniform1i(const char* name, GLint v0);
  virtual void SetUniform2i(const char* name, GLint v0, GLint v1);
  virtual void SetUniform3i(const char* name, GLint v0, GLint v1, GLint v2);
  virtual void SetUniform4i(const char* name, GLint v0, GLint v1, GLint v2, GLint v3);
  virtual void SetUniform1iv(const char* name, const GLint* values, GLsizei count);
  virtual void SetUniform2iv(const char* name, const GLint* values, GLsizei count);
  virtual void SetUniform3iv(const char* name, const GLint* values, GLsizei count);
  virtual void SetUniform4iv(const char* name, const GLint* values, GLsizei count);
  virtual void SetUniform1f(const char* name, GLfloat v0);
  virtual void SetUniform2f(const char* name, GLfloat v0, GLfloat v1);
  virtual void SetUniform3f(const char* name, GLfloat v0, GLfloat v1, GLfloat v2);
  virtual void SetUniform4f(const char* name, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3);
  virtual void SetUniform1fv(const char* name, const GLfloat* values, GLsizei count);
  virtual void SetUniform2fv(const char* name, const GLfloat* values, GLsizei count);
  virtual void SetUniform3fv(const char* name, const GLfloat* values, GLsizei count);
  virtual void SetUniform4fv(const char* name, const GLfloat* values, GLsizei count);
  virtual void SetUniformMatrix2fv(const char* name, const GLfloat* values, GLsizei count);
  virtual void SetUniformMatrix3fv(const char* name, const GLfloat* values, GLsizei count);
  virtual void SetUniformMatrix4fv(const char* name, const GLfloat* values, GLsizei count);
  virtual bool HasSharedShader() const;
  virtual bool Link(GLuint vertex, GLuint fragment);
  virtual void Release();

  // Null when the program has no such active variable. The pointer leads into the map, so it must
  // not outlive the program.
  const ProgramVariable* GetUniform(const std::string& name) const;
  const ProgramVariable* GetAttribute(const std::string& name) const;
  const std::map<std::string, ProgramVariable>& GetUniforms() const { return uniforms_; }
  const std::map<std::string, ProgramVariable>& GetAttributes() const { return attributes_; }
  GLuint GetName() const { return name_; }
  bool IsLinked() const { return linked_; }
  // The uniform set last applied to this program, by weak record.
  WeakRefPtr<RefObject>& LastUniformSet() { return last_uniform_set_; }
  // Whether uniforms must be sent again although the set did not change; never, here.
  bool NeedsUniformRefresh() const { return false; }

 protected:
  // Deleted on the device's context thread, wherever the last reference went.
  void OnLastRef() override;

 private:
  const ProgramVariable* Uniform(const char* name) const;

  // A plain pointer that is not owned; the destructor still uses it, so the device must outlive
  // the program.
  GLDevice* device_;
  // 0 means no GL program. It can be set while linked_ is false, after a failed link.
  GLuint name_ = 0;
  std::map<std::string, ProgramVariable> uniforms_;
  std::map<std::string, ProgramVariable> attributes_;
  WeakRefPtr<RefObject> last_uniform_set_;
  // Kept after linking, because Release and HasSharedShader reach the shaders through it.
  RefPtr<GLProgramDesc> description_;
  // True exactly while this program is counted as a user of its two shaders.
  bool linked_ = false;
};
