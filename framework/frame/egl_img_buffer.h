// Texture references: an image that a producer renders into a GL texture on request.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>

#include "base/memory/ref_counted.h"
#include "framework/frame/scoped_ref_ptr.h"

class SourceTrack;

// Whoever produces texture images (decoder output surfaces, the camera's surface texture).
class EglImgProducer {
 public:
  virtual ~EglImgProducer();
  // Gives the image back without rendering it.
  virtual int32_t ReleaseBuffer(int32_t index, int64_t pts) = 0;
  // Renders the image into its texture and writes the texture's 4x4 transform (16 floats).
  virtual bool UpdateTexImg(int32_t index, int64_t pts, float* matrix) = 0;
};

class TextureBufferRef : public RefCounted {
 public:
  // Count 1 (the creator's), pending, given back on destruction.
  TextureBufferRef(int32_t index, int64_t pts, int32_t texture_id,
                   std::weak_ptr<EglImgProducer> producer);
  // Gives the image back unless it was taken or mNoRelease is set.
  ~TextureBufferRef() override;

  void AddRef() { RefCounted::AddRef(); }
  // Deletes the reference when this was the last.
  void Release() { RefCounted::Release(); }

  // Takes the image: once only; false when already taken or the producer is gone.
  bool UpdateTexImg(float* matrix);

  int32_t mIndex;
  int64_t mPts;
  int32_t mTextureId;
  std::weak_ptr<EglImgProducer> mProducer;
  int32_t mPending = 1;
  bool mNoRelease = false;
};

// A camera texture of a source track: index = the source id, never given back.
ScopedRefPtr<TextureBufferRef> MakeCaptureTextureRef(const std::shared_ptr<SourceTrack>& track,
                                                     int64_t pts, int32_t texture_id);
