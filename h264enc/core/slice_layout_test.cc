// Slice maps for each slice mode, walking a slice, partitions of size-limited layers and the
// check of their size constraint.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/encoder_test_util.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/slice_arguments.h"
#include "h264enc/core/slice_layout.h"

namespace {

using h264enc::DqLayer;
using h264enc::EncoderMemory;
using h264enc::SSliceArgumentParam;

// Zeroes the whole argument, so run lengths that aren't listed are 0. For raster slices a zero
// first entry means one slice per row, so an empty list asks for that too.
SSliceArgumentParam Arg(uint32_t uiMode, uint32_t uiNum, std::vector<uint32_t> aRuns = {},
                        uint32_t uiConstraint = 1500) {
  SSliceArgumentParam a;
  memset(&a, 0, sizeof(a));
  a.uiSliceMode = uiMode;
  a.uiSliceNum = uiNum;
  for (size_t i = 0; i < aRuns.size(); ++i) a.uiSliceMbNum[i] = aRuns[i];
  a.uiSliceSizeConstraint = uiConstraint;
  return a;
}

// Writes one character per macroblock in raster order, so a map compares as a readable string. The
// characters are digits only for slice numbers 0 to 9, which covers the layouts compared here.
std::string MapOf(const DqLayer& sLayer) {
  std::string s;
  for (int32_t i = 0; i < sLayer.sSliceSeg.iMbNumInFrame; ++i) {
    s += static_cast<char>('0' + sLayer.sSliceSeg.pOverallMbMap[i]);
  }
  return s;
}

// A 4 x 3 macroblock layer.
TEST(SliceLayoutTest, MapsForEachMode) {
  struct Case {
    const char* pName;
    SSliceArgumentParam sArg;
    const char* pMap;
    int32_t iSlices;
    uint32_t uiConstraint;
  };
  // The expected maps show how the argument is read. A first run of 0 turns the raster case into
  // rows, while {1, 6, 5} is laid out as runs. The size-limited cases report 35 slices over an
  // all-zero map, because no slice has been made yet, and a constraint of 0 comes back as 1.
  const Case aCases[] = {
      {"single", Arg(h264enc::SM_SINGLE_SLICE, 1), "000000000000", 1, 1500},
      {"fixed", Arg(h264enc::SM_FIXEDSLCNUM_SLICE, 3, {4, 4, 4}), "000011112222", 3, 1500},
      {"fixed, uneven", Arg(h264enc::SM_FIXEDSLCNUM_SLICE, 2, {5, 7}), "000001111111", 2, 1500},
      {"raster rows", Arg(h264enc::SM_RASTER_SLICE, 3, {0}), "000011112222", 3, 1500},
      {"raster list", Arg(h264enc::SM_RASTER_SLICE, 3, {1, 6, 5}), "011111122222", 3, 1500},
      {"size-limited", Arg(h264enc::SM_SIZELIMITED_SLICE, 0, {}, 1200), "000000000000", 35, 1200},
      {"size-limited without a constraint", Arg(h264enc::SM_SIZELIMITED_SLICE, 0, {}, 0),
       "000000000000", 35, 1},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pName);
    EncoderMemory sMemory(16);
    DqLayer sLayer;
    // BuildSliceMap reads the old macroblock count and map pointer before it writes anything, so
    // the layer has to start out zeroed.
    memset(&sLayer, 0, sizeof(sLayer));
    ASSERT_EQ(h264enc::BuildSliceMap(&sLayer, &sMemory, &c.sArg, 4, 3), 0);
    EXPECT_EQ(MapOf(sLayer), c.pMap);
    EXPECT_EQ(h264enc::GetSliceCount(&sLayer), c.iSlices);
    EXPECT_EQ(sLayer.sSliceSeg.uiSliceSizeConstraint, c.uiConstraint);
    EXPECT_EQ(sLayer.sSliceSeg.iMaxSliceNumConstraint, 35);
    // The same layout again does nothing; another size makes a new map.
    uint16_t* pMap = sLayer.sSliceSeg.pOverallMbMap;
    // An unchanged pointer shows that the second call kept the existing map.
    ASSERT_EQ(h264enc::BuildSliceMap(&sLayer, &sMemory, &c.sArg, 4, 3), 0);
    EXPECT_EQ(sLayer.sSliceSeg.pOverallMbMap, pMap);
    // 2 x 2 has 4 macroblocks instead of 12, so the old map is freed and a shorter one allocated.
    // Listed runs longer than the new picture are cut at its end.
    ASSERT_EQ(h264enc::BuildSliceMap(&sLayer, &sMemory, &c.sArg, 2, 2), 0);
    EXPECT_EQ(sLayer.sSliceSeg.iMbNumInFrame, 4);
    h264enc::FreeSliceMap(&sMemory, &sLayer.sSliceSeg);
    // Usage returns to zero only if the first map was released as well as the second, so this also
    // checks the change of size.
    EXPECT_EQ(sMemory.GetUsage(), 0u);
  }
}

// Each BuildSliceMap call spoils one input and keeps the others valid, so a refusal can be traced
// to that input.
TEST(SliceLayoutTest, RefusedMaps) {
  EncoderMemory sMemory(16);
  DqLayer sLayer;
  memset(&sLayer, 0, sizeof(sLayer));
  const SSliceArgumentParam sArg = Arg(h264enc::SM_SINGLE_SLICE, 1);
  const SSliceArgumentParam sReserved = Arg(h264enc::SM_RESERVED, 1);
  EXPECT_EQ(h264enc::BuildSliceMap(nullptr, &sMemory, &sArg, 4, 3), 1);
  EXPECT_EQ(h264enc::BuildSliceMap(&sLayer, nullptr, &sArg, 4, 3), 1);
  EXPECT_EQ(h264enc::BuildSliceMap(&sLayer, &sMemory, nullptr, 4, 3), 1);
  EXPECT_EQ(h264enc::BuildSliceMap(&sLayer, &sMemory, &sArg, 0, 3), 1);
  // This call has valid pointers and dimensions and is refused for its mode alone, before the map
  // is allocated. That is why the usage check at the end expects zero.
  EXPECT_EQ(h264enc::BuildSliceMap(&sLayer, &sMemory, &sReserved, 4, 3), 1);
  EXPECT_EQ(h264enc::InitSlicePEncCtx(nullptr, &sMemory, &sArg, 4, 3), 1);
  EXPECT_EQ(h264enc::GetSliceCount(nullptr), -1);
  h264enc::FreeSliceMap(&sMemory, &sLayer.sSliceSeg);
  EXPECT_EQ(sMemory.GetUsage(), 0u);
}

TEST(SliceLayoutTest, WalkingASlice) {
  EncoderMemory sMemory(16);
  DqLayer sLayer;
  memset(&sLayer, 0, sizeof(sLayer));
  // Runs of 5 and 7 put the slice boundary in the middle of a row: slice 0 holds macroblocks 0 to
  // 4 and slice 1 holds 5 to 11.
  const SSliceArgumentParam sFixed = Arg(h264enc::SM_FIXEDSLCNUM_SLICE, 2, {5, 7});
  ASSERT_EQ(h264enc::BuildSliceMap(&sLayer, &sMemory, &sFixed, 4, 3), 0);
  EXPECT_EQ(h264enc::GetNextMbOfSlice(&sLayer, 3), 4);
  EXPECT_EQ(h264enc::GetNextMbOfSlice(&sLayer, 4), -1);  // slice 0 ends here
  EXPECT_EQ(h264enc::GetNextMbOfSlice(&sLayer, 5), 6);
  // Macroblock 11 is the last of the picture, so the picture's end stops the walk here and not a
  // change of slice.
  EXPECT_EQ(h264enc::GetNextMbOfSlice(&sLayer, 11), -1);
  EXPECT_EQ(h264enc::GetNextMbOfSlice(&sLayer, -1), -1);
  EXPECT_EQ(h264enc::GetNextMbOfSlice(&sLayer, 12), -1);
  EXPECT_EQ(h264enc::GetMbSliceNo(&sLayer, 4), 0);
  EXPECT_EQ(h264enc::GetMbSliceNo(&sLayer, 5), 1);
  EXPECT_EQ(h264enc::GetMbSliceNo(&sLayer, 12), h264enc::kNoSlice);
  EXPECT_EQ(h264enc::GetMbSliceNo(&sLayer, -1), h264enc::kNoSlice);
  // Only the mode is changed by hand; the map still holds the 5 and 7 layout, so the results below
  // depend on the mode alone.
  sLayer.sSliceSeg.uiSliceMode = h264enc::SM_RESERVED;  // no macroblock has a next one
  EXPECT_EQ(h264enc::GetNextMbOfSlice(&sLayer, 0), -1);
  sLayer.sSliceSeg.uiSliceMode = h264enc::SM_SINGLE_SLICE;
  // The map changes slice between 4 and 5, yet the walk goes on, because single-slice mode doesn't
  // consult it.
  EXPECT_EQ(h264enc::GetNextMbOfSlice(&sLayer, 4), 5);
  EXPECT_EQ(h264enc::GetNextMbOfSlice(&sLayer, 11), -1);

  // Run lengths laid out again: unchanged ones report 1.
  int32_t aFirst[2] = {0, 5};
  int32_t aCount[2] = {5, 7};
  sLayer.pFirstMbIdxOfSlice = aFirst;
  sLayer.pCountMbNumInSlice = aCount;
  sLayer.sSliceSeg.uiSliceMode = h264enc::SM_FIXEDSLCNUM_SLICE;
  const int32_t aSame[2] = {5, 7};
  EXPECT_EQ(h264enc::ApplySliceRunLengths(&sLayer, aSame), 1);
  // Moving the boundary from 5 to 8 hands macroblocks 5, 6 and 7 from slice 1 to slice 0. The map
  // and both tables have to follow.
  const int32_t aNew[2] = {8, 4};
  EXPECT_EQ(h264enc::ApplySliceRunLengths(&sLayer, aNew), 0);
  EXPECT_EQ(MapOf(sLayer), "000000001111");
  EXPECT_EQ(aFirst[1], 8);
  EXPECT_EQ(aCount[1], 4);
  h264enc::FreeSliceMap(&sMemory, &sLayer.sSliceSeg);
}

// The argument routines validation uses, with the cases of the slice layout's definition.
TEST(SliceLayoutTest, ArgumentChecksAndCorrections) {
  // The count is passed by pointer and may be lowered by the check, so it is set again before each
  // call.
  uint32_t n = 4;
  EXPECT_EQ(h264enc::CheckGomSliceNum(80, 45, &n), 1);  // 4-row groups: 4 slices fit
  EXPECT_EQ(n, 4u);
  n = 4;
  EXPECT_EQ(h264enc::CheckGomSliceNum(20, 4, &n), 0);  // 2-row groups of 40: only 2 fit
  EXPECT_EQ(n, 2u);
  // The lowered count of 2 is accepted when it is passed in again, so the correction is stable.
  n = 2;
  EXPECT_EQ(h264enc::CheckGomSliceNum(20, 4, &n), 1);

  // The runs add up to 15 on 12 macroblocks. The first two cover 10, which leaves 2 for the third.
  SSliceArgumentParam a = Arg(h264enc::SM_RASTER_SLICE, 0, {5, 5, 5});
  EXPECT_EQ(h264enc::CheckRasterSliceList(12, &a), 1);  // the last used entry shrinks
  EXPECT_EQ(a.uiSliceNum, 3u);
  EXPECT_EQ(a.uiSliceMbNum[2], 2u);
  // A list that stops early gains one entry for the uncovered part, 12 - 5 = 7, and the slice
  // count grows to 2.
  a = Arg(h264enc::SM_RASTER_SLICE, 0, {5});
  EXPECT_EQ(h264enc::CheckRasterSliceList(12, &a), 1);  // the rest is appended
  EXPECT_EQ(a.uiSliceNum, 2u);
  EXPECT_EQ(a.uiSliceMbNum[1], 7u);
  // 35 runs of one macroblock cover only 35 of 100, and this list is refused instead of being
  // extended.
  a = Arg(h264enc::SM_RASTER_SLICE, 0, std::vector<uint32_t>(35, 1));
  EXPECT_EQ(h264enc::CheckRasterSliceList(100, &a), 0);  // 35 entries short of the picture

  // 10 macroblocks in 3 slices give 10 / 3 = 3 each, and the last takes the remainder, 10 - 6 = 4.
  a = Arg(h264enc::SM_FIXEDSLCNUM_SLICE, 3);
  EXPECT_EQ(h264enc::SplitFixedSliceNum(10, &a), 1);
  EXPECT_EQ(a.uiSliceMbNum[0], 3u);
  EXPECT_EQ(a.uiSliceMbNum[2], 4u);
  // 11 slices can't each have a macroblock when there are only 10.
  a = Arg(h264enc::SM_FIXEDSLCNUM_SLICE, 11);
  EXPECT_EQ(h264enc::SplitFixedSliceNum(10, &a), 0);

  // Whole groups of macroblocks: 80 x 45 in 4 slices of 4-row groups (320 macroblocks each).
  a = Arg(h264enc::SM_FIXEDSLCNUM_SLICE, 4);
  ASSERT_EQ(h264enc::CheckGomSliceMbNum(80, 45, &a), 1);
  // The first three slices take three groups each, 3 x 320 = 960. The picture has 80 x 45 = 3600
  // macroblocks, so the last slice gets 3600 - 2880 = 720, which is 9 rows and not a whole number
  // of groups.
  EXPECT_EQ(a.uiSliceMbNum[0], 960u);
  EXPECT_EQ(a.uiSliceMbNum[1], 960u);
  EXPECT_EQ(a.uiSliceMbNum[2], 960u);
  EXPECT_EQ(a.uiSliceMbNum[3], 720u);
  EXPECT_EQ(h264enc::InitialSliceCount(Arg(h264enc::SM_SIZELIMITED_SLICE, 0)), 35);
  // An unknown mode gives -1, which is why the layout code raises counts below 1 to 1 before using
  // them.
  EXPECT_EQ(h264enc::InitialSliceCount(Arg(h264enc::SM_RESERVED, 3)), -1);
}

TEST(SliceLayoutTest, PartitionsOfSizeLimitedLayers) {
  struct Case {
    int32_t iMbs, iPartitions;
    std::vector<int32_t> aCounts;
  };
  // The counts also give the expected number of partitions. 99 doesn't divide by 4, so the last
  // part is larger, and a request for 0 partitions is treated as 1.
  const Case aCases[] = {
      {99, 4, {24, 24, 24, 27}},
      {40, 60, {40}},  // clamped to 35; one macroblock each is too few
      {40, 0, {40}},
      {12, 2, {6, 6}},
  };
  for (const Case& c : aCases) {
    EncoderMemory sMemory(16);
    DqLayer sLayer;
    memset(&sLayer, 0, sizeof(sLayer));
    const SSliceArgumentParam sArg = Arg(h264enc::SM_SIZELIMITED_SLICE, 0, {}, 1200);
    ASSERT_EQ(h264enc::BuildSliceMap(&sLayer, &sMemory, &sArg, c.iMbs, 1), 0);
    // The records are filled with a non-zero pattern, so a field that SplitPartitions failed to
    // write, or an unused record it failed to clear, would show up.
    memset(sLayer.sPartition, 0x33, sizeof(sLayer.sPartition));
    h264enc::SplitPartitions(&sLayer, c.iPartitions);
    const int32_t k = static_cast<int32_t>(c.aCounts.size());
    // Before the split the segment reports 35 slices, the size-limited starting value; afterwards
    // it reports the partitions actually made.
    EXPECT_EQ(sLayer.sSliceSeg.iSliceNumInFrame, k);
    int32_t iFirst = 0;
    for (int32_t j = 0; j < 4; ++j) {
      const h264enc::SPartitionInfo& s = sLayer.sPartition[j];
      if (j >= k) {
        EXPECT_EQ(s.iFirstMbInPartition, 0);
        EXPECT_EQ(s.iEndMbInPartition, 0);
        continue;
      }
      EXPECT_EQ(s.iFirstMbInPartition, iFirst) << j;
      // The end index is inclusive, so 24 macroblocks starting at 0 end at 23 and the next
      // partition starts at 24.
      EXPECT_EQ(s.iEndMbInPartition, iFirst + c.aCounts[j] - 1) << j;
      EXPECT_EQ(s.iCurrentMbInPartition, 0);
      EXPECT_EQ(s.iEncodedSliceCount, 0);
      for (int32_t m = iFirst; m < iFirst + c.aCounts[j]; ++m) {
        EXPECT_EQ(sLayer.sSliceSeg.pOverallMbMap[m], j);
      }
      iFirst += c.aCounts[j];
    }
    h264enc::FreeSliceMap(&sMemory, &sLayer.sSliceSeg);
  }
}

// Owns a fully initialised encoder with one 352 x 288 size-limited layer, which is 22 x 18 = 396
// macroblocks. Tests must check iRet before using p, since the constructor can only record a
// failure.
struct SizeLimitedContext {
  SizeLimitedContext(int32_t iRcMode, int32_t iQp, uint32_t uiConstraint) {
    h264enc::SEncodingParamExt e;
    h264enc::FillDefaultParams(&e);
    e.iPicWidth = 352;
    e.iPicHeight = 288;
    e.fMaxFrameRate = 30;
    e.iRCMode = iRcMode;
    e.iTargetBitrate = 1000000;
    e.uiMaxNalSize = uiConstraint;
    e.sSpatialLayers[0].iVideoWidth = 352;
    e.sSpatialLayers[0].iVideoHeight = 288;
    e.sSpatialLayers[0].fFrameRate = 30;
    e.sSpatialLayers[0].iSpatialBitrate = 1000000;
    e.sSpatialLayers[0].iDLayerQp = iQp;
    e.sSpatialLayers[0].sSliceArgument.uiSliceMode = h264enc::SM_SIZELIMITED_SLICE;
    e.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint = uiConstraint;
    h264enc::FillDefaultCodingParam(&sParam);
    h264enc::ParamExtTranslate(&sParam, e);
    sParam.iNumRefFrame = 1;
    iRet = h264enc::KestInitEncoderExt(&p, &sParam, sLog.Header(), nullptr);
    // No picture is coded here, so the current layer and slice type that the checks rely on are
    // set by hand, and only if a context was created.
    if (p != nullptr) {
      p->uiDependencyId = 0;
      p->pCurDqLayer = p->ppDqLayerList[0];
      p->eSliceType = h264enc::I_SLICE;
    }
  }
  // Members are destroyed after this body has run, so the logger and the parameters handed to the
  // encoder still exist while it shuts down.
  ~SizeLimitedContext() { h264enc::KestUninitEncoderExt(&p); }
  h264enc_test::CapturingLogger sLog{h264enc::LOG_LEVEL_DETAIL};
  h264enc::SKestSvcCodingParam sParam;
  h264enc::EncoderContext* p = nullptr;
  int32_t iRet = -1;
};

TEST(SliceLayoutTest, SizeConstraintCheckOfIntraPictures) {
  struct Case {
    int32_t iRcMode, iQp;
    uint32_t uiSegmentConstraint;  // 0 keeps the configured one
    uint32_t uiEstimate;
    bool bWarns;
  };
  // The warning is expected when the segment's constraint is below the estimated bytes divided by
  // 35 slices. For 23760 that limit is 23760 / 35 = 678, so 700 passes. In bitrate mode the
  // estimate is one frame's share in bytes, 1000000 / 30 / 8 = 4166, and the limit is only 119.
  const Case aCases[] = {
      {h264enc::RC_DISABLED_MODE, 30, 0, 23760 >> 1, false},    // about 400 >= 11880 / 35
      {h264enc::RC_DISABLED_MODE, 30, 300, 23760 >> 1, true},   // 300 < 339
      {h264enc::RC_DISABLED_MODE, 22, 0, 23760, true},          // about 400 < 678
      {h264enc::RC_DISABLED_MODE, 26, 700, 23760, false},
      {h264enc::RC_BITRATE_MODE, 26, 0, 1000000 / 30 / 8, false},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(std::to_string(c.iRcMode) + " qp " + std::to_string(c.iQp));
    SizeLimitedContext ctx(c.iRcMode, c.iQp, 450);
    ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
    h264enc::SliceSegment& sSeg = ctx.p->pCurDqLayer->sSliceSeg;
    // Written straight into the segment, after initialisation, so the check sees exactly this
    // value and not one derived from the configuration.
    if (c.uiSegmentConstraint != 0) sSeg.uiSliceSizeConstraint = c.uiSegmentConstraint;
    EXPECT_EQ(h264enc::EstimateIntraPictureBytes(ctx.p, 396), c.uiEstimate);
    // Messages logged during initialisation are dropped, so a match can only come from the call
    // below.
    ctx.sLog.sCapture.Clear();
    h264enc::InitSizeLimitedLayer(ctx.p, 4);
    // The text is built from the segment's constraint, because that can differ from the 450 the
    // encoder was configured with.
    const std::string sWarning = "Warning:Set-SliceConstraint(" + std::to_string(sSeg.uiSliceSizeConstraint) +
                                 ") too small for current resolution (MB# 396) under QP/BR!";
    EXPECT_EQ(ctx.sLog.sCapture.Has(sWarning), c.bWarns) << ctx.sLog.sCapture.All();
    EXPECT_EQ(sSeg.iSliceNumInFrame, 4);
    // Macroblocks of one partition have no neighbours in another.
    const h264enc::MbInfo& sFirstOfSecond = ctx.p->pCurDqLayer->sMbDataP[99];
    EXPECT_EQ(sFirstOfSecond.uiSliceIdc, 1);
    EXPECT_EQ(sFirstOfSecond.uiNeighborAvail & (h264enc::kLeftMbAvail | h264enc::kTopMbAvail), 0);
    // A P picture is not checked.
    ctx.p->eSliceType = h264enc::P_SLICE;
    ctx.sLog.sCapture.Clear();
    h264enc::InitSizeLimitedLayer(ctx.p, 4);
    EXPECT_FALSE(ctx.sLog.sCapture.Has("Set-SliceConstraint"));
  }
}

}  // namespace
