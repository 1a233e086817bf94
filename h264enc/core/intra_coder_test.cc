#include "h264enc/core/intra_coder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "h264enc/core/cavlc_writer.h"
#include "h264enc/core/mb_coder.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/dsp/intra_pred.h"
#include "h264enc/dsp/transform_quant.h"

namespace {

using h264enc::VlcCode;

std::string Bits(const VlcCode& c) {
  std::string s;
  for (int32_t i = c.uiLength - 1; i >= 0; --i) s += ((c.uiCode >> i) & 1) != 0 ? '1' : '0';
  return s;
}

// The codes of one table row must be prefix-free; complete rows also fill the code space.
void ExpectPrefixFree(const std::vector<VlcCode>& a, bool bComplete) {
  double fKraft = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    fKraft += 1.0 / static_cast<double>(1u << a[i].uiLength);
    for (size_t j = 0; j < a.size(); ++j) {
      if (i == j) continue;
      const std::string si = Bits(a[i]), sj = Bits(a[j]);
      EXPECT_FALSE(sj.compare(0, si.size(), si) == 0 && si.size() <= sj.size())
          << si << " is a prefix of " << sj;
    }
  }
  if (bComplete) {
    EXPECT_DOUBLE_EQ(fKraft, 1.0);
  } else {
    EXPECT_LE(fKraft, 1.0);
  }
}

TEST(CavlcTablesTest, EveryTableIsAPrefixCode) {
  for (int32_t c = 0; c < 5; ++c) {
    SCOPED_TRACE("coeff_token column " + std::to_string(c));
    std::vector<VlcCode> a;
    for (int32_t t = 0; t <= (c == 4 ? 4 : 16); ++t) {
      for (int32_t o = 0; o <= (t < 3 ? t : 3); ++o) a.push_back(h264enc::kCoeffToken[c][t][o]);
    }
    ExpectPrefixFree(a, false);
  }
  for (int32_t t = 1; t < 16; ++t) {
    SCOPED_TRACE("total_zeros " + std::to_string(t));
    // The row of one coefficient leaves one code word unused.
    ExpectPrefixFree(std::vector<VlcCode>(h264enc::kTotalZeros[t], h264enc::kTotalZeros[t] + (17 - t)),
                     t > 1);
  }
  for (int32_t t = 1; t < 4; ++t) {
    ExpectPrefixFree(std::vector<VlcCode>(h264enc::kTotalZerosChromaDc[t],
                                          h264enc::kTotalZerosChromaDc[t] + (5 - t)),
                     true);
  }
  for (int32_t z = 1; z < 8; ++z) {
    SCOPED_TRACE("run_before " + std::to_string(z));
    // The long row ends at run 14 and leaves its all-zero tail unused.
    ExpectPrefixFree(
        std::vector<VlcCode>(h264enc::kRunBefore[z], h264enc::kRunBefore[z] + (z < 7 ? z + 1 : 15)),
        z < 7);
  }
  EXPECT_EQ(Bits(h264enc::kCoeffToken[0][5][3]), "0000100");
  EXPECT_EQ(Bits(h264enc::kCoeffToken[3][0][0]), "000011");
  EXPECT_EQ(Bits(h264enc::kCoeffToken[4][4][3]), "0000000");
}

std::string Written(const int16_t* pCoeff, int32_t iCount, int32_t iNc, int32_t* pRet) {
  uint8_t aBuf[128] = {};
  h264enc::BitWriter w;
  h264enc::InitBitWriter(&w, aBuf, sizeof(aBuf));
  *pRet = h264enc::WriteResidualBlockCavlc(nullptr, pCoeff, iCount - 1, true,
                                           iNc < 0 ? h264enc::kResidualChromaDc : h264enc::kResidualLuma4x4, iNc, &w);
  const int32_t n = h264enc::BitPosition(&w);
  h264enc::FlushBits(&w);
  std::string s;
  for (int32_t i = 0; i < n; ++i) s += ((aBuf[i / 8] >> (7 - i % 8)) & 1) != 0 ? '1' : '0';
  return s;
}

TEST(CavlcTablesTest, ResidualBlocksAsTheStandardCodesThem) {
  const struct {
    const char* pName;
    int16_t aiCoeff[16];
    int32_t iCount, iNc;
    const char* pBits;
  } kCases[] = {
      // token 0000100, signs 001, levels -1 (01) and 3 (0010), total_zeros 4 (110), runs 1 (10),
      // 0 (11), 2 (01), 0 (1).
      {"five with three trailing ones", {0, 3, -1, 0, 0, -1, 1, 0, 1}, 16, 0,
       "0000100" "001" "01" "0010" "110" "10" "11" "01" "1"},
      {"empty, nC 0", {}, 16, 0, "1"},
      {"empty, nC 8", {}, 15, 8, "000011"},
      {"chroma DC single one", {1}, 4, -1, "1" "0" "1"},
      // A first level after fewer than three trailing ones is coded one smaller: 2 -> code 0.
      {"one level of 2", {2}, 16, 0, "000101" "1" "1"},
      // levelCode 30 - 2 with suffix length 0: prefix 14 and suffix 14.
      {"level 16 escapes to prefix 14", {16}, 16, 0,
       "000101" "000000000000001" "1110" "1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pName);
    int32_t iRet = -1;
    EXPECT_EQ(Written(c.aiCoeff, c.iCount, c.iNc, &iRet), c.pBits);
    EXPECT_EQ(iRet, 0);
  }
  // Beyond the 12-bit escape the block is refused.
  int16_t aiHuge[16] = {3000};
  int32_t iRet = 0;
  Written(aiHuge, 16, 0, &iRet);
  EXPECT_EQ(iRet, h264enc::kCavlcOverflow);
}

TEST(IntraKernelsTest, ScanQpMappingAndDequantRows) {
  const uint8_t kScan[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
  EXPECT_EQ(memcmp(h264enc::kZigzag4x4, kScan, 16), 0);
  const int32_t kChroma[][2] = {{0, 0}, {29, 29}, {30, 29}, {34, 32}, {39, 35}, {51, 39}};
  for (const auto& c : kChroma) EXPECT_EQ(h264enc::ChromaQp(c[0], 0), c[1]) << c[0];
  EXPECT_EQ(h264enc::ChromaQp(50, 5), 39);
  EXPECT_EQ(h264enc::ChromaQp(0, -12), 0);
  // QP 0 and 51 use rows 0 and 3.
  EXPECT_EQ(h264enc::kDequantScale[0][0], 10);
  EXPECT_EQ(h264enc::kDequantScale[0][1], 16);
  EXPECT_EQ(h264enc::kDequantScale[0][2], 13);
  EXPECT_EQ(h264enc::kDequantScale[51 % 6][0], 14);
  EXPECT_EQ(h264enc::kDequantScale[51 % 6][1], 23);
  EXPECT_EQ(h264enc::kDequantScale[51 % 6][2], 18);
}

// The forward quantiser at QP 0 and 51. The multipliers of a row's eight positions (classes
// a c a c / c b c b) in their 16-bit form, M x 2^(1 - QP/6) rounded half up, are the standard rows;
// levels at the edges of the first step with a third (intra) and a sixth (inter) of a step as
// offset (the offset rows rounded to whole values), and the largest 16-bit coefficient.
TEST(IntraKernelsTest, QuantiserRowsAtQp0And51) {
  const int32_t kClass[8] = {0, 2, 0, 2, 2, 1, 2, 1};
  const struct {
    int32_t iQp;
    int32_t aiRow[8];
  } kRows[] = {{0, {26214, 16132, 26214, 16132, 16132, 10486, 16132, 10486}},
               {51, {73, 46, 73, 46, 46, 28, 46, 28}}};
  for (const auto& r : kRows) {
    const int32_t q6 = r.iQp / 6;
    for (int32_t e = 0; e < 8; ++e) {
      const int32_t m = h264enc::kQuantScale[r.iQp % 6][kClass[e]];
      const int32_t iMf = q6 <= 1 ? m << (1 - q6) : (m + (1 << (q6 - 2))) >> (q6 - 1);
      EXPECT_EQ(iMf, r.aiRow[e]) << "QP " << r.iQp << " entry " << e;
    }
  }
  const struct {
    int32_t iQp, iPos, iCoeff;
    bool bIntra;
    int32_t iLevel;
  } kLevels[] = {
      {0, 0, 1, true, 0},       {0, 0, 2, true, 1},       {0, 0, 1, false, 0},      {0, 0, -3, false, -1},
      {0, 5, 4, true, 0},       {0, 5, 5, true, 1},       {0, 5, -5, true, -1},     {51, 0, 598, true, 0},
      {51, 0, 599, true, 1},    {51, 0, 748, false, 0},   {51, 0, 749, false, 1},   {51, 5, 1573, true, 0},
      {51, 5, 1574, true, 1},   {51, 5, -1574, true, -1}, {51, 1, 9000, true, 6},   {0, 0, 32767, true, 13107},
  };
  // Through the table's quantiser with the rows the residual coder picks: intra blocks take the
  // offsets of QP + 6, inter blocks those of QP.
  h264enc::SKestFuncPtrList sTable;
  memset(&sTable, 0, sizeof(sTable));
  h264enc::InitFunctionTable(&sTable, 0);
  for (const auto& c : kLevels) {
    int16_t aiBlock[16] = {};
    aiBlock[c.iPos] = static_cast<int16_t>(c.iCoeff);
    sTable.QuantBlock4x4[0](aiBlock, h264enc::kQuantFf4x4[c.bIntra ? c.iQp + 6 : c.iQp], h264enc::kQuantMf4x4[c.iQp]);
    EXPECT_EQ(aiBlock[c.iPos], c.iLevel)
        << "QP " << c.iQp << " position " << c.iPos << " coefficient " << c.iCoeff;
  }
}

// The chroma 2x2 DC transform on unit and mixed inputs; applied twice it gives four times the input.
TEST(IntraKernelsTest, ChromaDcTransform) {
  const struct {
    int32_t aiIn[4], aiOut[4];
  } kCases[] = {
      {{1, 0, 0, 0}, {1, 1, 1, 1}},       {{0, 1, 0, 0}, {1, -1, 1, -1}},  {{0, 0, 1, 0}, {1, 1, -1, -1}},
      {{0, 0, 0, 1}, {1, -1, -1, 1}},     {{5, 3, -2, 7}, {13, -7, 3, 11}}, {{-4080, 4080, 4080, -4080}, {0, 0, 0, -16320}},
  };
  for (const auto& c : kCases) {
    int32_t aiOut[4], aiBack[4];
    h264enc::ChromaDc2x2(c.aiIn, aiOut);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(aiOut[i], c.aiOut[i]) << i;
    h264enc::ChromaDc2x2(aiOut, aiBack);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(aiBack[i], 4 * c.aiIn[i]) << i;
  }
}

// Intra 4x4 prediction with neighbours missing: DC of what exists (128 with neither), and the
// diagonal modes without the top-right samples, which repeat the top row's last one.
TEST(IntraKernelsTest, Intra4x4PredictorsWithMissingNeighbours) {
  // Row 0: the corner, then the eight samples above; rows 1..4: the left sample, then the block.
  uint8_t a[9 * 5] = {};
  a[0] = 200;
  for (int32_t x = 0; x < 8; ++x) a[1 + x] = static_cast<uint8_t>(10 * (x + 1));
  for (int32_t y = 0; y < 4; ++y) a[9 * (y + 1)] = static_cast<uint8_t>(100 + 10 * y);
  const uint8_t* pBlock = a + 10;
  const struct {
    const char* pName;
    int32_t iMode;
    bool bLeft, bTop, bTopRight;
    int32_t iX, iY, iExpected;
  } kCases[] = {
      {"DC of both", 2, true, true, true, 2, 1, 70},
      {"DC of the left column", 2, true, false, false, 0, 0, 115},
      {"DC of the top row", 2, false, true, false, 3, 3, 25},
      {"DC of nothing", 2, false, false, false, 1, 2, 128},
      {"diagonal down-left, first sample", 3, false, true, false, 0, 0, 20},
      {"diagonal down-left with top-right", 3, false, true, true, 3, 3, 78},
      {"diagonal down-left without top-right", 3, false, true, false, 3, 3, 40},
      {"diagonal down-left end of row 0 with top-right", 3, false, true, true, 3, 0, 50},
      {"diagonal down-left end of row 0 without top-right", 3, false, true, false, 3, 0, 40},
      {"vertical-left with top-right", 7, false, true, true, 3, 2, 55},
      {"vertical-left without top-right", 7, false, true, false, 3, 2, 40},
      {"vertical without the left column", 0, false, true, false, 2, 3, 30},
      {"horizontal-up, first sample", 8, true, false, false, 0, 0, 105},
      {"horizontal-up, last sample", 8, true, false, false, 3, 3, 130},
  };
  for (const auto& c : kCases) {
    uint8_t aPred[16];
    memset(aPred, 0, sizeof(aPred));
    h264enc::PredictIntra4x4(aPred, pBlock, 9, c.iMode, c.bLeft, c.bTop, c.bTopRight, c.bLeft && c.bTop);
    EXPECT_EQ(aPred[4 * c.iY + c.iX], c.iExpected) << c.pName;
  }
}

// The routine table's intra predictors give, on random neighbourhoods, what the macroblock
// coder's own prediction gives with the neighbours that each variant stands for.
TEST(IntraKernelsTest, TablePredictorsMatchTheCodersPrediction) {
  constexpr int32_t kStride = 48;
  std::vector<uint8_t> aPlane(kStride * kStride);
  uint8_t* pBlock = aPlane.data() + 16 * kStride + 16;
  uint32_t uiSeed = 12345;
  for (int32_t iRound = 0; iRound < 200; ++iRound) {
    for (uint8_t& v : aPlane) {
      uiSeed = uiSeed * 1664525u + 1013904223u;
      // Every third round has the extremes only, which reach the clipping of the plane modes.
      v = iRound % 3 == 2 ? ((uiSeed >> 24) & 1) * 255 : static_cast<uint8_t>(uiSeed >> 24);
    }
    uint8_t aTable[256], aCoder[256];
    // Mode, left, top of each 16x16 entry; the chroma entries likewise.
    const int32_t k16[h264enc::I16_PRED_COUNT][3] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1},
                                                      {2, 1, 0}, {2, 0, 1}, {2, 0, 0}};
    for (int32_t m = 0; m < h264enc::I16_PRED_COUNT; ++m) {
      h264enc::kIntra16x16PredC[m](aTable, pBlock, kStride);
      h264enc::PredictIntra16x16(aCoder, pBlock, kStride, k16[m][0], k16[m][1] != 0, k16[m][2] != 0);
      ASSERT_EQ(memcmp(aTable, aCoder, 256), 0) << "16x16 mode " << m << " round " << iRound;
    }
    const int32_t kC[h264enc::C_PRED_COUNT][3] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1},
                                                  {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    for (int32_t m = 0; m < h264enc::C_PRED_COUNT; ++m) {
      h264enc::kIntraChromaPredC[m](aTable, pBlock, kStride);
      h264enc::PredictIntraChroma(aCoder, pBlock, kStride, kC[m][0], kC[m][1] != 0, kC[m][2] != 0);
      ASSERT_EQ(memcmp(aTable, aCoder, 64), 0) << "chroma mode " << m << " round " << iRound;
    }
    // Mode, left, top, top right.
    const int32_t k4[h264enc::I4_PRED_COUNT][4] = {{0, 1, 1, 1}, {1, 1, 1, 1}, {2, 1, 1, 1}, {3, 1, 1, 1},
                                                   {4, 1, 1, 1}, {5, 1, 1, 1}, {6, 1, 1, 1}, {7, 1, 1, 1},
                                                   {8, 1, 1, 1}, {2, 1, 0, 0}, {2, 0, 1, 0}, {2, 0, 0, 0},
                                                   {3, 0, 1, 0}, {7, 0, 1, 0}};
    for (int32_t m = 0; m < h264enc::I4_PRED_COUNT; ++m) {
      h264enc::kIntra4x4PredC[m](aTable, pBlock, kStride);
      const bool bLeft = k4[m][1] != 0, bTop = k4[m][2] != 0;
      h264enc::PredictIntra4x4(aCoder, pBlock, kStride, k4[m][0], bLeft, bTop, k4[m][3] != 0, bLeft && bTop);
      ASSERT_EQ(memcmp(aTable, aCoder, 16), 0) << "4x4 mode " << m << " round " << iRound;
    }
  }
}

TEST(IntraKernelsTest, TransformsAndSatd) {
  uint8_t aSrc[16], aPred[16];
  memset(aSrc, 110, 16);
  memset(aPred, 100, 16);
  int16_t aiCoeff[16];
  h264enc::Fdct4x4C(aiCoeff, aSrc, 4, aPred, 4);
  EXPECT_EQ(aiCoeff[0], 160);
  for (int32_t i = 1; i < 16; ++i) EXPECT_EQ(aiCoeff[i], 0);
  // A DC of 64 adds one to every sample.
  int16_t aiD[16] = {64};
  uint8_t aOut[16];
  h264enc::Idct4x4ReconC(aOut, 4, aPred, 4, aiD);
  for (uint8_t v : aOut) EXPECT_EQ(v, 101);
  int32_t aiDc[16];
  for (int32_t& v : aiDc) v = 1;
  h264enc::ForwardHadamard4x4(aiDc);
  EXPECT_EQ(aiDc[0], 16);
  for (int32_t i = 1; i < 16; ++i) EXPECT_EQ(aiDc[i], 0);
  h264enc::InverseHadamard4x4(aiDc);
  for (int32_t v : aiDc) EXPECT_EQ(v, 16);
  EXPECT_EQ(h264enc::PortableFunctionTable()->Satd[h264enc::BLOCK_4x4](aSrc, 4, aSrc, 4), 0);
  uint8_t aOne[16];
  memcpy(aOne, aSrc, 16);
  aOne[5] = 111;
  EXPECT_EQ(h264enc::PortableFunctionTable()->Satd[h264enc::BLOCK_4x4](aSrc, 4, aOne, 4), 8);
}

// A 17x17 reconstruction area whose first row and column are the neighbours.
struct Neighbours {
  uint8_t a[17 * 17];
  Neighbours(int32_t iTop, int32_t iLeft) {
    memset(a, 0, sizeof(a));
    for (int32_t x = 0; x < 17; ++x) a[x] = static_cast<uint8_t>(iTop);
    for (int32_t y = 0; y < 17; ++y) a[17 * y] = static_cast<uint8_t>(iLeft);
  }
  const uint8_t* Mb() const { return a + 18; }
};

TEST(IntraKernelsTest, PredictorsWithMissingNeighbours) {
  const struct {
    bool bLeft, bTop;
    int32_t iExpected;
  } kDc[] = {{true, true, 60}, {false, true, 40}, {true, false, 80}, {false, false, 128}};
  const Neighbours n(40, 80);
  for (const auto& c : kDc) {
    uint8_t aPred[256];
    h264enc::PredictIntra16x16(aPred, n.Mb(), 17, 2, c.bLeft, c.bTop);
    EXPECT_EQ(aPred[0], c.iExpected);
    EXPECT_EQ(aPred[255], c.iExpected);
  }
  uint8_t aPred[256];
  h264enc::PredictIntra16x16(aPred, n.Mb(), 17, 0, true, true);
  EXPECT_EQ(aPred[200], 40);
  h264enc::PredictIntra16x16(aPred, n.Mb(), 17, 1, true, true);
  EXPECT_EQ(aPred[200], 80);
  // Chroma DC per quadrant: with only the top row every quadrant takes the top; with only the
  // left column every quadrant takes the left; with both the off-diagonal quadrants take one.
  const struct {
    bool bLeft, bTop;
    int32_t aiQuadrant[4];
  } kChroma[] = {{true, true, {60, 40, 80, 60}},
                 {false, true, {40, 40, 40, 40}},
                 {true, false, {80, 80, 80, 80}},
                 {false, false, {128, 128, 128, 128}}};
  for (const auto& c : kChroma) {
    uint8_t aC[64];
    h264enc::PredictIntraChroma(aC, n.Mb(), 17, 0, c.bLeft, c.bTop);
    EXPECT_EQ(aC[0], c.aiQuadrant[0]);
    EXPECT_EQ(aC[4], c.aiQuadrant[1]);
    EXPECT_EQ(aC[32], c.aiQuadrant[2]);
    EXPECT_EQ(aC[36], c.aiQuadrant[3]);
  }
  // Plane prediction over flat neighbours is flat.
  const Neighbours f(90, 90);
  h264enc::PredictIntra16x16(aPred, f.Mb(), 17, 3, true, true);
  for (uint8_t v : aPred) EXPECT_EQ(v, 90);
}

}  // namespace

namespace {

// Each 4x4 entry of the portable table behind a pointer of its own, so the mode search cannot
// tell the table holds the portable forms and predicts mode by mode.
template <int32_t e>
void WrappedPred4x4(uint8_t* p, const uint8_t* r, int32_t s) {
  h264enc::kIntra4x4PredC[e](p, r, s);
}
template <int32_t... e>
void InstallWrapped(h264enc::IntraPredFunc* p, std::integer_sequence<int32_t, e...>) {
  ((p[e] = WrappedPred4x4<e>), ...);
}

}  // namespace

// The 4x4 mode search building every candidate from one edge agrees with predicting mode by
// mode: the same mode, cost and prediction for every set of neighbours, in both searches, on
// noise, on 0/255 extremes and on smooth content where ties are common.
TEST(IntraKernelsTest, Intra4x4SearchFromOneEdgeAgreesWithModeByMode) {
  h264enc::SKestFuncPtrList tPlain, tWrapped;
  memset(&tPlain, 0, sizeof(tPlain));
  h264enc::InitFunctionTable(&tPlain, 0);
  tWrapped = tPlain;
  InstallWrapped(tWrapped.Intra4x4Predictors, std::make_integer_sequence<int32_t, h264enc::I4_PRED_COUNT>());
  h264enc::mbcoder::MbCoder cPlain, cWrapped;
  cPlain.f = &tPlain;
  cWrapped.f = &tWrapped;
  uint32_t uiSeed = 7;
  auto Rand = [&]() {
    uiSeed = uiSeed * 1103515245u + 12345u;
    return static_cast<int32_t>((uiSeed >> 16) & 0x7FFF);
  };
  constexpr int32_t kStride = 24;
  int32_t aiWins[9] = {};
  for (int32_t iAvail = 0; iAvail < 16; ++iAvail) {
    for (int32_t iSearch : {h264enc::mbcoder::kI4x4Full, h264enc::mbcoder::kI4x4Fast}) {
      for (int32_t iRound = 0; iRound < 120; ++iRound) {
        const int32_t iKind = iRound % 3;
        auto Sample = [&](int32_t i) {
          if (iKind == 0) return Rand() % 256;
          if (iKind == 1) return (Rand() & 1) != 0 ? 255 : 0;
          return 120 + i % 7 + Rand() % 3;
        };
        uint8_t aRec[kStride * 12];
        for (int32_t i = 0; i < kStride * 12; ++i) aRec[i] = static_cast<uint8_t>(Sample(i));
        uint8_t aSrc[16 * 4];
        for (int32_t i = 0; i < 64; ++i) aSrc[i] = static_cast<uint8_t>(Sample(i));
        const int32_t iQp = Rand() % 52, iPm = Rand() % 9;
        const int32_t iLambda = h264enc::kModeDecisionLambda[iQp];
        const uint8_t* pB = aRec + 4 * kStride + 4;
        uint8_t aPred[2][16];
        int32_t aiMode[2], aiCost[2];
        aiMode[0] = h264enc::mbcoder::MdI4x4Block(&cPlain, pB, kStride, aSrc, iAvail, iPm, iLambda, iSearch, aPred[0],
                                                  &aiCost[0]);
        aiMode[1] = h264enc::mbcoder::MdI4x4Block(&cWrapped, pB, kStride, aSrc, iAvail, iPm, iLambda, iSearch,
                                                  aPred[1], &aiCost[1]);
        ASSERT_EQ(aiMode[0], aiMode[1]) << "avail " << iAvail << " search " << iSearch << " round " << iRound;
        ASSERT_EQ(aiCost[0], aiCost[1]) << "avail " << iAvail << " search " << iSearch << " round " << iRound;
        ASSERT_EQ(memcmp(aPred[0], aPred[1], 16), 0) << "avail " << iAvail << " search " << iSearch;
        ++aiWins[aiMode[0]];
      }
    }
  }
  // Every mode won somewhere, so each one's prediction was compared as the winner.
  for (int32_t m = 0; m < 9; ++m) EXPECT_GT(aiWins[m], 0) << "mode " << m;
}
