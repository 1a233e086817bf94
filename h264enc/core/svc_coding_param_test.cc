/*
 * Checks how a caller's parameter record becomes the encoder's internal one: defaults, clipping,
 * size alignment, the derived temporal layout and later frame-rate changes. Apart from the tests
 * of the defaults and of the base record, a test starts from Defaults, changes a few fields,
 * passes the record through Translate and compares the result. DetermineTemporalSettings and
 * UpdateFrameRates run on a record that is already translated, because they work from the rates
 * and the group that the translation derived. The case tables give the inputs first and the
 * expected outputs after them.
 */
#include "h264enc/core/svc_coding_param.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

using h264enc::SEncodingParamExt;
using h264enc::SKestSvcCodingParam;

namespace {

// The local needs no initialiser, because FillDefaultParams clears the record before it writes the
// defaults.
SEncodingParamExt Defaults() {
  SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  return e;
}

// The internal record has to be defaulted before the translation: fields the translation does not
// take over, such as bMdLocalSad, keep what was there. EXPECT is used because a gtest ASSERT
// cannot stand in a function that returns a value.
SKestSvcCodingParam Translate(const SEncodingParamExt& e) {
  SKestSvcCodingParam p;
  h264enc::FillDefaultCodingParam(&p);
  EXPECT_EQ(h264enc::ParamExtTranslate(&p, e), 0);
  return p;
}

// Reads uiGopSize + 1 entries, both ends of the group included, so a group of 8 gives 9 ids.
// Widening to int makes a mismatch print as numbers instead of characters.
std::vector<int> TemporalIds(const SKestSvcCodingParam& p, int iLayer) {
  std::vector<int> a;
  for (uint32_t k = 0; k <= p.uiGopSize; ++k) a.push_back(p.asLayerState[iLayer].aiTemporalIdOfPos[k]);
  return a;
}

}  // namespace

TEST(SvcCodingParamTest, DefaultsOfTheExtendedRecord) {
  const SEncodingParamExt e = Defaults();
  EXPECT_EQ(e.iUsageType, 0);
  EXPECT_EQ(e.fMaxFrameRate, 60.0f);
  EXPECT_EQ(e.fConfigMaxFrameRate, 60.0f);
  EXPECT_EQ(e.iRCOptControl, 1);
  EXPECT_EQ(e.iTemporalLayerNum, 1);
  EXPECT_EQ(e.iSpatialLayerNum, 1);
  EXPECT_EQ(e.iNumRefFrame, -1);
  EXPECT_EQ(e.eSpsPpsIdStrategy, h264enc::INCREASING_ID);
  EXPECT_TRUE(e.bEnableFrameSkip);
  EXPECT_EQ(e.iMaxQp, 51);
  EXPECT_EQ(e.iMinQp, 0);
  EXPECT_TRUE(e.bMdLocalSad);
  EXPECT_EQ(e.iLtrMarkPeriod, 30u);
  EXPECT_EQ(e.iMultipleThreadIdc, 1);
  EXPECT_TRUE(e.bLoadBalancing);
  EXPECT_TRUE(e.bEnableBackgroundDetection);
  EXPECT_TRUE(e.bEnableAdaptiveQuant);
  EXPECT_TRUE(e.bFrameCropping);
  EXPECT_TRUE(e.bEnableSceneChangeDetect);
  EXPECT_EQ(e.iPreset, -1);
  EXPECT_EQ(e.iMotionSearchMode, 1);
  EXPECT_EQ(e.iSubPelRefine, 1);
  EXPECT_FLOAT_EQ(e.fMbtreeStrength, 2.3f);
  EXPECT_EQ(e.iMbtreeRange, 16);
  EXPECT_TRUE(e.bEnableMemRed);
  EXPECT_FALSE(e.bEnablePreMemOpt);
  EXPECT_EQ(e.iEntropyCodingModeFlag, 0);
  // All layer records carry defaults, also those above the single layer that iSpatialLayerNum
  // selects, so a caller who raises the count finds them filled in.
  for (const h264enc::SSpatialLayerParam& l : e.sSpatialLayers) {
    EXPECT_EQ(l.fFrameRate, 60.0f);
    EXPECT_EQ(l.iDLayerQp, 26);
    EXPECT_EQ(l.sSliceArgument.uiSliceMode, 0u);
    EXPECT_EQ(l.sSliceArgument.uiSliceNum, 0u);
    EXPECT_EQ(l.sSliceArgument.uiSliceSizeConstraint, 1500u);
    EXPECT_EQ(l.uiVideoFormatIdc, 5);
    EXPECT_EQ(l.uiColourPrimaries, 2);
    EXPECT_EQ(l.uiTransferChars, 2);
    EXPECT_EQ(l.uiMatrixCoeffs, 2);
  }
  SKestSvcCodingParam p;
  h264enc::FillDefaultCodingParam(&p);
  // One temporal layer means a group of 1 << 0 = 1 picture and no decomposition stage.
  EXPECT_EQ(p.uiGopSize, 1u);
  EXPECT_EQ(p.iBitsVaryPercentage, 10);
  EXPECT_EQ(p.iMaxNumRefFrame, -1);
  EXPECT_EQ(p.iGopStageCount, 0);
  EXPECT_EQ(p.pWorkPath, nullptr);
}

// With one spatial layer the caller may give size and bit rate for the picture alone; the layer
// record takes 640x360 and 800000 from there.
TEST(SvcCodingParamTest, TypicalCallerRecordTranslates) {
  SEncodingParamExt e = Defaults();
  e.iPicWidth = 640;
  e.iPicHeight = 360;
  e.iTargetBitrate = 800000;
  e.fMaxFrameRate = 30;
  const SKestSvcCodingParam p = Translate(e);
  EXPECT_EQ(p.iSpatialLayerNum, 1);
  EXPECT_EQ(p.sSpatialLayers[0].iVideoWidth, 640);
  // 360 / 16 = 22.5, so 23 macroblock rows are coded: 23 * 16 = 368. The height asked for survives
  // only in the layer state.
  EXPECT_EQ(p.sSpatialLayers[0].iVideoHeight, 368);
  EXPECT_EQ(p.asLayerState[0].iUnalignedHeight, 360);
  EXPECT_EQ(p.sSpatialLayers[0].iSpatialBitrate, 800000);
  EXPECT_EQ(p.sSpatialLayers[0].fFrameRate, 30.0f);  // the layer's 60 is clipped to the input rate
  EXPECT_EQ(p.asLayerState[0].fInputFrameRate, 30.0f);
  EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, 66);
  EXPECT_EQ(p.iMinQp, 0);
  EXPECT_EQ(p.iMaxQp, 51);
  EXPECT_EQ(p.iEntropyCodingModeFlag, 0);
  EXPECT_EQ(p.iMultipleThreadIdc, 1);
  EXPECT_EQ(p.eSpsPpsIdStrategy, 1);
  EXPECT_EQ(p.iLtrMarkPeriod, 30u);
  EXPECT_EQ(p.iPreset, -1);
  EXPECT_EQ(p.iSubPelRefine, 1);
}

TEST(SvcCodingParamTest, FrameRatesAreClipped) {
  // The input rate is clipped to 1..60 first, then the layer rate to 1..input rate. Input 0 with
  // layer 60 gives 1 and 1; input 25 with layer 50 gives 25 and 25; input 30 with layer 0 keeps 30
  // and lifts the layer to 1. NaN is a case of its own because every ordered comparison with it is
  // false, so a carelessly written clip could let it through.
  const struct {
    float fIn;
    float fLayer;
    float fMax;
    float fOut;
  } kCases[] = {{0, 60, 1, 1}, {120, 60, 60, 60}, {-5, 10, 1, 1}, {NAN, 30, 1, 1},
                {30, 0, 30, 1}, {25, 50, 25, 25}, {50, 12.5f, 50, 12.5f}};
  for (const auto& c : kCases) {
    SEncodingParamExt e = Defaults();
    e.iPicWidth = 320;
    e.iPicHeight = 240;
    e.fMaxFrameRate = c.fIn;
    e.fConfigMaxFrameRate = c.fIn;
    e.sSpatialLayers[0].fFrameRate = c.fLayer;
    const SKestSvcCodingParam p = Translate(e);
    // Equality also proves that no NaN is left, since NaN is not equal even to itself.
    EXPECT_EQ(p.fMaxFrameRate, c.fMax) << c.fIn;
    EXPECT_EQ(p.fConfigMaxFrameRate, c.fMax) << c.fIn;
    EXPECT_EQ(p.asLayerState[0].fOutputFrameRate, c.fOut) << c.fIn << " " << c.fLayer;
    EXPECT_EQ(p.sSpatialLayers[0].fFrameRate, c.fOut) << c.fIn << " " << c.fLayer;
  }
}

TEST(SvcCodingParamTest, TemporalLayersGroupAndIntraPeriod) {
  // The layer count is clipped to 1..4 and the group is 1 << (layers - 1). The intra period is
  // rounded up to a multiple of the group, so that it ends on a group boundary: 30 with a group of
  // 4 gives 32, 9 with a group of 8 gives 16, and 1 gives 8. Both 0 and UINT32_MAX end as 0.
  const struct {
    int32_t iTemporal;
    uint32_t uiIntra;
    int32_t iLayers;
    uint32_t uiGop;
    uint32_t uiIntraOut;
  } kCases[] = {{3, 30, 3, 4, 32}, {1, 30, 1, 1, 30}, {4, 8, 4, 8, 8}, {4, 9, 4, 8, 16},
                {0, 5, 1, 1, 5},   {7, 1, 4, 8, 8},   {2, UINT32_MAX, 2, 2, 0}, {3, 0, 3, 4, 0}};
  for (const auto& c : kCases) {
    SEncodingParamExt e = Defaults();
    e.iTemporalLayerNum = c.iTemporal;
    e.uiIntraPeriod = c.uiIntra;
    const SKestSvcCodingParam p = Translate(e);
    EXPECT_EQ(p.iTemporalLayerNum, c.iLayers) << c.iTemporal;
    EXPECT_EQ(p.uiGopSize, c.uiGop) << c.iTemporal;
    // Each further temporal layer halves the picture distance once more, so stages are one fewer
    // than layers: a group of 8 has 3.
    EXPECT_EQ(p.iGopStageCount, c.iLayers - 1) << c.iTemporal;
    EXPECT_EQ(p.uiIntraPeriod, c.uiIntraOut) << c.iTemporal << " " << c.uiIntra;
  }
}

TEST(SvcCodingParamTest, OddSizesAreCodedAlignedAndCroppedEven) {
  // Coded sizes go up to a multiple of 16 and the cropping rectangle goes down to even numbers:
  // 1281x721 is coded as 1296x736 and cropped to 1280x720. H.264 counts the cropping of 4:2:0
  // frames in steps of two luma samples, so an odd size cannot be expressed. A 1x1 picture gets an
  // empty rectangle and still translates without an error.
  const struct {
    int32_t w, h;
    int32_t iCodedW, iCodedH, iRectW, iRectH;
  } kCases[] = {{1281, 721, 1296, 736, 1280, 720}, {1920, 1080, 1920, 1088, 1920, 1080},
                {16, 16, 16, 16, 16, 16},          {17, 15, 32, 16, 16, 14},
                {1, 1, 16, 16, 0, 0}};
  for (const auto& c : kCases) {
    SEncodingParamExt e = Defaults();
    e.iPicWidth = c.w;
    e.iPicHeight = c.h;
    const SKestSvcCodingParam p = Translate(e);
    EXPECT_EQ(p.sSpatialLayers[0].iVideoWidth, c.iCodedW) << c.w;
    EXPECT_EQ(p.sSpatialLayers[0].iVideoHeight, c.iCodedH) << c.h;
    EXPECT_EQ(p.asLayerState[0].iUnalignedWidth, c.w);
    EXPECT_EQ(p.asLayerState[0].iUnalignedHeight, c.h);
    EXPECT_EQ(p.sUsedPicRect.iWidth, c.iRectW);
    EXPECT_EQ(p.sUsedPicRect.iHeight, c.iRectH);
    EXPECT_EQ(p.sUsedPicRect.iLeftOffset, 0);
  }
  // A layer larger than the picture is cut to it; a negative one becomes 0.
  SEncodingParamExt e = Defaults();
  e.iPicWidth = 640;
  e.iPicHeight = 480;
  // With two layers the sizes come from the layer records; the picture size is only their upper
  // limit.
  e.iSpatialLayerNum = 2;
  e.sSpatialLayers[0] = {};
  e.sSpatialLayers[0].iVideoWidth = -4;
  e.sSpatialLayers[0].iVideoHeight = 240;
  e.sSpatialLayers[1].iVideoWidth = 1280;
  e.sSpatialLayers[1].iVideoHeight = 720;
  const SKestSvcCodingParam p = Translate(e);
  // The clamp comes out as 0, which is already a multiple of 16, so alignment does not turn it
  // into a layer 16 wide.
  EXPECT_EQ(p.sSpatialLayers[0].iVideoWidth, 0);
  EXPECT_EQ(p.sSpatialLayers[0].iVideoHeight, 240);
  EXPECT_EQ(p.sSpatialLayers[1].iVideoWidth, 640);
  EXPECT_EQ(p.sSpatialLayers[1].iVideoHeight, 480);
}

TEST(SvcCodingParamTest, ReferenceCountsStrategyAndBitRates) {
  // Counts of 3 and 16 come out as -1, while 0, 17 and -7 pass through unchanged. The maximum
  // follows the count for 0 and 17 but stays at its default of -1 for -7.
  const struct {
    int32_t iIn;
    int32_t iNumRef;
    int32_t iMaxNumRef;
  } kRefs[] = {{3, -1, -1}, {16, -1, -1}, {-1, -1, -1}, {0, 0, 0}, {17, 17, 17}, {-7, -7, -1}};
  for (const auto& c : kRefs) {
    SEncodingParamExt e = Defaults();
    e.iNumRefFrame = c.iIn;
    const SKestSvcCodingParam p = Translate(e);
    EXPECT_EQ(p.iNumRefFrame, c.iNumRef) << c.iIn;
    EXPECT_EQ(p.iMaxNumRefFrame, c.iMaxNumRef) << c.iIn;
  }
  // The accepted values have a gap: 0 to 3 and 6 are kept, and 4, 5 and anything outside the range
  // fall back to 1, the default strategy.
  const struct {
    int32_t iIn;
    int32_t iOut;
  } kStrategies[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 1}, {6, 6}, {-1, 1}, {7, 1}};
  for (const auto& c : kStrategies) {
    SEncodingParamExt e = Defaults();
    e.eSpsPpsIdStrategy = c.iIn;
    EXPECT_EQ(Translate(e).eSpsPpsIdStrategy, c.iOut) << c.iIn;
  }
  SEncodingParamExt e = Defaults();
  e.iTargetBitrate = 1000000;
  // A maximum below the target is raised to the target, here from 500000 to 1000000, and the
  // single layer's maximum follows it.
  e.iMaxBitrate = 500000;
  SKestSvcCodingParam p = Translate(e);
  EXPECT_EQ(p.iMaxBitrate, 1000000);
  EXPECT_EQ(p.sSpatialLayers[0].iMaxSpatialBitrate, 1000000);
  // 0 is exempt from that rule and is not raised to the target.
  e.iMaxBitrate = 0;
  p = Translate(e);
  EXPECT_EQ(p.iMaxBitrate, 0);
  // The reference count only means something with long-term references on, so it is forced to 0
  // when they are off.
  e.bEnableLongTermReference = false;
  e.iLTRRefNum = 3;
  EXPECT_EQ(Translate(e).iLTRRefNum, 0);
  e.bEnableLongTermReference = true;
  EXPECT_EQ(Translate(e).iLTRRefNum, 3);
}

TEST(SvcCodingParamTest, ProfilesAndFieldsTheCallerNeverSets) {
  SEncodingParamExt e = Defaults();
  e.iPicWidth = 1280;
  e.iPicHeight = 720;
  e.iSpatialLayerNum = 3;
  // Entropy mode 1 gives layer 0 profile 100 where mode 0 gives 66. A higher layer without a
  // profile of its own gets 83, and a profile the caller did set, like the 86 below, is kept.
  e.iEntropyCodingModeFlag = 1;
  e.sSpatialLayers[1].uiProfileIdc = 86;
  e.sSpatialLayers[3].sSliceArgument.uiSliceMode = 3;  // beyond the layer count: ignored
  // Neither this flag nor bMdLocalSad is taken from the caller: both are set against their
  // defaults here and must come out with the default value.
  e.bInsertParaSet = true;
  e.bMdLocalSad = false;
  SKestSvcCodingParam p = Translate(e);
  EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, 100);
  EXPECT_EQ(p.sSpatialLayers[1].uiProfileIdc, 86);
  EXPECT_EQ(p.sSpatialLayers[2].uiProfileIdc, 83);
  EXPECT_EQ(p.sSpatialLayers[3].sSliceArgument.uiSliceMode, 0u);
  EXPECT_FALSE(p.bInsertParaSet);
  EXPECT_TRUE(p.bMdLocalSad);
  // In simulcast the upper layers choose their profile as layer 0 does, so layer 2 moves from 83
  // to 100.
  e.bSimulcastAVC = true;
  p = Translate(e);
  EXPECT_EQ(p.sSpatialLayers[2].uiProfileIdc, 100);
  e.iEntropyCodingModeFlag = 0;
  e.bSimulcastAVC = false;
  EXPECT_EQ(Translate(e).sSpatialLayers[0].uiProfileIdc, 66);
}

TEST(SvcCodingParamTest, BaseRecordTranslation) {
  // Positional initialisation, so the values must follow the member order of the base record. The
  // last two are the maximum and the configured frame rate, clipped separately: 200 to 60 and 0 to
  // 1.
  const h264enc::SEncodingParamBase b = {1, 1281, 721, 500000, 1, 200.0f, 0.0f};
  SKestSvcCodingParam p;
  h264enc::FillDefaultCodingParam(&p);
  ASSERT_EQ(h264enc::ParamBaseTranslate(&p, b), 0);
  EXPECT_EQ(p.iUsageType, 1);
  EXPECT_EQ(p.iRCMode, 1);
  EXPECT_EQ(p.fMaxFrameRate, 60.0f);
  EXPECT_EQ(p.fConfigMaxFrameRate, 1.0f);
  EXPECT_EQ(p.sSpatialLayers[0].iVideoWidth, 1296);
  EXPECT_EQ(p.sSpatialLayers[0].iVideoHeight, 736);
  EXPECT_EQ(p.asLayerState[0].iUnalignedWidth, 1281);
  EXPECT_EQ(p.sUsedPicRect.iWidth, 1280);
  EXPECT_EQ(p.sSpatialLayers[0].iSpatialBitrate, 500000);
  // Unlike the extended path, this one leaves the layer's maximum bit rate and profile at 0; the
  // QP of 26 is the default written before the translation.
  EXPECT_EQ(p.sSpatialLayers[0].iMaxSpatialBitrate, 0);
  EXPECT_EQ(p.sSpatialLayers[0].iDLayerQp, 26);
  EXPECT_EQ(p.sSpatialLayers[0].uiProfileIdc, 0);
  EXPECT_EQ(p.asLayerState[0].fOutputFrameRate, 60.0f);
}

TEST(SvcCodingParamTest, TemporalSettings) {
  SEncodingParamExt e = Defaults();
  e.iTemporalLayerNum = 4;
  e.fMaxFrameRate = 30;
  SKestSvcCodingParam p = Translate(e);
  ASSERT_EQ(h264enc::DetermineTemporalSettings(&p), 0);
  // The ids halve the distance at each level: 0 at both ends, 1 in the middle at position 4, 2 at
  // positions 2 and 6, and 3 at the odd positions.
  EXPECT_EQ(TemporalIds(p, 0), (std::vector<int>{0, 3, 2, 3, 1, 3, 2, 3, 0}));
  EXPECT_EQ(p.asLayerState[0].iTopTemporalId, 3);
  EXPECT_EQ(p.asLayerState[0].iSkipShift, 0);
  EXPECT_EQ(p.asLayerState[0].iLayerStages, 3);

  // The skip shift is log2 of 30 / fOut and must not exceed the group's stages. 7.5 gives a ratio
  // of 4 and shift 2; 20 gives 1.5, no power of two, hence 16. 3.75 needs shift 3, which fits the
  // 3 stages of four temporal layers but not the 2 stages of three.
  const struct {
    int32_t iTemporal;
    float fOut;
    int32_t iResult;
    int32_t iSkipShift;
  } kCases[] = {{4, 15, 0, 1}, {4, 7.5f, 0, 2}, {1, 15, 16, 0}, {2, 15, 0, 1},
                {4, 20, 16, 0}, {4, 3.75f, 0, 3}, {3, 3.75f, 16, 0}};
  for (const auto& c : kCases) {
    e.iTemporalLayerNum = c.iTemporal;
    e.sSpatialLayers[0].fFrameRate = c.fOut;
    p = Translate(e);
    EXPECT_EQ(h264enc::DetermineTemporalSettings(&p), c.iResult) << c.iTemporal << " " << c.fOut;
    // Rows that fail have a placeholder 0 in the shift column, so it is compared only on success.
    if (c.iResult == 0) {
      EXPECT_EQ(p.asLayerState[0].iSkipShift, c.iSkipShift) << c.fOut;
    }
  }
  // At half the input rate every second position is dropped and marked -1. The positions left need
  // one stage fewer, 3 - 1 = 2, and id 3 disappears.
  e.iTemporalLayerNum = 4;
  e.sSpatialLayers[0].fFrameRate = 15;
  p = Translate(e);
  ASSERT_EQ(h264enc::DetermineTemporalSettings(&p), 0);
  EXPECT_EQ(TemporalIds(p, 0), (std::vector<int>{0, -1, 2, -1, 1, -1, 2, -1, 0}));
  EXPECT_EQ(p.asLayerState[0].iTopTemporalId, 2);
  EXPECT_EQ(p.asLayerState[0].iLayerStages, 2);
}

TEST(SvcCodingParamTest, FrameRateUpdateKeepsTheLayerRatio) {
  SEncodingParamExt e = Defaults();
  e.iSpatialLayerNum = 2;
  e.fMaxFrameRate = 30;
  e.sSpatialLayers[0].fFrameRate = 15;
  e.sSpatialLayers[1].fFrameRate = 30;
  SKestSvcCodingParam p = Translate(e);
  // Layer 0 ran at 15 of 30, a ratio of 0.5, so 20 gives 10; layer 1 had the full rate and follows
  // to 20.
  h264enc::UpdateFrameRates(&p, 20);
  EXPECT_EQ(p.fMaxFrameRate, 20.0f);
  EXPECT_EQ(p.asLayerState[0].fInputFrameRate, 20.0f);
  EXPECT_EQ(p.asLayerState[0].fOutputFrameRate, 10.0f);
  EXPECT_EQ(p.sSpatialLayers[0].fFrameRate, 10.0f);
  EXPECT_EQ(p.asLayerState[1].fOutputFrameRate, 20.0f);
  // An output below 6 takes the new input rate.
  h264enc::UpdateFrameRates(&p, 10);
  // The ratio is taken from the previous update, 10 of 20, which would give 5; that is below 6, so
  // the layer runs at the full 10.
  EXPECT_EQ(p.asLayerState[0].fOutputFrameRate, 10.0f);
}
