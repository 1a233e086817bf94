// The choice of the screen reference: the candidate lists, the judgement by complexity and QP
// with its 0.8 and 1.1 margins, the early stop, scroll detection against the first candidate, and
// what happens when no candidate could be compared.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "h264enc/analysis/screen_analysis.h"
#include "h264enc/analysis/vp_framework.h"
#include "h264enc/common/encoder_picture.h"
#include "h264enc/core/encoder_test_util.h"

namespace {

using h264enc::ScreenRefCandidate;
using h264enc::SPicture;

constexpr int32_t kW = 64, kH = 64, kBlocks = (kW / 8) * (kH / 8);

struct Pic {
  explicit Pic(uint8_t v = 100, int32_t w = kW, int32_t h = kH) : iW(w), a(static_cast<size_t>(w) * h, v) {
    memset(&s, 0, sizeof(s));
    s.pPlane[0] = a.data();
    s.iStride[0] = w;
    s.iWidthPixels = w;
    s.iHeightPixels = h;
    s.bUsedAsRef = true;
    s.iLongTermPicNum = -1;
  }
  uint8_t& At(int32_t x, int32_t y) { return a[static_cast<size_t>(y) * iW + x]; }
  int32_t iW;
  std::vector<uint8_t> a;
  SPicture s;
};

// The flat current picture with block 0 changed by a total SAD of iComplexity.
std::unique_ptr<Pic> WithComplexity(int32_t iComplexity, int32_t iQp, int32_t iFrameNum) {
  std::unique_ptr<Pic> p(new Pic());
  for (int32_t i = 0; i < 64; ++i) {
    p->At(i % 8, i / 8) = static_cast<uint8_t>(100 + iComplexity / 64 + (i < iComplexity % 64 ? 1 : 0));
  }
  p->s.iAverageQp = iQp;
  p->s.iFrameNum = iFrameNum;
  return p;
}

struct Selection {
  explicit Selection(int32_t iBlocks = kBlocks) : aMaps(16, std::vector<uint8_t>(iBlocks, 0xEE)) {}
  int32_t Run(const SPicture& cur, std::vector<SPicture*> aPics, int32_t iClosest = -1,
              int32_t iSceneRefNum = 0) {
    std::vector<ScreenRefCandidate> a;
    for (size_t i = 0; i < aPics.size(); ++i) a.push_back({aPics[i], static_cast<int32_t>(i + 1), aMaps[i].data()});
    memset(&sSel, 0, sizeof(sSel));
    return h264enc::SelectScreenReference(sLog.Header(), &sVp, &cur, a.data(), static_cast<int32_t>(a.size()),
                                          iSceneRefNum, iClosest, 9, &sSel);
  }
  std::vector<std::vector<uint8_t>> aMaps;
  h264enc::ScreenRefSelection sSel;
  h264enc_test::CapturingLogger sLog;
  h264enc::VpFramework sVp{0};
};

TEST(ScreenRefSelectionTest, JudgementByComplexityAndQp) {
  struct Case {
    const char* pName;
    int32_t iComplexityB, iQpB;
    bool bBClosest;
    int32_t iWinner;  // frame number
  } aCases[] = {
      {"higher complexity, same QP", 850, 30, false, 1},
      {"within 1.1 with a lower QP", 1100, 29, false, 2},
      {"just above 1.1 with a lower QP", 1101, 29, false, 1},
      {"below 0.8 with a higher QP", 799, 40, false, 2},
      {"at 0.8, same QP", 800, 30, false, 1},
      {"at 0.8 with a lower QP", 800, 29, false, 2},
      {"closest, just below 1.1", 1099, 40, true, 2},
      {"closest, at 1.1", 1100, 20, true, 1},
  };
  for (const Case& c : aCases) {
    Pic cur;
    std::unique_ptr<Pic> a = WithComplexity(1000, 30, 1), b = WithComplexity(c.iComplexityB, c.iQpB, 2);
    if (c.bBClosest) b->s.iLongTermPicNum = 4;
    Selection s;
    ASSERT_EQ(s.Run(cur.s, {&a->s, &b->s}, 4), 0) << c.pName;
    EXPECT_EQ(s.sSel.iBestRefFrameNum, c.iWinner) << c.pName;
    EXPECT_EQ(s.sSel.sBestShort.pPic->iFrameNum, c.iWinner);
    EXPECT_EQ(s.sSel.sBestShort.iSlot, c.iWinner);
    EXPECT_EQ(s.sSel.pBestRefStaticIdc, s.aMaps[c.iWinner - 1].data());
    EXPECT_EQ(s.sSel.iAvailableRefNum, 1);
    EXPECT_EQ(s.sSel.iComparedCount, 2);
    EXPECT_FALSE(s.sSel.bNoWinner);
    EXPECT_TRUE(s.sLog.sCapture.Has("iVaaFrameSceneChangeIdc = 0,codingIdx = 9"));
  }
}

TEST(ScreenRefSelectionTest, StopsAtAnAlmostUnchangedCandidate) {
  // 64 blocks: 1 % is 0 blocks, so a candidate without moving blocks ends the loop.
  Pic cur;
  Pic same;
  same.s.iFrameNum = 1;
  std::unique_ptr<Pic> better = WithComplexity(0, 10, 2);
  Selection s;
  ASSERT_EQ(s.Run(cur.s, {&same.s, &better->s}), 0);
  EXPECT_EQ(s.sSel.iComparedCount, 1);
  EXPECT_EQ(s.sSel.iBestRefFrameNum, 1);
  for (uint8_t v : s.aMaps[0]) EXPECT_EQ(v, 1);
  for (uint8_t v : s.aMaps[1]) EXPECT_EQ(v, 0xEE);  // never compared
  // A candidate whose only changed block is below the motion SAD also counts as unchanged.
  std::unique_ptr<Pic> slight = WithComplexity(320, 30, 3);
  Selection s2;
  ASSERT_EQ(s2.Run(cur.s, {&slight->s, &same.s}), 0);
  EXPECT_EQ(s2.sSel.iComparedCount, 1);
  std::unique_ptr<Pic> moving = WithComplexity(321, 30, 3);
  Selection s3;
  ASSERT_EQ(s3.Run(cur.s, {&moving->s, &same.s}), 0);
  EXPECT_EQ(s3.sSel.iComparedCount, 2);
  EXPECT_EQ(s3.sSel.iBestRefFrameNum, 1);
}

TEST(ScreenRefSelectionTest, ScrollOnlyAgainstTheFirstCandidate) {
  // Wide enough for the search regions' segments to be compared (more than 12 samples).
  constexpr int32_t kSide = 160;
  Pic ref(0, kSide, kSide);
  std::mt19937 rng(5);
  for (uint8_t& v : ref.a) v = static_cast<uint8_t>(rng() % 4 == 0 ? 20 : 200 + rng() % 3);
  // The current picture is the reference moved up by 8 rows, new content at the bottom.
  Pic cur(7, kSide, kSide);
  for (int32_t y = 0; y + 8 < kSide; ++y) memcpy(&cur.At(0, y), &ref.At(0, y + 8), kSide);
  Pic second = ref;
  second.s.pPlane[0] = second.a.data();
  second.s.iFrameNum = 2;
  ref.s.iFrameNum = 1;
  for (bool bFirst : {true, false}) {
    Selection s((kSide / 8) * (kSide / 8));
    ASSERT_EQ(bFirst ? s.Run(cur.s, {&ref.s, &second.s}) : s.Run(cur.s, {&second.s, &ref.s}), 0);
    EXPECT_TRUE(s.sSel.sScroll.bScrollDetectFlag);
    EXPECT_EQ(s.sSel.sScroll.iScrollMvY, 8);
    // Only the first candidate's map knows the scroll.
    EXPECT_EQ(s.aMaps[0][0], 2);
    EXPECT_EQ(s.aMaps[1][0], 0);
  }
}

TEST(ScreenRefSelectionTest, SceneLongTermJudgement) {
  Pic cur;
  std::unique_ptr<Pic> a = WithComplexity(500, 30, 1), b = WithComplexity(2000, 30, 2),
                       c = WithComplexity(1500, 30, 3);
  b->s.bIsSceneLTR = c->s.bIsSceneLTR = true;
  Selection s;
  ASSERT_EQ(s.Run(cur.s, {&a->s, &b->s, &c->s}, -1, 2), 0);
  EXPECT_EQ(s.sSel.iBestRefFrameNum, 1);
  ASSERT_NE(s.sSel.sBestLong.pPic, nullptr);
  EXPECT_EQ(s.sSel.sBestLong.pPic->iFrameNum, 3);
  // Without scene references in the list no long-term candidate is set.
  Selection s2;
  ASSERT_EQ(s2.Run(cur.s, {&a->s, &b->s, &c->s}, -1, 0), 0);
  EXPECT_EQ(s2.sSel.sBestLong.pPic, nullptr);
}

TEST(ScreenRefSelectionTest, EmptyListAndNoComparableCandidate) {
  Pic cur;
  Selection s;
  EXPECT_EQ(s.Run(cur.s, {}), 2);
  EXPECT_TRUE(s.sLog.sCapture.Has("SceneChangeDetect() iAvailableRefNum=0 but not I."));
  // Method 4 fails for every candidate (no luma plane): the first candidate, nothing static.
  Pic a, b;
  a.s.pPlane[0] = b.s.pPlane[0] = nullptr;
  a.s.iFrameNum = 5;
  b.s.iFrameNum = 6;
  Selection s2;
  ASSERT_EQ(s2.Run(cur.s, {&a.s, &b.s}), 0);
  EXPECT_TRUE(s2.sSel.bNoWinner);
  EXPECT_EQ(s2.sSel.sBestShort.pPic, &a.s);
  EXPECT_EQ(s2.sSel.iBestRefFrameNum, 5);
  EXPECT_EQ(s2.sSel.pBestRefStaticIdc, s2.aMaps[0].data());
  for (uint8_t v : s2.aMaps[0]) EXPECT_EQ(v, 0);
}

TEST(ScreenRefSelectionTest, CandidateLists) {
  // Slot 0 is the current picture; the list scans slots from the last to the first.
  Pic p[6];
  struct Setup {
    bool bUsed, bLong, bScene;
    uint8_t uiTid;
    int32_t iLtr;
  } aSetup[6] = {{true, false, false, 0, -1}, {true, true, false, 0, 3}, {true, false, false, 2, -1},
                 {false, true, true, 0, 7}, {true, true, true, 1, 5}, {true, true, false, 1, 6}};
  SPicture* apSlots[6];
  for (int32_t i = 0; i < 6; ++i) {
    p[i].s.bUsedAsRef = aSetup[i].bUsed;
    p[i].s.bIsLongRef = aSetup[i].bLong;
    p[i].s.bIsSceneLTR = aSetup[i].bScene;
    p[i].s.uiTemporalId = aSetup[i].uiTid;
    p[i].s.iLongTermPicNum = aSetup[i].iLtr;
    apSlots[i] = &p[i].s;
  }
  struct Case {
    const char* pName;
    bool bLossless, bCurScene;
    uint8_t uiTid;
    int32_t iClosest;
    std::vector<int32_t> aSlots;
    int32_t iScene;
  } aCases[] = {
      {"plain, tid 1", false, false, 1, -1, {5, 4, 1}, 0},
      {"plain, tid 2", false, false, 2, -1, {5, 4, 2, 1}, 0},
      {"plain, tid 0", false, false, 0, -1, {1}, 0},
      // Qualifying: scene pictures, lower temporal ids, or both at 0.
      {"lossless, closest 3", true, false, 1, 3, {1, 4}, 1},
      {"lossless, closest 5", true, false, 1, 5, {4, 1}, 1},
      {"lossless, no closest", true, false, 1, 9, {4, 1}, 1},
      {"lossless, tid 0", true, false, 0, 3, {1, 4}, 1},
      {"lossless, current is scene", true, true, 1, 3, {4}, 1},
      {"lossless, tid 2", true, false, 2, 6, {5, 4, 1}, 1},
  };
  for (const Case& c : aCases) {
    h264enc::ScreenRefListInput in = {apSlots, 5, c.uiTid, c.bLossless, c.bCurScene, c.iClosest};
    ScreenRefCandidate a[16];
    int32_t iScene = -1;
    const int32_t n = h264enc::BuildScreenRefCandidates(in, a, &iScene);
    std::vector<int32_t> aGot;
    for (int32_t i = 0; i < n; ++i) aGot.push_back(a[i].iSlot);
    EXPECT_EQ(aGot, c.aSlots) << c.pName;
    EXPECT_EQ(iScene, c.iScene) << c.pName;
  }
}

}  // namespace
