// The residual kernels: the forward transforms against the matrix form of the H.264 core
// transform, each quantise-dequantise-reconstruct chain against the source it came from, the scans
// and block statistics against their definitions, and every table entry (NEON under emulation)
// against its portable form.
#include "h264enc/dsp/transform_quant.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/dsp/transform8x8.h"

namespace h264enc {
namespace {

// The quantised level of x in 32 bits: sign(x) * ((|x| + f) * m >> 16).
int16_t PlainLevel(int32_t x, uint16_t f, uint16_t m) {
  // The magnitude is taken in 32 bits, so -32768 becomes 32768 instead of overflowing.
  const uint32_t uiAbs = static_cast<uint32_t>(x < 0 ? -x : x);
  // The arithmetic is unsigned, so a large product wraps modulo 2^32 instead of being undefined:
  // 32768 + 65535 times 65535 is past 2^32. With m = 26214 and f = 0, x = 3 gives 78642 >> 16 = 1,
  // and x = 1 gives 0.
  const int32_t l = static_cast<int32_t>(((uiAbs + f) * m) >> 16);
  // The sign goes back on after the shift, which makes rounding symmetric about zero. The cast
  // then keeps the low 16 bits, since l can reach 65535 when the factors are arbitrary.
  return static_cast<int16_t>(x < 0 ? -l : l);
}

// The luma 4x4 block index of block position (bx, by) of a macroblock.
int32_t BlockIndex(int32_t bx, int32_t by) { return (by >> 1) * 8 + (bx >> 1) * 4 + (by & 1) * 2 + (bx & 1); }

// Source and prediction planes of stride 32 filled by one of a few content kinds.
struct Blocks {
  // One generator, seeded by the caller, feeds both planes sample by sample, so a given seed and
  // kind repeat exactly. The flat kind draws nothing and is the same for any seed.
  Blocks(uint32_t uiSeed, int32_t iKind) : aCur(32 * 32), aPred(32 * 32) {
    std::mt19937 rng(uiSeed);
    for (int32_t i = 0; i < 32 * 32; ++i) {
      switch (iKind) {
        case 0:  // noise
          aCur[i] = static_cast<uint8_t>(rng());
          aPred[i] = static_cast<uint8_t>(rng());
          break;
        case 1:  // the largest residuals of either sign
          aCur[i] = (rng() & 1) != 0 ? 255 : 0;
          // The complement makes each residual exactly +255 or -255, never 0.
          aPred[i] = static_cast<uint8_t>(255 - aCur[i]);
          break;
        case 2:  // a smooth picture and a close prediction
          // i % 32 is the column and i / 32 the row. The largest value is 100 + 93 + 31 + 8 = 232,
          // so the ramp never wraps, and since the two planes share it the residual stays within
          // +-8.
          aCur[i] = static_cast<uint8_t>(100 + (i % 32) * 3 + (i / 32) + static_cast<int32_t>(rng() % 9));
          aPred[i] = static_cast<uint8_t>(100 + (i % 32) * 3 + (i / 32) + static_cast<int32_t>(rng() % 9));
          break;
        default:  // a flat residual of 255
          aCur[i] = 255;
          aPred[i] = 0;
          break;
      }
    }
  }
  // Sample (x, y) of either plane is at 32 * y + x. The tests pass 32 as the stride and add
  // offsets to data(), so both planes must keep room for the largest block read from the largest
  // offset used.
  std::vector<uint8_t> aCur, aPred;
};

// Row k holds the weights of frequency k. The absolute sums of the rows are 4, 6, 4 and 6, so a
// coefficient can reach 6 * 6 * 255 = 9180 in magnitude.
constexpr int32_t kCf[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};

// Cf X Cf^T of the residual at (x, y).
void MatrixFdct4x4(const Blocks& b, int32_t x, int32_t y, int32_t aiOut[4][4]) {
  // d is the residual as [row][column], and the result is [vertical frequency][horizontal
  // frequency]. Callers rely on that when they compare it with row-order and column-order kernel
  // outputs.
  int32_t d[4][4], t[4][4];
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) d[r][c] = b.aCur[(y + r) * 32 + x + c] - b.aPred[(y + r) * 32 + x + c];
  }
  // The first product combines the rows of the residual, which is the vertical transform. It needs
  // no rounding or shift, so the result is exact.
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      t[i][j] = 0;
      for (int32_t k = 0; k < 4; ++k) t[i][j] += kCf[i][k] * d[k][j];
    }
  }
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      aiOut[i][j] = 0;
      // Swapping the indices of kCf multiplies by its transpose. A flat residual of 255 gives 1020
      // in t[0][j] and 4080 in aiOut[0][0], with zeros elsewhere.
      for (int32_t k = 0; k < 4; ++k) aiOut[i][j] += t[i][k] * kCf[j][k];
    }
  }
}

// The rows at the two ends of the QP range are pinned as literals, and the rows between are tied
// to each other by their ratios. A row has eight entries for sixteen positions: the pattern
// repeats after two lines and is symmetric, so one row serves blocks in row order and in column
// order.
TEST(TransformQuantTest, ConstantTables) {
  const uint16_t kRow0[8] = {26214, 16132, 26214, 16132, 16132, 10486, 16132, 10486};
  const uint16_t kRow51[8] = {73, 46, 73, 46, 46, 28, 46, 28};
  EXPECT_EQ(0, memcmp(kQuantMf4x4[0], kRow0, sizeof(kRow0)));
  EXPECT_EQ(0, memcmp(kQuantMf4x4[51], kRow51, sizeof(kRow51)));
  for (int32_t q = 0; q < 52; ++q) {
    for (int32_t i = 0; i < 8; ++i) {
      // The offsets are a sixth and a third of the step 2^16 / mf, to within rounding.
      const double fStep = 65536.0 / kQuantMf4x4[q][i];
      // At QP 0, entry 0, the step is 65536 / 26214 = 2.5 and a sixth of it is 0.417. With the
      // tolerance of 0.51, 0 is the one integer accepted.
      EXPECT_NEAR(kQuantFf4x4[q][i], fStep / 6, 0.5 + fStep / 6 * 0.03) << q << " " << i;
      // The step doubles every six QPs, so a third of the step at q is a sixth of the step at q +
      // 6. One table therefore serves both roundings, and it needs six rows beyond QP 51.
      EXPECT_NEAR(kQuantFf4x4[q + 6][i], fStep / 3, 0.5 + fStep / 3 * 0.03) << q << " " << i;
    }
    // Multiplier times dequantisation value is the same norm at every QP: 2^18 for class a.
    const double fA = static_cast<double>(kQuantMf4x4[q][0]) * kDequant4x4Table[q][0];
    EXPECT_NEAR(fA / (1 << 18), 1.0, 0.01) << q;
    for (int32_t p = 0; p < 64; ++p) {
      EXPECT_EQ(kQuantMf8x8[q][p], QuantMf8x8(q, p));
      EXPECT_EQ(kQuantFf8x8[q][p], QuantFf8x8(q, p));
      // The level scale has a row for each of the six QP remainders. The 8x8 dequantiser is handed
      // the whole table together with the QP.
      if (q < 6) {
        EXPECT_EQ(kLevelScale8x8Table[q][p], LevelScale8x8(q, p));
      }
    }
  }
}

// Expected values come from the matrix product or straight from the samples, so an error in
// ordering or in scale shows up as a mismatch at a definite coefficient.
TEST(TransformQuantTest, ForwardTransformsFollowTheMatrixForm) {
  for (int32_t iKind = 0; iKind < 4; ++iKind) {
    for (uint32_t uiSeed = 1; uiSeed <= 20; ++uiSeed) {
      const Blocks b(uiSeed, iKind);
      int16_t aiRow[16], aiQuad[64], aiTs[16], aiNxN[64];
      // The one-block form starts four samples in, at the place of the quad's block 1. The same
      // matrix result can then check both, the first as 4 * v + u and the second as 16 + 4 * u +
      // v.
      Fdct4x4C(aiRow, b.aCur.data() + 4, 32, b.aPred.data() + 4, 32);
      Fdct4x4QuadC(aiQuad, b.aCur.data(), 32, b.aPred.data(), 32);
      TsResidual4x4C(aiTs, b.aCur.data(), 32, b.aPred.data(), 32);
      ResidualNxNC(aiNxN, 8, b.aCur.data(), 32, b.aPred.data(), 32);
      int32_t m[4][4];
      MatrixFdct4x4(b, 4, 0, m);
      for (int32_t v = 0; v < 4; ++v) {
        for (int32_t u = 0; u < 4; ++u) {
          ASSERT_EQ(aiRow[4 * v + u], m[v][u]);
          ASSERT_EQ(aiQuad[16 + 4 * u + v], m[v][u]) << "top-right block, column order";
        }
      }
      for (int32_t q = 0; q < 4; ++q) {
        // Block q lies at column 4 * (q & 1) and row 4 * (q >> 1), so block 2 is at (0, 4), bottom
        // left.
        MatrixFdct4x4(b, 4 * (q & 1), 4 * (q >> 1), m);
        for (int32_t v = 0; v < 4; ++v) {
          for (int32_t u = 0; u < 4; ++u) ASSERT_EQ(aiQuad[16 * q + 4 * u + v], m[v][u]) << "block " << q;
        }
      }
      for (int32_t r = 0; r < 8; ++r) {
        for (int32_t c = 0; c < 8; ++c) {
          const int32_t d = b.aCur[r * 32 + c] - b.aPred[r * 32 + c];
          ASSERT_EQ(aiNxN[8 * r + c], d);
          if (r < 4 && c < 4) {
            // The transform-skip residual is stored back to front and scaled by 4: a difference of
            // 255 at the top left sample appears as 1020 at index 15.
            ASSERT_EQ(aiTs[15 - (4 * r + c)], 4 * d);
          }
        }
      }
      // The 8x8 transform equals the one the inter path already codes (raster order there).
      uint8_t aCur16[16 * 16];
      // The 8x8 quad transform takes no strides: it expects the source packed at 16 and the
      // prediction at 32. The source is therefore repacked while the prediction is passed as it
      // is.
      for (int32_t r = 0; r < 16; ++r) memcpy(aCur16 + 16 * r, b.aCur.data() + 32 * r, 16);
      int16_t ai8[256], aiRef[64];
      Fdct8x8QuadC(ai8, aCur16, b.aPred.data());
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t x = (k & 1) * 8, y = (k >> 1) * 8;
        ForwardDct8x8(aiRef, b.aCur.data() + 32 * y + x, 32, b.aPred.data() + 32 * y + x, 32);
        for (int32_t v = 0; v < 8; ++v) {
          // The quad output is in column order and the reference in raster order, so u and v
          // change places between the two indices.
          for (int32_t u = 0; u < 8; ++u) ASSERT_EQ(ai8[64 * k + 8 * u + v], aiRef[8 * v + u]) << k;
        }
      }
    }
  }
  // A residual of 1 everywhere is one DC coefficient of 16.
  uint8_t aOnes[16], aZeros[16];
  memset(aOnes, 1, sizeof(aOnes));
  memset(aZeros, 0, sizeof(aZeros));
  int16_t ai[16];
  Fdct4x4C(ai, aOnes, 4, aZeros, 4);
  // The DC weights are all 1, so it is the plain sum of sixteen ones. The other basis rows sum to
  // zero, which leaves the remaining coefficients at exactly 0.
  EXPECT_EQ(ai[0], 16);
  for (int32_t i = 1; i < 16; ++i) EXPECT_EQ(ai[i], 0);
}

// Forward, quantise, dequantise and reconstruct: the result is the source to within the
// quantiser's error, which grows with QP.
TEST(TransformQuantTest, FourByFourAndEightByEightChainsReproduceTheSource) {
  for (int32_t iQp : {0, 4, 12, 24, 36, 51}) {
    // The quantiser step is 0.625 at QP 0 and doubles every six QPs, giving 10 at QP 24.
    const double fStep = 0.625 * pow(2.0, iQp / 6.0);
    // The limit for a single sample is two steps plus 2 for rounding, truncated: 3 at QP 0 and 22
    // at QP 24.
    const int32_t iMaxErr = static_cast<int32_t>(2 + 2 * fStep);
    double fSum4 = 0, fSum8 = 0;
    for (int32_t iKind = 0; iKind < 3; ++iKind) {
      for (uint32_t uiSeed = 1; uiSeed <= 10; ++uiSeed) {
        const Blocks b(uiSeed * 7 + iQp, iKind);
        int16_t aiRow[16], aiQuad[64];
        Fdct4x4C(aiRow, b.aCur.data(), 32, b.aPred.data(), 32);
        Fdct4x4QuadC(aiQuad, b.aCur.data(), 32, b.aPred.data(), 32);
        // The one-block form rounds with the row at iQp, about a sixth of a step, while the quad
        // below uses the row at iQp + 6, about a third. Both share the multiplier row, so the two
        // roundings go through the same chain.
        QuantBlock4x4C(aiRow, kQuantFf4x4[iQp], kQuantMf4x4[iQp]);
        int16_t aiMax[4];
        QuantQuad4x4MaxC(aiQuad, kQuantFf4x4[iQp + 6], kQuantMf4x4[iQp], aiMax);
        for (int32_t k = 0; k < 4; ++k) {
          int32_t iMax = 0;
          for (int32_t i = 0; i < 16; ++i) iMax = std::max(iMax, abs(aiQuad[16 * k + i]));
          // The reported maxima are compared with the levels left in the buffer. This has to
          // happen before dequantisation overwrites them in place.
          ASSERT_EQ(aiMax[k], iMax);
        }
        DequantBlock4x4C(aiRow, kDequant4x4Table[iQp]);
        DequantQuad4x4C(aiQuad, kDequant4x4Table[iQp]);
        uint8_t aRow[16], aQuad[64];
        Idct4x4ReconC(aRow, 4, b.aPred.data(), 32, aiRow);
        // The quad writes its four blocks as one 8x8 picture of stride 8, in the block layout of
        // the forward transform.
        Idct4x4QuadReconC(aQuad, 8, b.aPred.data(), 32, aiQuad);
        for (int32_t r = 0; r < 8; ++r) {
          for (int32_t c = 0; c < 8; ++c) {
            const int32_t s = b.aCur[32 * r + c];
            ASSERT_LE(abs(aQuad[8 * r + c] - s), iMaxErr) << iQp << " " << iKind;
            fSum4 += abs(aQuad[8 * r + c] - s);
            if (r < 4 && c < 4) {
              ASSERT_LE(abs(aRow[4 * r + c] - s), iMaxErr) << iQp << " " << iKind;
            }
          }
        }
        uint8_t aCur16[256], aBuf[32 * 16];
        for (int32_t r = 0; r < 16; ++r) {
          memcpy(aCur16 + 16 * r, b.aCur.data() + 32 * r, 16);
          // The 8x8 reconstruction takes no prediction argument. It adds to what the buffer holds
          // at stride 32, so the prediction must be copied in first, at full width so that the
          // columns to the right can be checked too.
          memcpy(aBuf + 32 * r, b.aPred.data() + 32 * r, 32);
        }
        int16_t ai8[256];
        Fdct8x8QuadC(ai8, aCur16, b.aPred.data());
        for (int32_t k = 0; k < 4; ++k) {
          // The 8x8 quantiser takes the multipliers before the offsets, whereas the 4x4 quantisers
          // take the offsets first.
          QuantBlock8x8C(ai8 + 64 * k, kQuantMf8x8[iQp], kQuantFf8x8[iQp]);
          DequantBlock8x8C(ai8 + 64 * k, kLevelScale8x8Table, iQp);
        }
        Idct8x8QuadReconC(aBuf, ai8);
        for (int32_t r = 0; r < 16; ++r) {
          for (int32_t c = 0; c < 16; ++c) {
            const int32_t e = abs(aBuf[32 * r + c] - b.aCur[32 * r + c]);
            ASSERT_LE(e, iMaxErr) << iQp << " " << iKind;
            fSum8 += e;
          }
          // Columns 16 to 31 belong to the neighbouring area and must still hold the prediction.
          for (int32_t c = 16; c < 32; ++c) ASSERT_EQ(aBuf[32 * r + c], b.aPred[32 * r + c]) << "outside";
        }
      }
    }
    // Mean error: about a quarter of the step size, far below what a wrong scale gives.
    EXPECT_LT(fSum4 / (30 * 64), 0.5 + fStep / 2) << iQp;
    EXPECT_LT(fSum8 / (30 * 256), 0.5 + fStep / 2) << iQp;
  }
}

// The inverse butterflies in 32 bits, rows then columns, on a block in raster order.
void PlainIdct4x4(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                  const int16_t aiCoef[16]) {
  int32_t t[16];
  for (int32_t i = 0; i < 16; ++i) t[i] = aiCoef[i];
  for (int32_t k = 0; k < 8; ++k) {
    // The first four rounds walk the rows with step 1 and the last four the columns with step 4.
    // The order matters, because the halvings drop a bit and columns first could round
    // differently.
    int32_t* d = k < 4 ? t + 4 * k : t + (k - 4);
    const int32_t s = k < 4 ? 1 : 4;
    // All four intermediate values are taken before any output is stored, since d is both the
    // input and the output.
    const int32_t e0 = d[0] + d[2 * s], e1 = d[0] - d[2 * s];
    const int32_t e2 = (d[s] >> 1) - d[3 * s], e3 = d[s] + (d[3 * s] >> 1);
    d[0] = e0 + e3;
    d[s] = e1 + e2;
    d[2 * s] = e1 - e2;
    d[3 * s] = e0 - e3;
  }
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      // Adding 32 before the shift by 6 rounds to nearest: a lone DC of 32 adds 1 to each sample
      // and a DC of 31 adds nothing.
      const int32_t v = pPred[y * iPredStride + x] + ((t[4 * y + x] + 32) >> 6);
      pDst[y * iDstStride + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

// Blocks whose coefficients all lie within +-2672 take 16-bit lanes. At that bound and one past
// it, with the signs that grow each output most through both passes, and with one coefficient
// past it among small ones, the quad and the one-block forms match the 32-bit butterflies on
// black, white and noisy predictions.
TEST(TransformQuantTest, ReconstructionHoldsAtTheNarrowLaneBound) {
  // Sign patterns over a block's four coefficients of a row or column that grow output 0 to 3.
  static const int32_t kGrow[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  // Black clips negative residuals and white clips positive ones, so each sign is also seen
  // unclipped on the opposite plane.
  std::vector<uint8_t> aFlat0(32 * 32, 0), aFlat255(32 * 32, 255);
  const Blocks b(17, 0);
  const uint8_t* const kPreds[3] = {aFlat0.data(), aFlat255.data(), b.aPred.data()};
  std::mt19937 rng(3);
  // One pass can grow a value 3.5 times, by three full terms and one halved. From 2672 the passes
  // reach 9352 and then 32732, and the rounding 32 makes 32764, which still fits 16 bits. From
  // 2673 they reach 9355, then 32742, and the sum 32774 does not fit.
  for (const int32_t iBound : {2672, 2673}) {
    for (int32_t iCase = 0; iCase < 36; ++iCase) {
      int16_t aiQuad[64];
      for (int32_t k = 0; k < 4; ++k) {
        for (int32_t u = 0; u < 4; ++u) {
          for (int32_t v = 0; v < 4; ++v) {
            int32_t c = 0;
            if (iCase < 32) {
              // Case bits: sign, the horizontal pattern, the vertical one; a block per pair.
              const int32_t iSign = (iCase & 1) != 0 ? -1 : 1;
              // Case 5, binary 00101, has a negative sign, horizontal pattern 2 and vertical
              // pattern 0 + k. Adding k gives the quad's four blocks four different vertical
              // patterns in a single call.
              c = iSign * kGrow[(iCase >> 1) & 3][u] * kGrow[((iCase >> 3) + k) & 3][v] * iBound;
            } else {
              c = static_cast<int32_t>(rng() % 201) - 100;
            }
            aiQuad[16 * k + 4 * u + v] = static_cast<int16_t>(c);
          }
        }
      }
      // The last four cases put the large value at 0, 21, 42 and 63, which are positions 0, 5, 10
      // and 15 of blocks 0 to 3. One block alone crosses the limit while its neighbours stay
      // within +-100.
      if (iCase >= 32) aiQuad[(iCase - 32) * 21 % 64] = static_cast<int16_t>(iCase % 2 != 0 ? -iBound : iBound);
      for (const uint8_t* pPred : kPreds) {
        uint8_t aQuad[64];
        Idct4x4QuadReconC(aQuad, 8, pPred, 32, aiQuad);
        for (int32_t k = 0; k < 4; ++k) {
          int16_t aiRow[16];
          for (int32_t v = 0; v < 4; ++v) {
            // The one-block form and the reference read row order, so each block is transposed out
            // of the quad's column order.
            for (int32_t u = 0; u < 4; ++u) aiRow[4 * v + u] = aiQuad[16 * k + 4 * u + v];
          }
          const int32_t x = 4 * (k & 1), y = 4 * (k >> 1);
          uint8_t aRow[16], aRef[16];
          Idct4x4ReconC(aRow, 4, pPred + 32 * y + x, 32, aiRow);
          PlainIdct4x4(aRef, 4, pPred + 32 * y + x, 32, aiRow);
          // The one-block form is held to the reference first and the quad after it, so a failure
          // message tells which of the two differs.
          ASSERT_EQ(0, memcmp(aRow, aRef, sizeof(aRef))) << iBound << " case " << iCase << " block " << k;
          for (int32_t r = 0; r < 4; ++r) {
            ASSERT_EQ(0, memcmp(aRef + 4 * r, aQuad + 8 * (y + r) + x, 4))
                << iBound << " case " << iCase << " quad block " << k;
          }
        }
      }
    }
  }
}

// The quad form (column order) gives the samples of the one-block form (row order) block by block,
// for the coefficient patterns it may take short cuts on: none, a DC alone (small, large, of either
// sign, clipping), a DC with one AC level at the last or the first position, a full block, and a
// full block at the ends of the 16-bit range (residuals far past what a sample can clip to).
TEST(TransformQuantTest, QuadReconstructionEqualsTheOneBlockForm) {
  const Blocks b(5, 0);
  std::mt19937 rng(9);
  // The block number is added to the pattern, so each of the eight patterns appears in each of the
  // four positions, and the blocks of one call always differ in kind.
  for (int32_t iPattern = 0; iPattern < 8; ++iPattern) {
    for (int32_t iRound = 0; iRound < 50; ++iRound) {
      int16_t aiQuad[64] = {};
      for (int32_t k = 0; k < 4; ++k) {
        int16_t* c = aiQuad + 16 * k;
        // The DC is drawn even for blocks that do not use it. It lies between -2000 and 2000.
        const int16_t iDc = static_cast<int16_t>(static_cast<int32_t>(rng() % 4001) - 2000);
        switch ((iPattern + k) % 8) {
          case 0: break;
          // The DC is cut to +-50 here, around the rounding threshold: 50 gives (50 + 32) >> 6 =
          // 1, 20 gives 0 and -50 gives -1.
          case 1: c[0] = static_cast<int16_t>(iDc / 40); break;
          case 2: c[0] = iDc; break;
          // 30000 becomes a residual of 469, more than the sample range, so the result clips
          // whatever the prediction is.
          case 3: c[0] = static_cast<int16_t>(iDc > 0 ? 30000 : -30000); break;
          case 4: c[0] = iDc; c[15] = static_cast<int16_t>(iDc / 8 + 1); break;
          // In column order index 1 is the first vertical frequency, directly after the DC in
          // memory. The case before it uses index 15, the far end of the block.
          case 5: c[0] = iDc; c[1] = 64; break;
          case 6:
            for (int32_t i = 0; i < 16; ++i) c[i] = static_cast<int16_t>(rng() % 2 != 0 ? 32767 : -32768);
            break;
          default:
            for (int32_t i = 0; i < 16; ++i) c[i] = static_cast<int16_t>(static_cast<int32_t>(rng() % 2001) - 1000);
        }
      }
      uint8_t aQuad[64];
      Idct4x4QuadReconC(aQuad, 8, b.aPred.data(), 32, aiQuad);
      for (int32_t k = 0; k < 4; ++k) {
        int16_t aiRow[16];
        for (int32_t v = 0; v < 4; ++v) {
          for (int32_t u = 0; u < 4; ++u) aiRow[4 * v + u] = aiQuad[16 * k + 4 * u + v];
        }
        const int32_t x = 4 * (k & 1), y = 4 * (k >> 1);
        uint8_t aRow[16];
        Idct4x4ReconC(aRow, 4, b.aPred.data() + 32 * y + x, 32, aiRow);
        for (int32_t r = 0; r < 4; ++r) {
          ASSERT_EQ(0, memcmp(aRow + 4 * r, aQuad + 8 * (y + r) + x, 4)) << iPattern << " block " << k;
        }
      }
    }
  }
}

// An Intra 16x16 macroblock whose residual is constant per 4x4 block is coded by its DC levels
// alone: DC transform, flat quantisation, one of the two dequantisation paths, DC-only recon.
TEST(TransformQuantTest, LumaDcChainReproducesBlockMeans) {
  std::mt19937 rng(5);
  for (int32_t iQp = 0; iQp < 52; ++iQp) {
    for (int32_t iCase = 0; iCase < 3; ++iCase) {
      uint8_t aCur[256], aPred[256];
      int32_t aiOffset[16];
      // An independent offset per block makes a misplaced DC visible. The third case fixes the
      // offset at 255 to reach the largest transform output.
      for (int32_t k = 0; k < 16; ++k) aiOffset[k] = iCase == 2 ? 255 : static_cast<int32_t>(rng() % 511) - 255;
      for (int32_t i = 0; i < 256; ++i) {
        // k is the raster number of the 4x4 block: sample 70 is at column 6, row 4, which gives 4
        // * 1 + 1 = 5.
        const int32_t k = 4 * (i / 64) + (i % 16) / 4;
        // The prediction is chosen so that adding the offset never leaves 0 to 255. For offsets of
        // 0 or more, the first case predicts black and the second predicts 255 minus the offset,
        // which puts the source at white; negative offsets start from white.
        aPred[i] = static_cast<uint8_t>(aiOffset[k] >= 0 ? (iCase == 0 ? 0 : 255 - aiOffset[k]) : 255);
        aCur[i] = static_cast<uint8_t>(aPred[i] + aiOffset[k]);
      }
      int16_t aiArea[256], aiDc[16];
      for (int32_t by = 0; by < 4; ++by) {
        for (int32_t bx = 0; bx < 4; ++bx) {
          // Coefficients are stored in coding order, not raster order: the block at (1, 1) goes to
          // slot 3 and the one at (2, 0) to slot 4. The DC transform picks its inputs by that
          // order.
          Fdct4x4C(aiArea + 16 * BlockIndex(bx, by), aCur + 64 * by + 4 * bx, 16, aPred + 64 * by + 4 * bx, 16);
        }
      }
      LumaDcTransformC(aiDc, aiArea);
      if (iCase == 2) { // the flat residual of 255
        // Each block's DC is 16 * 255 = 4080, the sixteen add up to 65280, and the transform's
        // halving brings that to 32640, which fits 16 bits.
        EXPECT_EQ(aiDc[0], 32640);
      }
      // The largest offsets: the intra row at QP + 6, doubled.
      QuantFlat16C(aiDc, static_cast<uint16_t>(2 * kQuantFf4x4[iQp + 6][0]),
                   static_cast<uint16_t>(kQuantMf4x4[iQp][0] >> 1));
      // The later path scales by the table entry divided by four. That is exact from QP 12 on,
      // where the entry is a multiple of 4; at QP 0 the entry is 10 and the shift would lose its
      // remainder. The low path runs the inverse Hadamard as a separate call before scaling, while
      // the other does both in one.
      if (iQp <= 11) {
        Hadamard4x4(aiDc);
        LumaDcDequantLowQp(aiDc, iQp);
      } else {
        LumaDcDequantInverseC(aiDc, kDequant4x4Table[iQp][0] >> 2);
      }
      uint8_t aRec[256];
      DcOnlyRecon16x16C(aRec, 16, aPred, 16, aiDc);
      // Within half a quantiser step plus rounding; a wrong scale or order is off by the offsets.
      const double fTol = 1.0 + 0.625 * pow(2.0, iQp / 6.0) / 2;
      for (int32_t i = 0; i < 256; ++i) {
        ASSERT_LE(abs(aRec[i] - aCur[i]), fTol) << "QP " << iQp << " case " << iCase << " sample " << i;
      }
    }
  }
}

TEST(TransformQuantTest, ChromaDcChainAndItsLevelTest) {
  std::mt19937 rng(9);
  for (int32_t iQp = 0; iQp < 52; ++iQp) {
    // Doubling the offset and halving the multiplier is the same as quantising half the
    // coefficient: (|x| + 2f) * (m / 2) equals (|x| / 2 + f) * m.
    const uint16_t uiFf = static_cast<uint16_t>(2 * kQuantFf4x4[iQp][0]);
    const uint16_t uiMf = static_cast<uint16_t>(kQuantMf4x4[iQp][0] >> 1);
    for (int32_t iTrial = 0; iTrial < 40; ++iTrial) {
      uint8_t aCur[64], aPred[64];
      int32_t aiOffset[4];
      // Twenty trials use offsets up to +-255 and twenty use +-4. The small ones quantise to
      // nothing at high QP: with 4 everywhere the DC sum is 256, and at QP 51 (256 + about 300) *
      // 36 >> 16 is 0. Both answers of the level test are therefore met.
      for (int32_t k = 0; k < 4; ++k) aiOffset[k] = static_cast<int32_t>(rng() % (iTrial < 20 ? 511 : 9)) - (iTrial < 20 ? 255 : 4);
      for (int32_t i = 0; i < 64; ++i) {
        // The quadrant number for a packed 8x8 block: sample 37 is at column 5, row 4, so k = 2 +
        // 1 = 3.
        const int32_t k = 2 * (i / 32) + (i % 8) / 4;
        aPred[i] = static_cast<uint8_t>(aiOffset[k] >= 0 ? 0 : 255);
        aCur[i] = static_cast<uint8_t>(aPred[i] + aiOffset[k]);
      }
      int16_t aiBlocks[64];
      for (int32_t k = 0; k < 4; ++k) {
        const int32_t o = 32 * (k >> 1) + 4 * (k & 1);
        Fdct4x4C(aiBlocks + 16 * k, aCur + o, 8, aPred + o, 8);
      }
      // The test must run before the transform below, which clears the four DC positions in
      // aiBlocks.
      const int32_t iHas = ChromaDcHasLevelC(aiBlocks, uiFf, uiMf);
      int16_t aiLevels[4], aiCopy[4];
      // The levels are written to two places and the result is positive when at least one is
      // nonzero. The first copy is then dequantised in place.
      const int32_t n = ChromaDcTransformQuantC(aiBlocks, uiFf, uiMf, aiLevels, aiCopy);
      ASSERT_EQ(iHas, n > 0 ? 1 : 0) << iQp;
      ASSERT_EQ(0, memcmp(aiLevels, aiCopy, sizeof(aiCopy)));
      // The DCs must be gone from the blocks, since their levels are now carried separately from
      // the AC coefficients.
      for (int32_t k = 0; k < 4; ++k) ASSERT_EQ(aiBlocks[16 * k], 0);
      ChromaDcDequantInverse(aiLevels, kDequant4x4Table[iQp][0]);
      const double fTol = 1.0 + 0.625 * pow(2.0, iQp / 6.0) / 2;
      for (int32_t k = 0; k < 4; ++k) {
        int16_t aiCoef[16] = {};
        // The dequantised DC is placed alone in a block. The residual is flat per block, so the AC
        // coefficients are zero and nothing is lost by leaving them out.
        aiCoef[0] = aiLevels[k];
        uint8_t aRec[16];
        const int32_t o = 32 * (k >> 1) + 4 * (k & 1);
        Idct4x4ReconC(aRec, 4, aPred + o, 8, aiCoef);
        for (int32_t i = 0; i < 16; ++i) ASSERT_LE(abs(aRec[i] - aCur[o + 8 * (i / 4) + i % 4]), fTol) << iQp;
      }
    }
  }
}

TEST(TransformQuantTest, QuantisationExamples) {
  int16_t ai[16] = {1}, aj[16] = {-3};
  // Rounding at QP 0 adds 0 for this entry, so 1 becomes 26214 >> 16 = 0 and -3 becomes -(78642 >>
  // 16) = -1.
  QuantBlock4x4C(ai, kQuantFf4x4[0], kQuantMf4x4[0]);
  QuantBlock4x4C(aj, kQuantFf4x4[0], kQuantMf4x4[0]);
  EXPECT_EQ(ai[0], 0);
  EXPECT_EQ(aj[0], -1);
  // Sign symmetry and the 8x8 zero test.
  int16_t a8[64], b8[64];
  // The values run from -1200 to 1131 and cover both signs. The negated copy must give exactly
  // negated levels, which a shift applied to a signed product would not.
  for (int32_t i = 0; i < 64; ++i) a8[i] = static_cast<int16_t>(i * 37 - 1200);
  for (int32_t i = 0; i < 64; ++i) b8[i] = static_cast<int16_t>(-a8[i]);
  EXPECT_NE(QuantBlock8x8C(a8, kQuantMf8x8[20], kQuantFf8x8[20]), 0);
  QuantBlock8x8C(b8, kQuantMf8x8[20], kQuantFf8x8[20]);
  for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(a8[i], -b8[i]);
  int16_t aSmall[64] = {3, -2, 1};
  // The return value tells the caller whether any level survived. At QP 40 values of 3 and less
  // all round to zero.
  EXPECT_EQ(QuantBlock8x8C(aSmall, kQuantMf8x8[40], kQuantFf8x8[40]), 0);
  // The transform-skip quantiser uses entry 0 for every position and reports the largest level.
  int16_t aTs[16], aTsRef[16], iMax = -1;
  for (int32_t i = 0; i < 16; ++i) aTs[i] = aTsRef[i] = static_cast<int16_t>((i - 8) * 90);
  TsQuant4x4Max(aTs, kQuantFf4x4[10], kQuantMf4x4[10], &iMax);
  QuantFlat16C(aTsRef, kQuantFf4x4[10][0], kQuantMf4x4[10][0]);
  EXPECT_EQ(0, memcmp(aTs, aTsRef, sizeof(aTs)));
  // The inputs run from -720 to 630, so the largest magnitude is at index 0 and comes from a
  // negative level.
  EXPECT_EQ(iMax, abs(aTs[0]));
  int16_t aZero[16] = {};
  TsQuant4x4Max(aZero, kQuantFf4x4[10], kQuantMf4x4[10], &iMax);
  // A block of zeros must overwrite the maximum left by the earlier call with 0.
  EXPECT_EQ(iMax, 0);
}

// The 4x4 quantisers work in 16-bit lanes; over any coefficients and any rounding and scale
// entries they give the levels of the 32-bit form (|x| + f) * m >> 16 with x's sign, and the
// largest magnitudes, the extreme values and wrapping products included.
TEST(TransformQuantTest, FourByFourQuantisersEqualTheThirtyTwoBitForm) {
  std::mt19937 r(11);
  for (int32_t iRound = 0; iRound < 4000; ++iRound) {
    uint16_t aFf[8], aMf[8];
    int16_t a[64], aBlock[64], aQuad[64], aRef[64];
    for (int32_t i = 0; i < 8; ++i) {
      const bool bTable = iRound % 2 == 0;
      // Even rounds use real table rows, and odd rounds use any 16-bit factors, for which the
      // product can pass 2^32 and the level can pass 16 bits.
      aFf[i] = bTable ? kQuantFf4x4[iRound % 52][i] : static_cast<uint16_t>(r());
      aMf[i] = bTable ? kQuantMf4x4[iRound % 52][i] : static_cast<uint16_t>(r());
    }
    for (int32_t i = 0; i < 64; ++i) {
      const int32_t iPick = static_cast<int32_t>(r() % 8);
      a[i] = iPick == 0 ? -32768 : (iPick == 1 ? 32767 : static_cast<int16_t>(r()));
      // Every third round keeps to +-9180, the range the forward 4x4 transform can produce.
      if (iRound % 3 == 0) a[i] = static_cast<int16_t>(static_cast<int32_t>(r() % 18361) - 9180);
      aBlock[i] = aQuad[i] = a[i];
      // The eight entries repeat over the sixteen positions, hence i & 7. The reference is
      // computed before the kernels run, because they overwrite their input.
      aRef[i] = PlainLevel(a[i], aFf[i & 7], aMf[i & 7]);
    }
    int16_t aiMax[4];
    QuantQuad4x4MaxC(a, aFf, aMf, aiMax);
    QuantQuad4x4C(aQuad, aFf, aMf);
    for (int32_t i = 0; i < 64; i += 16) QuantBlock4x4C(aBlock + i, aFf, aMf);
    ASSERT_EQ(0, memcmp(a, aRef, sizeof(a))) << iRound;
    ASSERT_EQ(0, memcmp(aQuad, aRef, sizeof(a))) << iRound;
    ASSERT_EQ(0, memcmp(aBlock, aRef, sizeof(a))) << iRound;
    for (int32_t k = 0; k < 4; ++k) {
      int32_t iMax = 0;
      for (int32_t i = 0; i < 16; ++i) iMax = std::max(iMax, abs(static_cast<int32_t>(aRef[16 * k + i])));
      // The reference maximum is narrowed to 16 bits like the kernel's. A level of -32768 has
      // magnitude 32768, which becomes -32768 again when stored.
      ASSERT_EQ(aiMax[k], static_cast<int16_t>(iMax)) << iRound;
    }
  }
}

// The quad quantiser takes a shorter way when every rounding and scale entry is below 2^15; at
// that edge and one step past it, in a single entry, its levels and maxima stay the 32-bit form's
// on the 16-bit extremes and on random coefficients.
TEST(TransformQuantTest, QuadQuantiserWithMaximaHoldsAtTheNarrowEntryEdge) {
  struct Case {
    uint16_t uiF, uiM;   // every entry
    int32_t iOdd;        // entry given uiOddF and uiOddM, or -1
    uint16_t uiOddF, uiOddM;
  };
  // With both factors 0x7FFF, the sum for -32768 is 65535, which still fits 16 unsigned bits, and
  // the level is 32766. An offset of 0x8000 makes the sum 65536, one bit too many. Some rows put
  // the larger value in a single entry, so a test of the entries that misses one would show.
  const Case kCases[] = {
      {0x7FFF, 0x7FFF, -1, 0, 0},      {0, 0x7FFF, -1, 0, 0},           {0x7FFF, 1, -1, 0, 0},
      {0x7FFF, 0x7FFF, 3, 0x8000, 0x7FFF}, {0x7FFF, 0x7FFF, 5, 0x7FFF, 0x8000},
      {0x2AAA, 0x6666, 0, 0xFFFF, 0xFFFF}, {0, 0, -1, 0, 0},           {0x8000, 0x8000, -1, 0, 0},
      {0, 0x8000, -1, 0, 0},
  };
  std::mt19937 r(5);
  for (const Case& k : kCases) {
    uint16_t aFf[8], aMf[8];
    for (int32_t i = 0; i < 8; ++i) {
      aFf[i] = i == k.iOdd ? k.uiOddF : k.uiF;
      aMf[i] = i == k.iOdd ? k.uiOddM : k.uiM;
    }
    for (int32_t iFill = 0; iFill < 4; ++iFill) {
      int16_t a[64], aRef[64];
      for (int32_t i = 0; i < 64; ++i) {
        const int16_t kExtreme[4] = {-32768, 32767, -32767, 0};
        // The values repeat every 4 positions and the entries every 8, so within one fill an entry
        // meets a single value. Rotating by iFill shows entry 3, for example, 0, then -32768, then
        // 32767; the last fill is random.
        a[i] = iFill < 3 ? kExtreme[(i + iFill) % 4] : static_cast<int16_t>(r());
        aRef[i] = PlainLevel(a[i], aFf[i & 7], aMf[i & 7]);
      }
      int16_t aiMax[4];
      QuantQuad4x4MaxC(a, aFf, aMf, aiMax);
      ASSERT_EQ(0, memcmp(a, aRef, sizeof(a))) << k.uiF << " " << k.iOdd << " " << iFill;
      for (int32_t b = 0; b < 4; ++b) {
        int32_t iMax = 0;
        for (int32_t i = 0; i < 16; ++i) iMax = std::max(iMax, abs(static_cast<int32_t>(aRef[16 * b + i])));
        ASSERT_EQ(aiMax[b], static_cast<int16_t>(iMax)) << k.uiF << " " << k.iOdd << " " << iFill << " " << b;
      }
    }
  }
}

// The lane forms keep the low 16 bits of each product, as the plain product does, on table rows
// and on arbitrary ones, with levels at the 16-bit extremes.
TEST(TransformQuantTest, FourByFourDequantisersEqualThePlainProduct) {
  std::mt19937 r(23);
  for (int32_t iRound = 0; iRound < 2000; ++iRound) {
    uint16_t aRow[8];
    for (int32_t i = 0; i < 8; ++i) {
      aRow[i] = iRound % 2 == 0 ? kDequant4x4Table[iRound % 52][i] : static_cast<uint16_t>(r());
      // 65535 is -1 modulo 2^16, so a level of 5 must come out as -5.
      if (iRound % 7 == 1) aRow[i] = 65535;
    }
    int16_t aQuad[64], aBlock[64], aRef[64];
    for (int32_t i = 0; i < 64; ++i) {
      const int32_t iPick = static_cast<int32_t>(r() % 8);
      aQuad[i] = iPick == 0 ? -32768 : (iPick == 1 ? 32767 : (iPick == 2 ? 0 : static_cast<int16_t>(r())));
      if (iRound % 3 == 0) aQuad[i] = static_cast<int16_t>(static_cast<int32_t>(r() % 61) - 30);
      aBlock[i] = aQuad[i];
      // The reference multiplies in unsigned arithmetic and cuts to 16 bits, so large products
      // wrap in a defined way. The kernels must wrap likewise rather than saturate.
      aRef[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(aQuad[i]) * aRow[i & 7]));
    }
    DequantQuad4x4C(aQuad, aRow);
    for (int32_t i = 0; i < 64; i += 16) DequantBlock4x4C(aBlock + i, aRow);
    ASSERT_EQ(0, memcmp(aQuad, aRef, sizeof(aRef))) << iRound;
    ASSERT_EQ(0, memcmp(aBlock, aRef, sizeof(aRef))) << iRound;
  }
}

// The cost from the mask's gaps against the walk down the block, on blocks from empty to full
// and at the 16-bit extremes.
TEST(TransformQuantTest, SingleCoefficientCostEqualsTheWalk) {
  // The walk goes from the last coefficient to the first and charges each by the number of zeros
  // directly before it in scan order. With nonzeros at 0 and 3, the gap of two costs 2 and the
  // coefficient at 0 costs 3, in all 5.
  auto Walk = [](const int16_t* p) {
    static const int32_t kWeight[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    int32_t iCost = 0, iRun = 0;
    bool bSeen = false;
    for (int32_t i = 15; i >= 0; --i) {
      if (p[i] == 0) {
        ++iRun;
        continue;
      }
      // Zeros above the highest coefficient are not charged, so the first nonzero met just starts
      // the count. Values do not matter, only whether they are zero.
      if (bSeen) iCost += kWeight[iRun];
      bSeen = true;
      iRun = 0;
    }
    // The lowest coefficient is charged here, as the loop ends before its run is used. A lone
    // coefficient at 15 has a run of 15, the last weight, and an empty block costs 0.
    return bSeen ? iCost + kWeight[iRun] : 0;
  };
  std::mt19937 r(31);
  for (int32_t iRound = 0; iRound < 20000; ++iRound) {
    int16_t a[16];
    // Density 0 gives an empty block and 16 a full one.
    const uint32_t uiDensity = static_cast<uint32_t>(iRound % 17);  // in sixteenths
    for (int16_t& v : a) {
      v = 0;
      if (r() % 16 >= uiDensity) continue;
      const uint32_t uiPick = r() % 8;
      v = static_cast<int16_t>(uiPick == 0 ? -32768 : (uiPick == 1 ? 32767 : (uiPick < 5 ? 1 : -1)));
    }
    ASSERT_EQ(SingleCoeffCost4x4C(a), Walk(a)) << iRound;
  }
}

TEST(TransformQuantTest, TransformSkipReconstructsTheResidual) {
  // Levels of 16 e, in the reversed order, add back exactly e.
  uint8_t aPred[16];
  for (int32_t e = -255; e <= 255; ++e) {
    for (int32_t i = 0; i < 16; ++i) aPred[i] = static_cast<uint8_t>(e >= 0 ? i : 255 - i);
    int16_t aiCoef[16];
    uint8_t aCur[16], aRec[16];
    // Where the prediction plus e leaves 0 to 255 the source wraps, and the real residual is 256
    // away from e: with e = 255 and prediction 1, the source is 0 and the residual -1. The check
    // below compares with the source, so it holds there too.
    for (int32_t i = 0; i < 16; ++i) aCur[i] = static_cast<uint8_t>(aPred[i] + e);
    TsResidual4x4C(aiCoef, aCur, 4, aPred, 4);
    // The forward step has already scaled by 4. Another factor of 4 gives the 16 that the
    // reconstruction divides out, and the largest value is 4080.
    for (int32_t i = 0; i < 16; ++i) aiCoef[i] = static_cast<int16_t>(aiCoef[i] * 4);
    TsRecon4x4C(aRec, 4, aPred, 4, aiCoef);
    ASSERT_EQ(0, memcmp(aRec, aCur, 16)) << e;
  }
  int16_t ai[16];
  for (int32_t i = 0; i < 16; ++i) ai[i] = static_cast<int16_t>(i - 7);
  TsDequant4x4C(ai, kDequant4x4Table[30]);
  // One entry scales every position, unlike the ordinary 4x4 dequantiser, which picks an entry by
  // position.
  for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(ai[i], (i - 7) * kDequant4x4Table[30][0]);
}

TEST(TransformQuantTest, ScansAndStatistics) {
  int16_t aiRow[16], aiCol[16], aiA[16], aiB[16];
  // Each value names its raster position, so a scan's output can be read directly as a list of
  // positions.
  for (int32_t i = 0; i < 16; ++i) aiRow[i] = static_cast<int16_t>(100 + i);
  for (int32_t v = 0; v < 4; ++v) {
    for (int32_t u = 0; u < 4; ++u) aiCol[4 * u + v] = aiRow[4 * v + u];
  }
  ZigzagScan4x4C(aiA, aiRow);
  ZigzagScan4x4ColC(aiB, aiCol);
  EXPECT_EQ(0, memcmp(aiA, aiB, sizeof(aiA)));
  const int16_t kZigzag[16] = {100, 101, 104, 108, 105, 102, 103, 106, 109, 112, 113, 110, 107, 111, 114, 115};
  EXPECT_EQ(0, memcmp(aiA, kZigzag, sizeof(aiA)));
  // The marker shows that the AC scan writes slot 15. It moves the scan down by one, without the
  // DC, and must fill the freed slot with 0.
  aiB[15] = 77;
  ZigzagScanAc4x4ColC(aiB, aiCol);
  EXPECT_EQ(0, memcmp(aiB, aiA + 1, 15 * sizeof(int16_t)));
  EXPECT_EQ(aiB[15], 0);
  TsScan4x4C(aiA, aiRow);
  // This order differs from the zig-zag at positions 3, 4, 6 and 7: it visits 5 before 8, and 6
  // before 3.
  const int16_t kTs[16] = {100, 101, 104, 105, 108, 102, 106, 103, 109, 112, 113, 110, 107, 111, 114, 115};
  EXPECT_EQ(0, memcmp(aiA, kTs, sizeof(aiA)));
  // The 8x8 scan is the frame zig-zag of the raster-order path, on column-order blocks.
  int16_t ai64[64], aiOut[64];
  for (int32_t i = 0; i < 64; ++i) ai64[i] = static_cast<int16_t>(i);
  ZigzagScan8x8ColC(aiOut, ai64);
  for (int32_t k = 0; k < 64; ++k) {
    const int32_t r = Zigzag8x8()[k];
    // The table gives raster positions, and swapping row and column gives the column-order index.
    // Raster 1, at column 1 of row 0, is index 8.
    EXPECT_EQ(aiOut[k], 8 * (r & 7) + (r >> 3)) << k;
  }

  struct Case {
    std::vector<int32_t> aiNonZero;  // index:value pairs
    int32_t iLast16, iCount16, iCost4, iCost8;
  };
  // The expected costs are written as one term per gap. A value of 2 at position 0 costs 9 in the
  // 8x8 form but still 3 in the 4x4 form, which ignores size. For nonzeros at 1 and 7 the gaps are
  // 5 and 1, so the 4x4 cost is 1 + 2.
  const Case kCases[] = {
      {{}, -1, 0, 0, 0},
      {{0, 1}, 0, 1, 3, 3},
      {{0, 2}, 0, 1, 3, 9},
      {{0, 1, 3, -1}, 3, 2, 3 + 2, 3 + 3},
      {{15, 1}, 15, 1, 0, 1},
      {{1, 1, 7, 1}, 7, 2, 1 + 2, 2 + 3},
      {{5, -1, 9, 1, 12, 1}, 12, 3, 2 + 1 + 1, 3 + 2 + 3},
  };
  auto RefLast = [](const int16_t* p, int32_t n) {
    int32_t iLast = -1;
    for (int32_t i = 0; i < n; ++i) {
      if (p[i] != 0) iLast = i;
    }
    return iLast;
  };
  for (const Case& c : kCases) {
    int16_t a16[16] = {}, a64[64] = {};
    for (size_t k = 0; k < c.aiNonZero.size(); k += 2) {
      a16[c.aiNonZero[k]] = static_cast<int16_t>(c.aiNonZero[k + 1]);
      a64[c.aiNonZero[k]] = static_cast<int16_t>(c.aiNonZero[k + 1]);
    }
    const int32_t iFirst = c.aiNonZero.empty() ? -1 : c.aiNonZero[0];
    EXPECT_EQ(LastIndex16C(a16), c.iLast16) << iFirst;
    // The AC form looks at the first 15 entries, so a lone coefficient at 15 gives -1.
    EXPECT_EQ(LastIndexAcC(a16), RefLast(a16, 15)) << iFirst;
    EXPECT_EQ(LastIndex4C(a16), RefLast(a16, 4)) << iFirst;
    EXPECT_EQ(LastIndex64C(a64), c.iLast16) << iFirst;
    EXPECT_EQ(CountNonZero16C(a16), c.iCount16) << iFirst;
    EXPECT_EQ(SingleCoeffCost4x4C(a16), c.iCost4) << iFirst;
    EXPECT_EQ(SingleCoeffCost8x8C(a64), c.iCost8) << iFirst;
  }
  int16_t a64[64] = {};
  a64[63] = -1;
  EXPECT_EQ(LastIndex64C(a64), 63);
  // A single one this far down has 63 zeros before it and costs nothing, although the block is not
  // empty.
  EXPECT_EQ(SingleCoeffCost8x8C(a64), 0);
}

// ---- Every entry of the table (the NEON forms under emulation) against the portable form ----

struct CoeffSets {
  // Coefficient blocks of the kinds the encoder makes: transform outputs of the test planes,
  // sparse levels, all zero, and the extreme values.
  std::vector<std::vector<int16_t>> a;
  // Each set is 256 coefficients, sixteen 4x4 blocks. The position of a set in the list decides
  // the QP step and the prediction kind it is tested with, so inserting a set shifts those for the
  // sets after it.
  CoeffSets() {
    std::mt19937 rng(77);
    for (int32_t iKind = 0; iKind < 4; ++iKind) {
      for (uint32_t uiSeed = 1; uiSeed <= 6; ++uiSeed) {
        const Blocks b(uiSeed, iKind);
        std::vector<int16_t> v(256);
        for (int32_t k = 0; k < 16; ++k) {
          const int32_t x = 4 * (k % 4), y = 4 * (k / 4);
          Fdct4x4C(v.data() + 16 * k, b.aCur.data() + 32 * y + x, 32, b.aPred.data() + 32 * y + x, 32);
        }
        a.push_back(v);
      }
    }
    for (int32_t iDensity : {1, 4, 16}) {
      for (int32_t n = 0; n < 8; ++n) {
        std::vector<int16_t> v(256, 0);
        for (int16_t& x : v) {
          // The density is in sixteenths and the values are -3 to 3, so some of the chosen
          // positions still get 0.
          if (static_cast<int32_t>(rng() % 16) < iDensity) x = static_cast<int16_t>(static_cast<int32_t>(rng() % 7) - 3);
        }
        a.push_back(v);
      }
    }
    a.push_back(std::vector<int16_t>(256, 0));
    // 32640 is the largest output of the luma DC transform.
    a.push_back(std::vector<int16_t>(256, 32640));
    a.push_back(std::vector<int16_t>(256, -32640));
    a.push_back(std::vector<int16_t>(256, 1));
    a.push_back(std::vector<int16_t>(256, -1));
  }
};

// Levels small enough to dequantise and reconstruct without overflow.
std::vector<int16_t> Levels(const std::vector<int16_t>& v, int32_t iQp) {
  // The input is copied because the quantisers work in place. Each call covers 64 coefficients,
  // hence the four offsets, and v must hold 256.
  std::vector<int16_t> l = v;
  QuantQuad4x4C(l.data(), kQuantFf4x4[iQp], kQuantMf4x4[iQp]);
  QuantQuad4x4C(l.data() + 64, kQuantFf4x4[iQp], kQuantMf4x4[iQp]);
  QuantQuad4x4C(l.data() + 128, kQuantFf4x4[iQp], kQuantMf4x4[iQp]);
  QuantQuad4x4C(l.data() + 192, kQuantFf4x4[iQp], kQuantMf4x4[iQp]);
  DequantQuad4x4C(l.data(), kDequant4x4Table[iQp]);
  DequantQuad4x4C(l.data() + 64, kDequant4x4Table[iQp]);
  DequantQuad4x4C(l.data() + 128, kDequant4x4Table[iQp]);
  DequantQuad4x4C(l.data() + 192, kDequant4x4Table[iQp]);
  return l;
}

TEST(TransformQuantTest, TableEntriesEqualThePortableForms) {
  SKestFuncPtrList t;
  // With the list zeroed first, an entry that the two install calls do not set remains null. The
  // check on ReconSpare depends on this.
  memset(&t, 0, sizeof(t));
  InstallTransformKernels(&t, kCpuFeatureNeon);
  InstallReconKernels(&t, kCpuFeatureNeon);
  EXPECT_EQ(t.ReconSpare[0], nullptr);
  EXPECT_EQ(t.LastIndex16Second[0] != nullptr, true);
  const CoeffSets sSets;

  // Forward transforms over every plane kind and offset.
  for (int32_t iKind = 0; iKind < 4; ++iKind) {
    for (uint32_t uiSeed = 1; uiSeed <= 8; ++uiSeed) {
      const Blocks b(uiSeed + 100, iKind);
      // Offset 3 breaks the alignment of the pointers, and 33 starts one row down and one column
      // in.
      for (int32_t o : {0, 3, 33}) {
        int16_t a[256], c[256];
        Fdct4x4C(a, b.aCur.data() + o, 32, b.aPred.data() + o, 32);
        t.Fdct4x4[0](c, b.aCur.data() + o, 32, b.aPred.data() + o, 32);
        // The compared size is what the kernel writes, 32 bytes for 16 coefficients. The rest of
        // both arrays is uninitialised and must stay out of the comparison.
        ASSERT_EQ(0, memcmp(a, c, 32)) << "Fdct4x4";
        Fdct4x4QuadC(a, b.aCur.data() + o, 32, b.aPred.data() + o, 32);
        t.Fdct4x4Quad[0](c, b.aCur.data() + o, 32, b.aPred.data() + o, 32);
        ASSERT_EQ(0, memcmp(a, c, 128)) << "Fdct4x4Quad";
        TsResidual4x4C(a, b.aCur.data() + o, 32, b.aPred.data() + o, 32);
        t.TsResidual4x4[0](c, b.aCur.data() + o, 32, b.aPred.data() + o, 32);
        ASSERT_EQ(0, memcmp(a, c, 32)) << "TsResidual4x4";
        ResidualNxNC(a, 8, b.aCur.data() + o, 32, b.aPred.data() + o, 32);
        t.ResidualNxN[0](c, 8, b.aCur.data() + o, 32, b.aPred.data() + o, 32);
        ASSERT_EQ(0, memcmp(a, c, 128)) << "ResidualNxN";
      }
      uint8_t aCur16[256];
      for (int32_t r = 0; r < 16; ++r) memcpy(aCur16 + 16 * r, b.aCur.data() + 32 * r, 16);
      int16_t a[256], c[256];
      Fdct8x8QuadC(a, aCur16, b.aPred.data());
      t.Fdct8x8Quad[0](c, aCur16, b.aPred.data());
      ASSERT_EQ(0, memcmp(a, c, sizeof(a))) << "Fdct8x8Quad";
    }
  }

  for (size_t iSet = 0; iSet < sSets.a.size(); ++iSet) {
    const std::vector<int16_t>& v = sSets.a[iSet];
    SCOPED_TRACE("set " + std::to_string(iSet));
    int16_t a[256], c[256];
    // Scans and statistics.
    const struct {
      CoeffScanFunc pfPlain, pfTable;
      int32_t n;
    } kScans[] = {{ZigzagScan4x4C, t.ZigzagScan4x4[0], 16},
                  {ZigzagScan4x4ColC, t.ZigzagScan4x4Col[0], 16},
                  {TsScan4x4C, t.TsScan4x4[0], 16},
                  {ZigzagScanAc4x4ColC, t.ZigzagScanAc4x4Col[0], 16},
                  {ZigzagScan8x8ColC, t.ZigzagScan8x8Col[0], 64}};
    for (const auto& s : kScans) {
      // Both buffers are filled with the same pattern and compared in full, so a scan that writes
      // past its n values fails as well.
      memset(a, 0x55, sizeof(a));
      memset(c, 0x55, sizeof(c));
      s.pfPlain(a, v.data());
      s.pfTable(c, v.data());
      ASSERT_EQ(0, memcmp(a, c, sizeof(a))) << "scan of " << s.n;
    }
    // The longest of these kernels reads 64 coefficients, so 192 is the last offset that fits in a
    // set of 256.
    for (int32_t o : {0, 16, 48, 192}) {
      const struct {
        CoeffStatFunc pfPlain, pfTable;
        const char* sName;
      } kStats[] = {{SingleCoeffCost4x4C, t.SingleCoeffCost4x4[0], "SingleCoeffCost4x4"},
                    {SingleCoeffCost8x8C, t.SingleCoeffCost8x8[0], "SingleCoeffCost8x8"},
                    {LastIndex16C, t.LastIndex16[0], "LastIndex16"},
                    {LastIndexAcC, t.LastIndexAc[0], "LastIndexAc"},
                    {LastIndex16C, t.LastIndex16Second[0], "LastIndex16Second"},
                    {LastIndex4C, t.LastIndex4[0], "LastIndex4"},
                    {LastIndexAcC, t.LastIndexAcSecond[0], "LastIndexAcSecond"},
                    {LastIndex64C, t.LastIndex64[0], "LastIndex64"},
                    {CountNonZero16C, t.CountNonZero16[0], "CountNonZero16"}};
      for (const auto& s : kStats) ASSERT_EQ(s.pfPlain(v.data() + o), s.pfTable(v.data() + o)) << s.sName;
    }
    // Quantisation at every QP with both offset rows.
    for (int32_t iQp = 0; iQp < 52; iQp += (iSet % 3) + 1) {
      for (int32_t iRow : {iQp, iQp + 6}) {
        const uint16_t* pFf = kQuantFf4x4[iRow];
        const uint16_t* pMf = kQuantMf4x4[iQp];
        const struct {
          QuantRowFunc pfPlain, pfTable;
          int32_t n;
          const char* sName;
        } kQuants[] = {{TsQuant4x4C, t.TsQuant4x4[0], 16, "TsQuant4x4"},
                       {QuantBlock4x4C, t.QuantBlock4x4[0], 16, "QuantBlock4x4"},
                       {QuantQuad4x4C, t.QuantQuad4x4[0], 64, "QuantQuad4x4"}};
        for (const auto& s : kQuants) {
          // The kernels overwrite their input, so each pair starts from fresh copies. Comparing
          // all 256 values also catches writes beyond the n a form handles.
          memcpy(a, v.data(), sizeof(a));
          memcpy(c, v.data(), sizeof(c));
          s.pfPlain(a, pFf, pMf);
          s.pfTable(c, pFf, pMf);
          ASSERT_EQ(0, memcmp(a, c, sizeof(a))) << s.sName << " QP " << iQp;
        }
        int16_t aiMaxA[4], aiMaxC[4];
        memcpy(a, v.data(), sizeof(a));
        memcpy(c, v.data(), sizeof(c));
        QuantQuad4x4MaxC(a, pFf, pMf, aiMaxA);
        t.QuantQuad4x4Max[0](c, pFf, pMf, aiMaxC);
        ASSERT_EQ(0, memcmp(a, c, sizeof(a))) << "QuantQuad4x4Max";
        ASSERT_EQ(0, memcmp(aiMaxA, aiMaxC, sizeof(aiMaxA))) << "QuantQuad4x4Max";
        // The DC kernels take a single offset and multiplier: twice the row's first offset and
        // half its first multiplier.
        const uint16_t uiF = static_cast<uint16_t>(2 * pFf[0]), uiM = static_cast<uint16_t>(pMf[0] >> 1);
        memcpy(a, v.data(), sizeof(a));
        memcpy(c, v.data(), sizeof(c));
        QuantFlat16C(a, uiF, uiM);
        t.QuantFlat16[0](c, uiF, uiM);
        // The four-value form works right after the first sixteen, so one comparison covers both
        // kernels.
        QuantFlat4C(a + 16, uiF, uiM);
        t.QuantFlat4[0](c + 16, uiF, uiM);
        ASSERT_EQ(0, memcmp(a, c, sizeof(a))) << "QuantFlat";
        int16_t aiLa[4], aiLc[4], aiCa[4], aiCc[4];
        memcpy(a, v.data(), sizeof(a));
        memcpy(c, v.data(), sizeof(c));
        // The level test leaves the blocks as they are, so the transform that follows can use the
        // same copies.
        ASSERT_EQ(ChromaDcHasLevelC(a, uiF, uiM), t.ChromaDcHasLevel[0](c, uiF, uiM));
        ASSERT_EQ(ChromaDcTransformQuantC(a, uiF, uiM, aiLa, aiCa),
                  t.ChromaDcTransformQuant[0](c, uiF, uiM, aiLc, aiCc));
        ASSERT_EQ(0, memcmp(a, c, sizeof(a))) << "ChromaDcTransformQuant";
        ASSERT_EQ(0, memcmp(aiLa, aiLc, sizeof(aiLa)));
        ASSERT_EQ(0, memcmp(aiCa, aiCc, sizeof(aiCa)));
      }
      memcpy(a, v.data(), sizeof(a));
      memcpy(c, v.data(), sizeof(c));
      const int32_t iAnyA = QuantBlock8x8C(a, kQuantMf8x8[iQp], kQuantFf8x8[iQp]);
      const int32_t iAnyC = t.QuantBlock8x8[0](c, kQuantMf8x8[iQp], kQuantFf8x8[iQp]);
      // Just the zero or nonzero state of the result is compared, because the value that signals a
      // level may differ between forms.
      ASSERT_EQ(iAnyA != 0, iAnyC != 0) << "QuantBlock8x8";
      ASSERT_EQ(0, memcmp(a, c, sizeof(a))) << "QuantBlock8x8";
      // Dequantisation of levels.
      std::vector<int16_t> l = v;
      QuantQuad4x4C(l.data(), kQuantFf4x4[iQp], kQuantMf4x4[iQp]);
      QuantQuad4x4C(l.data() + 64, kQuantFf4x4[iQp], kQuantMf4x4[iQp]);
      const struct {
        DequantRowFunc pfPlain, pfTable;
        const char* sName;
      } kDequants[] = {{TsDequant4x4C, t.TsDequant4x4[0], "TsDequant4x4"},
                       {DequantBlock4x4C, t.DequantBlock4x4[0], "DequantBlock4x4"},
                       {DequantQuad4x4C, t.DequantQuad4x4[0], "DequantQuad4x4"}};
      for (const auto& s : kDequants) {
        memcpy(a, l.data(), sizeof(a));
        memcpy(c, l.data(), sizeof(c));
        s.pfPlain(a, kDequant4x4Table[iQp]);
        s.pfTable(c, kDequant4x4Table[iQp]);
        ASSERT_EQ(0, memcmp(a, c, sizeof(a))) << s.sName;
      }
      memcpy(a, v.data(), sizeof(a));
      QuantBlock8x8C(a, kQuantMf8x8[iQp], kQuantFf8x8[iQp]);
      // Both sides start from one set of portable levels, so a difference here can come from the
      // dequantiser alone.
      memcpy(c, a, sizeof(c));
      DequantBlock8x8C(a, kLevelScale8x8Table, iQp);
      t.DequantBlock8x8[0](c, kLevelScale8x8Table, iQp);
      ASSERT_EQ(0, memcmp(a, c, sizeof(a))) << "DequantBlock8x8 QP " << iQp;
      memcpy(a, l.data(), 32);
      QuantFlat16C(a, kQuantFf4x4[iQp][0], kQuantMf4x4[iQp][0] >> 1);
      memcpy(c, a, 32);
      // This path is run at low QPs too, where the chain test uses the other one. Here the two
      // forms need only agree with each other, not reproduce a source.
      LumaDcDequantInverseC(a, kDequant4x4Table[iQp][0] >> 2);
      t.LumaDcDequantInverse[0](c, kDequant4x4Table[iQp][0] >> 2);
      ASSERT_EQ(0, memcmp(a, c, 32)) << "LumaDcDequantInverse";
    }
    memset(a, 0, sizeof(a));
    memset(c, 0, sizeof(c));
    LumaDcTransformC(a, v.data());
    t.LumaDcTransform[0](c, v.data());
    ASSERT_EQ(0, memcmp(a, c, 32)) << "LumaDcTransform";

    // Reconstruction from dequantised levels over random and extreme predictions.
    const Blocks b(static_cast<uint32_t>(iSet) + 300, static_cast<int32_t>(iSet % 2));
    for (int32_t iQp : {0, 20, 40, 51}) {
      const std::vector<int16_t> l = Levels(v, iQp);
      std::vector<int16_t> aiDc(v.begin(), v.begin() + 16);
      // Dividing by four keeps the DC values moderate: the extreme set gives 8160 rather than
      // 32640.
      for (int16_t& x : aiDc) x = static_cast<int16_t>(x / 4);
      const struct {
        BlockReconFunc pfPlain, pfTable;
        const int16_t* pCoef;
        const char* sName;
      } kRecons[] = {{Idct4x4ReconC, t.Idct4x4Recon[0], l.data(), "Idct4x4Recon"},
                     {Idct4x4QuadReconC, t.Idct4x4QuadRecon[0], l.data(), "Idct4x4QuadRecon"},
                     {TsRecon4x4C, t.TsRecon4x4[0], v.data(), "TsRecon4x4"},
                     {DcOnlyRecon16x16C, t.DcOnlyRecon16x16[0], aiDc.data(), "DcOnlyRecon16x16"}};
      for (const auto& s : kRecons) {
        std::vector<uint8_t> aA(32 * 32, 7), aC(32 * 32, 7);
        // The output starts at row 1, column 1 of a plane filled with 7, so a write outside the
        // block on any side changes a sample that is compared.
        s.pfPlain(aA.data() + 33, 32, b.aPred.data() + 1, 32, s.pCoef);
        s.pfTable(aC.data() + 33, 32, b.aPred.data() + 1, 32, s.pCoef);
        ASSERT_EQ(aA, aC) << s.sName << " QP " << iQp;
      }
      std::vector<int16_t> l8 = v;
      for (int32_t k = 0; k < 4; ++k) {
        QuantBlock8x8C(l8.data() + 64 * k, kQuantMf8x8[iQp], kQuantFf8x8[iQp]);
        DequantBlock8x8C(l8.data() + 64 * k, kLevelScale8x8Table, iQp);
      }
      // The 8x8 forms add to the picture in place, so both planes start as the prediction.
      std::vector<uint8_t> aA(b.aPred), aC(b.aPred);
      Idct8x8ReconC(aA.data() + 8, l8.data());
      t.Idct8x8Recon[0](aC.data() + 8, l8.data());
      ASSERT_EQ(aA, aC) << "Idct8x8Recon QP " << iQp;
      // The quad covers rows 8 to 23, below the single block just written in rows 0 to 7, so the
      // same pair of planes serves both checks.
      Idct8x8QuadReconC(aA.data() + 32 * 8, l8.data());
      t.Idct8x8QuadRecon[0](aC.data() + 32 * 8, l8.data());
      ASSERT_EQ(aA, aC) << "Idct8x8QuadRecon QP " << iQp;
    }
  }
}

}  // namespace
}  // namespace h264enc
