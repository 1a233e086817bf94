// What an encoder extension host offers the extension-backed AAC encoder: it makes named
// extensions, and an extension encodes one frame at a time into the caller's buffer. No host
// exists in the shipped system; tests bring their own.
#pragma once

#include <stdint.h>

// The parameter record the extension is made with.
struct AudioExtensionParams {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t bit_rate = 0;
  int32_t audio_object_type = 0;
  int32_t sbr = 0;
  int32_t stream_type = 0;
};

// What the extension tells about itself: its frame length in samples per channel and its channel
// count.
struct AudioExtensionInfo {
  int32_t frame_length = 0;
  int32_t channels = 0;
};

// Input: data and size. Output: data and capacity, the extension writes size.
struct AudioExtensionBuffer {
  uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t capacity = 0;
};

// Control ids of the extension.
constexpr int32_t kAudioExtensionControlBitRate = 257;  // int bit/s
constexpr int32_t kAudioExtensionControlMode = 258;     // int: 0 constant bit rate, 3 variable

class AudioEncoderExtension {
 public:
  virtual ~AudioEncoderExtension() = default;
  virtual int32_t Information(AudioExtensionInfo* info) = 0;
  virtual int32_t Control(int32_t id, void* value) = 0;
  // An empty input drains what the extension holds; -1 or 2 when nothing is left.
  virtual int32_t Encode(const AudioExtensionBuffer& in, AudioExtensionBuffer* out, AudioExtensionInfo* info) = 0;
  virtual void Close() = 0;
};

class AudioExtensionHost {
 public:
  virtual ~AudioExtensionHost() = default;
  // The new extension (the caller deletes it after Close), or null.
  virtual AudioEncoderExtension* CreateExtension(const char* name, const char* type, int32_t kind, int32_t reserved,
                                                 const AudioExtensionParams* params, int32_t count) = 0;
};
