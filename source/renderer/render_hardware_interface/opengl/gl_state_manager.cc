/*
 * Compares settings with remembered values and calls GL on a difference; the active texture unit
 * and buffer targets other than array and element array are sent every time. The memory holds only
 * while the same state is not changed behind its back by direct GL calls. For bindings, -1 means
 * unknown, which no real name equals, so the next bind goes out. Pops compare the entry removed
 * with the one below and reapply the latter only if they differ.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_state_manager.h"

#include "source/renderer/render_hardware_interface/opengl/gl_framebuffer.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

void GLStateManager::PushViewport(const GLViewport& v, bool force) {
  if (force || viewports_.empty() || viewports_.back() != v) Gl().glViewport(v.x, v.y, v.width, v.height);
  // Pushed even when the GL call was skipped, so that each push still has its own pop.
  viewports_.push_back(v);
}

void GLStateManager::PopViewport(uint16_t count) {
  if (viewports_.empty()) return;
  // Copied, because the resize below removes the entry.
  GLViewport top = viewports_.back();
  // A count larger than the depth just empties the stack.
  size_t n = count < viewports_.size() ? count : viewports_.size();
  viewports_.resize(viewports_.size() - n);
  // With nothing below to return to, GL keeps its last viewport, and GetViewport reads it back
  // from GL.
  if (viewports_.empty()) return;
  const GLViewport& now = viewports_.back();
  if (now != top) Gl().glViewport(now.x, now.y, now.width, now.height);
}

GLViewport GLStateManager::GetViewport() {
  if (!viewports_.empty()) return viewports_.back();
  GLint v[4] = {0, 0, 0, 0};
  Gl().glGetIntegerv(GL_VIEWPORT, v);
  GLViewport out;
  out.x = v[0];
  out.y = v[1];
  out.width = v[2];
  out.height = v[3];
  return out;
}

void GLStateManager::BindFramebufferName(int32_t name) {
  current_framebuffer_ = name;
  Gl().glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(name));
}

void GLStateManager::PushFramebuffer(GLFramebuffer* framebuffer) {
  if (!framebuffer) {
    RLOG_ASSERT_FAILED("framebuffer stack error!");
    return;
  }
  // The binding is not known yet, so GL is asked; otherwise the comparison below would have
  // nothing true to compare with.
  if (current_framebuffer_ == -1) {
    GLint bound = 0;
    Gl().glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    current_framebuffer_ = bound;
  }
  if (current_framebuffer_ != framebuffer->GetName()) BindFramebufferName(framebuffer->GetName());
  framebuffers_.push_back(framebuffer);
}

void GLStateManager::PopFramebuffer(GLFramebuffer* framebuffer) {
  if (framebuffers_.empty()) {
    RLOG_ASSERT_FAILED("framebuffer stack error!");
    return;
  }
  // A framebuffer that is not on top is logged, yet the top entry is popped all the same.
  if (framebuffer && framebuffer != framebuffers_.back()) RLOG_ASSERT_FAILED("framebuffer stack error!");
  GLFramebuffer* popped = framebuffers_.back();
  framebuffers_.pop_back();
  if (framebuffers_.empty()) {
    // No default is known, so GL is left as it is, and -1 makes the next push ask for the binding
    // again.
    if (default_framebuffer_ == -1) {
      current_framebuffer_ = -1;
    } else {
      BindFramebufferName(default_framebuffer_);
    }
    return;
  }
  GLFramebuffer* top = framebuffers_.back();
  if (top->GetName() != popped->GetName()) {
    BindFramebufferName(top->GetName());
  } else {
    current_framebuffer_ = top->GetName();
  }
}

void GLStateManager::QueryDrawFramebuffer() {
  GLint bound = 0;
  Gl().glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
  default_framebuffer_ = bound;
  current_framebuffer_ = bound;
}

void GLStateManager::SetBlendFunc(GLenum source, GLenum destination) {
  if (source == blend_source_ && destination == blend_destination_) return;
  // One and zero give the plain source colour, the same as no blending, so GL_BLEND is turned off
  // and the factors are not sent.
  if (source == GL_ONE && destination == GL_ZERO) {
    Gl().glDisable(GL_BLEND);
  } else {
    // Blending is enabled only when coming from one and zero; between two other pairs just the
    // factors change.
    if (blend_source_ == GL_ONE && blend_destination_ == GL_ZERO) Gl().glEnable(GL_BLEND);
    Gl().glBlendFunc(source, destination);
  }
  blend_source_ = source;
  blend_destination_ = destination;
}

void GLStateManager::SetActiveTexture(uint16_t unit) { Gl().glActiveTexture(GL_TEXTURE0 + unit); }

void GLStateManager::BindBuffer(GLenum target, GLuint name) {
  int32_t* remembered = nullptr;
  if (target == GL_ARRAY_BUFFER) remembered = &array_buffer_;
  if (target == GL_ELEMENT_ARRAY_BUFFER) remembered = &element_array_buffer_;
  if (!remembered) {
    Gl().glBindBuffer(target, name);
    return;
  }
  if (*remembered == static_cast<int32_t>(name)) return;
  Gl().glBindBuffer(target, name);
  *remembered = static_cast<int32_t>(name);
}

void GLStateManager::BindVertexArray(GLuint name) {
  if (vertex_array_ == static_cast<int32_t>(name)) return;
  // A vertex array object carries its own element binding.
  array_buffer_ = -1;
  element_array_buffer_ = -1;
  if (Gles3().glBindVertexArray) Gles3().glBindVertexArray(name);
  vertex_array_ = static_cast<int32_t>(name);
}

void GLStateManager::SetPixelStore(GLenum parameter, GLint value) {
  auto it = pixel_store_.find(parameter);
  // A parameter not set before has no entry, so its first value is sent even if it equals GL's
  // default.
  if (it != pixel_store_.end() && it->second == value) return;
  Gl().glPixelStorei(parameter, value);
  pixel_store_[parameter] = value;
}

void GLStateManager::ForgetBuffer(GLuint name) {
  // Deleting a bound buffer makes GL fall back to binding 0, and the memory follows.
  if (array_buffer_ == static_cast<int32_t>(name)) array_buffer_ = 0;
  if (element_array_buffer_ == static_cast<int32_t>(name)) element_array_buffer_ = 0;
}

void GLStateManager::ForgetVertexArray(GLuint name) {
  // GL returns to vertex array 0 when the bound one is deleted. The element binding went with it,
  // so both buffers become unknown.
  if (vertex_array_ == static_cast<int32_t>(name)) {
    vertex_array_ = 0;
    array_buffer_ = -1;
    element_array_buffer_ = -1;
  }
}
