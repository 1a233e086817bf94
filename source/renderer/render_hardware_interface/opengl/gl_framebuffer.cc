/*
 * Holds one GL framebuffer name, generated here or handed in, with its colour and depth-stencil
 * attachments. The setters only store a reference and set a change bit; ApplyAttachments later
 * sends the marked changes to whatever is bound to GL_FRAMEBUFFER, so this framebuffer must be
 * bound first. The last release goes through the owner's device, which brings the destructor's GL
 * call to the context thread.
 */
#include "source/renderer/render_hardware_interface/opengl/gl_framebuffer.h"

#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/opengl/gl_texture.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

GLFramebuffer::~GLFramebuffer() {
  // A borrowed name is left to its maker; -1 means there is no name.
  if (owned_ && name_ != -1) {
    GLuint n = static_cast<GLuint>(name_);
    Gl().glDeleteFramebuffers(1, &n);
    live_.fetch_sub(1);
  }
  color_.reset();
  depth_stencil_.reset();
}

bool GLFramebuffer::Create() {
  GLuint n = 0;
  Gl().glGenFramebuffers(1, &n);
  name_ = static_cast<int32_t>(n);
  owned_ = true;
  live_.fetch_add(1);
  return true;
}

bool GLFramebuffer::Wrap(int32_t name, bool owned) {
  name_ = name;
  owned_ = owned;
  return true;
}

void GLFramebuffer::SetColorAttachment(const RefPtr<RHIRenderbuffer>& resource) {
  color_ = resource;
  changed_ |= 1;
}

void GLFramebuffer::SetDepthStencil(const RefPtr<GLRenderbuffer>& renderbuffer) {
  depth_stencil_ = renderbuffer;
  changed_ |= 2;
}

void GLFramebuffer::ApplyAttachments() {
  if (changed_ & 1) {
    // Returns with the bits still set, so a waiting depth-stencil change is held back too.
    if (!color_) {
      RLOG_ASSERT_FAILED("NO mColorAttach!!!");
      return;
    }
    if (color_->GetResourceType() == kResourceTexture) {
      GLTexture2D* t = static_cast<GLTexture2D*>(color_.Get());
      Gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, t->GetTarget(), t->GetName(), 0);
    } else {
      GLRenderbuffer* r = static_cast<GLRenderbuffer*>(color_.Get());
      Gl().glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, r->GetName());
    }
    changed_ &= static_cast<uint8_t>(~1);
  }
  if (changed_ & 2) {
    // Name 0 detaches, so an empty depth-stencil is valid.
    GLuint n = depth_stencil_ ? depth_stencil_->GetName() : 0;
    Gl().glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, n);
    changed_ &= static_cast<uint8_t>(~2);
  }
}

void GLFramebuffer::OnLastRef() { DeleteOnContextThread(OwnerGLDevice(this), this); }
