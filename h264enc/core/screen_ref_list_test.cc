// The screen reference strategy with scene long-term references, driven the way the frame loop
// drives it, over a pool of six pictures and a kept source list whose choice the test sets.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "h264enc/core/encoder_context.h"
#include "h264enc/core/pre_process.h"
#include "h264enc/core/ref_list.h"

namespace {

using h264enc::SPicture;

struct SceneLtrLists {
  SceneLtrLists() : aPool(6), aSrc(h264enc::kPreProcessSlots) {
    memset(&sParam, 0, sizeof(sParam));
    memset(&sLtr, 0, sizeof(sLtr));
    memset(&sVaa, 0, sizeof(sVaa));
    memset(&sCtx, 0, sizeof(sCtx));
    memset(&sList, 0, sizeof(sList));
    sParam.iUsageType = h264enc::USAGE_SCREEN_REALTIME;
    sParam.bEnableLongTermReference = true;
    sParam.bIsLosslessLink = true;
    sParam.uiGopSize = 1;
    sParam.iNumRefFrame = 5;  // long-term indices 0..3, scene ones 0..2
    sParam.iLTRRefNum = 4;
    sParam.iSpatialLayerNum = 1;
    h264enc::ClearLtrState(&sLtr);
    sCtx.pSvcParam = &sParam;
    sCtx.pLtr = &sLtr;
    sCtx.pVaa = &sVaa;
    sCtx.ppRefPicListExt = apLists;
    sCtx.uiRefStrategy = h264enc::kRefStrategyScreenSceneLtr;
    for (size_t i = 0; i < aPool.size(); ++i) {
      memset(&aPool[i], 0, sizeof(SPicture));
      sList.pRef[i] = &aPool[i];
    }
    sList.iPoolSize = static_cast<int32_t>(aPool.size());
    sList.pNextBuffer = sList.pRef[0];
    pVpp = new h264enc::PreProcessScreen(&sCtx);
    for (size_t i = 0; i < aSrc.size(); ++i) {
      memset(&aSrc[i], 0, sizeof(SPicture));
      pVpp->sourcePictures[0][i] = &aSrc[i];
    }
    pVpp->pictureCount[0] = h264enc::kPreProcessSlots;
    sCtx.pVpp = pVpp;
  }
  ~SceneLtrLists() {
    for (SPicture*& p : pVpp->sourcePictures[0]) p = nullptr;
    delete pVpp;
  }

  // Codes one picture through mark, build and update; its reconstruction, or null when the
  // list failed.
  SPicture* Code(bool bIntra, int32_t iFrameNum, bool bScene = false) {
    sCtx.bCurFrameMarkedAsSceneLtr = bScene || bIntra;
    h264enc::KestMarkPicScreen(&sCtx, &sList, 0, bIntra ? 0 : iFrameNum);
    SPicture* pRef = nullptr;
    SPicture* pSrc = nullptr;
    if (!h264enc::KestBuildRefListScreen(&sCtx, &sList, bIntra, 0, iFrameNum, 2 * iFrameNum, &pRef, &pSrc)) {
      return nullptr;
    }
    pLastRef = pRef;
    SPicture* pRec = sList.pNextBuffer;
    if (pRec == nullptr || !h264enc::UpdateListsScreen(&sCtx, &sList, pRec, bIntra, iFrameNum, 2 * iFrameNum, 0)) {
      return nullptr;
    }
    return pRec;
  }
  // Pre-processing's choice: the kept picture of slot k, standing for long-term index iIdx.
  void Choose(int32_t k, int32_t iIdx, bool bLong = false) {
    aSrc[k].iLongTermPicNum = iIdx;
    h264enc::ScreenRefCandidate& c = bLong ? sVaa.sBestLongRef : sVaa.sBestShortRef;
    c.pPic = &aSrc[k];
    c.iSlot = k;
    sVaa.iAvailableRefNum = 1;
  }
  int32_t Mmco(int32_t i, int32_t j) const { return sLtr.aiMmco[i][j]; }

  h264enc::SKestSvcCodingParam sParam;
  h264enc::SLTRState sLtr;
  h264enc::SVaaFrameInfo sVaa;
  h264enc::EncoderContext sCtx;
  std::vector<SPicture> aPool, aSrc;
  h264enc::SRefList sList;
  h264enc::SRefList* apLists[1] = {&sList};
  h264enc::PreProcessScreen* pVpp;
  SPicture* pLastRef = nullptr;
};

TEST(SceneLtrStrategyTest, ChosenOnlyForScreenOverALosslessLinkWithoutInitiativeMarking) {
  struct Case {
    int32_t iUsage;
    bool bLtr, bLossless, bInitiative;
    h264enc::ERefStrategy e;
  } aCases[] = {
      {0, true, true, false, h264enc::kRefStrategyCamera},
      {1, false, true, false, h264enc::kRefStrategyScreen},
      {1, true, false, false, h264enc::kRefStrategyScreen},
      {1, true, true, true, h264enc::kRefStrategyScreen},
      {1, true, true, false, h264enc::kRefStrategyScreenSceneLtr},
  };
  for (const Case& c : aCases) {
    h264enc::SKestSvcCodingParam p;
    memset(&p, 0, sizeof(p));
    p.iUsageType = c.iUsage;
    p.bEnableLongTermReference = c.bLtr;
    p.bIsLosslessLink = c.bLossless;
    p.bEncInitiativeLTR = c.bInitiative;
    EXPECT_EQ(h264enc::NewReferenceStrategy(p), c.e)
        << c.iUsage << c.bLtr << c.bLossless << c.bInitiative;
  }
}

TEST(SceneLtrStrategyTest, PicturesFillTheSlotsThenReplaceTheOldestAtItsIndex) {
  SceneLtrLists s;
  SPicture* pIdr = s.Code(true, 0);
  ASSERT_NE(pIdr, nullptr);
  EXPECT_EQ(s.sList.apLongRefs[0], pIdr);
  EXPECT_TRUE(pIdr->bIsLongRef && pIdr->bIsSceneLTR);
  EXPECT_EQ(s.sLtr.iSceneLtrCounter, 1);
  std::vector<SPicture*> aRec = {pIdr};
  for (int32_t n = 1; n <= 5; ++n) {
    s.Choose(1, 0);
    SPicture* pRec = s.Code(false, n);
    ASSERT_NE(pRec, nullptr) << n;
    EXPECT_EQ(s.pLastRef, pIdr) << n;
    // Empty slots first (1, 2, 3), then the oldest ordinary picture: frame 1 at 1, frame 2 at 2.
    const int32_t iIdx = n <= 3 ? n : n - 3;
    EXPECT_EQ(pRec->iLongTermPicNum, iIdx) << n;
    EXPECT_EQ(s.sList.apLongRefs[iIdx], pRec) << n;
    EXPECT_EQ(s.sLtr.iMarkLtrIndex, iIdx) << n;
    EXPECT_FALSE(pRec->bIsSceneLTR);
    // Every P picture: drop indices above 3, then take its own.
    ASSERT_EQ(s.sLtr.iMmcoCount, 2);
    EXPECT_EQ(s.Mmco(0, 0), 4);
    EXPECT_EQ(s.Mmco(0, 1), 4);  // max_long_term_frame_idx_plus1
    EXPECT_EQ(s.Mmco(1, 0), 6);
    EXPECT_EQ(s.Mmco(1, 1), iIdx);
    if (n > 3) {
      EXPECT_FALSE(aRec[iIdx]->bUsedAsRef) << "the picture replaced goes back to the pool";
    }
    aRec.push_back(pRec);
    EXPECT_EQ(s.sList.uiLongRefCount, n < 3 ? n + 1 : 4);
  }
  EXPECT_TRUE(pIdr->bUsedAsRef);
}

TEST(SceneLtrStrategyTest, SceneMarksTakeTheSceneIndicesInTurnAndStay) {
  SceneLtrLists s;
  ASSERT_NE(s.Code(true, 0), nullptr);
  s.Choose(1, 0, true);
  s.Choose(1, 0);
  // Scene indices run 1, 2, 0 from the counter the IDR picture left at 1.
  const int32_t aiExpected[] = {1, 2, 0};
  for (int32_t n = 1; n <= 3; ++n) {
    SPicture* pRec = s.Code(false, n, true);
    ASSERT_NE(pRec, nullptr) << n;
    EXPECT_EQ(pRec->iLongTermPicNum, aiExpected[n - 1]) << n;
    EXPECT_TRUE(pRec->bIsSceneLTR) << n;
    EXPECT_EQ(s.sLtr.iSceneLtrCounter, n + 1);
    EXPECT_EQ(s.Mmco(1, 1), aiExpected[n - 1]);
    // The kept pictures follow: the next choice names the scene picture just coded.
    s.Choose(1, pRec->iLongTermPicNum, true);
    s.Choose(1, pRec->iLongTermPicNum);
  }
  // Ordinary pictures now only take the one slot that holds no scene picture.
  for (int32_t n = 4; n <= 6; ++n) {
    SPicture* pRec = s.Code(false, n);
    ASSERT_NE(pRec, nullptr) << n;
    EXPECT_EQ(pRec->iLongTermPicNum, 3) << n;
  }
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(s.sList.apLongRefs[i]->bIsSceneLTR) << i;
  // Every checked slot a scene picture: a scene change may now start over with an IDR picture.
  s.sParam.iLTRRefNum = 3;
  EXPECT_TRUE(h264enc::SceneChangeNeedsIdr(&s.sCtx, true));
  EXPECT_FALSE(h264enc::SceneChangeNeedsIdr(&s.sCtx, false));
  s.sParam.iLTRRefNum = 4;
  EXPECT_FALSE(h264enc::SceneChangeNeedsIdr(&s.sCtx, true));
}

TEST(SceneLtrStrategyTest, ListTakesTheChosenIndexOrFallsBackWhenItIsInvalid) {
  SceneLtrLists s;
  ASSERT_NE(s.Code(true, 0), nullptr);
  s.Choose(1, 0);
  SPicture* p1 = s.Code(false, 1);
  s.Choose(2, 1);
  SPicture* p2 = s.Code(false, 2);
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  ASSERT_EQ(p1->iLongTermPicNum, 1);
  struct Case {
    int32_t iIdx;
    bool bScene;
    SPicture* pExpected;
  } aCases[] = {
      {1, false, p1},
      {0, false, s.sList.apLongRefs[0]},
      {-1, false, p2},  // no index: the highest slot of temporal id 0
      {5, false, p2},   // beyond the long-term count
      {2, false, p2},
      {1, true, nullptr},  // a scene picture passes over ordinary ones
      {0, true, s.sList.apLongRefs[0]},
      {3, false, nullptr},  // an empty slot
  };
  for (const Case& c : aCases) {
    s.Choose(4, c.iIdx, c.bScene);
    s.sCtx.bCurFrameMarkedAsSceneLtr = c.bScene;
    SPicture* pRef = nullptr;
    SPicture* pSrc = nullptr;
    const bool bOk = h264enc::KestBuildRefListScreen(&s.sCtx, &s.sList, false, 0, 3, 6, &pRef, &pSrc);
    EXPECT_EQ(pRef, c.pExpected) << c.iIdx << " " << c.bScene;
    EXPECT_EQ(bOk, c.pExpected != nullptr);
    if (bOk) {
      EXPECT_EQ(pSrc, &s.aSrc[4]);
    }
  }
}

TEST(SceneLtrStrategyTest, KeptSourcePicturesFollowTheLongTermIndices) {
  SceneLtrLists s;
  SPicture* pIdr = s.Code(true, 0);
  ASSERT_NE(pIdr, nullptr);
  SPicture* pCur = s.pVpp->sourcePictures[0][0];
  h264enc::PreprocessScreenCoded(&s.sCtx, pIdr, 0, s.sLtr.iMarkLtrIndex);
  EXPECT_EQ(s.pVpp->sourcePictures[0][1], pCur);
  EXPECT_TRUE(pCur->bIsLongRef && pCur->bIsSceneLTR);
  EXPECT_EQ(s.pVpp->availableRefCount, 16);
  s.Choose(1, 0);
  SPicture* p1 = s.Code(false, 1);
  ASSERT_NE(p1, nullptr);
  pCur = s.pVpp->sourcePictures[0][0];
  h264enc::PreprocessScreenCoded(&s.sCtx, p1, 0, s.sLtr.iMarkLtrIndex);
  EXPECT_EQ(s.pVpp->sourcePictures[0][2], pCur);
  EXPECT_EQ(pCur->iFrameNum, 1);
  EXPECT_EQ(pCur->iLongTermPicNum, 1);
  // A kept picture whose long-term picture is gone is reset.
  h264enc::ResetRefPicture(s.sList.apLongRefs[1]);
  pCur = s.pVpp->sourcePictures[0][0];
  s.pVpp->UpdateSrcRefList(pCur, 0, 0, s.sList.apLongRefs);
  EXPECT_FALSE(s.pVpp->sourcePictures[0][2]->bUsedAsRef);
}

}  // namespace
