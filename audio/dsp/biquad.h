// Biquad filter design after the Audio EQ Cookbook.
#pragma once

#include <stdint.h>

enum BiquadType {
  kBiquadLowPass = 0,
  kBiquadHighPass = 1,
  kBiquadPeaking = 2,
  kBiquadLowShelf = 3,
  kBiquadHighShelf = 4,
};

// How the bandwidth parameter is given.
enum BiquadWidth {
  kBiquadWidthHz = 0,
  kBiquadWidthUnsupported = 1,
  kBiquadWidthTangent = 2,
  kBiquadWidthOctaves = 3,
  kBiquadWidthQ = 4,
  kBiquadWidthSlope = 5,
};

struct BiquadFilter {
  double gain_db;
  double frequency;
  double width;
  int32_t width_kind;
  int32_t type;
  // b0, b1, b2, a1, a2 are divided by a0; a0 stays as computed.
  double b0, b1, b2, a0, a1, a2;
  double state[4];
  int32_t sample_rate;
  int32_t extra;
};

// Width kind 5 (slope) for the shelves, else 4 (Q). Prints and returns nullptr on a design error
// or when memory runs out.
BiquadFilter* Biquad_Create(int sample_rate, int extra, int type, double frequency, double width, double gain_db);
void Biquad_Free(BiquadFilter* filter);
// Computes the coefficients from the filter's fields and zeroes its state. 0, or 5 when w0 > pi,
// 1 for an unsupported width kind or a degenerate gain, 2 for an unknown type.
int biquad_getopts(BiquadFilter* filter);
