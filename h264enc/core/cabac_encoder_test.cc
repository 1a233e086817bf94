// The CABAC engine and element writers against a decoder that follows the standard's decoding
// process: engine vectors, carries, trials, the bounded cursor and single elements.
#include "h264enc/core/cabac_encoder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "h264enc/core/cabac_test_decoder.h"
#include "h264enc/core/cabac_writer.h"

namespace {

using h264enc::CabacEncoder;
using h264enc_test::CabacBinDecoder;

struct Coder {
  explicit Coder(size_t iSize = 1 << 16, int32_t iModel = 1, int32_t iQp = 26) : aBuf(iSize + 64, 0xA5) {
    memset(&c, 0, sizeof(c));
    pStates = h264enc::CabacInitialStates(iModel, iQp, false);
    h264enc::LoadCabacContexts(&c, iModel == 0, iModel - 1, iQp, false);
    c.Init(aBuf.data(), aBuf.data() + iSize);
  }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(aBuf.begin(), aBuf.begin() + (c.GetCursor() - aBuf.data())); }
  CabacBinDecoder Decoder() const { return CabacBinDecoder(aBuf.data(), static_cast<size_t>(c.GetCursor() - aBuf.data()), States()); }
  const uint8_t* States() const { return pStates; }
  CabacEncoder c;
  std::vector<uint8_t> aBuf;
  const uint8_t* pStates;
};

std::string Hex(const std::vector<uint8_t>& a) {
  std::string s;
  char t[4];
  for (uint8_t v : a) {
    snprintf(t, sizeof(t), "%02X", v);
    s += t;
  }
  return s;
}

TEST(CabacEncoderTest, FlushRightAfterInitWritesFe80) {
  Coder k;
  k.c.Flush();
  EXPECT_EQ(Hex(k.Bytes()), "FE80");
  EXPECT_FALSE(k.c.bOverflow);
}

TEST(CabacEncoderTest, InitialStatesFollowTheModelAndQp) {
  // ctxIdx 0 has (20, -15): preCtxState = clip(1, 126, ((20 * 26) >> 4) - 15) = 17 -> state 46, MPS 0.
  EXPECT_EQ(h264enc::CabacInitialStates(0, 26, false)[0], 46 << 1);
  // An I slice ignores cabac_init_idc; the non-standard contexts start at state 62, MPS 0.
  CabacEncoder a, b;
  h264enc::LoadCabacContexts(&a, true, 0, 30, false);
  h264enc::LoadCabacContexts(&b, true, 2, 30, false);
  EXPECT_EQ(memcmp(a.aState, b.aState, sizeof(a.aState)), 0);
  for (int32_t k = 460; k < h264enc::kCabacContextCount; ++k) EXPECT_EQ(a.aState[k], 62 << 1) << k;
  // P models differ from the I model for the mb_type contexts of P slices.
  h264enc::LoadCabacContexts(&b, false, 0, 30, false);
  EXPECT_NE(memcmp(a.aState, b.aState, 460), 0);
}

TEST(CabacEncoderTest, CarryRunsThroughFfBytes) {
  // Bytes written so far end in two 0xFF; a low register that has grown past its top bit
  // increments them on the next output, and the carry stops at the first byte that does not wrap.
  Coder k;
  k.aBuf[0] = 0x12;
  k.aBuf[1] = 0xFF;
  k.aBuf[2] = 0xFF;
  k.c.pBufCur = k.aBuf.data() + 3;
  k.c.iLowBits = 62;
  k.c.uiLow = (1ull << 62) | 5;  // the carry bit and a little
  k.c.EncodeBypass(0);
  k.c.EncodeBypass(0);  // two shifts pass bit 63: six bytes go out after the carry
  EXPECT_EQ(k.aBuf[0], 0x13);
  EXPECT_EQ(k.aBuf[1], 0x00);
  EXPECT_EQ(k.aBuf[2], 0x00);
  EXPECT_EQ(k.c.GetCursor(), k.aBuf.data() + 9);

  // While a trial is coded the bytes before the cursor stay as they are.
  Coder t;
  t.aBuf[0] = 0x12;
  t.aBuf[1] = 0xFF;
  t.aBuf[2] = 0xFF;
  t.c.pBufCur = t.aBuf.data() + 3;
  t.c.iLowBits = 62;
  t.c.uiLow = (1ull << 62) | 5;
  t.c.bEstimateOnly = true;
  t.c.EncodeBypass(0);
  t.c.EncodeBypass(0);
  EXPECT_EQ(t.aBuf[0], 0x12);
  EXPECT_EQ(t.aBuf[1], 0xFF);
  EXPECT_EQ(t.aBuf[2], 0xFF);
}

// Random decisions, bypass bins and terminate-0 bins in random contexts, decoded back.
TEST(CabacEncoderTest, RandomBinsDecodeBack) {
  for (uint32_t uiSeed = 1; uiSeed <= 40; ++uiSeed) {
    std::mt19937 g(uiSeed);
    Coder k;
    struct Bin {
      int32_t iKind, iCtx;
      uint32_t b;
    };
    std::vector<Bin> a;
    // Skewed contexts make long MPS runs and many LPS, so carries and 0xFF runs occur.
    const int32_t n = 2000 + static_cast<int32_t>(g() % 20000);
    for (int32_t i = 0; i < n; ++i) {
      Bin b;
      b.iKind = g() % 10 == 0 ? 1 : (g() % 50 == 0 ? 2 : 0);
      b.iCtx = static_cast<int32_t>(g() % 16) * 29 % 460;
      b.b = b.iKind == 2 ? 0 : (static_cast<int32_t>(g() % 100) < (b.iCtx % 7) * 15 ? 1 : 0);
      a.push_back(b);
      if (b.iKind == 0) k.c.EncodeDecision(b.iCtx, b.b);
      if (b.iKind == 1) k.c.EncodeBypass(b.b);
      if (b.iKind == 2) k.c.EncodeTerminate(0);
    }
    k.c.Flush();
    CabacBinDecoder d = k.Decoder();
    int32_t iBad = -1;
    for (int32_t i = 0; i < n && iBad < 0; ++i) {
      const Bin& b = a[static_cast<size_t>(i)];
      const uint32_t v = b.iKind == 0 ? d.DecodeDecision(b.iCtx) : (b.iKind == 1 ? d.DecodeBypass() : d.DecodeTerminate());
      if (v != b.b) iBad = i;
    }
    EXPECT_EQ(iBad, -1) << "seed " << uiSeed;
    EXPECT_EQ(d.DecodeTerminate(), 1u);
    EXPECT_FALSE(d.ReadPastEnd());
  }
}

// Every context state, both MPS values and every range, with either bin: one decision against
// the textbook steps (rLPS from the standard's table, renormalisation one doubling at a time,
// the low register moving only on an LPS, after the pending shift).
TEST(CabacEncoderTest, EveryStateRangeAndBinStepsAsTheTables) {
  int32_t iBad = 0;
  for (uint32_t uiState = 0; uiState < 63; ++uiState) {
    for (uint32_t uiMps = 0; uiMps < 2; ++uiMps) {
      for (uint32_t uiRange = 256; uiRange < 512; ++uiRange) {
        for (uint32_t uiBin = 0; uiBin < 2; ++uiBin) {
          Coder k;
          k.c.aState[5] = static_cast<uint8_t>((uiState << 1) | uiMps);
          k.c.uiRange = uiRange;
          k.c.uiLow = 0x1234;
          k.c.iLowBits = 20;
          k.c.iPendingShift = 3;
          k.c.EncodeDecision(5, uiBin);
          const uint32_t uiLps = h264enc::kCabacRangeLps[uiState][(uiRange >> 6) & 3];
          uint32_t r = uiBin == uiMps ? uiRange - uiLps : uiLps;
          int32_t iShift = 0;
          while (r < 256) {
            r <<= 1;
            ++iShift;
          }
          const uint32_t uiNext = uiBin == uiMps ? (h264enc::kCabacTransIdxMps[uiState] << 1) | uiMps
                                                  : (h264enc::kCabacTransIdxLps[uiState] << 1) | (uiState == 0 ? 1 - uiMps : uiMps);
          const bool bLps = uiBin != uiMps;
          const uint64_t uiLow = bLps ? (0x1234ull << 3) + (uiRange - uiLps) : 0x1234;
          const bool bOk = k.c.uiRange == r && k.c.iPendingShift == (bLps ? iShift : 3 + iShift) && k.c.aState[5] == uiNext &&
                           k.c.uiLow == uiLow && k.c.iLowBits == (bLps ? 23 : 20);
          if (!bOk && iBad++ < 5) {
            ADD_FAILURE() << "state " << uiState << " mps " << uiMps << " range " << uiRange << " bin " << uiBin;
          }
        }
      }
    }
  }
  EXPECT_EQ(iBad, 0);
}

TEST(CabacEncoderTest, EstimateOnlyTrialsLeaveTheStreamUnchanged) {
  std::mt19937 g(7);
  std::vector<std::pair<int32_t, uint32_t>> aBefore, aTrial, aAfter;
  for (int32_t i = 0; i < 3000; ++i) aBefore.push_back({static_cast<int32_t>(g() % 460), g() % 3 == 0 ? 1u : 0u});
  for (int32_t i = 0; i < 5000; ++i) aTrial.push_back({static_cast<int32_t>(g() % 460), g() % 2});
  for (int32_t i = 0; i < 3000; ++i) aAfter.push_back({static_cast<int32_t>(g() % 460), g() % 4 == 0 ? 1u : 0u});
  Coder plain, tried;
  for (auto& b : aBefore) {
    plain.c.EncodeDecision(b.first, b.second);
    tried.c.EncodeDecision(b.first, b.second);
  }
  h264enc::SaveCabacCoder(&tried.c);
  tried.c.bEstimateOnly = true;
  const int32_t iStart = h264enc::CabacBitPosition(&tried.c);
  for (auto& b : aTrial) tried.c.EncodeDecision(b.first, b.second);
  for (int32_t i = 0; i < 200; ++i) tried.c.EncodeBypass(1);
  EXPECT_GT(h264enc::CabacBitPosition(&tried.c) - iStart, 4000);
  h264enc::RestoreCabacCoder(&tried.c);
  tried.c.bEstimateOnly = false;
  for (auto& b : aAfter) {
    plain.c.EncodeDecision(b.first, b.second);
    tried.c.EncodeDecision(b.first, b.second);
  }
  plain.c.Flush();
  tried.c.Flush();
  EXPECT_EQ(plain.Bytes(), tried.Bytes());
}

// A macroblock coded and taken back (registers and the bytes a carry reached) leaves the
// stream as if it had never been coded.
TEST(CabacEncoderTest, PoppedMacroblockLeavesNoTrace) {
  for (uint32_t uiSeed = 1; uiSeed <= 30; ++uiSeed) {
    std::mt19937 g(uiSeed);
    Coder plain, redone;
    for (int32_t i = 0; i < 500; ++i) {
      const int32_t iCtx = static_cast<int32_t>(g() % 460);
      const uint32_t b = g() % 5 == 0 ? 1 : 0;
      plain.c.EncodeDecision(iCtx, b);
      redone.c.EncodeDecision(iCtx, b);
    }
    h264enc::CabacStash s;
    h264enc::StashCabacCoder(&redone.c, &s);
    for (int32_t i = 0; i < 3000; ++i) redone.c.EncodeBypass(g() % 2);  // carries into old bytes
    h264enc::PopCabacCoder(&redone.c, s);
    for (int32_t i = 0; i < 500; ++i) {
      const int32_t iCtx = static_cast<int32_t>(g() % 460);
      const uint32_t b = g() % 3 == 0 ? 1 : 0;
      plain.c.EncodeDecision(iCtx, b);
      redone.c.EncodeDecision(iCtx, b);
    }
    plain.c.Flush();
    redone.c.Flush();
    EXPECT_EQ(plain.Bytes(), redone.Bytes()) << "seed " << uiSeed;
  }
}

TEST(CabacEncoderTest, CursorNeverPassesTheEnd) {
  Coder k(40);
  for (int32_t i = 0; i < 2000; ++i) k.c.EncodeBypass(i & 1);
  k.c.Flush();
  EXPECT_TRUE(k.c.bOverflow);
  EXPECT_LE(k.c.GetCursor(), k.aBuf.data() + 40);
  for (size_t i = 40; i < k.aBuf.size(); ++i) ASSERT_EQ(k.aBuf[i], 0xA5) << i;
}

TEST(CabacWriterTest, MotionVectorDifferencesRoundTrip) {
  // (component, neighbour sum, value): each context band, the prefix ends at 8 and 9, suffixes.
  const int32_t kCases[][3] = {{0, 0, 0},  {0, 2, 1},   {1, 3, -1},   {0, 32, 8},  {1, 33, 9},
                               {0, 40, -9}, {1, 0, 10}, {0, 5, -17},  {1, 90, 100}, {0, 1, -2047},
                               {1, 7, 4096}, {0, 0, 2}, {1, 100, -3}, {0, 12, 16},  {1, 2, -64}};
  Coder k;
  for (const auto& t : kCases) h264enc::WriteMvdComponentCabac(&k.c, t[0], t[1], t[2]);
  k.c.Flush();
  CabacBinDecoder d = k.Decoder();
  for (const auto& t : kCases) EXPECT_EQ(d.DecodeMvdComponent(t[0], t[1]), t[2]) << t[2];
  EXPECT_EQ(d.DecodeTerminate(), 1u);
}

TEST(CabacWriterTest, MvdOfNineWritesNineOnesTheSuffixAndTheSign) {
  // Nine prefix ones, the order-3 suffix of 0 (one bypass 0 and three bypass bits) and the sign.
  Coder k;
  h264enc::WriteMvdComponentCabac(&k.c, 0, 0, 9);
  k.c.Flush();
  CabacBinDecoder d = k.Decoder();
  static const int32_t kCtx[9] = {40, 43, 44, 45, 46, 46, 46, 46, 46};
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(d.DecodeDecision(kCtx[i]), 1u) << i;
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(d.DecodeBypass(), 0u);
  EXPECT_EQ(d.DecodeBypass(), 0u);  // positive
  EXPECT_EQ(d.DecodeTerminate(), 1u);
}

TEST(CabacWriterTest, ReferenceIndicesAndQpDeltasRoundTrip) {
  Coder k;
  const int32_t kRefs[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 0}, {15, 1}};
  for (const auto& r : kRefs) {
    h264enc::CabacNeighbours n = {nullptr, nullptr, nullptr, nullptr};
    h264enc::CabacMbState sCur = {};
    h264enc::CabacMbState sLeft = {}, sTop = {};
    sLeft.uiKind = sTop.uiKind = h264enc::kCabacMbInter;
    sLeft.aiRef[1] = static_cast<int8_t>(r[1] & 1);
    sTop.aiRef[2] = static_cast<int8_t>((r[1] >> 1) & 1);
    n.pLeft = &sLeft;
    n.pTop = &sTop;
    h264enc::WriteRefIdxCabac(&k.c, n, sCur, 0, r[0]);
  }
  const int32_t kDeltas[] = {0, 1, -1, 25, -26, 7};
  for (int32_t v : kDeltas) h264enc::WriteQpDeltaCabac(&k.c, v, v & 1);
  k.c.Flush();
  CabacBinDecoder d = k.Decoder();
  for (const auto& r : kRefs) EXPECT_EQ(d.DecodeRefIdx(r[1]), r[0]);
  for (int32_t v : kDeltas) EXPECT_EQ(d.DecodeQpDelta(v & 1), v);
  EXPECT_EQ(d.DecodeTerminate(), 1u);
}

TEST(CabacWriterTest, ResidualBlocksRoundTrip) {
  struct Block {
    int32_t iCat, iCount;
    std::vector<int16_t> a;
  };
  std::vector<Block> aBlocks = {
      {2, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // coded_block_flag 0
      {2, 16, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {2, 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}},  // last position implied
      {2, 16, {15, -16, 18, 14, 1, -1, 1, 0, 0, 2, 0, 0, 300, 0, -2000, 3}},
      {1, 15, {0, -3, 0, 1, 1, 1, -1, 0, 0, 0, 0, 0, 0, 0, 5}},
      {0, 16, {40, -12, 3, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {3, 4, {7, -1, 0, 2}},
      {3, 4, {0, 0, 0, 1}},
      {4, 15, {2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  Block s8{5, 64, std::vector<int16_t>(64, 0)};
  s8.a[0] = 20;
  s8.a[1] = -2;
  s8.a[9] = 1;
  s8.a[30] = -1;
  s8.a[62] = 4;
  aBlocks.push_back(s8);
  Block e8{5, 64, std::vector<int16_t>(64, 0)};
  e8.a[63] = -1;  // only the implied last position
  aBlocks.push_back(e8);
  Coder k;
  for (size_t i = 0; i < aBlocks.size(); ++i) {
    const Block& b = aBlocks[i];
    h264enc::WriteResidualCabac(&k.c, b.iCat, 85 + static_cast<int32_t>(i % 4), b.a.data(), b.iCount);
  }
  k.c.Flush();
  CabacBinDecoder d = k.Decoder();
  for (size_t i = 0; i < aBlocks.size(); ++i) {
    const Block& b = aBlocks[i];
    EXPECT_EQ(d.DecodeResidual(b.iCat, 85 + static_cast<int32_t>(i % 4), b.iCount), b.a) << "block " << i;
  }
  EXPECT_EQ(d.DecodeTerminate(), 1u);
}

// Random blocks of every category, sparse to dense, with levels up to the 16-bit extremes: the
// writer finds the coded positions from a bit mask of the non-zero ones, whose high positions
// (the last of 15, 16 and 64) these reach.
TEST(CabacWriterTest, RandomResidualBlocksRoundTrip) {
  const int32_t kShapes[6][2] = {{0, 16}, {1, 15}, {2, 16}, {3, 4}, {4, 15}, {5, 64}};
  std::mt19937 r(5);
  std::vector<std::pair<int32_t, std::vector<int16_t>>> aBlocks;
  for (int32_t iRound = 0; iRound < 600; ++iRound) {
    const int32_t iShape = iRound % 6, iCount = kShapes[iShape][1];
    const uint32_t uiDensity = 1 + static_cast<uint32_t>(iRound / 6) % 8;  // in eighths
    std::vector<int16_t> a(static_cast<size_t>(iCount), 0);
    for (int16_t& v : a) {
      if (r() % 8 >= uiDensity) continue;
      const uint32_t uiPick = r() % 16;
      v = static_cast<int16_t>(uiPick < 10 ? 1 : (uiPick < 14 ? 2 + r() % 20 : (uiPick == 14 ? 32767 : 1 + r() % 3000)));
      if (r() % 2 == 0) v = static_cast<int16_t>(uiPick == 14 ? -32768 : -v);
    }
    if (iRound % 12 == 5) a.back() = -1;  // the implied last position
    aBlocks.emplace_back(kShapes[iShape][0], a);
  }
  Coder k(1 << 20);
  for (size_t i = 0; i < aBlocks.size(); ++i) {
    h264enc::WriteResidualCabac(&k.c, aBlocks[i].first, 85 + static_cast<int32_t>(i % 4), aBlocks[i].second.data(),
                                static_cast<int32_t>(aBlocks[i].second.size()));
  }
  k.c.Flush();
  ASSERT_FALSE(k.c.bOverflow);
  CabacBinDecoder d = k.Decoder();
  for (size_t i = 0; i < aBlocks.size(); ++i) {
    const int32_t iCount = static_cast<int32_t>(aBlocks[i].second.size());
    ASSERT_EQ(d.DecodeResidual(aBlocks[i].first, 85 + static_cast<int32_t>(i % 4), iCount), aBlocks[i].second) << i;
  }
  EXPECT_EQ(d.DecodeTerminate(), 1u);
}

// The mask of non-zero coefficients, which the residual writer builds several lanes at a time,
// against a test per value: every single position and lane value that tends to break lane
// tricks (1, the sign bit alone, all ones), random sparse and dense blocks, and a non-zero value
// just past the block that must not count.
TEST(CabacWriterTest, NonZeroMaskMatchesAValueByValueTest) {
  const int32_t kCounts[] = {4, 15, 16, 64};
  const int16_t kEdges[] = {1, -1, -32768, 32767, 256, -256, 0x4000};
  std::mt19937 r(11);
  for (int32_t iCount : kCounts) {
    std::vector<std::vector<int16_t>> aCases;
    for (int32_t i = 0; i < iCount; ++i) {
      for (int16_t v : kEdges) {
        std::vector<int16_t> a(static_cast<size_t>(iCount), 0);
        a[static_cast<size_t>(i)] = v;
        aCases.push_back(a);
        std::vector<int16_t> b(static_cast<size_t>(iCount), v);  // all but one set
        b[static_cast<size_t>(i)] = 0;
        aCases.push_back(b);
      }
    }
    for (int32_t iRound = 0; iRound < 400; ++iRound) {
      std::vector<int16_t> a(static_cast<size_t>(iCount), 0);
      for (int16_t& v : a) {
        if (r() % 8 < static_cast<uint32_t>(iRound % 9)) v = static_cast<int16_t>(r());
      }
      aCases.push_back(a);
    }
    for (const std::vector<int16_t>& a : aCases) {
      std::vector<int16_t> aGuarded(a);
      aGuarded.push_back(-32768);  // past the block
      uint64_t uiWant = 0;
      for (int32_t i = 0; i < iCount; ++i) uiWant |= static_cast<uint64_t>(a[static_cast<size_t>(i)] != 0 ? 1 : 0) << i;
      ASSERT_EQ(h264enc::CabacNonZeroBits(aGuarded.data(), iCount), uiWant) << "count " << iCount;
    }
  }
}

}  // namespace
