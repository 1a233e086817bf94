// The final sub-sample refinement of a P macroblock's chosen partitioning: which refiner runs
// and how far it may move the vector.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "h264enc/analysis/motion_search.h"
#include "h264enc/core/mb_coder.h"
#include "h264enc/core/svc_coding_param.h"
#include "h264enc/dsp/function_table.h"

namespace {

constexpr int32_t kSize = 128, kBlock = 48;  // the macroblock at (48, 48) of a 128x128 plane

struct Fixture {
  h264enc::SKestFuncPtrList t;
  h264enc::IntraPlanes sPlanes;
  std::unique_ptr<h264enc::mbcoder::MbCoder> pCoder{new h264enc::mbcoder::MbCoder()};
  std::vector<uint8_t> aRef = std::vector<uint8_t>(kSize * kSize);
  std::vector<uint8_t> aHalf[3];
  std::vector<uint16_t> aMvdCost = std::vector<uint16_t>(513, 0);
  std::vector<h264enc::MbMotion> aMotion = std::vector<h264enc::MbMotion>(1);

  Fixture() {
    memset(&t, 0, sizeof(t));
    h264enc::InitFunctionTable(&t, 0);
    memset(&sPlanes, 0, sizeof(sPlanes));
    sPlanes.pFuncs = &t;
    sPlanes.iMbWidth = sPlanes.iMbHeight = 1;
    pCoder->p = &sPlanes;
    h264enc::SetPartitionRefPointers(&pCoder->sRefine, pCoder->aInterPredMe, 0);
    pCoder->sRefine.pfCopy = nullptr;
    // Smooth texture: sub-sample shifts change it gradually, so each step towards the true
    // vector lowers the cost.
    for (int32_t y = 0; y < kSize; ++y) {
      for (int32_t x = 0; x < kSize; ++x) {
        aRef[y * kSize + x] = static_cast<uint8_t>(128 + 60 * ((x * 7 + y * 3) % 23 < 11 ? 1 : -1) * ((x / 3 + y / 5) % 2));
      }
    }
    for (std::vector<uint8_t>& a : aHalf) a.assign(kSize * kSize, 0);
    std::vector<int16_t> aScratch(kSize + 8);
    const intptr_t o = 8 * kSize + 8;
    t.HalfSamplePlanes[0](aHalf[0].data() + o, aHalf[1].data() + o, aHalf[2].data() + o, aRef.data() + o, kSize,
                          kSize - 16, kSize - 16, aScratch.data());
  }

  // The source is the reference predicted at the quarter-sample vector v.
  void SourceAt(h264enc::Mv16 v) {
    const uint8_t* p = aRef.data() + (kBlock + (v.iY >> 2)) * kSize + kBlock + (v.iX >> 2);
    t.LumaMc[0](p, kSize, pCoder->aSrcY, 16, v.iX, v.iY, 16, 16);
  }

  // A 16x16 choice at vector v, no neighbours, vectors free of cost.
  h264enc::MdRecord Record(h264enc::Mv16 v, int32_t iSubPelRefine, bool bPlanes) {
    sPlanes.iSubPelRefine = iSubPelRefine;
    h264enc::MdRecord m = {};
    m.c = pCoder.get();
    m.iSubPelRow = iSubPelRefine;
    m.bFineRefineAllowed = true;
    h264enc::MotionSearchRecord& r = m.sMe16x16;
    r.pMvdCost = aMvdCost.data() + 256;
    r.uiBlockSize = h264enc::BLOCK_16x16;
    r.iBlockPixX = r.iBlockPixY = kBlock;
    r.pEncBlock = r.pEncBlockCopy = pCoder->aSrcY;
    r.iEncStride = 16;
    r.pColocatedRefBlock = aRef.data() + kBlock * kSize + kBlock;
    r.iRefStride = kSize;
    r.apRefPlanes[0] = r.pColocatedRefBlock;
    r.bSubPelReady = bPlanes;
    for (int32_t k = 0; k < 3; ++k) r.apRefPlanes[1 + k] = bPlanes ? aHalf[k].data() + kBlock * kSize + kBlock : nullptr;
    r.iSubPelRefine = iSubPelRefine;
    r.sWindow.iMinX = r.sWindow.iMinY = -16;
    r.sWindow.iMaxX = r.sWindow.iMaxY = 16;
    m.sChoice.iKind = 0;
    m.sChoice.iCount = 1;
    m.sChoice.aPart[0] = h264enc::mbcoder::InterPart{0, 0, 4, 4, v, h264enc::Mv16{0, 0}};
    memset(&aMotion[0], 0, sizeof(aMotion[0]));
    h264enc::FillMvCache(&m.sCacheBefore, aMotion.data(), 0, 0, 1, 0);
    m.uiInterCost = 0xFFFFFFFFu;
    return m;
  }
};

// The source sits half a sample right of the whole-sample vector the search left. The classic
// refinement reaches it where the level is 1 or the reference has no half-sample planes; on the
// planes the level's final quarter rounds limit the move (one at 2, up to three at 3, none at 6).
TEST(InterRefineTest, RefinerAndItsRoundsFollowTheLevelAndThePlanes) {
  struct Case {
    const char* sName;
    int32_t iSubPelRefine;
    bool bPlanes;
    int16_t iExpectX;
    bool bAllowed = true;  // the picture's temporal layer lets the iterative refinement run
    bool bCostBySad = false;
  };
  const Case kCases[] = {
      {"level 1: classic", 1, true, 2},           {"level 6 without planes: classic", 6, false, 2},
      {"level 2: one quarter round", 2, true, 1}, {"level 3: up to three quarter rounds", 3, true, 2},
      {"level 6: no rounds", 6, true, 0},         {"level 6, not allowed: classic", 6, true, 2, false},
      {"level 2, not allowed: classic", 2, true, 2, false},
      {"level 2, by SAD", 2, true, 1, true, true},
      {"level 1, by SAD", 1, true, 2, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    Fixture f;
    f.SourceAt(h264enc::Mv16{2, 0});
    h264enc::MdRecord m = f.Record(h264enc::Mv16{0, 0}, c.iSubPelRefine, c.bPlanes);
    m.bFineRefineAllowed = c.bAllowed;
    m.bCostBySad = c.bCostBySad;
    uint8_t aRefined[256];
    memset(aRefined, 0xA5, sizeof(aRefined));
    m.pRefinedY = aRefined;
    h264enc::MdInterRefine(&m);
    EXPECT_EQ(m.sChoice.aPart[0].sMv, (h264enc::Mv16{c.iExpectX, 0}));
    // The cost is the refined one: nothing left where the refinement reached the source.
    uint8_t aPred[256];
    const h264enc::Mv16 v = m.sChoice.aPart[0].sMv;
    f.t.LumaMc[0](f.aRef.data() + kBlock * kSize + kBlock, kSize, aPred, 16, v.iX, v.iY, 16, 16);
    // The classic refinement leaves its prediction, which is the final vector's.
    const bool bClassic = c.iSubPelRefine <= 1 || !c.bPlanes || !c.bAllowed;
    EXPECT_EQ(m.bRefinedY, bClassic);
    if (m.bRefinedY) {
      EXPECT_EQ(memcmp(aRefined, aPred, sizeof(aPred)), 0);
    }
    const h264enc::PixelCostFunc* pCost = c.bCostBySad ? f.t.Sad : f.t.Satd;
    EXPECT_EQ(m.uiInterCost, static_cast<uint32_t>(pCost[h264enc::BLOCK_16x16](f.pCoder->aSrcY, 16, aPred, 16)));
    if (c.iExpectX == 2) {
      EXPECT_EQ(m.uiInterCost, 0u);
    }
  }
}

// The layer's limit lets the iterative refinement run below its temporal id, or everywhere at 0.
TEST(InterRefineTest, TemporalLimitAllowsTheFineRefinementBelowIt) {
  struct Case {
    uint8_t uiLimit;
    uint32_t uiTemporalId;
    bool bAllowed;
  };
  const Case kCases[] = {{0, 0, true}, {0, 3, true}, {1, 0, true}, {1, 1, false},
                         {2, 1, true}, {2, 2, false}, {2, 3, false}, {255, 7, true}};
  for (const Case& c : kCases) {
    EXPECT_EQ(h264enc::FineRefineAllowed(c.uiLimit, c.uiTemporalId), c.bAllowed)
        << int(c.uiLimit) << " at " << c.uiTemporalId;
  }
}

// Each partition is refined on its own block: two 16x8 halves whose sources sit at different
// sub-sample offsets.
TEST(InterRefineTest, EachPartitionRefinesOnItsOwnBlock) {
  Fixture f;
  uint8_t aTop[256], aBottom[256];
  f.SourceAt(h264enc::Mv16{2, 0});
  memcpy(aTop, f.pCoder->aSrcY, 256);
  f.SourceAt(h264enc::Mv16{3, 0});
  memcpy(aBottom, f.pCoder->aSrcY, 256);
  memcpy(f.pCoder->aSrcY, aTop, 128);
  memcpy(f.pCoder->aSrcY + 128, aBottom + 128, 128);
  h264enc::MdRecord m = f.Record(h264enc::Mv16{0, 0}, 1, false);
  m.sChoice.iKind = 1;
  m.sChoice.iCount = 2;
  m.sChoice.aPart[0] = h264enc::mbcoder::InterPart{0, 0, 4, 2, h264enc::Mv16{0, 0}, h264enc::Mv16{0, 0}};
  m.sChoice.aPart[1] = h264enc::mbcoder::InterPart{0, 2, 4, 2, h264enc::Mv16{4, 0}, h264enc::Mv16{0, 0}};
  uint8_t aRefined[256];
  memset(aRefined, 0xA5, sizeof(aRefined));
  m.pRefinedY = aRefined;
  h264enc::MdInterRefine(&m);
  EXPECT_EQ(m.sChoice.aPart[0].sMv, (h264enc::Mv16{2, 0}));
  EXPECT_EQ(m.sChoice.aPart[1].sMv, (h264enc::Mv16{3, 0}));
  EXPECT_EQ(m.uiInterCost, 0u);
  // Each half's prediction left in its own rows: the source itself.
  ASSERT_TRUE(m.bRefinedY);
  EXPECT_EQ(memcmp(aRefined, f.pCoder->aSrcY, 256), 0);
}

// The partition searches refine to sub-samples by SATD; with bCostBySad the partitioning is
// still weighed, and left costed, by the SAD of each block at its vector, as the 16x16 cost it
// is compared with is. Quadrants at four sub-sample offsets with noise on top: an 8x8 choice
// whose SAD and SATD differ.
TEST(InterRefineTest, PartitionCostsFollowTheDecisionsMeasure) {
  for (const bool bCostBySad : {false, true}) {
    SCOPED_TRACE(bCostBySad ? "by SAD" : "by SATD");
    Fixture f;
    h264enc::SetScreenMotionFuncs(&f.t, 0, false);
    static const h264enc::Mv16 kAt[4] = {{2, 1}, {-3, 2}, {5, -2}, {1, 6}};
    uint8_t aSrc[256];
    for (int32_t q = 0; q < 4; ++q) {
      f.SourceAt(kAt[q]);
      for (int32_t y = 0; y < 8; ++y) {
        const int32_t o = ((q >> 1) * 8 + y) * 16 + (q & 1) * 8;
        memcpy(aSrc + o, f.pCoder->aSrcY + o, 8);
      }
    }
    for (int32_t i = 0; i < 256; ++i) f.pCoder->aSrcY[i] = static_cast<uint8_t>(aSrc[i] + ((i * 37) % 11) - 5);
    h264enc::MdRecord m = f.Record(h264enc::Mv16{0, 0}, 2, true);
    m.sMe16x16.bSubPelAllowed = true;
    m.bCostBySad = bCostBySad;
    m.iQp = 26;
    h264enc::MdFineRefineInterChoice(&m);
    ASSERT_NE(m.sChoice.iKind, 0);
    const h264enc::PixelCostFunc* pCost = bCostBySad ? f.t.Sad : f.t.Satd;
    static const int32_t kSizeOf[5][5] = {{0, 0, 0, 0, 0},
                                          {0, h264enc::BLOCK_4x4, h264enc::BLOCK_4x8, 0, 0},
                                          {0, h264enc::BLOCK_8x4, h264enc::BLOCK_8x8, 0, h264enc::BLOCK_8x16},
                                          {0, 0, 0, 0, 0},
                                          {0, 0, h264enc::BLOCK_16x8, 0, h264enc::BLOCK_16x16}};
    uint32_t uiExpect = 0, uiOther = 0;
    for (int32_t i = 0; i < m.sChoice.iCount; ++i) {
      const h264enc::mbcoder::InterPart& p = m.sChoice.aPart[i];
      const int32_t ox = 4 * p.x4, oy = 4 * p.y4;
      const uint8_t* pRef = f.aRef.data() + (kBlock + oy + (p.sMv.iY >> 2)) * kSize + kBlock + ox + (p.sMv.iX >> 2);
      uint8_t aPred[256];
      f.t.LumaMc[0](pRef, kSize, aPred, 16, p.sMv.iX, p.sMv.iY, 4 * p.w4, 4 * p.h4);
      const int32_t b = kSizeOf[p.w4][p.h4];
      uiExpect += static_cast<uint32_t>(pCost[b](f.pCoder->aSrcY + oy * 16 + ox, 16, aPred, 16));
      uiOther += static_cast<uint32_t>((bCostBySad ? f.t.Satd : f.t.Sad)[b](f.pCoder->aSrcY + oy * 16 + ox, 16, aPred, 16));
    }
    EXPECT_NE(uiExpect, uiOther);
    EXPECT_EQ(m.uiInterCost, uiExpect);
  }
}

}  // namespace
