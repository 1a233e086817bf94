// Speech preprocessor used as the residual echo suppressor behind the echo filter: per-bin gains
// from a Bark-band gain whose signal-to-noise ratios are measured against the residual echo.
#pragma once

#include <stdint.h>

#include "audio_processing/vantor_aec/mdf/mdf.h"
#include "audio_processing/vantor_aec/mdf/packed_fft.h"

// Triangular bands stored per bin: bin i feeds band bank_left[i] and the one above it, with
// weights that add up to 1.
struct FilterBank {
  int* bank_left;
  int* bank_right;
  float* filter_left;
  float* filter_right;
  int nb_banks;
  int len;
};

FilterBank* FilterBank_Create(int banks, int len, float sampling_rate);
void FilterBank_Destroy(FilterBank* bank);
void FilterBank_ToBands(const FilterBank* bank, const float* ps, float* mel);
void FilterBank_ToBins(const FilterBank* bank, const float* mel, float* ps);

struct PreprocessState {
  int frame_size;
  int ps_size;  // N bins
  int sampling_rate;
  int nbands;
  FilterBank* bank;

  int denoise_enabled;
  int vad_enabled;
  int dereverb_enabled;
  float speech_prob_start;
  float speech_prob_continue;
  int noise_suppress;
  int echo_suppress;
  int echo_suppress_active;
  // Borrowed through request 24, not owned; null means no echo is assumed.
  MdfState* echo_state;
  float speech_prob;

  // Two frames long, 2N values.
  float *frame, *ft, *window;
  // N bins followed by nbands bands in the same block.
  float *ps, *gain2, *noise, *reverb_estimate, *old_ps, *gain, *prior, *post, *zeta, *echo_noise, *residual_echo;
  // N values, with no band part.
  float *S, *Smin, *Stmp, *inbuf, *outbuf;
  int* update_prob;

  int agc_enabled;
  float agc_level;
  // Sum of the averaging weights behind loudness, used to normalise it.
  float loudness_accum;
  float* loudness_weight;
  float loudness;
  float agc_gain;
  float max_gain;
  float max_increase_step;
  float max_decrease_step;
  float prev_loudness;
  // Temporary gain ceiling that grows from 1 during speech until it reaches max_gain.
  float init_max;

  // Frames seen, held at 20000; sets the adaptation rate and minimum window.
  int nb_adapt;
  int was_speech;
  // Frames since the minimum trackers were last swapped.
  int min_count;
  PackedFftMixed* fft;
  int residual_mode;
};

PreprocessState* PreprocessState_Create(int frame_size, int sampling_rate);
void PreprocessState_Destroy(PreprocessState* st);
int PreprocessState_Run(PreprocessState* st, int16_t* x);
int preprocess_ctl(PreprocessState* st, int request, void* ptr);
