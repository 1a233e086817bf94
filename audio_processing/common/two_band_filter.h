// Two-band split and merge of 16-bit audio with all-pass polyphase halves (32 kHz processing).
#pragma once

#include <stdint.h>

// Three cascaded first-order all-pass sections, two values each. Zero when made.
struct TwoBandState {
  int32_t s[6];
};

// in: 2n samples; low and high: n samples each.
void TwoBand_Analysis(const int16_t* in, int n, int16_t* low, int16_t* high, TwoBandState* state1,
                      TwoBandState* state2);
// low and high: n samples each; out: 2n samples.
void TwoBand_Synthesis(const int16_t* low, const int16_t* high, int n, int16_t* out, TwoBandState* state1,
                       TwoBandState* state2);

// The largest n either direction accepts.
constexpr int kTwoBandMaxHalf = 320;
