// The encoder object's options: the logger's own options, the whole-record options, and the
// running options, plain ones from a table of option, field and log line.
#include <math.h>
#include <new>
#include <string.h>

#include <memory>

#include "h264enc/common/encoder_log.h"
#include "h264enc/core/encoder_options.h"
#include "h264enc/core/encoder_statistics.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/param_validation.h"
#include "h264enc/core/paraset_strategy.h"
#include "h264enc/core/option_util.h"
#include "h264enc/core/rate_control.h"
#include "h264enc/core/resolution_change.h"
#include "h264enc/core/trellis_quant.h"

namespace h264enc {

namespace {

using option_util::ClipInt;
using option_util::IsListing;
using option_util::Layers;


// The layer number picks the scope. A value below MAX_SPATIAL_LAYER_NUM sets the rate of that one
// spatial layer, and MAX_SPATIAL_LAYER_NUM itself stands for the whole stream: the total is stored
// and the layer rates are then recomputed from iTargetBitrate. bMax picks the maximum rate field
// instead of the target one.
int32_t BitrateOption(EncoderContext* pCtx, bool bMax, const SBitrateInfo& sInfo) {
  SKestSvcCodingParam* p = pCtx->pSvcParam;
  const LogHeader* pLog = &pCtx->sLogCtx;
  // Zero is refused along with negative rates, before anything is stored.
  if (sInfo.iBitrate <= 0) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               bMax ? "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_MAX_BITRATE,iBitrate = %d"
                    : "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_BITRATE,iBitrate = %d",
               sInfo.iBitrate);
    return cmInitParaError;
  }
  // The comparison is unsigned, so a layer of -1 reads as a huge number and is refused here.
  // Equality has to pass, because that value means the whole stream.
  if (sInfo.iLayer > static_cast<uint32_t>(MAX_SPATIAL_LAYER_NUM)) {
    EncoderLog(pLog, LOG_LEVEL_ERROR,
               bMax ? "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_MAX_BITRATE,iLayer = %d"
                    : "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_BITRATE,iLayer = %d",
               sInfo.iLayer);
    return cmInitParaError;
  }
  const char* pText = bMax ? "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_BITRATE layerId= %d,iMaxSpatialBitrate = %d"
                           : "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_BITRATE layerId= %d,iSpatialBitrate = %d";
  const int32_t n = Layers(p);
  if (sInfo.iLayer < static_cast<uint32_t>(MAX_SPATIAL_LAYER_NUM)) {
    SSpatialLayerParam& sLayer = p->sSpatialLayers[sInfo.iLayer];
    (bMax ? sLayer.iMaxSpatialBitrate : sLayer.iSpatialBitrate) = sInfo.iBitrate;
    // The new rate is already in the layer when the check runs, since the check takes the layer
    // record and not the rate on its own.
    const int32_t iRet = CheckLayerBitrate(pLog, &sLayer, static_cast<int32_t>(sInfo.iLayer));
    EncoderLog(pLog, iRet != 0 ? LOG_LEVEL_ERROR : LOG_LEVEL_INFO, pText, sInfo.iLayer, sInfo.iBitrate);
    return iRet != 0 ? cmInitParaError : cmSuccess;
  }
  (bMax ? p->iMaxBitrate : p->iTargetBitrate) = sInfo.iBitrate;
  // Shares of the old layer rates; with no rates at all (rate control off skips their checks)
  // the layers share the total evenly.
  int64_t iSum = 0;
  // The sum has to be complete before the next loop starts overwriting the rates it is made of. It
  // is 64 bits wide so that several large 32-bit rates cannot overflow it.
  for (int32_t i = 0; i < n; ++i) iSum += p->sSpatialLayers[i].iSpatialBitrate;
  for (int32_t i = 0; i < n; ++i) {
    SSpatialLayerParam& sLayer = p->sSpatialLayers[i];
    // Each layer keeps its old proportion. With layer rates 300 and 700 and a new target of 2000,
    // the shares are 0.3 and 0.7 and the layers get 600 and 1400. With both rates at 0 the sum is
    // 0, the division is avoided and each of the two layers gets half. The layer's own rate is
    // read here before the assignment below replaces it.
    const double fShare = iSum > 0 ? static_cast<double>(sLayer.iSpatialBitrate) / static_cast<double>(iSum)
                                   : 1.0 / n;
    // The cast drops the fraction, so the layer rates together can come out slightly below the
    // total.
    sLayer.iSpatialBitrate = static_cast<int32_t>(p->iTargetBitrate * fShare);
    const int32_t iRet = CheckLayerBitrate(pLog, &sLayer, i);
    EncoderLog(pLog, iRet != 0 ? LOG_LEVEL_ERROR : LOG_LEVEL_INFO, pText, i, sLayer.iSpatialBitrate);
    if (iRet != 0) return cmInitParaError;
  }
  return cmSuccess;
}

// Recomputes the temporal weights of every spatial layer after a setting they depend on has
// changed. RcSetTemporalWeights takes no layer argument, so the layer is passed through the
// context's uiDependencyId, which is borrowed for the loop.
void RedoTemporalSetUp(EncoderContext* pCtx) {
  const uint8_t uiSaved = pCtx->uiDependencyId;
  for (int32_t d = 0; d < Layers(pCtx->pSvcParam); ++d) {
    pCtx->uiDependencyId = static_cast<uint8_t>(d);
    RcSetTemporalWeights(pCtx);
  }
  // Without this the context would be left pointing at the last layer. The resolution change
  // option, for one, uses uiDependencyId to find the current layer's state.
  pCtx->uiDependencyId = uiSaved;
}

// Options that only store their value and say so: the option, the field it sets (the value
// returned is the one the log line prints) and the line logged.
int32_t OptionInt(const void* p) {
  // Copying the bytes reads exactly four of them and puts no alignment demand on the caller's
  // pointer.
  int32_t v = 0;
  memcpy(&v, p, sizeof(v));
  return v;
}
// A switch is one byte; any non-zero value is on.
bool OptionBool(const void* p) { return *static_cast<const uint8_t*>(p) != 0; }

// One row per option that needs no checks. pLog is a format with at most one %d; rows whose text
// has none are still passed a value, which the formatting ignores. The setters capture nothing,
// which is what lets a lambda be stored as a plain function pointer.
struct PlainOption {
  uint32_t eId;
  int32_t (*pfSet)(EncoderContext* pCtx, const void* pOption);  // null: nothing is stored
  int32_t iLogLevel;
  const char* pLog;
};

// SetRunningOption searches this table before its switch, so an id listed here must not also be
// given a case there: that case would not be reached. Values are stored as they come, without a
// range check; an option that can be refused belongs in the switch. Most setters return the
// assignment itself, so the log shows what the field holds after conversion, 0 or 1 for a switch.
const PlainOption kPlainOptions[] = {
    {ENCODER_OPTION_RCOPT_CONTROL,
     [](EncoderContext* c, const void* o) { return c->pSvcParam->iRCOptControl = OptionInt(o); }, LOG_LEVEL_INFO,
     "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RCOPT_CONTROL,m_pEncContext->pSvcParam->iRCOptControl= %d"},
    {ENCODER_OPTION_INTER_SPATIAL_PRED, nullptr, LOG_LEVEL_INFO,
     "ENCODER_OPTION_INTER_SPATIAL_PRED, this feature not supported at present."},
    {ENCODER_PADDING_PADDING, [](EncoderContext* c, const void* o) { return c->pSvcParam->iPaddingFlag = OptionInt(o); },
     LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_PADDING_PADDING iPaddingFlag= %d "},
    {ENCODER_OPTION_SPEEDUP, [](EncoderContext* c, const void* o) { return c->pSvcParam->iEncSpeedupIdx = OptionInt(o); },
     LOG_LEVEL_INFO,
     "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_SPEEDUP,m_pEncContext->pSvcParam->iEncSpeedupIdx= %d"},
    {ENCODER_OPTION_DELIVERY_STATUS,
     [](EncoderContext* c, const void* o) { return static_cast<int32_t>(c->bDeliveryFlag = OptionBool(o)); },
     LOG_LEVEL_DEBUG, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_DELIVERY_STATUS,bDeliveryFlag = %d"},
    {ENCODER_LTR_MARKING_PERIOD,
     [](EncoderContext* c, const void* o) {
       // The field takes an unsigned value while the log line prints a signed one, so the argument
       // is read again for the return value instead of returning the assignment.
       c->pSvcParam->iLtrMarkPeriod = static_cast<uint32_t>(OptionInt(o));
       return OptionInt(o);
     },
     LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_LTR_MARKING_PERIOD iLtrMarkPeriod= %d "},
    {ENCODER_INITIATIVE_LTR,
     [](EncoderContext* c, const void* o) { return static_cast<int32_t>(c->pSvcParam->bEncInitiativeLTR = OptionBool(o)); },
     LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_INITIATIVE_LTR bEncInitiativeLTR= %d "},
    {ENCODER_OPTION_SCENE_CHANGE_T0,
     [](EncoderContext* c, const void* o) { return static_cast<int32_t>(c->pSvcParam->bSceneChangeT0 = OptionBool(o)); },
     LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_SCENE_CHANGE_T0, bSceneChangeT0=%d"},
    {ENCODER_OPTION_SSEI,
     [](EncoderContext* c, const void* o) { return static_cast<int32_t>(c->pSvcParam->bSseiFlag = OptionBool(o)); },
     LOG_LEVEL_INFO, " CKestH264SVCEncoder::SetOption enable SSEI = %d -- this is not supported yet"},
    {ENCODER_OPTION_PREFIX_NAL,
     [](EncoderContext* c, const void* o) {
       return static_cast<int32_t>(c->pSvcParam->bPrefixNalAddingCtrl = OptionBool(o));
     },
     LOG_LEVEL_INFO, " CKestH264SVCEncoder::SetOption bPrefixNalAddingCtrl = %d "},
    {ENCODER_OPTION_INSERT_PARASET,
     [](EncoderContext* c, const void* o) { return static_cast<int32_t>(c->pSvcParam->bInsertParaSet = OptionBool(o)); },
     LOG_LEVEL_INFO, " CKestH264SVCEncoder::SetOption bInsertParaSet = %d "},
    {ENCODER_OPTION_CALC_PSNR,
     [](EncoderContext* c, const void* o) { return static_cast<int32_t>(c->pSvcParam->bCalcPSNR = OptionBool(o)); },
     LOG_LEVEL_DEBUG, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_CALC_PSNR,bCalcPSNR = %d"},
    {ENCODER_OPTION_GET_STATISTICS, nullptr, LOG_LEVEL_WARNING,
     "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_GET_STATISTICS: this option is get-only!"},
    {ENCODER_OPTION_STATISTICS_LOG_INTERVAL,
     [](EncoderContext* c, const void* o) { return c->iStatisticsLogInterval = OptionInt(o); }, LOG_LEVEL_INFO,
     "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_STATISTICS_LOG_INTERVAL,iStatisticsLogInterval = %d"},
    {ENCODER_OPTION_IS_LOSSLESS_LINK,
     [](EncoderContext* c, const void* o) { return static_cast<int32_t>(c->pSvcParam->bIsLosslessLink = OptionBool(o)); },
     LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_IS_LOSSLESS_LINK,bIsLosslessLink = %d"},
};

// The reference count the long-term setting needs, with iLTRRefNum written.
int32_t LtrReferenceCount(SKestSvcCodingParam* p) {
  // A layer count below 1 is taken as 1, which keeps the shift below from going negative. One to
  // four temporal layers give g = 1, 2, 4, 8 and h = 0, 1, 2, 4.
  const int32_t iTl = p->iTemporalLayerNum < 1 ? 1 : p->iTemporalLayerNum;
  const int32_t g = 1 << (iTl - 1);
  const int32_t h = g / 2;
  if (p->iUsageType == USAGE_SCREEN_REALTIME) {
    if (p->bEnableLongTermReference) {
      if (p->bIsLosslessLink) {
        // Four long-term references plus the base-2 logarithm of g, at least 1. One or two
        // temporal layers give 5, three give 6 and four give 7. This branch has no cap of 6,
        // unlike the other long-term ones.
        p->iLTRRefNum = 4;
        int32_t iLog = 0;
        for (int32_t x = g; x > 1; x >>= 1) ++iLog;
        return 4 + (iLog > 1 ? iLog : 1);
      }
      p->iLTRRefNum = 2;
      // With three temporal layers h is 2 and the count is 4; with four it is 6, which is also the
      // cap. Fewer layers give 3.
      const int32_t c = h >= 2 ? h + 2 : 3;
      return c < 6 ? c : 6;
    }
    // No long-term references here: the count is h alone, but at least one reference so that P
    // pictures have something to predict from.
    p->iLTRRefNum = 0;
    return h > 1 ? h : 1;
  }
  p->iLTRRefNum = p->bEnableLongTermReference ? 2 : 0;
  // The two long-term references, or none, come on top of the short-term need. With them on, one
  // temporal layer gives 3 and three layers give 4; with them off the same cases give 1 and 2.
  const int32_t c = h >= 2 ? h + p->iLTRRefNum : p->iLTRRefNum + 1;
  return c < 6 ? c : 6;
}

}  // namespace

// The checks run in a fixed order: argument, logger, then the options that concern the logger
// alone, and only then the test for an initialised encoder. This lets a caller set up logging
// before initialisation. It also means that an unknown id on an uninitialised encoder returns
// cmNotInitialized and not cmInitParaError.
int32_t CKestH264SVCEncoder::SetOption(uint32_t eOptionId, void* pOption) {
  if (pOption == nullptr) return cmInitParaError;
  if (m_pLogger == nullptr) return cmMemoryError;
  const LogHeader* pLog = &m_pLogger->sHeader;
  switch (eOptionId) {
    case ENCODER_OPTION_LOG_LEVEL: {
      // A negative level is ignored and the old one stays, yet the call reports success.
      const int32_t iLevel = *static_cast<const int32_t*>(pOption);
      if (iLevel >= 0) m_pLogger->iLogLevel = iLevel;
      return cmSuccess;
    }
    case ENCODER_OPTION_TRACE_CALLBACK:
      m_pLogger->pfLogCallback = *static_cast<EncoderLogCallback*>(pOption);
      // Whether a callback is set, never its address: the lines are uploaded later.
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_TRACE_CALLBACK callback = %s.",
                 m_pLogger->pfLogCallback != nullptr ? "set" : "null");
      return cmSuccess;
    case ENCODER_OPTION_LOG_CONTEXT:
      // The argument points at a variable holding the context pointer; it is not the context
      // pointer itself. Only the pointer value is stored, so the caller keeps ownership of what it
      // refers to.
      m_pLogger->pLogCallbackContext = *static_cast<void**>(pOption);
      return cmSuccess;
    default:
      break;
  }
  // Everything past this point may use the context without testing it, and SetRunningOption relies
  // on that.
  if (m_pEncContext == nullptr || !m_bInitialFlag) return cmNotInitialized;
  if (eOptionId > kMaxEncoderOptionId) return cmInitParaError;
  const int32_t iRet = SetRunningOption(eOptionId, pOption);
  // A failed rebuild leaves no context: the encoder must be initialised again.
  if (m_pEncContext == nullptr) m_bInitialFlag = false;
  return iRet;
}

// Replaces the whole parameter record. A new record is built from defaults, overlaid with the
// caller's values, completed with the temporal settings and then handed to KestEncoderParamReset.
// The running record is not edited here, so a refusal before the reset leaves it untouched. The
// new record belongs to this method and is freed on return, whatever the outcome.
int32_t CKestH264SVCEncoder::SetRecordOption(bool bExt, void* pOption) {
  const LogHeader* pLog = &m_pLogger->sHeader;
  const char* pName = bExt ? "ENCODER_OPTION_SVC_ENCODE_PARAM_EXT" : "ENCODER_OPTION_SVC_ENCODE_PARAM_BASE";
  // A refused record leaves the running size as well.
  const int32_t iOldWidth = m_iPicWidth, iOldHeight = m_iPicHeight;
  // Used on the failure paths where the picture size members may already hold the new size. It
  // touches only members of this object, so it also works when a failed reset has left no context.
  auto Refuse = [&]() {
    m_iPicWidth = iOldWidth;
    m_iPicHeight = iOldHeight;
    return cmInitParaError;
  };
  // The non-throwing form turns a failed allocation into a null pointer, which is reported as
  // cmMemoryError.
  std::unique_ptr<SKestSvcCodingParam> pNew(new (std::nothrow) SKestSvcCodingParam());
  if (pNew == nullptr) return cmMemoryError;
  // The defaults go in first so that settings the caller's record does not carry still have
  // defined values after translation.
  FillDefaultCodingParam(pNew.get());
  if (!bExt) {
    ParamBaseTranslate(pNew.get(), *static_cast<const SEncodingParamBase*>(pOption));
    if (pNew->iPicWidth != m_iPicWidth || pNew->iPicHeight != m_iPicHeight) {
      m_iPicWidth = pNew->iPicWidth;
      m_iPicHeight = pNew->iPicHeight;
    }
  } else {
    const SEncodingParamExt& sExt = *static_cast<const SEncodingParamExt*>(pOption);
    LogParamInfo(sExt);
    // The layer count is checked twice. The first pass tests the caller's number before the record
    // is given to the translation, and the second tests the number the translation produced, which
    // need not be the same. Only the first pass translates.
    for (int32_t iPass = 0; iPass < 2; ++iPass) {
      const int32_t iLayers = iPass == 0 ? sExt.iSpatialLayerNum : pNew->iSpatialLayerNum;
      if (iLayers < 1 || iLayers > MAX_SPATIAL_LAYER_NUM) {
        EncoderLog(pLog, LOG_LEVEL_ERROR,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, iSpatialLayerNum(%d) failed!",
                   iLayers);
        // A plain return is enough here, because in the extended form the picture size members are
        // not changed until the temporal settings have been accepted.
        return cmInitParaError;
      }
      if (iPass == 0) ParamExtTranslate(pNew.get(), sExt);
    }
  }
  // In the base form the new size is already in the members by now, which is why a failure goes
  // through Refuse.
  if (DetermineTemporalSettings(pNew.get()) != 0) {
    EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():%s, DetermineTemporalSettings failed!", pName);
    return Refuse();
  }
  if (!bExt) {
    EncoderLog(pLog, LOG_LEVEL_INFO,
               "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_SVC_ENCODE_PARAM_BASE iUsageType = %d,iPicWidth= "
               "%d;iPicHeight= %d;iTargetBitrate= %d;fMaxFrameRate=  %.6ff;iRCMode= %d",
               pNew->iUsageType, pNew->iPicWidth, pNew->iPicHeight, pNew->iTargetBitrate, pNew->fMaxFrameRate,
               pNew->iRCMode);
  } else {
    m_iPicWidth = pNew->iPicWidth;
    m_iPicHeight = pNew->iPicHeight;
  }
  // The reset gets the address of the context pointer and may replace or clear the context. Code
  // after it has to read m_pEncContext again and not keep an earlier copy. If the context is gone,
  // SetOption sees the null pointer on return and clears m_bInitialFlag.
  if (KestEncoderParamReset(&m_pEncContext, pNew.get()) != 0) return Refuse();
  EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():%s, LogStatisticsBeforeNewEncoding", pName);
  // These statistics are read from the context as it stands after the reset. The last argument is
  // 0 for the base record and the highest layer index for the extended one, for instance 2 with
  // three layers.
  LogStatistics(m_pEncContext, m_pEncContext->iLastStatisticsTs, bExt ? Layers(m_pEncContext->pSvcParam) - 1 : 0);
  return cmSuccess;
}

// Expects a non-null argument and a live context, both checked by SetOption. The cases follow two
// patterns: simple settings are written straight into the running record, while those that need a
// rebuild are made in a copy that is passed on. pCtx and p are taken before any rebuild, so they
// must not be used after a KestEncoderParamReset; the long-term case shows how to reread the
// context instead.
int32_t CKestH264SVCEncoder::SetRunningOption(uint32_t eOptionId, void* pOption) {
  EncoderContext* pCtx = m_pEncContext;
  SKestSvcCodingParam* p = pCtx->pSvcParam;
  const LogHeader* pLog = &m_pLogger->sHeader;
  // Each argument is read at its own size.
  auto Int = [pOption]() { return OptionInt(pOption); };
  auto Bool = [pOption]() { return OptionBool(pOption); };
  for (const PlainOption& o : kPlainOptions) {
    if (o.eId != eOptionId) continue;
    // An entry without a setter only logs its line and still counts as success.
    const int32_t iValue = o.pfSet != nullptr ? o.pfSet(pCtx, pOption) : 0;
    EncoderLog(pLog, o.iLogLevel, o.pLog, iValue);
    return cmSuccess;
  }
  switch (eOptionId) {
    case ENCODER_OPTION_DATAFORMAT:
      if (Int() == 0) return cmInitParaError;
      // This value lives in the encoder object and not in the coding record, so replacing the
      // record does not affect it.
      m_iCspInternal = Int();
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_DATAFORMAT, m_iCspInternal = 0x%x",
                 m_iCspInternal);
      return cmSuccess;
    case ENCODER_OPTION_IDR_INTERVAL: {
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_IDR_INTERVAL iValue = %d", Int());
      // A negative interval is stored as 0, so -1 and 0 have the same effect.
      const uint32_t uiValue = Int() < 0 ? 0 : static_cast<uint32_t>(Int());
      if (uiValue != p->uiIntraPeriod) {
        p->uiIntraPeriod = uiValue;
        EncoderLog(pLog, LOG_LEVEL_INFO,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_IDR_INTERVAL uiIntraPeriod updated to %d", uiValue);
      }
      return cmSuccess;
    }
    case ENCODER_OPTION_SVC_ENCODE_PARAM_BASE:
    case ENCODER_OPTION_SVC_ENCODE_PARAM_EXT:
      return SetRecordOption(eOptionId == ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, pOption);
    case ENCODER_OPTION_FRAME_RATE: {
      const float f = *static_cast<const float*>(pOption);
      // Written as a negated comparison so that a NaN is refused too; a test for f <= 0 would let
      // it through.
      if (!(f > 0.0f)) return cmInitParaError;
      UpdateFrameRates(p, ClipFrameRate(f));
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_FRAME_RATE,m_pEncContext->pSvcParam->fMaxFrameRate= %f",
                 p->fMaxFrameRate);
      return cmSuccess;
    }
    case ENCODER_OPTION_MAX_FRAME_RATE: {
      const float f = *static_cast<const float*>(pOption);
      if (!(f > 0.0f)) return cmInitParaError;
      // Only the configured ceiling changes. The running frame rates are not updated by this
      // option.
      p->fConfigMaxFrameRate = ClipFrameRate(f);
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_MAX_FRAME_RATE,m_pEncContext->pSvcParam->"
                 "fConfigMaxFrameRate= %f",
                 p->fConfigMaxFrameRate);
      return cmSuccess;
    }
    case ENCODER_OPTION_BITRATE:
    case ENCODER_OPTION_MAX_BITRATE:
      return BitrateOption(pCtx, eOptionId == ENCODER_OPTION_MAX_BITRATE, *static_cast<const SBitrateInfo*>(pOption));
    case ENCODER_OPTION_RC_MODE:
      p->iRCMode = Int();
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RC_MODE iRCMode= %d (Note: not suggest changing "
                 "RC-mode in middle of encoding)",
                 Int());
      // The record's mode and the installed hooks have to change together, or the record would
      // name one mode while the functions of another kept running.
      RcInstallHooks(pCtx, Int());
      return cmSuccess;
    case ENCODER_OPTION_RC_FRAME_SKIP:
      // With rate control off the request is logged and dropped, and the call still succeeds. A
      // caller changing both settings has to set the mode first and frame skipping after it.
      if (p->iRCMode == RC_DISABLED_MODE) {
        EncoderLog(pLog, LOG_LEVEL_INFO,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RC_FRAME_SKIP, rc off, frame-skip setting(%d) un-useful",
                   Bool());
      } else {
        p->bEnableFrameSkip = Bool();
        EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RC_FRAME_SKIP, frame-skip setting(%d)",
                   Bool());
      }
      return cmSuccess;
    case ENCODER_OPTION_TL_WEIGHTS:
      if (Int() != 0 && Int() != 1) {
        EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_TL_WEIGHTS, weights index = %d",
                   Int());
        return cmInitParaError;
      }
      p->iTLWIdx = Int();
      // The weights were computed from the old index, so storing the new one alone would not be
      // enough.
      RedoTemporalSetUp(pCtx);
      return cmSuccess;
    case ENCODER_OPTION_MINMAX_QP: {
      const SQpRange& r = *static_cast<const SQpRange*>(pOption);
      // 0 to 51 is the H.264 quantiser range for 8-bit video. Equal bounds are accepted, so 26 to
      // 26 pins the quantiser, while 30 to 20 is refused. The test covers both ends before either
      // is stored, so a refused range changes nothing.
      if (r.iMinQp < 0 || r.iMaxQp > 51 || r.iMaxQp < r.iMinQp) {
        EncoderLog(pLog, LOG_LEVEL_ERROR, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_MINMAX_QP, error!");
        return cmInitParaError;
      }
      p->iMinQp = r.iMinQp;
      p->iMaxQp = r.iMaxQp;
      // Each layer's rate control keeps its own copy of the bounds, which must match the record.
      // The null test is part of the loop condition, so nothing is written when there is no rate
      // control state.
      for (int32_t d = 0; d < Layers(p) && pCtx->pKestSvcRc != nullptr; ++d) {
        pCtx->pKestSvcRc[d].iMinQp = r.iMinQp;
        pCtx->pKestSvcRc[d].iMaxQp = r.iMaxQp;
      }
      RedoTemporalSetUp(pCtx);
      return cmSuccess;
    }
    case ENCODER_OPTION_SAME_TL_QP_RANGE:
      if (p->iSpatialLayerNum >= 1) p->bSameTlQpRange = Bool();
      RedoTemporalSetUp(pCtx);
      return cmSuccess;
    case ENCODER_OPTION_PROFILE:
    case ENCODER_OPTION_LEVEL: {
      const SLayerValue& v = *static_cast<const SLayerValue*>(pOption);
      const bool bProfile = eOptionId == ENCODER_OPTION_PROFILE;
      // The limit is the fixed range 0 to 3 and not the number of layers in use, so a layer can be
      // given its profile or level before it is switched on.
      if (v.iLayer < 0 || v.iLayer > 3) {
        EncoderLog(pLog, LOG_LEVEL_ERROR,
                   bProfile ? "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_PROFILE,iLayer = %d(rang0-3)"
                            : "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_LEVEL,iLayer = %d(rang0-3)",
                   v.iLayer);
        return cmInitParaError;
      }
      if (bProfile) {
        // The rule may settle on a profile other than the one asked for. The call still succeeds,
        // and the log line with the expected and actual values is where the difference shows.
        ApplyProfileRule(pLog, p, v.iLayer, v.iValue);
        EncoderLog(pLog, LOG_LEVEL_INFO,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_PROFILE,layerId = %d,expected profile = %d,actual "
                   "profile = %d",
                   v.iLayer, v.iValue, p->sSpatialLayers[v.iLayer].uiProfileIdc);
      } else {
        ApplyLevelRule(p, v.iLayer, v.iValue);
        EncoderLog(pLog, LOG_LEVEL_INFO,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_LEVEL,layerId = %d,expected level = %d,actual level = %d",
                   v.iLayer, v.iValue, p->sSpatialLayers[v.iLayer].uiLevelIdc);
      }
      return cmSuccess;
    }
    case ENCODER_OPTION_NUMBER_REF: {
      const int32_t iCap = p->iUsageType == USAGE_CAMERA_REALTIME ? 6 : 8;
      // There are three outcomes. For camera content with iMaxNumRefFrame at 4, a request for 3 is
      // stored, 5 is refused because the pool is too small, and 0 or 7 lies outside 1 to 6 and
      // switches to automatic selection.
      if (Int() >= 1 && Int() <= iCap) {
        // The pool holds iMaxNumRefFrame references; more would be read past it.
        if (Int() > p->iMaxNumRefFrame) {
          EncoderLog(pLog, LOG_LEVEL_WARNING,
                     "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_NUMBER_REF, refNum = %d exceeds the %d "
                     "allocated, unchanged; use ENCODER_OPTION_SVC_ENCODE_PARAM_EXT",
                     Int(), p->iMaxNumRefFrame);
          return cmInitParaError;
        }
        p->iNumRefFrame = Int();
      } else {
        // -1 marks automatic selection. This counts as success, unlike a count that is valid but
        // larger than the pool.
        p->iNumRefFrame = -1;
        EncoderLog(pLog, LOG_LEVEL_WARNING, "doesn't support the number of reference frame(%d) change to auto select mode",
                   Int());
      }
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_NUMBER_REF,expected refNum = %d,actual refnum = %d",
                 Int(), p->iNumRefFrame);
      return cmSuccess;
    }
    case ENCODER_OPTION_LTR_RECOVERY:
      FilterLTRRecoveryRequest(pCtx, *static_cast<const SLTRRecoverRequest*>(pOption));
      return cmSuccess;
    case ENCODER_OPTION_LTR_FEEDBACK:
      ApplyLtrMarkingFeedback(pCtx, *static_cast<const SLTRMarkingFeedback*>(pOption));
      return cmSuccess;
    case ENCODER_OPTION_LTR: {
      const SSwitchValue& v = *static_cast<const SSwitchValue*>(pOption);
      // All changes go into a copy, because turning long-term references on or off can need a
      // larger picture pool and therefore a rebuild. If the reset refuses the copy, the edits made
      // here have not touched the running record.
      std::unique_ptr<SKestSvcCodingParam> pNew(new (std::nothrow) SKestSvcCodingParam(*p));
      if (pNew == nullptr) return cmMemoryError;
      pNew->bEnableLongTermReference = v.bEnable;
      // Besides returning the count this writes iLTRRefNum into the copy, so it has to run before
      // the log lines and before iExpected is taken.
      const int32_t n = LtrReferenceCount(pNew.get());
      // The two counts are only ever raised here. Screen content on a lossless link with one
      // temporal layer needs 5, so a pool of 3 and a count of 1 both become 5. Turning long-term
      // references off again does not shrink them.
      if (n > pNew->iMaxNumRefFrame) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   " CKestH264SVCEncoder::SetOption LTR flag = %d and number = %d: Required number of reference "
                   "increased to %d and iMaxNumRefFrame is adjusted (from %d)",
                   pNew->bEnableLongTermReference, pNew->iLTRRefNum, n, pNew->iMaxNumRefFrame);
        pNew->iMaxNumRefFrame = n;
      }
      // An automatic count of -1 is below any need and is replaced by the required number as well.
      if (pNew->iNumRefFrame < n) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   " CKestH264SVCEncoder::SetOption LTR flag = %d and number = %d, Required number of reference "
                   "increased from Old = %d to New = %d because of LTR setting",
                   pNew->bEnableLongTermReference, pNew->iLTRRefNum, pNew->iNumRefFrame, n);
        pNew->iNumRefFrame = n;
      }
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption enable LTR = %d,ltrnum = %d",
                 pNew->bEnableLongTermReference, pNew->iLTRRefNum);
      // Noted before the reset so that the last log line can set what was asked for against what
      // the context ended up with.
      const bool bExpected = pNew->bEnableLongTermReference;
      const int32_t iExpected = pNew->iLTRRefNum;
      if (KestEncoderParamReset(&m_pEncContext, pNew.get()) != 0) return cmInitParaError;
      if (m_pEncContext == nullptr) return cmInitParaError;
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_LTR,expected bEnableLongTermReference = "
                 "%d,expeced iLTRRefNum = %d,actual bEnableLongTermReference = %d,actual iLTRRefNum = %d",
                 bExpected, iExpected, m_pEncContext->pSvcParam->bEnableLongTermReference,
                 m_pEncContext->pSvcParam->iLTRRefNum);
      return cmSuccess;
    }
    case ENCODER_OPTION_COMPLEXITY: {
      int32_t iMode = Int();
      // While bEnableIBC is set, a mode other than 0 is replaced by LOW_COMPLEXITY. The caller
      // sees success and only the warning tells of the change.
      if (p->bEnableIBC && iMode != 0) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_COMPLEXITY,iComplexityMode = %d is changed to "
                   "LOW_COMPLEXITY automatically for SCC nonNorm change",
                   iMode);
        iMode = LOW_COMPLEXITY;
      }
      p->iComplexityMode = iMode;
      EncoderLog(pLog, LOG_LEVEL_INFO, "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_COMPLEXITY,iComplexityMode = %d",
                 iMode);
      return cmSuccess;
    }
    case ENCODER_OPTION_RC_FAST_CONVERGE: {
      const SSwitchValue& v = *static_cast<const SSwitchValue*>(pOption);
      // The difference is checked even when the switch is being turned off, so a negative value is
      // refused in both cases.
      if (v.iValue < 0) {
        EncoderLog(pLog, LOG_LEVEL_ERROR,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RC_FAST_CONVERGE pRcFastConverge->iQpFrameDiff < 0 !");
        return cmInitParaError;
      }
      p->bRCFastConverge = v.bEnable;
      p->iQpFrameDiff = v.iValue;
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RC_FAST_CONVERGE bRCFastConverge= %d, max qp diff=%d ",
                 v.bEnable, v.iValue);
      return cmSuccess;
    }
    case ENCODER_OPTION_PARASET_ID_STRATEGY: {
      const int32_t s = Int();
      // An unknown strategy keeps the existing one and returns success, unlike the refused change
      // of strategy below.
      if (s != CONSTANT_ID && s != INCREASING_ID && s != SPS_LISTING && s != SPS_LISTING_AND_PPS_INCREASING &&
          s != SPS_PPS_LISTING) {
        EncoderLog(pLog, LOG_LEVEL_ERROR,
                   " CKestH264SVCEncoder::SetOption eSpsPpsIdStrategy(%d) not in valid range, unchanged! existing=%d", s,
                   p->eSpsPpsIdStrategy);
        return cmSuccess;
      }
      // A listing strategy can be neither entered nor left while the encoder runs, nor swapped for
      // another listing one. Switching between CONSTANT_ID and INCREASING_ID passes. Setting the
      // current strategy again also passes and still goes through the reset.
      if ((IsListing(s) || IsListing(p->eSpsPpsIdStrategy)) && s != p->eSpsPpsIdStrategy) {
        EncoderLog(pLog, LOG_LEVEL_ERROR,
                   " CKestH264SVCEncoder::SetOption eSpsPpsIdStrategy changing in the middle of call is NOT allowed for "
                   "eSpsPpsIdStrategy>INCREASING_ID: existing setting is %d and the new one is %d",
                   p->eSpsPpsIdStrategy, s);
        return cmInitParaError;
      }
      std::unique_ptr<SKestSvcCodingParam> pNew(new (std::nothrow) SKestSvcCodingParam(*p));
      if (pNew == nullptr) return cmMemoryError;
      pNew->eSpsPpsIdStrategy = s;
      EncoderLog(pLog, LOG_LEVEL_INFO, " CKestH264SVCEncoder::SetOption eSpsPpsIdStrategy = %d ", s);
      return KestEncoderParamReset(&m_pEncContext, pNew.get()) != 0 ? cmInitParaError : cmSuccess;
    }
    case ENCODER_OPTION_WORK_PATH:
      // Only the pointer is kept. The caller's memory has to stay valid for as long as the record
      // may be used, and copies of the record made by other options share the same pointer.
      p->pWorkPath = pOption;
      return cmSuccess;
    case ENCODER_OPTION_RECON_FILE: {
      const SReconFileName& r = *static_cast<const SReconFileName*>(pOption);
      // A layer outside 0 to 3 is skipped without an error.
      if (r.iLayer >= 0 && r.iLayer <= 3) {
        char* pName = p->asLayerState[r.iLayer].sReconDumpName;
        size_t i = 0;
        // Stops one short of the buffer size, which leaves room for the terminator written below.
        // A longer name is cut off, and nothing is read past the end of a shorter one.
        for (; i < static_cast<size_t>(kReconNameSize) - 1 && r.sFileName[i] != 0; ++i) pName[i] = r.sFileName[i];
        pName[i] = 0;
      }
      return cmSuccess;
    }
    case ENCODER_OPTION_BITS_VARY_PERCENTAGE: {
      p->iBitsVaryPercentage = ClipInt(Int(), 0, 100);
      for (int32_t d = 0; d < Layers(p); ++d) {
        SSpatialLayerParam& sLayer = p->sSpatialLayers[d];
        // The maximum is pulled down to the target plus the allowed variation. At 50 percent a
        // target of 1000000 gives 1500000, so a maximum of 2000000 drops to that while one of
        // 1200000 stays. The maximum is not raised here, so a larger percentage later does not
        // bring back a value lowered before.
        const int32_t iVaried =
            static_cast<int32_t>(sLayer.iSpatialBitrate * (p->iBitsVaryPercentage / 100.0 + 1.0));
        if (iVaried < sLayer.iMaxSpatialBitrate) sLayer.iMaxSpatialBitrate = iVaried;
        if (CheckLayerBitrate(pLog, &sLayer, d) != 0) break;
        EncoderLog(pLog, LOG_LEVEL_INFO, "KestEncoderApplyBitVaryRang:UpdateMaxBitrate layerId= %d,iMaxSpatialBitrate = %d",
                   d, sLayer.iMaxSpatialBitrate);
      }
      EncoderLog(pLog, LOG_LEVEL_INFO,
                 "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_BITS_VARY_PERCENTAGE,iBitsVaryPercentage = %d", Int());
      return cmSuccess;
    }
    case ENCODER_OPTION_PRESET: {
      // Asking for the current preset ends here, so repeated calls do not disturb the running
      // encoder.
      if (Int() == p->iPreset) return cmSuccess;
      std::unique_ptr<SKestSvcCodingParam> pNew(new (std::nothrow) SKestSvcCodingParam(*p));
      if (pNew == nullptr) return cmMemoryError;
      pNew->iPreset = Int();
      // The table is applied to the copy after its iPreset is set, and the running record is not
      // touched by it.
      ApplyPresetTable(pNew.get());
      return KestEncoderParamApplyPreset(&m_pEncContext, pNew.get()) != 0 ? cmInitParaError : cmSuccess;
    }
    case ENCODER_OPTION_RESOLUTION_CHANGE: {
      const SPictureSize& s = *static_cast<const SPictureSize*>(pOption);
      if (s.iWidth == p->sUsedPicRect.iWidth && s.iHeight == p->sUsedPicRect.iHeight) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RESOLUTION_CHANGE, resolution has no change, "
                   "invalid setting!");
        return cmSuccess;
      }
      // The strategy comes first, so a refused change leaves everything as it was.
      if (IsListing(p->eSpsPpsIdStrategy) || p->eSpsPpsIdStrategy == CONSTANT_ID || p->bSimulcastAVC) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RESOLUTION_CHANGE, eSpsPpsIdStrategy=SPS_LISTING or "
                   "CONSTANT_ID, or bSimulcastAVC, need to use ENCODER_OPTION_SVC_ENCODE_PARAM_EXT setOption!");
        return cmInitParaError;
      }
      SLayerCodingState& sCur = p->asLayerState[pCtx->uiDependencyId];
      const bool bTry = p->bEnableRCC && !sCur.bEncCurFrmAsIdrFlag;
      // The order of the two tests matters: scaling is attempted only when bEnableRCC is set and
      // no IDR picture is pending. In the other cases the call goes straight to the refusal and
      // the context is not touched.
      if (!bTry || KestPreprocessScaling(&m_pEncContext, s.iWidth, s.iHeight) != 0) {
        // A context lost to memory leaves the encoder uninitialised (its record went with it).
        if (m_pEncContext == nullptr) return cmInitParaError;
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   "CKestH264SVCEncoder::SetOption():ENCODER_OPTION_RESOLUTION_CHANGE, m_pEncContext->pVpp(%d)=0? or "
                   "bEnableRCC(%d)=0? or bEncCurFrmAsIdrFlag(%d), or !KestPreprocessScaling(), need to use "
                   "ENCODER_OPTION_SVC_ENCODE_PARAM_EXT setOption!",
                   1, p->bEnableRCC, sCur.bEncCurFrmAsIdrFlag);
        return cmInitParaError;
      }
      // A larger size starts over with an IDR picture; a smaller one is a picture the long-term
      // references must follow.
      sCur.bResChangeRequested = !sCur.bEncCurFrmAsIdrFlag;
      // The counters of all layer states start over, not just that of the current layer.
      for (SLayerCodingState& sLayer : p->asLayerState) sLayer.iCodingCounter = 0;
      p->bEnableBackgroundDetection = false;
      return cmSuccess;
    }
    case ENCODER_OPTION_NS_RCC:
    case ENCODER_OPTION_NS_SCC:
    case ENCODER_OPTION_NS_SAO: {
      // The reference ties the comparison, the warning and the write below to the one field the
      // option names.
      bool& bFlag = eOptionId == ENCODER_OPTION_NS_RCC   ? p->bEnableRCC
                    : eOptionId == ENCODER_OPTION_NS_SCC ? p->bEnableIBC
                                                         : p->bEnableNsSao;
      // Setting the value already in place is an error here, whereas the preset and resolution
      // options answer a repeated value with success.
      if (bFlag == Bool()) {
        EncoderLog(pLog, LOG_LEVEL_WARNING,
                   eOptionId == ENCODER_OPTION_NS_RCC   ? "ns-rcc (%d) flag is not changed! invalid setting!"
                   : eOptionId == ENCODER_OPTION_NS_SCC ? "ns-scc (%d) flag is not changed! invalid setting!"
                                                        : "ns-sao (%d) flag is not changed! invalid setting!",
                   bFlag);
        return cmInitParaError;
      }
      bFlag = Bool();
      // An IDR picture ends the use of earlier references, so pictures coded with the new setting
      // do not predict from those coded with the old one.
      ForceCodingIDR(pCtx, -1);
      return cmSuccess;
    }
    default:
      // Reached by ids that are within kMaxEncoderOptionId but have neither a table row nor a
      // case.
      return cmInitParaError;
  }
}

}  // namespace h264enc
