// The skip candidate's residual tests: which residuals of a skip prediction count as nothing
// worth coding.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "h264enc/core/mb_coder.h"
#include "h264enc/dsp/function_table.h"

namespace {

constexpr int32_t kQp = 26;

struct Fixture {
  h264enc::SKestFuncPtrList t;
  h264enc::IntraPlanes sPlanes;
  std::unique_ptr<h264enc::mbcoder::MbCoder> pCoder{new h264enc::mbcoder::MbCoder()};
  uint8_t aPredY[256];
  uint8_t aPredC[2][64];

  Fixture() {
    memset(&t, 0, sizeof(t));
    h264enc::InitFunctionTable(&t, 0);
    memset(&sPlanes, 0, sizeof(sPlanes));
    sPlanes.pFuncs = &t;
    h264enc::mbcoder::MbCoder& c = *pCoder;
    c.p = &sPlanes;
    c.f = &t;
    c.iChromaOffset = 0;
    c.bTransform8x8Pps = false;
    memset(aPredY, 128, sizeof(aPredY));
    memset(aPredC, 128, sizeof(aPredC));
    memset(c.aSrcY, 128, sizeof(c.aSrcY));
    memset(c.aSrcC, 128, sizeof(c.aSrcC));
  }

  // The horizontal wave +a, +a, -a, -a in the 4x4 block at (x, y) of a plane of stride s: at QP 26
  // an amplitude of 3 quantises to one lone 1 (the first AC coefficient), 8 to a 2; no DC.
  static void Wave(uint8_t* p, int32_t s, int32_t x, int32_t y, int32_t a) {
    for (int32_t r = 0; r < 4; ++r) {
      for (int32_t k = 0; k < 4; ++k) p[(y + r) * s + x + k] = static_cast<uint8_t>(128 + (k < 2 ? a : -a));
    }
  }
};

// A lone 1 in the second scan position costs 2: three of them in different quadrants are too
// many for a skip, though the coded residual's rules would drop each quadrant; a 2 never passes.
TEST(SkipResidualTest, LumaLeavesAtMostFiveOfLoneOnes) {
  struct Case {
    const char* sName;
    int32_t aiBlock[3][2];  // (x, y) of up to three waves
    int32_t iWaves;
    int32_t iAmplitude;
    bool bPass;
  };
  const Case kCases[] = {
      {"nothing", {{0, 0}, {0, 0}, {0, 0}}, 0, 3, true},
      {"lone 1s in two quadrants", {{0, 0}, {8, 8}, {0, 0}}, 2, 3, true},
      {"lone 1s in three quadrants", {{0, 0}, {8, 8}, {12, 0}}, 3, 3, false},
      {"a 2", {{4, 4}, {0, 0}, {0, 0}}, 1, 8, false},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.sName);
    Fixture f;
    for (int32_t i = 0; i < k.iWaves; ++i) Fixture::Wave(f.pCoder->aSrcY, 16, k.aiBlock[i][0], k.aiBlock[i][1], k.iAmplitude);
    EXPECT_EQ(h264enc::mbcoder::TryLumaSkip(f.pCoder.get(), f.aPredY, kQp), k.bPass);
  }
}

// Chroma lets lone AC 1s through up to a cost of 6 (two blocks of a plane), but no DC level and
// no 2; each plane counts on its own.
TEST(SkipResidualTest, ChromaLeavesAtMostSixOfLoneAcOnesAndNoDc) {
  struct Case {
    const char* sName;
    int32_t iBlocks;  // waves in the first iBlocks 4x4 blocks of the plane
    int32_t iAmplitude;
    int32_t iDcShift;  // added to every sample of the plane
    bool bPass;
  };
  const Case kCases[] = {
      {"nothing", 0, 3, 0, true},           {"one block", 1, 3, 0, true},
      {"two blocks", 2, 3, 0, true},        {"three blocks", 3, 3, 0, false},
      {"a 2", 1, 8, 0, false},              {"a DC level", 0, 3, 4, false},
  };
  for (const Case& k : kCases) {
    for (int32_t iPlane = 0; iPlane < 2; ++iPlane) {
      SCOPED_TRACE(std::string(k.sName) + (iPlane == 0 ? ", Cb" : ", Cr"));
      Fixture f;
      uint8_t* p = f.pCoder->aSrcC[iPlane];
      for (int32_t i = 0; i < 64; ++i) p[i] = static_cast<uint8_t>(p[i] + k.iDcShift);
      for (int32_t b = 0; b < k.iBlocks; ++b) Fixture::Wave(p, 8, (b & 1) * 4, (b >> 1) * 4, k.iAmplitude);
      EXPECT_EQ(h264enc::mbcoder::TryChromaSkip(f.pCoder.get(), f.aPredC[iPlane], iPlane, kQp), k.bPass);
      // The other plane is untouched and passes.
      EXPECT_TRUE(h264enc::mbcoder::TryChromaSkip(f.pCoder.get(), f.aPredC[1 - iPlane], 1 - iPlane, kQp));
    }
  }
}

}  // namespace
