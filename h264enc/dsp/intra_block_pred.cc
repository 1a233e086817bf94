/*
 * Builds the predicted samples of one intra block from the reconstructed row above it and the
 * column to its left. pRec points at the block's own first sample, so the row above starts at pRec
 * - s and the left neighbour of row y is pRec[y * s - 1]. The output is packed, with a stride
 * equal to the block's width. The functions share no state. The 4x4 form applies its availability
 * flags in every mode, while the larger two look at theirs for DC alone and otherwise read the
 * edges unconditionally.
 */
#include "h264enc/dsp/intra_block_pred.h"

#include <string.h>

#include "h264enc/dsp/pixel_kernels.h"

namespace h264enc {

void PredictIntra16x16(uint8_t* p, const uint8_t* pRec, int32_t s, int32_t iMode, bool bLeft,
                       bool bTop) {
  const uint8_t* pTop = pRec - s;
  if (iMode == 0) {
    for (int32_t y = 0; y < 16; ++y) memcpy(p + 16 * y, pTop, 16);
  } else if (iMode == 1) {
    for (int32_t y = 0; y < 16; ++y) memset(p + 16 * y, pRec[y * s - 1], 16);
  } else if (iMode == 2) {
    int32_t iSum = 0;
    int32_t v = 128;
    if (bLeft) for (int32_t y = 0; y < 16; ++y) iSum += pRec[y * s - 1];
    if (bTop) for (int32_t x = 0; x < 16; ++x) iSum += pTop[x];
    // Two edges hold 32 samples, one holds 16. A top row of 100 and a left column of 61 give (2576
    // + 16) >> 5 = 81; with neither edge v stays 128.
    if (bLeft && bTop) v = (iSum + 16) >> 5;
    else if (bLeft || bTop) v = (iSum + 8) >> 4;
    memset(p, v, 256);
  } else {
    // Weighted differences of samples mirrored about position 7. At i = 7 both lines read index
    // -1, the top-left corner, so plane needs the corner as well as both edges.
    int32_t h = 0, vv = 0;
    for (int32_t i = 0; i < 8; ++i) {
      h += (i + 1) * (pTop[8 + i] - pTop[6 - i]);
      vv += (i + 1) * (pRec[(8 + i) * s - 1] - pRec[(6 - i) * s - 1]);
    }
    const int32_t a = 16 * (pRec[15 * s - 1] + pTop[15]);
    // Slopes in 1/32 sample per step. A top row rising by 1 per column, corner included, gives h =
    // 408 and b = (2040 + 32) >> 6 = 32, one sample per column after the shift by 5.
    const int32_t b = (5 * h + 32) >> 6;
    const int32_t c = (5 * vv + 32) >> 6;
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) p[16 * y + x] = Clip255((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
    }
  }
}

void PredictIntraChroma(uint8_t* p, const uint8_t* pRec, int32_t s, int32_t iMode, bool bLeft,
                        bool bTop) {
  const uint8_t* pTop = pRec - s;
  if (iMode == 0) {
    for (int32_t by = 0; by < 2; ++by) {
      for (int32_t bx = 0; bx < 2; ++bx) {
        int32_t iTopSum = 0, iLeftSum = 0;
        for (int32_t i = 0; i < 4; ++i) {
          iTopSum += bTop ? pTop[4 * bx + i] : 0;
          iLeftSum += bLeft ? pRec[(4 * by + i) * s - 1] : 0;
        }
        int32_t v = 128;
        const bool bDiag = bx == by;
        // Diagonal quarters average both edges: top samples of 100 and left samples of 60 give
        // (400 + 240 + 4) >> 3 = 80. The other two use one edge and turn to the second only when
        // the first is missing.
        if (bDiag) {
          if (bTop && bLeft) v = (iTopSum + iLeftSum + 4) >> 3;
          else if (bTop) v = (iTopSum + 2) >> 2;
          else if (bLeft) v = (iLeftSum + 2) >> 2;
        } else if (bx == 1) {  // top right: the top row first
          if (bTop) v = (iTopSum + 2) >> 2;
          else if (bLeft) v = (iLeftSum + 2) >> 2;
        } else {  // bottom left: the left column first
          if (bLeft) v = (iLeftSum + 2) >> 2;
          else if (bTop) v = (iTopSum + 2) >> 2;
        }
        for (int32_t y = 0; y < 4; ++y) memset(p + 8 * (4 * by + y) + 4 * bx, v, 4);
      }
    }
  } else if (iMode == 1) {
    for (int32_t y = 0; y < 8; ++y) memset(p + 8 * y, pRec[y * s - 1], 8);
  } else if (iMode == 2) {
    for (int32_t y = 0; y < 8; ++y) memcpy(p + 8 * y, pTop, 8);
  } else {
    // The 16x16 fit over four pairs mirrored about position 3. The factor 34 keeps the scale: a
    // rise of 1 per column gives h = 60 and again b = 32.
    int32_t h = 0, vv = 0;
    for (int32_t i = 0; i < 4; ++i) {
      h += (i + 1) * (pTop[4 + i] - pTop[2 - i]);
      vv += (i + 1) * (pRec[(4 + i) * s - 1] - pRec[(2 - i) * s - 1]);
    }
    const int32_t a = 16 * (pRec[7 * s - 1] + pTop[7]);
    const int32_t b = (34 * h + 32) >> 6;
    const int32_t c = (34 * vv + 32) >> 6;
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) p[8 * y + x] = Clip255((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
    }
  }
}

void PredictIntra4x4(uint8_t* p, const uint8_t* pRec, int32_t s, int32_t iMode, bool bLeft,
                     bool bTop, bool bTopRight, bool bTopLeft) {
  // t[0] is the corner, t[1..8] the row above; l[0] the corner, l[1..4] the column to the left.
  int32_t t[9] = {128, 128, 128, 128, 128, 128, 128, 128, 128};
  int32_t l[5] = {128, 128, 128, 128, 128};
  if (bTop) {
    for (int32_t x = 0; x < 4; ++x) t[1 + x] = pRec[x - s];
    // t[4] is the last sample directly above the block, stored by the loop before, which must
    // therefore run first.
    for (int32_t x = 4; x < 8; ++x) t[1 + x] = bTopRight ? pRec[x - s] : t[4];
  }
  if (bLeft) {
    for (int32_t y = 0; y < 4; ++y) l[1 + y] = pRec[y * s - 1];
  }
  // The corner is read only when its macroblock is in the slice: another slice may be coding it.
  if (bLeft && bTop && bTopLeft) t[0] = l[0] = pRec[-s - 1];
  auto T = [&](int32_t x) { return t[1 + x]; };  // x = -1..7
  auto L = [&](int32_t y) { return l[1 + y]; };  // y = -1..3
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      int32_t v = 128;
      switch (iMode) {
        case 0:
          v = T(x);
          break;
        case 1:
          v = L(y);
          break;
        case 2: {
          int32_t iSumT = T(0) + T(1) + T(2) + T(3), iSumL = L(0) + L(1) + L(2) + L(3);
          if (bLeft && bTop) v = (iSumT + iSumL + 4) >> 3;
          else if (bLeft) v = (iSumL + 2) >> 2;
          else if (bTop) v = (iSumT + 2) >> 2;
          break;
        }
        case 3:
          // Sample (3, 3) would need T(8), past the end of t, so T(7) takes that weight too.
          v = x == 3 && y == 3 ? (T(6) + 3 * T(7) + 2) >> 2
                               : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
          break;
        case 4:
          if (x > y) v = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
          else if (x < y) v = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
          else v = (T(0) + 2 * T(-1) + L(0) + 2) >> 2;
          break;
        case 5: {
          // z selects the edge: from 0 up the top row, -1 the corner, below that the left column.
          // For x = 0, y = 2, z is -2 and the filter reads L(1), L(0) and the corner.
          const int32_t z = 2 * x - y;
          if (z >= 0 && (z & 1) == 0) v = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
          else if (z >= 0) v = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
          else if (z == -1) v = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
          else v = (L(y - 1) + 2 * L(y - 2) + L(y - 3) + 2) >> 2;
          break;
        }
        case 6: {
          // Mode 5 mirrored, with x and y, and T and L, exchanged.
          const int32_t z = 2 * y - x;
          if (z >= 0 && (z & 1) == 0) v = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
          else if (z >= 0) v = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
          else if (z == -1) v = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
          else v = (T(x - 1) + 2 * T(x - 2) + T(x - 3) + 2) >> 2;
          break;
        }
        case 7:
          v = (y & 1) == 0 ? (T(x + (y >> 1)) + T(x + (y >> 1) + 1) + 1) >> 1
                           : (T(x + (y >> 1)) + 2 * T(x + (y >> 1) + 1) + T(x + (y >> 1) + 2) + 2) >> 2;
          break;
        default: {
          // The left column ends at L(3). For x = 1, y = 2, z is 5 and L(3) also takes the weight
          // of the absent L(4); beyond that it is simply repeated.
          const int32_t z = x + 2 * y;
          if (z > 5) v = L(3);
          else if (z == 5) v = (L(2) + 3 * L(3) + 2) >> 2;
          else if ((z & 1) == 0) v = (L(y + (x >> 1)) + L(y + (x >> 1) + 1) + 1) >> 1;
          else v = (L(y + (x >> 1)) + 2 * L(y + (x >> 1) + 1) + L(y + (x >> 1) + 2) + 2) >> 2;
          break;
        }
      }
      // No clipping is needed: each filter's weights add up to its divisor, so v stays within
      // 0..255.
      p[4 * y + x] = static_cast<uint8_t>(v);
    }
  }
}

}  // namespace h264enc
