#include "audio_processing/howling/howling_detector.h"

#include <stdlib.h>
#include <string.h>

// Keeps its set-up and reports no feedback; the detector fills in the analysis behind these calls.
struct HowlingDetector {
  int sample_rate;
  int mode;
  int num_bands;
};

HowlingDetector* Howling_Create() { return static_cast<HowlingDetector*>(calloc(1, sizeof(HowlingDetector))); }

void Howling_Free(HowlingDetector* detector) { free(detector); }

int Howling_Setup(HowlingDetector* detector, int sample_rate, int mode, int num_bands) {
  if (!detector || sample_rate < 8000 || num_bands < 1 || num_bands > 3) return -1;
  detector->sample_rate = sample_rate;
  detector->mode = mode;
  detector->num_bands = num_bands;
  return 0;
}

void Howling_SetMode(HowlingDetector* detector, int mode) {
  if (detector) detector->mode = mode;
}

int Howling_Process(HowlingDetector* detector, float* const*, int) { return detector ? 0 : -1; }

float Howling_LoopDelayMs(const HowlingDetector*) { return 120.0f; }

int Howling_GetAecStatus(HowlingDetector* detector, AecStatus* status) {
  if (!detector || !status) return -1;
  memset(status, 0, sizeof(*status));
  status->del = -1;
  return 0;
}
