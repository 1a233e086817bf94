// Stand-in of the platform's surface texture, as a camera or a hardware decoder feeds it: a
// producer draws its picture into a 2D texture, and each latch binds an EGLImage made from that
// texture to a GL_TEXTURE_EXTERNAL_OES texture (EGL_KHR_gl_texture_2D_image,
// GL_OES_EGL_image_external) and hands out the texture transform. Made and used on the thread
// whose EGL context is current.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <string.h>

#include <cstdint>
#include <memory>

#include "framework/frame/egl_img_buffer.h"
#include "framework/frame/frame_data_def.h"

namespace rendertest {

class SurfaceTexture : public EglImgProducer {
 public:
  // A camera's transform: its buffers hold the top row first, GL textures the bottom row.
  static constexpr float kFlipY[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};

  ~SurfaceTexture() override {
    auto destroy = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    if (image_ != EGL_NO_IMAGE_KHR && destroy) destroy(display_, image_);
    if (oes_) glDeleteTextures(1, &oes_);
    if (source_) glDeleteTextures(1, &source_);
  }

  // The picture: RGBA rows, top row first, as a producer's buffer holds them.
  bool Init(const uint8_t* rgba, int width, int height) {
    auto create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
    target_ = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    if (!create || !target_) return false;
    width_ = width;
    height_ = height;
    glGenTextures(1, &source_);
    glBindTexture(GL_TEXTURE_2D, source_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    display_ = eglGetCurrentDisplay();
    const EGLint attrs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
    image_ = create(display_, eglGetCurrentContext(), EGL_GL_TEXTURE_2D_KHR,
                    reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(source_)), attrs);
    if (image_ == EGL_NO_IMAGE_KHR) return false;
    glGenTextures(1, &oes_);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, oes_);
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_EXTERNAL_OES, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
    memcpy(transform_, kFlipY, sizeof(transform_));
    return glGetError() == GL_NO_ERROR;
  }

  int32_t ReleaseBuffer(int32_t, int64_t) override {
    ++released_;
    return 0;
  }
  bool UpdateTexImg(int32_t, int64_t, float* matrix) override {
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, oes_);
    target_(GL_TEXTURE_EXTERNAL_OES, image_);
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
    memcpy(matrix, transform_, sizeof(transform_));
    ++latches_;
    return true;
  }

  // A camera frame of pixel format 22 that latches this texture once.
  VideoFrame* NewFrame(const std::shared_ptr<SurfaceTexture>& self, int64_t pts, int32_t rotation = 0) {
    auto* ref = new TextureBufferRef(0, pts, static_cast<int32_t>(oes_), self);
    int32_t lines[4] = {0, 0, 0, 0};
    auto* frame = new VideoFrame(ref, width_, height_, kPixelFormatTextureOES, lines, pts, 40000, rotation);
    ref->Release();
    return frame;
  }

  void SetTransform(const float m[16]) { memcpy(transform_, m, sizeof(transform_)); }
  GLuint GetTextureName() const { return oes_; }
  int GetLatches() const { return latches_; }
  int GetReleased() const { return released_; }

 private:
  PFNGLEGLIMAGETARGETTEXTURE2DOESPROC target_ = nullptr;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLImageKHR image_ = EGL_NO_IMAGE_KHR;
  GLuint source_ = 0;
  GLuint oes_ = 0;
  int width_ = 0, height_ = 0;
  float transform_[16];
  int latches_ = 0;
  int released_ = 0;
};

}  // namespace rendertest
