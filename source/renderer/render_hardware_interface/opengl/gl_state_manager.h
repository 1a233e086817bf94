// Remembers GL state set through it so repeated settings cost no GL call, and keeps the
// viewport and framebuffer stacks that nested off-screen passes restore.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/ref_object.h"

class GLDevice;
class GLFramebuffer;
class GLProgram;

struct GLViewport {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const GLViewport& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
  bool operator!=(const GLViewport& o) const { return !(*this == o); }
};

class GLStateManager : public RefObject {
 public:
  void PushViewport(const GLViewport& viewport, bool force);
  void PopViewport(uint16_t count);
  GLViewport GetViewport();

  void PushFramebuffer(GLFramebuffer* framebuffer);
  void PopFramebuffer(GLFramebuffer* framebuffer);
  // The draw framebuffer bound now becomes the one the last pop returns to.
  void QueryDrawFramebuffer();

  void SetBlendFunc(GLenum source, GLenum destination);
  void SetActiveTexture(uint16_t unit);
  void BindBuffer(GLenum target, GLuint name);
  void BindVertexArray(GLuint name);
  void SetPixelStore(GLenum parameter, GLint value);
  // GL reuses deleted names: a deleted buffer or vertex array must not stay remembered as bound.
  void ForgetBuffer(GLuint name);
  void ForgetVertexArray(GLuint name);
  int32_t GetBoundVertexArray() const { return vertex_array_; }
  int32_t GetBoundBuffer(GLenum target) const {
    return target == GL_ARRAY_BUFFER ? array_buffer_ : target == GL_ELEMENT_ARRAY_BUFFER ? element_array_buffer_ : -1;
  }

  GLProgram* GetCurrentProgram() const { return current_program_; }
  void SetCurrentProgram(GLProgram* program) { current_program_ = program; }
  void SetDevice(GLDevice* device) { device_ = device; }

  size_t GetViewportDepth() const { return viewports_.size(); }
  size_t GetFramebufferDepth() const { return framebuffers_.size(); }
  GLFramebuffer* GetTopFramebuffer() const { return framebuffers_.empty() ? nullptr : framebuffers_.back(); }
  int32_t GetDefaultFramebuffer() const { return default_framebuffer_; }
  int32_t GetCurrentFramebuffer() const { return current_framebuffer_; }

 private:
  void BindFramebufferName(int32_t name);

  GLProgram* current_program_ = nullptr;
  std::vector<GLViewport> viewports_;
  std::vector<GLFramebuffer*> framebuffers_;
  GLenum blend_source_ = GL_ONE;
  GLenum blend_destination_ = GL_ZERO;
  int32_t default_framebuffer_ = -1;
  int32_t current_framebuffer_ = -1;
  int32_t vertex_array_ = -1;
  int32_t array_buffer_ = -1;
  int32_t element_array_buffer_ = -1;
  std::map<GLenum, GLint> pixel_store_;
  GLDevice* device_ = nullptr;
};
