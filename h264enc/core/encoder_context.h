// The encoder context: the one record every part of the encoder reads and writes while a picture
// is coded, built from a validated parameter record and freed in reverse. Caller's thread.
#pragma once

#include <stdint.h>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/encoder_log.h"
#include "h264enc/core/svc_coding_param.h"

namespace h264enc {

struct SLayerStatistics {
  uint32_t uiLayerWidth;
  uint32_t uiLayerHeight;
  float fAverageEncodeMs;
  int32_t iLatestEncodeMs;
  float fAverageFrameRate;
  float fLatestFrameRate;
  uint32_t uiLatestBitRate;
  uint32_t uiLastFrameQp;
  uint32_t uiInputFrameCount;
  uint32_t uiSkippedFrameCount;
  uint32_t uiResolutionChangeTimes;
  uint32_t uIDRReqNum;
  uint32_t uIDRSentNum;
  uint32_t uLTRSentNum;
  uint64_t iTotalEncodedBytes;  // since the last report
  uint64_t iLastStatBytes;
  uint64_t iLastStatFrameCount;
  int32_t aiMbModeRatio[4];
};

constexpr int32_t kDefaultStatisticsLogInterval = 5000;

struct EncoderContext {
  LogHeader sLogCtx;  // first, so the context logs like the logger
  SKestSvcCodingParam* pSvcParam;
  EncoderMemory* pMemory;
  uint32_t uiCpuFeatures;
  uint16_t iWorkerThreadCount;
  int32_t iMaxSliceCount;

  SLayerStatistics sStatistics[MAX_SPATIAL_LAYER_NUM];
  int32_t iStatisticsLogInterval;  // ms
  int64_t iLastStatisticsTs;
  int64_t iStatStartTs;  // time stamp of the first encoded picture, 0 until then

  int64_t iLastTimeStamp;  // -1 until the first picture
  int32_t iGlobalQp;
  bool bDeliveryFlag;
  bool bWindowStarted;  // the maximum-rate window
};

// Validates the record (in place), works out the temporal settings and thread count, then builds
// the context. 0, 1 for a null argument or a failed allocation, or the failing step's code; on
// failure *ppCtx stays null and everything built is freed.
int32_t KestInitEncoderExt(EncoderContext** ppCtx, SKestSvcCodingParam* pCodingParam,
                           const LogHeader* pLogCtx, const void* pExistingParaSetState);
// Frees the context and nulls the pointer; null does nothing.
void KestUninitEncoderExt(EncoderContext** ppCtx);

// One input picture into one access unit; 0 on success or skip, else an internal result code.
int32_t KestEncoderEncodeExt(EncoderContext* pCtx, SFrameOutputInfo* pFbi,
                             const SInputPicture* pSrcPic, int32_t* pRcArgument);

}  // namespace h264enc
