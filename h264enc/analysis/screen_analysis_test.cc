// Screen-content analysis on made-up pictures: scroll detection against pictures moved by a known
// number of rows, the static-block map of the screen scene-change comparison, the block-feature
// index and search, and the choice of the reference among kept pictures.
#include "h264enc/analysis/screen_analysis.h"
#include "h264enc/analysis/screen_encoding.h"
#include "h264enc/common/encoder_memory.h"
#include "h264enc/common/encoder_picture.h"
#include "h264enc/dsp/pixel_kernels.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

namespace {

using h264enc::VpPixelMap;
using h264enc::VpScrollResult;

// A luma plane with a border, filled with text-like noise: every row differs from the others.
struct Luma {
  Luma(int32_t w, int32_t h, uint32_t uiSeed = 1) : iW(w), iH(h), iStride(w + 48) {
    a.assign(static_cast<size_t>(iStride) * (h + 32), 0);
    std::mt19937 rng(uiSeed);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) Row(y)[x] = static_cast<uint8_t>(rng() % 4 == 0 ? 30 : 220 - (rng() % 3));
    }
  }
  uint8_t* Row(int32_t y) { return a.data() + static_cast<size_t>(iStride) * (y + 16) + 16; }
  VpPixelMap Map() {
    VpPixelMap m = {};
    m.pPixel[0] = Row(0);
    m.iStride[0] = iStride;
    m.iSizeInBits = 8;
    m.iWidth = iW;
    m.iHeight = iH;
    m.eFormat = h264enc::kVpFormatI420;
    return m;
  }
  int32_t iW, iH, iStride;
  std::vector<uint8_t> a;
};

// The current picture: the reference's content moved up by iRows (down when negative); the rows
// that come in are new content.
Luma Scrolled(Luma& ref, int32_t iRows) {
  Luma cur(ref.iW, ref.iH, 99);
  for (int32_t y = 0; y < ref.iH; ++y) {
    const int32_t s = y + iRows;
    if (s >= 0 && s < ref.iH) memcpy(cur.Row(y), ref.Row(s), static_cast<size_t>(ref.iW));
  }
  return cur;
}

TEST(ScrollDetectTest, FindsTheRowsAPictureMoved) {
  struct Case {
    int32_t iW, iH, iRows;
  } aCases[] = {{320, 240, 10}, {320, 240, -7}, {320, 240, 0}, {640, 360, 37}, {640, 360, -120},
                {720, 1280, 200}, {720, 1280, -1}};
  for (const Case& c : aCases) {
    Luma ref(c.iW, c.iH);
    Luma cur = Scrolled(ref, c.iRows);
    VpPixelMap mc = cur.Map(), mr = ref.Map();
    VpScrollResult r = {};
    ASSERT_EQ(h264enc::VpScrollDetect(&r, &mc, &mr), 0);
    EXPECT_TRUE(r.bScrollDetectFlag) << c.iW << "x" << c.iH << " " << c.iRows;
    EXPECT_EQ(r.iScrollMvX, 0);
    EXPECT_EQ(r.iScrollMvY, c.iRows) << c.iW << "x" << c.iH;
  }
}

TEST(ScrollDetectTest, NothingToFind) {
  // Uniform rows give no test row.
  Luma ref(320, 240);
  for (int32_t y = 0; y < 240; ++y) memset(ref.Row(y), y, 320);
  Luma cur = Scrolled(ref, 5);
  VpPixelMap mc = cur.Map(), mr = ref.Map();
  VpScrollResult r = {};
  r.iScrollMvY = 3;  // a not-found search keeps the components
  ASSERT_EQ(h264enc::VpScrollDetect(&r, &mc, &mr), 0);
  EXPECT_FALSE(r.bScrollDetectFlag);
  EXPECT_EQ(r.iScrollMvY, 3);
  // Unrelated content: no scroll.
  Luma other(320, 240, 5);
  VpPixelMap mo = other.Map();
  ASSERT_EQ(h264enc::VpScrollDetect(&r, &mo, &mr), 0);
  EXPECT_FALSE(r.bScrollDetectFlag);
  // Different sizes and missing planes are refused.
  Luma small(320, 224);
  VpPixelMap ms = small.Map();
  EXPECT_EQ(h264enc::VpScrollDetect(&r, &ms, &mr), -2);
  VpPixelMap mn = mr;
  mn.pPixel[0] = nullptr;
  EXPECT_EQ(h264enc::VpScrollDetect(&r, &mc, &mn), -2);
  EXPECT_EQ(h264enc::VpScrollDetect(nullptr, &mc, &mr), -2);
}

TEST(ScrollDetectTest, MaskedRegion) {
  Luma ref(320, 240);
  Luma cur = Scrolled(ref, 12);
  VpPixelMap mc = cur.Map(), mr = ref.Map();
  struct Case {
    int32_t iLeft, iTop, iWidth, iHeight;
    bool bSearched;
  } aCases[] = {{0, 0, 101, 200, false},  // half of it is at most 50
                {0, 0, 102, 200, true},
                {40, 20, 200, 50, false},
                {40, 20, 200, 51, true},
                {-30, 0, 102, 200, false},   // left of the region below 0
                {200, 0, 240, 200, false}};  // reaching past the right edge
  for (const Case& c : aCases) {
    VpScrollResult r = {};
    r.bMaskAvailable = true;
    r.iMaskLeft = c.iLeft;
    r.iMaskTop = c.iTop;
    r.iMaskWidth = c.iWidth;
    r.iMaskHeight = c.iHeight;
    r.iScrollMvY = 77;  // cleared first
    r.bScrollDetectFlag = true;
    ASSERT_EQ(h264enc::VpScrollDetect(&r, &mc, &mr), 0);
    EXPECT_EQ(r.bScrollDetectFlag, c.bSearched) << c.iWidth << " " << c.iHeight;
    EXPECT_EQ(r.iScrollMvY, c.bSearched ? 12 : 0);
  }
}

TEST(ScreenSceneChangeTest, StaticMapAndComplexity) {
  Luma ref(64, 48);
  const int32_t kBlocks = 8 * 6;
  std::vector<uint8_t> aMap(kBlocks, 0xEE);
  h264enc::VpSceneChangeResult r = {};
  r.pStaticBlockIdc = aMap.data();
  VpScrollResult sNoScroll = {};
  VpPixelMap mr = ref.Map();
  // Identical pictures: level 0, every block static, no complexity.
  ASSERT_EQ(h264enc::VpSceneChangeScreen(&r, sNoScroll, &mr, &mr), 0);
  EXPECT_EQ(r.eSceneChangeIdc, 0);
  EXPECT_EQ(r.iFrameComplexity, 0);
  for (uint8_t v : aMap) EXPECT_EQ(v, 1);
  // Scrolled up by 8 rows: with the scroll every block but the new last row is static after the
  // scroll; without it every block changed.
  Luma cur = Scrolled(ref, 8);
  VpPixelMap mc = cur.Map();
  VpScrollResult sScroll = {};
  sScroll.bScrollDetectFlag = true;
  sScroll.iScrollMvY = 8;
  ASSERT_EQ(h264enc::VpSceneChangeScreen(&r, sScroll, &mc, &mr), 0);
  int64_t iComplexity = 0;
  for (int32_t by = 0; by < 6; ++by) {
    for (int32_t bx = 0; bx < 8; ++bx) {
      EXPECT_EQ(aMap[by * 8 + bx], by < 5 ? 2 : 0) << bx << "," << by;
      if (by == 5) {
        iComplexity += h264enc::SadC<8, 8>(cur.Row(40) + 8 * bx, cur.iStride, ref.Row(40) + 8 * bx, ref.iStride);
      }
    }
  }
  EXPECT_EQ(r.iFrameComplexity, iComplexity);
  EXPECT_EQ(r.iMotionBlockNum, 8);
  EXPECT_EQ(r.eSceneChangeIdc, 0);  // 8 of 48: below the medium threshold 24
  // A scroll with both components set is not used.
  sScroll.iScrollMvX = 8;
  ASSERT_EQ(h264enc::VpSceneChangeScreen(&r, sScroll, &mc, &mr), 0);
  for (uint8_t v : aMap) EXPECT_EQ(v, 0);
  EXPECT_EQ(r.iMotionBlockNum, kBlocks);
  EXPECT_EQ(r.eSceneChangeIdc, 2);  // large at 0.8 x 48 + 0.5 = 38 blocks
  EXPECT_EQ(h264enc::VpSceneChangeThreshold(0.8f, kBlocks), 38);
  // 320 is not a moving block; 321 is.
  Luma a(16, 8), b(16, 8);
  for (int32_t y = 0; y < 8; ++y) {
    memset(a.Row(y), 100, 16);
    memset(b.Row(y), 100, 16);
  }
  for (int32_t x = 0; x < 8; ++x) a.Row(0)[x] = 140;  // 8 x 40 = 320
  for (int32_t x = 8; x < 16; ++x) a.Row(0)[x] = 140;
  a.Row(1)[8] = 101;  // 321
  VpPixelMap ma = a.Map(), mb = b.Map();
  ASSERT_EQ(h264enc::VpSceneChangeScreen(&r, sNoScroll, &ma, &mb), 0);
  EXPECT_EQ(r.iMotionBlockNum, 1);
  EXPECT_EQ(r.iFrameComplexity, 641);
  EXPECT_EQ(aMap[0], 0);
  EXPECT_EQ(aMap[1], 0);
  r.pStaticBlockIdc = nullptr;
  EXPECT_EQ(h264enc::VpSceneChangeScreen(&r, sNoScroll, &ma, &mb), -2);
}

}  // namespace

namespace {

TEST(ScreenPictureHintsTest, VectorsForStaticAndScrolledMacroblocks) {
  h264enc::EncoderMemory sMemory(16);
  h264enc::ScreenPictureState* s = h264enc::CreateScreenPictureState(&sMemory);
  ASSERT_NE(s, nullptr);
  // 160 x 96: a static 16-row toolbar over a page that scrolls up by 16 rows.
  Luma page(160, 96 + 32, 11);
  Luma prev(160, 96, 1), cur(160, 96, 2);
  for (int32_t y = 0; y < 16; ++y) {
    memset(prev.Row(y), 40 + y, 160);
    memset(cur.Row(y), 40 + y, 160);
  }
  for (int32_t y = 16; y < 96; ++y) {
    memcpy(prev.Row(y), page.Row(y), 160);
    memcpy(cur.Row(y), page.Row(y + 16), 160);
  }
  h264enc::SPicture sPrev = {}, sCur = {};
  for (h264enc::SPicture* p : {&sPrev, &sCur}) {
    p->iWidthPixels = 160;
    p->iHeightPixels = 96;
  }
  sPrev.pPlane[0] = prev.Row(0);
  sPrev.iStride[0] = prev.iStride;
  sCur.pPlane[0] = cur.Row(0);
  sCur.iStride[0] = cur.iStride;
  // The choice among the kept pictures gives the map and the scroll the hints are made from.
  h264enc::VpFramework sVp(0);
  std::vector<uint8_t> aMap(20 * 12, 9);
  const h264enc::ScreenRefCandidate sCand = {&sPrev, 1, aMap.data()};
  h264enc::ScreenRefSelection sSel = {};
  ASSERT_EQ(h264enc::SelectScreenReference(nullptr, &sVp, &sCur, &sCand, 1, 0, -1, 1, &sSel), 0);
  EXPECT_FALSE(h264enc::ScreenHintsFromChoice(s, &sMemory, nullptr, sSel.sScroll, &sPrev, 10, 6));  // no map
  ASSERT_TRUE(h264enc::ScreenHintsFromChoice(s, &sMemory, sSel.pBestRefStaticIdc, sSel.sScroll, &sPrev, 10, 6));
  EXPECT_EQ(s->pRefSource, &sPrev);
  EXPECT_TRUE(s->sScroll.bScrollDetectFlag);
  EXPECT_EQ(s->sScroll.iScrollMvY, 16);
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      const int32_t i = y * 10 + x;
      if (y == 0) {  // the toolbar did not move
        EXPECT_EQ(s->pMbHint[i], 1);
        EXPECT_EQ(s->pMbMv[i].iY, 0);
      } else if (y < 5) {  // quarter samples
        EXPECT_EQ(s->pMbHint[i], 1) << x << "," << y;
        EXPECT_EQ(s->pMbMv[i].iX, 0);
        EXPECT_EQ(s->pMbMv[i].iY, 64);
      } else {  // the new rows at the bottom
        EXPECT_EQ(s->pMbHint[i], 0) << x;
      }
    }
  }
  // Another size makes the buffers anew; a map without a static block hints nothing.
  const std::vector<uint8_t> aChanged(16 * 12, h264enc::kBlockChanged);
  EXPECT_FALSE(h264enc::ScreenHintsFromChoice(s, &sMemory, aChanged.data(), sSel.sScroll, nullptr, 8, 6));
  EXPECT_EQ(s->pRefSource, nullptr);
  h264enc::DestroyScreenPictureState(&sMemory, &s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(sMemory.GetUsage(), 0u);
}

}  // namespace
