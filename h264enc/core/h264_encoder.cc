/*
 * Turns a caller's configuration into a running H.264 encoder, feeds it pictures and reads its
 * settings and statistics back. Both initialise entries lay the caller's values over defaults,
 * then share one routine that checks them, derives the dependent ones and builds the context. That
 * context and m_bInitialFlag are the state the methods share; encoding, parameter-set output and
 * option reads refuse to work before both are in place. Each picture is checked, coded against the
 * context, then either counted in the statistics or answered with an emptied output and a forced
 * IDR. Uninitialize undoes the setup and is also the cleanup for failed and repeated
 * initialisation.
 */
#include "h264enc/core/h264_encoder.h"

#include <atomic>
#include <new>
#include <string.h>
#include <time.h>

#include "h264enc/common/encoder_log.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/encoder_statistics.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/svc_coding_param.h"

namespace h264enc {

namespace {

// The version text of the two version lines.
constexpr const char kVersionText[] = "";

// Atomic, so encoders created on different threads at once still draw different ids. fetch_add
// returns the value before the increment, which makes the first id 1.
std::atomic<uint32_t> g_uiNextEncoderId{1};

// Milliseconds on a clock that setting the system time doesn't move, so a difference of two
// readings can't go negative. The nanoseconds are cut, not rounded: 2 s and 345678901 ns give
// 2345.
int64_t MonotonicMs() {
  struct timespec sNow;
  clock_gettime(CLOCK_MONOTONIC, &sNow);
  return static_cast<int64_t>(sNow.tv_sec) * 1000 + sNow.tv_nsec / 1000000;
}

// Counts the halvings until the value reaches 1: 8 goes 4, 2, 1 and gives 3, while 5 gives 2. Both
// 0 and 1 give 0, as the loop doesn't run.
int32_t Log2Floor(uint32_t uiValue) {
  int32_t iLog = 0;
  while (uiValue > 1) {
    uiValue >>= 1;
    ++iLog;
  }
  return iLog;
}

// The long-term reference count and, when automatic, the reference count the group of pictures
// needs.
void SetReferenceCounts(SKestSvcCodingParam* pCfg) {
  const int32_t g = static_cast<int32_t>(pCfg->uiGopSize);
  const int32_t h = g / 2;
  // -1 asks for an automatic count. An explicit iNumRefFrame is left as it is, but iLTRRefNum is
  // overwritten in either case.
  const bool bAuto = pCfg->iNumRefFrame == -1;
  if (pCfg->iUsageType == USAGE_SCREEN_REALTIME) {
    if (pCfg->bEnableLongTermReference) {
      if (pCfg->bIsLosslessLink) {
        pCfg->iLTRRefNum = 4;
        const int32_t iLog = Log2Floor(pCfg->uiGopSize);
        // Four long-term references plus one per halving of the group, at least one: a group of 8
        // gives 4 + 3 = 7, groups of 1 and 2 both give 5. The cap of 6 used in the other long-term
        // cases doesn't apply on this branch.
        if (bAuto) pCfg->iNumRefFrame = 4 + (iLog > 1 ? iLog : 1);
      } else {
        pCfg->iLTRRefNum = 2;
        if (bAuto) {
          // Half the group plus the two long-term references, with 3 as the floor: groups of 1 and
          // 2 give 3, 4 gives 4, 8 gives 6. A larger group is held at 6.
          const int32_t iCount = h >= 2 ? h + 2 : 3;
          pCfg->iNumRefFrame = iCount > 6 ? 6 : iCount;
        }
      }
    } else {
      pCfg->iLTRRefNum = 0;
      // Without long-term references half the group is enough, but never less than one picture: a
      // group of 1 has h = 0 and still gets 1.
      if (bAuto) pCfg->iNumRefFrame = h > 1 ? h : 1;
    }
    return;
  }
  pCfg->iLTRRefNum = pCfg->bEnableLongTermReference ? 2 : 0;
  if (bAuto) {
    // For other content the long-term share is 2 or 0. A group of 8 gives 2 + 4 = 6 with long-term
    // references and 4 without; a group of 1 gives 3 or 1.
    const int32_t iCount = h >= 2 ? pCfg->iLTRRefNum + h : pCfg->iLTRRefNum + 1;
    pCfg->iNumRefFrame = iCount > 6 ? 6 : iCount;
  }
}

}  // namespace

// The allocation may yield null instead of throwing. A constructor can't report that, so both
// initialise entries test m_pLogger and return cmMemoryError.
CKestH264SVCEncoder::CKestH264SVCEncoder() {
  m_pLogger = new (std::nothrow) EncoderLogger(this, g_uiNextEncoderId.fetch_add(1));
}

// The logger goes last: Uninitialize still writes through it, and the context was set up with a
// pointer to its header.
CKestH264SVCEncoder::~CKestH264SVCEncoder() {
  const LogHeader* pLog = m_pLogger != nullptr ? &m_pLogger->sHeader : nullptr;
  EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::~CKestH264SVCEncoder()");
  Uninitialize();
  delete m_pLogger;
  m_pLogger = nullptr;
}

// Initialises from the short parameter form. A null pParam returns before anything is touched, so
// an encoder that is already running keeps running.
int32_t CKestH264SVCEncoder::Initialize(const SEncodingParamBase* pParam) {
  if (m_pLogger == nullptr) return cmMemoryError;
  const LogHeader* pLog = &m_pLogger->sHeader;
  EncoderLog(pLog, LOG_LEVEL_INFO2, "CKestH264SVCEncoder::InitEncoder(), softh264 codec version = %s",
             kVersionText);
  if (pParam == nullptr) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::Initialize(), invalid argv= 0x%p",
               static_cast<const void*>(pParam));
    return cmInitParaError;
  }
  SKestSvcCodingParam sConfig;
  // Defaults go in first so that settings the short form doesn't carry hold a value before the
  // translation writes over some of them.
  FillDefaultCodingParam(&sConfig);
  if (ParamBaseTranslate(&sConfig, *pParam) != 0) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "CKestH264SVCEncoder::Initialize(), parameter_translation failed.");
    LogParamInfo(sConfig);
    // A failed translation also ends a session that was running before this call; afterwards the
    // encoder has to be initialised again.
    Uninitialize();
    return cmInitParaError;
  }
  return InitializeInternal(&sConfig);
}

// The same path for the extended form, with the same outcomes: null leaves a running encoder
// alone, a failed translation shuts it down.
int32_t CKestH264SVCEncoder::InitializeExt(const SEncodingParamExt* pParam) {
  if (m_pLogger == nullptr) return cmMemoryError;
  const LogHeader* pLog = &m_pLogger->sHeader;
  EncoderLog(pLog, LOG_LEVEL_INFO2, "CKestH264SVCEncoder::InitEncoder(), softh264 codec version = %s",
             kVersionText);
  if (pParam == nullptr) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::InitializeExt(), invalid argv= 0x%p",
               static_cast<const void*>(pParam));
    return cmInitParaError;
  }
  SKestSvcCodingParam sConfig;
  FillDefaultCodingParam(&sConfig);
  if (ParamExtTranslate(&sConfig, *pParam) != 0) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               "CKestH264SVCEncoder::InitializeExt(), parameter_translation failed.");
    LogParamInfo(sConfig);
    Uninitialize();
    return cmInitParaError;
  }
  return InitializeInternal(&sConfig);
}

// Shared end of both entries. It edits pCfg in place, so the adjusted values, not the caller's,
// are what is logged and handed to KestInitEncoderExt. m_pLogger is dereferenced without a test
// because both callers have already made it.
int32_t CKestH264SVCEncoder::InitializeInternal(SKestSvcCodingParam* pCfg) {
  const LogHeader* pLog = &m_pLogger->sHeader;
  if (pCfg == nullptr) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::Initialize(), invalid argv= 0x%p.",
               static_cast<const void*>(pCfg));
    return cmInitParaError;
  }
  if (m_bInitialFlag) {
    EncoderLog(pLog, LOG_LEVEL_WARNING,
               "CKestH264SVCEncoder::Initialize(), reinitialize, m_bInitialFlag= %d.", 1);
    // The old session ends before the new configuration is checked, so a refused reinitialisation
    // leaves no encoder running. Building over the old context without this would lose the pointer
    // to it.
    Uninitialize();
  }
  // Null means no check has failed yet. Each later group of checks runs while it is still null, so
  // the first failure is the one logged, and all of them leave through one exit.
  const char* pFailure = nullptr;
  char aFailure[kLogBufferSize];
  if (pCfg->iSpatialLayerNum < 1 || pCfg->iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM) {
    BoundedPrint(aFailure, sizeof(aFailure),
                 "CKestH264SVCEncoder::Initialize(), invalid iSpatialLayerNum= %d, valid at range "
                 "of [1, %d].",
                 pCfg->iSpatialLayerNum, MAX_SPATIAL_LAYER_NUM);
    pFailure = aFailure;
  }
  if (pFailure == nullptr) {
    // Values below 1 are raised, values above the maximum are refused. What passes is replaced
    // further down by a count derived from the group size, so this range check is its last use as
    // a caller's choice.
    if (pCfg->iTemporalLayerNum < 1) pCfg->iTemporalLayerNum = 1;
    if (pCfg->iTemporalLayerNum > MAX_TEMPORAL_LAYER_NUM) {
      BoundedPrint(aFailure, sizeof(aFailure),
                   "CKestH264SVCEncoder::Initialize(), invalid iTemporalLayerNum= %d, valid at "
                   "range of [1, %d].",
                   pCfg->iTemporalLayerNum, MAX_TEMPORAL_LAYER_NUM);
      pFailure = aFailure;
    }
  }
  if (pFailure == nullptr) {
    const uint32_t g = pCfg->uiGopSize;
    // Must stay first in the chain: it rules out 0, by which the remainder below would divide.
    if (g < 1 || g > static_cast<uint32_t>(MAX_GOP_SIZE)) {
      BoundedPrint(aFailure, sizeof(aFailure),
                   "CKestH264SVCEncoder::Initialize(), invalid uiGopSize= %d, valid at range of "
                   "[1, %d].",
                   g, MAX_GOP_SIZE);
      pFailure = aFailure;
    } else if ((g & (g - 1)) != 0) {
      BoundedPrint(aFailure, sizeof(aFailure),
                   "CKestH264SVCEncoder::Initialize(), invalid uiGopSize= %d, valid at range of "
                   "[1, %d] and yield to power of 2.",
                   g, MAX_GOP_SIZE);
      pFailure = aFailure;
    } else if (pCfg->uiIntraPeriod != 0 && pCfg->uiIntraPeriod < g) {
      BoundedPrint(aFailure, sizeof(aFailure),
                   "CKestH264SVCEncoder::Initialize(), invalid uiIntraPeriod= %d, valid in case it "
                   "equals to 0 for unlimited intra period or exceeds specified uiGopSize= %d.",
                   pCfg->uiIntraPeriod, g);
      pFailure = aFailure;
    } else if (pCfg->uiIntraPeriod % g != 0) {
      BoundedPrint(aFailure, sizeof(aFailure),
                   "CKestH264SVCEncoder::Initialize(), invalid uiIntraPeriod= %d, valid in case it "
                   "equals to 0 for unlimited intra period or exceeds specified uiGopSize= %d also "
                   "multiple of it.",
                   pCfg->uiIntraPeriod, g);
      pFailure = aFailure;
    }
  }
  if (pFailure != nullptr) {
    // The text goes through "%s" so that it is printed as it stands and not read as a format.
    EncoderLog(pLog, LOG_LEVEL_ERROR, "%s", pFailure);
    Uninitialize();
    return cmInitParaError;
  }

  // Runs after the checks because it relies on the group size being a power of two, for which
  // Log2Floor is exact.
  SetReferenceCounts(pCfg);
  if (pCfg->iLtrMarkPeriod == 0) pCfg->iLtrMarkPeriod = 30;
  // Replaces whatever layer count the caller gave. A group of 8 has 1 + 3 = 4 temporal layers, a
  // group of 1 has one.
  pCfg->iTemporalLayerNum = 1 + Log2Floor(pCfg->uiGopSize);
  // Deblocking offsets out of range are pulled in, not refused: 9 becomes 6 and -8 becomes -6.
  auto ClipOffset = [](int32_t v) { return v < -6 ? -6 : (v > 6 ? 6 : v); };
  pCfg->iLoopFilterAlphaC0Offset = ClipOffset(pCfg->iLoopFilterAlphaC0Offset);
  pCfg->iLoopFilterBetaOffset = ClipOffset(pCfg->iLoopFilterBetaOffset);

  m_iPicWidth = pCfg->iPicWidth;
  m_iPicHeight = pCfg->iPicHeight;
  // Logged after the adjustments, so the line shows the values the encoder is built with.
  LogParamInfo(*pCfg);

  if (KestInitEncoderExt(&m_pEncContext, pCfg, pLog, nullptr) != ENC_RETURN_SUCCESS) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::Initialize(), KestInitEncoderExt failed.");
    EncoderLog(pLog, LOG_LEVEL_DEBUG,
               "Problematic Input Base Param: iUsageType=%d, Resolution=%dx%d, FR=%f, "
               "TLayerNum=%d, DLayerNum=%d",
               pCfg->iUsageType, pCfg->iPicWidth, pCfg->iPicHeight, pCfg->fMaxFrameRate,
               pCfg->iTemporalLayerNum, pCfg->iSpatialLayerNum);
    // m_bInitialFlag is still false here, and Uninitialize releases the context regardless, so
    // whatever the failed setup left in m_pEncContext is handed back.
    Uninitialize();
    return cmInitParaError;
  }
  // Set last, so that no earlier exit leaves an encoder that claims to be ready.
  m_bInitialFlag = true;
  return cmSuccess;
}

int32_t CKestH264SVCEncoder::FillDefaultParams(SEncodingParamExt* pParam) {
  // The namespace is needed: inside the class the plain name finds this method, which would then
  // call itself without end.
  h264enc::FillDefaultParams(pParam);
  return cmSuccess;
}

// May be called repeatedly and before any initialisation. The flag decides whether the version
// line is logged; the release runs either way, also with m_pEncContext already null.
int32_t CKestH264SVCEncoder::Uninitialize() {
  if (m_bInitialFlag) {
    const LogHeader* pLog = m_pLogger != nullptr ? &m_pLogger->sHeader : nullptr;
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "CKestH264SVCEncoder::Uninitialize(), softh264 codec version = %s.", kVersionText);
  }
  KestUninitEncoderExt(&m_pEncContext);
  m_pEncContext = nullptr;
  m_bInitialFlag = false;
  return cmSuccess;
}

// Argument and state checks in front of the coding. The null tests precede the first read of
// pSrcPic, and both kinds of refusal return before the context is touched.
int32_t CKestH264SVCEncoder::EncodeFrame(const SInputPicture* pSrcPic, SFrameOutputInfo* pFbi) {
  const LogHeader* pLog = m_pLogger != nullptr ? &m_pLogger->sHeader : nullptr;
  if (pSrcPic == nullptr || pFbi == nullptr || !m_bInitialFlag) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::EncodeFrame(), cmInitParaError.");
    return cmInitParaError;
  }
  if (pSrcPic->iColorFormat != videoFormatYuv420) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::EncodeFrame(), wrong iColorFormat %d",
               pSrcPic->iColorFormat);
    return cmInitParaError;
  }
  const int32_t iRet = EncodeFrameInternal(pSrcPic, pFbi);
  if (iRet != cmSuccess) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::EncodeFrame(), kiEncoderReturn %d", iRet);
  }
  return iRet;
}

// Codes one picture and maps the encoder's result to the public codes. The caller has already
// checked the pointers and the initialised state.
int32_t CKestH264SVCEncoder::EncodeFrameInternal(const SInputPicture* pSrcPic,
                                                 SFrameOutputInfo* pFbi) {
  const LogHeader* pLog = m_pLogger != nullptr ? &m_pLogger->sHeader : nullptr;
  if (pSrcPic->iPicWidth < 16 || pSrcPic->iPicHeight < 16) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "Don't support width(%d) or height(%d) which is less than 16!",
               pSrcPic->iPicWidth, pSrcPic->iPicHeight);
    return cmUnsupportedInput;
  }
  // The clock brackets the coding call alone, so checks and logging don't count towards the encode
  // time in the statistics.
  const int64_t iStart = MonotonicMs();
  const int32_t iRet = KestEncoderEncodeExt(m_pEncContext, pFbi, pSrcPic, nullptr);
  const int32_t iElapsedMs = static_cast<int32_t>(MonotonicMs() - iStart);
  // An unreadable input is answered on its own, ahead of the general failure path: no IDR is
  // forced and the statistics aren't updated.
  if (iRet == ENC_RETURN_INVALIDINPUT) {
    EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::EncodeFrame(), unreadable input picture");
    return cmUnsupportedInput;
  }
  if (iRet != ENC_RETURN_SUCCESS) {
    // Only this picture fails: the context stays, and the next picture starts an IDR so the
    // stream recovers whatever state the failed one left.
    EncoderLog(pLog, LOG_LEVEL_DEBUG, "CKestH264SVCEncoder::EncodeFrame() not succeed, err=%d", iRet);
    // -1 is outside 0..3, so the IDR applies to every layer and not to a single simulcast one.
    ForceCodingIDR(m_pEncContext, -1);
    // The failed picture may have filled part of the output. Zero layers, zero bytes and the
    // skipped type tell the caller there is nothing to send.
    pFbi->iLayerNum = 0;
    pFbi->iFrameBytes = 0;
    pFbi->eFrameCodingType = videoFrameTypeSkipped;
    // A full output or entropy-coding buffer is reported like a failed allocation; other errors
    // become cmUnexpectedError.
    if (iRet == ENC_RETURN_MEMALLOCERR || iRet == ENC_RETURN_MEMOVERFLOWFOUND ||
        iRet == ENC_RETURN_VLCOVERFLOWFOUND) {
      return cmMemoryError;
    }
    return cmUnexpectedError;
  }
  UpdateStatistics(m_pEncContext, *pFbi, iElapsedMs);
  return cmSuccess;
}

// Refusals here return ENC_RETURN_UNEXPECTED and not a cm code, in the same family as the writer's
// result passed through below.
int32_t CKestH264SVCEncoder::WriteParameterSets(SFrameOutputInfo* pFbi) {
  if (pFbi == nullptr || m_pEncContext == nullptr || !m_bInitialFlag) return ENC_RETURN_UNEXPECTED;
  return WriteParameterSetsToOutput(m_pEncContext, pFbi);
}

// With bIDR false the answer is success even on an encoder that isn't initialised, since that test
// comes first. Otherwise this marks the layer and returns; the IDR appears with the next picture
// coded.
int32_t CKestH264SVCEncoder::ForceIntraFrame(bool bIDR, int32_t iLayerId) {
  if (!bIDR) {
    const LogHeader* pLog = m_pLogger != nullptr ? &m_pLogger->sHeader : nullptr;
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "CKestH264SVCEncoder::ForceIntraFrame(),nothing to do as bIDR set to false");
    return cmSuccess;
  }
  if (m_pEncContext == nullptr || !m_bInitialFlag) return cmInitParaError;
  ForceCodingIDR(m_pEncContext, iLayerId);
  return cmSuccess;
}

// SetOption and its helpers live with the option code.

int32_t CKestH264SVCEncoder::GetOption(uint32_t eOptionId, void* pOption) {
  if (pOption == nullptr) return cmInitParaError;
  if (m_pEncContext == nullptr || !m_bInitialFlag) return cmNotInitialized;
  const LogHeader* pLog = &m_pEncContext->sLogCtx;
  // A reference into the live context, so the cases report the settings in use now. It must not be
  // taken before the null test above.
  const SKestSvcCodingParam& sParam = *m_pEncContext->pSvcParam;
  switch (eOptionId) {
    case ENCODER_OPTION_DATAFORMAT:
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::GetOption():ENCODER_OPTION_DATAFORMAT, m_iCspInternal= 0x%x",
                 m_iCspInternal);
      *static_cast<int32_t*>(pOption) = m_iCspInternal;
      return cmSuccess;
    case ENCODER_OPTION_IDR_INTERVAL:
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::GetOption():ENCODER_OPTION_IDR_INTERVAL, uiIntraPeriod= %d",
                 sParam.uiIntraPeriod);
      *static_cast<int32_t*>(pOption) = static_cast<int32_t>(sParam.uiIntraPeriod);
      return cmSuccess;
    case ENCODER_OPTION_SVC_ENCODE_PARAM_BASE: {
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::GetOption():ENCODER_OPTION_SVC_ENCODE_PARAM_BASE");
      // Copied field by field because the source is the internal type; the values are the current
      // ones, including any changed since initialisation.
      SEncodingParamBase* pBase = static_cast<SEncodingParamBase*>(pOption);
      pBase->iUsageType = sParam.iUsageType;
      pBase->iPicWidth = sParam.iPicWidth;
      pBase->iPicHeight = sParam.iPicHeight;
      pBase->iTargetBitrate = sParam.iTargetBitrate;
      pBase->iRCMode = sParam.iRCMode;
      pBase->fMaxFrameRate = sParam.fMaxFrameRate;
      pBase->fConfigMaxFrameRate = sParam.fConfigMaxFrameRate;
      return cmSuccess;
    }
    case ENCODER_OPTION_SVC_ENCODE_PARAM_EXT:
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::GetOption():ENCODER_OPTION_SVC_ENCODE_PARAM_EXT");
      *static_cast<SEncodingParamExt*>(pOption) = static_cast<const SEncodingParamExt&>(sParam);
      return cmSuccess;
    case ENCODER_OPTION_FRAME_RATE:
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::GetOption():ENCODER_OPTION_FRAME_RATE, fMaxFrameRate = %.6ff",
                 sParam.fMaxFrameRate);
      *static_cast<float*>(pOption) = sParam.fMaxFrameRate;
      return cmSuccess;
    case ENCODER_OPTION_BITRATE:
    // Both ids share one body. The struct works in both directions: iLayer selects what to read,
    // iBitrate receives it.
    case ENCODER_OPTION_MAX_BITRATE: {
      SBitrateInfo* pInfo = static_cast<SBitrateInfo*>(pOption);
      const bool bMax = eOptionId == ENCODER_OPTION_MAX_BITRATE;
      if (pInfo->iLayer > MAX_SPATIAL_LAYER_NUM) return cmInitParaError;
      // One past the last layer index stands for the whole stream, so the rate comes from the
      // top-level fields and the layer array isn't indexed.
      if (pInfo->iLayer == MAX_SPATIAL_LAYER_NUM) {
        pInfo->iBitrate = bMax ? sParam.iMaxBitrate : sParam.iTargetBitrate;
      } else {
        const SSpatialLayerParam& sLayer = sParam.sSpatialLayers[pInfo->iLayer];
        pInfo->iBitrate = bMax ? sLayer.iMaxSpatialBitrate : sLayer.iSpatialBitrate;
      }
      if (bMax) {
        EncoderLog(pLog, LOG_LEVEL_INFO,
                   "CKestH264SVCEncoder::GetOption():ENCODER_OPTION_MAX_BITRATE,, layerId =%d,"
                   "iBitrate = %d",
                   pInfo->iLayer, pInfo->iBitrate);
      } else {
        EncoderLog(pLog, LOG_LEVEL_INFO,
                   "CKestH264SVCEncoder::GetOption():ENCODER_OPTION_BITRATE, layerId =%d,iBitrate "
                   "= %d",
                   pInfo->iLayer, pInfo->iBitrate);
      }
      return cmSuccess;
    }
    // Reports success but leaves pOption unwritten, so the caller's value stays as it was.
    case ENCODER_OPTION_INTER_SPATIAL_PRED:
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "ENCODER_OPTION_INTER_SPATIAL_PRED, this feature not supported at present.");
      return cmSuccess;
    case ENCODER_OPTION_COMPLEXITY:
      *static_cast<int32_t*>(pOption) = sParam.iComplexityMode;
      return cmSuccess;
    case ENCODER_OPTION_GET_STATISTICS: {
      // The statistics returned are those of the highest spatial layer. The count is held to
      // 1..MAX_SPATIAL_LAYER_NUM before 1 is taken off, so the index stays inside the array: 3
      // layers read entry 2, a count of 0 reads entry 0.
      const int32_t iTop = (sParam.iSpatialLayerNum < 1 ? 1
                            : sParam.iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM
                                ? MAX_SPATIAL_LAYER_NUM
                                : sParam.iSpatialLayerNum) -
                           1;
      const SLayerStatistics& sStat = m_pEncContext->sStatistics[iTop];
      SEncodeStatistics* pOut = static_cast<SEncodeStatistics*>(pOption);
      pOut->uiLayerWidth = sStat.uiLayerWidth;
      pOut->uiLayerHeight = sStat.uiLayerHeight;
      pOut->fAverageEncodeMs = sStat.fAverageEncodeMs;
      pOut->iLatestEncodeMs = sStat.iLatestEncodeMs;
      pOut->fAverageFrameRate = sStat.fAverageFrameRate;
      pOut->fLatestFrameRate = sStat.fLatestFrameRate;
      pOut->uiLatestBitRate = sStat.uiLatestBitRate;
      pOut->uiLastFrameQp = sStat.uiLastFrameQp;
      pOut->uiInputFrameCount = sStat.uiInputFrameCount;
      pOut->uiSkippedFrameCount = sStat.uiSkippedFrameCount;
      pOut->uiResolutionChangeTimes = sStat.uiResolutionChangeTimes;
      pOut->uIDRReqNum = sStat.uIDRReqNum;
      pOut->uIDRSentNum = sStat.uIDRSentNum;
      pOut->uLTRSentNum = sStat.uLTRSentNum;
      // The size is that of the destination, so the layer's array must be at least as long; change
      // both together.
      memcpy(pOut->aiMbModeRatio, sStat.aiMbModeRatio, sizeof(pOut->aiMbModeRatio));
      return cmSuccess;
    }
    case ENCODER_OPTION_STATISTICS_LOG_INTERVAL:
      *static_cast<int32_t*>(pOption) = m_pEncContext->iStatisticsLogInterval;
      return cmSuccess;
    default:
      return cmInitParaError;
  }
}

// Works on any configuration, including one whose translation has just failed. The long format and
// its arguments pair up by position, so a new field has to go into both at the same place;
// iComplexityMode is passed twice because the format prints it twice.
void CKestH264SVCEncoder::LogParamInfo(const SEncodingParamExt& s) const {
  const LogHeader* pLog = m_pLogger != nullptr ? &m_pLogger->sHeader : nullptr;
  EncoderLog(pLog, LOG_LEVEL_INFO,
             "iUsageType = %d,iPicWidth= %d;iPicHeight= %d;iTargetBitrate= %d;iMaxBitrate= "
             "%d;iRCMode= %d;iPaddingFlag= %d;iTemporalLayerNum= %d;iSpatialLayerNum= "
             "%d;fFrameRate= %.6ff;uiIntraPeriod= %d;eSpsPpsIdStrategy = %d;bPrefixNalAddingCtrl "
             "= %d;bSimulcastAVC=%d;bEnableDenoise= %d;bEnableBackgroundDetection= "
             "%d;bEnableSceneChangeDetect = %d;bEnableAdaptiveQuant= %d;bEnableFrameSkip= "
             "%d;bEnableLongTermReference= %d;iLtrMarkPeriod= %d, bEncInitiativeLTR=%d, "
             "bIsLosslessLink=%d;iComplexityMode = %d;iNumRefFrame = %d;iEntropyCodingModeFlag = "
             "%d;uiMaxNalSize = %d;iLTRRefNum = %d;iMultipleThreadIdc = %d;iLoopFilterDisableIdc "
             "= %d (offset(alpha/beta): %d,%d;iComplexityMode = %d,iMaxQp = %d;iMinQp = %d)",
             s.iUsageType, s.iPicWidth, s.iPicHeight, s.iTargetBitrate, s.iMaxBitrate, s.iRCMode,
             s.iPaddingFlag, s.iTemporalLayerNum, s.iSpatialLayerNum, s.fMaxFrameRate,
             s.uiIntraPeriod, s.eSpsPpsIdStrategy, s.bPrefixNalAddingCtrl, s.bSimulcastAVC,
             s.bEnableDenoise, s.bEnableBackgroundDetection, s.bEnableSceneChangeDetect,
             s.bEnableAdaptiveQuant, s.bEnableFrameSkip, s.bEnableLongTermReference,
             s.iLtrMarkPeriod, s.bEncInitiativeLTR, s.bIsLosslessLink, s.iComplexityMode,
             s.iNumRefFrame, s.iEntropyCodingModeFlag, s.uiMaxNalSize, s.iLTRRefNum,
             s.iMultipleThreadIdc, s.iLoopFilterDisableIdc, s.iLoopFilterAlphaC0Offset,
             s.iLoopFilterBetaOffset, s.iComplexityMode, s.iMaxQp, s.iMinQp);
  // The count may not have been range-checked yet, as the failed-translation paths log first.
  // Holding it to 0..MAX_SPATIAL_LAYER_NUM keeps the loop inside sSpatialLayers.
  const int32_t iLayers = s.iSpatialLayerNum < 0 ? 0
                          : s.iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM ? MAX_SPATIAL_LAYER_NUM
                                                                      : s.iSpatialLayerNum;
  for (int32_t i = 0; i < iLayers; ++i) {
    const SSpatialLayerParam& l = s.sSpatialLayers[i];
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "sSpatialLayers[%d]: .iVideoWidth= %d; .iVideoHeight= %d; .fFrameRate= %.6ff; "
               ".iSpatialBitrate= %d; .iMaxSpatialBitrate= %d; .sSliceArgument.uiSliceMode= %d; "
               ".sSliceArgument.iSliceNum= %d; .sSliceArgument.uiSliceSizeConstraint= "
               "%d;uiProfileIdc = %d;uiLevelIdc = %d;iDLayerQp = %d",
               i, l.iVideoWidth, l.iVideoHeight, l.fFrameRate, l.iSpatialBitrate,
               l.iMaxSpatialBitrate, l.sSliceArgument.uiSliceMode, l.sSliceArgument.uiSliceNum,
               l.sSliceArgument.uiSliceSizeConstraint, l.uiProfileIdc, l.uiLevelIdc, l.iDLayerQp);
  }
}

// Returns 0 on success and 1 for a null argument or a failed allocation, in which case *ppEncoder
// is null. A logger that couldn't be allocated doesn't show here but at initialisation. The caller
// owns the object and gives it back through DestroyH264Encoder.
int32_t CreateH264Encoder(CKestH264SVCEncoder** ppEncoder) {
  if (ppEncoder == nullptr) return 1;
  *ppEncoder = new (std::nothrow) CKestH264SVCEncoder();
  return *ppEncoder != nullptr ? 0 : 1;
}

// The destructor shuts down a running session, so no Uninitialize call is needed first. Null is
// accepted, as delete ignores it.
void DestroyH264Encoder(CKestH264SVCEncoder* pEncoder) { delete pEncoder; }

}  // namespace h264enc
