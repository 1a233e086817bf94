// What the audio encoder implementations take and give: PCM as AudioData, encoded units as
// EncodedAudioData, both over a reference-counted buffer; and the conversions from and to the
// framework's frames and packets.
#pragma once

#include <stdint.h>

#include <memory>

#include "decoder/media_packet.h"
#include "framework/frame/frame_data_def.h"

struct AudioData {
  // Takes over a malloc block of size bytes without copying.
  AudioData(int32_t format, int32_t channels, int32_t sample_rate, int32_t samples, int32_t reserved,
            int64_t pts, int64_t time2, int64_t time3, uint8_t* block, int32_t size);
  // Shares a buffer; size = the buffer's.
  AudioData(int32_t format, int32_t channels, int32_t sample_rate, int32_t samples, int32_t reserved,
            int64_t pts, int64_t time2, int64_t time3, const DataBufferPtr& buffer);
  // A new buffer of size bytes, contents undefined.
  AudioData(int32_t format, int32_t channels, int32_t sample_rate, int32_t samples, int32_t reserved,
            int64_t pts, int64_t time2, int64_t time3, int32_t size);

  // The payload, or null when the buffer has none.
  uint8_t* Payload() const { return buffer ? buffer->Data() : nullptr; }

  int32_t format;
  int32_t channels;
  int32_t sample_rate;
  int32_t samples;
  int32_t reserved;
  int64_t pts;
  int64_t time2;
  int64_t time3;
  int32_t constant_a = 4;
  int32_t constant_b = 2;
  uint8_t flag_a = 0;
  uint8_t flag_b = 0;
  int32_t size = 0;
  DataBufferPtr buffer;
};

struct EncodedAudioData {
  enum Type : int32_t { kFrame = 1, kConfig = 2 };

  // Copies size bytes into a buffer of its own.
  EncodedAudioData(const uint8_t* bytes, int32_t size);

  uint8_t* Payload() const { return buffer ? buffer->Data() : nullptr; }

  int64_t field0 = 0;
  int32_t field1 = 0;
  int64_t field2 = 0;
  int64_t pts = -1;
  int64_t duration = 0;
  int32_t size;
  int32_t ints[2] = {0, 0};
  uint8_t flags[2] = {0, 1};
  int32_t codec = 0;
  int32_t field3 = -1;
  int32_t type = kFrame;
  int32_t more[3] = {0, 0, 0};
  DataBufferPtr buffer;
};

// The encoder side's format code of a system sample format (0..9 through 0, 1, 2, 3, 5, 6, 7, 8,
// 10, 10; -1 otherwise). 1 is signed 16-bit interleaved.
int32_t ToAudioDataFormat(int32_t sample_format);
// Shares the frame's buffer.
std::shared_ptr<AudioData> MakeAudioDataFromFrame(AudioFrame* frame);
// An AAC packet over the record's buffer (one reference, the caller's).
AudioPacket* MakeAudioPacket(const EncodedAudioData& data);
// 1 -> 6 (audio, key frame), 2 -> 10 (audio, configuration).
int32_t ToPacketType(int32_t type);

// AudioCodecId of AAC.
constexpr int32_t kAudioCodecAac = 1001;
