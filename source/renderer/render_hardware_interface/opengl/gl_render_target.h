// An off-screen colour texture that draws are redirected into, through the device's shared
// framebuffer and the state manager's stacks, so targets nest.
#pragma once

#include "source/renderer/render_hardware_interface/opengl/gl_texture.h"

class GLDevice;

class GLRenderTarget : public RenderTarget {
 public:
  explicit GLRenderTarget(GLDevice* device) : device_(device) {}
  ~GLRenderTarget() override;

  void SetColorTexture(const RefPtr<RHITexture>& texture) override;
  RefPtr<RHITexture> GetColorTexture() const override { return color_; }
  void Resize(int32_t width, int32_t height) override;
  void Begin() override;
  void End() override;

  bool IsClearPending() const { return clear_pending_; }

 private:
  GLDevice* device_;
  RefPtr<RHITexture> color_;
  RefPtr<RHIRenderbuffer> saved_attachment_;
};
