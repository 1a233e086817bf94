// Rate control, frame skipping, padding and macroblock QP: the skip buffer against the target
// rate, the sliding window against the maximum rate, the time-stamp judge, the filler budget and
// the QP of each group of macroblocks and each macroblock.
#include <string.h>

#include "h264enc/core/camera_analysis.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/core/rate_control.h"

namespace h264enc {

namespace {

int32_t Clip(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
int64_t Clip64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
int32_t To32(int64_t v) { return static_cast<int32_t>(Clip64(v, INT32_MIN, INT32_MAX)); }

RateControlLayer* Layer(EncoderContext* pCtx) { return &pCtx->pKestSvcRc[pCtx->uiDependencyId]; }
int32_t LayerCount(const EncoderContext* pCtx) { return Clip(pCtx->pSvcParam->iSpatialLayerNum, 1, MAX_SPATIAL_LAYER_NUM); }

void MarkSkipped(EncoderContext* pCtx, RateControlLayer* r, int64_t iTs) {
  (void)pCtx;
  r->iLastSkipJudgeTs = iTs;
  r->bSkipFlag = false;
  ++r->iContinualSkipFrames;
}

bool LayerVerdict(EncoderContext* pCtx, int64_t iTs, int32_t d) {
  const SKestFuncPtrList& f = *pCtx->pFuncList;
  RateControlLayer* r = &pCtx->pKestSvcRc[d];
  if (f.RcPicSkipJudge[0] != nullptr) f.RcPicSkipJudge[0](pCtx, iTs, d);
  if (r->bSkipFlag || f.RcMaxRateSkipCheck[0] == nullptr) return r->bSkipFlag;
  if (pCtx->pSvcParam->sSpatialLayers[d].iMaxSpatialBitrate == 0) return false;
  return f.RcMaxRateSkipCheck[0](pCtx, iTs, d);
}

}  // namespace

bool RcFrameSkipCheck(EncoderContext* pCtx, int64_t iTs, int32_t iSpatialCount, int32_t iDid) {
  if (pCtx->pKestSvcRc == nullptr) return false;
  if (pCtx->pSvcParam->bSimulcastAVC) {
    const int32_t d = Clip(iDid, 0, LayerCount(pCtx) - 1);
    if (!LayerVerdict(pCtx, iTs, d)) return false;
    MarkSkipped(pCtx, &pCtx->pKestSvcRc[d], iTs);
    return true;
  }
  const int32_t n = Clip(iSpatialCount, 0, LayerCount(pCtx));
  for (int32_t d = 0; d < n; ++d) {
    if (!LayerVerdict(pCtx, iTs, d)) continue;
    for (int32_t j = 0; j < n; ++j) MarkSkipped(pCtx, &pCtx->pKestSvcRc[j], iTs);
    return true;
  }
  return false;
}

void RcMaxRateWindowUpdateHook(EncoderContext* pCtx, int32_t iSpatialCount, int64_t iTs) {
  RcFrameState& w = pCtx->sRc;
  const int32_t n = Clip(iSpatialCount, 0, LayerCount(pCtx));
  if (!pCtx->bWindowStarted) {
    w.iWindowStartTs = w.iWindowCurrentTs = iTs;
    pCtx->bWindowStarted = true;
    w.bWindowShiftDone = false;
    for (int32_t d = 0; d < n; ++d) {
      RateControlLayer* r = &pCtx->pKestSvcRc[d];
      r->iBufferFullnessSkip = 0;
      r->aiMaxRateFullness[0] = r->aiMaxRateFullness[1] = 0;
      r->abWindowCheck[0] = r->abWindowCheck[1] = false;
    }
  } else {
    w.iWindowCurrentTs = iTs;
  }
  w.iWindowInterval = To32(w.iWindowCurrentTs - w.iWindowStartTs);
  if (w.iWindowInterval >= kHalfWindowMs && !w.bWindowShiftDone) {
    w.bWindowShiftDone = true;
    for (int32_t d = 0; d < n; ++d) {
      RateControlLayer* r = &pCtx->pKestSvcRc[d];
      r->abWindowCheck[0] = r->aiMaxRateFullness[1] > 0 && r->aiMaxRateFullness[1] != r->aiMaxRateFullness[0];
      r->aiMaxRateFullness[1] = 0;
    }
  }
  w.iShiftedWindowInterval = w.iWindowInterval >= kHalfWindowMs ? w.iWindowInterval - kHalfWindowMs
                                                                 : w.iWindowInterval + kHalfWindowMs;
  if (w.iWindowInterval == 0 || w.iWindowInterval >= kWindowMs) {
    w.iWindowStartTs = w.iWindowCurrentTs;
    w.iWindowInterval = 0;
    w.bWindowShiftDone = false;
    for (int32_t d = 0; d < n; ++d) {
      RateControlLayer* r = &pCtx->pKestSvcRc[d];
      r->abWindowCheck[1] = r->aiMaxRateFullness[0] > 0;
      r->aiMaxRateFullness[0] = 0;
    }
  }
}

bool RcMaxRateSkipCheckHook(EncoderContext* pCtx, int64_t, int32_t iDid) {
  RateControlLayer* r = &pCtx->pKestSvcRc[iDid];
  if (!pCtx->pSvcParam->bEnableFrameSkip) return false;
  const RcFrameState& w = pCtx->sRc;
  const int64_t a = r->iAvgFrameBits, m = r->iMaxFrameBits;
  const int64_t M = pCtx->pSvcParam->sSpatialLayers[iDid].iMaxSpatialBitrate;
  const int64_t iFull = r->iBufferFullnessSkip;
  const int64_t A = r->aiMaxRateFullness[0], B = r->aiMaxRateFullness[1];
  const int64_t iPredBuffer = a != 0 ? ((iFull + a / 2) / a + 1) / 2 : iFull + 1;
  int64_t iPredMax = A;
  if (m != 0) {
    const int64_t q = (A + m / 2) / m;
    iPredMax = ((q > 0 ? q : 0) + 1) / 2;
  }
  const int64_t iAvailA = ((kWindowMs - w.iWindowInterval) * M + 500) / 1000;
  const int64_t iAvailB = ((kWindowMs - w.iShiftedWindowInterval) * M + 500) / 1000;
  const int64_t c = r->iContinualSkipFrames;
  const int64_t iPred = r->iPredFrameBits;
  const bool bSkip = (iPredBuffer >= c && iFull > r->iBufferSizeSkip) ||
                     (iPredMax >= c && w.iWindowInterval > kHalfWindowMs && A + iPred - iAvailA > 0) ||
                     (r->abWindowCheck[0] && w.iWindowInterval > kHalfWindowMs && A + iPred + m - iAvailA > 0) ||
                     (r->abWindowCheck[1] && w.iShiftedWindowInterval > kHalfWindowMs && B + iPred + m - iAvailB > 0);
  r->bSkipFlag = bSkip;
  return bSkip;
}

void RcPicSkipJudgeTimeStamp(EncoderContext* pCtx, int64_t iTs, int32_t iDid) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = &pCtx->pKestSvcRc[iDid];
  const int64_t b = p->sSpatialLayers[iDid].iSpatialBitrate;
  int64_t e = r->iLastSkipJudgeTs != 0 ? iTs - r->iLastSkipJudgeTs : 0;
  if (static_cast<uint64_t>(e) > 1000) {
    const float f = p->sSpatialLayers[iDid].fFrameRate;
    e = f > 0.0f ? static_cast<int32_t>(1000 / f) : 0;
    r->iLastSkipJudgeTs = iTs - e;
  }
  r->iBufferSizeSkip = To32((r->iSkipBufferPercent * b + 50) / 100);
  r->iPaddingBufferSize = To32((b + 1) / 2);
  int64_t iSent = static_cast<int64_t>(static_cast<double>(b) * static_cast<double>(e) * 0.001 + 0.5);
  if (iSent < 0) iSent = 0;
  r->iBufferFullnessSkip -= iSent;
  if (r->iBufferFullnessSkip < -(b / 4)) r->iBufferFullnessSkip = -(b / 4);
  if (p->bEnableFrameSkip) {
    r->bSkipFlag = r->iBufferFullnessSkip >= r->iBufferSizeSkip;
    if (r->bSkipFlag) {
      r->iLastSkipJudgeTs = iTs;
      ++r->iSkipFrameNum;
    }
  }
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG,
             "KestRcFrameDelayJudgeTimeStamp iDidIdx = %d,iSkipFrameNum = %d,buffer = %ld,threadhold = %d,bitrate = %d,"
             "iSentBits = %d,lasttimestamp = %lld,timestamp=%lld",
             iDid, r->iSkipFrameNum, static_cast<long>(r->iBufferFullnessSkip), r->iBufferSizeSkip,
             static_cast<int32_t>(b), static_cast<int32_t>(iSent), static_cast<long long>(r->iLastSkipJudgeTs),
             static_cast<long long>(iTs));
}

void RcSkipBufferUpdateHook(EncoderContext* pCtx, int32_t iDid) {
  RateControlLayer* r = &pCtx->pKestSvcRc[iDid];
  r->iBufferFullnessSkip -= r->iAvgFrameBits;
  r->aiMaxRateFullness[0] -= r->iMaxFrameBits;
  r->aiMaxRateFullness[1] -= r->iMaxFrameBits;
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG, "[Rc] iDid = %d,bits in buffer = %ld, bits in Max bitrate buffer = %ld",
             iDid, static_cast<long>(r->iBufferFullnessSkip), static_cast<long>(r->aiMaxRateFullness[0]));
  if (r->iBufferFullnessSkip < 0) r->iBufferFullnessSkip = 0;
  r->iVGopBitsLeft = To32(static_cast<int64_t>(r->iVGopBitsLeft) + r->iAvgFrameBits);
  ++r->iSkipFrameNum;
  ++r->iVGopSkips;
  if (r->iContinualSkipFrames % 3 == 0) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING, "[Rc] iDid = %d,iContinualSkipFrames(%d) is large", iDid,
               r->iContinualSkipFrames);
  }
}

void RcSkipBufferAfterCoding(EncoderContext* pCtx) {
  RateControlLayer* r = Layer(pCtx);
  const int64_t iFull = r->iBufferFullnessSkip + r->iFrameDqBits - r->iAvgFrameBits;
  r->iBufferFullnessSkip = iFull > 0 ? iFull : 0;
  r->aiMaxRateFullness[0] += r->iFrameDqBits - r->iMaxFrameBits;
  r->aiMaxRateFullness[1] += r->iFrameDqBits - r->iMaxFrameBits;
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG, "[Rc] bits in buffer = %ld, bits in Max bitrate buffer = %ld",
             static_cast<long>(r->iBufferFullnessSkip), static_cast<long>(r->aiMaxRateFullness[0]));
  int64_t s = 0;
  if (r->pTemporalOverRc != nullptr) {
    for (int32_t pos = r->iVGopFramePos + 1; pos < r->iVGopSize && pos < 8; ++pos) {
      s += r->pTemporalOverRc[Clip(r->aiVGopTid[pos], 0, r->iTemporalCount - 1)].iTlMinBits;
    }
  }
  const double dDen = static_cast<double>(r->iVGopSize) * r->iAvgFrameBits;
  const double dInc = dDen != 0.0 ? static_cast<double>(s - r->iVGopBitsLeft) * 100.0 / dDen - 5.0 : 0.0;
  if ((r->iBufferFullnessSkip > r->iBufferSizeSkip && r->iAvgQp > r->iSkipQpFloor) ||
      dInc > r->iRcVaryPercentage) {
    r->bSkipFlag = true;
  }
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG, "[Rc] VBV_Skip,dIncPercent = %f,iRcVaryPercentage = %d,pKestSvcRc->bSkipFlag = %d",
             dInc, r->iRcVaryPercentage, r->bSkipFlag ? 1 : 0);
}

void RcPaddingAfterCoding(EncoderContext* pCtx) {
  RateControlLayer* r = Layer(pCtx);
  const int64_t f = static_cast<int64_t>(r->iPaddingFullness) + r->iFrameDqBits - r->iAvgFrameBits;
  if (f < (50 - 5 * static_cast<int64_t>(r->iPaddingBufferSize)) / 100) {
    r->iPaddingAmount = To32((-f) >> 3);
    r->iPaddingFullness = 0;
  } else {
    r->iPaddingAmount = 0;
    r->iPaddingFullness = To32(f);
  }
}

void RcTimeStampTargetBits(EncoderContext* pCtx) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  if (r->pTemporalOverRc == nullptr) return;
  const STemporalRc& t = r->pTemporalOverRc[Clip(pCtx->uiTemporalId, 0, r->iTemporalCount - 1)];
  const int32_t d = pCtx->uiDependencyId;
  const int64_t iRoom = r->iBufferSizeSkip - r->iBufferFullnessSkip;
  const float f = p->sSpatialLayers[d].fFrameRate;
  const int64_t b = p->sSpatialLayers[d].iSpatialBitrate;
  const bool bI = pCtx->eSliceType == I_SLICE;
  if (iRoom < 1) {
    r->iTargetBits = t.iTlMinBits;
    r->iBitsState = 2;
    if (!bI) {
      EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG,
                 "iMaxTh = %d,pKestSvcRc->iTargetBits = %d,pKestSvcRc->iBufferSizeSkip = %d, pKestSvcRc->iBufferFullnessSkip= %ld",
                 To32(iRoom), r->iTargetBits, r->iBufferSizeSkip, static_cast<long>(r->iBufferFullnessSkip));
    }
    return;
  }
  const int64_t iPerFrame = f > 0.0f ? static_cast<int64_t>(static_cast<float>(b) / f) : b;
  int64_t iTarget = 0;
  int64_t iUpper = 0;
  const int64_t iLower = f < 8.0f ? iRoom / 4 : static_cast<int64_t>(2 * iRoom / f);
  if (bI) {
    iTarget = f >= 5.0f ? iPerFrame * 4 : iPerFrame;
    iUpper = iRoom * 3 / 4;
  } else {
    const int64_t n = 1 << Clip(p->asLayerState[d].iLayerStages, 0, 3);
    iTarget = (n * static_cast<int32_t>(iPerFrame) * t.iTlWeight + 1000) / 2000;
    iUpper = iRoom / 2;
  }
  EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_DEBUG,
             "iMaxTh = %d,iMinTh = %d,pKestSvcRc->iTargetBits = %d,pKestSvcRc->iBufferSizeSkip = %d, pKestSvcRc->iBufferFullnessSkip= %ld",
             To32(iUpper), To32(iLower), To32(iTarget), r->iBufferSizeSkip, static_cast<long>(r->iBufferFullnessSkip));
  r->iTargetBits = To32(iTarget < iLower ? iLower : (iTarget > iUpper ? iUpper : iTarget));
  r->iBitsState = 0;
}

void RcSliceStart(EncoderContext* pCtx, SRcSlice* pSlice, int32_t iFirstMb, int32_t iMbCount) {
  RateControlLayer* r = Layer(pCtx);
  SRcSlice& s = *pSlice;
  // The slice's own GOMs: its first one, not the picture's, is where its SAD shares start.
  s.iGomIndex = r->iGomMbs > 0 ? iFirstMb / r->iGomMbs : 0;
  s.iSliceQp = pCtx->iGlobalQp;
  s.iSliceBits = 0;
  s.iGomBits = 0;
  s.iGomBitTarget = 0;
  s.iSliceFirstMb = iFirstMb;
  s.iSliceLastMb = iFirstMb + iMbCount - 1;
  s.iSliceTargetBits = To32((static_cast<int64_t>(r->iMbBits) * iMbCount + 50) / 100);
  s.iRunningQp = s.iSliceQp;
}

void RcGomTargetBits(EncoderContext* pCtx, SRcSlice* pSlice) {
  RateControlLayer* r = Layer(pCtx);
  SRcSlice& s = *pSlice;
  const int64_t iLeft = static_cast<int64_t>(s.iSliceTargetBits) - s.iSliceBits;
  const int32_t iLast = r->iGomMbs > 0 ? s.iSliceLastMb / r->iGomMbs : 0;
  if (iLeft <= 0) {
    s.iGomBitTarget = 0;
    return;
  }
  if (s.iGomIndex >= iLast || r->pGomSad == nullptr) {
    s.iGomBitTarget = To32(iLeft);
    return;
  }
  int64_t iSum = 0;
  for (int32_t g = s.iGomIndex; g <= iLast && g < r->iGomTotal; ++g) iSum += r->pGomSad[g];
  if (iSum == 0) {
    const int64_t n = iLast - s.iGomIndex + 1;
    s.iGomBitTarget = To32((iLeft + n / 2) / n);
  } else {
    s.iGomBitTarget = To32((iLeft * r->pGomSad[s.iGomIndex] + iSum / 2) / iSum);
  }
}

void RcGomQp(EncoderContext* pCtx, SRcSlice* pSlice) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  SRcSlice& s = *pSlice;
  const int64_t iLeft = static_cast<int64_t>(s.iSliceTargetBits) - s.iSliceBits;
  int32_t q = s.iSliceQp;
  if (iLeft <= 0) {
    q += p->bRCFastConverge ? 8 : 2;
  } else {
    const int64_t t = iLeft + s.iGomBits - s.iGomBitTarget;
    if (t <= 0) {
      q -= 2;
    } else {
      const int64_t iRatio = iLeft * 10000 / (t + 1);
      if (iRatio <= 8408) {
        q += 2;
      } else if (iRatio <= 9438) {
        q += 1;
      } else if (iRatio > 10600 && (!p->bRCFastConverge || r->iBitsState != 2)) {
        q -= 1;
      }
    }
  }
  s.iSliceQp = Clip(q, r->iFrameQpMin, r->iFrameQpMax);
  s.iGomBits = 0;
}

namespace {

int32_t RcMbQp(EncoderContext* pCtx, const SRcSlice& s, int32_t iMbXY) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  const int32_t q = s.iSliceQp;
  if (p->bRCFastConverge) {
    const int32_t iP = s.iRunningQp;
    return iP + Clip(q - iP, -26, 25);
  }
  const SCameraAnalysis* a = pCtx->pAnalysis;
  if (!p->bEnableAdaptiveQuant || a == nullptr || a->sStatistics.pDeltaQp == nullptr) return q;
  const float fAq = a->sStatistics.pDeltaQp[iMbXY];
  if (p->imbtree != 0 && a->sStatistics.pMbtreeQp != nullptr && r->pTemporalOverRc != nullptr) {
    const STemporalRc& t = r->pTemporalOverRc[Clip(pCtx->uiTemporalId, 0, r->iTemporalCount - 1)];
    const float fTree = a->sStatistics.pMbtreeQp[iMbXY];
    const float lo = static_cast<float>(Clip(static_cast<int32_t>(r->iFrameQpMin + fTree), t.iTlMinQp, t.iTlMaxQp));
    const float hi = static_cast<float>(Clip(static_cast<int32_t>(r->iFrameQpMax + fTree), t.iTlMinQp, t.iTlMaxQp));
    float v = q + fAq + fTree;
    v = v < lo ? lo : (v > hi ? hi : v);
    return static_cast<int32_t>(v);
  }
  float v = q + fAq;
  const float lo = static_cast<float>(r->iFrameQpMin), hi = static_cast<float>(r->iFrameQpMax);
  v = v < lo ? lo : (v > hi ? hi : v);
  return static_cast<int32_t>(v);
}

}  // namespace

void RcMbStartGom(EncoderContext* pCtx, SRcSlice* pSlice, int32_t iMbXY, int32_t iBitPos, int32_t* pQp,
                  int32_t* pChromaQp) {
  RateControlLayer* r = Layer(pCtx);
  SRcSlice& s = *pSlice;
  s.iMbStartBits = iBitPos;
  int32_t q = pCtx->iGlobalQp;
  if (r->bGomQpActive) {
    if (r->iGomMbs > 0 && iMbXY % r->iGomMbs == 0) {
      if (iMbXY != s.iSliceFirstMb) {
        ++s.iGomIndex;
        RcGomQp(pCtx, pSlice);
      }
      RcGomTargetBits(pCtx, pSlice);
    }
    q = RcMbQp(pCtx, s, iMbXY);
  }
  q = Clip(q, 0, 51);
  *pQp = q;
  if (pChromaQp != nullptr) {
    const int32_t iOffset = pCtx->pPps != nullptr ? pCtx->pPps->iChromaQpIndexOffset : 0;
    *pChromaQp = ChromaQp(q, iOffset);
  }
}

void RcMbEndGom(EncoderContext* pCtx, SRcSlice* pSlice, int32_t, int32_t iBits, int32_t iCost, int32_t iQp) {
  const SKestSvcCodingParam* p = pCtx->pSvcParam;
  RateControlLayer* r = Layer(pCtx);
  SRcSlice& s = *pSlice;
  s.iSliceBits += iBits;
  s.iGomBits += iBits;
  // Slices coded at once may share a GOM (one GOM a picture in the raster and size-limited modes).
  if (r->pGomCost != nullptr && s.iGomIndex >= 0 && s.iGomIndex < r->iGomTotal) {
    __atomic_fetch_add(&r->pGomCost[s.iGomIndex], iCost, __ATOMIC_RELAXED);
  }
  const bool bAq = p->bEnableAdaptiveQuant && !p->bRCFastConverge;
  if (iBits > 0 || (iBits >= 0 && bAq)) {
    s.iQpSum += iQp;
    ++s.iQpMbCount;
  }
  s.iRunningQp = iQp;
}

void RcMbStatistics(EncoderContext* pCtx, SRcSlice* pSlice, bool bInter, bool bSameAsDefaultRef,
                    const int16_t aiMv[16][2]) {
  SRcSlice& s = *pSlice;
  if (!bInter || bSameAsDefaultRef) {
    ++s.iRefSameCount;
    return;
  }
  const bool bScreen = pCtx->pSvcParam->iUsageType == USAGE_SCREEN_REALTIME;
  for (int32_t i = 0; i < 16; ++i) {
    const int32_t x = aiMv[i][0], y = aiMv[i][1];
    if (bScreen) {
      if (x == 0 && y == 0) {
        ++s.iStillMvCount;
      } else if ((x == 0 && (y > 16 || y < -16)) || (y == 0 && (x > 16 || x < -16))) {
        ++s.iAxisMvCount;
      } else {
        ++s.iOtherMvCount;
      }
    } else {
      if (x != 0 && y != 0) {
        ++s.iOtherMvCount;
      } else if (x >= -4 && x <= 4 && y >= -4 && y <= 4) {
        ++s.iStillMvCount;
      }
      s.iAxisMvCount = 0;
    }
  }
}

void RcMbStartDisabled(EncoderContext* pCtx, SRcSlice*, int32_t, int32_t, int32_t* pQp, int32_t* pChromaQp) {
  const int32_t q = Clip(pCtx->iGlobalQp, 0, 51);
  *pQp = q;
  if (pChromaQp != nullptr) {
    const int32_t iOffset = pCtx->pPps != nullptr ? pCtx->pPps->iChromaQpIndexOffset : 0;
    *pChromaQp = ChromaQp(q, iOffset);
  }
}

void RcMbEndNoOp(EncoderContext*, SRcSlice*, int32_t, int32_t, int32_t, int32_t) {}

void RcTemporalZeroRestartHook(EncoderContext* pCtx) {
  RcStartVGop(pCtx);
  ++Layer(pCtx)->iVGopGopIdx;
  RcTargetBits(pCtx);
}

}  // namespace h264enc
