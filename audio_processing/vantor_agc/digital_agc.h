// Fixed-point digital compressor/limiter of the gain control, one per capture channel, with the
// activity measure that steers its envelope decay.
#pragma once

#include <stdint.h>

struct AgcActivity {
  int32_t downsample_state[8];
  int16_t hp_state;
  int16_t counter;
  int16_t log_ratio;            // Q10
  int16_t mean_long_term;       // Q10
  int32_t variance_long_term;   // Q8
  int16_t std_long_term;        // Q10
  int16_t mean_short_term;      // Q10
  int32_t variance_short_term;  // Q8
  int16_t std_short_term;       // Q10
};

struct DigitalAgc {
  int32_t slow_envelope;
  int32_t fast_envelope;
  int32_t gain;  // Q16, at the end of the previous block
  int32_t gain_table[32];
  int16_t prev_gate;
  AgcActivity near_activity;
  AgcActivity far_activity;
};

// 0, or -1 when the compression gain leaves the generator table.
int DigitalAgc_CalculateGainTable(int32_t* table, int16_t compression_gain_db, int16_t target_db,
                                  uint8_t limiter_enable, int16_t analog_target_db);
int DigitalAgc_Init(DigitalAgc* agc);
// n is 80 or 160.
int DigitalAgc_AddFarend(DigitalAgc* agc, const int16_t* far, int n);
// One pointer per band, 10 ms each; out may equal in. -1 for an unsupported rate.
int DigitalAgc_Process(DigitalAgc* agc, const int16_t* const* in, int num_bands, int16_t* const* out,
                       int sample_rate);

// Fixed-point helpers the core is written with, shared with its tests.
int32_t AgcDiv32By16(int32_t num, int32_t den);
int16_t AgcDiv16(int32_t num, int32_t den);
int32_t AgcSqrt(int32_t value);
int AgcNorm32(int32_t value);  // redundant sign bits; 0 for 0
// Updates one activity record with n samples (80 or 160); returns the log ratio (Q10).
int16_t AgcActivity_Process(AgcActivity* state, const int16_t* in, int n);
void AgcActivity_Init(AgcActivity* state);
extern const uint16_t kAgcGenerator[128];
