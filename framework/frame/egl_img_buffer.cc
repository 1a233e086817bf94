/*
 * Hands one producer image to its consumer: UpdateTexImg renders it through the producer and
 * clears mPending, while the destructor gives back an image that is still pending unless
 * mNoRelease is set.
 */
#include "framework/frame/egl_img_buffer.h"

#include "base/log/zel_log.h"

EglImgProducer::~EglImgProducer() = default;

TextureBufferRef::TextureBufferRef(int32_t index, int64_t pts, int32_t texture_id,
                                   std::weak_ptr<EglImgProducer> producer)
    : mIndex(index), mPts(pts), mTextureId(texture_id), mProducer(std::move(producer)) {
  RefCounted::AddRef();  // the creator's
}

TextureBufferRef::~TextureBufferRef() {
  if (mPending && !mNoRelease) {
    if (std::shared_ptr<EglImgProducer> producer = mProducer.lock()) {
      producer->ReleaseBuffer(mIndex, mPts);
    }
  }
  mProducer.reset();
}

bool TextureBufferRef::UpdateTexImg(float* matrix) {
  if (mPending == 0) {
    ZelLogPrintf(kZelLogWarn, kZelLogModuleSdk, __FILE__, 69, "EglImgProducer",
                 "UpdateTexImg failed. because already release.");
    return false;
  }
  std::shared_ptr<EglImgProducer> producer = mProducer.lock();
  if (!producer) return false;
  const bool ok = producer->UpdateTexImg(mIndex, mPts, matrix);
  // Cleared even when ok is false, so a refused image is neither retried nor given back by the
  // destructor.
  mPending = 0;
  return ok;
}
