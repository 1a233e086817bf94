// Small filters kept block to block in records their owners hold: the DC remover of capture
// audio and the fixed-point recursive sections of the resampler.
#pragma once

#include <stdint.h>

// Running mean per channel; only channel counts 1 and 2 are processed.
struct DcRemover {
  float mean[2];
  int channels;
  int sample_rate;
};

void DcRemover_Setup(DcRemover* dc, int channels, int sample_rate);
void DcRemover_Reset(DcRemover* dc);
// n samples (interleaved for two channels); the subtracted offset glides from the old mean to the
// new one across the block. out may equal in.
void DcRemover_Process(DcRemover* dc, const int16_t* in, int n, int16_t* out);
void DcRemover_ProcessFloat(DcRemover* dc, const float* in, int n, float* out);

// Fixed-point helpers in 32-bit two's-complement arithmetic (wrapping, as the sections expect).
inline int32_t Smulwb(int32_t a, int16_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>((a >> 16) * b) +
                              static_cast<uint32_t>(((a & 0xFFFF) * b) >> 16));
}
inline int32_t Smlawb(int32_t c, int32_t a, int16_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(c) + static_cast<uint32_t>(Smulwb(a, b)));
}

struct Ar2State {
  int32_t s[2];
};
// out in Q8; a holds A0, A1 in Q14.
void Ar2_Step(Ar2State* state, int32_t* out, const int16_t* in, const int16_t a[2], int n);

struct Arma4State {
  int32_t s[4];
};
// c holds C0..C6 in Q14; the output saturates to 16 bits.
void Arma4_Step(Arma4State* state, int16_t* out, const int16_t* in, const int16_t c[7], int n);
