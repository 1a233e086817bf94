/*
 * Maps sample rates to codes and back through one table whose index is the code, so its order must
 * match AudioRateCode.
 */
#include "audio/conference/audio_rate.h"

#include "audio/dsp/conf_log.h"

namespace {
const int32_t kRates[kAudioRateCodeCount] = {8000,  11025, 12000, 16000, 22050, 24000,
                                             32000, 44100, 48000, 64000, 88200, 96000};
}  // namespace

bool AudioRateSupported(int32_t rate) {
  for (int32_t r : kRates) {
    if (r == rate) return true;
  }
  return false;
}

// Code 7 can mean either 44100 or an unknown rate; AudioRateSupported tells the two apart
// beforehand.
int32_t AudioRateToCode(int32_t rate) {
  for (int i = 0; i < kAudioRateCodeCount; ++i) {
    if (kRates[i] == rate) return i;
  }
  ConfLog("[audio]:AddAudioFrameReq EER not support this sampleRate %d", rate);
  return kAudioRate44100;
}

int32_t AudioCodeToRate(int32_t code) {
  if (code < 0 || code >= kAudioRateCodeCount) {
    ConfLog("[audio]:unknown sampleType is %d", code);
    return 44100;
  }
  return kRates[code];
}
