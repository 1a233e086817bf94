#include "audio_processing/vantor_denoise/vantor_denoise_impl.h"

#include <stdlib.h>
#include <string.h>

// Keeps its settings and passes the signal through; the spectral suppressor fills in the
// processing behind these calls.
struct VantorNsHandle {
  int sample_rate;
  int bands;
  int band_length;
  int policy;
  int frame_mode;
  int music_held;
  int music_now;
};

VantorNsHandle* VantorNs_Create() { return static_cast<VantorNsHandle*>(calloc(1, sizeof(VantorNsHandle))); }

void VantorNs_Free(VantorNsHandle* ns) { free(ns); }

int VantorNs_Init(VantorNsHandle* ns, int sample_rate) {
  if (!ns) return -1;
  switch (sample_rate) {
    case 8000: ns->bands = 1; ns->band_length = 80; break;
    case 16000: ns->bands = 1; ns->band_length = 160; break;
    case 32000: ns->bands = 2; ns->band_length = 160; break;
    case 48000: ns->bands = 3; ns->band_length = 160; break;
    default: return -2;
  }
  ns->sample_rate = sample_rate;
  ns->policy = -1;
  return 0;
}

int VantorNs_set_policy(VantorNsHandle* ns, int level, float) {
  if (!ns) return -1;
  ns->policy = level;
  return 0;
}

void VantorNs_set_frame_mode(VantorNsHandle* ns, int mode) {
  if (ns) ns->frame_mode = mode;
}

int VantorNs_set_music_flags(VantorNsHandle* ns, int music_held, int music_now) {
  if (!ns) return 0;
  ns->music_held = music_held & 1;
  ns->music_now = music_now & 1;
  return 0;
}

void VantorNs_Analyze(VantorNsHandle*, const float*) {}

int VantorNs_Process(VantorNsHandle* ns, const float* const* in, int num_bands, float* const* out) {
  if (!ns) return -1;
  if (num_bands != ns->bands) return -2;
  for (int b = 0; b < num_bands; ++b) {
    if (out[b] != in[b]) memcpy(out[b], in[b], sizeof(float) * static_cast<size_t>(ns->band_length));
  }
  return 0;
}
