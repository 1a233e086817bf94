#include "audio_processing/vantor_agc/vantor_agc.h"

#include <stdlib.h>
#include <string.h>

// Checks and keeps its set-up and configuration and applies unity gain; the levelling fills in
// the processing behind these calls.
struct VantorAgcHandle {
  int initialised;
  int sample_rate;
  int channels;
  int bands;
  int band_length;
  int16_t mic_level;
  int16_t boost_level;
  VantorAgcConfig config;
};

VantorAgcHandle* Vantor_Agc_Create() { return static_cast<VantorAgcHandle*>(calloc(1, sizeof(VantorAgcHandle))); }

int Vantor_Agc_Init(VantorAgcHandle* agc, int sample_rate, int channels, int16_t mic_level_min,
                    int16_t mic_level_max, int agc_mode) {
  if (!agc) return -1;
  agc->initialised = 0;
  switch (sample_rate) {
    case 8000: agc->bands = 1; agc->band_length = 80; break;
    case 16000: agc->bands = 1; agc->band_length = 160; break;
    case 32000: agc->bands = 2; agc->band_length = 160; break;
    case 48000: agc->bands = 3; agc->band_length = 160; break;
    default: return -1;
  }
  if (channels < 1 || channels > 2 || mic_level_min < 0 || mic_level_max <= mic_level_min) return -1;
  if (agc_mode != 1 && agc_mode != 2) return -1;
  agc->sample_rate = sample_rate;
  agc->channels = channels;
  agc->initialised = 1;
  return 0;
}

int Vantor_Agc_Set_Config(VantorAgcHandle* agc, VantorAgcConfig config) {
  if (!agc) return -1;
  agc->config = config;
  return 0;
}

int Vantor_Agc_ProcessCaptureRawAudio(VantorAgcHandle* agc, const int16_t* const* raw_bands, const int16_t* const*,
                                      int num_bands, int samples, int, int16_t* saturation) {
  if (!agc || !agc->initialised || num_bands != agc->bands || samples != agc->band_length) return -1;
  int16_t sat = 0;
  for (int c = 0; c < agc->channels; ++c) {
    const int16_t* band0 = raw_bands[3 * c];
    for (int i = 0; i < samples; ++i) {
      if (band0[i] > 32000 || band0[i] < -32000) sat = 1;
    }
  }
  if (saturation) *saturation = sat;
  return 0;
}

int Vantor_Agc_AnalyzeCaptureAudio(VantorAgcHandle* agc, const int16_t* const*, int num_bands, int samples, int) {
  if (!agc || !agc->initialised || num_bands != agc->bands || samples != agc->band_length) return -1;
  return 0;
}

int Vantor_Agc_ProcessCaptureAudio(VantorAgcHandle* agc, const int16_t* const* in_bands, int16_t* const* out_bands,
                                   int num_bands, int samples, int16_t in_mic_level, int16_t* out_mic_level,
                                   int16_t in_boost_level, int16_t* out_boost_level, int, int) {
  if (!agc || !agc->initialised || num_bands != agc->bands || samples != agc->band_length) return -1;
  for (int c = 0; c < agc->channels; ++c) {
    for (int b = 0; b < num_bands; ++b) {
      if (out_bands[3 * c + b] != in_bands[3 * c + b]) {
        memcpy(out_bands[3 * c + b], in_bands[3 * c + b], sizeof(int16_t) * static_cast<size_t>(samples));
      }
    }
  }
  agc->mic_level = in_mic_level;
  agc->boost_level = in_boost_level;
  if (out_mic_level) *out_mic_level = in_mic_level;
  if (out_boost_level) *out_boost_level = in_boost_level;
  return 0;
}

int Vantor_Agc_ProcessRenderAudio(VantorAgcHandle* agc, const int16_t* samples16, int samples) {
  if (!agc || !agc->initialised || !samples16 || samples != agc->band_length) return -1;
  return 0;
}

int Vantor_Agc_GetStatus(VantorAgcHandle* agc, VantorAgcStatus* status) {
  if (!agc || !status) return -1;
  memset(status, 0, sizeof(*status));
  status->curMicLevel = agc->mic_level;
  status->targetLevelDbfs = agc->config.targetLevelDbfs;
  status->inBoostLevel = agc->boost_level;
  status->boostIsAvailable = agc->config.boostIsAvailable;
  status->minBoostLevel = agc->config.minBoostLevel;
  status->maxBoostLevel = agc->config.maxBoostLevel;
  status->boostLevelStep = agc->config.boostLevelStep;
  return 0;
}

int Vantor_Agc_Destory(VantorAgcHandle* agc) {
  free(agc);
  return 0;
}
