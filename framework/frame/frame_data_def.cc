/*
 * Builds the counted media objects that carry audio and video, cuts and joins audio by bytes and
 * times, and works out the plane sizes of video. A frame's constructor settles its buffer first,
 * by taking over a malloc block, allocating one or sharing one, and then fills in format and
 * times. The audio arithmetic rests on mSampleDepth, taken from the format table, where 0 means an
 * unknown format. Video sizes go through CalcPlaneSizes, both for the allocation and for
 * mPlaneSize. IsKindOf compares class ids and returns the address of the matching part.
 */
#include "framework/frame/frame_data_def.h"

#include <stdlib.h>
#include <string.h>

#include <limits>

#include "base/log/zel_log.h"
#include "framework/core/class_id.h"

// The id is drawn on the first call and kept in a function-local static, which C++ initializes
// once even when threads race for it.
#define DEFINE_TYPE_ID(Class)                           \
  int64_t Class::TypeId() {                             \
    static const int64_t id = ClassIdCounter::Next();   \
    return id;                                          \
  }

DEFINE_TYPE_ID(MediaObject)
DEFINE_TYPE_ID(MediaFrame)
DEFINE_TYPE_ID(MediaMessage)
DEFINE_TYPE_ID(AudioFrame)
DEFINE_TYPE_ID(VideoFrame)

// ---- buffers ----

DataBuffer::DataBuffer(uint8_t* data, uint32_t size, bool wrap, bool is_array, bool owns)
    : mIsArray(is_array), mOwnsData(owns) {
  if (wrap) {
    // The caller's block is used as it is, so is_array must tell truthfully whether it came from
    // new[] or malloc.
    mData = data;
  } else if (size > 0) {
    mData = static_cast<uint8_t*>(malloc(size));
    if (mData && data) memcpy(mData, data, size);
    // The copy comes from malloc whatever the source block was, so it must go back through free.
    mIsArray = false;
  }
  // A failed allocation leaves an empty buffer rather than a window on nothing.
  if (mData || size == 0) mDataSize = mCapacity = size;
}

DataBuffer::DataBuffer(uint32_t size) : mOwnsData(true) {
  if (size > 0) mData = static_cast<uint8_t*>(malloc(size));
  if (mData) mDataSize = mCapacity = size;
}

DataBuffer::~DataBuffer() {
  // mData still holds the start of the block because Skip moves only mOffset; freeing Data() would
  // pass an address inside it.
  if (mData && mOwnsData) {
    if (mIsArray) {
      delete[] mData;
    } else {
      free(mData);
    }
  }
  mData = nullptr;
}

// Moves the window without touching the bytes, clamped to what is left: 16 bytes after Skip(2) and
// Skip(100) end at offset 16, size 0. The window belongs to the buffer, so frames sharing it see
// the shift.
void DataBuffer::Skip(uint32_t n) {
  const uint32_t k = n < mDataSize ? n : mDataSize;
  mOffset += k;
  mDataSize -= k;
}

// ---- media objects ----

MediaObject::~MediaObject() = default;

void* MediaObject::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : nullptr;
}

MediaFrame::MediaFrame() : mBuffer(new RefCountedDataBuffer(nullptr, 0, true, false, true)) {}

MediaFrame::MediaFrame(uint8_t* data, uint32_t size)
    : mBuffer(new RefCountedDataBuffer(data, size, true, false, true)) {}

MediaFrame::MediaFrame(uint32_t size) {
  uint8_t* block = nullptr;
  // The guard keeps size + 32 within 32 bits. A larger size, like a failed calloc, ends as an
  // empty buffer.
  if (size > 0 && size <= std::numeric_limits<uint32_t>::max() - 32) {
    block = static_cast<uint8_t*>(calloc(1, static_cast<size_t>(size) + 32));
  }
  // The buffer is told size, not size + 32: the extra zero bytes can be read past the end but
  // don't count as data.
  mBuffer = new RefCountedDataBuffer(block, block ? size : 0, true, false, true);
}

// A null buffer is replaced by an empty one, so mBuffer is set after construction; Split relies on
// that when it calls Skip.
MediaFrame::MediaFrame(const DataBufferPtr& buffer)
    : mBuffer(buffer ? buffer : DataBufferPtr(new RefCountedDataBuffer(nullptr, 0, true, false, true))) {}

MediaFrame::~MediaFrame() = default;

void* MediaFrame::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaObject::IsKindOf(class_id);
}

MediaMessage::~MediaMessage() = default;

void* MediaMessage::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : nullptr;
}

// ---- audio ----

namespace {

// Rows are {format, bytes per sample, planar}. The none row has to stay first, because
// FindSampleFormat falls back to it.
const SampleFormatInfo kSampleFormats[] = {
    {-1, 0, -1}, {0, 1, 0}, {1, 2, 0}, {2, 4, 0}, {3, 4, 0},
    {4, 1, 1},   {5, 2, 1}, {6, 4, 1}, {7, 4, 1},
};

constexpr const char* kAudioTag = "AudioFrame";

}  // namespace

// An unknown code gets 0 bytes per sample, the zero that GetDuration, GetSampleCount and Split
// test before they divide.
const SampleFormatInfo& FindSampleFormat(int32_t format) {
  for (const auto& row : kSampleFormats) {
    if (row.format == format) return row;
  }
  return kSampleFormats[0];
}

AudioFrame::AudioFrame(uint8_t* data, uint32_t size, int32_t sample_rate, int32_t channels,
                       int32_t sample_format, int64_t pts)
    : MediaFrame(data, size),
      MediaMessage(kAudioFrame),
      mSampleFormat(sample_format),
      mSampleDepth(GetBytesPerSample(sample_format)),
      mChannels(channels),
      mSampleRate(sample_rate) {
  mPts = pts;
}

namespace {
// Takes a negative channel count as 0. For 2 channels, format 3 and 1024 samples it gives 2 * 1024
// * 4 = 8192. The limit leaves room for the 32 bytes MediaFrame adds; above it the result is 0 and
// the frame gets an empty buffer.
uint32_t SampleBytes(int32_t channels, int32_t format, uint32_t samples) {
  const uint64_t bytes = static_cast<uint64_t>(channels > 0 ? channels : 0) * samples *
                         static_cast<uint64_t>(AudioFrame::GetBytesPerSample(format));
  return bytes > std::numeric_limits<uint32_t>::max() - 32 ? 0 : static_cast<uint32_t>(bytes);
}
}  // namespace

// Delegates with the BySize tag, which keeps apart two constructors that otherwise both take five
// integers.
AudioFrame::AudioFrame(int32_t sample_rate, int32_t channels, int32_t sample_format,
                       uint32_t samples_per_channel, int64_t pts)
    : AudioFrame(BySize{}, SampleBytes(channels, sample_format, samples_per_channel), sample_rate, channels,
                 sample_format, pts) {}

AudioFrame::AudioFrame(BySize, uint32_t size, int32_t sample_rate, int32_t channels,
                       int32_t sample_format, int64_t pts)
    : MediaFrame(size),
      MediaMessage(kAudioFrame),
      mSampleFormat(sample_format),
      mSampleDepth(GetBytesPerSample(sample_format)),
      mChannels(channels),
      mSampleRate(sample_rate) {
  mPts = pts;
}

AudioFrame::AudioFrame(const AudioFrame& like, uint8_t* data, uint32_t size)
    : MediaFrame(data, size),
      MediaMessage(kAudioFrame),
      mSampleFormat(like.mSampleFormat),
      mSampleDepth(like.mSampleDepth),
      mChannels(like.mChannels),
      mSampleRate(like.mSampleRate) {
  mPts = like.mPts;
  mDts = like.mDts;
  mDuration = like.mDuration;
  mDecodeTag = like.mDecodeTag;
}

AudioFrame::~AudioFrame() = default;

// One override serves both bases and passes on only to MediaMessage, so an audio frame returns
// null when asked for MediaFrame or MediaObject.
void* AudioFrame::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}

int64_t AudioFrame::GetDuration() {
  if (mSampleDepth == 0 || mChannels == 0 || mSampleRate == 0) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, 604, kAudioTag,
                 "get audioframe duration. format %d sampleDepth %d channel %d, sampleRate %d.",
                 mSampleFormat, mSampleDepth, mChannels, mSampleRate);
    return 0;
  }
  const uint32_t samples = DataSize() / static_cast<uint32_t>(mSampleDepth) /
                           static_cast<uint32_t>(mChannels);
  // With 1024 samples at 44100 this is 1024 * 1000000 / 44100 = 23219 microseconds, rounded down.
  // The product is 64-bit because 32 bits would overflow from 4295 samples on.
  return static_cast<int64_t>(static_cast<uint64_t>(samples) * 1000000u /
                              static_cast<uint32_t>(mSampleRate));
}

uint32_t AudioFrame::GetSampleCount() {
  if (mSampleDepth == 0 || mChannels == 0) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, 591, kAudioTag,
                 "get audioframe duration. format %d sampleDepth %d channel %d, sampleRate %d.",
                 mSampleFormat, mSampleDepth, mChannels, mSampleRate);
    return 0;
  }
  return DataSize() / static_cast<uint32_t>(mSampleDepth) / static_cast<uint32_t>(mChannels);
}

AudioFrame* AudioFrame::Split(uint32_t offset) {
  const uint32_t size = DataSize();
  if (offset > size) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, 521, kAudioTag,
                 "audioframe split. offset %d mDataSize %d.", static_cast<int>(offset),
                 static_cast<int>(size));
    return nullptr;
  }
  if (mSampleDepth <= 0 || mChannels <= 0 || mSampleRate <= 0) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, 528, kAudioTag,
                 "audioframe split. format %d sampleDepth %d channel %d, sampleRate %d.",
                 mSampleFormat, mSampleDepth, mChannels, mSampleRate);
    return nullptr;
  }
  const uint32_t frame_bytes = static_cast<uint32_t>(mChannels) * static_cast<uint32_t>(mSampleDepth);
  // Rounds down to whole sample frames so that none is torn: with 4 bytes per frame, offset 4102
  // gives 4100, and offset 3 gives 0, an empty head with this frame unchanged.
  const uint32_t n = offset / frame_bytes * frame_bytes;
  auto* head = new AudioFrame(BySize{}, n, mSampleRate, mChannels, mSampleFormat, mPts);
  if (n > 0 && head->Data()) memcpy(head->Data(), Data(), n);
  head->mPts = mPts;
  head->mDts = mDts;
  // Must follow the memcpy, since Skip moves the start of Data() that the copy reads from.
  mBuffer->Skip(n);
  // For 4100 bytes at 48000 Hz, 2 channels and 2 bytes: 85416, then 42708, then 21354
  // microseconds.
  const int64_t advance = static_cast<int64_t>(n) * 1000000 / mSampleRate / mChannels / mSampleDepth;
  mPts += advance;
  mDts += advance;
  return head;
}

// Makes a new frame whose one reference is the caller's; a and b are only read. b's format is not
// compared with a's, so the caller has to join like with like.
AudioFrame* AudioFrame::Concat(AudioFrame* a, AudioFrame* b) {
  if (!a || !b) return nullptr;
  const uint64_t total = static_cast<uint64_t>(a->DataSize()) + b->DataSize();
  if (total > std::numeric_limits<uint32_t>::max() - 32) return nullptr;
  auto* joined = new AudioFrame(BySize{}, static_cast<uint32_t>(total), a->mSampleRate,
                                a->mChannels, a->mSampleFormat, a->mPts);
  if (joined->Data()) {
    if (a->DataSize()) memcpy(joined->Data(), a->Data(), a->DataSize());
    if (b->DataSize()) memcpy(joined->Data() + a->DataSize(), b->Data(), b->DataSize());
  }
  joined->mPts = a->mPts;
  joined->mDts = a->mDts;
  return joined;
}

// ---- video ----

namespace {

// {format, planes, width factors, height factors}; only planes and heights are used.
const PixelFormatInfo kPixelFormats[] = {
    {3, 1, {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}},
    {4, 1, {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}},
    {5, 1, {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}},
    {6, 1, {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}},
    {7, 1, {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}},
    {9, 3, {1, 1, 1, 0}, {1, 2, 2, 1}, {1, 1, 1, 0}, {1, 2, 2, 1}},
    {10, 3, {1, 1, 1, 0}, {1, 2, 2, 1}, {1, 1, 1, 0}, {1, 2, 2, 1}},
    {11, 2, {1, 1, 0, 0}, {1, 1, 1, 1}, {1, 1, 0, 0}, {1, 2, 1, 1}},
    {12, 2, {1, 1, 0, 0}, {1, 1, 1, 1}, {1, 1, 0, 0}, {1, 2, 1, 1}},
    {13, 3, {1, 1, 1, 0}, {1, 2, 2, 1}, {1, 1, 1, 0}, {1, 2, 2, 1}},
    {15, 2, {1, 1, 0, 0}, {1, 1, 1, 1}, {1, 1, 0, 0}, {1, 2, 1, 1}},
    {16, 3, {1, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}},
    {17, 3, {1, 1, 1, 0}, {1, 2, 2, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}},
    {18, 3, {1, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}},
    {21, 1, {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}},
    {22, 1, {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}},
    {24, 2, {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}},
    {25, 1, {1, 0, 0, 0}, {1, 1, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 1}},
};
constexpr int32_t kPixelFormatCount = sizeof(kPixelFormats) / sizeof(kPixelFormats[0]);
constexpr int32_t kPaletteBytes = 1024;

}  // namespace

// The result is a position in the table, not a format code: format 9 is at index 5.
int32_t FindPixelFormat(int32_t format) {
  for (int32_t i = 0; i < kPixelFormatCount; ++i) {
    if (kPixelFormats[i].format == format) return i;
  }
  return -1;
}

const PixelFormatInfo* PixelFormatRow(int32_t index) {
  return index >= 0 && index < kPixelFormatCount ? &kPixelFormats[index] : nullptr;
}

int32_t CalcPlaneSizes(int32_t pixel_format, int32_t height, const int32_t line_sizes[4],
                       int32_t out[4]) {
  if (!out) return -1;
  // Cleared before the lookup, so an unknown format leaves zeros; PlaneSum and SetFields ignore
  // the return value and count on that.
  for (int i = 0; i < 4; ++i) out[i] = 0;
  const PixelFormatInfo* row = PixelFormatRow(FindPixelFormat(pixel_format));
  if (!row) return -1;
  for (int i = 0; i < row->planes && i < 4; ++i) {
    if (pixel_format == kPixelFormatPal8 && i == 1) {
      out[i] = kPaletteBytes;
      continue;
    }
    if (!line_sizes || height <= 0 || line_sizes[i] <= 0) continue;
    // Subsampled planes round their row count up: an odd height still has its last row.
    const int64_t rows = (static_cast<int64_t>(height) * row->height_num[i] + row->height_den[i] - 1) /
                         row->height_den[i];
    // For height 481 and a height factor of 1/2 there are (481 + 2 - 1) / 2 = 241 rows; with line
    // size 321 that makes 77361 bytes. A product past the int32 range is reported as 0.
    const int64_t bytes = rows * line_sizes[i];
    out[i] = bytes <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(bytes) : 0;
  }
  return 0;
}

void VideoFrame::SetFields(int32_t width, int32_t height, const int32_t line_sizes[4],
                           int32_t pixel_format, int64_t pts, int64_t duration, int32_t rotation,
                           int32_t color_space, int32_t color_range) {
  mWidth = width;
  mHeight = height;
  if (line_sizes) {
    for (int i = 0; i < 4; ++i) mLineSize[i] = line_sizes[i];
  }
  mPixelFormat = pixel_format;
  mPts = pts;
  mDuration = duration;
  mRotation = rotation;
  mColorSpace = color_space;
  mColorRange = color_range;
  // Comes last because it reads mPixelFormat, mHeight and mLineSize as just stored.
  CalcPlaneSizes(mPixelFormat, mHeight, mLineSize, mPlaneSize);
}

VideoFrame::VideoFrame(uint8_t* data, uint32_t size, int32_t width, int32_t height,
                       const int32_t line_sizes[4], int32_t pixel_format, int64_t pts,
                       int64_t duration, int32_t rotation, int32_t color_space, int32_t color_range)
    : MediaFrame(data, size), MediaMessage(kVideoFrame) {
  SetFields(width, height, line_sizes, pixel_format, pts, duration, rotation, color_space,
            color_range);
}

namespace {
// Runs in an initializer list, before the frame's own fields exist, and so works on the raw
// arguments. Three planes near the int32 limit exceed 32 bits in sum; the result is then 0, an
// empty buffer.
uint32_t PlaneSum(int32_t pixel_format, int32_t height, const int32_t line_sizes[4]) {
  int32_t sizes[4];
  int32_t lines[4] = {0, 0, 0, 0};
  if (line_sizes) {
    for (int i = 0; i < 4; ++i) lines[i] = line_sizes[i];
  }
  CalcPlaneSizes(pixel_format, height, lines, sizes);
  uint64_t sum = 0;
  for (int32_t s : sizes) sum += static_cast<uint32_t>(s);
  return sum > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(sum);
}
}  // namespace

VideoFrame::VideoFrame(int32_t width, int32_t height, const int32_t line_sizes[4],
                       int32_t pixel_format, int64_t pts, int64_t duration, int32_t rotation,
                       int32_t color_space, int32_t color_range)
    : MediaFrame(DataBufferPtr(new RefCountedDataBuffer(PlaneSum(pixel_format, height, line_sizes)))),
      MediaMessage(kVideoFrame) {
  SetFields(width, height, line_sizes, pixel_format, pts, duration, rotation, color_space,
            color_range);
}

// The frame adds its own reference to texture_ref, so the creator still has to release the one it
// holds.
VideoFrame::VideoFrame(TextureBufferRef* texture_ref, int32_t width, int32_t height,
                       int32_t pixel_format, const int32_t line_sizes[4], int64_t pts,
                       int64_t duration, int32_t rotation, int32_t color_space,
                       int32_t color_range)
    : MediaFrame(), MediaMessage(kVideoFrame), mTextureRef(texture_ref) {
  SetFields(width, height, line_sizes, pixel_format, pts, duration, rotation, color_space,
            color_range);
}

// Dropping the last reference here runs ~TextureBufferRef, which can give an untaken image back to
// its producer.
VideoFrame::~VideoFrame() { mTextureRef = nullptr; }

void* VideoFrame::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}
