// Real DFT of power-of-two lengths up to 512 points over a complex transform of half length, in
// place, without allocation. Packed layout: a[0] = R[0], a[1] = R[n/2], a[2k] = R[k],
// a[2k+1] = I[k] (0 < k < n/2) with R[k] = sum x[j] cos(2 pi jk/n), I[k] = sum x[j] sin(2 pi jk/n):
// the sine sign is opposite to the usual forward DFT. The inverse returns n/2 times the signal.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr int kRadix4MaxLength = 512;
constexpr int kRadix4WorkWords = 256;
constexpr int kRadix4TableFloats = 256;

// A self-contained transform of one length.
struct Radix4FftTable {
  int32_t n;
  int32_t work[64];
  float tables[kRadix4TableFloats];
  float inverse_scale;  // 2 / n, for callers
};

// -1 when n is above 512 or not a power of two of at least 4; else 0.
int Radix4FftTable_Init(Radix4FftTable* table, int n);
// -1 (data untouched) when n differs from the initialised length; else the packed forward
// transform in place, 0.
int Radix4FftTable_Forward(Radix4FftTable* table, float* data, int n);
// out[0] = a[0]^2, out[b-1] = a[1]^2, out[k] = a[2k]^2 + a[2k+1]^2, with b = n/2 + 1 bins.
void Radix4Fft_PowerSpectrum(const float* packed, int bins, float* out);
// The full complex spectrum of n points in the usual sign, conjugate-symmetric.
void Radix4Fft_Unpack(float* re, float* im, const float* packed, int n);

// Transform with caller-owned work area (kRadix4WorkWords words; word 0 == 0 means no table yet)
// and tables (kRadix4TableFloats floats), built on first use or when n outgrows them. direction
// +1 forward, -1 inverse. -1 for a length the routine cannot take; else 0.
int Radix4RealFft(int n, int direction, float* data, intptr_t* work, float* tables);

// The stage routines behind the transform, chosen once per process between a plain and a
// vectorised form; both give the same results up to rounding.
// a: n floats (n/2 complex values); c: the quarter-wave cosine table, read every stride-th entry.
struct Radix4Stages {
  void (*first_stage)(float* a, int n, const float* c, int stride, int inverse);
  void (*middle_stages)(float* a, int n, const float* c, int stride, int inverse);
  void (*forward_split)(float* a, int n, const float* c, int stride);
  void (*backward_split)(float* a, int n, const float* c, int stride);
};
// Installs the plain forms, then the vectorised ones where the CPU offers them. Idempotent and
// safe from any thread.
void Radix4Fft_SelectStages();
// The forms in use: the plain ones until a selection ran.
const Radix4Stages* Radix4Fft_Stages();
