// Vertex and index buffers, and the renderbuffers that give a framebuffer its depth and stencil.
#pragma once

#include <stdint.h>

#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/rhi_resources.h"

class GLDevice;

class GLBuffer {
 public:
  explicit GLBuffer(GLDevice* device) : device_(device) {}
  virtual ~GLBuffer();

  // Always true once a name was generated; the upload's own failures are logged.
  bool Create(GLenum target, int32_t size, const void* data, uint8_t usage);
  void Upload(const void* data, int32_t size, uint8_t usage);
  void Bind();
  GLuint GetName() const { return name_; }
  GLenum GetTarget() const { return target_; }
  int32_t GetByteSize() const { return size_; }

 protected:
  int32_t size_ = 0;
  GLuint name_ = 0;
  GLenum target_ = GL_ARRAY_BUFFER;
  GLDevice* device_;
};

class GLVertexBuffer : public RHIVertexBuffer, public GLBuffer {
 public:
  explicit GLVertexBuffer(GLDevice* device) : GLBuffer(device) {}
  bool Init(const void* data, int32_t size, uint8_t usage) override {
    return Create(GL_ARRAY_BUFFER, size, data, usage);
  }
  void Update(const void* data, int32_t size, uint8_t usage) override { Upload(data, size, usage); }

 protected:
  // Deleted on the device's context thread, wherever the last reference went.
  void OnLastRef() override;
};

class GLIndexBuffer : public RHIIndexBuffer, public GLBuffer {
 public:
  explicit GLIndexBuffer(GLDevice* device) : GLBuffer(device) {}
  bool Init(const void* data, int32_t size, uint8_t usage) override {
    return Create(GL_ELEMENT_ARRAY_BUFFER, size, data, usage);
  }
  void Update(const void* data, int32_t size, uint8_t usage) override { Upload(data, size, usage); }

 protected:
  // Deleted on the device's context thread, wherever the last reference went.
  void OnLastRef() override;
};

class GLRenderbuffer : public RHIRenderbuffer {
 public:
  ~GLRenderbuffer() override;
  int32_t GetResourceType() const override { return kResourceRenderbuffer; }
  // Storage of this size; an earlier name is released first. The previous binding stays.
  virtual bool Create(int32_t width, int32_t height);
  void Release();
  GLuint GetName() const { return name_; }

 protected:
  // Deleted on the device's context thread, wherever the last reference went.
  void OnLastRef() override;
  virtual GLenum InternalFormat() const { return GL_RGBA; }
  GLuint name_ = 0;
};

class GLRenderbufferDepthStencil : public GLRenderbuffer {
 public:
  bool Create(int32_t width, int32_t height) override { return GLRenderbuffer::Create(width, height); }

 protected:
  GLenum InternalFormat() const override { return GL_DEPTH24_STENCIL8; }
};
