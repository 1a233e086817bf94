// Lets the codec render into a SurfaceTexture and hands out texture frames that the render
// engine latches when it draws them.
#pragma once

#include <memory>

#include "base/thread/mutex.h"
#include "decoder/video/android/decoder_surface.h"
#include "decoder/video/android/frame_producer.h"
#include "framework/frame/egl_img_buffer.h"

class SurfaceFrameProducer;

// What texture frames hold (weakly): forwards to the producer while it lives.
class TextureBufferOwner : public EglImgProducer {
 public:
  explicit TextureBufferOwner(SurfaceFrameProducer* producer) : producer_(producer) {}
  int32_t ReleaseBuffer(int32_t index, int64_t pts) override;
  bool LatchBuffer(int32_t index, int64_t pts, float* matrix);
  bool UpdateTexImg(int32_t index, int64_t pts, float* matrix) override { return LatchBuffer(index, pts, matrix); }
  void Detach();

 private:
  Mutex mutex_;
  SurfaceFrameProducer* producer_ PXNE_GUARDED_BY(mutex_);
};

class SurfaceFrameProducer : public FrameProducer, public FrameAvailableListener {
 public:
  SurfaceFrameProducer();
  ~SurfaceFrameProducer() override;

  int32_t CreateSurface(int32_t texture_id, jobject surface);
  int32_t Produce(int32_t index) override;
  jobject GetSurface() override { return surface_.surface(); }
  void Stop() override;
  void OnFrameAvailable() override;
  virtual void ReleaseBuffer(int32_t index);
  virtual bool RenderBuffer(int32_t index, int64_t pts, float* matrix);

  int32_t texture_id() const { return surface_.texture_id(); }
  int64_t surface_handle() const { return surface_.handle(); }
  const std::shared_ptr<TextureBufferOwner>& owner() const { return owner_; }

 private:
  Mutex mutex_;
  CondVar cv_;
  bool available_ PXNE_GUARDED_BY(mutex_) = false;
  bool own_texture_ = false;
  DecoderSurface surface_;
  std::shared_ptr<TextureBufferOwner> owner_;
};
