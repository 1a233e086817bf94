// The sample rates the conference engine knows, by code.
#pragma once

#include <stdint.h>

enum AudioRateCode : int32_t {
  kAudioRate8000 = 0,
  kAudioRate11025 = 1,
  kAudioRate12000 = 2,
  kAudioRate16000 = 3,
  kAudioRate22050 = 4,
  kAudioRate24000 = 5,
  kAudioRate32000 = 6,
  kAudioRate44100 = 7,
  kAudioRate48000 = 8,
  kAudioRate64000 = 9,
  kAudioRate88200 = 10,
  kAudioRate96000 = 11,
};
constexpr int kAudioRateCodeCount = 12;

// Any other rate is logged and treated as 44.1 kHz (7).
int32_t AudioRateToCode(int32_t rate);
// An unknown code is logged and gives 44100.
int32_t AudioCodeToRate(int32_t code);
// Whether the rate has a code of its own.
bool AudioRateSupported(int32_t rate);
