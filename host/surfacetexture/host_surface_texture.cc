// The GL half of the SurfaceTexture stand-in: a latched picture is converted to RGBA, put into
// a 2D texture, and that texture's EGLImage is bound to the app's external texture, as a device
// binds the buffer it latched. Only on the thread whose EGL context is current; the
// rows go in top row first, as every other upload of the render engine does, so the identity
// transform the stand-in hands out is the right one.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <android/log.h>
#include <jni.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <stdint.h>
#include <string.h>

#include <vector>

namespace {

constexpr int kColorI420 = 19;
constexpr int kColorNV12 = 21;
constexpr int kColorNV21 = 39;

// The picture as tight RGBA rows, top row first. Semi-planar chroma is split into planes first,
// so every layout takes the same planar conversion.
bool ToRgba(const uint8_t* src, size_t size, int w, int h, int stride, int slice, int color,
            std::vector<uint8_t>* out) {
  if (w <= 0 || h <= 0 || stride < w || slice < h) return false;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t luma = static_cast<size_t>(stride) * slice;
  std::vector<uint8_t> u(static_cast<size_t>(cw) * ch), v(u.size());
  if (color == kColorNV12 || color == kColorNV21) {
    if (size < luma + static_cast<size_t>(stride) * (ch - 1) + 2 * cw) return false;
    const bool vu = color == kColorNV21;
    for (int y = 0; y < ch; ++y) {
      const uint8_t* row = src + luma + static_cast<size_t>(y) * stride;
      for (int x = 0; x < cw; ++x) {
        u[static_cast<size_t>(y) * cw + x] = row[2 * x + (vu ? 1 : 0)];
        v[static_cast<size_t>(y) * cw + x] = row[2 * x + (vu ? 0 : 1)];
      }
    }
  } else if (color == kColorI420) {
    // Chroma rows at half the luma stride, V a quarter of the luma plane after U.
    const size_t cstride = static_cast<size_t>(stride / 2);
    if (cstride < static_cast<size_t>(cw) || size < luma + luma / 4 + cstride * (ch - 1) + cw) return false;
    for (int y = 0; y < ch; ++y) {
      memcpy(&u[static_cast<size_t>(y) * cw], src + luma + y * cstride, static_cast<size_t>(cw));
      memcpy(&v[static_cast<size_t>(y) * cw], src + luma + luma / 4 + y * cstride, static_cast<size_t>(cw));
    }
  } else {
    return false;
  }
  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr);
  if (!sws) return false;
  const uint8_t* planes[4] = {src, u.data(), v.data(), nullptr};
  const int lines[4] = {stride, cw, cw, 0};
  out->assign(static_cast<size_t>(w) * h * 4, 0);
  uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
  const int dst_lines[4] = {w * 4, 0, 0, 0};
  sws_scale(sws, planes, lines, 0, h, dst, dst_lines);
  sws_freeContext(sws);
  return true;
}

// The picture goes into a 2D texture whose EGLImage the external texture then takes as its
// storage; the image and the 2D name go at once (the storage lives on in the external texture),
// so nothing of ours outlives the context.
bool Latch(GLuint oes, const std::vector<uint8_t>& rgba, int w, int h) {
  auto create = reinterpret_cast<PFNEGLCREATEIMAGEKHRPROC>(eglGetProcAddress("eglCreateImageKHR"));
  auto destroy = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
  auto target = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
  const EGLContext context = eglGetCurrentContext();
  const EGLDisplay display = eglGetCurrentDisplay();
  if (!create || !destroy || !target || context == EGL_NO_CONTEXT) return false;
  GLint bound_2d = 0, bound_oes = 0, unpack = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_2d);
  glGetIntegerv(GL_TEXTURE_BINDING_EXTERNAL_OES, &bound_oes);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  const EGLint attrs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_IMAGE_PRESERVED_KHR, EGL_TRUE, EGL_NONE};
  EGLImageKHR image = create(display, context, EGL_GL_TEXTURE_2D_KHR,
                             reinterpret_cast<EGLClientBuffer>(static_cast<uintptr_t>(texture)), attrs);
  if (image != EGL_NO_IMAGE_KHR) {
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, oes);
    target(GL_TEXTURE_EXTERNAL_OES, image);
    destroy(display, image);
  }
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, static_cast<GLuint>(bound_oes));
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_2d));
  glDeleteTextures(1, &texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
  return image != EGL_NO_IMAGE_KHR && glGetError() == GL_NO_ERROR;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_android_graphics_SurfaceTexture_nativeLatch(JNIEnv* env, jclass, jint tex,
                                                                          jbyteArray picture, jintArray layout) {
  if (!picture || !layout || tex <= 0 || env->GetArrayLength(layout) < 5) return JNI_FALSE;
  if (eglGetCurrentContext() == EGL_NO_CONTEXT) return JNI_FALSE;
  jint v[5] = {};
  env->GetIntArrayRegion(layout, 0, 5, v);
  std::vector<uint8_t> bytes(static_cast<size_t>(env->GetArrayLength(picture)));
  if (!bytes.empty()) env->GetByteArrayRegion(picture, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
  const int w = v[0], h = v[1];
  const int stride = v[2] > 0 ? v[2] : w, slice = v[3] > 0 ? v[3] : h;
  std::vector<uint8_t> rgba;
  if (!ToRgba(bytes.data(), bytes.size(), w, h, stride, slice, v[4], &rgba)) {
    __android_log_print(ANDROID_LOG_WARN, "HostSurfaceTexture", "picture %dx%d stride %d slice %d colour %d not latched",
                        w, h, stride, slice, v[4]);
    return JNI_FALSE;
  }
  return Latch(static_cast<GLuint>(tex), rgba, w, h) ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
