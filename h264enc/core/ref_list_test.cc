// The camera reference strategy over a pool of three pictures.
#include "h264enc/core/ref_list.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

namespace {

using h264enc::SPicture;
using h264enc::SRefList;

struct Pool {
  Pool() : aPics(3) {
    memset(&sList, 0, sizeof(sList));
    memset(&sCtx, 0, sizeof(sCtx));
    for (size_t i = 0; i < aPics.size(); ++i) {
      memset(&aPics[i], 0, sizeof(SPicture));
      sList.pRef[i] = &aPics[i];
    }
    sList.iPoolSize = 3;
    sList.pNextBuffer = sList.pRef[0];
  }
  std::vector<SPicture> aPics;
  SRefList sList;
  h264enc::EncoderContext sCtx;
};

TEST(RefListTest, IdrThenPPictures) {
  Pool p;
  SPicture* pRef = nullptr;
  // A P picture with nothing coded yet has no reference.
  EXPECT_FALSE(h264enc::KestBuildRefList(&p.sList, false, &pRef));
  EXPECT_EQ(pRef, nullptr);
  // IDR: the list is cleared, the picture goes into the next buffer and becomes the reference.
  EXPECT_TRUE(h264enc::KestBuildRefList(&p.sList, true, &pRef));
  SPicture* pIdr = p.sList.pNextBuffer;
  ASSERT_EQ(pIdr, &p.aPics[0]);
  ASSERT_TRUE(h264enc::KestUpdateRefList(&p.sCtx, &p.sList, pIdr, true, 0, 0));
  EXPECT_TRUE(pIdr->bUsedAsRef);
  EXPECT_EQ(p.sList.uiShortRefCount, 1);
  EXPECT_NE(p.sList.pNextBuffer, pIdr);
  // P pictures reference the newest one and keep only themselves.
  SPicture* pPrev = pIdr;
  for (int32_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(h264enc::KestBuildRefList(&p.sList, false, &pRef));
    EXPECT_EQ(pRef, pPrev);
    SPicture* pRec = p.sList.pNextBuffer;
    ASSERT_NE(pRec, nullptr);
    EXPECT_NE(pRec, pRef);
    ASSERT_TRUE(h264enc::KestUpdateRefList(&p.sCtx, &p.sList, pRec, false, i, 2 * i));
    EXPECT_EQ(p.sList.uiShortRefCount, 1);
    EXPECT_EQ(p.sList.apShortRefs[0], pRec);
    EXPECT_FALSE(pPrev->bUsedAsRef);  // the older reference went back to the pool
    EXPECT_EQ(pRec->iFrameNum, i);
    EXPECT_EQ(pRec->iPoc, 2 * i);
    pPrev = pRec;
  }
  // A new IDR clears everything.
  EXPECT_TRUE(h264enc::KestBuildRefList(&p.sList, true, &pRef));
  EXPECT_EQ(p.sList.uiShortRefCount, 0);
  for (const SPicture& s : p.aPics) EXPECT_FALSE(s.bUsedAsRef);
  EXPECT_EQ(p.sList.pNextBuffer, &p.aPics[0]);
}

TEST(RefListTest, AFullPoolGivesUpItsOldestReference) {
  Pool p;
  SPicture* pRef = nullptr;
  h264enc::KestBuildRefList(&p.sList, true, &pRef);
  // Three intra reference pictures fill the pool of three; the oldest is taken back.
  for (int32_t i = 0; i < 3; ++i) {
    SPicture* pRec = p.sList.pNextBuffer;
    ASSERT_NE(pRec, nullptr) << i;
    ASSERT_TRUE(h264enc::KestUpdateRefList(&p.sCtx, &p.sList, pRec, true, i, 2 * i));
  }
  EXPECT_EQ(p.sList.pNextBuffer, &p.aPics[0]);
  EXPECT_FALSE(p.aPics[0].bUsedAsRef);
  EXPECT_EQ(p.sList.uiShortRefCount, 2);
  EXPECT_FALSE(h264enc::KestUpdateRefList(&p.sCtx, nullptr, &p.aPics[0], true, 0, 0));
}

}  // namespace
