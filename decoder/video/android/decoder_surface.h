// The native side of the Java DecoderSurfaceTexture: the SurfaceTexture and Surface a codec
// renders into, latched on the render thread.
#pragma once

#include <jni.h>
#include <stdint.h>

class FrameAvailableListener {
 public:
  virtual ~FrameAvailableListener() = default;
  virtual void OnFrameAvailable() = 0;
};

class DecoderSurface {
 public:
  explicit DecoderSurface(FrameAvailableListener* listener);
  ~DecoderSurface();
  DecoderSurface(const DecoderSurface&) = delete;
  DecoderSurface& operator=(const DecoderSurface&) = delete;

  int32_t Create(int32_t texture_id, jobject surface);
  bool UpdateTexImage();
  bool GetTransformMatrix(float* matrix);
  void Dispose();

  jobject surface() const { return surface_; }
  int32_t texture_id() const { return texture_id_; }
  // The handle Java passes back with onFrameAvailable.
  int64_t handle() const { return handle_; }

  // Calls the listener of a live surface; a handle that names none (disposed, never made) is
  // ignored. Returns whether it was live.
  static bool Deliver(int64_t handle);

 private:
  int32_t MakeJavaSide(JNIEnv* env);

  int32_t texture_id_ = -1;
  bool own_surface_ = false;
  jobject surface_ = nullptr;
  jobject surface_texture_ = nullptr;
  jmethodID update_tex_image_ = nullptr;
  jmethodID get_transform_matrix_ = nullptr;
  jmethodID dispose_ = nullptr;
  FrameAvailableListener* listener_;
  int64_t handle_ = 0;
};
