// Acoustic feedback detection on the capture bands, one detector per microphone channel.
#pragma once

#include "audio_processing/vantor_aec/vantor_aec.h"

struct HowlingDetector;

HowlingDetector* Howling_Create();
void Howling_Free(HowlingDetector* detector);
// Resets, then sets up for the rate (at most 16000), the mode and the band count. 0 or -1.
int Howling_Setup(HowlingDetector* detector, int sample_rate, int mode, int num_bands);
void Howling_SetMode(HowlingDetector* detector, int mode);
// Bands in place, samples_per_band each (10 ms at the detector's rate). Mode 1: the latest
// detection result, the signal unchanged. Other modes: 0 until howling is detected, then the
// mode; mode 2 then cancels the detector's own earlier output from band 0. -1 for bad arguments.
int Howling_Process(HowlingDetector* detector, float* const* bands, int samples_per_band);
// The matcher's smoothed delay plus the 120 ms the loop adds beyond it.
float Howling_LoopDelayMs(const HowlingDetector* detector);
// 1 once any detection was positive since the last set-up.
int Howling_Reported(const HowlingDetector* detector);
int Howling_GetAecStatus(HowlingDetector* detector, AecStatus* status);
