// Multidelay block frequency-domain adaptive echo filter with an alternately updated constraint,
// and the residual echo estimators that read its state. One frame of F samples per call; every
// buffer is allocated at creation. Spectra are in the packed layout of packed_fft.h.
#pragma once

#include <stdint.h>

#include "audio_processing/common/level_meter.h"
#include "audio_processing/vantor_aec/mdf/packed_fft.h"

struct MdfResidualState {
  float c_in;
  float c_out;
  PeakLevelMeter far_level;
  ActivityDetector far_vad;
  int far_active;
  int prev_far_active;
  int far_hold;
  float amp;  // far amplitude tracker
  int budget;
  int budget_exhausted;
  int amp_hold;
  int startup_count;
  float* mag_hist;  // N
  // Smoothed spectra, F + 1 bins; cross-spectra as re/im pairs.
  float *s_dd, *s_oo, *s_rr, *s_dr_re, *s_dr_im, *s_or_re, *s_or_im;
  float *s_o2o2, *s_rr2, *s_o2r_re, *s_o2r_im;
  float *a1, *b1, *a2, *b2;
  float q0, q1, p0, p1;
  int c1, c2, persist_flag;
  float level_avg, level_db;
  int mode3_count;
  float prev_ratio1, prev_ratio2, prev_cor, prev_cdr;
  float* first_pass;  // F + 1
  float* echo_floor;  // F + 1
  // Scratch.
  float *ref, *work, *spectrum_r, *spectrum_h, *spectrum_o, *spectrum_d, *p_r, *p_h, *p_o, *p_d, *thr;
};

struct MdfState {
  int frame_size;  // F
  int window_size;  // N
  int blocks;  // M in use
  int blocks_created;
  int cancel_count;
  int adapted;
  int malfunction;
  int mics;
  int speakers;

  int sampling_rate;
  float spectrum_average;
  float beta0;
  float beta_max;
  float sum_adapt;
  float leak_estimate;

  float *near_hist, *far_hist, *echo_hist, *echo_deemph_hist, *out_hist, *resid_mag_hist;

  float* x;  // N per speaker
  float* X;  // (M + 1) blocks of N per speaker, newest first
  float* input;  // F per mic
  float *y, *Y, *e, *E;  // N per mic
  float* W;  // C x K x M blocks of N
  float* phi;
  float* wtmp;

  float *far_power, *inv_rate, *Rf, *Yf, *Xf, *Eh, *Yh;
  float Pey, Pyy;

  float* window;
  float* prop;
  PackedFftMixed* mixed;
  PackedFftRadix4* fft;

  float* far_mem;
  float* near_mem;
  float* out_mem;
  float echo_mem;
  float preemph;

  float s1, s2, echo_indicator;
  int16_t reset_flag;
  int reset_count;
  int dominant;

  MdfResidualState res;
  int residual_mode;
  int stored_value;
};

MdfState* MdfState_Create(int frame_size, int filter_length, int mics, int speakers);
void MdfState_Reset(MdfState* st);
void MdfState_Destroy(MdfState* st);
void MdfState_Cancel(MdfState* st, const int16_t* near, const int16_t* far, int16_t* out, int* dominant);
int mdf_echo_ctl(MdfState* st, int request, void* ptr);
void MdfState_GetEchoHistories(MdfState* st, float* raw, float* deemph);
float MdfState_GetEchoIndicator(const MdfState* st);

// Residual echo power spectra of F + 1 bins.
void MdfState_ResidualBasic(MdfState* st, float* residual);
void MdfState_ResidualCoherence(MdfState* st, float* residual, const int16_t* frame, const float* noise);

// The square-root power-complementary analysis window of n points.
void Mdf_Window(float* w, int n);
