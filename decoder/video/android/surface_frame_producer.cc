/*
 * Turns codec output buffers into texture frames without copying pixels: a frame carries the
 * buffer's index, and the codec renders that buffer when the frame is latched. Produce ties each
 * frame to the TextureBufferOwner, which forwards release and latch calls to the producer until
 * Stop detaches it. RenderBuffer then hands the index back for rendering and, for an own texture,
 * waits until OnFrameAvailable signals the image.
 */
#include "decoder/video/android/surface_frame_producer.h"

#include <chrono>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "decoder/decoder_log.h"
#include "decoder/video/video_decoder.h"
#include "framework/frame/frame_data_def.h"

constexpr char kLogTag[] = "video_decoder";

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The lock is held across the forwarded call, so Detach cannot return while a call is still inside
// the producer.
int32_t TextureBufferOwner::ReleaseBuffer(int32_t index, int64_t pts) {
  MutexLock lock(&mutex_);
  if (!producer_) {
    DECODER_LOG(kZelLogWarn, kLogTag, "SurfaceProducer invalid. failed. key %d, pts %ld", index,
                static_cast<long>(pts));
    return 0;
  }
  producer_->ReleaseBuffer(index);
  return 0;
}

bool TextureBufferOwner::LatchBuffer(int32_t index, int64_t pts, float* matrix) {
  MutexLock lock(&mutex_);
  if (!producer_) {
    DECODER_LOG(kZelLogWarn, kLogTag, "SurfaceProducer invalid. failed. key %d, pts %ld", index,
                static_cast<long>(pts));
    return false;
  }
  return producer_->RenderBuffer(index, pts, matrix);
}

void TextureBufferOwner::Detach() {
  MutexLock lock(&mutex_);
  producer_ = nullptr;
}

// mutex_, cv_ and available_ are declared before surface_, so they are already constructed when
// surface_ receives this as its listener.
SurfaceFrameProducer::SurfaceFrameProducer()
    : surface_(this), owner_(std::make_shared<TextureBufferOwner>(this)) {}

SurfaceFrameProducer::~SurfaceFrameProducer() {
  // Detaching comes first: a frame may outlive the producer, and its later calls must find a null
  // pointer instead of a destroyed object.
  Stop();
  owner_.reset();
  surface_.Dispose();
}

int32_t SurfaceFrameProducer::CreateSurface(int32_t texture_id, jobject surface) {
  // With a surface from outside, its owner updates the texture, so RenderBuffer skips the wait and
  // the update.
  own_texture_ = surface == nullptr;
  return surface_.Create(texture_id, surface);
}

void SurfaceFrameProducer::Stop() {
  if (owner_) owner_->Detach();
}

int32_t SurfaceFrameProducer::Produce(int32_t index) {
  if (!codec_) return -1;
  const int64_t start = NowMs();
  CodecOutput out;
  if (codec_->GetOutput(index, &out, false) != 1) return 0;
  if (out.format_changed) {
    UpdateFormat(out);
    return 0;
  }
  if (out.end_of_stream) return kProduceEndOfStream;
  if (!started_) {
    // The index must go back even though no frame is made, or the codec would run short of output
    // buffers.
    codec_->ReleaseOutput(out.index, false);
    if (decoder_) decoder_->OnOutput(out.pts, 0, 0);
    return 0;
  }
  FrameTimeInfo time;
  const bool have_time = decoder_ && decoder_->TakeTimeInfo(out.pts, &time);
  if (!have_time) {
    DECODER_LOG(kZelLogWarn, kLogTag, "get time info failed. pts %ld", static_cast<long>(out.pts));
  } else if (!time.output) {
    codec_->ReleaseOutput(out.index, false);
    decoder_->OnOutput(out.pts, 0, 0);
    return 0;
  }
  // Each dimension falls back by itself: a recorded 1280 x 0 with an output size of 1920 x 1080
  // gives 1280 x 1080.
  const int32_t w = have_time && time.width > 0 ? time.width : output_width_;
  const int32_t h = have_time && time.height > 0 ? time.height : output_height_;
  auto* ref = new TextureBufferRef(out.index, out.pts, surface_.texture_id(), owner_);
  const int32_t lines[4] = {4 * w, 0, 0, 0};
  auto* frame = new VideoFrame(ref, w, h, kPixelFormatTextureOES, lines, out.pts);
  if (have_time) {
    frame->mDuration = time.duration;
    frame->mDecodeTag = time.extra;
  }
  ++output_count_;
  if (listener_) listener_->OnDecodedFrame(frame);
  frame->Release();
  ref->Release();
  if (decoder_) decoder_->OnOutput(out.pts, NowMs() - start, 0);
  return 0;
}

void SurfaceFrameProducer::ReleaseBuffer(int32_t index) {
  if (codec_) codec_->ReleaseOutput(index, false);
}

bool SurfaceFrameProducer::RenderBuffer(int32_t index, int64_t, float* matrix) {
  MutexLock lock(&mutex_);
  if (!codec_) return false;
  // Cleared before the render request, so a signal left from an earlier image cannot end the wait
  // below.
  if (own_texture_) available_ = false;
  if (codec_->ReleaseOutput(index, true) < 0) return false;
  if (own_texture_) {
    int steps = 0;
    while (!available_) {
      // The wait gives up the lock, which lets OnFrameAvailable set the flag. Just the waits that
      // time out without an image count, so 100 steps of 5 ms limit the wait to about 500 ms.
      if (!cv_.WaitFor(&lock, std::chrono::milliseconds(5)) && !available_ &&
          ++steps >= 100) {
        DECODER_LOG(kZelLogError, kLogTag, "wait available callback time out");
        break;
      }
    }
    surface_.UpdateTexImage();
    if (matrix) surface_.GetTransformMatrix(matrix);
  }
  return true;
}

void SurfaceFrameProducer::OnFrameAvailable() {
  MutexLock lock(&mutex_);
  if (available_) DECODER_LOG(kZelLogError, kLogTag, "onFrameAvailable mbAvailable is true？");
  available_ = true;
  cv_.NotifyAll();
}
