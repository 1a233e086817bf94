// Coefficient tables of the resampler (read-only).
#pragma once

#include <stdint.h>

constexpr int kApmInterpPhases = 144;

// Fractional interpolation: per phase (offset (p + 0.5) / 144) the taps of the three samples
// before the point; the three after it are phase 143 - p reversed. Q14, six taps sum to 16384.
extern const int16_t kApmInterpKernel[kApmInterpPhases][3];

// Most taps of any table below: the FIR delay lines keep this many samples.
constexpr int kApmResamplerMaxTaps = 128;
// Down FIR tables by ratio (304 = 3/4, 203, 102, 308, 103): two AR2 coefficients, then *taps taps
// per phase for the oldest to the newest sample. Null for another id.
const int16_t* ApmResamplerDownTable(int id, int* phases, int* taps);
// The linear-phase low-pass that replaces the ARMA4 section of a ratio (numerator over 441), at
// the input rate, oldest tap first; null where the ARMA4 section is used.
const int16_t* ApmResamplerAntiAliasTable(int numerator, int* taps);
// ARMA4 tables C0..C6 for the ratios 80/441 .. 320/441. Null for another numerator.
const int16_t* ApmResamplerArmaTable(int numerator);
