#include "audio_processing/music/music_detector.h"

#include <stdlib.h>

// Keeps its set-up and reports speech; the analysis fills in the decision behind these calls.
struct MusicDetector {
  int sample_rate;
  int model_flag;
};

MusicDetector* MusicDetector_Create(int sample_rate, int model_flag) {
  MusicDetector* d = static_cast<MusicDetector*>(calloc(1, sizeof(MusicDetector)));
  if (!d) return nullptr;
  d->sample_rate = sample_rate;
  d->model_flag = model_flag;
  return d;
}

void MusicDetector_Release(MusicDetector* detector) { free(detector); }

int MusicDetector_Analyse(MusicDetector* detector, const int16_t* samples, int, int, int, MusicInfo* info) {
  if (!detector || !samples || !info) return -1;
  info->music_now = 0;
  info->music_held = 0;
  return 0;
}
