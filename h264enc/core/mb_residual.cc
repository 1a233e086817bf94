// Residual coding of macroblocks: the rate-distortion quantisation of blocks, inter residual
// quantisation, transform-skip choice and reconstruction, and the syntax records of skipped and
// inter macroblocks.
#include "h264enc/core/mb_coder.h"

namespace h264enc {
namespace mbcoder {

// The trellis search over a 4x4 luma block (raster coefficients and plain levels) at the
// slice coder's current states.
void TrellisLuma4x4(const MbCoder* c, const int16_t aiCoeff[16], int16_t aiLevel[16], int32_t iQp, bool bIntra) {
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
  b.pScan = kZigzag4x4;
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
                        int16_t aiAc[4][16], int32_t iQpC, bool bIntra) {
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
      TrellisBlock4(c, kCatChromaAc, aiC[b], aiAc[b], kZigzag4x4, 1, 15, aiScale, 15 + q6, kTrellisWeight4x4, bIntra,
                    iQpC);
    }
  }
}

void TrellisLuma8x8(const MbCoder* c, const int16_t aiCoeff[64], int16_t aiLevel[64], int32_t iQp) {
  int32_t aiRecon[64];
  for (int32_t i = 0; i < 64; ++i) aiRecon[i] = static_cast<int32_t>((256ll << 16) / QuantMf8x8(iQp, i));
  TrellisBlock b;
  b.pStates = c->pCabac->aState;
  b.pCoeff = aiCoeff;
  b.pLevel = aiLevel;
  b.pRecon = aiRecon;
  b.pWeight = TrellisWeight8x8();
  b.pScan = Zigzag8x8();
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

// The 8x8 path of inter luma: transform and quantise each quadrant; a macroblock whose kept
// levels cost at most 5 loses them all, else a quadrant below 4 loses its own.
void QuantiseInterLuma8x8(const MbCoder* c, const uint8_t* pPredY, int32_t iQp, InterResidual* r) {
  r->b8x8 = true;
  r->iCbpL = 0;
  int32_t aiCost[4] = {0, 0, 0, 0};
  int32_t iTotal = 0;
  const uint8_t* pScan = Zigzag8x8();
  // The table's transform reads the prediction at stride 32 and gives each quadrant in column
  // order; the levels are kept in raster order.
  uint8_t aPred32[16 * 32];
  for (int32_t y = 0; y < 16; ++y) memcpy(aPred32 + 32 * y, pPredY + 16 * y, 16);
  int16_t aiColumns[256];
  c->f->Fdct8x8Quad[0](aiColumns, c->aSrcY, aPred32);
  for (int32_t q = 0; q < 4; ++q) {
    for (int32_t i = 0; i < 64; ++i) r->aiLuma8[q][i] = aiColumns[64 * q + 8 * (i & 7) + (i >> 3)];
    int16_t aiCoeff[64];
    memcpy(aiCoeff, r->aiLuma8[q], sizeof(aiCoeff));
    bool bAny = c->f->QuantBlock8x8[0](r->aiLuma8[q], kQuantMf8x8[iQp], kQuantFf8x8[iQp]) != 0;
    if (bAny && c->bTrellis) {
      TrellisLuma8x8(c, aiCoeff, r->aiLuma8[q], iQp);
      bAny = false;
      for (int16_t v : r->aiLuma8[q]) bAny = bAny || v != 0;
    }
    for (int32_t k = 0; k < 64; ++k) r->aiScan8[q][k] = r->aiLuma8[q][pScan[k]];
    if (!bAny) continue;
    r->iCbpL |= 1 << q;
    aiCost[q] = c->f->SingleCoeffCost8x8[0](r->aiScan8[q]);
    iTotal += aiCost[q];
  }
  for (int32_t q = 0; q < 4; ++q) {
    if ((r->iCbpL & (1 << q)) == 0 || c->bTrellis || (iTotal > 5 && aiCost[q] >= 4)) continue;
    r->iCbpL &= ~(1 << q);
    memset(r->aiLuma8[q], 0, sizeof(r->aiLuma8[q]));
    memset(r->aiScan8[q], 0, sizeof(r->aiScan8[q]));
  }
}

void QuantiseInter(const MbCoder* c, const uint8_t* pPredY, const uint8_t pPredC[2][64],
                   int32_t iQp, InterResidual* r, bool bMay8x8) {
  const bool b8x8Pps = c->bTransform8x8Pps && bMay8x8;
  // Screen tools with the screen option round 4x4 luma by a third of the step, as intra does.
  const uint16_t* pFf = kQuantFf4x4[c->bScreenToolsOn && c->p->bSccOpt ? iQp + 6 : iQp];
  const uint16_t* pMf = kQuantMf4x4[iQp];
  r->iCbpL = 0;
  r->b8x8 = false;
  memset(r->abTs, 0, sizeof(r->abTs));
  // Each row of four blocks is contiguous in aiLuma, so one quad quantiser call takes it and
  // gives each block's largest level, which answers both "any level" and the lone-ones score.
  int16_t aiMax[16] = {};
  for (int32_t m = 0; m < 4 && !b8x8Pps; ++m) {
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t o = m * 64 + j * 4;
      c->f->Fdct4x4[0](r->aiLuma[4 * m + j], c->aSrcY + o, 16, pPredY + o, 16);
    }
    int16_t aiC[4][16];
    if (c->bTrellis) memcpy(aiC, r->aiLuma[4 * m], sizeof(aiC));
    c->f->QuantQuad4x4Max[0](r->aiLuma[4 * m], pFf, pMf, aiMax + 4 * m);
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t b = 4 * m + j;
      bool bAny = aiMax[b] != 0;
      if (c->bTrellis) {
        TrellisLuma4x4(c, aiC[j], r->aiLuma[b], iQp, false);
        bAny = c->f->CountNonZero16[0](r->aiLuma[b]) != 0;
      }
      if (bAny) r->iCbpL |= 1 << (((b >> 3) << 1) | ((b & 3) >> 1));
    }
  }
  if (b8x8Pps) QuantiseInterLuma8x8(c, pPredY, iQp, r);
  // An 8x8 block holding only a few lone ones costs more bits than it gains.
  for (int32_t k = 0; k < 4 && !r->b8x8 && !c->bTrellis; ++k) {
    if ((r->iCbpL & (1 << k)) == 0) continue;
    // A level above one counts 16, a one counts 1: only whether the sum reaches 4 matters.
    int32_t iScore = 0;
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t b = ((k >> 1) * 2 + (j >> 1)) * 4 + (k & 1) * 2 + (j & 1);
      iScore += aiMax[b] > 1 ? 16 : c->f->CountNonZero16[0](r->aiLuma[b]);
    }
    if (iScore <= 3) {
      for (int32_t j = 0; j < 4; ++j) {
        const int32_t b = ((k >> 1) * 2 + (j >> 1)) * 4 + (k & 1) * 2 + (j & 1);
        memset(r->aiLuma[b], 0, sizeof(r->aiLuma[b]));
      }
      r->iCbpL &= ~(1 << k);
    }
  }
  const int32_t iQpC = ChromaQp(iQp, c->iChromaOffset);
  bool bDc = false, bAc = false;
  for (int32_t k = 0; k < 2; ++k) {
    int16_t aiC[4][16];
    for (int32_t b = 0; b < 4; ++b) {
      const int32_t o = (b >> 1) * 32 + (b & 1) * 4;
      c->f->Fdct4x4[0](aiC[b], c->aSrcC[k] + o, 8, pPredC[k] + o, 8);
    }
    const int32_t aiDcIn[4] = {aiC[0][0], aiC[1][0], aiC[2][0], aiC[3][0]};
    int32_t f[4];
    ChromaDc2x2(aiDcIn, f);
    for (int32_t i = 0; i < 4; ++i) r->aiCDc[k][i] = static_cast<int16_t>(f[i]);
    c->f->QuantFlat4[0](r->aiCDc[k], static_cast<uint16_t>(2 * kQuantFf4x4[iQpC][0]),
                        static_cast<uint16_t>(kQuantMf4x4[iQpC][0] >> 1));
    memcpy(r->aiCAc[k], aiC, sizeof(aiC));
    c->f->QuantQuad4x4[0](r->aiCAc[k][0], kQuantFf4x4[iQpC], kQuantMf4x4[iQpC]);
    for (int32_t b = 0; b < 4; ++b) r->aiCAc[k][b][0] = 0;
    TrellisChromaPlane(c, aiC, f, r->aiCDc[k], r->aiCAc[k], iQpC, false);
  }
  // The AC blocks hold 0 at their DC position, so a count over all sixteen is the AC count.
  bDc = false;
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t i = 0; i < 4; ++i) bDc = bDc || r->aiCDc[k][i] != 0;
    for (int32_t b = 0; b < 4 && !bAc; ++b) bAc = c->f->CountNonZero16[0](r->aiCAc[k][b]) != 0;
  }
  r->iCbpC = bAc ? 2 : (bDc ? 1 : 0);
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
  CabacEncoder* e = c->pCabac;
  int8_t* pNz = c->pNz + (iMbY * c->p->iMbWidth + iMbX) * kNzPerMb;
  const CabacNeighbours nb = CabacNb(c, iMbX, iMbY);
  const int64_t iWeight = FormRateWeight(iQp);
  auto Offset = [](int32_t b) { return (b >> 2) * 64 + (b & 3) * 4; };
  auto Quadrant = [](int32_t b) { return ((b >> 3) << 1) | ((b & 3) >> 1); };
  int32_t aiPredSsd[16];
  for (int32_t b = 0; b < 16; ++b) aiPredSsd[b] = Ssd4x4(c->aSrcY + Offset(b), 16, pPredY + Offset(b), 16);
  int64_t aiBestJ[16];
  bool abBestCoded[16];

  // Pass 0: the transformed levels.
  int16_t aiScan[16][16];
  uint8_t aRec[256];
  for (int32_t b = 0; b < 16; ++b) {
    c->f->ZigzagScan4x4[0](aiScan[b], r->aiLuma[b]);
    pNz[b] = static_cast<int8_t>(c->f->CountNonZero16[0](aiScan[b]));
    int16_t aiD[16];
    memcpy(aiD, r->aiLuma[b], sizeof(aiD));
    c->f->DequantBlock4x4[0](aiD, kDequant4x4Table[iQp]);
    c->f->Idct4x4Recon[0](aRec + Offset(b), 16, pPredY + Offset(b), 16, aiD);
  }
  for (int32_t q = 0; q < 16; ++q) {
    const int32_t b = BlkY(q) * 4 + BlkX(q);
    int32_t iSsd = Ssd4x4(c->aSrcY + Offset(b), 16, aRec + Offset(b), 16);
    if (pNz[b] != 0 && iSsd >= aiPredSsd[b]) {
      memset(r->aiLuma[b], 0, sizeof(r->aiLuma[b]));
      memset(aiScan[b], 0, sizeof(aiScan[b]));
      pNz[b] = 0;
      iSsd = aiPredSsd[b];
    }
    const int32_t iCbfCtx = CodedBlockFlagContext(nb, false, kCatLuma4x4, b, pNz);
    aiBestJ[b] = iSsd + iWeight * TrialBits(e, [&]() { WriteResidualCabac(e, kCatLuma4x4, iCbfCtx, aiScan[b], 16, true); });
    abBestCoded[b] = pNz[b] != 0;
  }

  // Pass 1: the residual itself, quantised with the position-0 factors.
  const int32_t iCbp0 = r->iCbpL;
  if (iCbp0 != 0) {
    int16_t aiTs[16][16];  // turned order
    int16_t aiTsScan[16][16];
    int16_t aiMax[16] = {};
    int32_t aiCost[4] = {0, 0, 0, 0};
    const uint16_t* pFf = kQuantFf4x4[c->p->bSccOpt ? iQp + 6 : iQp];
    const uint16_t* pMf = kQuantMf4x4[iQp];
    for (int32_t b = 0; b < 16; ++b) {
      memset(aiTs[b], 0, sizeof(aiTs[b]));
      memset(aiTsScan[b], 0, sizeof(aiTsScan[b]));
      aiMax[b] = 0;
      const int32_t k = Quadrant(b);
      if ((iCbp0 & (1 << k)) == 0) continue;
      c->f->TsResidual4x4[0](aiTs[b], c->aSrcY + Offset(b), 16, pPredY + Offset(b), 16);
      TsQuant4x4Max(aiTs[b], pFf, pMf, &aiMax[b]);
      if (aiMax[b] == 0) continue;
      c->f->TsScan4x4[0](aiTsScan[b], aiTs[b]);
      if (aiMax[b] > 1) {
        aiCost[k] += 9;
      } else if (aiCost[k] <= 5) {
        aiCost[k] += SingleCoeffCost4x4(aiTsScan[b]);
      }
    }
    // The same zeroing as the other inter paths: a macroblock of a few lone ones codes no
    // luma, else a quadrant of them loses its own.
    if (!c->bTrellis) {
      const int32_t iTotal = aiCost[0] + aiCost[1] + aiCost[2] + aiCost[3];
      for (int32_t b = 0; b < 16; ++b) {
        if (iTotal > 5 && aiCost[Quadrant(b)] >= 4) continue;
        memset(aiTs[b], 0, sizeof(aiTs[b]));
        memset(aiTsScan[b], 0, sizeof(aiTsScan[b]));
      }
    }
    for (int32_t b = 0; b < 16; ++b) {
      pNz[b] = static_cast<int8_t>(c->f->CountNonZero16[0](aiTsScan[b]));
      int16_t aiD[16];
      memcpy(aiD, aiTs[b], sizeof(aiD));
      c->f->TsDequant4x4[0](aiD, kDequant4x4Table[iQp]);
      c->f->TsRecon4x4[0](aRec + Offset(b), 16, pPredY + Offset(b), 16, aiD);
    }
    for (int32_t q = 0; q < 16; ++q) {
      const int32_t b = BlkY(q) * 4 + BlkX(q);
      if (!abBestCoded[b]) continue;
      int32_t iSsd = Ssd4x4(c->aSrcY + Offset(b), 16, aRec + Offset(b), 16);
      if (pNz[b] != 0 && iSsd >= aiPredSsd[b]) {
        memset(aiTsScan[b], 0, sizeof(aiTsScan[b]));
        pNz[b] = 0;
        iSsd = aiPredSsd[b];
      }
      const int32_t iCbfCtx = CodedBlockFlagContext(nb, false, kCatLuma4x4, b, pNz);
      const int64_t iJ = iSsd + iWeight * TrialBits(e, [&]() { WriteResidualTsCabac(e, iCbfCtx, true, aiTsScan[b]); });
      if (iJ >= aiBestJ[b]) continue;
      aiBestJ[b] = iJ;
      r->abTs[b] = 1;
      memcpy(r->aiTsScan[b], aiTsScan[b], sizeof(aiTsScan[b]));
      memset(r->aiLuma[b], 0, sizeof(r->aiLuma[b]));
    }
  }

  r->iCbpL = 0;
  for (int32_t b = 0; b < 16; ++b) {
    bool bAny = false;
    for (int32_t i = 0; i < 16; ++i) bAny = bAny || (r->abTs[b] != 0 ? r->aiTsScan[b][i] : r->aiLuma[b][i]) != 0;
    if (bAny) r->iCbpL |= 1 << Quadrant(b);
  }
}

// Prediction + dequantised residual, as the decoder rebuilds it.
void ReconstructInter(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY,
                      const uint8_t pPredC[2][64], int32_t iQp, const InterResidual& r) {
  const IntraPlanes& sP = *c->p;
  const int32_t sY = sP.iRecStride[0];
  uint8_t* pRecY = sP.pRec[0] + iMbY * 16 * sY + iMbX * 16;
  for (int32_t q = 0; q < 4 && r.b8x8; ++q) {
    uint8_t* pDst = pRecY + (q >> 1) * 8 * sY + (q & 1) * 8;
    const uint8_t* pP = pPredY + (q >> 1) * 128 + (q & 1) * 8;
    if ((r.iCbpL & (1 << q)) == 0) {
      c->f->BlockCopy[2](pDst, sY, pP, 16);
      continue;
    }
    // The table's inverse adds onto a stride-32 copy of the prediction, from column order.
    int16_t aiD[64];
    for (int32_t i = 0; i < 64; ++i) aiD[8 * (i & 7) + (i >> 3)] = r.aiLuma8[q][i];
    c->f->DequantBlock8x8[0](aiD, kLevelScale8x8Table, iQp);
    uint8_t aBuf[8 * 32];
    c->f->BlockCopy[2](aBuf, 32, pP, 16);
    c->f->Idct8x8Recon[0](aBuf, aiD);
    c->f->BlockCopy[2](pDst, sY, aBuf, 32);
  }
  for (int32_t b = 0; b < 16 && !r.b8x8; ++b) {
    const int32_t o = (b >> 2) * 4 * sY + (b & 3) * 4;
    const uint8_t* pP = pPredY + (b >> 2) * 64 + (b & 3) * 4;
    if ((r.iCbpL & (1 << (((b >> 3) << 1) | ((b & 3) >> 1)))) == 0) {
      // An uncoded quadrant is copied whole at its top-left block.
      if ((b & 5) == 0) c->f->BlockCopy[2](pRecY + o, sY, pP, 16);
      continue;
    }
    int16_t aiD[16];
    if (r.abTs[b] != 0) {
      TsUnscan4x4(aiD, r.aiTsScan[b]);
      c->f->TsDequant4x4[0](aiD, kDequant4x4Table[iQp]);
      c->f->TsRecon4x4[0](pRecY + o, sY, pP, 16, aiD);
      continue;
    }
    memcpy(aiD, r.aiLuma[b], sizeof(aiD));
    c->f->DequantBlock4x4[0](aiD, kDequant4x4Table[iQp]);
    c->f->Idct4x4Recon[0](pRecY + o, sY, pP, 16, aiD);
  }
  const int32_t iQpC = ChromaQp(iQp, c->iChromaOffset);
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t sC = sP.iRecStride[1 + k];
    uint8_t* pRecC = sP.pRec[1 + k] + iMbY * 8 * sC + iMbX * 8;
    int16_t aiDcD[4] = {0, 0, 0, 0};
    if (r.iCbpC != 0) memcpy(aiDcD, r.aiCDc[k], sizeof(aiDcD));
    ChromaDcDequantInverse(aiDcD, kDequant4x4Table[iQpC][0]);
    for (int32_t b = 0; b < 4; ++b) {
      int16_t aiD[16];
      if (r.iCbpC == 2) {
        memcpy(aiD, r.aiCAc[k][b], sizeof(aiD));
        c->f->DequantBlock4x4[0](aiD, kDequant4x4Table[iQpC]);
      } else {
        memset(aiD, 0, sizeof(aiD));
      }
      aiD[0] = aiDcD[b];
      const int32_t o = (b >> 1) * 4 * sC + (b & 1) * 4;
      c->f->Idct4x4Recon[0](pRecC + o, sC, pPredC[k] + (b >> 1) * 32 + (b & 1) * 4, 8, aiD);
    }
  }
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
  // CAVLC deals an 8x8 block to its four 4x4 blocks (scan position k to block k % 4, position
  // k / 4) and counts each; CABAC codes it whole, its count standing for all four.
  const bool bCabac = c->pCabac != nullptr;
  if (bCabac && b8x8) {
    // The 8x8 blocks are written whole; their 4x4 arrays are not read.
    memcpy(m.aiLuma8, sRes.aiScan8, sizeof(m.aiLuma8));
    for (int32_t q = 0; q < 4; ++q) {
      const int8_t n = static_cast<int8_t>((sRes.iCbpL & (1 << q)) != 0 ? CountNonZero(sRes.aiScan8[q], 64) : 0);
      const int32_t b0 = (q >> 1) * 8 + (q & 1) * 2;
      pNz[b0] = pNz[b0 + 1] = pNz[b0 + 4] = pNz[b0 + 5] = n;
    }
  }
  for (int32_t b = 0; b < 16 && !(bCabac && b8x8); ++b) {
    const int32_t q = ((b >> 3) << 1) | ((b & 3) >> 1);
    const bool bCoded = (sRes.iCbpL & (1 << q)) != 0;
    int16_t* pScan = m.aiLuma[b];
    // The writers read only the blocks of coded 8x8 blocks.
    if (!bCoded) {
      pNz[b] = 0;
      continue;
    }
    if (sRes.b8x8) {
      const int32_t j = ((b >> 2) & 1) * 2 + (b & 1);
      for (int32_t i = 0; i < 16; ++i) pScan[i] = sRes.aiScan8[q][4 * i + j];
    } else if (bCabac && sRes.abTs[b] != 0) {
      memcpy(pScan, sRes.aiTsScan[b], sizeof(m.aiLuma[b]));
    } else {
      for (int32_t i = 0; i < 16; ++i) pScan[i] = sRes.aiLuma[b][kZigzag4x4[i]];
    }
    pNz[b] = static_cast<int8_t>(c->f->CountNonZero16[0](pScan));
  }
  memcpy(m.abTransformSkip, sRes.abTs, sizeof(m.abTransformSkip));
  for (int32_t k = 0; k < 2; ++k) {
    memcpy(m.aiChromaDc[k], sRes.aiCDc[k], sizeof(m.aiChromaDc[k]));
    for (int32_t b = 0; b < 4; ++b) {
      if (sRes.iCbpC != 2) {
        pNz[16 + 4 * k + b] = 0;  // AC blocks are written with pattern 2 only
        continue;
      }
      for (int32_t i = 0; i < 15; ++i) m.aiChromaAc[k][b][i] = sRes.aiCAc[k][b][kZigzag4x4[i + 1]];
      m.aiChromaAc[k][b][15] = 0;
      pNz[16 + 4 * k + b] = static_cast<int8_t>(c->f->CountNonZero16[0](m.aiChromaAc[k][b]));
    }
  }
  *pQpCarried = m.uiCodedPattern != 0;
}

}  // namespace mbcoder
}  // namespace h264enc
