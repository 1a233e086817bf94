/*
 * Redirects drawing into a colour texture by attaching it to the device's one shared framebuffer
 * between Begin and End. Begin saves the attachment it finds and pushes the framebuffer and a
 * viewport; End puts the attachment back and pops both. Pairs must therefore close in reverse
 * order of opening.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_render_target.h"

#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

GLRenderTarget::~GLRenderTarget() {
  saved_attachment_.reset();
  color_.reset();
}

void GLRenderTarget::SetColorTexture(const RefPtr<RHITexture>& texture) {
  color_ = texture;
  if (texture && texture->GetDescriptor()) {
    // The viewport follows the whole texture. A texture without a descriptor leaves the earlier
    // viewport as it was.
    viewport_.x = 0;
    viewport_.y = 0;
    viewport_.width = static_cast<int32_t>(texture->GetDescriptor()->width_);
    viewport_.height = static_cast<int32_t>(texture->GetDescriptor()->height_);
  }
}

void GLRenderTarget::Begin() {
  if (!color_) {
    RLOG_ASSERT_FAILED("NO GLRenderTarget Texture2d!!!");
    return;
  }
  GLFramebuffer* fb = device_->GetSharedFramebuffer();
  saved_attachment_ = fb->GetColorAttachment();
  fb->SetColorAttachment(color_);
  GLStateManager& sm = device_->GetStateManager();
  // The push binds the framebuffer, which has to happen before ApplyAttachments because GL
  // attaches to whatever framebuffer is bound.
  sm.PushFramebuffer(fb);
  fb->ApplyAttachments();
  GLViewport v;
  v.x = viewport_.x;
  v.y = viewport_.y;
  v.width = viewport_.width;
  v.height = viewport_.height;
  sm.PushViewport(v, false);
  // Clears only now that the target is bound. A pending clear is used up by one Begin, while
  // clear_always_ repeats it each time.
  if (clear_always_ || clear_pending_) {
    Gl().glClearColor(clear_color_[0] / 255.0f, clear_color_[1] / 255.0f, clear_color_[2] / 255.0f,
                      clear_color_[3] / 255.0f);
    Gl().glClear(GL_COLOR_BUFFER_BIT);
    clear_pending_ = false;
  }
}

void GLRenderTarget::End() {
  if (!color_) {
    RLOG_ASSERT_FAILED("NO GLRenderTarget Texture2d!!!");
    return;
  }
  GLFramebuffer* fb = device_->GetSharedFramebuffer();
  // The outer attachment returns while the shared framebuffer is still bound, so it comes before
  // the pop.
  if (saved_attachment_) {
    fb->SetColorAttachment(saved_attachment_);
    fb->ApplyAttachments();
    saved_attachment_.reset();
  }
  GLStateManager& sm = device_->GetStateManager();
  sm.PopFramebuffer(fb);
  sm.PopViewport(1);
}

void GLRenderTarget::Resize(int32_t width, int32_t height) {
  if (!color_) return;
  const RefPtr<TextureDescriptor>& d = color_->GetDescriptor();
  // An equal size is enough to return early only while the texture is valid; an invalid one is
  // acquired anew.
  if (d && d->width_ == static_cast<uint32_t>(width) && d->height_ == static_cast<uint32_t>(height) &&
      color_->IsValid())
    return;
  if (!d) return;
  d->width_ = static_cast<uint32_t>(width);
  d->height_ = static_cast<uint32_t>(height);
  viewport_.x = 0;
  viewport_.y = 0;
  viewport_.width = width;
  viewport_.height = height;
  RefPtr<RHITexture> fresh = device_->AcquireTexture(d, nullptr);
  GLFramebuffer* fb = device_->GetSharedFramebuffer();
  // End reattaches only a saved attachment, so the shared framebuffer can still hold this target's
  // old texture. Detaching it drops that reference.
  if (fb->GetColorAttachment().Get() == color_.Get()) fb->SetColorAttachment(nullptr);
  color_ = fresh;
  saved_attachment_.reset();
}
