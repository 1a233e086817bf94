// Audio fingerprints of 10 ms blocks: one 32-bit sub-fingerprint per 64-sample hop at 5535 Hz
// from band-energy differences, a matcher that finds the lag between a reference and a probe
// stream, and the echo-leak detector built on it.
#pragma once

#include <stdint.h>

#include "audio/dsp/sample_fifo.h"
#include "audio/dsp/signal_gen.h"
#include "audio_processing/common/level_meter.h"
#include "audio_processing/common/radix4_fft.h"

constexpr int kFpRate = 5535;
constexpr int kFpFrame = 256;
constexpr int kFpHop = 64;
constexpr int kFpBands = 33;
constexpr int kFpMaxHops = 64;  // per call

struct FingerprintExtractor {
  int input_rate;
  int up;
  int down;
  int64_t position;  // of the next output in 1/up input samples, from the carried sample
  int16_t carried;
  int16_t pending[1024];
  int pending_count;
  float history[kFpFrame - kFpHop];
  int frames;
  int band_edges[kFpBands + 1];
  float prev_energy[kFpBands];
  float envelope;
  Radix4FftTable fft;
  // Results of the latest call.
  int count;
  uint32_t prints[kFpMaxHops];
  float levels[kFpMaxHops];
  float spectrum[kFpFrame];  // packed, of the latest hop
};

void FingerprintExtractor_Init(FingerprintExtractor* fx, int input_rate);
// Returns the number of new sub-fingerprints (also in fx->count).
int FingerprintExtractor_Process(FingerprintExtractor* fx, const int16_t* samples, int n);

struct FingerprintConfig {
  int l1, l2, l0;
  float strict;
  float relaxed;
  float activity_threshold_db;
  float level_floor_db;
  float activity_floor;
  int max_delay_ms;
  int tolerance_ms;
};

struct FingerprintMatcher {
  FingerprintConfig cfg;
  FingerprintExtractor ref;
  FingerprintExtractor probe;
  IntFifo ref_hist;
  IntFifo probe_hist;
  SignalGen dither;
  int max_delay_hops;
  int window;
  float threshold;
  int strict_limit;
  int relaxed_limit;
  uint8_t activity[kIntFifoSlots];
  int activity_pos;
  int activity_count;
  int activity_fill;
  float activity_fraction;
  float peak_level;
  int quiet_hops;
  int loud_hops;
  int best_distance;
  int delay_hops;
  int matched;
  int accepted;
  int confident;
  int confident_delay;
  float best_similarity[3];
  float smoothed_ms;
  int hold;
};

void FingerprintMatcher_Setup(FingerprintMatcher* m, const FingerprintConfig* cfg, int rate);
void FingerprintMatcher_Reset(FingerprintMatcher* m);
// Dithers the block with the matcher's generator (in place into out).
void FingerprintMatcher_Dither(FingerprintMatcher* m, const int16_t* in, int16_t* out, int n);
void FingerprintMatcher_ReferenceStep(FingerprintMatcher* m, const int16_t* samples, int n);
// Extraction and the probe history only, for owners with a match step of their own.
void FingerprintMatcher_AddProbe(FingerprintMatcher* m, const int16_t* samples, int n);
// Bit errors between the newest probe window and the reference window at offset.
int FingerprintMatcher_Distance(const FingerprintMatcher* m, int offset);
// Returns whether the match was confident.
int FingerprintMatcher_ProbeStep(FingerprintMatcher* m, const int16_t* samples, int n, int first_match);
// Smoothed delay in ms, or -2345.6 when none.
float FingerprintMatcher_Smooth(FingerprintMatcher* m);

struct EchoLeakDetector {
  FingerprintMatcher matcher;
  ActivityDetector vad;
  int rate;
  int block;
  float leak_ms;
  float far_active_ms;
};

void EchoLeakDetector_Configure(EchoLeakDetector* d, int rate);
void EchoLeakDetector_Reset(EchoLeakDetector* d);
int EchoLeakDetector_Far(EchoLeakDetector* d, const int16_t* far, int n);
// 1 when the output block still carries the far end.
int EchoLeakDetector_Output(EchoLeakDetector* d, const int16_t* out, int n);

// Lines the far end up with the near end: far blocks wait in a pending queue until the near end
// has been seen, then enter a history from which the block matching each near block is read.
struct EchoDelayFinder {
  FingerprintMatcher m1;
  FingerprintMatcher m2;
  SampleFifo pending;
  SampleFifo history;
  int rate;
  int block;
  int profile;
  int history_limit;
  int read_offset;  // into the history
  int margin_ms;
  int far_seen, near_seen, new_far, m1_active;
  int change;
  int far_blocks, near_blocks, changes;
  float applied_ms;
};

void EchoDelayFinder_Configure(EchoDelayFinder* f, int profile, int rate, int block);
void EchoDelayFinder_Reset(EchoDelayFinder* f);
void EchoDelayFinder_Far(EchoDelayFinder* f, const int16_t* far);
// Fills aligned (block samples); returns the estimate in ms (-2345.6 none, -123 not started).
float EchoDelayFinder_Near(EchoDelayFinder* f, const int16_t* near, int16_t* aligned);
