// The entropy-mode entries: a macroblock coded after a save and thrown away by a restore leaves
// no trace in the slice, in either mode, carries into bytes written before the save included;
// the entries follow the mode and the positions count the bits of the coder in use.
#include "h264enc/core/entropy_state.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "h264enc/dsp/function_table.h"

namespace {

using h264enc::MbStateStash;
using h264enc::SliceEntropy;

struct Slice {
  explicit Slice(bool bCabac, int32_t iSize = 4096) : aBuf(static_cast<size_t>(iSize), 0) {
    h264enc::InitBitWriter(&sWriter, aBuf.data(), iSize);
    if (bCabac) {
      memset(&sCabac, 0, sizeof(sCabac));
      h264enc::LoadCabacContexts(&sCabac, false, 0, 26, false);
      sCabac.Init(aBuf.data(), aBuf.data() + iSize);
    }
    s = {&sWriter, bCabac ? &sCabac : nullptr, &iPrevQp, &iLastQpDelta};
  }
  std::vector<uint8_t> aBuf;
  h264enc::BitWriter sWriter;
  h264enc::CabacEncoder sCabac;
  int32_t iPrevQp = 26;
  int32_t iLastQpDelta = 0;
  SliceEntropy s;
};

// Bins of a macroblock-like run: context decisions skewed towards their MPS, some bypass bins.
void CodeBins(h264enc::CabacEncoder* c, std::mt19937* pRng, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t v = (*pRng)();
    if ((v & 7) == 0) {
      c->EncodeBypass((v >> 3) & 1);
    } else {
      c->EncodeDecision(static_cast<int32_t>((v >> 4) % 40), ((v >> 10) & 15) == 0 ? 1u : 0u);
    }
  }
}

TEST(EntropyStateTest, CabacRestoreLeavesNoTrace) {
  for (uint32_t uiSeed = 1; uiSeed <= 200; ++uiSeed) {
    // One slice codes A, saves, codes a macroblock it throws away, restores and codes C; the
    // other codes A and C only. Both must end byte for byte the same.
    Slice a(true), b(true);
    std::mt19937 rA(uiSeed), rB(uiSeed);
    CodeBins(&a.sCabac, &rA, 300);
    CodeBins(&b.sCabac, &rB, 300);
    MbStateStash sStash = {};
    h264enc::MbStateSaveCabac(&sStash, &a.s, 7);
    const int32_t iBefore = h264enc::SliceBitPositionCabac(&a.s);
    a.iPrevQp = 40;
    a.iLastQpDelta = 3;
    std::mt19937 rDrop(uiSeed * 7919u);
    CodeBins(&a.sCabac, &rDrop, 200 + static_cast<int32_t>(uiSeed % 50));
    ASSERT_GT(h264enc::SliceBitPositionCabac(&a.s), iBefore);
    EXPECT_EQ(h264enc::MbStateRestoreCabac(&sStash, &a.s), 7);
    EXPECT_EQ(h264enc::SliceBitPositionCabac(&a.s), iBefore);
    EXPECT_EQ(a.iPrevQp, 26);
    EXPECT_EQ(a.iLastQpDelta, 0);
    CodeBins(&a.sCabac, &rA, 100);
    CodeBins(&b.sCabac, &rB, 100);
    a.sCabac.Flush();
    b.sCabac.Flush();
    const size_t n = static_cast<size_t>(b.sCabac.GetCursor() - b.aBuf.data());
    ASSERT_EQ(static_cast<size_t>(a.sCabac.GetCursor() - a.aBuf.data()), n) << uiSeed;
    ASSERT_EQ(memcmp(a.aBuf.data(), b.aBuf.data(), n), 0) << uiSeed;
  }
}

TEST(EntropyStateTest, CavlcRestoreClearsTheMacroblockAndItsOverflow) {
  // A writer with room for a few bytes: the thrown-away macroblock runs past the end.
  Slice a(false, 8), b(false, 8);
  for (Slice* p : {&a, &b}) h264enc::WriteBits(&p->sWriter, 13, 0x1ABC);
  MbStateStash sStash = {};
  h264enc::MbStateSaveCavlc(&sStash, &a.s, 2);
  a.iPrevQp = 30;
  for (int32_t i = 0; i < 8; ++i) h264enc::WriteBits(&a.sWriter, 16, 0xFFFF);
  ASSERT_TRUE(a.sWriter.bOverflow);
  EXPECT_EQ(h264enc::MbStateRestoreCavlc(&sStash, &a.s), 2);
  EXPECT_FALSE(a.sWriter.bOverflow);
  EXPECT_EQ(a.iPrevQp, 26);
  EXPECT_EQ(h264enc::SliceBitPositionCavlc(&a.s), 13);
  for (Slice* p : {&a, &b}) {
    h264enc::WriteBits(&p->sWriter, 11, 0x2A5);
    h264enc::FlushBits(&p->sWriter);
  }
  EXPECT_EQ(h264enc::BitPosition(&a.sWriter), 24);
  EXPECT_EQ(memcmp(a.aBuf.data(), b.aBuf.data(), 3), 0);
}

TEST(EntropyStateTest, EntriesFollowTheMode) {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::SetEntropyCodingFuncs(&t, 0, 1);
  Slice c(true);
  std::mt19937 r(5);
  CodeBins(&c.sCabac, &r, 500);
  // The CABAC form counts the coder's bits; the bit writer has not moved.
  EXPECT_EQ(t.SliceBitPosition[0](&c.s), h264enc::CabacBitPosition(&c.sCabac));
  EXPECT_GT(t.SliceBitPosition[0](&c.s), 0);
  EXPECT_EQ(h264enc::BitPosition(&c.sWriter), 0);
  EXPECT_EQ(t.MbStateSave[0], &h264enc::MbStateSaveCabac);
  EXPECT_EQ(t.MbStateRestore[0], &h264enc::MbStateRestoreCabac);
  h264enc::SetEntropyCodingFuncs(&t, 0, 0);
  Slice v(false);
  h264enc::WriteBits(&v.sWriter, 21, 5);
  EXPECT_EQ(t.SliceBitPosition[0](&v.s), 21);
  EXPECT_EQ(t.MbStateSave[0], &h264enc::MbStateSaveCavlc);
  EXPECT_EQ(t.MbStateRestore[0], &h264enc::MbStateRestoreCavlc);
  EXPECT_EQ(t.EntropySpare[0], nullptr);
}

}  // namespace
