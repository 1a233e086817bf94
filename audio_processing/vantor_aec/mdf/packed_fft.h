// Forward and inverse real FFTs in one packed spectrum layout, [R0, R1, I1, ..., R(N/2)] in the
// usual sign: the forward transform is scaled by 1/N, the inverse is not, so the pair is the
// identity. One wrapper over the radix-4 routine (N a power of two up to 512) and one over the
// mixed-radix FFT (any even N).
#pragma once

#include <stdint.h>

#include "audio_processing/common/mixed_radix_fft.h"
#include "audio_processing/common/radix4_fft.h"

struct PackedFftRadix4 {
  float scratch[kRadix4MaxLength];
  intptr_t work[kRadix4WorkWords];
  float tables[kRadix4TableFloats];
  int32_t n;
};

// -1 for a length the radix-4 routine cannot take; else 0.
int PackedFftRadix4_Init(PackedFftRadix4* fft, int n);
void PackedFftRadix4_Forward(PackedFftRadix4* fft, const float* in, float* out);
void PackedFftRadix4_Inverse(PackedFftRadix4* fft, const float* spectrum, float* out);

struct PackedFftMixed {
  CFftRealConfig* forward;
  CFftRealConfig* inverse;
  int32_t n;
};

// Null for an odd or unusable length.
PackedFftMixed* PackedFftMixed_Init(int n);
void PackedFftMixed_Free(PackedFftMixed* fft);
void PackedFftMixed_Forward(PackedFftMixed* fft, const float* in, float* out);
void PackedFftMixed_Inverse(PackedFftMixed* fft, const float* spectrum, float* out);
