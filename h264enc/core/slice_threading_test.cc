// Pictures in several slices, coded on one thread and on the worker pool: the bytes must not
// depend on the thread count, FFmpeg must decode exactly the reconstruction, and size-limited
// slices must stay under their limit.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "h264enc/core/encoder_context.h"
#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/slice_threading.h"

namespace {

using h264enc_test::EncodeStream;
using h264enc_test::ExpectDriftFree;
using h264enc_test::ReadAll;
using h264enc_test::RbspReader;
using h264enc_test::SplitAnnexB;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

struct SliceNal {
  int32_t iType;
  uint32_t uiFirstMb;
  int32_t iBytes;  // as the encoder reported it, start code included
};

// The coded-slice units of a stream, with the lengths the encoder reported for them.
std::vector<SliceNal> SliceUnits(const std::vector<uint8_t>& aStream, const StreamResult& r) {
  std::vector<SliceNal> a;
  const std::vector<std::vector<uint8_t>> aUnits = SplitAnnexB(aStream.data(), aStream.size());
  EXPECT_EQ(aUnits.size(), r.aNalBytes.size());
  for (size_t i = 0; i < aUnits.size() && i < r.aNalBytes.size(); ++i) {
    const int32_t iType = aUnits[i][0] & 0x1F;
    if (iType != 1 && iType != 5) continue;
    RbspReader sRead(aUnits[i]);
    a.push_back({iType, sRead.Ue(), r.aNalBytes[i]});
  }
  return a;
}

// Slices per picture: a new picture starts where first_mb_in_slice goes back to 0.
std::vector<int32_t> SlicesPerPicture(const std::vector<SliceNal>& a) {
  std::vector<int32_t> aCount;
  for (const SliceNal& s : a) {
    if (s.uiFirstMb == 0) aCount.push_back(0);
    if (!aCount.empty()) ++aCount.back();
  }
  return aCount;
}

StreamOptions SlicedOptions(uint32_t uiMode, int32_t iThreads, int32_t iEntropy, int32_t iIdc) {
  StreamOptions o;
  o.uiIntraPeriod = 0;  // one IDR picture, then P pictures
  o.iLoopFilterDisableIdc = iIdc;
  o.iEntropyCodingModeFlag = iEntropy;
  o.uiProfileIdc = iEntropy != 0 ? 100 : 0;
  o.iThreads = iThreads;
  o.uiSliceMode = uiMode;
  return o;
}

struct FixedCase {
  int32_t iEntropy;
  int32_t iIdc;
};

class FixedSlicesTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedSlicesTest, OneTwoAndFourThreadsGiveTheSameBytesAndDecodeToTheDump) {
  const FixedCase c = GetParam();
  std::vector<uint8_t> aFirst;
  for (int32_t iThreads : {1, 2, 4}) {
    SCOPED_TRACE("threads " + std::to_string(iThreads));
    TempDir sDir;
    StreamOptions o = SlicedOptions(h264enc::SM_FIXEDSLCNUM_SLICE, iThreads, c.iEntropy, c.iIdc);
    o.uiSliceNum = 4;
    // 300 macroblocks in slices of 75: boundaries inside macroblock rows.
    const StreamResult r = EncodeStream(sDir, "pan", 320, 240, 26, 5, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t iRet : r.aResults) EXPECT_EQ(iRet, 0);
    const std::vector<uint8_t> aStream = ReadAll(sDir.Path() + "/out.264");
    const std::vector<SliceNal> aSlices = SliceUnits(aStream, r);
    EXPECT_EQ(SlicesPerPicture(aSlices), std::vector<int32_t>(5, 4));
    for (size_t i = 0; i < aSlices.size(); ++i) EXPECT_EQ(aSlices[i].uiFirstMb, (i % 4) * 75);
    ExpectDriftFree(sDir, r);
    if (iThreads == 1) {
      aFirst = aStream;
    } else {
      EXPECT_TRUE(aStream == aFirst) << "stream differs from the one-thread stream";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EntropyAndLoopFilter, FixedSlicesTest,
                         ::testing::Values(FixedCase{0, 1}, FixedCase{0, 2}, FixedCase{1, 1}, FixedCase{1, 2}));

TEST(RasterSlicesTest, ListsAtTheirCapsDecodeAndDoNotDependOnThreads) {
  struct Case {
    const char* pName;
    std::vector<uint32_t> aRuns;
    std::vector<uint32_t> aFirstMbs;
  };
  // 35 entries (the most a list holds) summing to the picture, and one slice per row.
  Case aCases[2];
  aCases[0].pName = "35 entries";
  for (int32_t i = 0; i < 34; ++i) aCases[0].aRuns.push_back(8);
  aCases[0].aRuns.push_back(300 - 34 * 8);
  for (int32_t i = 0; i < 35; ++i) aCases[0].aFirstMbs.push_back(8 * i);
  aCases[1].pName = "rows";
  aCases[1].aRuns = {0};
  for (int32_t i = 0; i < 15; ++i) aCases[1].aFirstMbs.push_back(20 * i);
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pName);
    std::vector<uint8_t> aFirst;
    for (int32_t iThreads : {1, 4}) {
      TempDir sDir;
      StreamOptions o = SlicedOptions(h264enc::SM_RASTER_SLICE, iThreads, 1, 2);
      o.aSliceMbNum = c.aRuns;
      const StreamResult r = EncodeStream(sDir, "pan", 320, 240, 28, 3, o);
      ASSERT_TRUE(r.bOk);
      for (int32_t iRet : r.aResults) EXPECT_EQ(iRet, 0);
      const std::vector<uint8_t> aStream = ReadAll(sDir.Path() + "/out.264");
      const std::vector<SliceNal> aSlices = SliceUnits(aStream, r);
      ASSERT_EQ(aSlices.size(), 3 * c.aFirstMbs.size());
      for (size_t i = 0; i < aSlices.size(); ++i) EXPECT_EQ(aSlices[i].uiFirstMb, c.aFirstMbs[i % c.aFirstMbs.size()]);
      ExpectDriftFree(sDir, r);
      if (iThreads == 1) {
        aFirst = aStream;
      } else {
        EXPECT_TRUE(aStream == aFirst);
      }
    }
  }
}

// Partition ends of a size-limited picture of n macroblocks in k partitions.
bool EndsAPartition(uint32_t uiLastMb, int32_t n, int32_t k) {
  const int32_t m = n / k;
  for (int32_t j = 0; j < k; ++j) {
    const int32_t iEnd = j == k - 1 ? n - 1 : (j + 1) * m - 1;
    if (static_cast<int32_t>(uiLastMb) == iEnd) return true;
  }
  return false;
}

TEST(SizeLimitedSlicesTest, UnitsStayAtTheLimitExceptWhereNoBoundaryIsAllowed) {
  constexpr int32_t kLimit = 1200;
  constexpr int32_t n = 300;
  for (int32_t iEntropy : {0, 1}) {
    for (int32_t iThreads : {1, 4}) {
      SCOPED_TRACE("entropy " + std::to_string(iEntropy) + ", threads " + std::to_string(iThreads));
      std::vector<uint8_t> aFirst;
      // The same settings twice: the bytes repeat.
      for (int32_t iRun = 0; iRun < 2; ++iRun) {
        TempDir sDir;
        StreamOptions o = SlicedOptions(h264enc::SM_SIZELIMITED_SLICE, iThreads, iEntropy, 2);
        o.uiSliceSizeConstraint = kLimit;
        // A noisy picture at a low QP needs far more than 35 slices of 1200 bytes.
        const StreamResult r = EncodeStream(sDir, "noise", 320, 240, 16, 3, o);
        ASSERT_TRUE(r.bOk);
        for (int32_t iRet : r.aResults) EXPECT_EQ(iRet, 0);
        const std::vector<uint8_t> aStream = ReadAll(sDir.Path() + "/out.264");
        const std::vector<SliceNal> aSlices = SliceUnits(aStream, r);
        const std::vector<int32_t> aPerPicture = SlicesPerPicture(aSlices);
        ASSERT_EQ(aPerPicture.size(), 3u);
        EXPECT_GT(aPerPicture[0], 40);
        int32_t iAtLimit = 0;
        for (size_t i = 0; i < aSlices.size(); ++i) {
          const bool bLastOfPicture = i + 1 == aSlices.size() || aSlices[i + 1].uiFirstMb == 0;
          const uint32_t uiLast = bLastOfPicture ? n - 1 : aSlices[i + 1].uiFirstMb - 1;
          EXPECT_LE(aSlices[i].uiFirstMb, uiLast);
          if (aSlices[i].iBytes <= kLimit) {
            ++iAtLimit;
            continue;
          }
          // Over the limit only by the one macroblock no boundary may go before: a partition's
          // last, or a slice's only one.
          EXPECT_TRUE(EndsAPartition(uiLast, n, iThreads) || uiLast == aSlices[i].uiFirstMb)
              << "slice at " << aSlices[i].uiFirstMb << " of " << aSlices[i].iBytes << " bytes";
          EXPECT_LE(aSlices[i].iBytes, kLimit + h264enc::kMaxMbBytes);
        }
        EXPECT_GT(iAtLimit, static_cast<int32_t>(aSlices.size()) - 3 * iThreads);
        ExpectDriftFree(sDir, r);
        if (iRun == 0) {
          aFirst = aStream;
        } else {
          EXPECT_TRUE(aStream == aFirst);
        }
      }
    }
  }
}

TEST(SizeLimitedSlicesTest, PartitionsWithoutMacroblocksAddNoUnits) {
  // Four macroblocks cannot be split four ways: one partition takes them all, the other three
  // tasks find empty partitions.
  TempDir sDir;
  StreamOptions o = SlicedOptions(h264enc::SM_SIZELIMITED_SLICE, 4, 0, 2);
  o.uiSliceSizeConstraint = 1200;
  const StreamResult r = EncodeStream(sDir, "testsrc", 32, 32, 24, 3, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t iRet : r.aResults) EXPECT_EQ(iRet, 0);
  const std::vector<uint8_t> aStream = ReadAll(sDir.Path() + "/out.264");
  EXPECT_EQ(SlicesPerPicture(SliceUnits(aStream, r)), std::vector<int32_t>(3, 1));
  ExpectDriftFree(sDir, r);
}

struct Ctx {
  explicit Ctx(int32_t iThreads, uint32_t uiMode = h264enc::SM_SIZELIMITED_SLICE, bool bLoadBalancing = false) {
    h264enc::SEncodingParamExt e;
    h264enc::FillDefaultParams(&e);
    e.iPicWidth = 320;
    e.iPicHeight = 240;
    e.iRCMode = h264enc::RC_DISABLED_MODE;
    e.iMultipleThreadIdc = static_cast<uint16_t>(iThreads);
    e.bLoadBalancing = bLoadBalancing;
    e.iSpatialLayerNum = 1;
    h264enc::SSpatialLayerParam& l = e.sSpatialLayers[0];
    l.iVideoWidth = 320;
    l.iVideoHeight = 240;
    l.fFrameRate = 30;
    l.iDLayerQp = 16;
    l.iSpatialBitrate = 2000000;
    e.iTargetBitrate = 2000000;
    e.fMaxFrameRate = 30;
    l.sSliceArgument.uiSliceMode = uiMode;
    l.sSliceArgument.uiSliceNum = 4;
    if (uiMode == h264enc::SM_SIZELIMITED_SLICE) {
      l.sSliceArgument.uiSliceSizeConstraint = 1200;
      e.uiMaxNalSize = 1200;
    }
    h264enc::FillDefaultCodingParam(&sParam);
    h264enc::ParamExtTranslate(&sParam, e);
    if (sParam.iNumRefFrame == -1) sParam.iNumRefFrame = 1;
    iRet = h264enc::KestInitEncoderExt(&p, &sParam, nullptr, nullptr);
  }
  ~Ctx() { h264enc::KestUninitEncoderExt(&p); }
  h264enc::SKestSvcCodingParam sParam;
  h264enc::EncoderContext* p = nullptr;
  int32_t iRet = -1;
};

// A noise picture the size of the context's layer.
std::vector<uint8_t> NoisePicture() {
  std::vector<uint8_t> a(320 * 240 * 3 / 2);
  uint32_t x = 12345;
  for (uint8_t& v : a) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return a;
}

int32_t EncodeNoise(h264enc::EncoderContext* p, std::vector<uint8_t>* pPic, int64_t iTs, h264enc::SFrameOutputInfo* pInfo) {
  h264enc::SInputPicture s = {};
  s.iColorFormat = h264enc::videoFormatYuv420;
  s.iPicWidth = 320;
  s.iPicHeight = 240;
  s.iStride[0] = 320;
  s.iStride[1] = s.iStride[2] = 160;
  s.pData[0] = pPic->data();
  s.pData[1] = pPic->data() + 320 * 240;
  s.pData[2] = s.pData[1] + 160 * 120;
  s.uiPictureTimeStamp = iTs;
  memset(pInfo, 0, sizeof(*pInfo));
  return h264enc::KestEncoderEncodeExt(p, pInfo, &s, nullptr);
}

TEST(SizeLimitedSlicesTest, SliceListsGrowAsThePictureNeedsMoreSlices) {
  std::vector<uint8_t> aPic = NoisePicture();
  {
    // One thread: the list of 35 doubles once a slice index reaches 34.
    Ctx c(1);
    ASSERT_EQ(c.iRet, 0);
    EXPECT_EQ(c.p->pSliceThreading, nullptr);
    h264enc::DqLayer* pLayer = c.p->ppDqLayerList[0];
    EXPECT_EQ(pLayer->sSliceThreadInfo[0].iMaxSliceNum, 35);
    h264enc::SFrameOutputInfo sInfo;
    ASSERT_EQ(EncodeNoise(c.p, &aPic, 0, &sInfo), 0);
    const int32_t iSlices = pLayer->sSliceSeg.iSliceNumInFrame;
    EXPECT_GT(iSlices, 35);
    EXPECT_GE(pLayer->sSliceThreadInfo[0].iMaxSliceNum, 70);
    EXPECT_EQ(pLayer->iMaxSliceNum, pLayer->sSliceThreadInfo[0].iMaxSliceNum);
    EXPECT_EQ(pLayer->sSliceThreadInfo[0].iMaxSliceNum % 35, 0);
    // The slice tables cover the picture in order.
    int32_t iNext = 0;
    for (int32_t i = 0; i < iSlices; ++i) {
      EXPECT_EQ(pLayer->pFirstMbIdxOfSlice[i], iNext);
      iNext += pLayer->pCountMbNumInSlice[i];
    }
    EXPECT_EQ(iNext, 300);
  }
  {
    // Four threads: each partition's list of 35 / 4 + 1 = 9 grows by what is left to code.
    Ctx c(4);
    ASSERT_EQ(c.iRet, 0);
    ASSERT_NE(c.p->pSliceThreading, nullptr);
    // One task per partition.
    EXPECT_EQ(c.p->pSliceThreading->pTaskManager->TaskCount(0), 4);
    h264enc::DqLayer* pLayer = c.p->ppDqLayerList[0];
    for (int32_t t = 0; t < 4; ++t) EXPECT_EQ(pLayer->sSliceThreadInfo[t].iMaxSliceNum, 9);
    h264enc::SFrameOutputInfo sInfo;
    ASSERT_EQ(EncodeNoise(c.p, &aPic, 0, &sInfo), 0);
    int32_t iCapacity = 0;
    for (int32_t t = 0; t < 4; ++t) {
      EXPECT_GT(pLayer->sSliceThreadInfo[t].iMaxSliceNum, pLayer->sPartition[t].iEncodedSliceCount);
      EXPECT_GT(pLayer->sSliceThreadInfo[t].iMaxSliceNum, 9);
      iCapacity += pLayer->sSliceThreadInfo[t].iMaxSliceNum;
    }
    EXPECT_EQ(pLayer->iMaxSliceNum, iCapacity);
    // Slice order after the re-ordering: partition by partition, the picture covered in order.
    int32_t iNext = 0;
    for (int32_t i = 0; i < pLayer->sSliceSeg.iSliceNumInFrame; ++i) {
      EXPECT_EQ(pLayer->ppSliceInLayer[i]->sSliceHeader.iFirstMbInSlice, iNext);
      iNext += pLayer->ppSliceInLayer[i]->iCountMbNumInSlice;
    }
    EXPECT_EQ(iNext, 300);
    EXPECT_GT(pLayer->sSliceSeg.iSliceNumInFrame, 35);
    // A second picture reuses the grown lists.
    ASSERT_EQ(EncodeNoise(c.p, &aPic, 33, &sInfo), 0);
  }
}

TEST(FixedSliceTasksTest, FourSlicesOnFourThreadsRunAsOneTaskEach) {
  Ctx c(4, h264enc::SM_FIXEDSLCNUM_SLICE);
  ASSERT_EQ(c.iRet, 0);
  ASSERT_NE(c.p->pSliceThreading, nullptr);
  EXPECT_EQ(c.p->pSliceThreading->pTaskManager->TaskCount(0), 4);
  EXPECT_EQ(c.p->ppDqLayerList[0]->sSliceSeg.iSliceNumInFrame, 4);
  // The loop filter stays inside slices when slices run in parallel.
  EXPECT_EQ(c.sParam.iLoopFilterDisableIdc, 2);
  std::vector<uint8_t> aPic = NoisePicture();
  h264enc::SFrameOutputInfo sInfo;
  ASSERT_EQ(EncodeNoise(c.p, &aPic, 0, &sInfo), 0);
  // Parameter sets, then the picture's four slices.
  ASSERT_EQ(sInfo.iLayerNum, 2);
  EXPECT_EQ(sInfo.asLayerOutput[1].iNalCount, 4);
}

TEST(FixedSliceTasksTest, LoadBalancingMovesBoundariesAwayFromASlowSlice) {
  Ctx c(4, h264enc::SM_FIXEDSLCNUM_SLICE, true);
  ASSERT_EQ(c.iRet, 0);
  h264enc::DqLayer* pLayer = c.p->ppDqLayerList[0];
  h264enc::SSliceThreading* pSmt = c.p->pSliceThreading;
  ASSERT_NE(pSmt, nullptr);
  std::vector<uint8_t> aPic = NoisePicture();
  h264enc::SFrameOutputInfo sInfo;
  ASSERT_EQ(EncodeNoise(c.p, &aPic, 0, &sInfo), 0);
  // The first picture keeps the even layout and leaves its slice times behind.
  EXPECT_TRUE(pSmt->abTimesKnown[0]);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(pLayer->pCountMbNumInSlice[i], 75);
  // As if slice 0 had taken ten times as long as the others.
  const uint32_t auiTimes[4] = {1000, 100, 100, 100};
  memcpy(pSmt->auiConsumeTime[0], auiTimes, sizeof(auiTimes));
  ASSERT_EQ(EncodeNoise(c.p, &aPic, 33, &sInfo), 0);
  // Slice 0 shrinks to its minimum, one row; the picture is still covered in order.
  EXPECT_EQ(pLayer->pCountMbNumInSlice[0], 20);
  int32_t iNext = 0;
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pLayer->pFirstMbIdxOfSlice[i], iNext);
    EXPECT_EQ(pLayer->sSliceSeg.pOverallMbMap[iNext], i);
    iNext += pLayer->pCountMbNumInSlice[i];
  }
  EXPECT_EQ(iNext, 300);
  EXPECT_EQ(sInfo.asLayerOutput[0].iNalCount, 4);
}

TEST(FixedSlicesLoadBalancedTest, StreamsWithMovingBoundariesDecodeToTheDump) {
  TempDir sDir;
  StreamOptions o = SlicedOptions(h264enc::SM_FIXEDSLCNUM_SLICE, 4, 1, 2);
  o.uiSliceNum = 4;
  o.bLoadBalancing = true;
  const StreamResult r = EncodeStream(sDir, "pan", 320, 240, 26, 8, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t iRet : r.aResults) EXPECT_EQ(iRet, 0);
  const std::vector<uint8_t> aStream = ReadAll(sDir.Path() + "/out.264");
  EXPECT_EQ(SlicesPerPicture(SliceUnits(aStream, r)), std::vector<int32_t>(8, 4));
  ExpectDriftFree(sDir, r);
}

}  // namespace
