// Residual coding of macroblocks: the rate-distortion quantisation of blocks, inter residual
// quantisation, transform-skip choice and reconstruction, and the syntax records of skipped and
// inter macroblocks.
#include "h264enc/core/mb_coder.h"

namespace h264enc {
namespace mbcoder {

const uint8_t kZigzag4x4Col[16] = {0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15};

// The trellis search over a 4x4 luma block at the slice coder's current states. The position
// classes are the same in both layouts, so only the scan tells them apart.
void TrellisLuma4x4(const MbCoder* c, const int16_t aiCoeff[16], int16_t aiLevel[16], int32_t iQp, bool bIntra,
                    const uint8_t* pScan) {
  int32_t aiRecon[16];
  for (int32_t i = 0; i < 16; ++i) {
    aiRecon[i] = static_cast<int32_t>((256ll << (15 + iQp / 6)) / kQuantScale[iQp % 6][PosClass(i)]);
  }
  TrellisBlock b;
  b.pStates = c->pCabac->aState;
  b.pCoeff = aiCoeff;
  b.pLevel = aiLevel;
  b.pRecon = aiRecon;
  b.pWeight = kTrellisWeight4x4;
  b.pScan = pScan;
  b.iCat = kCatLuma4x4;
  b.iCount = 16;
  b.iFirst = 0;
  b.iLambda2 = kTrellisLambda2[bIntra ? 1 : 0][iQp];
  b.bChromaDc = false;
  TrellisQuantBlock(b);
}

// One block through the search with the plain quantiser's scales: position i's value x
// quantises as x * pScale[i] / 2^iShift.
void TrellisBlock4(const MbCoder* c, int32_t iCat, const int16_t* pCoeff, int16_t* pLevel, const uint8_t* pScan,
                   int32_t iFirst, int32_t iCount, const int32_t* pScale, int32_t iShift, const uint16_t* pWeight,
                   bool bIntra, int32_t iQp) {
  int32_t aiRecon[16];
  for (int32_t i = 0; i < 16; ++i) aiRecon[i] = static_cast<int32_t>((256ll << iShift) / pScale[i]);
  TrellisBlock b;
  b.pStates = c->pCabac->aState;
  b.pCoeff = pCoeff;
  b.pLevel = pLevel;
  b.pRecon = aiRecon;
  b.pWeight = pWeight;
  b.pScan = pScan;
  b.iCat = iCat;
  b.iCount = iCount;
  b.iFirst = iFirst;
  b.iLambda2 = kTrellisLambda2[bIntra ? 1 : 0][iQp];
  b.bChromaDc = iCat == kCatChromaDc;
  TrellisQuantBlock(b);
}

// Trellis conditions: intra luma (T), chroma DC (C1) and chroma AC (C2).
bool TrellisIntraLuma(const MbCoder* c) {
  return c->pCabac != nullptr && ((c->bTrellisISlice && c->iSliceType == 2) || (c->bTrellisIntraScreen && c->iUsageType == 1));
}
bool TrellisChromaAc(const MbCoder* c) {
  return c->pCabac != nullptr && ((c->bTrellisISlice && c->iSliceType == 2) || (c->bTrellis && c->iUsageType == 0));
}
bool TrellisChromaDc(const MbCoder* c) {
  return c->pCabac != nullptr && ((c->bTrellisISlice && c->iSliceType == 2) ||
                                  (c->bTrellis && c->iUsageType == 0 && c->p->iMbWidth * 16 <= 1279));
}

// The search over one chroma plane's DC (the 2x2 transform values f) and AC levels.
void TrellisChromaPlane(const MbCoder* c, const int16_t aiC[4][16], const int32_t f[4], int16_t aiDc[4],
                        int16_t aiAc[4][16], int32_t iQpC, bool bIntra, const uint8_t* pScan) {
  const int32_t q6 = iQpC / 6, r6 = iQpC % 6;
  if (TrellisChromaDc(c)) {
    const int16_t aiF[4] = {static_cast<int16_t>(f[0]), static_cast<int16_t>(f[1]), static_cast<int16_t>(f[2]),
                            static_cast<int16_t>(f[3])};
    int32_t aiScale[16];
    for (int32_t& v : aiScale) v = kQuantScale[r6][0];
    TrellisBlock4(c, kCatChromaDc, aiF, aiDc, kChromaDcScan, 0, 4, aiScale, 16 + q6, kFlatWeight, bIntra, iQpC);
  }
  if (TrellisChromaAc(c)) {
    int32_t aiScale[16];
    for (int32_t i = 0; i < 16; ++i) aiScale[i] = kQuantScale[r6][PosClass(i)];
    for (int32_t b = 0; b < 4; ++b) {
      TrellisBlock4(c, kCatChromaAc, aiC[b], aiAc[b], pScan, 1, 15, aiScale, 15 + q6, kTrellisWeight4x4, bIntra, iQpC);
    }
  }
}

// The 8x8 zig-zag scan of column-order blocks.
constexpr uint8_t kZigzag8x8Col[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                       33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                       28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                       23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// The 8x8 search over a column-order block: its classes, like the 4x4 ones, are symmetric.
void TrellisLuma8x8(const MbCoder* c, const int16_t aiCoeff[64], int16_t aiLevel[64], int32_t iQp) {
  int32_t aiRecon[64];
  for (int32_t i = 0; i < 64; ++i) aiRecon[i] = static_cast<int32_t>((256ll << 16) / QuantMf8x8(iQp, i));
  TrellisBlock b;
  b.pStates = c->pCabac->aState;
  b.pCoeff = aiCoeff;
  b.pLevel = aiLevel;
  b.pRecon = aiRecon;
  b.pWeight = TrellisWeight8x8();
  b.pScan = kZigzag8x8Col;
  b.iCat = kCatLuma8x8;
  b.iCount = 64;
  b.iFirst = 0;
  b.iLambda2 = kTrellisLambda2[0][iQp];
  b.bChromaDc = false;
  TrellisQuantBlock(b);
}

CabacNeighbours CabacNb(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  const int32_t w = c->p->iMbWidth;
  const int32_t m = iMbY * w + iMbX;
  CabacNeighbours n = {nullptr, nullptr, nullptr, nullptr};
  if (LeftAvail(c, iMbX, iMbY)) {
    n.pLeft = &c->pCabacMbs[m - 1];
    n.pLeftNz = c->pNz + (m - 1) * kNzPerMb;
  }
  if (TopAvail(c, iMbX, iMbY)) {
    n.pTop = &c->pCabacMbs[m - w];
    n.pTopNz = c->pNz + (m - w) * kNzPerMb;
  }
  return n;
}

// The neighbour record of a coded macroblock; the vector differences are filled by the writers.
void SetCabacState(CabacMbState* s, uint8_t uiKind, int32_t iCbpL, int32_t iCbpC, int32_t iChromaMode,
                   bool bLumaDc, const int16_t pChromaDc[2][4]) {
  s->uiKind = uiKind;
  s->uiCbp = static_cast<uint8_t>(iCbpL | (iCbpC << 4));
  s->uiChromaMode = static_cast<uint8_t>(iChromaMode);
  s->uiDcCoded = static_cast<uint8_t>(bLumaDc ? 1 : 0);
  if (iCbpC != 0 && pChromaDc != nullptr) {
    for (int32_t k = 0; k < 2; ++k) {
      const int16_t* d = pChromaDc[k];
      if ((d[0] | d[1] | d[2] | d[3]) != 0) s->uiDcCoded = static_cast<uint8_t>(s->uiDcCoded | (2 << k));
    }
  }
  s->bTransform8x8 = 0;
  for (int8_t& r : s->aiRef) r = uiKind == kCabacMbInter ? 0 : -1;
}

// ---- P macroblocks ----

namespace {

// Whether all 64 values are zero, folded in lanes.
inline bool AllZero64(const int16_t* p) {
  int16_t aiOr[8] = {};
  for (int32_t j = 0; j < 64; j += 8) {
    for (int32_t i = 0; i < 8; ++i) aiOr[i] = static_cast<int16_t>(aiOr[i] | p[j + i]);
  }
  int16_t iOr = 0;
  for (int16_t v : aiOr) iOr = static_cast<int16_t>(iOr | v);
  return iOr == 0;
}

// Quadrant q's offset in a 16x16 block of stride s.
inline int32_t QuadOffset(int32_t q, int32_t s) { return (q >> 1) * 8 * s + (q & 1) * 8; }
// Block j of quadrant q (quadrant order) as a raster 4x4 block index.
inline int32_t RasterBlock(int32_t b) { return BlkY(b) * 4 + BlkX(b); }
// Its offset in a 16x16 block of stride s.
inline int32_t BlockOffset(int32_t b, int32_t s) { return BlkY(b) * 4 * s + BlkX(b) * 4; }

// The luma of a macroblock into pDst (stride iDstStride): prediction plus dequantised residual.
void ReconstructInterLuma(const MbCoder* c, uint8_t* pDst, int32_t iDstStride, const uint8_t* pPredY,
                          const InterResidual& r) {
  const SKestFuncPtrList* f = c->f;
  if (r.iCbpL == 0) {
    f->BlockCopy[0](pDst, iDstStride, pPredY, 16);
  } else if (r.b8x8) {
    // The inverse adds in place onto a stride-32 copy of the prediction; uncoded quadrants hold
    // no coefficients.
    uint8_t aBuf[16 * 32];
    f->BlockCopy[2](aBuf, 32, pPredY, 16);
    f->BlockCopy[2](aBuf + 8, 32, pPredY + 8, 16);
    f->BlockCopy[2](aBuf + 8 * 32, 32, pPredY + 128, 16);
    f->BlockCopy[2](aBuf + 8 * 32 + 8, 32, pPredY + 136, 16);
    f->Idct8x8QuadRecon[0](aBuf, r.aiCoeff);
    f->BlockCopy[0](pDst, iDstStride, aBuf, 32);
  } else {
    for (int32_t q = 0; q < 4; ++q) {
      uint8_t* pQuad = pDst + QuadOffset(q, iDstStride);
      const uint8_t* pP = pPredY + QuadOffset(q, 16);
      if ((r.iCbpL & (1 << q)) == 0) {
        f->BlockCopy[2](pQuad, iDstStride, pP, 16);
        continue;
      }
      f->Idct4x4QuadRecon[0](pQuad, iDstStride, pP, 16, r.aiCoeff + 64 * q);
      if ((r.abTs[4 * q] | r.abTs[4 * q + 1] | r.abTs[4 * q + 2] | r.abTs[4 * q + 3]) == 0) continue;
      for (int32_t b = 4 * q; b < 4 * q + 4; ++b) {
        if (r.abTs[b] != 0) {
          f->TsRecon4x4[0](pDst + BlockOffset(b, iDstStride), iDstStride, pPredY + BlockOffset(b, 16), 16,
                           r.aiCoeff + 16 * b);
        }
      }
    }
  }
}

// Chroma plane k into pDst (stride iDstStride). A plane without levels rebuilds as its
// prediction, which the inverse would only copy.
void ReconstructChromaPlane(const MbCoder* c, uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred,
                            const InterResidual& r, int32_t k) {
  if (r.iCbpC == 0 || AllZero64(r.aiCoeff + 256 + 64 * k)) {
    c->f->BlockCopy[2](pDst, iDstStride, pPred, 8);
  } else {
    c->f->Idct4x4QuadRecon[0](pDst, iDstStride, pPred, 8, r.aiCoeff + 256 + 64 * k);
  }
}

// The forward 4x4 transforms of a macroblock, one quad call per 8x8 quadrant: blocks in
// quadrant order, each in column order.
void TransformMb4x4(int16_t* pCoef, const uint8_t* pSrc, int32_t iStride, const uint8_t* pPred, int32_t iPredStride,
                    BlockResidualFunc pfQuad) {
  for (int32_t q = 0; q < 4; ++q) {
    pfQuad(pCoef + 64 * q, pSrc + QuadOffset(q, iStride), iStride, pPred + QuadOffset(q, iPredStride), iPredStride);
  }
}

// The forward 8x8 transforms of a macroblock: the kernel reads the prediction at stride 32.
void TransformMb8x8(int16_t* pCoef, const uint8_t* pSrc, const uint8_t* pPred, Fdct8x8QuadFunc pf8x8,
                    BlockCopyFunc pfCopy) {
  uint8_t aPred32[16 * 32];
  pfCopy(aPred32, 32, pPred, 16);
  pfCopy(aPred32 + 8, 32, pPred + 8, 16);
  pfCopy(aPred32 + 8 * 32, 32, pPred + 128, 16);
  pfCopy(aPred32 + 8 * 32 + 8, 32, pPred + 136, 16);
  pf8x8(pCoef, pSrc, aPred32);
}

// Whether inter luma drops levels that cost more bits than they gain: not with the trellis
// search, which weighs them itself, nor in camera content with tuning switch 5.
bool InterLumaZeroing(const MbCoder* c) {
  return !c->bTrellis && !(c->p->bTuningSwitch5 && c->iUsageType != 1 && c->iUsageType != 3);
}

// Inter luma in 8x8 transforms: quantise each quadrant; a macroblock whose kept levels cost at
// most 5 loses them all, else a quadrant below 4 loses its own. Kept quadrants are scanned and
// dequantised.
void QuantInterLuma8x8(const MbCoder* c, int32_t iQp, InterResidual* r) {
  const SKestFuncPtrList* f = c->f;
  int32_t aiCost[4] = {0, 0, 0, 0};
  int32_t iTotal = 0;
  for (int32_t q = 0; q < 4; ++q) {
    int16_t* pCoef = r->aiCoeff + 64 * q;
    int16_t aiPlain[64];
    if (c->bTrellis) memcpy(aiPlain, pCoef, sizeof(aiPlain));
    bool bAny = f->QuantBlock8x8[0](pCoef, kQuantMf8x8[iQp], kQuantFf8x8[iQp]) != 0;
    if (bAny && c->bTrellis) {
      TrellisLuma8x8(c, aiPlain, pCoef, iQp);
      bAny = f->LastIndex64[0](pCoef) >= 0;
    }
    if (!bAny) continue;
    f->ZigzagScan8x8Col[0](r->aiScan8[q], pCoef);
    r->iCbpL |= 1 << q;
    aiCost[q] = f->SingleCoeffCost8x8[0](r->aiScan8[q]);
    iTotal += aiCost[q];
  }
  for (int32_t q = 0; q < 4; ++q) {
    if ((r->iCbpL & (1 << q)) == 0) continue;
    if (InterLumaZeroing(c) && (iTotal <= 5 || aiCost[q] < 4)) {
      r->iCbpL &= ~(1 << q);
      memset(r->aiCoeff + 64 * q, 0, 64 * sizeof(int16_t));
      continue;
    }
    f->DequantBlock8x8[0](r->aiCoeff + 64 * q, kLevelScale8x8Table, iQp);
  }
}

// Inter luma in 4x4 transforms: each quadrant through the quad quantiser. A block with a level
// above 1 costs 9, one of lone ones its single-coefficient cost while the quadrant's is at most
// 5. With the zeroing rules a macroblock whose quadrants cost at most 5 in all codes no luma, and
// else a quadrant below 4 loses its levels. Kept quadrants are scanned and dequantised.
void QuantInterLuma4x4(const MbCoder* c, int32_t iQp, InterResidual* r) {
  const SKestFuncPtrList* f = c->f;
  // Screen tools with the screen option round by a third of the step, as intra does.
  const uint16_t* pFf = kQuantFf4x4[c->bScreenToolsOn && c->p->bSccOpt ? iQp + 6 : iQp];
  const uint16_t* pMf = kQuantMf4x4[iQp];
  int32_t aiCost[4] = {0, 0, 0, 0};
  int32_t iAny = 0;
  int32_t iCodedBlocks = 0;  // bit 4 q + j: block j of quadrant q keeps a level
  for (int32_t q = 0; q < 4; ++q) {
    int16_t* pCoef = r->aiCoeff + 64 * q;
    int16_t aiPlain[64];
    if (c->bTrellis) memcpy(aiPlain, pCoef, sizeof(aiPlain));
    int16_t aiMax[4];
    f->QuantQuad4x4Max[0](pCoef, pFf, pMf, aiMax);
    for (int32_t j = 0; j < 4; ++j) {
      int16_t* pBlock = pCoef + 16 * j;
      if (c->bTrellis) {
        TrellisLuma4x4(c, aiPlain + 16 * j, pBlock, iQp, false, kZigzag4x4Col);
        aiMax[j] = static_cast<int16_t>(f->CountNonZero16[0](pBlock) != 0 ? 2 : 0);
      }
      if (aiMax[j] == 0) continue;
      iAny |= 1 << q;
      iCodedBlocks |= 1 << (4 * q + j);
      // Scanned once, into its place: a quadrant that loses its levels never has its scans read.
      int16_t* pScan = r->aiScan[4 * q + j];
      f->ZigzagScan4x4Col[0](pScan, pBlock);
      if (aiMax[j] > 1) {
        aiCost[q] += 9;
      } else if (aiCost[q] <= 5) {
        aiCost[q] += f->SingleCoeffCost4x4[0](pScan);
      }
    }
  }
  int32_t iKeep = iAny;
  if (InterLumaZeroing(c)) {
    if (aiCost[0] + aiCost[1] + aiCost[2] + aiCost[3] <= 5) iKeep = 0;
    for (int32_t q = 0; q < 4; ++q) {
      if (aiCost[q] < 4) iKeep &= ~(1 << q);
    }
  }
  for (int32_t q = 0; q < 4; ++q) {
    int16_t* pCoef = r->aiCoeff + 64 * q;
    if ((iKeep & (1 << q)) == 0) {
      if ((iAny & (1 << q)) != 0) memset(pCoef, 0, 64 * sizeof(int16_t));
      continue;
    }
    r->iCbpL |= 1 << q;
    for (int32_t j = 0; j < 4; ++j) {
      if ((iCodedBlocks & (1 << (4 * q + j))) == 0) memset(r->aiScan[4 * q + j], 0, sizeof(r->aiScan[0]));
    }
    f->DequantQuad4x4[0](pCoef, kDequant4x4Table[iQp]);
  }
}

}  // namespace

// One chroma plane (four column-order blocks of 16 coefficients, quantised in place): the DC
// levels through the 2x2 transform, the AC levels through the quad quantiser, the trellis search
// over both where the slice uses it, and the AC scanned. Intra blocks round by a third of the
// step and keep every AC level. Whether any AC level is left.
bool EncodeChromaPlane(const MbCoder* c, int32_t iQpC, bool bIntra, int16_t aiPlane[64], int16_t aiDc[4],
                       int16_t aiAcScan[4][16]) {
  const SKestFuncPtrList* f = c->f;
  const uint16_t* pFf = kQuantFf4x4[bIntra ? iQpC + 6 : iQpC];
  int16_t aiPlain[4][16];
  int32_t aiF[4];
  const bool bTrellis = c->pCabac != nullptr && (c->bTrellis || c->bTrellisISlice);
  if (bTrellis) {
    memcpy(aiPlain, aiPlane, sizeof(aiPlain));
    const int32_t aiDcIn[4] = {aiPlane[0], aiPlane[16], aiPlane[32], aiPlane[48]};
    ChromaDc2x2(aiDcIn, aiF);
  }
  int16_t aiCopy[4];
  f->ChromaDcTransformQuant[0](aiPlane, static_cast<uint16_t>(2 * pFf[0]), static_cast<uint16_t>(kQuantMf4x4[iQpC][0] >> 1),
                               aiDc, aiCopy);
  int16_t aiMax[4];
  f->QuantQuad4x4Max[0](aiPlane, pFf, kQuantMf4x4[iQpC], aiMax);
  if (bTrellis) {
    int16_t(*pAc)[16] = reinterpret_cast<int16_t(*)[16]>(aiPlane);
    TrellisChromaPlane(c, aiPlain, aiF, aiDc, pAc, iQpC, bIntra, kZigzag4x4Col);
  }
  // Inter AC that holds only a few lone ones costs more bits than it gains: a block with a level
  // above 1 (or searched by the trellis) costs 9, one of ones its single-coefficient cost while
  // the plane's is at most 6.
  const bool bAcTrellis = TrellisChromaAc(c);
  bool bAc = false;
  int32_t iCost = 0;
  for (int32_t b = 0; b < 4; ++b) {
    // With the DC cleared before the quantiser, a block's largest level tells whether its AC scan
    // holds a level; the trellis may have changed the levels since.
    if (!bTrellis && aiMax[b] == 0) {
      memset(aiAcScan[b], 0, sizeof(aiAcScan[b]));
      continue;
    }
    f->ZigzagScanAc4x4Col[0](aiAcScan[b], aiPlane + 16 * b);
    if (bTrellis && f->CountNonZero16[0](aiAcScan[b]) == 0) continue;
    bAc = true;
    if (bIntra || bAcTrellis || aiMax[b] > 1) {
      iCost += 9;
    } else if (iCost <= 6) {
      iCost += f->SingleCoeffCost4x4[0](aiAcScan[b]);
    }
  }
  if (!bAc || iCost > 6) return bAc;
  memset(aiPlane, 0, 64 * sizeof(int16_t));
  memset(aiAcScan, 0, 4 * sizeof(aiAcScan[0]));
  return false;
}

// A coded plane's levels dequantised (bAc: it keeps AC levels) with its DC values at 0, 16, 32
// and 48, for Idct4x4QuadRecon.
void DequantChromaPlane(const MbCoder* c, int32_t iQpC, bool bAc, int16_t aiPlane[64], const int16_t aiDcLevel[4]) {
  if (bAc) c->f->DequantQuad4x4[0](aiPlane, kDequant4x4Table[iQpC]);
  int16_t aiDc[4];
  memcpy(aiDc, aiDcLevel, sizeof(aiDc));
  ChromaDcDequantInverse(aiDc, kDequant4x4Table[iQpC][0]);
  for (int32_t b = 0; b < 4; ++b) aiPlane[16 * b] = aiDc[b];
}

namespace {

// Both chroma planes: the pattern, then the dequantised planes with their DC values.
void EncodeInterMbChroma(const MbCoder* c, const uint8_t pPredC[2][64], int32_t iQp, InterResidual* r) {
  const SKestFuncPtrList* f = c->f;
  const int32_t iQpC = ChromaQp(iQp, c->iChromaOffset);
  bool bAc = false;
  for (int32_t k = 0; k < 2; ++k) {
    f->Fdct4x4Quad[0](r->aiCoeff + 256 + 64 * k, c->aSrcC[k], 8, pPredC[k], 8);
    bAc = EncodeChromaPlane(c, iQpC, false, r->aiCoeff + 256 + 64 * k, r->aiCDc[k], r->aiCAc[k]) || bAc;
  }
  bool bDc = false;
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t i = 0; i < 4; ++i) bDc = bDc || r->aiCDc[k][i] != 0;
  }
  r->iCbpC = bAc ? 2 : (bDc ? 1 : 0);
  if (r->iCbpC == 0) return;
  for (int32_t k = 0; k < 2; ++k) DequantChromaPlane(c, iQpC, bAc, r->aiCoeff + 256 + 64 * k, r->aiCDc[k]);
}

}  // namespace

void QuantiseInter(const MbCoder* c, const uint8_t* pPredY, const uint8_t pPredC[2][64],
                   int32_t iQp, InterResidual* r, bool bMay8x8) {
  r->iCbpL = 0;
  r->b8x8 = c->bTransform8x8Pps && bMay8x8;
  memset(r->abTs, 0, sizeof(r->abTs));
  if (r->b8x8) {
    TransformMb8x8(r->aiCoeff, c->aSrcY, pPredY, c->f->Fdct8x8Quad[0], c->f->BlockCopy[2]);
    QuantInterLuma8x8(c, iQp, r);
  } else {
    TransformMb4x4(r->aiCoeff, c->aSrcY, 16, pPredY, 16, c->f->Fdct4x4Quad[0]);
    QuantInterLuma4x4(c, iQp, r);
  }
  EncodeInterMbChroma(c, pPredC, iQp, r);
}

// Macroblocks that may skip transforms code each 4x4 luma block both ways: pass 0 the levels
// above, pass 1 (only when pass 0 kept any luma) the residual itself in the quadrants pass 0
// coded. A block whose reconstruction is no closer to the source than the prediction loses its
// levels; each block keeps the form of the lower SSD + floor(lambda^2 / 2) x CABAC bits, the
// transformed one on ties. Macroblocks in 8x8 transforms keep their levels: an 8x8 block has no
// transform-skip form in the syntax.
void ChooseInterLumaForms(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY, int32_t iQp,
                          InterResidual* r) {
  if (!c->bScreenToolsOn || c->pCabac == nullptr || r->b8x8) return;
  const SKestFuncPtrList* f = c->f;
  CabacEncoder* e = c->pCabac;
  int8_t* pNz = c->pNz + (iMbY * c->p->iMbWidth + iMbX) * kNzPerMb;
  const CabacNeighbours nb = CabacNb(c, iMbX, iMbY);
  const int64_t iWeight = FormRateWeight(iQp);
  // Blocks in quadrant order below; the counts stay in the raster order the contexts read.
  int32_t aiPredSsd[16];
  for (int32_t b = 0; b < 16; ++b) aiPredSsd[b] = Ssd4x4(c->aSrcY + BlockOffset(b, 16), 16, pPredY + BlockOffset(b, 16), 16);
  int64_t aiBestJ[16];
  bool abBestCoded[16];

  // Pass 0: the transformed levels. Uncoded quadrants have no scanned blocks yet.
  for (int32_t q = 0; q < 4; ++q) {
    if ((r->iCbpL & (1 << q)) == 0) memset(r->aiScan[4 * q], 0, 4 * sizeof(r->aiScan[0]));
  }
  uint8_t aRec[256];
  for (int32_t b = 0; b < 16; ++b) pNz[RasterBlock(b)] = static_cast<int8_t>(f->CountNonZero16[0](r->aiScan[b]));
  for (int32_t q = 0; q < 4; ++q) {
    if ((r->iCbpL & (1 << q)) == 0) {
      f->BlockCopy[2](aRec + QuadOffset(q, 16), 16, pPredY + QuadOffset(q, 16), 16);
    } else {
      f->Idct4x4QuadRecon[0](aRec + QuadOffset(q, 16), 16, pPredY + QuadOffset(q, 16), 16, r->aiCoeff + 64 * q);
    }
  }
  for (int32_t b = 0; b < 16; ++b) {
    const int32_t iR = RasterBlock(b);
    int32_t iSsd = Ssd4x4(c->aSrcY + BlockOffset(b, 16), 16, aRec + BlockOffset(b, 16), 16);
    if (pNz[iR] != 0 && iSsd >= aiPredSsd[b]) {
      memset(r->aiCoeff + 16 * b, 0, 16 * sizeof(int16_t));
      memset(r->aiScan[b], 0, sizeof(r->aiScan[b]));
      pNz[iR] = 0;
      iSsd = aiPredSsd[b];
    }
    const int32_t iCbfCtx = CodedBlockFlagContext(nb, false, kCatLuma4x4, iR, pNz);
    aiBestJ[b] = iSsd + iWeight * TrialBits(e, [&]() { WriteResidualCabac(e, kCatLuma4x4, iCbfCtx, r->aiScan[b], 16, true); });
    abBestCoded[b] = pNz[iR] != 0;
  }

  // Pass 1: the residual itself, quantised with the position-0 factors.
  const int32_t iCbp0 = r->iCbpL;
  if (iCbp0 != 0) {
    int16_t aiTs[16][16];  // turned order, then dequantised
    int16_t aiTsScan[16][16];
    int32_t aiCost[4] = {0, 0, 0, 0};
    const uint16_t* pFf = kQuantFf4x4[c->p->bSccOpt ? iQp + 6 : iQp];
    const uint16_t* pMf = kQuantMf4x4[iQp];
    for (int32_t b = 0; b < 16; ++b) {
      memset(aiTs[b], 0, sizeof(aiTs[b]));
      memset(aiTsScan[b], 0, sizeof(aiTsScan[b]));
      const int32_t q = b >> 2;
      if ((iCbp0 & (1 << q)) == 0) continue;
      int16_t iMax = 0;
      f->TsResidual4x4[0](aiTs[b], c->aSrcY + BlockOffset(b, 16), 16, pPredY + BlockOffset(b, 16), 16);
      TsQuant4x4Max(aiTs[b], pFf, pMf, &iMax);
      if (iMax == 0) continue;
      f->TsScan4x4[0](aiTsScan[b], aiTs[b]);
      if (iMax > 1) {
        aiCost[q] += 9;
      } else if (aiCost[q] <= 5) {
        aiCost[q] += SingleCoeffCost4x4(aiTsScan[b]);
      }
    }
    // The same zeroing as the other inter paths: a macroblock of a few lone ones codes no
    // luma, else a quadrant of them loses its own.
    if (InterLumaZeroing(c)) {
      const int32_t iTotal = aiCost[0] + aiCost[1] + aiCost[2] + aiCost[3];
      for (int32_t b = 0; b < 16; ++b) {
        if (iTotal > 5 && aiCost[b >> 2] >= 4) continue;
        memset(aiTs[b], 0, sizeof(aiTs[b]));
        memset(aiTsScan[b], 0, sizeof(aiTsScan[b]));
      }
    }
    for (int32_t b = 0; b < 16; ++b) {
      pNz[RasterBlock(b)] = static_cast<int8_t>(f->CountNonZero16[0](aiTsScan[b]));
      f->TsDequant4x4[0](aiTs[b], kDequant4x4Table[iQp]);
      f->TsRecon4x4[0](aRec + BlockOffset(b, 16), 16, pPredY + BlockOffset(b, 16), 16, aiTs[b]);
    }
    for (int32_t b = 0; b < 16; ++b) {
      if (!abBestCoded[b]) continue;
      const int32_t iR = RasterBlock(b);
      int32_t iSsd = Ssd4x4(c->aSrcY + BlockOffset(b, 16), 16, aRec + BlockOffset(b, 16), 16);
      if (pNz[iR] != 0 && iSsd >= aiPredSsd[b]) {
        memset(aiTsScan[b], 0, sizeof(aiTsScan[b]));
        memset(aiTs[b], 0, sizeof(aiTs[b]));
        pNz[iR] = 0;
        iSsd = aiPredSsd[b];
      }
      const int32_t iCbfCtx = CodedBlockFlagContext(nb, false, kCatLuma4x4, iR, pNz);
      const int64_t iJ = iSsd + iWeight * TrialBits(e, [&]() { WriteResidualTsCabac(e, iCbfCtx, true, aiTsScan[b]); });
      if (iJ >= aiBestJ[b]) continue;
      aiBestJ[b] = iJ;
      r->abTs[b] = 1;
      memcpy(r->aiScan[b], aiTsScan[b], sizeof(aiTsScan[b]));
      memcpy(r->aiCoeff + 16 * b, aiTs[b], sizeof(aiTs[b]));
    }
  }

  r->iCbpL = 0;
  for (int32_t b = 0; b < 16; ++b) {
    if (f->CountNonZero16[0](r->aiScan[b]) != 0) r->iCbpL |= 1 << (b >> 2);
  }
}

namespace {

// Luma of a macroblock coded in one pass with 4x4 transforms only: a block whose reconstruction
// is not strictly closer to the source than the prediction loses its levels. Only coded
// quadrants are weighed. With pRec (stride iRecStride) the luma's reconstruction is left there,
// a dropped block and an uncoded quadrant as their prediction.
void CheckInterLumaDistortion(const MbCoder* c, const uint8_t* pPredY, InterResidual* r, uint8_t* pRec,
                              int32_t iRecStride) {
  const SKestFuncPtrList* f = c->f;
  int32_t iCbp = 0;
  for (int32_t q = 0; q < 4; ++q) {
    const uint8_t* pPred = pPredY + QuadOffset(q, 16);
    uint8_t aRec[64];
    uint8_t* pQuad = pRec != nullptr ? pRec + QuadOffset(q, iRecStride) : aRec;
    const int32_t s = pRec != nullptr ? iRecStride : 8;
    if ((r->iCbpL & (1 << q)) == 0) {
      if (pRec != nullptr) f->BlockCopy[2](pQuad, s, pPred, 16);
      continue;
    }
    const uint8_t* pSrc = c->aSrcY + QuadOffset(q, 16);
    f->Idct4x4QuadRecon[0](pQuad, s, pPred, 16, r->aiCoeff + 64 * q);
    int32_t aiRecSsd[4], aiPredSsd[4];
    f->Ssd4x4Blocks[BLOCK_8x8](pSrc, 16, pQuad, s, aiRecSsd);
    f->Ssd4x4Blocks[BLOCK_8x8](pSrc, 16, pPred, 16, aiPredSsd);
    for (int32_t j = 0; j < 4; ++j) {
      if (aiRecSsd[j] < aiPredSsd[j]) {
        iCbp |= 1 << q;
        continue;
      }
      memset(r->aiCoeff + 64 * q + 16 * j, 0, 16 * sizeof(int16_t));
      memset(r->aiScan[4 * q + j], 0, sizeof(r->aiScan[0]));
      if (pRec == nullptr) continue;
      for (int32_t y = 0; y < 4; ++y) {
        memcpy(pQuad + ((j >> 1) * 4 + y) * s + (j & 1) * 4, pPred + ((j >> 1) * 4 + y) * 16 + (j & 1) * 4, 4);
      }
    }
  }
  r->iCbpL = iCbp;
}

// A coded plane that does not bring the reconstruction closer loses its levels; then the
// pattern. With pRecC (strides aiRecStride) both planes' reconstruction is left there.
void FinishInterChroma(const MbCoder* c, const uint8_t pPredC[2][64], InterResidual* r, uint8_t* const* pRecC,
                       const int32_t* aiRecStride) {
  bool abRebuilt[2] = {false, false};
  if (r->iCbpC != 0) {
    bool bDc = false, bAc = false;
    for (int32_t k = 0; k < 2; ++k) {
      bool bPlaneDc = false, bPlaneAc = false;
      for (int16_t v : r->aiCDc[k]) bPlaneDc = bPlaneDc || v != 0;
      for (int32_t b = 0; b < 4; ++b) bPlaneAc = bPlaneAc || c->f->CountNonZero16[0](r->aiCAc[k][b]) != 0;
      if (!bPlaneDc && !bPlaneAc) continue;
      uint8_t aRec[64];
      uint8_t* pRec = pRecC != nullptr ? pRecC[k] : aRec;
      if (!ChromaPlaneGainsInto(c, c->aSrcC[k], pPredC[k], r->aiCoeff + 256 + 64 * k, pRec,
                                pRecC != nullptr ? aiRecStride[k] : 8)) {
        memset(r->aiCoeff + 256 + 64 * k, 0, 64 * sizeof(int16_t));
        memset(r->aiCDc[k], 0, sizeof(r->aiCDc[k]));
        memset(r->aiCAc[k], 0, sizeof(r->aiCAc[k]));
        continue;
      }
      abRebuilt[k] = true;
      bDc = bDc || bPlaneDc;
      bAc = bAc || bPlaneAc;
    }
    r->iCbpC = bAc ? 2 : (bDc ? 1 : 0);
  }
  if (pRecC == nullptr) return;
  for (int32_t k = 0; k < 2; ++k) {
    if (!abRebuilt[k]) ReconstructChromaPlane(c, pRecC[k], aiRecStride[k], pPredC[k], *r, k);
  }
}

}  // namespace

bool ChromaPlaneGainsInto(const MbCoder* c, const uint8_t* pSrc, const uint8_t* pPred, const int16_t aiPlane[64],
                          uint8_t* pRec, int32_t iRecStride) {
  const SKestFuncPtrList* f = c->f;
  f->Idct4x4QuadRecon[0](pRec, iRecStride, pPred, 8, aiPlane);
  int32_t aiRec[4], aiPredSsd[4];
  f->Ssd4x4Blocks[BLOCK_8x8](pSrc, 8, pRec, iRecStride, aiRec);
  f->Ssd4x4Blocks[BLOCK_8x8](pSrc, 8, pPred, 8, aiPredSsd);
  return aiRec[0] + aiRec[1] + aiRec[2] + aiRec[3] < aiPredSsd[0] + aiPredSsd[1] + aiPredSsd[2] + aiPredSsd[3];
}

// Whether the dequantised plane (four column-order blocks) brings the reconstruction strictly
// closer to the source (stride 8) than the prediction (stride 8) alone.
bool ChromaPlaneGains(const MbCoder* c, const uint8_t* pSrc, const uint8_t* pPred, const int16_t aiPlane[64]) {
  uint8_t aRec[64];
  return ChromaPlaneGainsInto(c, pSrc, pPred, aiPlane, aRec, 8);
}

void FinishInterResidual(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY, const uint8_t pPredC[2][64],
                         int32_t iQp, InterResidual* r) {
  if (c->bScreenToolsOn && c->pCabac != nullptr) {
    ChooseInterLumaForms(c, iMbX, iMbY, pPredY, iQp, r);
  } else if (!c->bTransform8x8Pps && r->iCbpL != 0) {
    CheckInterLumaDistortion(c, pPredY, r, nullptr, 0);
  }
  FinishInterChroma(c, pPredC, r, nullptr, nullptr);
}

// Prediction + dequantised residual, as the decoder rebuilds it.
void ReconstructInter(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY,
                      const uint8_t pPredC[2][64], int32_t /*iQp*/, const InterResidual& r) {
  const IntraPlanes& sP = *c->p;
  const int32_t sY = sP.iRecStride[0];
  ReconstructInterLuma(c, sP.pRec[0] + iMbY * 16 * sY + iMbX * 16, sY, pPredY, r);
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t sC = sP.iRecStride[1 + k];
    ReconstructChromaPlane(c, sP.pRec[1 + k] + iMbY * 8 * sC + iMbX * 8, sC, pPredC[k], r, k);
  }
}

void FinishAndReconstructInter(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY,
                               const uint8_t pPredC[2][64], int32_t iQp, InterResidual* r) {
  if (c->bScreenToolsOn && c->pCabac != nullptr) {
    FinishInterResidual(c, iMbX, iMbY, pPredY, pPredC, iQp, r);
    ReconstructInter(c, iMbX, iMbY, pPredY, pPredC, iQp, *r);
    return;
  }
  const IntraPlanes& sP = *c->p;
  const int32_t sY = sP.iRecStride[0];
  uint8_t* pRecY = sP.pRec[0] + iMbY * 16 * sY + iMbX * 16;
  if (!c->bTransform8x8Pps && r->iCbpL != 0) {
    CheckInterLumaDistortion(c, pPredY, r, pRecY, sY);
  } else {
    ReconstructInterLuma(c, pRecY, sY, pPredY, *r);
  }
  uint8_t* apRecC[2];
  int32_t aiStrideC[2];
  for (int32_t k = 0; k < 2; ++k) {
    aiStrideC[k] = sP.iRecStride[1 + k];
    apRecC[k] = sP.pRec[1 + k] + iMbY * 8 * aiStrideC[k] + iMbX * 8;
  }
  FinishInterChroma(c, pPredC, r, apRecC, aiStrideC);
}

// A skipped macroblock: the syntax entry counts it into the run (CAVLC) or codes mb_skip_flag 1.
void CodeSkip(MbCoder* c, int32_t iMbX, int32_t iMbY) {
  MbSyntaxRecord& m = *c->pMb;
  m.iMbX = iMbX;
  m.iMbY = iMbY;
  m.iMbXY = iMbY * c->p->iMbWidth + iMbX;
  m.uiMbKind = kMbKindSkip;
  m.uiCodedPattern = 0;
  m.bUse8x8 = false;
  m.bMay8x8 = true;
}

void FillInterSyntax(MbCoder* c, int32_t iMbX, int32_t iMbY, const InterChoice& sChoice, const InterResidual& sRes,
                     int32_t iQp, bool* pQpCarried) {
  static const uint32_t kKinds[4] = {kMbKindP16x16, kMbKindP16x8, kMbKindP8x16, kMbKindP8x8};
  const SKestFuncPtrList* f = c->f;
  MbSyntaxRecord& m = *c->pMb;
  m.iMbX = iMbX;
  m.iMbY = iMbY;
  m.iMbXY = iMbY * c->p->iMbWidth + iMbX;
  m.uiMbKind = kKinds[sChoice.iKind];
  // The partitions in use only: most macroblocks have one.
  m.sChoice.iKind = sChoice.iKind;
  m.sChoice.iRef = sChoice.iRef;
  memcpy(m.sChoice.aiSub, sChoice.aiSub, sizeof(sChoice.aiSub));
  m.sChoice.iCount = sChoice.iCount;
  memcpy(m.sChoice.aPart, sChoice.aPart, static_cast<size_t>(sChoice.iCount) * sizeof(InterPart));
  memset(m.aiRef, sChoice.iRef, sizeof(m.aiRef));
  m.bMay8x8 = sChoice.May8x8();
  m.iQp = iQp;
  m.uiCodedPattern = static_cast<uint8_t>(sRes.iCbpL | (sRes.iCbpC << 4));
  const bool b8x8 = sRes.b8x8 && sRes.iCbpL != 0;
  m.bUse8x8 = b8x8;
  int8_t* pNz = c->pNz + m.iMbXY * kNzPerMb;
  // The record and the counts are in raster block order, the residual in quadrant order. CAVLC
  // deals an 8x8 block to its four 4x4 blocks (scan position k to block k % 4, position k / 4)
  // and counts each; CABAC codes it whole, its count standing for all four.
  const bool bCabac = c->pCabac != nullptr;
  for (int32_t q = 0; q < 4; ++q) {
    const int32_t r0 = (q >> 1) * 8 + (q & 1) * 2;
    const int32_t aiRaster[4] = {r0, r0 + 1, r0 + 4, r0 + 5};
    // The writers read only the blocks of coded 8x8 blocks.
    if ((sRes.iCbpL & (1 << q)) == 0) {
      for (int32_t r : aiRaster) pNz[r] = 0;
      continue;
    }
    if (bCabac && b8x8) {
      memcpy(m.aiLuma8[q], sRes.aiScan8[q], sizeof(m.aiLuma8[q]));
      const int8_t n = static_cast<int8_t>(CountNonZero(sRes.aiScan8[q], 64));
      for (int32_t r : aiRaster) pNz[r] = n;
      continue;
    }
    for (int32_t j = 0; j < 4; ++j) {
      int16_t* pScan = m.aiLuma[aiRaster[j]];
      if (b8x8) {
        for (int32_t i = 0; i < 16; ++i) pScan[i] = sRes.aiScan8[q][4 * i + j];
      } else {
        memcpy(pScan, sRes.aiScan[4 * q + j], sizeof(m.aiLuma[0]));
      }
      pNz[aiRaster[j]] = static_cast<int8_t>(f->CountNonZero16[0](pScan));
    }
  }
  for (int32_t b = 0; b < 16; ++b) m.abTransformSkip[RasterBlock(b)] = sRes.abTs[b];
  for (int32_t k = 0; k < 2; ++k) {
    memcpy(m.aiChromaDc[k], sRes.aiCDc[k], sizeof(m.aiChromaDc[k]));
    for (int32_t b = 0; b < 4; ++b) {
      if (sRes.iCbpC != 2) {
        pNz[16 + 4 * k + b] = 0;  // AC blocks are written with pattern 2 only
        continue;
      }
      memcpy(m.aiChromaAc[k][b], sRes.aiCAc[k][b], sizeof(m.aiChromaAc[k][b]));
      pNz[16 + 4 * k + b] = static_cast<int8_t>(f->CountNonZero16[0](m.aiChromaAc[k][b]));
    }
  }
  *pQpCarried = m.uiCodedPattern != 0;
}

bool TryLumaSkip(const MbCoder* c, const uint8_t* pPredY, int32_t iQp) {
  const SKestFuncPtrList* f = c->f;
  int32_t iSum = 0;
  if (c->bTransform8x8Pps && c->p->iUsageType == 0) {
    // The table's transform reads the prediction at stride 32 and gives each quadrant in column
    // order.
    uint8_t aPred32[16 * 32];
    for (int32_t y = 0; y < 16; ++y) memcpy(aPred32 + 32 * y, pPredY + 16 * y, 16);
    int16_t aiColumns[256];
    f->Fdct8x8Quad[0](aiColumns, c->aSrcY, aPred32);
    const uint8_t* pScan = Zigzag8x8();
    for (int32_t q = 0; q < 4; ++q) {
      int16_t aiLevel[64];
      for (int32_t i = 0; i < 64; ++i) aiLevel[i] = aiColumns[64 * q + 8 * (i & 7) + (i >> 3)];
      if (f->QuantBlock8x8[0](aiLevel, kQuantMf8x8[iQp], kQuantFf8x8[iQp]) == 0) continue;
      int16_t aiScan[64];
      for (int32_t k = 0; k < 64; ++k) aiScan[k] = aiLevel[pScan[k]];
      iSum += f->SingleCoeffCost8x8[0](aiScan);
      if (iSum > 5) return false;
    }
    return true;
  }
  // The answer does not depend on the order the blocks are weighed in, so they go by 8x8
  // quadrant through the quad transform, each in column order.
  for (int32_t q = 0; q < 4; ++q) {
    int16_t aiLevel[64];
    f->Fdct4x4Quad[0](aiLevel, c->aSrcY + QuadOffset(q, 16), 16, pPredY + QuadOffset(q, 16), 16);
    int16_t aiMax[4];
    f->QuantQuad4x4Max[0](aiLevel, kQuantFf4x4[iQp], kQuantMf4x4[iQp], aiMax);
    for (int32_t j = 0; j < 4; ++j) {
      if (aiMax[j] > 1) return false;
      if (aiMax[j] == 0) continue;
      int16_t aiScan[16];
      f->ZigzagScan4x4Col[0](aiScan, aiLevel + 16 * j);
      iSum += f->SingleCoeffCost4x4[0](aiScan);
      if (iSum > 5) return false;
    }
  }
  return true;
}

bool TryChromaSkip(const MbCoder* c, const uint8_t pPredC[64], int32_t k, int32_t iQp) {
  const SKestFuncPtrList* f = c->f;
  const int32_t iQpC = ChromaQp(iQp, c->iChromaOffset);
  // The four blocks in raster order, each in column order.
  int16_t aiBlock[64];
  f->Fdct4x4Quad[0](aiBlock, c->aSrcC[k], 8, pPredC, 8);
  if (f->ChromaDcHasLevel[0](aiBlock, static_cast<uint16_t>(2 * kQuantFf4x4[iQpC][0]),
                             static_cast<uint16_t>(kQuantMf4x4[iQpC][0] >> 1)) != 0) {
    return false;
  }
  for (int32_t b = 0; b < 4; ++b) aiBlock[16 * b] = 0;
  int16_t aiMax[4];
  f->QuantQuad4x4Max[0](aiBlock, kQuantFf4x4[iQpC], kQuantMf4x4[iQpC], aiMax);
  int32_t iSum = 0;
  for (int32_t b = 0; b < 4; ++b) {
    if (aiMax[b] > 1) return false;
    if (aiMax[b] == 0) continue;
    int16_t aiScan[16];
    f->ZigzagScanAc4x4Col[0](aiScan, aiBlock + 16 * b);
    iSum += f->SingleCoeffCost4x4[0](aiScan);
    if (iSum > 6) return false;
  }
  return true;
}

}  // namespace mbcoder
}  // namespace h264enc
