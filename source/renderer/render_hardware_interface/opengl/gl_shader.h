// One vertex or fragment shader, from a file (packed resources, plain files or assets) or a
// source text; compiled on demand, its text freed afterwards.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/rhi_resources.h"

class GLDevice;

class GLShader : public RHIShader {
 public:
  GLShader(GLDevice* device, uint8_t kind) : kind_(kind), device_(device) {}
  ~GLShader() override;

  virtual void AddUser() { users_.fetch_add(1); }
  virtual void RemoveUser() { users_.fetch_sub(1); }
  virtual int32_t GetUserCount() const { return users_.load(); }

  void SetFileName(const std::string& name);
  void SetSource(const std::string& text);
  void LoadSourceFile();
  void AddExtension(const std::string& extension);
  // File name (or source) followed by the extension lines, built once.
  const std::string& GetKey();
  bool Compile();

  bool IsCompiled() const { return compiled_; }
  GLuint GetGLName() const { return name_; }
  uint8_t GetKind() const { return kind_; }
  const std::string& GetFileName() const { return file_name_; }
  const std::string& GetSource() const { return source_; }
  const std::string& GetExtensionLines() const { return extensions_; }

 protected:
  // Deleted on the device's context thread, wherever the last reference went.
  void OnLastRef() override;

 private:
  uint8_t kind_;  // 0 vertex, 1 fragment
  bool compiled_ = false;
  GLuint name_ = 0;
  std::string file_name_;
  std::string source_;
  std::string key_;
  std::string extensions_;
  GLDevice* device_;
  std::atomic<int32_t> users_{0};
};
