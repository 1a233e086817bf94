/*
 * Creates, fills and deletes GL buffers and renderbuffers. A buffer's Create generates a name and
 * passes the data to Upload, which binds the buffer and fills its store; later updates take the
 * same path. When the last reference goes, the object is handed to its device, so that the
 * destructor's GL calls run on the context thread.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_buffer.h"

#include <string.h>

#include "source/renderer/render_hardware_interface/opengl/gl_conversions.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

GLBuffer::~GLBuffer() {
  if (!name_) return;
  Gl().glDeleteBuffers(1, &name_);
  // GL may hand the freed name out again, so the state manager has to drop it.
  if (device_) device_->GetStateManager().ForgetBuffer(name_);
}

bool GLBuffer::Create(GLenum target, int32_t size, const void* data, uint8_t usage) {
  target_ = target;
  Gl().glGenBuffers(1, &name_);
  Upload(data, size, usage);
  return true;
}

void GLBuffer::Bind() {
  if (device_) {
    device_->GetStateManager().BindBuffer(target_, name_);
  } else {
    Gl().glBindBuffer(target_, name_);
  }
}

void GLBuffer::Upload(const void* data, int32_t size, uint8_t usage) {
  // A rejected upload leaves the old store and size_ as they were.
  if (size <= 0 || name_ == 0) {
    RLOG(kZelLogWarn, "buffer %d size %d", static_cast<int>(name_), size);
    return;
  }
  size_ = size;
  // glBufferData and the mapping act on whatever is bound to target_, so the bind comes first.
  Bind();
  GLenum gl_usage = ToGLBufferUsage(usage);
  bool map_range = device_ && device_->HasMapBufferRange() && Gles3().glMapBufferRange && Gles3().glUnmapBuffer;
  // Null data still allocates a store of this size, with undefined contents.
  if (!data || !map_range) {
    Gl().glBufferData(target_, size, data, gl_usage);
    return;
  }
  // Orphan the old store, then write through a write-only mapping.
  Gl().glBufferData(target_, size, nullptr, gl_usage);
  void* mapped = Gles3().glMapBufferRange(target_, 0, size, GL_MAP_WRITE_BIT);
  if (mapped) {
    memcpy(mapped, data, static_cast<size_t>(size));
    Gles3().glUnmapBuffer(target_);
    return;
  }
  RLOG(kZelLogError, "glMapBufferRange error size:%d", size);
  Gl().glBufferData(target_, size, data, gl_usage);
}

GLRenderbuffer::~GLRenderbuffer() { Release(); }

bool GLRenderbuffer::Create(int32_t width, int32_t height) {
  Release();
  GLint previous = 0;
  Gl().glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
  Gl().glGenRenderbuffers(1, &name_);
  Gl().glBindRenderbuffer(GL_RENDERBUFFER, name_);
  Gl().glRenderbufferStorage(GL_RENDERBUFFER, InternalFormat(), width, height);
  Gl().glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
  return true;
}

void GLRenderbuffer::Release() {
  if (name_ && Gl().glIsRenderbuffer(name_)) Gl().glDeleteRenderbuffers(1, &name_);
  // Cleared so that a second Release, such as the destructor's, does nothing.
  name_ = 0;
}

void GLVertexBuffer::OnLastRef() { DeleteOnContextThread(device_, this); }

void GLIndexBuffer::OnLastRef() { DeleteOnContextThread(device_, this); }

// A renderbuffer keeps no device pointer of its own and finds the device through its owner.
void GLRenderbuffer::OnLastRef() { DeleteOnContextThread(OwnerGLDevice(this), this); }
