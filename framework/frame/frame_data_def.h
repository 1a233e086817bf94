// Frames that travel between plugins: intrusively counted media objects with a shared byte
// buffer and times, audio frames, video frames with their pixel formats, and the kind-of test.
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>

#include "base/memory/ref_counted.h"
#include "base/thread/mutex.h"
#include "framework/core/plugin_interface.h"
#include "framework/frame/egl_img_buffer.h"
#include "framework/frame/pixel_format.h"
#include "framework/frame/scoped_ref_ptr.h"

// A block of bytes with a window on it.
class DataBuffer {
 public:
  // wrap: keep the caller's pointer; otherwise allocate size bytes and copy them from data.
  DataBuffer(uint8_t* data, uint32_t size, bool wrap, bool is_array, bool owns);
  // size bytes from malloc, not cleared; owned.
  explicit DataBuffer(uint32_t size);
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;
  virtual void AddRef() {}
  virtual bool Release() { return false; }
  virtual ~DataBuffer();

  uint8_t* Data() const { return mData ? mData + mOffset : nullptr; }
  // Drops up to n leading bytes.
  void Skip(uint32_t n);

  uint8_t* mData = nullptr;
  uint32_t mOffset = 0;
  uint32_t mDataSize = 0;
  uint32_t mCapacity = 0;
  bool mIsArray = false;
  bool mOwnsData = false;
};

// Born without a reference: its first ScopedRefPtr takes one.
class RefCountedDataBuffer : public DataBuffer, public RefCounted {
 public:
  using DataBuffer::DataBuffer;
  void AddRef() override { RefCounted::AddRef(); }
  // Deletes the buffer when this was the last reference; true while references remain.
  bool Release() override { return RefCounted::Release() > 0; }
};

using DataBufferPtr = ScopedRefPtr<RefCountedDataBuffer>;

// Born with one reference, its creator's.
class MediaObject : public RefCounted {
 public:
  MediaObject() { RefCounted::AddRef(); }
  ~MediaObject() override;
  // The part of this object that is of the asked class, or null.
  virtual void* IsKindOf(int64_t class_id);
  static int64_t TypeId();

  void AddRef() { RefCounted::AddRef(); }
  // Destroys the object when this was the last reference.
  void Release() { RefCounted::Release(); }

  Mutex mMutex;
  std::list<std::shared_ptr<void>> mAttachments PXNE_GUARDED_BY(mMutex);
};

class MediaFrame : public MediaObject {
 public:
  // An empty buffer.
  MediaFrame();
  // Takes over a malloc block of size bytes (released with free).
  MediaFrame(uint8_t* data, uint32_t size);
  // size + 32 zero bytes, size of them valid; size 0 gives an empty buffer.
  explicit MediaFrame(uint32_t size);
  // Shares an existing buffer.
  explicit MediaFrame(const DataBufferPtr& buffer);
  ~MediaFrame() override;

  void* IsKindOf(int64_t class_id) override;
  virtual int64_t GetDuration() { return mDuration; }
  static int64_t TypeId();

  uint8_t* Data() const { return mBuffer ? mBuffer->Data() : nullptr; }
  uint32_t DataSize() const { return mBuffer ? mBuffer->mDataSize : 0; }

  int64_t mPts = 0;
  int64_t mDts = 0;
  int64_t mDuration = 0;
  // The decode group of the packet the frame came from.
  int64_t mDecodeTag = 0;
  DataBufferPtr mBuffer;
};

// Data of a plugin link with a kind-of test.
class MediaMessage : public PluginData {
 public:
  explicit MediaMessage(int32_t kind) : PluginData(kind) {}
  ~MediaMessage() override;
  virtual void* IsKindOf(int64_t class_id);
  static int64_t TypeId();
};

// Sample formats: 0 u8, 1 s16, 2 s32, 3 float, 4..7 the same planar; -1 none.
struct SampleFormatInfo {
  int32_t format;
  int32_t bytes_per_sample;
  int32_t planar;
};
// The row of a format; the first (none) for a code the table lacks.
const SampleFormatInfo& FindSampleFormat(int32_t format);

class AudioFrame : public MediaFrame, public MediaMessage {
 public:
  // Marks the constructor that allocates by bytes.
  struct BySize {};

  // Takes over a malloc block.
  AudioFrame(uint8_t* data, uint32_t size, int32_t sample_rate, int32_t channels,
             int32_t sample_format, int64_t pts);
  // channels x samples x bytes per sample, zeroed.
  AudioFrame(int32_t sample_rate, int32_t channels, int32_t sample_format,
             uint32_t samples_per_channel, int64_t pts);
  // size bytes, zeroed.
  AudioFrame(BySize, uint32_t size, int32_t sample_rate, int32_t channels, int32_t sample_format,
             int64_t pts);
  // Takes over a malloc block; times and format from another frame.
  AudioFrame(const AudioFrame& like, uint8_t* data, uint32_t size);
  ~AudioFrame() override;

  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();
  static int32_t GetBytesPerSample(int32_t sample_format) {
    return FindSampleFormat(sample_format).bytes_per_sample;
  }

  // size / bytes per sample / channels x 1,000,000 / rate; 0 (logged) with a zero parameter.
  int64_t GetDuration() override;
  uint32_t GetSampleCount();
  // Moves the whole sample frames before offset into a new frame (one reference, the caller's)
  // and advances this frame's times past them; null (logged) for a bad offset or format.
  AudioFrame* Split(uint32_t offset);
  // a's bytes followed by b's, with a's format and times.
  static AudioFrame* Concat(AudioFrame* a, AudioFrame* b);

  int32_t mSampleFormat;
  int32_t mSampleDepth;
  int32_t mChannels;
  int32_t mSampleRate;
};

// Plane count and per-plane factors (numerator / denominator) of one pixel format.
struct PixelFormatInfo {
  int32_t format;
  int32_t planes;
  int32_t width_num[4];
  int32_t width_den[4];
  int32_t height_num[4];
  int32_t height_den[4];
};
// Row index, or -1.
int32_t FindPixelFormat(int32_t format);
const PixelFormatInfo* PixelFormatRow(int32_t index);
// Bytes of each plane: rows x line size, rows rounded up for subsampled planes so an odd height
// keeps its last row. 0, or -1 when out is null or the format is unknown (outputs 0).
int32_t CalcPlaneSizes(int32_t pixel_format, int32_t height, const int32_t line_sizes[4],
                       int32_t out[4]);

class VideoFrame : public MediaFrame, public MediaMessage {
 public:
  // Takes over a malloc block of size bytes.
  VideoFrame(uint8_t* data, uint32_t size, int32_t width, int32_t height,
             const int32_t line_sizes[4], int32_t pixel_format, int64_t pts, int64_t duration = 0,
             int32_t rotation = 0, int32_t color_space = 0, int32_t color_range = 2);
  // A new buffer of the summed plane sizes, not cleared.
  VideoFrame(int32_t width, int32_t height, const int32_t line_sizes[4], int32_t pixel_format,
             int64_t pts, int64_t duration = 0, int32_t rotation = 0, int32_t color_space = 0,
             int32_t color_range = 2);
  // A texture frame without a buffer; holds one reference to the texture reference.
  VideoFrame(TextureBufferRef* texture_ref, int32_t width, int32_t height, int32_t pixel_format,
             const int32_t line_sizes[4], int64_t pts, int64_t duration = 0, int32_t rotation = 0,
             int32_t color_space = 0, int32_t color_range = 2);
  ~VideoFrame() override;

  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  int32_t mPixelFormat = 0;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  int32_t mRotation = 0;
  int32_t mLineSize[4] = {0, 0, 0, 0};
  int32_t mPlaneSize[4] = {0, 0, 0, 0};
  uint64_t mImageHandle = 0;
  void* mImageObject = nullptr;
  ScopedRefPtr<TextureBufferRef> mTextureRef;
  int32_t mColorSpace = 0;
  int32_t mColorRange = 2;
  float mDisplayAspectRatio = 1.0f;
  bool mFromCaptureTexture = false;
  bool mHFlip = false;
  bool mVFlip = false;

 private:
  void SetFields(int32_t width, int32_t height, const int32_t line_sizes[4], int32_t pixel_format,
                 int64_t pts, int64_t duration, int32_t rotation, int32_t color_space,
                 int32_t color_range);
};

// A shared pointer that drops one intrusive reference when it goes. add_ref: the pointer gets a
// reference of its own; otherwise it takes over the caller's.
template <typename T>
std::shared_ptr<T> MakeSharedFrame(T* frame, bool add_ref) {
  if (!frame) return nullptr;
  if (add_ref) frame->AddRef();
  return std::shared_ptr<T>(frame, [](T* f) { f->Release(); });
}

namespace frame_internal {
template <typename S>
void* KindOf(S* object, int64_t class_id) {
  if constexpr (std::is_base_of_v<MediaObject, S> || std::is_base_of_v<MediaMessage, S>) {
    return object->IsKindOf(class_id);
  } else {
    // Data items that are no media message have no kind to test.
    auto* message = dynamic_cast<MediaMessage*>(object);
    return message ? message->IsKindOf(class_id) : nullptr;
  }
}
}  // namespace frame_internal

// The same object as a T, sharing ownership, when its kind-of test answers for T; else empty.
// The T part comes from the test itself, so the pointer is right across multiple bases.
template <typename T, typename S>
std::shared_ptr<T> CastTo(const std::shared_ptr<S>& object) {
  if (!object) return nullptr;
  void* part = frame_internal::KindOf(object.get(), T::TypeId());
  if (!part) return nullptr;
  return std::shared_ptr<T>(object, static_cast<T*>(part));
}
