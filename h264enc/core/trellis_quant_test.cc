// The trellis search's cost tables and its choices on small blocks.
#include "h264enc/core/trellis_quant.h"

#include <gtest/gtest.h>

#include "h264enc/core/cabac_encoder.h"

namespace {

const uint8_t kRaster[64] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                             22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                             44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

struct Block4x4 {
  int16_t aiCoeff[16] = {};
  int16_t aiLevel[16] = {};
  int32_t aiRecon[16];
  h264enc::TrellisBlock b;
  explicit Block4x4(int32_t iLambda2) {
    for (int32_t& r : aiRecon) r = 256 * 20;  // one level reconstructs to 20
    b.pStates = h264enc::CabacInitialStates(1, 26, false);
    b.pCoeff = aiCoeff;
    b.pLevel = aiLevel;
    b.pRecon = aiRecon;
    b.pWeight = h264enc::kTrellisWeight4x4;
    b.pScan = kRaster;
    b.iCat = 2;
    b.iCount = 16;
    b.iFirst = 0;
    b.iLambda2 = iLambda2;
    b.bChromaDc = false;
  }
};

TEST(TrellisQuantTest, CostTablesFollowTheBinCosts) {
  h264enc::InitCabacCostTables();
  // p = 0 codes nothing but the sign; p = 1 one zero bin; p = 14 thirteen ones and no zero.
  const int32_t s = 2 * (63 - 20);  // pStateIdx 20, MPS 0
  EXPECT_EQ(h264enc::UnaryCost(0, s), 256);
  EXPECT_EQ(h264enc::UnaryNextState(0, s), s);
  EXPECT_EQ(h264enc::UnaryCost(1, s), 256 + h264enc::kCabacBinCost[s]);
  int32_t c = 256, t = s;
  for (int32_t i = 0; i < 13; ++i) {
    c += h264enc::kCabacBinCost[t ^ 1];
    // The state after a one: the state index rises when one is the MPS, else it falls (and
    // the MPS flips at index 0).
    const int32_t p = 63 - (t >> 1), v = t & 1;
    const int32_t np = v == 1 ? h264enc::kCabacTransIdxMps[p] : h264enc::kCabacTransIdxLps[p];
    t = 2 * (63 - np) + (v == 0 && p == 0 ? 1 : v);
  }
  EXPECT_EQ(h264enc::UnaryCost(14, s), c);
  EXPECT_EQ(h264enc::UnaryNextState(14, s), t);
}

TEST(TrellisQuantTest, ChoicesOnSmallBlocks) {
  {
    Block4x4 k(1000);
    EXPECT_EQ(h264enc::TrellisQuantBlock(k.b), 0);  // nothing to search
  }
  {
    // A lone level 1 whose coefficient sits just above half a step: at a high lambda its bits
    // outweigh the error it removes and it goes; at a tiny lambda it stays.
    Block4x4 hi(1 << 22), lo(1);
    for (Block4x4* k : {&hi, &lo}) {
      k->aiCoeff[5] = 11;
      k->aiLevel[5] = 1;
    }
    EXPECT_EQ(h264enc::TrellisQuantBlock(hi.b), 0);
    EXPECT_EQ(hi.aiLevel[5], 0);
    EXPECT_EQ(h264enc::TrellisQuantBlock(lo.b), 1);
    EXPECT_EQ(lo.aiLevel[5], 1);
  }
  {
    // Signs follow the input; a level that would round up is kept or lowered by one, never raised.
    Block4x4 k(1);
    k.aiCoeff[0] = -61;
    k.aiLevel[0] = -3;
    k.aiCoeff[3] = 300;
    k.aiLevel[3] = 15;
    EXPECT_EQ(h264enc::TrellisQuantBlock(k.b), 1);
    EXPECT_EQ(k.aiLevel[0], -3);
    EXPECT_EQ(k.aiLevel[3], 15);
  }
}

}  // namespace
