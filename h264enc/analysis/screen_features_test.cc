// The block-feature index: storage codes and buffer sizes, the index of a picture checked
// position by position, the thresholds, the search among positions of equal feature, and the
// good-frame score.
#include "h264enc/analysis/screen_features.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/common/encoder_picture.h"
#include "h264enc/core/svc_coding_param.h"
#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/pixel_kernels.h"

namespace {

using h264enc::SScreenBlockFeatureStorage;

TEST(ScreenFeaturesTest, StorageCodesAndSizes) {
  struct Case {
    int32_t iCode, iWidth, iHeight;
    int32_t iRet, iIs16x16, iListSize, iPositions;
  } aCases[] = {
      {0x307, 64, 48, 0, 0, 16321, 56 * 40},      // screen pictures: 8x8 features
      {0x703, 64, 48, 0, 1, 65281, 48 * 32},      // 16x16 method with the feature bit
      {0x10307, 64, 48, 0, 0, 256, 56 * 40},      // a strategy index: 256 values
      {0x707, 64, 48, 2, 0, 0, 0},                // both feature bits: refused
      {0x307, 1280, 720, 0, 0, 16321, 1272 * 712},
  };
  for (const Case& c : aCases) {
    h264enc::EncoderMemory sMemory(16);
    SScreenBlockFeatureStorage s;
    memset(&s, 0xCD, sizeof(s));
    const int32_t iRet = h264enc::AllocScreenFeatureStorage(&sMemory, c.iWidth, c.iHeight, c.iCode, &s);
    ASSERT_EQ(iRet, c.iRet) << std::hex << c.iCode;
    if (iRet == 2) {
      EXPECT_EQ(sMemory.GetUsage(), 0u);  // nothing allocated
      continue;
    }
    EXPECT_EQ(s.is16x16, c.iIs16x16);
    EXPECT_EQ(s.strategyIndex, c.iCode >> 16);
    EXPECT_EQ(s.listSize, c.iListSize);
    EXPECT_FALSE(s.featuresReady);
    for (uint32_t t : s.sadThreshold) EXPECT_EQ(t, 0xFFFFFFFFu);
    EXPECT_EQ(sMemory.GetUsage(), sMemory.AreaSize(c.iListSize * 4) + sMemory.AreaSize(c.iListSize * 8) +
                                      sMemory.AreaSize(c.iPositions * 4) + sMemory.AreaSize(522248));
    EXPECT_EQ(h264enc::FreeScreenFeatureStorage(&sMemory, &s), 0);
    EXPECT_EQ(sMemory.GetUsage(), 0u);
    EXPECT_EQ(s.pLocationPointer, nullptr);
  }
  h264enc::EncoderMemory sMemory(16);
  EXPECT_EQ(h264enc::FreeScreenFeatureStorage(&sMemory, nullptr), 4);
  EXPECT_EQ(h264enc::FreeBlockFeatures(nullptr, nullptr), 4);
  // Each failed allocation gives 1, and the storage frees cleanly after it.
  for (int32_t n = 1; n <= 4; ++n) {
    SScreenBlockFeatureStorage s;
    h264enc::SetAllocationFailureCountdown(n);
    EXPECT_EQ(h264enc::AllocScreenFeatureStorage(&sMemory, 64, 48, 0x307, &s), 1) << n;
    h264enc::SetAllocationFailureCountdown(0);
    EXPECT_EQ(h264enc::FreeScreenFeatureStorage(&sMemory, &s), 0);
    EXPECT_EQ(sMemory.GetUsage(), 0u);
  }
  // The layer's feature buffer.
  h264enc::SFeatureSearchPreparation p;
  ASSERT_EQ(h264enc::AllocBlockFeatures(&sMemory, 64, 48, 0x307, &p), 0);
  EXPECT_EQ(sMemory.GetUsage(), sMemory.AreaSize(56 * 40 * 2));
  EXPECT_TRUE(p.fmeSwitch);
  EXPECT_EQ(p.fmeGoodFrameCount, 2);
  EXPECT_EQ(p.fmeCounter, 0);
  EXPECT_EQ(h264enc::FreeBlockFeatures(&sMemory, &p.pFeatureOfBlock), 0);
  EXPECT_EQ(p.pFeatureOfBlock, nullptr);
  EXPECT_EQ(sMemory.GetUsage(), 0u);
}

// A luma picture of screen-like content: a few values, so that feature values repeat.
struct LumaPicture {
  LumaPicture(int32_t w, int32_t h, uint32_t uiSeed) : a(static_cast<size_t>(w + 64) * (h + 64)) {
    memset(&sPic, 0, sizeof(sPic));
    sPic.iStride[0] = w + 64;
    sPic.pPlane[0] = a.data() + 32 * sPic.iStride[0] + 32;
    sPic.iWidthPixels = w;
    sPic.iHeightPixels = h;
    sPic.iAverageQp = 26;
    std::mt19937 rng(uiSeed);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) At(x, y) = static_cast<uint8_t>((rng() % 3) * 100);
    }
  }
  uint8_t& At(int32_t x, int32_t y) { return sPic.pPlane[0][y * sPic.iStride[0] + x]; }
  std::vector<uint8_t> a;
  h264enc::SPicture sPic;
};

// A screen-content routine table: the feature entries filled.
const h264enc::SKestFuncPtrList& ScreenTable() {
  static const h264enc::SKestFuncPtrList* const pTable = [] {
    static h264enc::SKestFuncPtrList t;
    memset(&t, 0, sizeof(t));
    h264enc::InitFunctionTable(&t, 0);
    h264enc::SetScreenMotionFuncs(&t, 0, true);
    return &t;
  }();
  return *pTable;
}

struct Index {
  explicit Index(LumaPicture& pic, int32_t iCode = 0x307) {
    EXPECT_EQ(h264enc::AllocScreenFeatureStorage(&sMemory, pic.sPic.iWidthPixels, pic.sPic.iHeightPixels,
                                                 iCode, &s), 0);
    EXPECT_EQ(h264enc::AllocBlockFeatures(&sMemory, pic.sPic.iWidthPixels, pic.sPic.iHeightPixels, iCode, &p), 0);
    h264enc::UpdateMeThresholds(&ScreenTable(), &pic.sPic, p.pFeatureOfBlock, &s);
  }
  ~Index() {
    h264enc::FreeScreenFeatureStorage(&sMemory, &s);
    h264enc::FreeBlockFeatures(&sMemory, &p.pFeatureOfBlock);
  }
  h264enc::EncoderMemory sMemory{16};
  SScreenBlockFeatureStorage s;
  h264enc::SFeatureSearchPreparation p;
};

TEST(ScreenFeaturesTest, IndexHoldsEveryPositionUnderItsFeature) {
  for (int32_t iCode : {0x307, 0x703}) {
    LumaPicture pic(64, 48, 3);
    Index idx(pic, iCode);
    const int32_t m = iCode == 0x307 ? 8 : 16;
    ASSERT_TRUE(idx.s.featuresReady);
    EXPECT_EQ(idx.s.pFeatureOfBlock, idx.p.pFeatureOfBlock);
    uint64_t uiTotal = 0;
    std::vector<int32_t> aSeen((64 - m) * (48 - m), 0);
    for (int32_t v = 0; v < idx.s.listSize; ++v) {
      uiTotal += idx.s.pTimesOfFeatureValue[v];
      int32_t iLast = -1;
      for (uint32_t i = 0; i < idx.s.pTimesOfFeatureValue[v]; ++i) {
        const uint16_t* pLoc = idx.s.pLocationOfFeature[v] + 2 * i;
        ASSERT_EQ(pLoc[0] % 4, 0);
        const int32_t x = pLoc[0] / 4, y = pLoc[1] / 4;
        ASSERT_LT(x, 64 - m);
        ASSERT_LT(y, 48 - m);
        const int32_t iSum = m == 8 ? h264enc::SumOf8x8Block(&pic.At(x, y), pic.sPic.iStride[0])
                                    : h264enc::SumOf16x16Block(&pic.At(x, y), pic.sPic.iStride[0]);
        EXPECT_EQ(iSum, v);
        EXPECT_GT(y * (64 - m) + x, iLast);  // raster order within a value
        iLast = y * (64 - m) + x;
        ++aSeen[iLast];
      }
    }
    EXPECT_EQ(uiTotal, static_cast<uint64_t>((64 - m) * (48 - m)));
    for (int32_t n : aSeen) EXPECT_EQ(n, 1);
    // QP 26: Q16 = 13 << 4, T = 30 x 208 + 4800 = 11040.
    const uint32_t aWant[7] = {1380, 690, 690, 345, 86, 172, 172};
    for (int32_t k = 0; k < 7; ++k) EXPECT_EQ(idx.s.sadThreshold[k], aWant[k]) << k;
  }
  // No luma plane, or a strategy list: not ready.
  LumaPicture pic(64, 48, 3);
  Index idx(pic, 0x10307);
  EXPECT_FALSE(idx.s.featuresReady);
  h264enc::SPicture sEmpty = pic.sPic;
  sEmpty.pPlane[0] = nullptr;
  Index idx2(pic);
  h264enc::UpdateMeThresholds(&ScreenTable(), &sEmpty, idx2.p.pFeatureOfBlock, &idx2.s);
  EXPECT_FALSE(idx2.s.featuresReady);
  uint32_t aQ[7];
  h264enc::SetMeThresholds(aQ, 70);  // clipped to 51: Q16 = 14 << 8
  EXPECT_EQ(aQ[0], (30u * (14u << 8) + 4800u) >> 3);
}

struct Search {
  Search(LumaPicture& ref, LumaPicture& cur, int32_t bx, int32_t by) {
    memset(&sFuncs, 0, sizeof(sFuncs));
    sFuncs.Sad[h264enc::BLOCK_8x8] = h264enc::SadC<8, 8>;
    aCost.assign(4096, 0);
    memset(&sMe, 0, sizeof(sMe));
    sMe.pMvdCost = aCost.data() + 2048;
    sMe.uiBlockSize = h264enc::BLOCK_8x8;
    sMe.iBlockPixX = bx;
    sMe.iBlockPixY = by;
    sMe.pEncBlock = &cur.At(bx, by);
    sMe.iEncStride = cur.sPic.iStride[0];
    sMe.pColocatedRefBlock = &ref.At(bx, by);
    sMe.pRefBlock = sMe.pColocatedRefBlock;
    sMe.iRefStride = ref.sPic.iStride[0];
    sMe.uiSadCost = 0xFFFFFF;
    sMe.uiSadThreshold = 0;
    sMe.sWindow = {-64, -64, 64, 64};
  }
  h264enc::SKestFuncPtrList sFuncs;
  std::vector<uint16_t> aCost;
  h264enc::MotionSearchRecord sMe;
};

void CopyBlock(LumaPicture& dst, int32_t dx, int32_t dy, LumaPicture& src, int32_t sx, int32_t sy) {
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) dst.At(dx + x, dy + y) = src.At(sx + x, sy + y);
  }
}

TEST(ScreenFeaturesTest, SearchFindsAFarExactCopy) {
  LumaPicture ref(64, 48, 3), cur(64, 48, 4);
  CopyBlock(cur, 8, 8, ref, 40, 32);  // the block's content sits 32 right, 24 down
  Index idx(ref);
  Search s(ref, cur, 8, 8);
  h264enc::FeatureSearchSetup sSetup;
  ASSERT_TRUE(h264enc::PrepareFeatureSearch(&s.sFuncs, s.sMe, idx.s, true, &sSetup));
  h264enc::FeatureFullSearch(sSetup, 2147483647u, &s.sMe);
  EXPECT_EQ(s.sMe.uiSadCost, 0u);
  EXPECT_EQ(s.sMe.sMv.iX, 32);
  EXPECT_EQ(s.sMe.sMv.iY, 24);
  EXPECT_EQ(s.sMe.pRefBlock, &ref.At(40, 32));
  // Outside the window (maxima included): not found.
  Search s2(ref, cur, 8, 8);
  s2.sMe.sWindow = {-64, -64, 31, 64};
  ASSERT_TRUE(h264enc::PrepareFeatureSearch(&s2.sFuncs, s2.sMe, idx.s, true, &sSetup));
  h264enc::FeatureFullSearch(sSetup, 2147483647u, &s2.sMe);
  EXPECT_FALSE(s2.sMe.sMv.iX == 32 && s2.sMe.sMv.iY == 24);
  s2.sMe.sWindow = {-64, -64, 32, 24};
  s2.sMe.uiSadCost = 0xFFFFFF;
  ASSERT_TRUE(h264enc::PrepareFeatureSearch(&s2.sFuncs, s2.sMe, idx.s, true, &sSetup));
  h264enc::FeatureFullSearch(sSetup, 2147483647u, &s2.sMe);
  EXPECT_EQ(s2.sMe.uiSadCost, 0u);
  // The same copy in the block's own row is left to the line searches.
  LumaPicture cur3(64, 48, 4);
  CopyBlock(cur3, 8, 32, ref, 40, 32);
  Search s3(ref, cur3, 8, 32);
  ASSERT_TRUE(h264enc::PrepareFeatureSearch(&s3.sFuncs, s3.sMe, idx.s, true, &sSetup));
  h264enc::FeatureSearchBest sBest = {0xFFFFFF, {0, 0}, nullptr};
  h264enc::SearchFeatureCandidates(sSetup, 0, 2147483647u, &sBest);
  EXPECT_NE(sBest.sMv.iY, 0);
  EXPECT_NE(sBest.uiCost, 0u);
  // With IBC on, a storage without its index is not usable; without IBC it is.
  idx.s.featuresReady = false;
  EXPECT_FALSE(h264enc::PrepareFeatureSearch(&s.sFuncs, s.sMe, idx.s, true, &sSetup));
  EXPECT_TRUE(h264enc::PrepareFeatureSearch(&s.sFuncs, s.sMe, idx.s, false, &sSetup));
}

TEST(ScreenFeaturesTest, WalkLimitsAndThreshold) {
  LumaPicture ref(64, 48, 3), cur(64, 48, 4);
  CopyBlock(cur, 8, 8, ref, 40, 32);
  Index idx(ref);
  Search s(ref, cur, 8, 8);
  h264enc::FeatureSearchSetup sSetup;
  ASSERT_TRUE(h264enc::PrepareFeatureSearch(&s.sFuncs, s.sMe, idx.s, true, &sSetup));
  const uint32_t uiCount = idx.s.pTimesOfFeatureValue[sSetup.iFeature];
  ASSERT_GT(uiCount, 1u);
  // A value with no positions ends at once, the incoming best unchanged.
  int32_t iEmpty = 1;
  while (idx.s.pTimesOfFeatureValue[sSetup.iFeature + iEmpty] != 0) ++iEmpty;
  h264enc::FeatureSearchBest sBest = {1234, {1, 2}, nullptr};
  EXPECT_FALSE(h264enc::SearchFeatureCandidates(sSetup, iEmpty, 2147483647u, &sBest));
  EXPECT_EQ(sBest.uiCost, 1234u);
  EXPECT_EQ(sBest.sMv.iX, 1);
  // Values outside the index end it too.
  EXPECT_TRUE(h264enc::SearchFeatureCandidates(sSetup, 70000, 2147483647u, &sBest));
  EXPECT_TRUE(h264enc::SearchFeatureCandidates(sSetup, -sSetup.iFeature - 1, 2147483647u, &sBest));
  EXPECT_TRUE(h264enc::SearchFeatureCandidates(sSetup, 16321 - sSetup.iFeature, 2147483647u, &sBest));
  // A limit of 0 walks nothing.
  sBest = {0xFFFFFF, {0, 0}, nullptr};
  EXPECT_FALSE(h264enc::SearchFeatureCandidates(sSetup, 0, 0, &sBest));
  EXPECT_EQ(sBest.uiCost, 0xFFFFFFu);
  // A threshold above every cost stops at the first improvement.
  sSetup.uiThreshold = 0xFFFF;
  sBest = {0xFFFFFF, {0, 0}, nullptr};
  EXPECT_TRUE(h264enc::SearchFeatureCandidates(sSetup, 0, 2147483647u, &sBest));
  // The full walk with threshold 0 ends at the exact copy's SAD 0 only after every location.
  sSetup.uiThreshold = 0;
  sBest = {0xFFFFFF, {0, 0}, nullptr};
  EXPECT_FALSE(h264enc::SearchFeatureCandidates(sSetup, 0, 2147483647u, &sBest));
  EXPECT_EQ(sBest.uiCost, 0u);
}

TEST(ScreenFeaturesTest, GoodFrameScoreStaysWithinItsRange) {
  struct Case {
    int32_t iStart;
    uint32_t uiGainPerMb;
    bool bIbc;
    int32_t iWant;
  } aCases[] = {{2, 3, false, 3}, {2, 2, false, 1}, {0, 0, false, 0}, {4, 9, false, 5},
                {5, 9, false, 5}, {7, 0, false, 6}, {7, 9, false, 7}, {2, 100, true, 1},
                {2, 101, true, 3}, {0, 100, true, 0}};
  for (const Case& c : aCases) {
    h264enc::SFeatureSearchPreparation p = {};
    p.fmeGoodFrameCount = c.iStart;
    // Two slices over 10 macroblocks.
    const uint32_t aGains[2] = {c.uiGainPerMb * 4, c.uiGainPerMb * 6};
    EXPECT_EQ(h264enc::StepFeatureSearchScore(&p, aGains, 2, 10, c.bIbc), 0);
    EXPECT_EQ(p.fmeGoodFrameCount, c.iWant) << c.iStart << " " << c.uiGainPerMb << " " << c.bIbc;
  }
}

// The table's feature entries with the NEON bit (the NEON forms where the processor has them).
h264enc::SKestFuncPtrList NeonScreenTable() {
  h264enc::SKestFuncPtrList t;
  memset(&t, 0, sizeof(t));
  h264enc::SetScreenMotionFuncs(&t, h264enc::kCpuFeatureNeon, true);
  return t;
}

TEST(ScreenFeaturesTest, NeonFormsAreInstalledOnlyWhereNeonExists) {
  const h264enc::SKestFuncPtrList t = NeonScreenTable();
  const void* const aGot[6] = {reinterpret_cast<const void*>(t.FeatureHashInit[0]),
                               reinterpret_cast<const void*>(t.FeatureLocationFill[0]),
                               reinterpret_cast<const void*>(t.FrameBlockFeatures[0]),
                               reinterpret_cast<const void*>(t.FrameBlockFeatures[1]),
                               reinterpret_cast<const void*>(t.BlockFeature[0]),
                               reinterpret_cast<const void*>(t.BlockFeature[1])};
  const void* const aPortable[6] = {reinterpret_cast<const void*>(h264enc::InitFeatureHash),
                                    reinterpret_cast<const void*>(h264enc::FillFeatureLocations),
                                    reinterpret_cast<const void*>(h264enc::FrameFeatures8x8),
                                    reinterpret_cast<const void*>(h264enc::FrameFeatures16x16),
                                    reinterpret_cast<const void*>(h264enc::SumOf8x8Block),
                                    reinterpret_cast<const void*>(h264enc::SumOf16x16Block)};
  for (int32_t i = 0; i < 6; ++i) {
    ASSERT_NE(aGot[i], nullptr) << i;
#if defined(__aarch64__)
    EXPECT_NE(aGot[i], aPortable[i]) << i;
#else
    EXPECT_EQ(aGot[i], aPortable[i]) << i;
#endif
  }
  // Camera content leaves them empty whatever the processor.
  h264enc::SKestFuncPtrList c = t;
  h264enc::SetScreenMotionFuncs(&c, h264enc::kCpuFeatureNeon, false);
  EXPECT_EQ(c.FrameBlockFeatures[0], nullptr);
  EXPECT_EQ(c.BlockFeature[1], nullptr);
  EXPECT_EQ(c.FeatureHashInit[0], nullptr);
}

enum Content { kRandom, kAllMax, kScreen, kSparseMax };

uint8_t SampleOf(Content e, std::mt19937& rng) {
  switch (e) {
    case kRandom: return static_cast<uint8_t>(rng());
    case kAllMax: return 255;
    case kScreen: return static_cast<uint8_t>((rng() % 3) * 100);
    case kSparseMax: return rng() % 8 == 0 ? 0 : 255;
  }
  return 0;
}

// A plane of w x h samples at the given stride (negative: bottom-up rows), nothing around it.
struct Plane {
  Plane(int32_t w, int32_t h, int32_t iStrideIn, Content e, uint32_t uiSeed)
      : iStride(iStrideIn), a(static_cast<size_t>(h) * (iStrideIn < 0 ? -iStrideIn : iStrideIn)) {
    const int32_t iAbs = iStride < 0 ? -iStride : iStride;
    pTop = a.data() + (iStride < 0 ? static_cast<size_t>(h - 1) * iAbs : 0);
    std::mt19937 rng(uiSeed);
    for (uint8_t& v : a) v = static_cast<uint8_t>(rng());  // outside the w columns: noise
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) pTop[static_cast<intptr_t>(y) * iStride + x] = SampleOf(e, rng);
    }
  }
  int32_t iStride;
  std::vector<uint8_t> a;
  uint8_t* pTop;
};

// Block sums and frame features against the portable kernels: position counts on both sides of
// the 16-position vector steps and their tails, tight and wide strides, bottom-up rows, and
// content whose sums reach the top of their range (64 x 255, 256 x 255).
TEST(ScreenFeaturesTest, NeonSumsAndFrameFeaturesEqualThePortableOnes) {
  const h264enc::SKestFuncPtrList t = NeonScreenTable();
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t m = k == 0 ? 8 : 16;
    const h264enc::BlockFeatureFunc pfSumC = k == 0 ? h264enc::SumOf8x8Block : h264enc::SumOf16x16Block;
    const h264enc::FrameBlockFeaturesFunc pfFrameC = k == 0 ? h264enc::FrameFeatures8x8 : h264enc::FrameFeatures16x16;
    const int32_t iListSize = k == 0 ? 64 * 255 + 1 : 256 * 255 + 1;
    std::vector<uint32_t> aCountsC(iListSize), aCountsN(iListSize);
    for (Content e : {kRandom, kAllMax, kScreen, kSparseMax}) {
      for (int32_t iStrideExtra : {0, 13, -3}) {
        Plane b(m, m, iStrideExtra < 0 ? -(m + 5) : m + iStrideExtra, e, 7u + static_cast<uint32_t>(e));
        const int32_t iSum = pfSumC(b.pTop, b.iStride);
        ASSERT_EQ(t.BlockFeature[k](b.pTop, b.iStride), iSum) << m << " content " << e;
        if (e == kAllMax) {
          ASSERT_EQ(iSum, m * m * 255);
        }
      }
      for (int32_t iWidth : {1, 7, 8, 15, 16, 17, 18, 31, 32, 33, 34, 49, 56, 100, 1264, 1272}) {
        for (int32_t iHeight : {1, 2, 17, 40}) {
          if (iWidth > 100 && iHeight > 2 && e != kRandom) continue;
          const int32_t w = iWidth + m - 1, h = iHeight + m - 1;
          const int32_t iStride = (iWidth % 3 == 0) ? -(w + 7) : w + (iWidth & 1) * 19;
          Plane p(w, h, iStride, e, static_cast<uint32_t>(iWidth * 41 + iHeight));
          const size_t n = static_cast<size_t>(iWidth) * iHeight;
          std::vector<uint16_t> aC(n + 24, 0xBEEF), aN(n + 24, 0xBEEF);
          std::fill(aCountsC.begin(), aCountsC.end(), 0u);
          std::fill(aCountsN.begin(), aCountsN.end(), 3u);  // counts add to what is there
          pfFrameC(p.pTop, iWidth, iHeight, p.iStride, aC.data(), aCountsC.data());
          t.FrameBlockFeatures[k](p.pTop, iWidth, iHeight, p.iStride, aN.data(), aCountsN.data());
          ASSERT_EQ(aC, aN) << m << " content " << e << " " << iWidth << "x" << iHeight << " stride " << iStride;
          for (uint32_t& c : aCountsN) c -= 3u;
          ASSERT_EQ(aCountsC, aCountsN) << m << " content " << e << " " << iWidth << "x" << iHeight;
          if (e == kAllMax) {
            ASSERT_EQ(aCountsC[m * m * 255], n);
          }
        }
      }
    }
  }
}

// First locations and location lists against the portable kernels: list sizes of both feature
// kinds, the strategy lists and sizes below one vector step, empty and crowded values, and rows
// of features whose lengths are not multiples of the eight-position steps.
TEST(ScreenFeaturesTest, NeonIndexListsEqualThePortableOnes) {
  const h264enc::SKestFuncPtrList t = NeonScreenTable();
  std::mt19937 rng(11);
  for (int32_t iListSize : {1, 3, 4, 5, 7, 256, 64 * 255 + 1, 256 * 255 + 1}) {
    std::vector<uint32_t> aCounts(iListSize);
    uint64_t uiTotal = 0;
    for (uint32_t& c : aCounts) {
      const uint32_t r = rng() % 16;
      c = r < 8 ? 0 : r < 15 ? r : 500 + rng() % 1000;  // mostly empty, a few values crowded
      uiTotal += c;
    }
    std::vector<uint16_t> aLocations(2 * uiTotal + 2);
    std::vector<uint16_t*> aFirstC(iListSize), aCursorC(iListSize), aFirstN(iListSize, nullptr),
        aCursorN(iListSize, nullptr);
    h264enc::InitFeatureHash(aCounts.data(), aLocations.data(), iListSize, aFirstC.data(), aCursorC.data());
    t.FeatureHashInit[0](aCounts.data(), aLocations.data(), iListSize, aFirstN.data(), aCursorN.data());
    ASSERT_EQ(aFirstC, aFirstN) << iListSize;
    ASSERT_EQ(aCursorC, aCursorN) << iListSize;
  }
  for (int32_t iListSize : {16321, 65281}) {
    for (int32_t iWidth : {1, 7, 8, 9, 15, 16, 17, 56, 1272}) {
      for (int32_t iHeight : {1, 3, 40}) {
        const size_t n = static_cast<size_t>(iWidth) * iHeight;
        std::vector<uint16_t> aFeatures(n);
        // A few values many times over, and the list's ends.
        for (uint16_t& f : aFeatures) {
          const uint32_t r = rng() % 8;
          f = static_cast<uint16_t>(r == 0 ? 0 : r == 1 ? iListSize - 1 : r < 5 ? r * 1000 : rng() % iListSize);
        }
        std::vector<uint32_t> aCounts(iListSize, 0);
        for (uint16_t f : aFeatures) ++aCounts[f];
        std::vector<uint16_t> aLocC(2 * n + 8, 0xBEEF), aLocN(2 * n + 8, 0xBEEF);
        std::vector<uint16_t*> aFirstC(iListSize), aCursorC(iListSize), aFirstN(iListSize), aCursorN(iListSize);
        h264enc::InitFeatureHash(aCounts.data(), aLocC.data(), iListSize, aFirstC.data(), aCursorC.data());
        h264enc::InitFeatureHash(aCounts.data(), aLocN.data(), iListSize, aFirstN.data(), aCursorN.data());
        h264enc::FillFeatureLocations(aFeatures.data(), iWidth, iHeight, aCursorC.data());
        t.FeatureLocationFill[0](aFeatures.data(), iWidth, iHeight, aCursorN.data());
        ASSERT_EQ(aLocC, aLocN) << iListSize << " " << iWidth << "x" << iHeight;
        for (int32_t v = 0; v < iListSize; ++v) {
          ASSERT_EQ(aCursorC[v] - aLocC.data(), aCursorN[v] - aLocN.data()) << v;
        }
      }
    }
  }
}

// The feature methods of the motion search: a far block that the diamond and cross stages cannot
// reach is found through the index; without an index the method is the combined search alone.
TEST(ScreenFeaturesTest, FeatureMethodsEndInTheIndexSearch) {
  LumaPicture ref(64, 48, 3), cur(64, 48, 4);
  CopyBlock(cur, 8, 8, ref, 40, 32);  // 32 right, 24 down: off the block's row and column
  Index idx(ref);
  h264enc::SKestFuncPtrList sTable;
  memset(&sTable, 0, sizeof(sTable));
  h264enc::InitFunctionTable(&sTable, 0);
  h264enc::SetScreenMotionFuncs(&sTable, 0, true);
  struct Case {
    int32_t iMethod;
    bool bIndex;
    bool bFound;
  } kCases[] = {{h264enc::ME_DIA_CROSS, true, false},
                {h264enc::ME_DIA_CROSS_FME, false, false},
                {h264enc::ME_DIA_CROSS_FME, true, true},
                {h264enc::ME_HEX_CROSS_FME, true, true}};
  for (const Case& c : kCases) {
    Search s(ref, cur, 8, 8);
    uint8_t aCopy[16 * 8];  // the block at stride 16, as the multi-position kernels read it
    for (int32_t y = 0; y < 8; ++y) memcpy(aCopy + 16 * y, &cur.At(8, 8 + y), 8);
    s.sMe.pEncBlockCopy = aCopy;
    s.sMe.sWindow = {-8, -8, 49, 33};  // the block stays inside the picture
    s.sMe.uiSadThreshold = 1;  // the early exits never stop the stages
    s.sMe.uiPredCost = 0;
    s.sMe.pFeatureStorage = c.bIndex ? &idx.s : nullptr;
    uint32_t uiGain = 5;  // the slice's counter so far
    s.sMe.pFeatureGain = &uiGain;
    ASSERT_TRUE(h264enc::SelectSearchMethod(c.iMethod, &sTable.BlockSearch[s.sMe.uiBlockSize]));
    h264enc::SearchBlock(&sTable, &s.sMe);
    const bool bFound = s.sMe.sMv.iX == 4 * 32 && s.sMe.sMv.iY == 4 * 24;
    EXPECT_EQ(bFound, c.bFound) << c.iMethod << " index " << c.bIndex << " at " << s.sMe.sMv.iX << ","
                                << s.sMe.sMv.iY;
    // The counter gains what the feature stage took off the cost; the exact copy leaves only its
    // vector cost.
    if (c.bFound) {
      EXPECT_GT(uiGain, 5u + s.sMe.uiSadCost);
    } else {
      EXPECT_EQ(uiGain, 5u);
    }
  }
}

}  // namespace
