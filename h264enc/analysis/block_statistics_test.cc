// The five block-statistics routines: each one's outputs against a direct count, on noise, on
// identical pictures and on the 255/0 extremes, over several widths and strides; what a routine
// does not produce is left alone. The routines come from the installer, so under emulation on
// 64-bit Arm the NEON forms are the ones checked, and they are also held to the plain forms.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "h264enc/analysis/video_analysis.h"
#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/intra_block_pred.h"
#include "h264enc/dsp/pixel_kernels.h"

namespace {

using h264enc::VpStatistics;
using h264enc::VpStatisticsFunc;

// Negative, so it cannot be mistaken for a SAD, a sum or a sum of squares.
constexpr int32_t kUntouched = -7;
// The byte-sized outputs need their own marker: -7 stored in a uint8_t would read back as 249 and
// never compare equal to kUntouched.
constexpr uint8_t kUntouchedMad = 77;

// Outputs for n macroblocks, preset to values no routine writes.
struct Outputs {
  explicit Outputs(int32_t n) : aSad(n), aDiff(n), aMad(n), aSsd(n, kUntouched), aSum(n, kUntouched), aSq(n, kUntouched) {
    // The four-element arrays get no fill value from their vector constructors, so they are preset
    // here.
    for (int32_t k = 0; k < n; ++k) {
      for (int32_t q = 0; q < 4; ++q) {
        aSad[k][q] = aDiff[k][q] = kUntouched;
        aMad[k][q] = kUntouchedMad;
      }
    }
    // Clearing has to come before the pointers are set. It also leaves the fields not assigned
    // below, such as the macroblock-tree ones, at zero until a test fills them in.
    memset(&s, 0, sizeof(s));
    s.iFrameSad = kUntouched;
    // These are raw pointers into the vectors below, valid only while this object lives and the
    // vectors are not resized.
    s.pSad8x8 = aSad.data();
    s.pSumOfDiff8x8 = aDiff.data();
    s.pMad8x8 = aMad.data();
    s.pSsd16x16 = aSsd.data();
    s.pSum16x16 = aSum.data();
    s.pSumOfSquare16x16 = aSq.data();
  }
  std::vector<int32_t[4]> aSad, aDiff;
  std::vector<uint8_t[4]> aMad;
  std::vector<int32_t> aSsd, aSum, aSq;
  VpStatistics s;
};

// Pairs an installed routine with its plain form. The three flags say which optional outputs the
// routine must write; outputs whose flag is false must keep their preset.
struct Routine {
  const char* pName;
  VpStatisticsFunc pFunc;
  VpStatisticsFunc pPlain;
  bool bBackground, bSums, bSsd;
};

std::vector<Routine> Routines(uint32_t uiCpuFeatures) {
  h264enc::VpStatisticsRoutines r;
  h264enc::InitStatisticsRoutines(&r, uiCpuFeatures);
  return {{"plain", r.pPlain, h264enc::BlockStatisticsPlainC, false, false, false},
          {"variance", r.pVariance, h264enc::BlockStatisticsVarianceC, false, true, false},
          {"ssd", r.pSsd, h264enc::BlockStatisticsSsdC, false, true, true},
          {"background", r.pBackground, h264enc::BlockStatisticsBackgroundC, true, false, false},
          {"full", r.pFull, h264enc::BlockStatisticsFullC, true, true, true}};
}

// Checks one routine's outputs over a picture pair against sums taken sample by sample.
void CheckAgainstCount(const Routine& r, const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                       int32_t iMbH) {
  Outputs o(iMbW * iMbH);
  r.pFunc(pCur, pRef, iStride, iMbW, iMbH, &o.s);
  int64_t iFrameSad = 0;
  for (int32_t k = 0; k < iMbW * iMbH; ++k) {
    // Turns a raster index into the top-left sample of its macroblock: with 3 macroblocks per row,
    // k = 4 gives x0 = 16 and y0 = 16.
    const int32_t x0 = (k % iMbW) * 16, y0 = (k / iMbW) * 16;
    int32_t iSum = 0, iSq = 0, iSsd = 0;
    for (int32_t q = 0; q < 4; ++q) {
      int32_t iSad = 0, iDiff = 0, iMad = 0;
      // The high bit of q picks the lower half and the low bit the right half, so q = 2 is the
      // lower left block, matching the order in which the routines store their figures.
      for (int32_t y = y0 + (q >> 1) * 8; y < y0 + (q >> 1) * 8 + 8; ++y) {
        for (int32_t x = x0 + (q & 1) * 8; x < x0 + (q & 1) * 8 + 8; ++x) {
          const int32_t c = pCur[y * iStride + x], d = c - pRef[y * iStride + x];
          iSad += abs(d);
          iDiff += d;
          iMad = std::max(iMad, abs(d));
          iSsd += d * d;
          iSum += c;
          iSq += c * c;
        }
      }
      iFrameSad += iSad;
      // A failed assertion returns from this function only, so the caller still goes on to the
      // next routine and picture.
      ASSERT_EQ(o.aSad[k][q], iSad) << "mb " << k << " block " << q;
      // The same comparison covers both duties: the right figure where the routine owns the
      // output, the preset where it does not.
      ASSERT_EQ(o.aDiff[k][q], r.bBackground ? iDiff : kUntouched) << "mb " << k << " block " << q;
      ASSERT_EQ(o.aMad[k][q], r.bBackground ? iMad : kUntouchedMad) << "mb " << k << " block " << q;
    }
    ASSERT_EQ(o.aSum[k], r.bSums ? iSum : kUntouched) << "mb " << k;
    ASSERT_EQ(o.aSq[k], r.bSums ? iSq : kUntouched) << "mb " << k;
    ASSERT_EQ(o.aSsd[k], r.bSsd ? iSsd : kUntouched) << "mb " << k;
  }
  EXPECT_EQ(o.s.iFrameSad, iFrameSad);
}

// Pictures over several widths and strides (odd strides too, so no row is aligned), with a
// margin beyond the last macroblock that no routine may read into its figures.
TEST(BlockStatisticsRoutinesTest, EachRoutineMatchesADirectCount) {
  // The strides come out as 16, 55, 112 and 1293 samples. The first has no margin at all, so there
  // the last macroblock ends exactly at the end of the buffer.
  struct Size {
    int32_t iMbW, iMbH, iPad;
  } aSizes[] = {{1, 1, 0}, {3, 2, 7}, {5, 3, 32}, {80, 2, 13}};
  enum Content { kNoise, kIdentical, kCurWhiteRefBlack, kCurBlackRefWhite, kMixedExtremes };
  // A fixed seed keeps the pictures the same from run to run, so a failure can be repeated.
  std::mt19937 rng(65);
  for (const Size& z : aSizes) {
    const int32_t iStride = z.iMbW * 16 + z.iPad, iRows = z.iMbH * 16;
    for (int32_t iContent = kNoise; iContent <= kMixedExtremes; ++iContent) {
      std::vector<uint8_t> aCur(static_cast<size_t>(iStride) * iRows), aRef(aCur.size());
      for (size_t i = 0; i < aCur.size(); ++i) {
        const uint8_t a = static_cast<uint8_t>(rng()), b = static_cast<uint8_t>(rng());
        switch (iContent) {
          case kNoise: aCur[i] = a; aRef[i] = b; break;
          // SAD, signed difference, maximum and SSD must all be zero here, while the sums of the
          // current picture are not.
          case kIdentical: aCur[i] = aRef[i] = a; break;
          // The two solid cases drive the accumulators to their limits: a block SAD of 16320,
          // signed differences of +16320 and -16320, and a macroblock SSD of 16646400.
          case kCurWhiteRefBlack: aCur[i] = 255; aRef[i] = 0; break;
          case kCurBlackRefWhite: aCur[i] = 0; aRef[i] = 255; break;
          default: aCur[i] = (a & 1) ? 255 : 0; aRef[i] = (b & 1) ? 255 : 0; break;
        }
      }
      for (const Routine& r : Routines(h264enc::kCpuFeatureNeon)) {
        SCOPED_TRACE(testing::Message() << r.pName << " " << z.iMbW << "x" << z.iMbH << " stride " << iStride
                                        << " content " << iContent);
        CheckAgainstCount(r, aCur.data(), aRef.data(), iStride, z.iMbW, z.iMbH);
      }
    }
  }
}

// The installer takes the NEON forms exactly when the NEON bit is set, and they give the plain
// forms' figures on a camera-like picture at 720p width.
TEST(BlockStatisticsRoutinesTest, NeonFormsOnlyWithTheNeonBitAndEqualToPlain) {
  // None of these words may bring in a NEON form; the Armv8 bit by itself is not enough.
  for (uint32_t uiWord : {0u, h264enc::kCpuFeatureArmv8, 0x10u, 0x08u}) {
    for (const Routine& r : Routines(uiWord)) EXPECT_EQ(r.pFunc, r.pPlain) << r.pName << " word " << uiWord;
  }
#if defined(__aarch64__)
  // Compiled only for 64-bit Arm, because the NEON routines are defined only there.
  for (const Routine& r : Routines(h264enc::kCpuFeatureNeon | h264enc::kCpuFeatureArmv8)) {
    EXPECT_NE(r.pFunc, r.pPlain) << r.pName;
  }
#endif
  constexpr int32_t kMbW = 80, kMbH = 3, kStride = kMbW * 16 + 64;
  std::vector<uint8_t> aCur(static_cast<size_t>(kStride) * kMbH * 16), aRef(aCur.size());
  std::mt19937 rng(7);
  for (int32_t y = 0; y < kMbH * 16; ++y) {
    for (int32_t x = 0; x < kStride; ++x) {
      // A ramp of 3/4 level per column and 5/4 per row with 0 to 8 levels of noise. The limit of
      // 255 matters: in the top row the ramp reaches it at column 340.
      const int32_t v = (x * 3 + y * 5) / 4 + static_cast<int32_t>(rng() % 9);
      aCur[y * kStride + x] = static_cast<uint8_t>(std::min(v, 255));
      aRef[y * kStride + x] = static_cast<uint8_t>(std::min(v + static_cast<int32_t>(rng() % 5) - 2 + (x > 600), 255));
    }
  }
  for (const Routine& r : Routines(h264enc::kCpuFeatureNeon)) {
    // Both sets start from the same presets, so comparing whole arrays also catches a form that
    // writes an output its counterpart leaves alone.
    Outputs a(kMbW * kMbH), b(kMbW * kMbH);
    r.pFunc(aCur.data(), aRef.data(), kStride, kMbW, kMbH, &a.s);
    r.pPlain(aCur.data(), aRef.data(), kStride, kMbW, kMbH, &b.s);
    EXPECT_EQ(a.s.iFrameSad, b.s.iFrameSad) << r.pName;
    // The elements are plain arrays, which the vector comparison cannot handle, hence the byte
    // comparison; the one-value outputs below use the normal one.
    EXPECT_EQ(memcmp(a.aSad.data(), b.aSad.data(), a.aSad.size() * sizeof(a.aSad[0])), 0) << r.pName;
    EXPECT_EQ(memcmp(a.aDiff.data(), b.aDiff.data(), a.aDiff.size() * sizeof(a.aDiff[0])), 0) << r.pName;
    EXPECT_EQ(memcmp(a.aMad.data(), b.aMad.data(), a.aMad.size() * sizeof(a.aMad[0])), 0) << r.pName;
    EXPECT_EQ(a.aSsd, b.aSsd) << r.pName;
    EXPECT_EQ(a.aSum, b.aSum) << r.pName;
    EXPECT_EQ(a.aSq, b.aSq) << r.pName;
  }
}

// The macroblock-tree intra costs of both forms against the decoder's predictions and a plain
// SAD, on noise and on the 255/0 extremes, with a border around the picture that the top row and
// left column predict from.
TEST(BlockStatisticsRoutinesTest, IntraCostsOfBothFormsMatchTheDecoderPredictions) {
  constexpr int32_t kMbW = 5, kMbH = 3, kBorder = 32, kStride = kMbW * 16 + 2 * kBorder + 3;
  constexpr int32_t kRows = kMbH * 16 + 2 * kBorder;
  std::mt19937 rng(112);
  for (int32_t iContent = 0; iContent < 3; ++iContent) {
    std::vector<uint8_t> aPic(static_cast<size_t>(kStride) * kRows);
    for (size_t i = 0; i < aPic.size(); ++i) {
      const uint8_t v = static_cast<uint8_t>(rng());
      // The third content is a repeating ramp, the index times 7/5 taken modulo 256: index 5 gives
      // 7 and index 200 gives 280, stored as 24.
      aPic[i] = iContent == 0 ? v : iContent == 1 ? static_cast<uint8_t>((v & 1) * 255) : static_cast<uint8_t>(i * 7 / 5);
    }
    // Skips 32 rows and 32 columns of border, 32 x 147 + 32 = 4736 samples, so reads above and to
    // the left of the picture stay inside the buffer.
    uint8_t* pY = aPic.data() + kBorder * kStride + kBorder;
    h264enc::VpPixelMap m = {};
    m.pPixel[0] = pY;
    m.iStride[0] = kStride;
    m.iWidth = kMbW * 16;
    m.iHeight = kMbH * 16;
    for (int32_t iRange : {16, 8}) {
      for (uint32_t uiWord : {0u, h264enc::kCpuFeatureNeon}) {
        SCOPED_TRACE(testing::Message() << "content " << iContent << " range " << iRange << " word " << uiWord);
        Outputs o(kMbW * kMbH);
        std::vector<int32_t> aIntra16(kMbW * kMbH, kUntouched);
        std::vector<int32_t[4]> aIntra8(kMbW * kMbH);
        o.s.imbtree = 1;
        // The range selects the output that is checked: 16 for one cost per macroblock, 8 for four
        // costs per macroblock.
        o.s.iMbtreeRange = iRange;
        o.s.pIntraSad16x16 = aIntra16.data();
        o.s.pIntraSad8x8 = aIntra8.data();
        const h264enc::VpBlockStatisticsParam p = {1, 0, 0, 0, &o.s};
        // The same map serves as both pictures, since the expected costs below are computed from
        // one picture alone.
        ASSERT_EQ(h264enc::VpBlockStatistics(&p, &m, &m, uiWord), 0);
        // Room for a 16x16 prediction; the 8x8 ones use the first 64 bytes with a stride of 8.
        uint8_t aPred[256];
        for (int32_t r = 0; r < kMbH; ++r) {
          for (int32_t c = 0; c < kMbW; ++c) {
            const int32_t k = r * kMbW + c;
            const uint8_t* pMb = pY + r * 16 * kStride + c * 16;
            if (iRange == 16) {
              // The first macroblock takes neither branch, so its expected cost is 0.
              int32_t iBest = 0;
              if (r > 0) {
                h264enc::PredictIntra16x16(aPred, pMb, kStride, 0, true, true);
                iBest = h264enc::SadC<16, 16>(pMb, kStride, aPred, 16);
              }
              if (c > 0) {
                h264enc::PredictIntra16x16(aPred, pMb, kStride, 3, true, true);
                const int32_t v = h264enc::SadC<16, 16>(pMb, kStride, aPred, 16);
                // In the top row iBest is still the initial 0, which would win any minimum, so the
                // second cost is taken as it is.
                iBest = r > 0 ? std::min(iBest, v) : v;
              }
              EXPECT_EQ(aIntra16[k], iBest) << "mb " << k;
              continue;
            }
            for (int32_t b = 0; b < 4; ++b) {
              const uint8_t* pBlk = pMb + (b >> 1) * 8 * kStride + (b & 1) * 8;
              // The conditions go by the macroblock's position, not the block's: all four blocks
              // of the first macroblock expect 0, even those with a neighbouring block inside it.
              // Here mode 2 depends on the column and mode 3 on the row.
              int32_t iBest = 0;
              if (c > 0) {
                h264enc::PredictIntraChroma(aPred, pBlk, kStride, 2, true, true);
                iBest = h264enc::SadC<8, 8>(pBlk, kStride, aPred, 8);
              }
              if (r > 0) {
                h264enc::PredictIntraChroma(aPred, pBlk, kStride, 3, true, true);
                const int32_t v = h264enc::SadC<8, 8>(pBlk, kStride, aPred, 8);
                iBest = c > 0 ? std::min(iBest, v) : v;
              }
              EXPECT_EQ(aIntra8[k][b], iBest) << "mb " << k << " block " << b;
            }
          }
        }
      }
    }
  }
}

}  // namespace
