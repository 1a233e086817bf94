#include "h264enc/core/intra_coder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "h264enc/core/cavlc_writer.h"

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
  *pRet = h264enc::WriteResidualBlockCavlc(&w, pCoeff, iCount, iNc);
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

TEST(IntraKernelsTest, TransformsAndSatd) {
  uint8_t aSrc[16], aPred[16];
  memset(aSrc, 110, 16);
  memset(aPred, 100, 16);
  int16_t aiCoeff[16];
  h264enc::ForwardDct4x4(aiCoeff, aSrc, 4, aPred, 4);
  EXPECT_EQ(aiCoeff[0], 160);
  for (int32_t i = 1; i < 16; ++i) EXPECT_EQ(aiCoeff[i], 0);
  // A DC of 64 adds one to every sample.
  int16_t aiD[16] = {64};
  uint8_t aOut[16];
  h264enc::InverseDct4x4Add(aOut, 4, aPred, 4, aiD);
  for (uint8_t v : aOut) EXPECT_EQ(v, 101);
  int32_t aiDc[16];
  for (int32_t& v : aiDc) v = 1;
  h264enc::ForwardHadamard4x4(aiDc);
  EXPECT_EQ(aiDc[0], 16);
  for (int32_t i = 1; i < 16; ++i) EXPECT_EQ(aiDc[i], 0);
  h264enc::InverseHadamard4x4(aiDc);
  for (int32_t v : aiDc) EXPECT_EQ(v, 16);
  EXPECT_EQ(h264enc::Satd4x4(aSrc, 4, aSrc, 4), 0);
  uint8_t aOne[16];
  memcpy(aOne, aSrc, 16);
  aOne[5] = 111;
  EXPECT_EQ(h264enc::Satd4x4(aSrc, 4, aOne, 4), 8);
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
