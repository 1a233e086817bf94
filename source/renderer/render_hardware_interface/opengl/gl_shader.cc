/*
 * Gets a shader's text from a string or a file, puts the version and extension lines in the order
 * GLSL demands, and compiles it. File text is read only when LoadSourceFile runs, which Compile
 * does first. Extensions have to be added before Compile, because it builds the key and then frees
 * both source and extension lines.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_shader.h"

#include <stdio.h>

#include "base/file/file_util.h"
#include "base/fs/file_system.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

namespace {

const char kVersion300[] = "#version 300 es\n";

// Where the first line that is not blank starts; the source's length when all is blank.
size_t FirstTextLine(const std::string& s) {
  // Remembers where the current line starts, not where its text does: for two spaces and a word
  // after one newline the result is 1, not 3.
  size_t line = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\n') {
      line = i + 1;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
      return line;
    }
  }
  return s.size();
}

bool StartsVersionLine(const std::string& s, size_t at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  // The compare is cut off at the end of the string, so a shorter line simply does not match.
  return s.compare(at, 8, "#version") == 0;
}

}  // namespace

GLShader::~GLShader() {
  // Name 0 means that no shader object was ever created.
  if (name_) Gl().glDeleteShader(name_);
}

// File name and source text exclude each other: setting one clears the other, so the next load or
// compile uses the latest.
void GLShader::SetFileName(const std::string& name) {
  compiled_ = false;
  file_name_ = name;
  source_.clear();
}

void GLShader::SetSource(const std::string& text) {
  compiled_ = false;
  source_ = text;
  file_name_.clear();
}

void GLShader::LoadSourceFile() {
  // Text already present wins over the file. The early returns leave source_ empty, which Compile
  // then reports.
  if (!source_.empty()) return;
  if (!device_ || !device_->GetOwner()) return;
  std::shared_ptr<FileSystem> fs = device_->GetOwner()->GetFileService();
  if (!fs || file_name_.empty()) return;
  std::string ext = FileUtil::Extension(file_name_);
  std::string text;
  const char* folder = nullptr;
  if (ext == "marlo") folder = "marlo_res/shaders/";
  if (ext == "shader") folder = "res/shaders/";
  if (folder) {
    // A bare name is tried in its folder first and then as given, so blur.shader is looked up as
    // res/shaders/blur.shader and then as blur.shader. A name with a slash is tried only as given.
    if (file_name_.find('/') == std::string::npos) text = fs->ReadEncryptedResource(folder + file_name_);
    if (text.empty()) text = fs->ReadEncryptedResource(file_name_);
  } else {
    text = fs->ReadFileText(file_name_);
  }
  source_ = text;
}

void GLShader::AddExtension(const std::string& extension) {
  char line[256];
  snprintf(line, sizeof(line), "#extension %s : require\n", extension.c_str());
  // The whole line with its newline is compared, so adding the same extension twice keeps one
  // line.
  if (extensions_.find(line) == std::string::npos) extensions_ += line;
}

const std::string& GLShader::GetKey() {
  if (key_.empty()) key_ = (file_name_.empty() ? source_ : file_name_) + extensions_;
  return key_;
}

bool GLShader::Compile() {
  LoadSourceFile();
  if (source_.empty()) {
    RLOG(kZelLogWarn, "can't load shader%s", file_name_.c_str());
    return false;
  }
  // A version line may follow blank lines; it still counts as the source's own, and it must
  // reach the compiler before any extension line.
  std::string version_line;
  std::string body = source_;
  size_t first = FirstTextLine(source_);
  if (first < source_.size() && StartsVersionLine(source_, first)) {
    // Cuts the version line out and leaves the rest in place. For a newline, "#version 300 es", a
    // newline and the code, first is 1 and end is 17, so the body becomes the leading newline
    // followed by the code.
    size_t end = source_.find('\n', first);
    end = end == std::string::npos ? source_.size() : end + 1;
    version_line = source_.substr(first, end - first);
    // A version line that ends the source has no newline, and without one the first extension
    // would land on the same line.
    if (version_line.back() != '\n') version_line += '\n';
    body = source_.substr(0, first) + source_.substr(end);
  } else if (device_ && device_->IsGLSL300Enabled()) {
    version_line = kVersion300;
  }
  // Compiling again replaces the earlier shader object instead of leaking it.
  if (name_) Gl().glDeleteShader(name_);
  name_ = Gl().glCreateShader(kind_ == 1 ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
  std::string head = (device_ ? device_->GetShaderVersionHeader() : std::string()) + version_line;
  const GLchar* strings[3] = {head.c_str(), extensions_.c_str(), body.c_str()};
  // Null lengths tell GL that each string ends at its zero byte.
  Gl().glShaderSource(name_, 3, strings, nullptr);
  Gl().glCompileShader(name_);
  GLint status = GL_FALSE;
  Gl().glGetShaderiv(name_, GL_COMPILE_STATUS, &status);
  // Has to run before the texts are freed, since the key is made from them.
  GetKey();
  // Swapping with an empty string gives the memory back, where clear() may keep it. A later
  // Compile reads a file again, but a shader made from text fails until SetSource is called.
  std::string().swap(source_);
  std::string().swap(extensions_);
  compiled_ = status == GL_TRUE;
  return compiled_;
}

void GLShader::OnLastRef() { DeleteOnContextThread(device_, this); }
