// Echo canceller core: a far-end block buffer, a linear echo filter (the multidelay filter or a
// partitioned NLMS filter of its own) on 128-sample partitions of the lowest band, and a
// suppression stage with three paths chosen by the NLP mode 0..6. Frames are 160 band samples.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "audio_processing/common/radix4_fft.h"
#include "audio_processing/vantor_aec/mdf/mdf.h"
#include "audio_processing/vantor_aec/mdf/preprocess.h"

struct RingBuffer;

constexpr int kAecPart = 128;
constexpr int kAecPart1 = 129;
constexpr int kAecPart2 = 256;
constexpr int kAecFrame = 160;
constexpr int kAecMaxBands = 3;
constexpr int kAecFarBlocks = 100;
constexpr int kAecMaxPartitions = 42;
constexpr int kAecNormalPartitions = 12;

struct AecLevelTracker {
  float sfrsum;
  int sfrcounter;
  float framelevel;
  float frsum;
  int frcounter;
  float minlevel;
  float averagelevel;
};

struct AecStatistic {
  float instant;
  float average;
  float min;
  float max;
  float sum;
  float hisum;
  float himean;
  uint32_t counter;
  uint32_t hicounter;
};

struct AecCore {
  int sample_rate;
  int num_bands;
  int mult;

  int nlp_mode;
  int metrics_mode;
  int delay_logging;
  int delay_agnostic;
  int extended_filter;
  int refined_filter;
  int mdf_filter;
  int device_mode;
  int dump;

  float mu;
  float err_thresh;
  int num_partitions;

  RingBuffer* far_buf;
  int system_delay;
  int far_free_space;
  int known_delay;

  float near_buf[kAecMaxBands][96];
  int near_fill;
  float out_buf[kAecMaxBands][kAecPart2 + 96 + kAecFrame];
  int out_fill;
  int frame_count;

  float prev_near[kAecMaxBands][kAecPart];
  float e_hist[kAecPart2];
  float out_overlap[kAecPart];
  float xf_hist[2][kAecMaxPartitions * kAecPart1];  // re, im
  float wf[2][kAecMaxPartitions * kAecPart1];
  float xfw_hist[2][kAecMaxPartitions * kAecPart1];
  int xf_pos;

  float far_pow[kAecPart1];
  float near_pow[kAecPart1];
  float min_near_pow[kAecPart1];
  float init_min_near_pow[kAecPart1];
  const float* noise_pow;
  int noise_est_counter;

  // Coherence-path cross-spectra (re, im) and powers.
  float sde[kAecPart1][2];
  float sxd[kAecPart1][2];
  float sx[kAecPart1];
  float sd[kAecPart1];
  float se[kAecPart1];

  // Suppression state.
  int loud_countdown;
  int hold;
  int suppress_flag;
  float block_level;
  float echo_level;
  int16_t resid_level;
  int16_t resid_level2;
  float ratio[kAecPart1];
  float mean_ratio;
  float s_y[kAecPart1];
  float s_d[kAecPart1];
  float s_e[kAecPart1];
  float g1[kAecPart1];
  float g2[kAecPart1];
  float g3[kAecPart1];
  float mean_nlp_gain;
  int16_t delay_index;
  int delay_block_counter;
  int near_only;
  int16_t echo_state;
  int16_t divergence_state;
  int extreme_divergence;
  float fb_min;
  float local_min;
  float out_coh_min;
  int new_min;
  int min_counter;
  float overdrive[3];
  float overdrive_scaling[3];

  uint32_t seed;

  AecLevelTracker far_level, near_level, linout_level, nlpout_level;
  AecStatistic erl, erle, a_nlp, rerl;
  int state_counter;
  float divergent_fraction;
  int div_occurrences;
  int div_observations;

  MdfState* mdf;
  PreprocessState* pre;

  intptr_t fft_work[kRadix4WorkWords];
  float fft_tables[kRadix4TableFloats];
  float fft_buf[kAecPart2];

  FILE* dump_near;
  FILE* dump_far;
  FILE* dump_out;
};

AecCore* AecCore_Create();
void AecCore_Free(AecCore* aec);
int AecCore_Init(AecCore* aec, int sample_rate);
void AecCore_SetConfig(AecCore* aec, int nlp_mode, int metrics_mode, int delay_logging);
void AecCore_EnableMdf(AecCore* aec, int enable);
void AecCore_SetExtendedFilter(AecCore* aec, int enable);
void AecCore_SetRefinedFilter(AecCore* aec, int enable);
void AecCore_SetDelayAgnostic(AecCore* aec, int enable);
void AecCore_SetDeviceMode(AecCore* aec, int mode);
void AecCore_HoldRequest(AecCore* aec);
void AecCore_SetActiveBlocks(AecCore* aec, int blocks);
// Inner dumps (near, far and out of every block) into the app's dump directory: with on and
// reinit all three are made anew; with on and none open they are made.
void AecCore_EnableDump(AecCore* aec, int on, int reinit);
void AecCore_BufferFarendBlock(AecCore* aec, const float* block);
int AecCore_MoveFarReadPosition(AecCore* aec, int blocks);
int AecCore_FarBlocksAvailable(const AecCore* aec);
void AecCore_EmptyFarBuffer(AecCore* aec);
// samples: band samples, a multiple of 160. -1 (nothing written) for bad arguments; else 0.
int AecCore_ProcessFrames(AecCore* aec, const float* const* near, int num_bands, int samples, int known_delay,
                          float* const* out);

// Metrics as levels in dB: instant, average, max, min per statistic.
struct AecCoreMetrics {
  AecStatistic erl, erle, a_nlp;
  float divergent_fraction;
};
void AecCore_GetMetrics(const AecCore* aec, AecCoreMetrics* metrics);

// The statistic step, shared with tests: a and b are energies (both at least 0).
void AecCore_UpdateStatistic(AecStatistic* s, float a, float b);
void AecCore_ResetStatistic(AecStatistic* s);

// Suppression paths (the NLP modes), run on one block.
// The preprocessor path's gain of the high bands from the mean gain of bins 64..127.
float AecNlp_HighBandGain(float mean_gain, int device_mode);
void AecNlp_Preprocessor(AecCore* aec, const float* x, const float* const* d, const float* e, float* const* out);
void AecNlp_SpectralRatio(AecCore* aec, const float* x, const float* const* d, const float* e, float* const* out);
void AecNlp_Coherence(AecCore* aec, const float* x, const float* const* d, const float* e, float* const* out);

// Shared by the core and its paths: 256-point transforms in the usual sign and scale (the inverse
// returns the signal), 129 bins.
void AecCore_Fft(AecCore* aec, const float* in, float* re, float* im);
void AecCore_Ifft(AecCore* aec, const float* re, const float* im, float* out);
// Comfort noise into the output spectrum (re, im) with gains h and noise power; high-band noise
// spectrum (129 re/im) for more than one band.
void AecCore_ComfortNoise(AecCore* aec, float* re, float* im, const float* h, float* hb_re, float* hb_im);
// Output synthesis and high bands for the spectral paths.
void AecCore_Synthesize(AecCore* aec, const float* re, const float* im, const float* hb_re, const float* hb_im,
                        float* const* out);
// sin(pi i / 256), i = 0..128.
const float* AecCore_Window();
