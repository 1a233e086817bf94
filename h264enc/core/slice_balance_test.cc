#include "h264enc/core/slice_balance.h"

#include <gtest/gtest.h>

#include <vector>

#include "h264enc/core/encoder_context.h"

namespace h264enc {
namespace {

TEST(SliceBalanceTest, SliceListsGrowByThePartitionStillToCode) {
  SPartitionInfo sPart = {};
  // One thread doubles.
  EXPECT_EQ(GrownSliceCapacity(35, 1, sPart), 70);
  struct Case {
    int32_t iOld, iFirst, iEnd, iCurrent, iExpected;
  } cases[] = {
      {12, 0, 99, 10, 22},   // 90 % left: grows by 10
      {12, 0, 99, 49, 18},   // 51 % left: 6, which is also the minimum of half
      {12, 0, 99, 90, 18},   // 10 % left: the half wins
      {1, 0, 99, 49, 2},     // 51 x 1 is below 100: grows by one
      {35, 100, 199, 150, 52},
  };
  for (const Case& c : cases) {
    sPart.iFirstMbInPartition = c.iFirst;
    sPart.iEndMbInPartition = c.iEnd;
    sPart.iCurrentMbInPartition = c.iCurrent;
    EXPECT_EQ(GrownSliceCapacity(c.iOld, 4, sPart), c.iExpected) << c.iOld << " " << c.iCurrent;
  }
}

TEST(SliceBalanceTest, SharesFollowSpeedAndSpreadDecidesTheRebalance) {
  const int32_t aiCount[2] = {100, 100};
  const uint32_t auiTime[2] = {100, 300};
  int32_t aiRatio[2] = {};
  ComputeSliceCostShares(aiCount, auiTime, 2, aiRatio);
  EXPECT_EQ(aiRatio[0], 75);
  EXPECT_EQ(aiRatio[1], 25);
  const uint32_t auiNoTime[2] = {0, 0};
  ComputeSliceCostShares(aiCount, auiNoTime, 2, aiRatio);
  EXPECT_EQ(aiRatio[0], 50);

  EXPECT_TRUE(SliceRebalanceNeeded(auiTime, 2));
  const uint32_t auiEven[4] = {250, 251, 249, 250};
  EXPECT_FALSE(SliceRebalanceNeeded(auiEven, 4));
  EXPECT_FALSE(SliceRebalanceNeeded(auiNoTime, 2));
  const uint32_t auiOne[1] = {500};
  EXPECT_FALSE(SliceRebalanceNeeded(auiOne, 1));
  EXPECT_FALSE(SliceRebalanceNeeded(nullptr, 2));
}

TEST(SliceBalanceTest, RunLengthsMoveWithTheShares) {
  int32_t aiRun[4] = {};
  // 1280x720 without rate control: one row at least, no rounding.
  const int32_t aiRatio[4] = {40, 20, 20, 20};
  ASSERT_TRUE(RebalancedRunLengths(3600, 80, 0, aiRatio, 4, aiRun));
  EXPECT_EQ(std::vector<int32_t>(aiRun, aiRun + 4), (std::vector<int32_t>{1440, 720, 720, 720}));
  // Under rate control every slice but the last is whole groups of macroblocks.
  const int32_t aiRatio2[4] = {37, 21, 21, 21};
  ASSERT_TRUE(RebalancedRunLengths(3600, 80, 160, aiRatio2, 4, aiRun));
  EXPECT_EQ(std::vector<int32_t>(aiRun, aiRun + 4), (std::vector<int32_t>{1280, 640, 640, 1040}));
  // A share too small is raised to the minimum; one too large leaves room for the rest.
  const int32_t aiRatio3[2] = {99, 1};
  ASSERT_TRUE(RebalancedRunLengths(3600, 80, 0, aiRatio3, 2, aiRun));
  EXPECT_EQ(aiRun[0], 3520);
  EXPECT_EQ(aiRun[1], 80);
  // Odd counts, a single slice and groups that already need every macroblock stay.
  EXPECT_FALSE(RebalancedRunLengths(3600, 80, 0, aiRatio, 3, aiRun));
  EXPECT_FALSE(RebalancedRunLengths(3600, 80, 0, aiRatio, 1, aiRun));
  EXPECT_FALSE(RebalancedRunLengths(3600, 80, 900, aiRatio, 4, aiRun));
}

// Two per-thread lists of a size-limited layer, as the workers leave them.
struct TwoPartitionLayer {
  TwoPartitionLayer() {
    sLayer.bPerThreadSlices = true;
    const int32_t aiIdx[2][4] = {{0, 2, -1, -1}, {1, 3, 5, -1}};
    const int32_t aiFirst[2][4] = {{0, 10, 0, 0}, {50, 60, 70, 0}};
    for (int32_t t = 0; t < 2; ++t) {
      for (int32_t i = 0; i < 4; ++i) {
        aSlices[t][i].iSliceIdx = aiIdx[t][i];
        aSlices[t][i].sSliceHeader.iFirstMbInSlice = aiFirst[t][i];
      }
      sLayer.sSliceThreadInfo[t].pSliceBuffer = aSlices[t];
      sLayer.sSliceThreadInfo[t].iMaxSliceNum = 4;
    }
    sLayer.sPartition[0].iEncodedSliceCount = 2;
    sLayer.sPartition[1].iEncodedSliceCount = 3;
    sLayer.sSliceSeg.iSliceNumInFrame = 5;
    sLayer.iMaxSliceNum = 8;
    sLayer.ppSliceInLayer = apSlices;
  }
  Slice aSlices[2][4] = {};
  Slice* apSlices[8] = {};
  DqLayer sLayer = {};
};

TEST(SliceBalanceTest, ReOrderingPutsEachPartitionsSlicesInOrder) {
  TwoPartitionLayer s;
  ASSERT_EQ(ReOrderSliceInLayer(&s.sLayer, true, 2), 0);
  const int32_t aiFirst[5] = {0, 10, 50, 60, 70};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.apSlices[i]->sSliceHeader.iFirstMbInSlice, aiFirst[i]) << i;
    EXPECT_EQ(s.apSlices[i]->iSliceIdx, i);
  }
  for (int32_t i = 5; i < 8; ++i) {
    ASSERT_NE(s.apSlices[i], nullptr);
    EXPECT_EQ(s.apSlices[i]->iSliceIdx, -1);
  }
}

TEST(SliceBalanceTest, ReOrderingRefusesCountsThatDoNotAddUp) {
  {
    TwoPartitionLayer s;
    s.sLayer.sSliceSeg.iSliceNumInFrame = 4;
    EXPECT_EQ(ReOrderSliceInLayer(&s.sLayer, true, 2), ENC_RETURN_UNEXPECTED);
  }
  {
    TwoPartitionLayer s;
    s.sLayer.iMaxSliceNum = 7;
    EXPECT_EQ(ReOrderSliceInLayer(&s.sLayer, true, 2), ENC_RETURN_UNEXPECTED);
  }
  {
    TwoPartitionLayer s;
    s.sLayer.sSliceThreadInfo[1].pSliceBuffer = nullptr;
    EXPECT_EQ(ReOrderSliceInLayer(&s.sLayer, true, 2), ENC_RETURN_UNEXPECTED);
  }
  {
    // A partition whose slices start out of order.
    TwoPartitionLayer s;
    s.aSlices[0][1].sSliceHeader.iFirstMbInSlice = 80;
    EXPECT_EQ(ReOrderSliceInLayer(&s.sLayer, true, 2), ENC_RETURN_UNEXPECTED);
  }
  EXPECT_EQ(ReOrderSliceInLayer(nullptr, true, 2), ENC_RETURN_UNEXPECTED);
}

}  // namespace
}  // namespace h264enc
