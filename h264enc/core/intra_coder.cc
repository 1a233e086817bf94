// Intra macroblocks: the intra predictions, the 4x4 transforms and the intra 16x16, 4x4 and 8x8
// mode decisions with their reconstruction; the syntax entry writes what they leave.
#include "h264enc/core/intra_coder.h"

#include <string.h>

#include "h264enc/core/flat_satd.h"
#include "h264enc/core/mb_coder.h"

namespace h264enc {

const uint8_t kZigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
const int32_t kDequantScale[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                     {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

const int32_t kQuantScale[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                   {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};

const int32_t kModeDecisionLambda[52] = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,
                                         2,  2,  3,  3,  3,  4,  4,  4,  5,  6,  6,  7,  8,  9,  10, 11, 13, 14,
                                         16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

void ChromaDc2x2(const int32_t aiIn[4], int32_t aiOut[4]) {
  const int32_t c0 = aiIn[0], c1 = aiIn[1], c2 = aiIn[2], c3 = aiIn[3];
  aiOut[0] = c0 + c1 + c2 + c3;
  aiOut[1] = c0 - c1 + c2 - c3;
  aiOut[2] = c0 + c1 - c2 - c3;
  aiOut[3] = c0 - c1 - c2 + c3;
}

namespace {

const uint8_t kChromaQpTable[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33,
    34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

}  // namespace

int32_t ChromaQp(int32_t iQp, int32_t iOffset) {
  int32_t q = iQp + iOffset;
  q = q < 0 ? 0 : (q > 51 ? 51 : q);
  return kChromaQpTable[q];
}

void ForwardHadamard4x4(int32_t a[16]) {
  int32_t t[16];
  for (int32_t y = 0; y < 4; ++y) {
    const int32_t* r = a + 4 * y;
    const int32_t s0 = r[0] + r[1], s1 = r[0] - r[1], s2 = r[2] + r[3], s3 = r[2] - r[3];
    t[4 * y + 0] = s0 + s2;
    t[4 * y + 1] = s0 - s2;
    t[4 * y + 2] = s1 - s3;
    t[4 * y + 3] = s1 + s3;
  }
  for (int32_t x = 0; x < 4; ++x) {
    const int32_t s0 = t[x] + t[4 + x], s1 = t[x] - t[4 + x];
    const int32_t s2 = t[8 + x] + t[12 + x], s3 = t[8 + x] - t[12 + x];
    a[x] = s0 + s2;
    a[4 + x] = s0 - s2;
    a[8 + x] = s1 - s3;
    a[12 + x] = s1 + s3;
  }
}

// The same matrix: its own inverse up to the scale.
void InverseHadamard4x4(int32_t a[16]) { ForwardHadamard4x4(a); }


namespace mbcoder {

namespace {

// The predictor entries of the routine table for a mode and the neighbours the block has: the DC
// modes and the two modes that read the top-right samples have entries for missing neighbours.
int32_t Luma16x16Entry(int32_t iMode, bool bLeft, bool bTop) {
  if (iMode != 2) return iMode;
  return bLeft && bTop ? 2 : (bLeft ? 4 : (bTop ? 5 : 6));
}
int32_t ChromaEntry(int32_t iMode, bool bLeft, bool bTop) {
  if (iMode != 0) return iMode;
  return bLeft && bTop ? 0 : (bLeft ? 4 : (bTop ? 5 : 6));
}
constexpr int32_t Luma4x4Entry(int32_t iMode, bool bLeft, bool bTop, bool bTopRight) {
  if (iMode == 2) return bLeft && bTop ? 2 : (bLeft ? 9 : (bTop ? 10 : 11));
  if (iMode == 3 && !bTopRight) return 12;
  if (iMode == 7 && !bTopRight) return 13;
  return iMode;
}

// The picture's mode cost measure; SATD where none is installed.
const PixelCostFunc* ModeCosts(const MbCoder* c) {
  return c->f->ModeCostSet[0] != nullptr ? c->f->ModeCostSet[0] : c->f->Satd;
}

// Trial orders by neighbours (bit 0 left, bit 1 top, bit 2 top-left): a later mode wins only when
// strictly cheaper, so the order settles ties.
int32_t Intra16x16Trials(bool bLeft, bool bTop, bool bTopLeft, int32_t aiModes[4]) {
  static const int32_t kOrder[5][4] = {{2}, {2, 1}, {2, 0}, {0, 1, 2}, {0, 1, 2, 3}};
  static const int32_t kCount[5] = {1, 2, 2, 3, 4};
  const int32_t k = bLeft && bTop ? (bTopLeft ? 4 : 3) : (bTop ? 2 : (bLeft ? 1 : 0));
  memcpy(aiModes, kOrder[k], sizeof(kOrder[k]));
  return kCount[k];
}
int32_t IntraChromaTrials(bool bLeft, bool bTop, bool bTopLeft, int32_t aiModes[4]) {
  static const int32_t kOrder[5][4] = {{0}, {0, 1}, {0, 2}, {2, 1, 0}, {2, 1, 0, 3}};
  static const int32_t kCount[5] = {1, 2, 2, 3, 4};
  const int32_t k = bLeft && bTop ? (bTopLeft ? 4 : 3) : (bTop ? 2 : (bLeft ? 1 : 0));
  memcpy(aiModes, kOrder[k], sizeof(kOrder[k]));
  return kCount[k];
}

// Mode bits: the ue(v) lengths of the mode numbers (luma V H DC plane, chroma DC H V plane).
const int32_t k16x16Bits[4] = {1, 3, 3, 5};
const int32_t kChromaBits[4] = {1, 3, 3, 5};

}  // namespace

int32_t MdIntra16x16(const MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, uint8_t aBest[256], int32_t* pMode) {
  const IntraPlanes& sP = *c->p;
  const bool bLeft = LeftAvail(c, iMbX, iMbY), bTop = TopAvail(c, iMbX, iMbY);
  const bool bTopLeft = TopLeftAvail(c, iMbX, iMbY);
  const int32_t sY = sP.iRecStride[0];
  const uint8_t* pRecY = sP.pRec[0] + iMbY * 16 * sY + iMbX * 16;
  const PixelCostFunc* pCost = ModeCosts(c);
  const int32_t iLambda = kLambda[iQp];
  if (bLeft && bTop && bTopLeft && c->f->Intra16x16Cost[0] != nullptr) {
    // The entry weighs vertical, horizontal and DC with the bits above vertical's.
    int32_t iMode = 0;
    int32_t iCost = c->f->Intra16x16Cost[0](pRecY, sY, c->aSrcY, 16, &iMode, iLambda, aBest);
    uint8_t aPlane[256];
    c->f->Intra16x16Predictors[I16_PRED_PLANE](aPlane, pRecY, sY);
    const int32_t iPlane = pCost[BLOCK_16x16](c->aSrcY, 16, aPlane, 16) + 4 * iLambda;
    if (iPlane < iCost) {
      iMode = I16_PRED_PLANE;
      iCost = iPlane;
      memcpy(aBest, aPlane, 256);
    } else {
      c->f->Intra16x16Predictors[iMode](aBest, pRecY, sY);
    }
    *pMode = iMode;
    return iCost + iLambda;
  }
  int32_t aiModes[4];
  const int32_t n = Intra16x16Trials(bLeft, bTop, bTopLeft, aiModes);
  uint8_t aPred[256];
  int32_t iBestCost = 0;
  // Under SATD the flat modes share one transform of the source.
  const bool bFlat = pCost[BLOCK_16x16] == c->f->Satd[BLOCK_16x16];
  FlatSatd16x16 sFlat;
  if (bFlat) sFlat.Transform(c->aSrcY);
  // The vertical, horizontal and DC costs read the edge itself; only the winner's prediction is
  // made where none was.
  bool bBestMade = false;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t m = aiModes[k];
    int32_t iDistortion = 0;
    bool bMade = false;
    if (bFlat && m == I16_PRED_V) {
      iDistortion = sFlat.Vertical(pRecY - sY);
    } else if (bFlat && m == I16_PRED_H) {
      iDistortion = sFlat.Horizontal(pRecY - 1, sY);
    } else if (bFlat && m == I16_PRED_DC) {
      iDistortion = sFlat.DcValue(Pred16x16DcValue(pRecY, sY, bLeft, bTop));
    } else {
      c->f->Intra16x16Predictors[Luma16x16Entry(m, bLeft, bTop)](aPred, pRecY, sY);
      bMade = true;
      iDistortion = pCost[BLOCK_16x16](c->aSrcY, 16, aPred, 16);
    }
    const int32_t iCost = iDistortion + iLambda * k16x16Bits[m];
    if (k == 0 || iCost < iBestCost) {
      *pMode = m;
      iBestCost = iCost;
      bBestMade = bMade;
      if (bMade) memcpy(aBest, aPred, 256);
    }
  }
  if (!bBestMade) c->f->Intra16x16Predictors[Luma16x16Entry(*pMode, bLeft, bTop)](aBest, pRecY, sY);
  return iBestCost;
}

int32_t MdIntraChroma(const MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, uint8_t aBest[2][64],
                      int32_t* pMode) {
  const IntraPlanes& sP = *c->p;
  const bool bLeft = LeftAvail(c, iMbX, iMbY), bTop = TopAvail(c, iMbX, iMbY);
  const bool bTopLeft = TopLeftAvail(c, iMbX, iMbY);
  const uint8_t* pRecC[2];
  int32_t sC[2];
  for (int32_t k = 0; k < 2; ++k) {
    sC[k] = sP.iRecStride[1 + k];
    pRecC[k] = sP.pRec[1 + k] + iMbY * 8 * sC[k] + iMbX * 8;
  }
  const PixelCostFunc* pCost = ModeCosts(c);
  const int32_t iLambda = kLambda[iQp];
  auto Predict = [&](int32_t iEntry, uint8_t aPred[2][64]) {
    for (int32_t k = 0; k < 2; ++k) c->f->IntraChromaPredictors[iEntry](aPred[k], pRecC[k], sC[k]);
  };
  auto Distortion = [&](const uint8_t aPred[2][64]) {
    return pCost[BLOCK_8x8](c->aSrcC[0], 8, aPred[0], 8) + pCost[BLOCK_8x8](c->aSrcC[1], 8, aPred[1], 8);
  };
  // The entry takes one stride for both planes.
  if (bLeft && bTop && bTopLeft && sC[0] == sC[1] && c->f->IntraChromaCost[0] != nullptr) {
    int32_t iMode = 0;
    int32_t iCost = c->f->IntraChromaCost[0](pRecC[0], sC[0], c->aSrcC[0], 8, &iMode, iLambda, aBest[0], pRecC[1],
                                             c->aSrcC[1]);
    uint8_t aPlane[2][64];
    Predict(C_PRED_PLANE, aPlane);
    const int32_t iPlane = Distortion(aPlane) + 4 * iLambda;
    if (iPlane < iCost) {
      iMode = C_PRED_PLANE;
      iCost = iPlane;
      memcpy(aBest, aPlane, sizeof(aPlane));
    } else {
      Predict(iMode, aBest);
    }
    *pMode = iMode;
    return iCost + iLambda;
  }
  int32_t aiModes[4];
  const int32_t n = IntraChromaTrials(bLeft, bTop, bTopLeft, aiModes);
  uint8_t aPred[2][64];
  int32_t iBestCost = 0;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t m = aiModes[k];
    Predict(ChromaEntry(m, bLeft, bTop), aPred);
    const int32_t iCost = Distortion(aPred) + iLambda * kChromaBits[m];
    if (k == 0 || iCost < iBestCost) {
      *pMode = m;
      iBestCost = iCost;
      memcpy(aBest, aPred, sizeof(aPred));
    }
  }
  return iBestCost;
}

int32_t PredictNc(const int8_t* pNz, int32_t iLeft, int32_t iTop) {
  (void)pNz;
  if (iLeft >= 0 && iTop >= 0) return (iLeft + iTop + 1) >> 1;
  if (iLeft >= 0) return iLeft;
  if (iTop >= 0) return iTop;
  return 0;
}

namespace {

// The candidate lists of the sixteen neighbour sets and the table entry of each candidate,
// made once at compile time.
struct Intra4x4CandidateTable {
  int32_t aiCount[16];
  int32_t aaiModes[16][9];
  int32_t aaiEntries[16][9];
  int32_t aaiSlot[16][9];  // [neighbours][mode]: the mode's place in the list, -1 where not in it
};

constexpr Intra4x4CandidateTable MakeIntra4x4CandidateTable() {
  Intra4x4CandidateTable sT = {};
  const int32_t kAll[9] = {2, 1, 0, 8, 3, 7, 4, 5, 6};
  for (int32_t iAvail = 0; iAvail < 16; ++iAvail) {
    const bool l = (iAvail & 1) != 0, t = (iAvail & 2) != 0, tl = (iAvail & 4) != 0, tr = (iAvail & 8) != 0;
    for (int32_t m = 0; m < 9; ++m) sT.aaiSlot[iAvail][m] = -1;
    int32_t n = 0;
    for (int32_t m : kAll) {
      bool bUse = false;
      switch (m) {
        case 2: bUse = true; break;
        case 1: case 8: bUse = l; break;
        case 0: bUse = t; break;
        case 3: case 7: bUse = t && tr; break;
        default: bUse = l && t && tl; break;  // 4, 5, 6
      }
      if (!bUse) continue;
      sT.aaiModes[iAvail][n] = m;
      sT.aaiEntries[iAvail][n] = Luma4x4Entry(m, l, t, tr);
      sT.aaiSlot[iAvail][m] = n;
      ++n;
    }
    sT.aiCount[iAvail] = n;
  }
  return sT;
}

constexpr Intra4x4CandidateTable kIntra4x4Candidates = MakeIntra4x4CandidateTable();

// Whether the table's 4x4 predictors are all the portable forms.
bool PortableIntra4x4(const MbCoder* c) {
  for (int32_t e = 0; e < I4_PRED_COUNT; ++e) {
    if (c->f->Intra4x4Predictors[e] != kIntra4x4PredC[e]) return false;
  }
  return true;
}

}  // namespace

// Intra 4x4 modes tried for a block's neighbours (bit 0 left, 1 top, 2 top-left, 3 top-right).
int32_t Intra4x4Candidates(int32_t iAvail, int32_t aiModes[9]) {
  const int32_t a = iAvail & 15;
  const int32_t n = kIntra4x4Candidates.aiCount[a];
  for (int32_t j = 0; j < n; ++j) aiModes[j] = kIntra4x4Candidates.aaiModes[a][j];
  return n;
}

int32_t Ssd4x4(const uint8_t* pA, int32_t iStrideA, const uint8_t* pB, int32_t iStrideB) {
  int32_t iSsd = 0;
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const int32_t d = pA[y * iStrideA + x] - pB[y * iStrideB + x];
      iSsd += d * d;
    }
  }
  return iSsd;
}

// The rate weight of a block's form choice: floor(lambda^2 / 2) per bit.
int64_t FormRateWeight(int32_t iQp) {
  const int64_t l = kLambda[iQp < 0 ? 0 : (iQp > 51 ? 51 : iQp)];
  return l * l / 2;
}

// Run-weighted cost of a 4x4 block whose levels are at most 1 in magnitude.
int32_t SingleCoeffCost4x4(const int16_t aiScan[16]) {
  int32_t iCost = 0;
  int32_t i = 15;
  while (i >= 0 && aiScan[i] == 0) --i;
  while (i >= 0) {
    int32_t iRun = 0;
    --i;
    while (i >= 0 && aiScan[i] == 0) {
      ++iRun;
      --i;
    }
    iCost += iRun == 0 ? 3 : (iRun <= 2 ? 2 : (iRun <= 5 ? 1 : 0));
  }
  return iCost;
}

void LoadSource(MbCoder* c, int32_t iMbX, int32_t iMbY) {
  const IntraPlanes& sP = *c->p;
  c->f->BlockCopy[0](c->aSrcY, 16, sP.pSrc[0] + iMbY * 16 * sP.iSrcStride[0] + iMbX * 16, sP.iSrcStride[0]);
  for (int32_t k = 0; k < 2; ++k) {
    c->f->BlockCopy[2](c->aSrcC[k], 8, sP.pSrc[1 + k] + iMbY * 8 * sP.iSrcStride[1 + k] + iMbX * 8,
                       sP.iSrcStride[1 + k]);
  }
}

// Counts of a neighbouring block; -1 where it does not exist.
int32_t NeighbourNz(const MbCoder* c, int32_t iMbXY, int32_t iIndex, bool bExists) {
  return bExists ? c->pNz[iMbXY * kNzPerMb + iIndex] : -1;
}

namespace {

// The search of MdI4x4Block. Where the table holds the portable forms (bPortable), all the
// candidates come from one pass over the edge; each equals its entry's, so the choice is the same.
int32_t SearchI4x4Block(const MbCoder* c, const uint8_t* pB, int32_t sY, const uint8_t* pS, int32_t iAvail,
                        int32_t iPm, int32_t iLambda, int32_t iI4x4Search, bool bPortable, uint8_t aBestP4[16],
                        int32_t* pCost) {
  const bool l = (iAvail & 1) != 0, t = (iAvail & 2) != 0, tr = (iAvail & 8) != 0;
  const int32_t a = iAvail & 15;
  const int32_t n = kIntra4x4Candidates.aiCount[a];
  const int32_t* aiModes = kIntra4x4Candidates.aaiModes[a];
  const int32_t* aiEntries = kIntra4x4Candidates.aaiEntries[a];
  const IntraPredFunc* pPred = c->f->Intra4x4Predictors;
  int32_t iBest4 = -1, iBestCost4 = 0;
  if (iI4x4Search == kI4x4Fast && (n == 7 || n == 9)) {
    uint8_t aaByMode[9][16];
    if (bPortable) {
      int32_t aiByMode[9];
      for (int32_t j = 0; j < n; ++j) aiByMode[aiModes[j]] = aiEntries[j];
      // The seven-candidate lists leave out the two top-right modes, 3 and 7.
      const int32_t aiSeven[7] = {aiByMode[0], aiByMode[1], aiByMode[2], aiByMode[4],
                                  aiByMode[5], aiByMode[6], aiByMode[8]};
      if (n == 9) {
        Pred4x4ManyC(pB, sY, aiByMode, 9, aaByMode);
      } else {
        uint8_t aaSeven[7][16];
        Pred4x4ManyC(pB, sY, aiSeven, 7, aaSeven);
        static const int32_t kSevenModes[7] = {0, 1, 2, 4, 5, 6, 8};
        for (int32_t j = 0; j < 7; ++j) memcpy(aaByMode[kSevenModes[j]], aaSeven[j], 16);
      }
    }
    auto ModeCost = [&](int32_t m) {
      if (!bPortable) pPred[Luma4x4Entry(m, l, t, tr)](aaByMode[m], pB, sY);
      return c->f->Satd[BLOCK_4x4](pS, 16, aaByMode[m], 4) + (m == iPm ? iLambda : 4 * iLambda);
    };
    iBest4 = I4x4FastTree(n, ModeCost, &iBestCost4);
    memcpy(aBestP4, aaByMode[iBest4], 16);
    *pCost = iBestCost4;
    return iBest4;
  }
  int32_t k = 0;
  if (n > 5 && c->f->Intra4x4Cost[0] != nullptr) {
    // The candidate list starts with DC, horizontal and vertical, the order the entry tries them
    // in, so ties settle as they would mode by mode.
    const auto Bits = [&](int32_t m) { return m == iPm ? iLambda : 4 * iLambda; };
    iBestCost4 = c->f->Intra4x4Cost[0](pB, sY, pS, 16, aBestP4, &iBest4, Bits(I4_PRED_DC), Bits(I4_PRED_H),
                                       Bits(I4_PRED_V));
    k = 3;
  }
  // The other candidates are predicted first and costed together, then taken in order.
  uint8_t aaP4[9][16];
  int32_t aiSatd[9];
  if (bPortable) {
    Pred4x4ManyC(pB, sY, aiEntries + k, n - k, aaP4);
  } else {
    for (int32_t j = k; j < n; ++j) pPred[aiEntries[j]](aaP4[j - k], pB, sY);
  }
  if (c->f->Satd4x4Many[0] != nullptr) {
    if (n > k) c->f->Satd4x4Many[0](pS, 16, aaP4, n - k, aiSatd);
  } else {
    for (int32_t j = k; j < n; ++j) aiSatd[j - k] = c->f->Satd[BLOCK_4x4](pS, 16, aaP4[j - k], 4);
  }
  // Every mode's bits cost 4 lambda but the predicted mode's, which costs lambda; each mode is
  // in the list at most once. The first of equal costs wins; with no entry the first candidate
  // starts the search.
  const int32_t iPmSlot = iPm >= 0 && iPm < 9 ? kIntra4x4Candidates.aaiSlot[a][iPm] : -1;
  const int32_t iPmJ = iPmSlot >= k ? iPmSlot - k : -1;
  int32_t iBestJ = -1;
  for (int32_t j = 0; j < n - k; ++j) {
    const int32_t iCost = aiSatd[j] + (j == iPmJ ? iLambda : 4 * iLambda);
    if ((j == 0 && iBest4 < 0) || iCost < iBestCost4) {
      iBestCost4 = iCost;
      iBestJ = j;
    }
  }
  if (iBestJ >= 0) {
    iBest4 = aiModes[k + iBestJ];
    memcpy(aBestP4, aaP4[iBestJ], 16);
  }
  *pCost = iBestCost4;
  return iBest4;
}

}  // namespace

int32_t MdI4x4Block(const MbCoder* c, const uint8_t* pB, int32_t sY, const uint8_t* pS, int32_t iAvail, int32_t iPm,
                    int32_t iLambda, int32_t iI4x4Search, uint8_t aBestP4[16], int32_t* pCost) {
  return SearchI4x4Block(c, pB, sY, pS, iAvail, iPm, iLambda, iI4x4Search, PortableIntra4x4(c), aBestP4, pCost);
}

// Decides and codes one intra macroblock at iQp into the syntax record; 0.
int32_t CodeMb(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t /*iPrevQp*/,
               bool* pQpCarried, int32_t iI4x4Search, int32_t* pTrialCost, const Intra16x16Choice* pI16) {
  const IntraPlanes& sP = *c->p;
  const int32_t iMbXY = iMbY * sP.iMbWidth + iMbX;
  const bool bLeft = LeftAvail(c, iMbX, iMbY);
  const bool bTop = TopAvail(c, iMbX, iMbY);
  const bool bTopLeft = TopLeftAvail(c, iMbX, iMbY);
  const bool bTopRight = TopRightAvail(c, iMbX, iMbY);
  uint8_t* pRecY = sP.pRec[0] + iMbY * 16 * sP.iRecStride[0] + iMbX * 16;
  const int32_t sY = sP.iRecStride[0];

  uint8_t aBest[256];
  int32_t iBestMode = 0;
  int32_t iCost16 = 0;
  if (pI16 != nullptr) {
    iCost16 = pI16->iCost;
    iBestMode = pI16->iMode;
    memcpy(aBest, pI16->aPred, sizeof(aBest));
  } else {
    iCost16 = MdIntra16x16(c, iMbX, iMbY, iQp, aBest, &iBestMode);
  }

  const int32_t q6 = iQp / 6, r6 = iQp % 6;

  // Intra 4x4, block by block against the 16x16 cost; each block is reconstructed before the
  // next is predicted, and the search gives up once it cannot win.
  const int32_t iLambda = kLambda[iQp];
  int8_t* pModes = c->pModes + iMbXY * 16;
  int16_t aiI4Level[16][16];  // raster block, raster position
  int32_t aiPredMode[16];
  // With block copies every block is coded both ways and keeps the cheaper form (SSD plus the
  // weighted CABAC bits of its residual); later blocks predict from the form kept.
  const bool bTwoForms = c->bScreenToolsOn && c->pCabac != nullptr;
  uint8_t abI4Ts[16] = {};
  int16_t aiI4TsScan[16][16];  // raster block, coding order
  int8_t* pNzCur = c->pNz + iMbXY * kNzPerMb;
  CabacNeighbours sNbForms = {nullptr, nullptr, nullptr, nullptr};
  if (bTwoForms) sNbForms = CabacNb(c, iMbX, iMbY);
  bool bI4 = iI4x4Search != kI4x4None;
  const bool bPortable4x4 = bI4 && PortableIntra4x4(c);
  int32_t iSum4 = 24 * iLambda;
  const bool bTrellis4x4 = TrellisIntraLuma(c);
  for (int32_t q = 0; q < 16 && bI4; ++q) {
    // Each block costs at least lambda (its mode's bits): once the blocks left cannot come in
    // under the 16x16 cost, the search has lost.
    if (iSum4 + (16 - q) * iLambda >= iCost16) {
      bI4 = false;
      break;
    }
    const int32_t bx = BlkX(q), by = BlkY(q), r = by * 4 + bx;
    const bool l = bx > 0 || bLeft, t = by > 0 || bTop;
    bool tr = false;
    if (by == 0) {
      tr = bx < 3 ? bTop : bTopRight;
    } else {
      tr = bx < 3 && q != 3 && q != 11;  // their top-right blocks come later
    }
    const bool tl = bx > 0 && by > 0 ? true : (bx > 0 ? bTop : (by > 0 ? bLeft : bTopLeft));
    const int32_t iAvail = (l ? 1 : 0) | (t ? 2 : 0) | (l && t && tl ? 4 : 0) | (tr ? 8 : 0);
    const int32_t a = bx > 0 ? pModes[r - 1] : (bLeft ? c->pModes[(iMbXY - 1) * 16 + by * 4 + 3] : -1);
    const int32_t b = by > 0 ? pModes[r - 4] : (bTop ? c->pModes[(iMbXY - sP.iMbWidth) * 16 + 12 + bx] : -1);
    const int32_t iPm = a < 0 || b < 0 ? 2 : (a < b ? a : b);
    uint8_t* pB = pRecY + by * 4 * sY + bx * 4;
    const uint8_t* pS = c->aSrcY + by * 64 + bx * 4;
    uint8_t aBestP4[16];
    int32_t iBestCost4 = 0;
    const int32_t iBest4 =
        SearchI4x4Block(c, pB, sY, pS, iAvail, iPm, iLambda, iI4x4Search, bPortable4x4, aBestP4, &iBestCost4);
    iSum4 += iBestCost4;
    if (iSum4 >= iCost16) {
      bI4 = false;
      break;
    }
    pModes[r] = static_cast<int8_t>(iBest4);
    aiPredMode[r] = iPm;
    int16_t aiC[16], aiD[16];
    c->f->Fdct4x4[0](aiI4Level[r], pS, 16, aBestP4, 4);
    // Only the trellis reads the coefficients once they are quantised.
    if (bTrellis4x4) memcpy(aiC, aiI4Level[r], sizeof(aiC));
    c->f->QuantBlock4x4[0](aiI4Level[r], kQuantFf4x4[iQp + 6], kQuantMf4x4[iQp]);
    if (bTrellis4x4) TrellisLuma4x4(c, aiC, aiI4Level[r], iQp, true);
    int16_t iAnyLevel = 0;
    for (int32_t i = 0; i < 16; ++i) iAnyLevel = static_cast<int16_t>(iAnyLevel | aiI4Level[r][i]);
    if (iAnyLevel == 0) {
      // No levels: the reconstruction is the prediction.
      for (int32_t y = 0; y < 4; ++y) memcpy(pB + y * sY, aBestP4 + 4 * y, 4);
    } else {
      memcpy(aiD, aiI4Level[r], sizeof(aiD));
      c->f->DequantBlock4x4[0](aiD, kDequant4x4Table[iQp]);
      c->f->Idct4x4Recon[0](pB, sY, aBestP4, 4, aiD);
    }
    if (!bTwoForms) continue;
    CabacEncoder* e = c->pCabac;
    const int64_t iWeight = FormRateWeight(iQp);
    int16_t aiScan0[16];
    c->f->ZigzagScan4x4[0](aiScan0, aiI4Level[r]);
    const int32_t n0 = c->f->CountNonZero16[0](aiScan0);
    const int32_t iCbfCtx = CodedBlockFlagContext(sNbForms, true, kCatLuma4x4, r, pNzCur);
    const int64_t iJ0 = Ssd4x4(pS, 16, pB, sY) +
                        iWeight * TrialBits(e, [&]() { WriteResidualCabac(e, kCatLuma4x4, iCbfCtx, aiScan0, 16, true); });
    int16_t aiT[16];
    c->f->TsResidual4x4[0](aiT, pS, 16, aBestP4, 4);
    c->f->TsQuant4x4[0](aiT, kQuantFf4x4[iQp + 6], kQuantMf4x4[iQp]);
    c->f->TsScan4x4[0](aiI4TsScan[r], aiT);
    const int32_t n1 = c->f->CountNonZero16[0](aiI4TsScan[r]);
    uint8_t aRec1[16];
    c->f->TsDequant4x4[0](aiT, kDequant4x4Table[iQp]);
    c->f->TsRecon4x4[0](aRec1, 4, aBestP4, 4, aiT);
    const int64_t iJ1 = Ssd4x4(pS, 16, aRec1, 4) +
                        iWeight * TrialBits(e, [&]() { WriteResidualTsCabac(e, iCbfCtx, true, aiI4TsScan[r]); });
    // The transformed form keeps ties.
    abI4Ts[r] = iJ1 < iJ0 ? 1 : 0;
    pNzCur[r] = static_cast<int8_t>(abI4Ts[r] != 0 ? n1 : n0);
    if (abI4Ts[r] != 0) {
      for (int32_t y = 0; y < 4; ++y) memcpy(pB + y * sY, aRec1 + 4 * y, 4);
    }
  }
  if (!bI4) memset(pModes, 2, 16);
  if (pTrialCost != nullptr) {
    *pTrialCost = bI4 ? iSum4 : INT32_MAX;
    return 0;
  }

  // Intra 16x16: the four quadrants' transforms (blocks in quadrant order, column order), the
  // DC block through the Hadamard, halved, and quantised with twice the intra offset and half the
  // multiplier; the AC through the quad quantiser. Only a macroblock kept at 16x16 needs them.
  const SKestFuncPtrList* f = c->f;
  const uint16_t* pFfI = kQuantFf4x4[iQp + 6];
  const uint16_t* pMf = kQuantMf4x4[iQp];
  int16_t aiCoef[256];
  int16_t aiDcLevel[16];  // raster order of the DC matrix
  int32_t aiAcNz[16];     // raster block: the count of its AC scan
  bool bAc = false;
  // The AC scans go straight to the syntax record, which nothing reads before it is filled.
  MbSyntaxRecord& m = *c->pMb;
  if (!bI4) {
    for (int32_t q = 0; q < 4; ++q) {
      const int32_t o = (q >> 1) * 128 + (q & 1) * 8;
      f->Fdct4x4Quad[0](aiCoef + 64 * q, c->aSrcY + o, 16, aBest + o, 16);
    }
    const bool bTrellisI = TrellisIntraLuma(c);
    int16_t aiPlain[256];
    int32_t aiDc[16];  // raster order of the DC matrix, unhalved, for the trellis search
    if (bTrellisI) {
      memcpy(aiPlain, aiCoef, sizeof(aiPlain));
      for (int32_t b = 0; b < 16; ++b) aiDc[BlkY(b) * 4 + BlkX(b)] = aiCoef[16 * b];
      ForwardHadamard4x4(aiDc);
    }
    f->LumaDcTransform[0](aiDcLevel, aiCoef);
    f->QuantFlat16[0](aiDcLevel, static_cast<uint16_t>(2 * pFfI[0]), static_cast<uint16_t>(pMf[0] >> 1));
    for (int32_t q = 0; q < 4; ++q) f->QuantQuad4x4[0](aiCoef + 64 * q, pFfI, pMf);
    for (int32_t b = 0; b < 16; ++b) aiCoef[16 * b] = 0;
    if (bTrellisI) {
      int16_t aiDcHalf[16];
      int32_t aiScale[16];
      for (int32_t i = 0; i < 16; ++i) {
        aiDcHalf[i] = static_cast<int16_t>(aiDc[i] >> 1);
        aiScale[i] = kQuantScale[r6][0];
      }
      TrellisBlock4(c, kCatLumaDc, aiDcHalf, aiDcLevel, kZigzag4x4, 0, 16, aiScale, 16 + q6, kFlatWeight, true, iQp);
      for (int32_t i = 0; i < 16; ++i) aiScale[i] = kQuantScale[r6][PosClass(i)];
      for (int32_t b = 0; b < 16; ++b) {
        TrellisBlock4(c, kCatLumaAc, aiPlain + 16 * b, aiCoef + 16 * b, kZigzag4x4Col, 1, 15, aiScale, 15 + q6,
                      kTrellisWeight4x4, true, iQp);
      }
    }
    for (int32_t b = 0; b < 16; ++b) {
      const int32_t r = BlkY(b) * 4 + BlkX(b);
      f->ZigzagScanAc4x4Col[0](m.aiLuma[r], aiCoef + 16 * b);
      aiAcNz[r] = f->CountNonZero16[0](m.aiLuma[r]);
      bAc = bAc || aiAcNz[r] != 0;
    }
  }

  // Chroma: one mode for both planes.
  const int32_t iQpC = ChromaQp(iQp, c->iChromaOffset);
  uint8_t* pRecC[2];
  int32_t sC[2];
  for (int32_t k = 0; k < 2; ++k) {
    sC[k] = sP.iRecStride[1 + k];
    pRecC[k] = sP.pRec[1 + k] + iMbY * 8 * sC[k] + iMbX * 8;
  }
  uint8_t aBestC[2][64];
  int32_t iBestC = 0;
  MdIntraChroma(c, iMbX, iMbY, iQp, aBestC, &iBestC);
  int16_t aiCPlane[2][64];
  int16_t aiCDcLevel[2][4];
  int16_t aiCAcScan[2][4][16];
  bool bCDc = false, bCAc = false;
  // A plane whose levels leave the reconstruction no closer to the source than the prediction is
  // sent without them. The trial reconstruction is made in the picture, where it stays for a plane
  // that keeps its levels.
  bool abCRebuilt[2] = {false, false};
  for (int32_t k = 0; k < 2; ++k) {
    f->Fdct4x4Quad[0](aiCPlane[k], c->aSrcC[k], 8, aBestC[k], 8);
    bool bPlaneAc = EncodeChromaPlane(c, iQpC, true, aiCPlane[k], aiCDcLevel[k], aiCAcScan[k]);
    bool bPlaneDc = false;
    for (int16_t v : aiCDcLevel[k]) bPlaneDc = bPlaneDc || v != 0;
    if (!bPlaneAc && !bPlaneDc) continue;
    DequantChromaPlane(c, iQpC, bPlaneAc, aiCPlane[k], aiCDcLevel[k]);
    if (!ChromaPlaneGainsInto(c, c->aSrcC[k], aBestC[k], aiCPlane[k], pRecC[k], sC[k])) {
      memset(aiCPlane[k], 0, sizeof(aiCPlane[k]));
      memset(aiCDcLevel[k], 0, sizeof(aiCDcLevel[k]));
      memset(aiCAcScan[k], 0, sizeof(aiCAcScan[k]));
      continue;
    }
    abCRebuilt[k] = true;
    bCAc = bCAc || bPlaneAc;
    bCDc = bCDc || bPlaneDc;
  }
  const int32_t iCbpC = bCAc ? 2 : (bCDc ? 1 : 0);
  const int32_t iCbpL = bAc ? 15 : 0;

  // Reconstruction as the decoder rebuilds it, once the syntax is out.
  auto Reconstruct = [&]() {
    if (!bI4) {
      bool bDc = false;
      for (int16_t v : aiDcLevel) bDc = bDc || v != 0;
      int16_t aiDcD[16];
      memcpy(aiDcD, aiDcLevel, sizeof(aiDcD));
      if (!bDc) {
      } else if (iQp >= 12) {
        f->LumaDcDequantInverse[0](aiDcD, kDequant4x4Table[iQp][0] >> 2);
      } else {
        Hadamard4x4(aiDcD);
        LumaDcDequantLowQp(aiDcD, iQp);
      }
      if (!bAc && !bDc) {
        f->BlockCopy[0](pRecY, sY, aBest, 16);
      } else if (!bAc) {
        f->DcOnlyRecon16x16[0](pRecY, sY, aBest, 16, aiDcD);
      } else {
        for (int32_t q = 0; q < 4; ++q) f->DequantQuad4x4[0](aiCoef + 64 * q, kDequant4x4Table[iQp]);
        for (int32_t b = 0; b < 16; ++b) aiCoef[16 * b] = aiDcD[BlkY(b) * 4 + BlkX(b)];
        for (int32_t q = 0; q < 4; ++q) {
          f->Idct4x4QuadRecon[0](pRecY + (q >> 1) * 8 * sY + (q & 1) * 8, sY, aBest + (q >> 1) * 128 + (q & 1) * 8, 16,
                                 aiCoef + 64 * q);
        }
      }
    }
    // A plane without levels is its prediction.
    for (int32_t k = 0; k < 2; ++k) {
      if (!abCRebuilt[k]) f->BlockCopy[2](pRecC[k], sC[k], aBestC[k], 8);
    }
  };

  // What the syntax entry writes: the counts go to the picture's store, the levels in scan order
  // to the record.
  int8_t* pNz = c->pNz + iMbXY * kNzPerMb;
  m.iMbX = iMbX;
  m.iMbY = iMbY;
  m.iMbXY = iMbXY;
  m.uiMbKind = bI4 ? kMbKindI4x4 : kMbKindI16x16;
  m.bUse8x8 = false;
  m.bMay8x8 = false;
  m.iQp = iQp;
  m.uiChromaMode = iBestC;
  m.iI16x16Mode = iBestMode;
  int32_t iCbpLum = iCbpL;
  if (bI4) {
    iCbpLum = 0;
    for (int32_t r = 0; r < 16; ++r) {
      if (abI4Ts[r] != 0) {
        memcpy(m.aiLuma[r], aiI4TsScan[r], sizeof(m.aiLuma[r]));
      } else {
        c->f->ZigzagScan4x4[0](m.aiLuma[r], aiI4Level[r]);
      }
      pNz[r] = static_cast<int8_t>(c->f->CountNonZero16[0](m.aiLuma[r]));
      if (pNz[r] != 0) iCbpLum |= 1 << (((r >> 3) << 1) | ((r & 3) >> 1));
      const int32_t iMode = pModes[r], iPred = aiPredMode[r];
      m.abPrevIntra4x4PredModeFlag[r] = iMode == iPred ? 1 : 0;
      m.auiRemIntra4x4PredMode[r] = static_cast<uint8_t>(iMode < iPred ? iMode : iMode - 1);
    }
    memcpy(m.abTransformSkip, abI4Ts, sizeof(m.abTransformSkip));
    m.bLumaDcCoded = false;
  } else {
    for (int32_t r = 0; r < 16; ++r) pNz[r] = static_cast<int8_t>(iCbpL != 0 ? aiAcNz[r] : 0);
    c->f->ZigzagScan4x4[0](m.aiLumaDc, aiDcLevel);
    bool bDc = false;
    for (int16_t v : aiDcLevel) bDc = bDc || v != 0;
    m.bLumaDcCoded = bDc;
    memset(m.abTransformSkip, 0, sizeof(m.abTransformSkip));
  }
  for (int32_t k = 0; k < 2; ++k) {
    memcpy(m.aiChromaDc[k], aiCDcLevel[k], sizeof(m.aiChromaDc[k]));
    for (int32_t b = 0; b < 4; ++b) {
      memcpy(m.aiChromaAc[k][b], aiCAcScan[k][b], sizeof(m.aiChromaAc[k][b]));
      pNz[16 + 4 * k + b] = static_cast<int8_t>(iCbpC == 2 ? c->f->CountNonZero16[0](m.aiChromaAc[k][b]) : 0);
    }
  }
  m.uiCodedPattern = static_cast<uint8_t>(iCbpLum | (iCbpC << 4));
  *pQpCarried = !bI4 || m.uiCodedPattern != 0;
  Reconstruct();
  return 0;
}

// Best intra 16x16 SATD of the macroblock, for the intra-or-inter choice.
int32_t Intra16x16Satd(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  const IntraPlanes& sP = *c->p;
  const bool bLeft = LeftAvail(c, iMbX, iMbY), bTop = TopAvail(c, iMbX, iMbY);
  const bool bTopLeft = TopLeftAvail(c, iMbX, iMbY);
  const int32_t sY = sP.iRecStride[0];
  const uint8_t* pRecY = sP.pRec[0] + iMbY * 16 * sY + iMbX * 16;
  int32_t iBest = -1;
  uint8_t aPred[256];
  for (int32_t m = 0; m < 4; ++m) {
    if ((m == 0 && !bTop) || (m == 1 && !bLeft) || (m == 3 && !(bTop && bLeft && bTopLeft))) continue;
    c->f->Intra16x16Predictors[Luma16x16Entry(m, bLeft, bTop)](aPred, pRecY, sY);
    const int32_t iCost = sP.pFuncs->Satd[0](c->aSrcY, 16, aPred, 16);
    if (iBest < 0 || iCost < iBest) iBest = iCost;
  }
  return iBest;
}

int32_t MdIntraMb(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp, bool* pQpCarried) {
  // The 16x16 cost is weighed inside CodeMb against the 4x4 blocks the picture's refine step
  // lets it search; without a table the full search stands in.
  MdRecord m = {};
  MdRecordStart(&m, c, iMbX, iMbY, iQp, iPrevQp, pQpCarried);
  m.iI4x4Search = kI4x4Full;
  const SKestFuncPtrList* pFuncs = c->p->pFuncs;
  if (pFuncs != nullptr && pFuncs->IntraRefineStep[0] != nullptr) pFuncs->IntraRefineStep[0](&m);
  return CodeMb(c, iMbX, iMbY, iQp, iPrevQp, pQpCarried, m.iI4x4Search);
}

int32_t Intra16x16Cost(const MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, Intra16x16Choice* pChoice) {
  Intra16x16Choice sLocal;
  Intra16x16Choice& s = pChoice != nullptr ? *pChoice : sLocal;
  s.iCost = MdIntra16x16(c, iMbX, iMbY, iQp, s.aPred, &s.iMode);
  return s.iCost;
}

}  // namespace mbcoder
}  // namespace h264enc
