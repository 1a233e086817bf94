// Real FFT of a power-of-two size through an in-place fast Hartley transform. Conventions as
// numpy's rfft / irfft: the forward transform is unscaled, the inverse divides by n.
#pragma once

#include <stdint.h>

struct RealFft {
  int32_t n;
  int32_t half;  // n / 2 + 1
  float* work;   // n floats
  // cos and sin of 2 pi k / n for k < n / 2.
  float* cos_table;
  float* sin_table;
};

// nullptr unless n is a power of two of at least 2 (or when memory runs out).
RealFft* RealFft_Create(int n);
void RealFft_Free(RealFft* fft);
// n samples in; n / 2 + 1 real and imaginary values out.
void RealFft_Forward(RealFft* fft, const float* in, float* re, float* im);
// n / 2 + 1 real and imaginary values in (the imaginary parts of bins 0 and n / 2 are ignored);
// n samples out.
void RealFft_Inverse(RealFft* fft, const float* re, const float* im, float* out);
