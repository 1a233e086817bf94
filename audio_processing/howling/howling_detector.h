// Acoustic feedback detection on the capture bands, one detector per microphone channel.
#pragma once

#include "audio_processing/vantor_aec/vantor_aec.h"

struct HowlingDetector;

HowlingDetector* Howling_Create();
void Howling_Free(HowlingDetector* detector);
// Resets, then sets up for the rate (at most 16000), the mode and the band count. 0 or -1.
int Howling_Setup(HowlingDetector* detector, int sample_rate, int mode, int num_bands);
void Howling_SetMode(HowlingDetector* detector, int mode);
// Bands in place, samples_per_band each; 0 when nothing is detected (see the mode rules).
int Howling_Process(HowlingDetector* detector, float* const* bands, int samples_per_band);
float Howling_LoopDelayMs(const HowlingDetector* detector);
int Howling_GetAecStatus(HowlingDetector* detector, AecStatus* status);
