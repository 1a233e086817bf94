// Echo canceller behind the processing interface: one per microphone channel, fed the far end by
// the render path and run on the capture bands in place.
#pragma once

#include <stdint.h>

struct VantorAec;

// What the canceller reports after each block; printed by the pipeline's periodic status line.
struct AecStatus {
  int delayIdx;
  int ecSt;
  float nlpG;
  int divN;
  int level;
  int diff;
  int sp;
  int del;
  int leak;
  float rate;
  int change;
  int morenear;
};

VantorAec* Aec_Create();
int Aec_Destory(VantorAec* aec);
int Aec_Init(VantorAec* aec, int sample_rate, int nlp_mode, int enable_mdf);
int Aec_set_config(VantorAec* aec, int nlp_mode, int skew_mode, int metrics_mode, int delay_logging);
int Aec_EnableMdf(VantorAec* aec, int enable);
int Aec_SetExtendedFilter(VantorAec* aec, int enable);
int Aec_SetRefineFilter(VantorAec* aec, int enable);
int Aec_SetDelayAgnostic(VantorAec* aec, int mode);
int Aec_SetHardAecUsed(VantorAec* aec, int used);
int Aec_SetAudioDeviceMode(VantorAec* aec, int mode);
int Aec_SetReinit(VantorAec* aec, int flag);
int Aec_EnableAudioDump(VantorAec* aec, int enable);
int Aec_SetDelayProfile(VantorAec* aec, int profile);
int Aec_ReInit(VantorAec* aec);
int Aec_BufferFarend(VantorAec* aec, const float* far, int count);
// samples: per 10 ms over all bands.
int Aec_Process(VantorAec* aec, float* const* near_bands, int num_bands, float* const* out_bands, int samples,
                int reported_delay_ms, int skew);
// The inner step of Aec_Process, without the delay finder and the leak detector.
int Vantor_Aec_Process(VantorAec* aec, float* const* near_bands, int num_bands, float* const* out_bands,
                       int samples, int reported_delay_ms, int skew);
int Aec_GetStatus(VantorAec* aec, AecStatus* status);
