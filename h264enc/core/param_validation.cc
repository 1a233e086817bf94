/*
 * Checks an encoder parameter record and rewrites it in place until its settings agree with each
 * other, or returns an error code. ParamValidationExt is the wider entry: it keeps a copy of the
 * asked slicing, settles profile, level and slices layer by layer, then hands over to
 * ParamValidation for tool flags, frame rates, bitrates and QP. That one ends in
 * CheckRefFrameLimitation, which derives the reference counts from flags settled before it.
 * GetMultipleThreadIdc turns the asked thread count into a real one, bounded by the slices the
 * layers can have. The steps share state only through the record, so their order matters, and a
 * failed call can leave the record partly rewritten.
 */
#include "h264enc/core/param_validation.h"

#include <math.h>
#include <string.h>

#include "h264enc/core/slice_arguments.h"
#include "h264enc/dsp/cpu_features.h"

namespace h264enc {

// Table A-1 of ITU-T H.264, in the order of the levels.
const SLevelLimits g_ksLevelLimits[kLevelCount] = {
    {LEVEL_1_0, 1485, 99, 396, 64, 175, -256, 255, 2, 0},
    {LEVEL_1_B, 1485, 99, 396, 128, 350, -256, 255, 2, 0},
    {LEVEL_1_1, 3000, 396, 900, 192, 500, -512, 511, 2, 0},
    {LEVEL_1_2, 6000, 396, 2376, 384, 1000, -512, 511, 2, 0},
    {LEVEL_1_3, 11880, 396, 2376, 768, 2000, -512, 511, 2, 0},
    {LEVEL_2_0, 11880, 396, 2376, 2000, 2000, -512, 511, 2, 0},
    {LEVEL_2_1, 19800, 792, 4752, 4000, 4000, -1024, 1023, 2, 0},
    {LEVEL_2_2, 20250, 1620, 8100, 4000, 4000, -1024, 1023, 2, 0},
    {LEVEL_3_0, 40500, 1620, 8100, 10000, 10000, -1024, 1023, 2, 32},
    {LEVEL_3_1, 108000, 3600, 18000, 14000, 14000, -2048, 2047, 4, 16},
    {LEVEL_3_2, 216000, 5120, 20480, 20000, 20000, -2048, 2047, 4, 16},
    {LEVEL_4_0, 245760, 8192, 32768, 20000, 25000, -2048, 2047, 4, 16},
    {LEVEL_4_1, 245760, 8192, 32768, 50000, 62500, -2048, 2047, 2, 16},
    {LEVEL_4_2, 522240, 8704, 34816, 50000, 62500, -2048, 2047, 2, 16},
    {LEVEL_5_0, 589824, 22080, 110400, 135000, 135000, -2048, 2047, 2, 16},
    {LEVEL_5_1, 983040, 36864, 184320, 240000, 240000, -2048, 2047, 2, 16},
    {LEVEL_5_2, 2073600, 36864, 184320, 240000, 240000, -2048, 2047, 2, 16},
};

namespace {

// The last row of the table doubles as the fallback for unknown levels and as the ceiling for
// bitrates. A new row has to keep level 5.2 last and uiMaxBR non-decreasing, since
// CheckLayerBitrate walks upwards and stops at the first row that fits.
constexpr int32_t kLevel52Index = kLevelCount - 1;
constexpr float kRateEpsilon = 1e-6f;
// Upper bound GetMultipleThreadIdc puts on the thread count, whether it was asked for or taken
// from the cores.
constexpr int32_t kMaxSliceThreads = 4;

// Linear search by level code. A code that is not in the table, LEVEL_UNKNOWN included, yields the
// level 5.2 row, so an unspecified level is held to the loosest limits instead of failing. The
// result is a valid index for any input.
int32_t LevelIndex(int32_t iLevelIdc) {
  for (int32_t i = 0; i < kLevelCount; ++i) {
    if (g_ksLevelLimits[i].uiLevelIdc == iLevelIdc) return i;
  }
  return kLevel52Index;
}

// The table holds the rate in units of kBitRateUnit. The cast comes before the multiplication, so
// the product is formed in 64 bits. iIndex is not checked and must come from LevelIndex or lie
// within the table.
int64_t LevelMaxBitrate(int32_t iIndex) {
  return static_cast<int64_t>(g_ksLevelLimits[iIndex].uiMaxBR) * kBitRateUnit;
}

// Clears the per-slice macroblock counts as well, so no list from the earlier mode stays behind.
// It leaves uiSliceSizeConstraint alone; both callers have already set that to 0.
void SetSingleSlice(SSliceArgumentParam* pArg) {
  pArg->uiSliceMode = SM_SINGLE_SLICE;
  pArg->uiSliceNum = 1;
  memset(pArg->uiSliceMbNum, 0, sizeof(pArg->uiSliceMbNum));
}

// A bit test, not an equality: any strategy that shares a bit with SPS_LISTING counts as listing.
bool IsListingStrategy(int32_t iStrategy) { return (iStrategy & SPS_LISTING) != 0; }

// Compares the magnitude against a small tolerance instead of testing for exact 0, so a rate left
// by rounding just beside zero is refused too. A clearly negative rate is not near zero here.
bool FrameRateNearZero(float fRate) { return fabsf(fRate) <= kRateEpsilon; }

// Takes the base 2 logarithm of the ratio and asks whether it lies within 1e-4 of a whole number.
// 30 in and 7.5 out give 4, logarithm 2, accepted; 30 in and 20 out give 1.5, logarithm about
// 0.585, which is 0.415 from 1, refused. Both rates must be non-zero, which ParamValidation
// ensures before it calls.
bool PowerOfTwoRatio(float fIn, float fOut) {
  const double dLog = log2(static_cast<double>(fIn) / static_cast<double>(fOut));
  return fabs(dLog - floor(dLog + 0.5)) <= 1e-4;
}

// Counts the halvings needed to get down to 1: 8 gives 3 and 9 also gives 3. Both 0 and 1 give 0,
// so the caller has to raise the result itself where it needs at least one.
int32_t Log2Floor(uint32_t uiValue) {
  int32_t iLog = 0;
  while (uiValue > 1) {
    uiValue >>= 1;
    ++iLog;
  }
  return iLog;
}

// Handles two forms of request. A first entry of 0 in uiSliceMbNum asks for one slice per
// macroblock row; otherwise the caller's own list is checked. The sizes are in macroblocks. The
// size limit is cleared first, because it has no part in this mode.
int32_t ValidateRasterSlices(const LogHeader* pLog, SSliceArgumentParam* pArg, int32_t iMbWidth,
                             int32_t iMbHeight, int32_t iRCMode) {
  pArg->uiSliceSizeConstraint = 0;
  const int32_t iMbCount = iMbWidth * iMbHeight;
  if (pArg->uiSliceMbNum[0] == 0) {
    // One slice per row means the row count is the slice count, so a picture with more rows than
    // MAX_SLICES_NUM cannot use this form. It is refused here, before any row is split.
    if (iMbHeight > MAX_SLICES_NUM) {
      EncoderLog(pLog, LOG_LEVEL_ERROR,
                 "ParamValidationExt(), invalid uiSliceNum (%d) settings more than MAX(%d)!",
                 iMbHeight, MAX_SLICES_NUM);
      return ENC_RETURN_UNSUPPORTED_PARA;
    }
    // SplitRowSlices is given the row width but not the number of rows, so the count must be in
    // pArg before the call. The resulting list then passes the same check as one supplied by the
    // caller.
    pArg->uiSliceNum = static_cast<uint32_t>(iMbHeight);
    if (!SplitRowSlices(iMbWidth, pArg) || !CheckRasterSliceList(iMbCount, pArg)) {
      EncoderLog(pLog, LOG_LEVEL_ERROR, "ParamValidationExt(), invalid uiSliceMbNum (%d) settings!",
                 pArg->uiSliceMbNum[0]);
      return ENC_RETURN_UNSUPPORTED_PARA;
    }
    // Leaves before the single-slice conversions below, so the row form keeps SM_RASTER_SLICE even
    // for a small picture.
    return ENC_RETURN_SUCCESS;
  }
  if (!CheckRasterSliceList(iMbCount, pArg)) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "ParamValidationExt(), invalid uiSliceMbNum (%d) settings!",
               pArg->uiSliceMbNum[0]);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  // The count is tested after CheckRasterSliceList, so a change that call might make to it is
  // covered as well.
  if (pArg->uiSliceNum == 0 || pArg->uiSliceNum > MAX_SLICES_NUM) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "ParamValidationExt(), invalid uiSliceNum (%d) in SM_RASTER_SLICE settings!",
               pArg->uiSliceNum);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  if (pArg->uiSliceNum == 1) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "ParamValidationExt(), pSlice setting for SM_RASTER_SLICE now turn to "
               "SM_SINGLE_SLICE!");
    SetSingleSlice(pArg);
    return ENC_RETURN_SUCCESS;
  }
  if (iRCMode != RC_DISABLED_MODE) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "ParamValidationExt(), WARNING: GOM based RC do not support SM_RASTER_SLICE!");
  }
  // A picture of at most MIN_NUM_MB_PER_SLICE macroblocks is too small to split, so a list that
  // passed the checks is still replaced by a single slice, without an error.
  if (iMbCount <= MIN_NUM_MB_PER_SLICE) SetSingleSlice(pArg);
  return ENC_RETURN_SUCCESS;
}

// Turns the asked slice size into the limit the slices are held to. uiMaxNalSize of 0 means no NAL
// limit, and both tests on it are then skipped. The checks run before the subtractions, which are
// unsigned and would wrap on too small a value.
int32_t ValidateSizeLimitedSlices(const LogHeader* pLog, SSliceArgumentParam* pArg,
                                  uint32_t uiMaxNalSize) {
  // A slice must have room for at least one macroblock of the largest possible size, so the limit
  // has to be strictly above that size.
  if (pArg->uiSliceSizeConstraint <= static_cast<uint32_t>(MAX_MACROBLOCK_SIZE_IN_BYTE)) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "ParamValidationExt(), invalid iSliceSize (%d) settings!should be larger than  "
               "MAX_MACROBLOCK_SIZE_IN_BYTE(%d)",
               pArg->uiSliceSizeConstraint, MAX_MACROBLOCK_SIZE_IN_BYTE);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  const uint32_t uiNalLimit = NAL_HEADER_ADD_0X30BYTES + MAX_MACROBLOCK_SIZE_IN_BYTE;
  if (uiMaxNalSize != 0 && uiMaxNalSize < uiNalLimit) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "ParamValidationExt(), invalid uiMaxNalSize (%d) settings! should be larger than "
               "(NAL_HEADER_ADD_0X30BYTES + MAX_MACROBLOCK_SIZE_IN_BYTE)(%d)",
               uiMaxNalSize, uiNalLimit);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  // The smaller of the two limits wins. The subtraction cannot wrap: the check above guarantees
  // that uiMaxNalSize is at least the header allowance plus one largest macroblock.
  if (uiMaxNalSize != 0 && pArg->uiSliceSizeConstraint > uiMaxNalSize - NAL_HEADER_ADD_0X30BYTES) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "ParamValidationExt(), slice mode = SM_SIZELIMITED_SLICE, uiSliceSizeConstraint = "
               "%d ,uiMaxNalsize = %d, will take uiMaxNalsize!",
               pArg->uiSliceSizeConstraint, uiMaxNalSize);
    pArg->uiSliceSizeConstraint = uiMaxNalSize - NAL_HEADER_ADD_0X30BYTES;
  }
  // From here on the field no longer holds what the caller asked for, since the header allowance
  // is taken off. Every successful run takes it off once more, so validating the same structure
  // again gives a smaller limit; the original request is what asAskedSlicing keeps.
  pArg->uiSliceSizeConstraint -= NAL_HEADER_ADD_0X30BYTES;
  return ENC_RETURN_SUCCESS;
}

}  // namespace

// Does not return null: an unknown level gets the row of level 5.2. A caller that must tell the
// two cases apart has to ask IsKnownLevelIdc. The pointer refers to the static table and must not
// be freed.
const SLevelLimits* FindLevelLimits(int32_t iLevelIdc) {
  return &g_ksLevelLimits[LevelIndex(iLevelIdc)];
}

// Searches the table itself without the fallback of LevelIndex, so level 5.2 and an unlisted code
// give different answers.
bool IsKnownLevelIdc(int32_t iLevelIdc) {
  for (const SLevelLimits& sLevel : g_ksLevelLimits) {
    if (sLevel.uiLevelIdc == iLevelIdc) return true;
  }
  return false;
}

// Stores an unlisted level as LEVEL_UNKNOWN instead of failing. CheckLayerBitrate later judges
// such a layer by the level 5.2 limits. iLayer is used as an index without a check.
void ApplyLevelRule(SKestSvcCodingParam* pParam, int32_t iLayer, int32_t iLevel) {
  pParam->sSpatialLayers[iLayer].uiLevelIdc = IsKnownLevelIdc(iLevel) ? iLevel : LEVEL_UNKNOWN;
}

// Chooses between two sets of profiles. A layer that is a plain AVC stream, meaning layer 0 or any
// layer under simulcast, may be Baseline, Main or High; an upper layer of a scalable stream must
// have a scalable profile. iProfile is the asked value and the tests keep using it even after the
// stored one has changed.
void ApplyProfileRule(const LogHeader* pLog, SKestSvcCodingParam* pParam, int32_t iLayer,
                      int32_t iProfile) {
  SSpatialLayerParam& sLayer = pParam->sSpatialLayers[iLayer];
  sLayer.uiProfileIdc = iProfile;
  if (pParam->bSimulcastAVC || iLayer == 0) {
    if (iProfile != PRO_BASELINE && iProfile != PRO_MAIN && iProfile != PRO_HIGH) {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "layerId(%d) doesn't support profile(%d), change to UNSPECIFIC profile", iLayer,
                 iProfile);
      // Not an error: ParamValidationExt replaces PRO_UNKNOWN in its last loop, once the entropy
      // coding mode is known.
      sLayer.uiProfileIdc = PRO_UNKNOWN;
    }
    // In H.264 the 8x8 transform needs the High profile, so the base layer of a non-simulcast
    // stream is raised to it. The test reads iProfile, so an asked Extended profile, just replaced
    // by PRO_UNKNOWN above, still ends as High.
    if (iLayer == 0 && !pParam->bSimulcastAVC && pParam->bTrans8x8 &&
        (iProfile == PRO_BASELINE || iProfile == PRO_MAIN || iProfile == PRO_EXTENDED)) {
      EncoderLog(pLog, LOG_LEVEL_WARNING, "layerId(%d) using transform 8x8, change to high profile",
                 iLayer);
      sLayer.uiProfileIdc = PRO_HIGH;
    }
    return;
  }
  if (iProfile != PRO_SCALABLE_BASELINE && iProfile != PRO_SCALABLE_HIGH) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "layerId(%d) doesn't support profile(%d), change to scalable baseline profile",
               iLayer, iProfile);
    sLayer.uiProfileIdc = PRO_SCALABLE_BASELINE;
  }
}

// Checks one layer's bitrate and reconciles its maximum with its level. Depending on which one is
// set, the maximum is filled from the level or the level is raised to fit the maximum. It reads
// fFrameRate, so it has to run after ParamValidation has corrected the frame rates.
int32_t CheckLayerBitrate(const LogHeader* pLog, SSpatialLayerParam* pLayer, int32_t iLayer) {
  // A bitrate below the frame rate would leave less than one bit for a frame: 20 bits per second
  // at 30 frames per second is refused.
  if (pLayer->iSpatialBitrate <= 0 ||
      static_cast<float>(pLayer->iSpatialBitrate) < pLayer->fFrameRate) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "Invalid bitrate settings in layer %d, bitrate= %d at FrameRate(%f)",
               iLayer, pLayer->iSpatialBitrate, pLayer->fFrameRate);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  const int32_t iIndex = LevelIndex(pLayer->uiLevelIdc);
  const int64_t iLimit = LevelMaxBitrate(iIndex);
  const int64_t iLimit52 = LevelMaxBitrate(kLevel52Index);
  // With no usable maximum, the level decides. For an unknown level iLimit equals the level 5.2
  // limit. The filled-in value can still be below iSpatialBitrate when the level is too low for
  // it, and the comparison further down then refuses the layer.
  if (pLayer->iMaxSpatialBitrate == UNSPECIFIED_BIT_RATE || pLayer->iMaxSpatialBitrate > iLimit52) {
    pLayer->iMaxSpatialBitrate = static_cast<int32_t>(iLimit);
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "Current MaxSpatialBitrate is invalid (UNSPECIFIED_BIT_RATE or larger than "
               "LEVEL5_2) but level setting is valid, set iMaxSpatialBitrate to %d from level (%d)",
               pLayer->iMaxSpatialBitrate, pLayer->uiLevelIdc);
  } else if (pLayer->iMaxSpatialBitrate > iLimit) {
    // Looks for the lowest level, from the present one upwards, that allows the asked maximum. At
    // level 3.0, whose limit is 10000 units, a maximum of 12000 units moves on to level 3.1 with
    // 14000. The maximum is known to be within the level 5.2 limit here, so the search ends on a
    // row that fits.
    int32_t iNew = iIndex;
    while (iNew < kLevel52Index && LevelMaxBitrate(iNew) < pLayer->iMaxSpatialBitrate) ++iNew;
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "LevelIdc is changed from (%d) to (%d) according to the iMaxSpatialBitrate(%d)",
               pLayer->uiLevelIdc, g_ksLevelLimits[iNew].uiLevelIdc, pLayer->iMaxSpatialBitrate);
    pLayer->uiLevelIdc = g_ksLevelLimits[iNew].uiLevelIdc;
  }
  // Equal rates are accepted, with a note in the log. The final test therefore only has to deal
  // with a maximum that is smaller than the target.
  if (pLayer->iMaxSpatialBitrate == pLayer->iSpatialBitrate) {
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "Setting MaxSpatialBitrate (%d) the same at SpatialBitrate (%d) will make the "
               "actual bit rate lower than SpatialBitrate",
               pLayer->iMaxSpatialBitrate, pLayer->iSpatialBitrate);
    return ENC_RETURN_SUCCESS;
  }
  if (pLayer->iMaxSpatialBitrate < pLayer->iSpatialBitrate) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "MaxSpatialBitrate (%d) should be larger than SpatialBitrate (%d), considering it "
               "as error setting",
               pLayer->iMaxSpatialBitrate, pLayer->iSpatialBitrate);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  return ENC_RETURN_SUCCESS;
}

// Settles the slice count for the fixed-count mode and may change the mode to a single slice. With
// rate control off a count that cannot be split falls back to one slice; with it on, the count
// must also suit the picture size, and a combination that cannot be made to fit is an error. Both
// ValidateLayerSlicing and GetMultipleThreadIdc call it, so it must accept its own earlier result.
int32_t SliceArgumentValidationFixedSliceMode(const LogHeader* pLog, SSliceArgumentParam* pArg,
                                              int32_t iRCMode, int32_t iLayerWidth,
                                              int32_t iLayerHeight) {
  // Rounds up, so a partly filled macroblock counts as a whole one: a height of 1080 gives 1095 >>
  // 4 = 68 rows.
  const int32_t iMbWidth = (iLayerWidth + 15) >> 4;
  const int32_t iMbHeight = (iLayerHeight + 15) >> 4;
  const int32_t iMbCount = iMbWidth * iMbHeight;
  pArg->uiSliceSizeConstraint = 0;
  // A count of 0 asks for one slice per CPU core. On a machine with one core this leads straight
  // into the single-slice case below.
  if (pArg->uiSliceNum == 0) pArg->uiSliceNum = static_cast<uint32_t>(GetCpuCoreCount());

  // Two independent reasons lead to a single slice, and both may be logged. SetSingleSlice comes
  // last so that the messages still show the count that was asked for.
  if (pArg->uiSliceNum <= 1 || iMbCount <= MIN_NUM_MB_PER_SLICE) {
    if (pArg->uiSliceNum <= 1) {
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "SliceArgumentValidationFixedSliceMode(), uiSliceNum(%d) you set for "
                 "SM_FIXEDSLCNUM_SLICE, now turn to SM_SINGLE_SLICE type!",
                 pArg->uiSliceNum);
    }
    if (iMbCount <= MIN_NUM_MB_PER_SLICE) {
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "SliceArgumentValidationFixedSliceMode(), uiSliceNum(%d) you set for "
                 "SM_FIXEDSLCNUM_SLICE, now turn to SM_SINGLE_SLICE type as CountMbNum less than "
                 "MIN_NUM_MB_PER_SLICE!",
                 pArg->uiSliceNum);
    }
    SetSingleSlice(pArg);
    return ENC_RETURN_SUCCESS;
  }
  // Too many slices is corrected, not refused. The clamp comes before the split, so the functions
  // that fill the per-slice counts see at most MAX_SLICES_NUM.
  if (pArg->uiSliceNum > MAX_SLICES_NUM) {
    pArg->uiSliceNum = MAX_SLICES_NUM;
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "SliceArgumentValidationFixedSliceMode(), uiSliceNum exceed MAX_SLICES_NUM! So "
               "setting slice num eqaul to MAX_SLICES_NUM(%d)!",
               pArg->uiSliceNum);
  }
  // Without rate control the split needs only the total number of macroblocks. Failure is not
  // passed on: the layer becomes a single slice and the function reports success.
  if (iRCMode == RC_DISABLED_MODE) {
    if (!SplitFixedSliceNum(iMbCount, pArg)) {
      EncoderLog(pLog, LOG_LEVEL_ERROR,
                 "SliceArgumentValidationFixedSliceMode(), invalid uiSliceMbNum (%d) settings!,now "
                 "turn to SM_SINGLE_SLICE type",
                 pArg->uiSliceMbNum[0]);
      SetSingleSlice(pArg);
    }
    return ENC_RETURN_SUCCESS;
  }
  // The count is passed by pointer because CheckGomSliceNum may replace it. A false result is
  // therefore only a warning, and the possibly new count is judged by the next test.
  if (!CheckGomSliceNum(iMbWidth, iMbHeight, &pArg->uiSliceNum)) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "SliceArgumentValidationFixedSliceMode(), unsupported setting with Resolution and "
               "uiSliceNum combination under RC on! So uiSliceNum is changed to %d!",
               pArg->uiSliceNum);
  }
  // Unlike the branch without rate control, this one does not fall back to a single slice; the
  // caller has to choose that itself. The count test comes first, so CheckGomSliceMbNum is called
  // only with two slices or more.
  if (pArg->uiSliceNum <= 1 || !CheckGomSliceMbNum(iMbWidth, iMbHeight, pArg)) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "SliceArgumentValidationFixedSliceMode(), unsupported setting with Resolution and "
               "uiSliceNum (%d) combination  under RC on! Consider setting single slice with this "
               "resolution!",
               pArg->uiSliceNum);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  return ENC_RETURN_SUCCESS;
}

// Applies the rule of the layer's slice mode. The helpers may change the mode, the counts and the
// size limit, and one case also changes a flag of the whole record. Width and height must already
// be checked, as ParamValidationExt does before calling.
int32_t ValidateLayerSlicing(const LogHeader* pLog, SKestSvcCodingParam* pParam, int32_t i) {
  SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
  SSliceArgumentParam& sArg = sLayer.sSliceArgument;
  const int32_t w = sLayer.iVideoWidth;
  const int32_t h = sLayer.iVideoHeight;
  // A picture of at most 16 by 16 pixels is one macroblock and cannot be divided, whatever mode
  // was asked for.
  if (w <= 16 && h <= 16) sArg.uiSliceMode = SM_SINGLE_SLICE;

  int32_t iRet = ENC_RETURN_SUCCESS;
  switch (sArg.uiSliceMode) {
    case SM_SINGLE_SLICE:
      sArg.uiSliceNum = 1;
      sArg.uiSliceSizeConstraint = 0;
      memset(sArg.uiSliceMbNum, 0, sizeof(sArg.uiSliceMbNum));
      break;
    case SM_FIXEDSLCNUM_SLICE:
      iRet = SliceArgumentValidationFixedSliceMode(pLog, &sArg, pParam->iRCMode, w, h);
      // bEnableNsSao belongs to the whole record, so one multi-slice layer switches it off for all
      // layers. uiSliceNum is read after the call above, so a layer reduced to one slice does not
      // count. ParamValidation runs later and forces CABAC when the flag is still set, so clearing
      // it here also avoids that change.
      if (sArg.uiSliceNum > 1 && pParam->bEnableNsSao && pParam->iMultipleThreadIdc == 1) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "ParamValidationExt(), current layer %d slicenum (%d) >1 && "
                   "iMultipleThreadIdc==1, in this case the sao is not supported, auto turned "
                   "off!",
                   i, sArg.uiSliceNum);
        pParam->bEnableNsSao = false;
      }
      if (iRet != ENC_RETURN_SUCCESS) return ENC_RETURN_UNSUPPORTED_PARA;
      break;
    case SM_RASTER_SLICE:
      // The shift rounds down, unlike the rounding in the fixed-count mode. It is exact only
      // because ParamValidationExt has refused sizes that are not multiples of 16.
      iRet = ValidateRasterSlices(pLog, &sArg, w >> 4, h >> 4, pParam->iRCMode);
      if (iRet != ENC_RETURN_SUCCESS) return iRet;
      break;
    case SM_SIZELIMITED_SLICE:
      iRet = ValidateSizeLimitedSlices(pLog, &sArg, pParam->uiMaxNalSize);
      if (iRet != ENC_RETURN_SUCCESS) return iRet;
      break;
    default:
      break;
  }
  return ENC_RETURN_SUCCESS;
}

// Entry point for a record with per-layer settings. Checks of the whole record come first, since
// the layer loop depends on a valid layer count; then each layer is settled, then profiles are
// matched to the entropy coding mode. A contradiction between optional features is usually
// corrected and logged, while an impossible size or count ends the call.
int32_t ParamValidationExt(const LogHeader* pLog, SKestSvcCodingParam* pParam) {
  if (pParam == nullptr) return ENC_RETURN_INVALIDINPUT;
  // Validation overwrites the slice settings, and GetMultipleThreadIdc overwrites the thread
  // count, so the asked values are saved before anything is changed. The flag makes this happen
  // once: a later call on the same record must not replace the request with values already
  // adjusted. All layer entries are copied, because the layer count has not been checked yet.
  if (!pParam->bAskedKept) {
    for (int32_t i = 0; i < MAX_SPATIAL_LAYER_NUM; ++i) {
      pParam->asAskedSlicing[i] = pParam->sSpatialLayers[i].sSliceArgument;
    }
    pParam->uiAskedThreads = pParam->iMultipleThreadIdc;
    pParam->bAskedKept = true;
  }
  // Narrower than the usage test in ParamValidation, which accepts other values up to 3 and
  // handles them in its camera branch.
  if (pParam->iUsageType != USAGE_CAMERA_REALTIME && pParam->iUsageType != USAGE_SCREEN_REALTIME) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "ParamValidationExt(),Invalid usage type = %d",
               pParam->iUsageType);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  if (pParam->iUsageType == USAGE_SCREEN_REALTIME && pParam->bEnableLongTermReference &&
      !pParam->bIsLosslessLink && !pParam->bEncInitiativeLTR) {
    EncoderLog(pLog, LOG_LEVEL_INFO2,
               "ParamValidationExt(), setting lossy link for LTR under screen, which is used for "
               "error resilience (to replace IDR request) !");
  }
  if (pParam->bEncInitiativeLTR && !pParam->bEnableLongTermReference) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "ParamValidationExt(), setting bEncInitiativeLTR=true while "
               "bEnableLongTermReference=false, auto disable bEncInitiativeLTR!");
    pParam->bEncInitiativeLTR = false;
  }

  // Has to come before the loops below, which use the count to index the fixed-size sSpatialLayers
  // array.
  if (pParam->iSpatialLayerNum < 1 || pParam->iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "ParamValidationExt(), monitor invalid pCodingParam->iSpatialLayerNum: %d!",
               pParam->iSpatialLayerNum);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  if (pParam->iTemporalLayerNum < 1 || pParam->iTemporalLayerNum > MAX_TEMPORAL_LAYER_NUM) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "ParamValidationExt(), monitor invalid pCodingParam->iTemporalLayerNum: %d!",
               pParam->iTemporalLayerNum);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  // The lower bound also protects the modulo further down, which would otherwise divide by zero.
  if (pParam->uiGopSize < 1 || pParam->uiGopSize > static_cast<uint32_t>(MAX_GOP_SIZE)) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "ParamValidationExt(), monitor invalid pCodingParam->uiGopSize: %d!",
               pParam->uiGopSize);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  // An intra period of 0 is exempt from both tests. Otherwise it must hold whole GOPs: with a GOP
  // of 8, a period of 4 fails here, 20 fails the next test because 4 is left over, and 24 passes.
  if (pParam->uiIntraPeriod != 0 && pParam->uiIntraPeriod < pParam->uiGopSize) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "ParamValidationExt(), uiIntraPeriod(%d) should be not less than that of "
               "uiGopSize(%d) or -1 specified!",
               pParam->uiIntraPeriod, pParam->uiGopSize);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  if (pParam->uiIntraPeriod != 0 && pParam->uiIntraPeriod % pParam->uiGopSize != 0) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "ParamValidationExt(), uiIntraPeriod(%d) should be multiple of uiGopSize(%d) or -1 "
               "specified!",
               pParam->uiIntraPeriod, pParam->uiGopSize);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }

  // Taken from the asked thread count. A count of 0, which GetMultipleThreadIdc reads as one
  // thread per core, counts as parallel.
  pParam->bParallelDeblock = pParam->iMultipleThreadIdc != 1;

  // The three strategy rules run in sequence, each on the result of the one before. A simulcast
  // record for screen content therefore gets CONSTANT_ID from the second rule, and the third then
  // changes it only if that value still counts as listing.
  if (pParam->iSpatialLayerNum > 1 && !pParam->bSimulcastAVC &&
      IsListingStrategy(pParam->eSpsPpsIdStrategy)) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "ParamValidationExt(), eSpsPpsIdStrategy setting (%d) with multiple svc "
               "SpatialLayers (%d) not supported! eSpsPpsIdStrategy adjusted to CONSTANT_ID",
               pParam->eSpsPpsIdStrategy, pParam->iSpatialLayerNum);
    pParam->eSpsPpsIdStrategy = CONSTANT_ID;
  }
  if (pParam->iUsageType == USAGE_SCREEN_REALTIME && IsListingStrategy(pParam->eSpsPpsIdStrategy)) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "ParamValidationExt(), eSpsPpsIdStrategy setting (%d) with iUsageType (%d) not "
               "supported! eSpsPpsIdStrategy adjusted to CONSTANT_ID",
               pParam->eSpsPpsIdStrategy, pParam->iUsageType);
    pParam->eSpsPpsIdStrategy = CONSTANT_ID;
  }
  if (pParam->bSimulcastAVC && IsListingStrategy(pParam->eSpsPpsIdStrategy)) {
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "ParamValidationExt(), eSpsPpsIdStrategy(%d) under bSimulcastAVC(%d) not supported "
               "yet, adjusted to INCREASING_ID",
               pParam->eSpsPpsIdStrategy, pParam->bSimulcastAVC);
    pParam->eSpsPpsIdStrategy = INCREASING_ID;
  }
  if (pParam->bSimulcastAVC && pParam->bPrefixNalAddingCtrl) {
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "ParamValidationExt(), bSimulcastAVC(%d) is not compatible with "
               "bPrefixNalAddingCtrl(%d) true, adjusted bPrefixNalAddingCtrl to false",
               pParam->bSimulcastAVC, pParam->bPrefixNalAddingCtrl);
    pParam->bPrefixNalAddingCtrl = false;
  }

  for (int32_t i = 0; i < pParam->iSpatialLayerNum; ++i) {
    SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
    SSliceArgumentParam& sArg = sLayer.sSliceArgument;
    // The picture size can stand in for the layer size only when there is one layer; with several,
    // each must state its own. Both dimensions must be 0, so a half-filled size is not completed
    // and fails the next test.
    if (pParam->iSpatialLayerNum == 1 && pParam->iPicWidth > 0 && pParam->iPicHeight > 0 &&
        sLayer.iVideoWidth == 0 && sLayer.iVideoHeight == 0) {
      sLayer.iVideoWidth = pParam->iPicWidth;
      sLayer.iVideoHeight = pParam->iPicHeight;
      EncoderLog(pLog, LOG_LEVEL_DEBUG,
                 "ParamValidationExt(), layer resolution is not set, set to general resolution %d "
                 "x %d",
                 pParam->iPicWidth, pParam->iPicHeight);
    }
    const int32_t w = sLayer.iVideoWidth;
    const int32_t h = sLayer.iVideoHeight;
    // The signs are tested before the product, since two negative numbers would give a positive
    // area. The product is formed in 64 bits: 65536 by 65536 is 2^32 and does not fit an int32_t.
    if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > kMaxLayerArea) {
      EncoderLog(pLog, LOG_LEVEL_ERROR,
                 "ParamValidationExt(), width > 0, height > 0, width * height <= %d, invalid %d x "
                 "%d in dependency layer settings!",
                 kMaxLayerArea, w, h);
      return ENC_RETURN_UNSUPPORTED_PARA;
    }
    if ((w & 15) != 0 || (h & 15) != 0) {
      EncoderLog(pLog, LOG_LEVEL_ERROR,
                 "ParamValidationExt(), in layer #%d iWidth x iHeight(%d x %d) both should be "
                 "multiple of 16, can not support with arbitrary size currently!",
                 i, w, h);
      return ENC_RETURN_UNSUPPORTED_PARA;
    }
    // ValidateLayerSlicing ignores a mode it does not know, so larger values have to be stopped
    // here.
    if (sArg.uiSliceMode > SM_SIZELIMITED_SLICE) {
      EncoderLog(pLog, LOG_LEVEL_ERROR, "ParamValidationExt(), invalid uiSliceMode (%d) settings!",
                 sArg.uiSliceMode);
      return ENC_RETURN_UNSUPPORTED_PARA;
    }
    // Only the size-limited mode cuts slices by bytes, so with any other mode the NAL limit cannot
    // be guaranteed. The settings are kept.
    if (pParam->uiMaxNalSize != 0 && sArg.uiSliceMode != SM_SIZELIMITED_SLICE) {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "ParamValidationExt(), current layer %d uiSliceMode (%d) settings may not fulfill "
                 "MaxNalSize = %d",
                 i, sArg.uiSliceMode, pParam->uiMaxNalSize);
    }
    // The asked profile and level are passed in and the accepted ones are written back to the same
    // fields. A profile may still be PRO_UNKNOWN after this; the loop below settles it.
    ApplyProfileRule(pLog, pParam, i, sLayer.uiProfileIdc);
    ApplyLevelRule(pParam, i, sLayer.uiLevelIdc);
    const int32_t iRet = ValidateLayerSlicing(pLog, pParam, i);
    if (iRet != ENC_RETURN_SUCCESS) return iRet;
  }

  // The entropy coding flag is shared by all layers, so this runs after every layer has passed its
  // own profile rule. Baseline profiles do not allow CABAC, and one such layer turns it off for
  // the whole record. Layers are visited in order: an unknown profile before that layer still
  // becomes High, one after it becomes Baseline. High permits CAVLC too, so the earlier choice
  // stays valid.
  for (int32_t i = 0; i < pParam->iSpatialLayerNum; ++i) {
    SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
    if ((sLayer.uiProfileIdc == PRO_BASELINE || sLayer.uiProfileIdc == PRO_SCALABLE_BASELINE) &&
        pParam->iEntropyCodingModeFlag) {
      EncoderLog(pLog, LOG_LEVEL_WARNING, "layerId(%d) Profile is baseline, Change CABAC to CAVLC",
                 i);
      pParam->iEntropyCodingModeFlag = 0;
    }
    if (sLayer.uiProfileIdc == PRO_UNKNOWN) {
      if (i == 0 || pParam->bSimulcastAVC) {
        sLayer.uiProfileIdc = pParam->iEntropyCodingModeFlag ? PRO_HIGH : PRO_BASELINE;
      } else {
        sLayer.uiProfileIdc = PRO_SCALABLE_BASELINE;
      }
    }
  }
  return ParamValidation(pLog, pParam);
}

// Checks the tools and rates that do not depend on how the layers are sliced, and can be called on
// its own. Later blocks rely on flags that earlier ones have settled: CABAC is decided before
// trellis, the complexity mode before sub-pixel refinement, and the frame rates before the
// bitrates.
int32_t ParamValidation(const LogHeader* pLog, SKestSvcCodingParam* pParam) {
  if (pParam == nullptr) return ENC_RETURN_INVALIDINPUT;
  if (pParam->iUsageType > 3) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "ParamValidation(),Invalid usage type = %d",
               pParam->iUsageType);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }
  // One conflicting feature is enough to switch off all three. Clearing bIsLosslessLink also has
  // an effect at the end of the function, where CheckRefFrameLimitation then expects 2 long-term
  // references instead of 4 for screen content.
  if (pParam->bEnablePreMemOpt && (pParam->bEnableBackgroundDetection ||
                                   pParam->bEnableSceneChangeDetect || pParam->bIsLosslessLink)) {
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "ParamValidation(), BackgroundDetection(%d) or SceneChangeDetect(%d) or "
               "bIsLosslessLink(%d) is not supported for bEnablePreMemOpt, auto turned off",
               pParam->bEnableBackgroundDetection, pParam->bEnableSceneChangeDetect,
               pParam->bIsLosslessLink);
    pParam->bEnableBackgroundDetection = false;
    pParam->bEnableSceneChangeDetect = false;
    pParam->bIsLosslessLink = false;
  }

  // Screen content has its own set of permitted tools, and it takes one spatial layer. Every other
  // usage type goes through the else branch, which switches off the screen-only tool and decides
  // whether bMdLocalSad may stay.
  if (pParam->iUsageType == USAGE_SCREEN_REALTIME) {
    if (pParam->iSpatialLayerNum > 1) {
      EncoderLog(pLog, LOG_LEVEL_ERROR,
                 "ParamValidation(),Invalid the number of Spatial layer(%d)for screen content",
                 pParam->iSpatialLayerNum);
      return ENC_RETURN_UNSUPPORTED_PARA;
    }
    if (pParam->bEnableBackgroundDetection) {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "ParamValidation(), BackgroundDetection(%d) is not supported yet for screen "
                 "content, auto turned off",
                 pParam->bEnableBackgroundDetection);
      pParam->bEnableBackgroundDetection = false;
    }
    if (pParam->bSCCOpt) {
      EncoderLog(pLog, LOG_LEVEL_INFO, "ParamValidation(), SCCOpt is turned on for screen content");
    } else {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "ParamValidation(), SCCOpt is not turned on for screen content");
    }
    if (!pParam->bEnableSceneChangeDetect) {
      pParam->bEnableSceneChangeDetect = true;
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "ParamValidation(), screen change detection should be turned on, change "
                 "bEnableSceneChangeDetect as true, but not take effect since JC_SCC_SCD_OFF !");
    }
    // IBC is optional, so its absence only gives a warning. When it is on it needs CABAC, which is
    // turned on here, ahead of the trellis check that reads the same flag.
    if (!pParam->bEnableIBC) {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "ParamValidation(), bEnableIBC is not turned on for screen content");
    } else if (!pParam->iEntropyCodingModeFlag) {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "ParamValidation(), iEntropyCodingModeFlag should be turned on for screen content "
                 "nonNorm change, auto turned on!");
      pParam->iEntropyCodingModeFlag = 1;
    }
    // Either tool restricts the encoder to the low complexity mode and to the 4x4 transform.
    // Because the mode is changed here, the sub-pixel check further down also reduces
    // iSubPelRefine to 1 in the same call.
    if (pParam->bEnableIBC || pParam->bSCCOpt) {
      if (pParam->iComplexityMode != LOW_COMPLEXITY) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "ParamValidation(), iComplexityMode should be equal to 0 for screen content "
                   "nonNorm change, auto turned off");
        pParam->iComplexityMode = LOW_COMPLEXITY;
      }
      if (pParam->bTrans8x8) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "ParamValidation(), transform 8x8 should be equal to 0 for screen content "
                   "nonNorm change, auto turned off");
        pParam->bTrans8x8 = false;
      }
    }
    pParam->bMdLocalSad = false;
  } else {
    if (pParam->bEnableIBC) {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "ParamValidation(), bEnableIBC are not supported yet for camera mode, auto turned "
                 "off");
      pParam->bEnableIBC = false;
    }
    bool bSliced = false;
    for (const SSpatialLayerParam& sLayer : pParam->sSpatialLayers) {
      if (sLayer.sSliceArgument.uiSliceMode != SM_SINGLE_SLICE) bSliced = true;
    }
    // For camera content bMdLocalSad survives only with quality rate control, no background
    // detection, no adaptive quantisation, a complexity mode no higher than 0 and single slices.
    // One condition that fails clears it without a message.
    if (pParam->bEnableBackgroundDetection || pParam->bEnableAdaptiveQuant ||
        pParam->iRCMode != RC_QUALITY_MODE || bSliced || pParam->iComplexityMode > 0) {
      pParam->bMdLocalSad = false;
    }
  }

  // This SAO depends on CABAC, so CABAC is switched on instead of SAO being switched off. It has
  // to precede the trellis check, which would otherwise turn trellis off for a record that ends up
  // with CABAC anyway.
  if (pParam->bEnableNsSao && !pParam->iEntropyCodingModeFlag) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "ParamValidation(), iEntropyCodingModeFlag should be turned on for non standard "
               "SAO, auto turned on!");
    pParam->iEntropyCodingModeFlag = 1;
  }
  if (pParam->iTLWIdx != 0 && pParam->iTLWIdx != 1) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "ParamValidation(), iTLWIdx!=0 && !=1, auto set to 0!");
    pParam->iTLWIdx = 0;
  }
  // A value outside the range becomes 1, the lowest, not the nearest bound: 9 gives 1, not 7. The
  // low complexity mode also permits just 1, so there a valid 5 is reduced as well.
  if (pParam->iSubPelRefine < 1 || pParam->iSubPelRefine > 7) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "ParamValidation(), iSubPelRefine range from [1, 7], change iSubPelRefine to 1");
    pParam->iSubPelRefine = 1;
  } else if (pParam->iComplexityMode == LOW_COMPLEXITY && pParam->iSubPelRefine > 1) {
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "ParamValidation(), In LOW_COMPLEXITY Mode, iSubPelRefine set equal to 1");
    pParam->iSubPelRefine = 1;
  }

  // Trellis needs CABAC and cannot be combined with IBC. IBC was cleared above for camera content,
  // so the second test can only apply to screen content.
  if (pParam->bTrellis && !pParam->iEntropyCodingModeFlag) {
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "ParamValidation(), RDOQ only support cabac encoding mode, set bTrellis to false !!");
    pParam->bTrellis = pParam->bTrellisIntraScreen = pParam->bTrellisISlice = false;
  }
  if (pParam->bTrellis && pParam->bEnableIBC) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "ParamValidation(), In Screen Content Coding mode, close bTrellis!!");
    pParam->bTrellis = pParam->bTrellisIntraScreen = pParam->bTrellisISlice = false;
  }
  // The two narrower trellis flags have no meaning without the main one. This also catches a
  // record that came in with bTrellis off but one of the others on.
  if (!pParam->bTrellis) {
    pParam->bTrellisIntraScreen = pParam->bTrellisISlice = false;
    EncoderLog(pLog, LOG_LEVEL_INFO, "ParamValidation(),Intra trellis off when trellis off");
  }
  // H.264 limits the chroma QP offset to -12 to 12. A value outside is dropped to 0, not moved to
  // the nearest bound.
  if (pParam->iChromaQpOffset < -12 || pParam->iChromaQpOffset > 12) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "ParamValidation(), chroma qp offset must be in range [-12, 12], change "
               "iChromaQpOffset to 0");
    pParam->iChromaQpOffset = 0;
  }

  // Spatial layers must be stored from smallest to largest. Each neighbouring pair is compared in
  // both dimensions, so 640 by 480 below 1280 by 360 is refused although the area grows. Equal
  // sizes pass.
  for (int32_t i = 1; i < pParam->iSpatialLayerNum; ++i) {
    const SSpatialLayerParam& sLower = pParam->sSpatialLayers[i - 1];
    const SSpatialLayerParam& sUpper = pParam->sSpatialLayers[i];
    if (sLower.iVideoWidth > sUpper.iVideoWidth || sLower.iVideoHeight > sUpper.iVideoHeight) {
      EncoderLog(pLog, LOG_LEVEL_ERROR,
                 "ParamValidation,Invalid resolution layer(%d) resolution(%d x %d) should be less "
                 "than the upper spatial layer resolution(%d x %d) ",
                 i, sLower.iVideoWidth, sLower.iVideoHeight, sUpper.iVideoWidth,
                 sUpper.iVideoHeight);
      return ENC_RETURN_UNSUPPORTED_PARA;
    }
  }
  // These are the ranges H.264 allows: 0 to 2 for the filter control and -6 to 6 for the two
  // offsets, which are coded at half their value.
  if (pParam->iLoopFilterDisableIdc < 0 || pParam->iLoopFilterDisableIdc > 2 ||
      pParam->iLoopFilterAlphaC0Offset < -6 || pParam->iLoopFilterAlphaC0Offset > 6 ||
      pParam->iLoopFilterBetaOffset < -6 || pParam->iLoopFilterBetaOffset > 6) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "ParamValidation, Invalid iLoopFilterDisableIdc(%d) or iLoopFilterAlphaC0Offset(%d) "
               "or iLoopFilterBetaOffset(%d)!",
               pParam->iLoopFilterDisableIdc, pParam->iLoopFilterAlphaC0Offset,
               pParam->iLoopFilterBetaOffset);
    return ENC_RETURN_UNSUPPORTED_PARA;
  }

  for (int32_t i = 0; i < pParam->iSpatialLayerNum; ++i) {
    SLayerCodingState& sState = pParam->asLayerState[i];
    // Layers can drop frames but not add them, so the output rate may not exceed the input rate.
    // Refusing rates near zero here also protects PowerOfTwoRatio from a division by zero.
    if (sState.fOutputFrameRate > sState.fInputFrameRate ||
        FrameRateNearZero(sState.fInputFrameRate) || FrameRateNearZero(sState.fOutputFrameRate)) {
      EncoderLog(pLog, LOG_LEVEL_ERROR,
                 "Invalid settings in input frame rate(%.6f) or output frame rate(%.6f) of layer "
                 "#%d config file..",
                 sState.fInputFrameRate, sState.fOutputFrameRate, i);
      return ENC_RETURN_INVALIDINPUT;
    }
    // Only halvings of the input rate are accepted. 30 in and 7.5 out stay as they are; 30 in and
    // 20 out become 30 and 30.
    if (!PowerOfTwoRatio(sState.fInputFrameRate, sState.fOutputFrameRate)) {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "AUTO CORRECT: Invalid settings in input frame rate(%.6f) and output frame "
                 "rate(%.6f) of layer #%d config file: iResult of output frame rate divided by "
                 "input frame rate should be power of 2(i.e,in/pOut=2^n). \n Auto correcting "
                 "Output Framerate to Input Framerate %f!\n",
                 sState.fInputFrameRate, sState.fOutputFrameRate, i, sState.fInputFrameRate);
      sState.fOutputFrameRate = sState.fInputFrameRate;
      // The layer's own frame rate has to follow the correction, because CheckLayerBitrate
      // compares the bitrate with it shortly afterwards.
      pParam->sSpatialLayers[i].fFrameRate = sState.fInputFrameRate;
    }
  }

  // With rate control disabled the whole block is skipped: bitrates are not checked, levels are
  // not raised to fit them, and the QP range is left as given.
  if (pParam->iRCMode != RC_DISABLED_MODE) {
    if (pParam->iRCMode < RC_QUALITY_MODE || pParam->iRCMode > RC_TIMESTAMP_MODE) {
      EncoderLog(pLog, LOG_LEVEL_ERROR, "ParamValidation(),Invalid iRCMode = %d", pParam->iRCMode);
      return ENC_RETURN_UNSUPPORTED_PARA;
    }
    if (pParam->iTargetBitrate <= 0) {
      EncoderLog(pLog, LOG_LEVEL_ERROR, "Invalid bitrate settings in total configure, bitrate= %d",
                 pParam->iTargetBitrate);
      return ENC_RETURN_INVALIDINPUT;
    }
    // A 64-bit sum, since two layers of 1500000000 already exceed an int32_t. CheckLayerBitrate
    // has shown each term to be positive.
    int64_t iLayerSum = 0;
    for (int32_t i = 0; i < pParam->iSpatialLayerNum; ++i) {
      SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
      if (CheckLayerBitrate(pLog, &sLayer, i) != ENC_RETURN_SUCCESS) {
        return ENC_RETURN_INVALIDINPUT;
      }
      iLayerSum += sLayer.iSpatialBitrate;
    }
    // The layers may use less than the total but not more: 500000 and 1500000 need a total of at
    // least 2000000.
    if (iLayerSum > pParam->iTargetBitrate) {
      EncoderLog(pLog, LOG_LEVEL_ERROR,
                 "Invalid settings in bitrate. the sum of each layer bitrate(%lld) is larger than "
                 "total bitrate setting(%d)",
                 static_cast<long long>(iLayerSum), pParam->iTargetBitrate);
      return ENC_RETURN_INVALIDINPUT;
    }
    if ((pParam->iRCMode == RC_QUALITY_MODE || pParam->iRCMode == RC_BITRATE_MODE ||
         pParam->iRCMode == RC_TIMESTAMP_MODE) &&
        !pParam->bEnableFrameSkip) {
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "bEnableFrameSkip = %d,bitrate can't be controlled for RC_QUALITY_MODE,"
                 "RC_BITRATE_MODE and RC_TIMESTAMP_MODE without enabling skip frame.",
                 pParam->bEnableFrameSkip);
    }
    // The two bounds are a pair: if either is not positive, both are replaced. Camera content gets
    // 12 to 42; screen content gets 8 to 35 with bSCCOpt and 26 to 35 without it.
    if (pParam->iMaxQp <= 0 || pParam->iMinQp <= 0) {
      int32_t iMin = 12;
      int32_t iMax = 42;
      if (pParam->iUsageType == USAGE_SCREEN_REALTIME) {
        iMin = pParam->bSCCOpt ? 8 : 26;
        iMax = 35;
      }
      EncoderLog(pLog, LOG_LEVEL_WARNING, "Change QP Range from(%d,%d) to (%d,%d)",
                 pParam->iMinQp, pParam->iMaxQp, iMin, iMax);
      pParam->iMinQp = iMin;
      pParam->iMaxQp = iMax;
    }
    // The lower bound is clamped first because the upper one is then measured against it, which
    // keeps the range from being empty. A minimum of 30 with a maximum of 20 becomes 30 to 30, and
    // 5 with 6 becomes 8 to 8.
    pParam->iMinQp = pParam->iMinQp < 8 ? 8 : (pParam->iMinQp > MAX_QP ? MAX_QP : pParam->iMinQp);
    pParam->iMaxQp = pParam->iMaxQp < pParam->iMinQp
                         ? pParam->iMinQp
                         : (pParam->iMaxQp > MAX_QP ? MAX_QP : pParam->iMaxQp);
  }

  // Runs last because it reads the usage type and the lossless-link flag after the corrections
  // above. The strict form refuses an explicit reference count that is too small; asking for -1
  // lets the function choose.
  if (CheckRefFrameLimitation(pLog, pParam, true) != ENC_RETURN_SUCCESS) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "KestCheckRefFrameLimitation failed");
    return ENC_RETURN_INVALIDINPUT;
  }
  return ENC_RETURN_SUCCESS;
}

// Derives the number of reference pictures from the GOP size, the long-term references and the
// usage type. With bStrict a count that was set too low is an error; without it the count is
// raised. iLTRRefNum is adjusted before that decision, so it may have changed even when the call
// fails.
int32_t CheckRefFrameLimitation(const LogHeader* pLog, SKestSvcCodingParam* pParam, bool bStrict) {
  const bool bScreen = pParam->iUsageType == USAGE_SCREEN_REALTIME;
  const bool bLossless = bScreen && pParam->bIsLosslessLink;
  // The long-term count is not free: 4 for screen content on a lossless link, 2 otherwise. An
  // asked value that differs is overwritten, and it becomes 0 when long-term reference is off.
  const int32_t iExpectedLtr = bLossless ? 4 : 2;
  if (pParam->bEnableLongTermReference) {
    if (pParam->iLTRRefNum != iExpectedLtr) {
      EncoderLog(pLog, LOG_LEVEL_WARNING,
                 "iLTRRefNum(%d) does not equal to currently supported %d, will be reset",
                 pParam->iLTRRefNum, iExpectedLtr);
      pParam->iLTRRefNum = iExpectedLtr;
    }
  } else {
    pParam->iLTRRefNum = 0;
  }
  // The short-term share. It grows with the logarithm of the GOP size for a lossless screen link
  // with long-term references not led by the encoder, and with half the GOP size otherwise. A GOP
  // of 8 gives 3 in the first case and 4 in the second. A GOP of 1 would give 0, hence the minimum
  // of 1.
  int32_t k = (bLossless && pParam->bEnableLongTermReference && !pParam->bEncInitiativeLTR)
                  ? Log2Floor(pParam->uiGopSize)
                  : static_cast<int32_t>(pParam->uiGopSize / 2);
  if (k < 1) k = 1;
  int32_t iNeeded = 1;
  // With an intra period of 1 nothing refers back, so one picture is enough. Otherwise both shares
  // are added and capped: a camera GOP of 16 with long-term reference needs 8 + 2 = 10 and is cut
  // to 6; a lossless screen GOP of 8 needs 3 + 4 = 7, within its cap of 8.
  if (pParam->uiIntraPeriod != 1) {
    const int32_t iCap = bLossless ? 8 : 6;
    iNeeded = k + pParam->iLTRRefNum;
    iNeeded = iNeeded < 1 ? 1 : (iNeeded > iCap ? iCap : iNeeded);
  }
  // -1 means the caller leaves the choice to this function. It has to be replaced before the
  // comparison below, where it would count as too small.
  if (pParam->iNumRefFrame == -1) pParam->iNumRefFrame = iNeeded;
  if (pParam->iNumRefFrame < iNeeded) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "iNumRefFrame(%d) setting does not support the temporal and LTR setting, will be "
               "reset to %d",
               pParam->iNumRefFrame, iNeeded);
    if (bStrict) return ENC_RETURN_UNSUPPORTED_PARA;
    pParam->iNumRefFrame = iNeeded;
  }
  // The maximum follows a larger asked count before iNumRefFrame is overwritten at the end. If 3
  // pictures are needed and 5 were asked for, the maximum becomes at least 5 while the count in
  // use becomes 3. Moving that last assignment up would lose the request.
  if (pParam->iNumRefFrame > pParam->iMaxNumRefFrame) {
    pParam->iMaxNumRefFrame = pParam->iNumRefFrame;
  }
  // No stream may hold more reference pictures than H.264 allows; each one is also a picture
  // buffer to allocate.
  if (pParam->iMaxNumRefFrame > MAX_REF_PIC_COUNT) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "iMaxNumRefFrame(%d) exceeds the %d reference pictures a stream may hold, capped",
               pParam->iMaxNumRefFrame, MAX_REF_PIC_COUNT);
    pParam->iMaxNumRefFrame = MAX_REF_PIC_COUNT;
  }
  pParam->iNumRefFrame = iNeeded;
  return ENC_RETURN_SUCCESS;
}

// Works out how many threads can be used and writes the result back into the record. The three
// output pointers may be null. It needs the layer sizes to be filled in, since a fixed slice count
// is checked against them again.
int32_t GetMultipleThreadIdc(const LogHeader* pLog, SKestSvcCodingParam* pParam,
                             int32_t* pMaxSliceCount, int32_t* pCacheLineSize,
                             uint32_t* pCpuFeatures) {
  int32_t iCores = 0;
  const uint32_t uiFeatures = DetectCpuFeatures(&iCores);
  if (pCpuFeatures != nullptr) *pCpuFeatures = uiFeatures;
  if (pCacheLineSize != nullptr) *pCacheLineSize = 16;

  int32_t iThreads = pParam->iMultipleThreadIdc;
  // 0 means automatic. If feature detection did not report a core count, a second query is made,
  // and one thread is the last resort.
  if (iThreads == 0) {
    if (iCores == 0) EncGetCpuCoreCount(&iCores);
    iThreads = iCores < 1 ? 1 : iCores;
  }
  iThreads = iThreads < 1 ? 1 : (iThreads > kMaxSliceThreads ? kMaxSliceThreads : iThreads);

  // pMaxSliceCount is both input and output: a positive value passed in is the least the result
  // can be. Null, 0 or a negative value starts the search at 1.
  int32_t iMaxSlices = pMaxSliceCount != nullptr && *pMaxSliceCount > 0 ? *pMaxSliceCount : 1;
  for (int32_t i = 0; i < pParam->iSpatialLayerNum && i < MAX_SPATIAL_LAYER_NUM; ++i) {
    SSpatialLayerParam& sLayer = pParam->sSpatialLayers[i];
    SSliceArgumentParam& sArg = sLayer.sSliceArgument;
    int32_t iLayerSlices = 0;
    // Estimates how many slices the layer can have. A fixed count is validated again, which also
    // resolves a count of 0 and may turn the layer into a single slice. Size-limited slices depend
    // on the coded data, so their number is not known in advance and the maximum is assumed.
    switch (sArg.uiSliceMode) {
      case SM_FIXEDSLCNUM_SLICE:
        if (SliceArgumentValidationFixedSliceMode(pLog, &sArg, pParam->iRCMode, sLayer.iVideoWidth,
                                                  sLayer.iVideoHeight) != ENC_RETURN_SUCCESS) {
          EncoderLog(pLog, LOG_LEVEL_ERROR, "GetMultipleThreadIdc(), InitSliceSettings failed.");
          return ENC_RETURN_MEMALLOCERR;
        }
        iLayerSlices = static_cast<int32_t>(sArg.uiSliceNum);
        break;
      case SM_SIZELIMITED_SLICE:
        iLayerSlices = MAX_SLICES_NUM;
        break;
      default:
        iLayerSlices = static_cast<int32_t>(sArg.uiSliceNum);
        break;
    }
    if (iLayerSlices > iMaxSlices) iMaxSlices = iLayerSlices;
  }
  // A thread works on a slice, so more threads than slices would have nothing to do. On 8 cores
  // the count is first cut to 4; with at most 2 slices in any layer it becomes 2.
  if (iThreads > iMaxSlices) iThreads = iMaxSlices;
  pParam->iMultipleThreadIdc = static_cast<uint16_t>(iThreads);
  // Value 0 filters across slice edges and so needs the neighbouring slice to be finished; value 2
  // leaves those edges out, which lets slices be filtered independently. This must use the final
  // thread count, so that a record reduced to one thread keeps the full filter.
  if (iThreads != 1 && pParam->iLoopFilterDisableIdc == 0) pParam->iLoopFilterDisableIdc = 2;
  if (pMaxSliceCount != nullptr) *pMaxSliceCount = iMaxSlices;
  return ENC_RETURN_SUCCESS;
}

}  // namespace h264enc
