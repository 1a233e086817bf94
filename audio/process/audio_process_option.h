// The vocabulary that steers an audio process plugin: timed per-stream options with their type
// codes, the output commands, and the due rule that says when an option's start or end applies.
#pragma once

#include <stdint.h>

#include <memory>

enum AudioProcessOptionType : int32_t {
  kOptionOutputVolume = 0,
  kOptionCaptureVolume = 1,
  kOptionStreamVolume = 2,
  kOptionOutputMute = 3,
  kOptionCaptureMute = 4,
  kOptionStreamMute = 5,
  kOptionSpeed = 6,
  kOptionTempo = 7,
  kOptionReverb = 8,
  kOptionEcho = 9,
  kOptionPhaser = 10,
  kOptionTremolo = 11,
  kOptionNoiseSuppression = 12,
  kOptionUnused13 = 13,
  kOptionUnused14 = 14,
  kOptionPitch = 15,
  kOptionVoiceChange1 = 16,
  kOptionVoiceChange2 = 17,
  kOptionVoiceChange3 = 18,
  kOptionVoiceChange4 = 19,
  kOptionVoiceChange5 = 20,
  kOptionFadeIn = 21,
  kOptionFadeOut = 22,
  kOptionAecFarEnd = 23,
};
constexpr int32_t kOptionTypeCount = 24;

// The parameter block of types 21 to 23.
class AudioProcessParamBlock {
 public:
  enum Kind { kFade, kAecFarEnd };
  explicit AudioProcessParamBlock(Kind kind) : kind_(kind) {}
  virtual ~AudioProcessParamBlock();
  Kind kind() const { return kind_; }

 private:
  const Kind kind_;
};

class AudioFadeParam : public AudioProcessParamBlock {
 public:
  AudioFadeParam(int64_t length, int32_t source, int32_t type)
      : AudioProcessParamBlock(kFade), length_ms(length), source_id(source), fade_type(type) {}
  int64_t length_ms;
  int32_t source_id;  // not used by the plugin
  // 0 linear in, 1 linear out, 2 sine in, 3 sine out.
  int32_t fade_type;
};

class AudioAecFarParam : public AudioProcessParamBlock {
 public:
  AudioAecFarParam(int32_t far, uint8_t keep) : AudioProcessParamBlock(kAecFarEnd), far_stream_id(far), keep_far(keep) {}
  int32_t far_stream_id;
  // 1 keeps the far stream audible; 0 silences it once it has served as the echo reference.
  uint8_t keep_far;
};

struct AudioProcessOption {
  int32_t mId = 0;
  int32_t mType = -1;
  int64_t mStartTime = 0;
  // -1: never ends.
  int64_t mEndTime = -1;
  float mParam = 0;
  std::shared_ptr<AudioProcessParamBlock> param;
  uint8_t startApplied = 0;
  uint8_t endApplied = 0;

  const AudioFadeParam* fade() const {
    return param && param->kind() == AudioProcessParamBlock::kFade ? static_cast<const AudioFadeParam*>(param.get())
                                                                   : nullptr;
  }
  const AudioAecFarParam* aec_far() const {
    return param && param->kind() == AudioProcessParamBlock::kAecFarEnd
               ? static_cast<const AudioAecFarParam*>(param.get())
               : nullptr;
  }
};

enum AudioProcessCmdId : int32_t {
  kCmdOutputVolume = 0,
  kCmdOutputMute = 3,
  kCmdOutputChannels = 13,
  kCmdOutputSampleRate = 14,
};

struct AudioProcessCmd {
  int32_t id = 0;
  int32_t value = 0;
};

// The value an option's type takes when the option ends or is withdrawn.
float AudioOptionDefault(int32_t type);
// Whether the option is due at t, and with which value. Only types 0 to 23 are ever due.
bool AudioOptionDue(const AudioProcessOption& option, int64_t t, float* value);
// After a successful application at t: marks the end when reached, else the start.
void AudioOptionMarkApplied(AudioProcessOption* option, int64_t t);
