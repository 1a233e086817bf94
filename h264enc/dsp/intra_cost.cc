/*
 * Finds the cheapest of the vertical, horizontal and DC predictions of a block, the cost being the
 * distortion against the source plus a lambda term for the mode. Two templates hold the 16x16 luma
 * and chroma searches, and the exported functions select their SATD or SAD form; the 4x4 search
 * has SATD only and also hands back the winning prediction. Predictors get no availability flags,
 * so both edges must exist. The order in which modes are tried settles ties, so reordering them
 * changes results.
 */
#include "h264enc/dsp/intra_cost.h"

#include <string.h>

#include "h264enc/dsp/intra_pred.h"
#include "h264enc/dsp/pixel_kernels.h"

namespace h264enc {

namespace {

template <bool bSatd>
int32_t Distortion16x16(const uint8_t* pSrc, int32_t iSrcStride, const uint8_t* pPred) {
  return bSatd ? SatdC<16, 16>(pSrc, iSrcStride, pPred, 16) : SadC<16, 16>(pSrc, iSrcStride, pPred, 16);
}

template <bool bSatd>
int32_t Distortion8x8(const uint8_t* pSrc, int32_t iSrcStride, const uint8_t* pPred) {
  return bSatd ? SatdC<8, 8>(pSrc, iSrcStride, pPred, 8) : SadC<8, 8>(pSrc, iSrcStride, pPred, 8);
}

template <bool bSatd>
int32_t Intra16x16Cost(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc, int32_t iSrcStride,
                       int32_t* pBestMode, int32_t iLambda) {
  static const int32_t kModes[3] = {I16_PRED_V, I16_PRED_H, I16_PRED_DC};
  uint8_t aPred[256];
  int32_t iBest = 0;
  for (int32_t k = 0; k < 3; ++k) {
    kIntra16x16PredC[kModes[k]](aPred, pRec, iRecStride);
    // V pays nothing for its mode. With iLambda 10, V at 500 holds against H at 480, because 480 +
    // 20 is not below 500.
    const int32_t iCost = Distortion16x16<bSatd>(pSrc, iSrcStride, aPred) + (k == 0 ? 0 : 2 * iLambda);
    // The first mode must seed iBest, whose initial 0 no cost could beat. The index k itself is
    // reported, so the order of kModes is also the numbering the caller receives.
    if (k == 0 || iCost < iBest) {
      iBest = iCost;
      *pBestMode = k;
    }
  }
  return iBest;
}

template <bool bSatd>
int32_t IntraChromaCost(const uint8_t* pRecCb, int32_t iRecStride, const uint8_t* pSrcCb, int32_t iSrcStride,
                        int32_t* pBestMode, int32_t iLambda, const uint8_t* pRecCr, const uint8_t* pSrcCr) {
  // Vertical first, then horizontal, then DC; a later mode wins only when strictly cheaper.
  static const int32_t kModes[3] = {C_PRED_V, C_PRED_H, C_PRED_DC};
  uint8_t aPred[64];
  int32_t iBest = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t iMode = kModes[k];
    kIntraChromaPredC[iMode](aPred, pRecCb, iRecStride);
    // aPred is reused for Cr, so the Cb distortion has to be taken first. One mode serves both
    // planes, and lambda is charged once for the pair.
    int32_t iCost = Distortion8x8<bSatd>(pSrcCb, iSrcStride, aPred);
    kIntraChromaPredC[iMode](aPred, pRecCr, iRecStride);
    iCost += Distortion8x8<bSatd>(pSrcCr, iSrcStride, aPred) + (iMode == C_PRED_DC ? 0 : 2 * iLambda);
    if (k == 0 || iCost < iBest) {
      iBest = iCost;
      *pBestMode = iMode;
    }
  }
  return iBest;
}

}  // namespace

// The unused pPred keeps the signature equal to Intra16x16CostFunc, so this form can stand in for
// the NEON one.
int32_t Intra16x16CostSatdC(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc, int32_t iSrcStride,
                            int32_t* pBestMode, int32_t iLambda, uint8_t* pPred) {
  (void)pPred;
  return Intra16x16Cost<true>(pRec, iRecStride, pSrc, iSrcStride, pBestMode, iLambda);
}

int32_t Intra16x16CostSadC(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc, int32_t iSrcStride,
                           int32_t* pBestMode, int32_t iLambda, uint8_t* pPred) {
  (void)pPred;
  return Intra16x16Cost<false>(pRec, iRecStride, pSrc, iSrcStride, pBestMode, iLambda);
}

int32_t IntraChromaCostSatdC(const uint8_t* pRecCb, int32_t iRecStride, const uint8_t* pSrcCb, int32_t iSrcStride,
                             int32_t* pBestMode, int32_t iLambda, uint8_t* pPred, const uint8_t* pRecCr,
                             const uint8_t* pSrcCr) {
  (void)pPred;
  return IntraChromaCost<true>(pRecCb, iRecStride, pSrcCb, iSrcStride, pBestMode, iLambda, pRecCr, pSrcCr);
}

int32_t IntraChromaCostSadC(const uint8_t* pRecCb, int32_t iRecStride, const uint8_t* pSrcCb, int32_t iSrcStride,
                            int32_t* pBestMode, int32_t iLambda, uint8_t* pPred, const uint8_t* pRecCr,
                            const uint8_t* pSrcCr) {
  (void)pPred;
  return IntraChromaCost<false>(pRecCb, iRecStride, pSrcCb, iSrcStride, pBestMode, iLambda, pRecCr, pSrcCr);
}

int32_t Intra4x4CostSatdC(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc, int32_t iSrcStride,
                          uint8_t* pPred, int32_t* pBestMode, int32_t iLambdaDc, int32_t iLambdaH,
                          int32_t iLambdaV) {
  // DC first, then horizontal, then vertical.
  static const int32_t kModes[3] = {I4_PRED_DC, I4_PRED_H, I4_PRED_V};
  // Entry k belongs to kModes[k], so the two arrays must keep the same order.
  const int32_t aiLambda[3] = {iLambdaDc, iLambdaH, iLambdaV};
  // All three predictions are kept so that the winner can be copied out without being formed
  // again.
  uint8_t aPred[3][16];
  int32_t iBest = 0, iBestK = 0;
  for (int32_t k = 0; k < 3; ++k) {
    kIntra4x4PredC[kModes[k]](aPred[k], pRec, iRecStride);
    const int32_t iCost = SatdC<4, 4>(pSrc, iSrcStride, aPred[k], 4) + aiLambda[k];
    if (k == 0 || iCost < iBest) {
      iBest = iCost;
      iBestK = k;
    }
  }
  *pBestMode = kModes[iBestK];
  memcpy(pPred, aPred[iBestK], 16);
  return iBest;
}

}  // namespace h264enc
