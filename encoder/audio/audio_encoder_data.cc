#include "encoder/audio/audio_encoder_data.h"

#include <string.h>

#include <new>

AudioData::AudioData(int32_t format, int32_t channels, int32_t sample_rate, int32_t samples,
                     int32_t reserved, int64_t pts, int64_t time2, int64_t time3, uint8_t* block,
                     int32_t size)
    : format(format), channels(channels), sample_rate(sample_rate), samples(samples),
      reserved(reserved), pts(pts), time2(time2), time3(time3), size(size),
      buffer(new RefCountedDataBuffer(block, size > 0 ? static_cast<uint32_t>(size) : 0, true,
                                      false, true)) {}

AudioData::AudioData(int32_t format, int32_t channels, int32_t sample_rate, int32_t samples,
                     int32_t reserved, int64_t pts, int64_t time2, int64_t time3,
                     const DataBufferPtr& shared)
    : format(format), channels(channels), sample_rate(sample_rate), samples(samples),
      reserved(reserved), pts(pts), time2(time2), time3(time3),
      size(shared ? static_cast<int32_t>(shared->mDataSize) : 0), buffer(shared) {}

AudioData::AudioData(int32_t format, int32_t channels, int32_t sample_rate, int32_t samples,
                     int32_t reserved, int64_t pts, int64_t time2, int64_t time3, int32_t size)
    : format(format), channels(channels), sample_rate(sample_rate), samples(samples),
      reserved(reserved), pts(pts), time2(time2), time3(time3), size(size),
      buffer(new RefCountedDataBuffer(size > 0 ? static_cast<uint32_t>(size) : 0)) {
  // A failed allocation leaves an empty record rather than a size over nothing.
  if (!buffer->mData) this->size = 0;
}

EncodedAudioData::EncodedAudioData(const uint8_t* bytes, int32_t n)
    : size(n > 0 ? n : 0),
      buffer(new RefCountedDataBuffer(const_cast<uint8_t*>(bytes), n > 0 ? n : 0, false, false,
                                      true)) {
  if (!buffer->mData) size = 0;
}

int32_t ToAudioDataFormat(int32_t sample_format) {
  static const int32_t kTable[] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 10};
  if (sample_format < 0 || sample_format > 9) return -1;
  return kTable[sample_format];
}

std::shared_ptr<AudioData> MakeAudioDataFromFrame(AudioFrame* frame) {
  if (!frame) return nullptr;
  const int32_t samples = static_cast<int32_t>(frame->GetSampleCount());
  return std::make_shared<AudioData>(ToAudioDataFormat(frame->mSampleFormat), frame->mChannels,
                                     frame->mSampleRate, samples, 0, frame->mPts, -1, -1,
                                     frame->mBuffer);
}

int32_t ToPacketType(int32_t type) {
  static const int32_t kTable[] = {0, 6, 10};
  return type >= 0 && type <= 2 ? kTable[type] : 0;
}

AudioPacket* MakeAudioPacket(const EncodedAudioData& data) {
  auto* packet = new AudioPacket(data.buffer, kAudioCodecAac);
  packet->type = ToPacketType(data.type);
  packet->mPts = data.pts;
  packet->mDts = data.pts;
  packet->mDuration = data.duration;
  return packet;
}
