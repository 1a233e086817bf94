// The intra steps of the P macroblock decision: the fast 4x4 search tree, the two forms of the
// intra refinement and which form a picture installs.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "h264enc/core/mb_coder.h"
#include "h264enc/dsp/function_table.h"

namespace {

enum { V = 0, H = 1, DC = 2, DDL = 3, DDR = 4, VR = 5, HD = 6, VL = 7, HU = 8 };

std::string Names(const std::vector<int32_t>& a) {
  static const char* kName[9] = {"V", "H", "DC", "DDL", "DDR", "VR", "HD", "VL", "HU"};
  std::string s;
  for (int32_t m : a) s += std::string(s.empty() ? "" : " ") + kName[m];
  return s;
}

// Costs by mode; the tree must try exactly the listed modes, in order, and keep the cheapest
// (the first of equal ones).
TEST(IntraFastTreeTest, TriesTheModesBesideTheBetterDirection) {
  struct Case {
    const char* sName;
    int32_t iCandidates;
    int32_t aiCost[9];  // V H DC DDL DDR VR HD VL HU
    const char* sTried;
    int32_t iBest;
  };
  const Case kCases[] = {
      {"horizontal, down wins: down-right", 9, {50, 40, 60, 9, 9, 9, 30, 9, 35}, "DC H V HD HU DDR", DDR},
      {"horizontal, up wins: down-left", 9, {50, 40, 60, 5, 9, 9, 35, 9, 30}, "DC H V HD HU DDL", DDL},
      {"horizontal, up ties down: down-left", 9, {50, 40, 60, 45, 9, 9, 30, 9, 30}, "DC H V HD HU DDL", HD},
      {"horizontal, neither beats it", 9, {50, 40, 60, 1, 1, 1, 40, 1, 45}, "DC H V HD HU", H},
      {"horizontal ties vertical", 9, {40, 40, 60, 1, 1, 1, 50, 1, 50}, "DC H V HD HU", H},
      {"horizontal, 7 candidates, up wins: no down-left", 7, {50, 40, 60, 1, 9, 9, 35, 1, 30}, "DC H V HD HU", HU},
      {"horizontal, 7 candidates, down wins: down-right", 7, {50, 40, 60, 1, 20, 9, 30, 1, 35}, "DC H V HD HU DDR",
       DDR},
      {"vertical, right wins: down-right", 9, {40, 50, 60, 9, 20, 30, 9, 35, 9}, "DC H V VR VL DDR", DDR},
      {"vertical, left wins: down-left", 9, {40, 50, 60, 20, 9, 35, 9, 30, 9}, "DC H V VR VL DDL", DDL},
      {"vertical, right ties left: down-left", 9, {40, 50, 60, 45, 9, 30, 9, 30, 9}, "DC H V VR VL DDL", VR},
      {"vertical, neither beats it", 9, {40, 50, 60, 1, 1, 40, 1, 41, 1}, "DC H V VR VL", V},
      {"vertical, 7 candidates", 7, {40, 50, 60, 1, 45, 30, 1, 1, 1}, "DC H V DDR VR", VR},
      {"all equal: DC stays", 9, {60, 60, 60, 60, 60, 60, 60, 60, 60}, "DC H V HD HU", DC},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    std::vector<int32_t> aTried;
    int32_t iCost = -1;
    const int32_t iBest = h264enc::mbcoder::I4x4FastTree(
        c.iCandidates,
        [&](int32_t m) {
          aTried.push_back(m);
          return c.aiCost[m];
        },
        &iCost);
    EXPECT_EQ(Names(aTried), c.sTried);
    EXPECT_EQ(iBest, c.iBest);
    EXPECT_EQ(iCost, c.aiCost[c.iBest]);
  }
}

// A macroblock of flat 4x4 blocks at 100 but three, whose block means give the texture measure.
void FillBlocks(uint8_t aSrc[256], int32_t a, int32_t b, int32_t c) {
  memset(aSrc, 100, 256);
  const int32_t aiAdd[3] = {a, b, c};
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t y = 0; y < 4; ++y) memset(aSrc + y * 16 + 4 * k, 100 + aiAdd[k], 4);
  }
}

TEST(IntraRefineStepTest, FastSearchOnlyAboveTheTextureThreshold) {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::InitFunctionTable(&t, 0);
  h264enc::IntraPlanes sPlanes;
  memset(&sPlanes, 0, sizeof(sPlanes));
  sPlanes.pFuncs = &t;
  const std::unique_ptr<h264enc::mbcoder::MbCoder> pCoder(new h264enc::mbcoder::MbCoder());
  pCoder->p = &sPlanes;
  struct Case {
    const char* sName;
    int32_t a, b, c;
    int32_t iMeasure;
    int32_t iVaa;
  };
  const Case kCases[] = {
      {"flat", 0, 0, 0, 0, h264enc::mbcoder::kI4x4None},
      {"at the threshold", 1, 7, 11, 149, h264enc::mbcoder::kI4x4None},
      {"one above", 0, 7, 11, 150, h264enc::mbcoder::kI4x4Fast},
      {"textured", 40, 0, 80, -1, h264enc::mbcoder::kI4x4Fast},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    FillBlocks(pCoder->aSrcY, c.a, c.b, c.c);
    if (c.iMeasure >= 0) {
      EXPECT_EQ(t.Mb4x4MeanVariance[0](pCoder->aSrcY, 16), c.iMeasure);
    }
    h264enc::MdRecord sMd = {};
    sMd.c = pCoder.get();
    sMd.iI4x4Search = -1;
    h264enc::MdIntraFineVaa(&sMd);
    EXPECT_EQ(sMd.iI4x4Search, c.iVaa);
    sMd.iI4x4Search = -1;
    h264enc::MdIntraFineFull(&sMd);
    EXPECT_EQ(sMd.iI4x4Search, h264enc::mbcoder::kI4x4Full);
  }
}

TEST(IntraRefineStepTest, PictureInstallsTheFormByComplexityAndContent) {
  struct Case {
    int32_t iComplexity;
    bool bScreen, bPSlice;
    h264enc::MdStepFunc pfStep;
  };
  const Case kCases[] = {
      {0, false, true, h264enc::MdIntraFineVaa},  {0, false, false, h264enc::MdIntraFineVaa},
      {0, true, true, h264enc::MdIntraFineVaa},   {0, true, false, h264enc::MdIntraFineFull},
      {1, false, true, h264enc::MdIntraFineFull}, {2, true, true, h264enc::MdIntraFineFull},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.iComplexity) + (c.bScreen ? " screen" : " camera") + (c.bPSlice ? " P" : " I"));
    h264enc::SKestFuncPtrList t;
    memset(&t, 0, sizeof(t));
    h264enc::SetIntraRefineStep(&t, c.iComplexity, c.bScreen, c.bPSlice);
    EXPECT_EQ(t.IntraRefineStep[0], c.pfStep);
  }
}

}  // namespace
