// One GL framebuffer object with a colour and a depth-and-stencil attachment, applied to GL
// only where they changed.
#pragma once

#include <stdint.h>

#include <atomic>

#include "source/renderer/render_hardware_interface/opengl/gl_buffer.h"

class GLFramebuffer : public RefObject {
 public:
  ~GLFramebuffer() override;
  virtual bool Create();
  virtual bool Wrap(int32_t name, bool owned);

  void SetColorAttachment(const RefPtr<RHIRenderbuffer>& resource);
  const RefPtr<RHIRenderbuffer>& GetColorAttachment() const { return color_; }
  void SetDepthStencil(const RefPtr<GLRenderbuffer>& renderbuffer);
  RefPtr<GLRenderbuffer> GetDepthStencil() const { return depth_stencil_; }
  // The framebuffer must be bound to GL_FRAMEBUFFER.
  void ApplyAttachments();

  int32_t GetName() const { return name_; }
  uint8_t GetChangedBits() const { return changed_; }

 protected:
  // Deleted on the device's context thread, wherever the last reference went.
  void OnLastRef() override;

 private:
  int32_t name_ = -1;
  uint8_t changed_ = 0;  // 1 colour, 2 depth and stencil
  bool owned_ = false;
  RefPtr<RHIRenderbuffer> color_;
  RefPtr<GLRenderbuffer> depth_stencil_;
  std::atomic<int8_t> live_{0};
};
