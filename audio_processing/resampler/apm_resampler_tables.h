// Coefficient tables of the resampler (read-only).
#pragma once

#include <stdint.h>

constexpr int kApmInterpPhases = 144;

// Fractional interpolation: per phase (offset (p + 0.5) / 144) the taps of the three samples
// before the point; the three after it are phase 143 - p reversed. Q14, six taps sum to 16384.
extern const int16_t kApmInterpKernel[kApmInterpPhases][3];

// Down FIR tables by ratio (304 = 3/4, 203, 102, 308, 103): two AR2 coefficients, then 6 taps
// per phase. Null for another id.
const int16_t* ApmResamplerDownTable(int id, int* phases);
// ARMA4 tables C0..C6 for the ratios 80/441 .. 320/441. Null for another numerator.
const int16_t* ApmResamplerArmaTable(int numerator);
