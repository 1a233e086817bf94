// Frame bookkeeping in front of the echo canceller core: the far-end pre-buffer, system-delay and
// known-delay tracking with a start-up phase, the 8000 Hz framing and the output level.
#pragma once

#include "audio_processing/vantor_aec/aec_core_vantor.h"

constexpr int kEcInitFailed = 12000;
constexpr int kEcNotInitialised = 12002;
constexpr int kEcNullPointer = 12003;
constexpr int kEcBadParameter = 12004;
constexpr int kEcWarning = 12050;

struct EchoCancellation;

EchoCancellation* EchoCancellation_Create();
void EchoCancellation_Free(EchoCancellation* ec);
int EchoCancellation_Init(EchoCancellation* ec, int sample_rate, int sound_card_rate);
int EchoCancellation_SetConfig(EchoCancellation* ec, int nlp_mode, int skew_mode, int metrics_mode, int delay_logging);
int EchoCancellation_BufferFarend(EchoCancellation* ec, const float* far, int count);
// count: band samples per call (80 at 8000 Hz, else 160).
int EchoCancellation_Process(EchoCancellation* ec, const float* const* near, int num_bands, float* const* out,
                             int count, int reported_delay_ms, int skew);
// Far-end-started flag cleared and the core's far-end block buffer emptied.
void EchoCancellation_ResetFarBuffer(EchoCancellation* ec);
AecCore* EchoCancellation_Core(EchoCancellation* ec);
int EchoCancellation_OutputPeak(const EchoCancellation* ec);
// Far-end calls minus extended-process calls.
int EchoCancellation_CallDifference(const EchoCancellation* ec);
// The far end's skew compensation: the skew in use and whether the far end is resampled.
float EchoCancellation_Skew(const EchoCancellation* ec, int* resampling);
