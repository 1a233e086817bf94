/*
 * Both passes work in place on 32-bit values, so running one over the eight columns (s = 8) and
 * over the eight rows (s = 1) of a 64-entry block gives the 2-D transform. Neither normalises:
 * quantisation absorbs the forward gain, and callers of the inverse round with 32 and shift right
 * by 6.
 */
#pragma once

#include <stdint.h>

// One pass of the 8x8 integer transform over eight values s apart: the forward and inverse
// butterflies the 8x8 kernels share.
namespace h264enc {

inline void Forward8Pass(int32_t* x, int32_t s) {
  const int32_t a0 = x[0] + x[7 * s], a1 = x[s] + x[6 * s], a2 = x[2 * s] + x[5 * s], a3 = x[3 * s] + x[4 * s];
  const int32_t a4 = x[0] - x[7 * s], a5 = x[s] - x[6 * s], a6 = x[2 * s] - x[5 * s], a7 = x[3 * s] - x[4 * s];
  const int32_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
  const int32_t b4 = a5 + a6 + a4 + (a4 >> 1);
  const int32_t b5 = a4 - a7 - a6 - (a6 >> 1);
  const int32_t b6 = a4 + a7 - a5 - (a5 >> 1);
  const int32_t b7 = a5 - a6 + a7 + (a7 >> 1);
  // Overwriting x is possible here because all eight inputs are already in locals. Eight ones give
  // b0 = b1 = 4, so x[0] = 8 and the rest 0.
  x[0] = b0 + b1;
  x[s] = b4 + (b7 >> 2);
  x[2 * s] = b2 + (b3 >> 1);
  x[3 * s] = b5 + (b6 >> 2);
  x[4 * s] = b0 - b1;
  x[5 * s] = b6 - (b5 >> 2);
  x[6 * s] = (b2 >> 1) - b3;
  x[7 * s] = (b4 >> 2) - b7;
}

inline void Inverse8Pass(int32_t* d, int32_t s) {
  const int32_t a0 = d[0] + d[4 * s], a4 = d[0] - d[4 * s];
  const int32_t a2 = (d[2 * s] >> 1) - d[6 * s], a6 = d[2 * s] + (d[6 * s] >> 1);
  const int32_t b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
  const int32_t d1 = d[s], d3 = d[3 * s], d5 = d[5 * s], d7 = d[7 * s];
  const int32_t a1 = -d3 + d5 - d7 - (d7 >> 1);
  const int32_t a3 = d1 + d7 - d3 - (d3 >> 1);
  const int32_t a5 = -d1 + d7 + d5 + (d5 >> 1);
  const int32_t a7 = d3 + d5 + d1 + (d1 >> 1);
  const int32_t b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2), b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
  d[0] = b0 + b7;
  d[s] = b2 + b5;
  d[2 * s] = b4 + b3;
  d[3 * s] = b6 + b1;
  d[4 * s] = b6 - b1;
  d[5 * s] = b4 - b3;
  d[6 * s] = b2 - b5;
  d[7 * s] = b0 - b7;
}

}  // namespace h264enc
