/*
 * Turns the difference between source and prediction into quantised levels and back into samples,
 * using tables filled once by a constructor. A block passes through ForwardDct8x8, Quant8x8,
 * Dequant8x8 and InverseDct8x8Add in that order at one QP, staying in raster order.
 * SingleCoeffCost8x8 instead expects levels already reordered through Zigzag8x8. QP indexes the
 * tables directly, so it must lie in 0 to 51.
 */
#include "h264enc/dsp/transform8x8.h"

#include "h264enc/dsp/pixel_kernels.h"
#include "h264enc/dsp/transform8_pass.h"

namespace h264enc {

namespace {

// Position classes of the 8x8 normalisation: 0 both = 0 mod 4, 1 both odd, 2 both = 2 mod 4,
// 3 one = 0 mod 4 and the other odd, 4 one = 0 and the other = 2 mod 4, 5 the rest.
int32_t Class8x8(int32_t i, int32_t j) {
  if (i % 4 == 0 && j % 4 == 0) return 0;
  if (i % 2 == 1 && j % 2 == 1) return 1;
  if (i % 4 == 2 && j % 4 == 2) return 2;
  if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
  if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
  return 5;
}

const int32_t kM8[6][6] = {{13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
                           {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
                           {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};
const int32_t kNormAdjust8x8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                                      {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
// The frame scan for column-order blocks (index 8 x horizontal + vertical frequency).
const uint8_t kScanCol[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                              33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                              28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                              23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

struct Tables {
  uint16_t mf[52][64];
  uint16_t ff[52][64];
  int32_t ls[6][64];
  uint8_t scan[64];
  Tables() {
    for (int32_t q = 0; q < 52; ++q) {
      for (int32_t p = 0; p < 64; ++p) {
        const int32_t c = Class8x8(p >> 3, p & 7);
        const int32_t d = 1 << (q / 6);
        const int32_t m = (kM8[q % 6][c] + d / 2) / d;
        mf[q][p] = static_cast<uint16_t>(m);
        // The offset is added before the multiplication, hence the division by m: for m = 32 it is
        // 352, and 352 x 32 = 11264.
        ff[q][p] = static_cast<uint16_t>((11264 + m / 2) / m);
      }
    }
    for (int32_t r = 0; r < 6; ++r) {
      for (int32_t p = 0; p < 64; ++p) ls[r][p] = 16 * kNormAdjust8x8[r][Class8x8(p >> 3, p & 7)];
    }
    // Swaps the two frequencies to get raster positions: entry 8 becomes 1 and entry 24 becomes 3.
    for (int32_t k = 0; k < 64; ++k) scan[k] = static_cast<uint8_t>(8 * (kScanCol[k] & 7) + (kScanCol[k] >> 3));
  }
};
const Tables kTables;

}  // namespace

uint16_t QuantMf8x8(int32_t iQp, int32_t p) { return kTables.mf[iQp][p]; }
uint16_t QuantFf8x8(int32_t iQp, int32_t p) { return kTables.ff[iQp][p]; }
int32_t LevelScale8x8(int32_t iQpRem, int32_t p) { return kTables.ls[iQpRem][p]; }
const uint8_t* Zigzag8x8() { return kTables.scan; }

void ForwardDct8x8(int16_t aiCoeff[64], const uint8_t* pSrc, int32_t iSrcStride, const uint8_t* pPred,
                   int32_t iPredStride) {
  int32_t t[64];
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) t[8 * y + x] = pSrc[y * iSrcStride + x] - pPred[y * iPredStride + x];
  }
  for (int32_t x = 0; x < 8; ++x) Forward8Pass(t + x, 8);  // columns
  for (int32_t y = 0; y < 8; ++y) Forward8Pass(t + 8 * y, 1);  // rows
  // A flat residual of 255 gives the largest value, 64 x 255 = 16320, so the narrowing loses
  // nothing.
  for (int32_t i = 0; i < 64; ++i) aiCoeff[i] = static_cast<int16_t>(t[i]);
}

int32_t Quant8x8(int16_t aiCoeff[64], int32_t iQp) {
  int32_t iAny = 0;
  for (int32_t i = 0; i < 64; ++i) {
    const int32_t x = aiCoeff[i];
    const int32_t a = x < 0 ? -x : x;
    // Working on the magnitude keeps rounding symmetric. At QP 30 a DC of 640 has f = 27 and m =
    // 410, so (667 x 410) >> 16 = 4; shifting the negated product would turn -640 into -5.
    int32_t l = static_cast<int32_t>((static_cast<uint32_t>(a + kTables.ff[iQp][i]) * kTables.mf[iQp][i]) >> 16);
    if (x < 0) l = -l;
    aiCoeff[i] = static_cast<int16_t>(l);
    iAny |= l;
  }
  return iAny;
}

void Dequant8x8(int16_t aiCoeff[64], int32_t iQp) {
  const int32_t s = iQp / 6 - 6;
  for (int32_t i = 0; i < 64; ++i) {
    const int32_t v = aiCoeff[i] * kTables.ls[iQp % 6][i];
    // Below QP 36 the scale is shifted down with rounding: at QP 30 a DC level of 4 gives (4 x 320
    // + 1) >> 1 = 640. From 36 on it multiplies, which is defined for negative v too.
    aiCoeff[i] = static_cast<int16_t>(s < 0 ? (v + (1 << (-s - 1))) >> -s : v * (1 << s));
  }
}

void InverseDct8x8Add(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                      const int16_t aiCoeff[64]) {
  int32_t t[64];
  for (int32_t i = 0; i < 64; ++i) t[i] = aiCoeff[i];
  // The pass's right shifts drop bits, so swapping the row and column passes could change samples
  // and break the match with a decoder.
  for (int32_t y = 0; y < 8; ++y) Inverse8Pass(t + 8 * y, 1);  // along the horizontal frequencies
  for (int32_t x = 0; x < 8; ++x) Inverse8Pass(t + x, 8);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      pDst[y * iDstStride + x] = Clip255(pPred[y * iPredStride + x] + ((t[8 * y + x] + 32) >> 6));
    }
  }
}

int32_t SingleCoeffCost8x8(const int16_t aiScan[64]) {
  int32_t iCost = 0;
  int32_t i = 63;
  while (i >= 0 && aiScan[i] == 0) --i;
  while (i >= 0) {
    if (aiScan[i] > 1 || aiScan[i] < -1) return 9;
    int32_t iRun = 0;
    --i;
    while (i >= 0 && aiScan[i] == 0) {
      ++iRun;
      --i;
    }
    // Zeros above the highest level cost nothing. Ones at 0 and 5 cost 2 (run 4) plus 3 (run 0).
    // The sum is not capped at 9: four adjacent ones cost 12.
    iCost += iRun <= 3 ? 3 : (iRun <= 11 ? 2 : (iRun <= 23 ? 1 : 0));
  }
  return iCost;
}

}  // namespace h264enc
