/*
 * A slice that is already written is measured against its own target and against figures
 * remembered from an earlier picture. When it qualifies, a slice coded as non-reference first
 * gains the missing flag bit, then the context, layer, unit and extension header take the new
 * temporal id and priority together. The remembered figures are refreshed last, so a promoted
 * picture counts with its new id and grown size.
 */
#include "h264enc/core/temporal_promotion.h"

#include <string.h>

#include "h264enc/common/encoder_log.h"
#include "h264enc/core/rate_control.h"
#include "h264enc/dsp/function_table.h"

namespace h264enc {

namespace {

// Bit 0 is the top bit of byte 0, the order in which the bitstream is read.
inline uint32_t GetBit(const uint8_t* p, int32_t i) { return (p[i >> 3] >> (7 - (i & 7))) & 1; }
inline void SetBit(uint8_t* p, int32_t i, uint32_t b) {
  const uint8_t m = static_cast<uint8_t>(0x80 >> (i & 7));
  p[i >> 3] = static_cast<uint8_t>(b != 0 ? p[i >> 3] | m : p[i >> 3] & ~m);
}

}  // namespace

void InsertMarkingBit(uint8_t* p, int32_t* pBytes, int32_t iAt, int32_t iHeaderEnd, bool bCabac) {
  int32_t iEnd = iHeaderEnd;
  if (!bCabac) {
    // The stop bit is the last 1; everything up to and with it moves one bit on.
    iEnd = *pBytes * 8;
    while (iEnd > 0 && GetBit(p, iEnd - 1) == 0) --iEnd;
  }
  if (iEnd % 8 == 0) {
    // No alignment or padding bit to take: a whole byte first.
    const int32_t iByte = iEnd / 8;
    memmove(p + iByte + 1, p + iByte, static_cast<size_t>(*pBytes - iByte));
    // The moved bit takes the top of this byte. The seven left must be ones as CABAC alignment, or
    // zeros after the CAVLC stop bit.
    p[iByte] = bCabac ? 0xFF : 0x00;
    ++*pBytes;
  }
  // Runs downwards so that no bit is overwritten before it is copied. With 0xB7, iAt 3 and iEnd 6,
  // bits 3 to 5 move over the first alignment one, giving 0xAB.
  for (int32_t b = iEnd - 1; b >= iAt; --b) SetBit(p, b + 1, GetBit(p, b));
  SetBit(p, iAt, 0);
}

void TemporalZeroPromotion(EncoderContext* pCtx, NalUnitRecord* pNal, SKestEncoderOutput* pOut, NalHeaderExt* pExt,
                           int32_t iHeaderBitsToRefMarking, int32_t iHeaderBits) {
  const SKestSvcCodingParam* pParam = pCtx->pSvcParam;
  SLayerCodingState& sState = pCtx->pSvcParam->asLayerState[pCtx->uiDependencyId];
  DqLayer* pLayer = pCtx->pCurDqLayer;
  RateControlLayer* pRc = pCtx->pKestSvcRc != nullptr ? &pCtx->pKestSvcRc[pCtx->uiDependencyId] : nullptr;
  if (pLayer == nullptr || pNal == nullptr || pRc == nullptr) return;
  const int32_t iTarget = pRc->iTargetBits;
  const int32_t iBytes = pNal->iPayloadSize;
  const int32_t iOldTemporalId = pCtx->uiTemporalId;
  // Sizes here are bytes but targets are bits, so 3 * iTarget / 16 is 1.5 times the target: 8000
  // bits give 1500 bytes. The reference must have temporal id 0, since a base picture may not
  // depend on a higher layer.
  const bool bPromote = pParam->bSceneChangeT0 && !pParam->bEnableNsSao && pParam->iRCMode == RC_BITRATE_MODE &&
                        iOldTemporalId != 0 && !pCtx->bNeedPrefixNal && pCtx->eSliceType == P_SLICE &&
                        iTarget < pCtx->iRefTargetBits && iBytes > pCtx->iRefActBits && iBytes > 3 * iTarget / 16 &&
                        pLayer->pRefPic != nullptr && pLayer->pRefPic->uiTemporalId == 0;
  if (bPromote) {
    EncoderLog(&pCtx->sLogCtx, LOG_LEVEL_WARNING,
               "targetBits %d < RefTargetBits %d, && actBits %d > RefActBits %d, && actBits>1.5 targetBits,  changed "
               "t%d to t0",
               iTarget, pCtx->iRefTargetBits, iBytes * 8, pCtx->iRefActBits * 8, iOldTemporalId);
    const bool bWasReference = pNal->nalRefIdc != 0;
    // The marking syntax the slice left out as a non-reference picture.
    const bool bRoom = pNal->pPayload + iBytes + 1 <= pOut->sBitWriter.pEnd;
    if (!bWasReference && bRoom) {
      int32_t n = iBytes;
      InsertMarkingBit(pNal->pPayload, &n, iHeaderBitsToRefMarking, iHeaderBits,
                       pLayer->pPps->bEntropyCodingMode);
      if (n != iBytes) {
        // Keeps the writer's cursor behind the inserted byte, so later output does not overwrite
        // the slice's end.
        pOut->sBitWriter.pCur += n - iBytes;
        pNal->iPayloadSize = n;
      }
    }
    if (bWasReference || bRoom) {
      sState.iCodingCounter = 0;
      const int32_t iNewId = sState.aiTemporalIdOfPos[0] > 0 ? sState.aiTemporalIdOfPos[0] : 0;
      pCtx->uiTemporalId = static_cast<uint8_t>(iNewId);
      pLayer->uiTemporalId = static_cast<uint8_t>(iNewId);
      pExt->uiTemporalId = static_cast<uint8_t>(iNewId);
      pCtx->eNalPriority = 3;
      pLayer->uiNalRefIdc = 3;
      pNal->nalRefIdc = 3;
      if (pCtx->pFuncList->RcTemporalZeroRestart[0] != nullptr) pCtx->pFuncList->RcTemporalZeroRestart[0](pCtx);
    }
  }
  if (static_cast<int32_t>(pCtx->uiTemporalId) < sState.iLayerStages) {
    pCtx->iRefTargetBits = iTarget;
    // Holds bytes despite its name, hence the times 8 in the log.
    pCtx->iRefActBits = pNal->iPayloadSize;
  }
}

}  // namespace h264enc
