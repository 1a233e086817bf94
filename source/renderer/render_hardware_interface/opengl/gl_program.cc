/*
 * Builds a GL program from a described pair of compiled shaders, records its active attributes and
 * uniforms by name, and then serves uniform and attribute calls from those records. Init drops the
 * previous program, links the new one and counts itself as a user of both shaders, and Release
 * undoes these steps. Linking also makes the program current and points its numbered samplers at
 * matching texture units. The setters write to whichever program GL has current, so Use has to
 * come before them. The device's state manager holds the record of the current program, which Use
 * and Release keep in step.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_program.h"

#include <stdio.h>

#include <vector>

#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

namespace {

// Calls fn with every active attribute or uniform of program (named as the driver gives it)
// and the longest name length the driver reports.
template <typename GetActive, typename Fn>
void ForEachActiveVariable(GLuint program, GLenum count_query, GLenum length_query, GetActive get_active, Fn fn) {
  // The driver fills one buffer again for each index, so the name is copied into v before fn runs.
  // With no active variables, or a reported name length of zero, fn is not called at all. fn
  // receives v by reference and may change it, as the uniform callback does when it shortens the
  // name.
  GLFunctionTable& gl = Gl();
  GLint count = 0, max_length = 0;
  gl.glGetProgramiv(program, count_query, &count);
  if (count >= 1) gl.glGetProgramiv(program, length_query, &max_length);
  if (count < 1 || max_length < 1) return;
  // The driver's length already counts the terminating zero. The extra byte is set to zero after
  // each call, so reading the name as a C string ends inside the buffer.
  std::vector<GLchar> buffer(static_cast<size_t>(max_length) + 1, '\0');
  for (GLint i = 0; i < count; ++i) {
    ProgramVariable v;
    GLsizei written = 0;
    get_active(program, static_cast<GLuint>(i), max_length, &written, &v.size, &v.type, buffer.data());
    buffer[static_cast<size_t>(max_length)] = '\0';
    v.name = buffer.data();
    v.program = program;
    fn(v, max_length);
  }
}

}  // namespace

// Both shaders are stored even when the result is false, so a description can be filled first and
// become valid once its shaders are compiled.
bool GLProgramDesc::SetShaders(const RefPtr<GLShader>& vertex, const RefPtr<GLShader>& fragment) {
  vertex_ = vertex;
  fragment_ = fragment;
  return IsValid();
}

bool GLProgramDesc::SetShaders(const RefPtr<GLShader>& vertex, const RefPtr<GLShader>& fragment, uint8_t kind) {
  kind_ = kind;
  return SetShaders(vertex, fragment);
}

std::string GLProgramDesc::Describe() const {
  if (!IsValid()) return std::string();
  // Two 32-bit numbers take at most 11 characters each and the punctuation 3, so 64 bytes hold the
  // longest text.
  char text[64];
  snprintf(text, sizeof(text), "(%d,%d)", static_cast<int>(vertex_->GetGLName()),
           static_cast<int>(fragment_->GetGLName()));
  return text;
}

bool GLProgramDesc::IsValid() const {
  return vertex_ && fragment_ && vertex_->IsCompiled() && fragment_->IsCompiled();
}

GLProgram::~GLProgram() {
  // Release reads the description to take this program off its shaders' user counts, so the
  // description is dropped only afterwards. It also calls GL, which is why OnLastRef sends the
  // deletion to the context thread.
  Release();
  description_.reset();
}

bool GLProgram::Init(const RefPtr<RHIProgramDesc>& description) {
  // Comes before the description is replaced, because Release must reach the old shaders to lower
  // their user counts.
  Release();
  // The cast is unchecked: the caller must pass a GLProgramDesc or null.
  description_ = RefPtr<GLProgramDesc>(static_cast<GLProgramDesc*>(description.Get()));
  if (!description_ || !description_->IsValid()) {
    RLOG(kZelLogWarn, "not vaild GLProgram desc!");
    return false;
  }
  linked_ = Link(description_->GetVertexShader()->GetGLName(), description_->GetFragmentShader()->GetGLName());
  if (!linked_) return false;
  // Users are added only after a successful link, and linked_ records that. Release removes users
  // only while linked_ is set, so a failed Init leaves the counts as they were.
  description_->GetVertexShader()->AddUser();
  description_->GetFragmentShader()->AddUser();
  return true;
}

bool GLProgram::Link(GLuint vertex, GLuint fragment) {
  GLFunctionTable& gl = Gl();
  name_ = gl.glCreateProgram();
  // glCreateProgram returns 0 on failure, and 0 is not a program name, so this catches a failed
  // creation.
  if (!gl.glIsProgram(name_)) {
    RLOG(kZelLogError, "program(%d) is not a program", static_cast<int>(name_));
    return false;
  }
  gl.glAttachShader(name_, vertex);
  gl.glAttachShader(name_, fragment);
  gl.glLinkProgram(name_);
  GLint status = GL_FALSE;
  gl.glGetProgramiv(name_, GL_LINK_STATUS, &status);
  if (status != GL_TRUE) {
    GLint length = 0;
    gl.glGetProgramiv(name_, GL_INFO_LOG_LENGTH, &length);
    // With no log the buffer is a single zero and the message ends in an empty string. After a
    // failed link name_ stays set, and the next Release deletes the program.
    std::vector<GLchar> log(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0) gl.glGetProgramInfoLog(name_, length, nullptr, log.data());
    RLOG(kZelLogError, "program(%d) link failed: %s", static_cast<int>(name_), log.data());
    return false;
  }

  ForEachActiveVariable(name_, GL_ACTIVE_ATTRIBUTES, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, gl.glGetActiveAttrib,
                        [&](ProgramVariable& v, GLint) {
                          v.location = gl.glGetAttribLocation(name_, v.name.c_str());
                          attributes_[v.name] = v;
                        });
  ForEachActiveVariable(name_, GL_ACTIVE_UNIFORMS, GL_ACTIVE_UNIFORM_MAX_LENGTH, gl.glGetActiveUniform,
                        [&](ProgramVariable& v, GLint max_length) {
                          if (v.name.empty()) return;
                          // GL reports an array under the name of its first element, so
                          // "u_offsets[0]" is stored as "u_offsets" and callers use the plain
                          // name. The shortest such name, "a[0]", needs a reported length of 5
                          // with its terminator, so lengths up to 3 cannot hold a suffix.
                          if (max_length > 3) {
                            size_t bracket = v.name.rfind('[');
                            if (bracket != std::string::npos) v.name.resize(bracket);
                          }
                          v.location = gl.glGetUniformLocation(name_, v.name.c_str());
                          uniforms_[v.name] = v;
                        });

  // glUniform1i writes to the current program, so this one must be current before the samplers are
  // set. It stays current after linking.
  Use();
  std::string prefix = device_ ? device_->GetTextureUniformPrefix() : std::string();
  if (prefix.empty()) prefix = "RENDERER_Tex";
  // A sampler named prefix plus N reads texture unit N, for N from 0 to 7. With the default
  // prefix, RENDERER_Tex3 gets unit 3; names the program lacks are passed over.
  for (int unit = 0; unit < 8; ++unit) {
    std::string sampler = prefix + std::to_string(unit);
    if (GetUniform(sampler)) SetUniform1i(sampler.c_str(), unit);
  }
  return true;
}

void GLProgram::Use() {
  GLStateManager* sm = device_ ? &device_->GetStateManager() : nullptr;
  // The record alone is not enough, since GL's program can be changed without the state manager.
  // When the record names this program, GL is asked too, and glUseProgram is skipped only if both
  // agree. When another program is recorded, the query is not made.
  if (sm && sm->GetCurrentProgram() == this) {
    GLint current = 0;
    Gl().glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (static_cast<GLuint>(current) == name_) return;
  }
  Gl().glUseProgram(name_);
  if (sm) sm->SetCurrentProgram(this);
}

const ProgramVariable* GLProgram::GetUniform(const std::string& name) const {
  auto it = uniforms_.find(name);
  return it == uniforms_.end() ? nullptr : &it->second;
}

const ProgramVariable* GLProgram::GetAttribute(const std::string& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? nullptr : &it->second;
}

const ProgramVariable* GLProgram::Uniform(const char* name) const {
  if (!name) return nullptr;
  return GetUniform(name);
}

void GLProgram::SetAttribute(const char* name, int32_t components, int32_t stride, int32_t offset) {
  const ProgramVariable* a = name ? GetAttribute(name) : nullptr;
  if (!a) return;
  Gl().glEnableVertexAttribArray(static_cast<GLuint>(a->location));
  Gl().glVertexAttribPointer(static_cast<GLuint>(a->location), components, GL_FLOAT, GL_FALSE, stride,
                             reinterpret_cast<const void*>(static_cast<intptr_t>(offset)));
}

// Each setter looks the name up and does nothing if it is null or unknown. Params must call its
// first parameter "name", and Call may use u, the record found. For array setters n counts
// elements, not floats: 4 for a whole float[4], 1 for one vec4. Matrices are sent untransposed, so
// their values must be in column order.
#define PXNE_UNIFORM_SETTER(Setter, Params, Call) \
  void GLProgram::Setter Params {                \
    const ProgramVariable* u = Uniform(name);    \
    if (!u) return;                              \
    Call;                                        \
  }

PXNE_UNIFORM_SETTER(SetUniform1i, (const char* name, GLint a), Gl().glUniform1i(u->location, a))
PXNE_UNIFORM_SETTER(SetUniform2i, (const char* name, GLint a, GLint b), Gl().glUniform2i(u->location, a, b))
PXNE_UNIFORM_SETTER(SetUniform3i, (const char* name, GLint a, GLint b, GLint c),
                    Gl().glUniform3i(u->location, a, b, c))
PXNE_UNIFORM_SETTER(SetUniform4i, (const char* name, GLint a, GLint b, GLint c, GLint d),
                    Gl().glUniform4i(u->location, a, b, c, d))
PXNE_UNIFORM_SETTER(SetUniform1iv, (const char* name, const GLint* v, GLsizei n), Gl().glUniform1iv(u->location, n, v))
PXNE_UNIFORM_SETTER(SetUniform2iv, (const char* name, const GLint* v, GLsizei n), Gl().glUniform2iv(u->location, n, v))
PXNE_UNIFORM_SETTER(SetUniform3iv, (const char* name, const GLint* v, GLsizei n), Gl().glUniform3iv(u->location, n, v))
PXNE_UNIFORM_SETTER(SetUniform4iv, (const char* name, const GLint* v, GLsizei n), Gl().glUniform4iv(u->location, n, v))
PXNE_UNIFORM_SETTER(SetUniform1f, (const char* name, GLfloat a), Gl().glUniform1f(u->location, a))
PXNE_UNIFORM_SETTER(SetUniform2f, (const char* name, GLfloat a, GLfloat b), Gl().glUniform2f(u->location, a, b))
PXNE_UNIFORM_SETTER(SetUniform3f, (const char* name, GLfloat a, GLfloat b, GLfloat c),
                    Gl().glUniform3f(u->location, a, b, c))
PXNE_UNIFORM_SETTER(SetUniform4f, (const char* name, GLfloat a, GLfloat b, GLfloat c, GLfloat d),
                    Gl().glUniform4f(u->location, a, b, c, d))
PXNE_UNIFORM_SETTER(SetUniform1fv, (const char* name, const GLfloat* v, GLsizei n),
                    Gl().glUniform1fv(u->location, n, v))
PXNE_UNIFORM_SETTER(SetUniform2fv, (const char* name, const GLfloat* v, GLsizei n),
                    Gl().glUniform2fv(u->location, n, v))
PXNE_UNIFORM_SETTER(SetUniform3fv, (const char* name, const GLfloat* v, GLsizei n),
                    Gl().glUniform3fv(u->location, n, v))
PXNE_UNIFORM_SETTER(SetUniform4fv, (const char* name, const GLfloat* v, GLsizei n),
                    Gl().glUniform4fv(u->location, n, v))
PXNE_UNIFORM_SETTER(SetUniformMatrix2fv, (const char* name, const GLfloat* v, GLsizei n),
                    Gl().glUniformMatrix2fv(u->location, n, GL_FALSE, v))
PXNE_UNIFORM_SETTER(SetUniformMatrix3fv, (const char* name, const GLfloat* v, GLsizei n),
                    Gl().glUniformMatrix3fv(u->location, n, GL_FALSE, v))
PXNE_UNIFORM_SETTER(SetUniformMatrix4fv, (const char* name, const GLfloat* v, GLsizei n),
                    Gl().glUniformMatrix4fv(u->location, n, GL_FALSE, v))
#undef PXNE_UNIFORM_SETTER

bool GLProgram::HasSharedShader() const {
  // This program counts as one user of each shader, so a count of 2 means that another linked
  // program uses it as well.
  if (!linked_ || !description_ || !description_->IsValid()) return false;
  GLProgramDesc* d = description_.Get();
  return d->GetVertexShader()->GetUserCount() >= 2 || d->GetFragmentShader()->GetUserCount() >= 2;
}

void GLProgram::Release() {
  // Can be called repeatedly: the name and linked_ are cleared as they are handled, so nothing is
  // deleted or uncounted twice.
  if (name_) {
    Gl().glDeleteProgram(name_);
    name_ = 0;
  }
  if (linked_ && description_) {
    if (description_->IsValid()) {
      description_->GetVertexShader()->RemoveUser();
      description_->GetFragmentShader()->RemoveUser();
    }
    linked_ = false;
  }
  // The state manager's record is a plain pointer, so it is cleared here rather than left naming a
  // program that GL no longer has.
  if (device_ && device_->GetStateManager().GetCurrentProgram() == this)
    device_->GetStateManager().SetCurrentProgram(nullptr);
}

void GLProgram::OnLastRef() { DeleteOnContextThread(device_, this); }
