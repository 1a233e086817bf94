// Mixed-radix complex FFT of any length whose factors are at most 17, and the real FFT of even
// lengths over it. Transforms are unscaled; the real forward output is the packed spectrum
// [R0, R1, I1, ..., R(N/2-1), I(N/2-1), R(N/2)] in the usual (negative exponent) sign.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct CFftComplex {
  float r;
  float i;
};

constexpr int kCFftMaxFactors = 32;
constexpr int kCFftMaxRadix = 17;

struct CFftConfig {
  int32_t nfft;
  int32_t inverse;
  // Pairs of radix and the length remaining after it.
  int32_t factors[2 * kCFftMaxFactors];
  CFftComplex* twiddles;  // nfft entries, right after the configuration in its block
};

struct CFftRealConfig {
  CFftConfig* sub;             // the complex configuration of N/2 points
  CFftComplex* scratch;        // N/2 values
  CFftComplex* split_twiddles; // N/2 values
  int32_t n;
};

// Builds a configuration. With size null the block is allocated zeroed (free it with CFft_Free);
// with a size the configuration goes into memory when *size suffices, and *size is set to the
// need either way (memory null: only the need is reported). Null, after a warning on the
// standard error stream, for a length below 1 or one with a prime factor above 17.
CFftConfig* CFft_Alloc(int nfft, int inverse, void* memory, size_t* size);
void CFft_Free(void* config);
// out must differ from in. 0, or -1 after a warning for an in-place call.
int CFft_Transform(const CFftConfig* config, const CFftComplex* in, CFftComplex* out);

// Null, after the warning "Real FFT optimization must be even.", for an odd N.
CFftRealConfig* CFftReal_Alloc(int n, int inverse, void* memory, size_t* size);
// -1 after a warning on a configuration of the other direction; else 0.
int CFftReal_Forward(const CFftRealConfig* config, const float* in, float* out);
// Returns N times the signal for a spectrum of CFftReal_Forward.
int CFftReal_Inverse(const CFftRealConfig* config, const float* in, float* out);
