// Peak level meter in dB full scale with a linear release, and the level-based activity detector
// built on it with its noise-floor tracker.
#pragma once

#include <stdint.h>

struct PeakLevelMeter {
  float level;            // dB, -150 after reset
  float decay;            // dB per sample
  int mode;               // 1: one channel; 2: two interleaved channels, the louder counts
  int sample_rate;
  float release_time_ms;  // set by the owner before set-up
};

void PeakMeter_Reset(PeakLevelMeter* meter);
void PeakMeter_Setup(PeakLevelMeter* meter);
// One level per frame (count in mode 1, count / 2 in mode 2) into levels.
void PeakMeter_Process(PeakLevelMeter* meter, const int16_t* samples, int count, float* levels);
float PeakMeter_ProcessAverage(PeakLevelMeter* meter, const int16_t* samples, int count);
// 20 log10(magnitude / 32768) from the shared table; magnitude 0..32768.
float PeakMeter_Db(int magnitude);

constexpr int kActivityHistoryMax = 200;

struct ActivityDetector {
  PeakLevelMeter meter;
  float noise_floor;
  int history_count;
  float history[kActivityHistoryMax];
  int history_length;
  float level_bound;
  int mode;
  int sample_rate;
  int prev_raw;
  float block_max;
  float block_mean;
  int hangover;
  int inactive_ms;
};

// Callers set mode and sample_rate, apply one preset, then reset.
void Activity_PresetMinus56(ActivityDetector* vad);
void Activity_PresetMinus36(ActivityDetector* vad);
void Activity_Reset(ActivityDetector* vad);
// 1 active, 0 inactive. At most 960 frames per call.
int Activity_Decide(ActivityDetector* vad, const int16_t* samples, int count);
