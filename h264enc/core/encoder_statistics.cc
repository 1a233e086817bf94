/*
 * Keeps running per-layer counters in the encoder context and turns them into rates when enough
 * time has passed between time stamps. UpdateStatistics sums up the output record for each layer
 * through LayerOfFrame, updates counts and averages, and returns early until the log interval is
 * reached. On a report it computes the rates, logs through LogStatistics and only then clears the
 * byte totals for the next interval.
 */
#include "h264enc/core/encoder_statistics.h"

#include <inttypes.h>
#include <string.h>

namespace h264enc {

namespace {

// The first picture is counted but adds no time, so early averages read too high: 2 pictures 33 ms
// apart would give 60 fps.
constexpr int64_t kAverageRateWarmupMs = 800;

// The defaults describe a layer without output: no matching entry means a skipped picture of zero
// bytes.
struct LayerPicture {
  int32_t eFrameType = videoFrameTypeSkipped;
  uint64_t uiBytes = 0;
};

// A layer may have several entries in the record: their bytes add up, and the last matching entry
// decides the type. The entry count is clamped to the array's bounds first.
LayerPicture LayerOfFrame(const SFrameOutputInfo& sFbi, int32_t iSpatialId) {
  LayerPicture sPicture;
  const int32_t iLayers =
      sFbi.iLayerNum < 0 ? 0 : (sFbi.iLayerNum > MAX_LAYER_NUM_OF_FRAME ? MAX_LAYER_NUM_OF_FRAME
                                                                       : sFbi.iLayerNum);
  for (int32_t i = 0; i < iLayers; ++i) {
    const SLayerOutputInfo& sLayer = sFbi.asLayerOutput[i];
    if (sLayer.uiLayerKind != 1 || sLayer.uiSpatialId != iSpatialId) continue;
    sPicture.eFrameType = sLayer.eFrameCodingType;
    if (sLayer.pNalLengthInByte == nullptr) continue;
    for (int32_t n = 0; n < sLayer.iNalCount; ++n) {
      // A negative length added to the unsigned sum would wrap it to a huge value.
      if (sLayer.pNalLengthInByte[n] > 0) sPicture.uiBytes += sLayer.pNalLengthInByte[n];
    }
  }
  return sPicture;
}

// The cast drops the fraction toward zero, so a limit of 5 is passed only from 6 on: 24.5 against
// 30 gives -5, 24 gives -6.
int32_t TruncatedDifference(float a, float b) { return static_cast<int32_t>(a - b); }

}  // namespace

void UpdateStatistics(EncoderContext* pCtx, const SFrameOutputInfo& sFbi, int32_t iElapsedMs) {
  if (pCtx == nullptr || pCtx->pSvcParam == nullptr) return;
  const SKestSvcCodingParam& sParam = *pCtx->pSvcParam;
  const int32_t iLayers = sParam.iSpatialLayerNum < 1 ? 1
                          : sParam.iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM ? MAX_SPATIAL_LAYER_NUM
                                                                           : sParam.iSpatialLayerNum;
  const int64_t t = sFbi.uiPictureTimeStamp;
  for (int32_t i = 0; i < iLayers; ++i) {
    SLayerStatistics& sStat = pCtx->sStatistics[i];
    const LayerPicture sPicture = LayerOfFrame(sFbi, i);
    sStat.iLatestEncodeMs = iElapsedMs;
    const uint32_t uiWidth = static_cast<uint32_t>(sParam.asLayerState[i].iUnalignedWidth);
    const uint32_t uiHeight = static_cast<uint32_t>(sParam.asLayerState[i].iUnalignedHeight);
    // A stored size of 0x0 means no picture yet, so the first size is not a change.
    if ((sStat.uiLayerWidth != 0 || sStat.uiLayerHeight != 0) &&
        (sStat.uiLayerWidth != uiWidth || sStat.uiLayerHeight != uiHeight)) {
      ++sStat.uiResolutionChangeTimes;
    }
    sStat.uiLayerWidth = uiWidth;
    sStat.uiLayerHeight = uiHeight;

    const bool bSkipped = sPicture.eFrameType == videoFrameTypeSkipped;
    if (bSkipped) ++sStat.uiSkippedFrameCount;
    ++sStat.uiInputFrameCount;
    // Running mean over coded pictures: a mean of 20 ms and a second picture of 30 ms give 20 +
    // (30 - 20) / 2 = 25. The check keeps the divisor at 1 or more.
    if (!bSkipped && sStat.uiInputFrameCount > sStat.uiSkippedFrameCount) {
      const float fCoded = static_cast<float>(sStat.uiInputFrameCount - sStat.uiSkippedFrameCount);
      sStat.fAverageEncodeMs += (static_cast<float>(iElapsedMs) - sStat.fAverageEncodeMs) / fCoded;
    }
    // The start is shared by all layers, and zero means not set. When layer 0 sets it, later
    // layers in the same call find no time elapsed.
    if (pCtx->iStatStartTs == 0) {
      pCtx->iStatStartTs = t;
    } else if (t > pCtx->iStatStartTs + kAverageRateWarmupMs) {
      sStat.fAverageFrameRate = static_cast<float>(
          static_cast<double>(sStat.uiInputFrameCount) * 1000.0 /
          static_cast<double>(t - pCtx->iStatStartTs));
    }
    if (sPicture.eFrameType == videoFrameTypeIDR || sPicture.eFrameType == videoFrameTypeIntra) {
      ++sStat.uIDRSentNum;
    }
    sStat.iTotalEncodedBytes += sPicture.uiBytes;
    // Rate control's macroblock figures of the layer's last picture.
    if (pCtx->pKestSvcRc != nullptr) {
      memcpy(sStat.aiMbModeRatio, pCtx->pKestSvcRc[i].aiMbModeRatio, sizeof(sStat.aiMbModeRatio));
    }
  }

  // One report for all layers, so every layer's rates cover the same interval.
  const int64_t iElapsed = t - pCtx->iLastStatisticsTs;
  // A time stamp that goes back gives a negative difference, which returns here for an interval of
  // zero or more and keeps the last report's time.
  if (iElapsed < pCtx->iStatisticsLogInterval) return;
  for (int32_t i = 0; i < iLayers; ++i) {
    SLayerStatistics& sStat = pCtx->sStatistics[i];
    // Seconds in floating point; an interval that is not positive gives no rates at all.
    if (iElapsed > 0) {
      const double s = static_cast<double>(iElapsed) / 1000.0;
      sStat.fLatestFrameRate = static_cast<float>(
          static_cast<double>(sStat.uiInputFrameCount - sStat.iLastStatFrameCount) / s);
      // The total covers only the time since the last report: 31000 bytes in 1.023 s give 242424
      // bit/s. The cap avoids an out-of-range conversion, which is undefined.
      const double dBitRate = static_cast<double>(sStat.iTotalEncodedBytes) * 8.0 / s;
      sStat.uiLatestBitRate =
          dBitRate >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(dBitRate);
      if (TruncatedDifference(sStat.fLatestFrameRate, sParam.fMaxFrameRate) > 30 ||
          TruncatedDifference(sStat.fLatestFrameRate, sParam.fMaxFrameRate) < -30) {
        EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
                   "Actual input fLatestFrameRate = %f is quite different from framerate in "
                   "setting %f, please check setting or timestamp unit (ms), cur_Ts = %" PRId64
                   " start_Ts = %" PRId64,
                   sStat.fLatestFrameRate, sParam.fMaxFrameRate, t, pCtx->iLastStatisticsTs);
      }
      if ((sParam.iRCMode == RC_QUALITY_MODE || sParam.iRCMode == RC_BITRATE_MODE) &&
                 sStat.fLatestFrameRate > 0 &&
                 (TruncatedDifference(sStat.fLatestFrameRate, sParam.fMaxFrameRate) > 5 ||
                  TruncatedDifference(sStat.fLatestFrameRate, sParam.fMaxFrameRate) < -5)) {
        EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
                   "Actual input framerate %f is different from framerate in setting %f, suggest "
                   "to use other rate control modes",
                   sStat.fLatestFrameRate, sParam.fMaxFrameRate);
      }
    }
    sStat.iLastStatBytes = sStat.iTotalEncodedBytes;
    sStat.iLastStatFrameCount = sStat.uiInputFrameCount;
  }
  // Set after the loop because the warning above prints the old value as the interval's start.
  pCtx->iLastStatisticsTs = t;
  LogStatistics(pCtx, t, iLayers - 1);
  // Cleared after logging, so the log shows the bytes of the interval just ended; the frame counts
  // keep running.
  for (int32_t i = 0; i < iLayers; ++i) pCtx->sStatistics[i].iTotalEncodedBytes = 0;
}

void LogStatistics(const EncoderContext* pCtx, int64_t t, int32_t iLastLayer) {
  if (pCtx == nullptr) return;
  // A negative last layer logs nothing; one too large stops at the array's bound.
  for (int32_t i = 0; i <= iLastLayer && i < MAX_SPATIAL_LAYER_NUM; ++i) {
    const SLayerStatistics& sStat = pCtx->sStatistics[i];
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_INFO,
               "EncoderStatistics: SpatialId = %d,%dx%d, SpeedInMs: %f, fAverageFrameRate=%f, "
               "LastFrameRate=%f, LatestBitRate=%d, LastFrameQP=%d, uiInputFrameCount=%d, "
               "uiSkippedFrameCount=%d, uiResolutionChangeTimes=%d, uIDRReqNum=%d, "
               "uIDRSentNum=%d, uLTRSentNum=NA, iTotalEncodedBytes=%" PRIu64 " at Ts = %" PRId64,
               i, sStat.uiLayerWidth, sStat.uiLayerHeight, sStat.fAverageEncodeMs,
               sStat.fAverageFrameRate, sStat.fLatestFrameRate, sStat.uiLatestBitRate,
               sStat.uiLastFrameQp, sStat.uiInputFrameCount, sStat.uiSkippedFrameCount,
               sStat.uiResolutionChangeTimes, sStat.uIDRReqNum, sStat.uIDRSentNum,
               sStat.iTotalEncodedBytes, t);
  }
}

}  // namespace h264enc
