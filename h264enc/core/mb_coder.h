// The macroblock coder's own state and the routines its parts share: intra macroblocks
// (intra_coder.cc), inter macroblocks and block copies (inter_coder.cc), residual coding
// (mb_residual.cc), the macroblock syntax the decisions leave in a record (mb_syntax_cavlc.cc,
// mb_syntax_cabac.cc) and the slice loop (slice_coder.cc). Internal to the picture coder;
// intra_coder.h is its interface.
#pragma once

#include <string.h>

#include "h264enc/core/cabac_writer.h"
#include "h264enc/core/cavlc_writer.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/core/mv_pred.h"
#include "h264enc/core/transform_skip.h"
#include "h264enc/core/trellis_quant.h"
#include "h264enc/dsp/deblocking.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/dsp/pixel_kernels.h"
#include "h264enc/dsp/transform8x8.h"

namespace h264enc {
namespace mbcoder {

inline int32_t PosClass(int32_t iRaster) {
  const int32_t x = iRaster & 3;
  const int32_t y = iRaster >> 2;
  if ((x & 1) == 0 && (y & 1) == 0) return 0;
  if ((x & 1) == 1 && (y & 1) == 1) return 1;
  return 2;
}

// 8x8-quadrant block index to the block's column and row.
inline int32_t BlkX(int32_t b) { return (b & 1) + ((b >> 1) & 2); }
inline int32_t BlkY(int32_t b) { return ((b >> 1) & 1) + ((b >> 2) & 2); }

constexpr int32_t kNzPerMb = 24;
constexpr int32_t kMaxMbBits = 3200;  // 16 luma (raster), 4 Cb, 4 Cr

inline const int32_t (&kLambda)[52] = kModeDecisionLambda;

struct MbCoder {
  int32_t iSliceType;  // 0 P, 2 I
  int32_t iFirstMb;    // of the slice: macroblocks before it are not neighbours
  int32_t iSkipRun;    // skipped macroblocks not yet written
  MbMotion* pMotion;   // per macroblock
  int32_t* pSadCost;   // whole-sample cost per macroblock, for the next searches' early stop
  MvCache sCache;
  BitWriter* w;
  const IntraPlanes* p;
  const SKestFuncPtrList* f;  // the planes' routine table, or the portable one without it
  int8_t* pNz;     // kNzPerMb per macroblock
  int8_t* pModes;  // 16 intra 4x4 modes per macroblock, raster; 2 for other macroblock types
  int32_t iChromaOffset;
  uint8_t aSrcY[256];
  uint8_t aSrcC[2][64];
  // CABAC slices: the coder, the neighbour records and the last mb_qp_delta written.
  CabacEncoder* pCabac;  // null for CAVLC
  CabacMbState* pCabacMbs;
  int32_t iLastQpDelta;
  bool bTransform8x8Pps;  // the PPS allows the 8x8 transform: the flag is coded
  bool bMb8x8;            // the macroblock just coded uses the 8x8 transform
  bool bTrellis;          // CABAC only: inter luma levels by rate-distortion search
  bool bTrellisISlice;    // and the intra 4x4 blocks of I slices
  bool bTrellisIntraScreen;
  int32_t iUsageType;     // 0 camera, 1 screen content
  bool bIbc;              // intra block copy syntax and search
  // With bIbc: this slice runs the screen searches (copies, transform skip, the current picture
  // as a reference); off, the syntax stays that of block copies but nothing uses them.
  bool bScreenToolsOn;
  // Coded 4x4 luma blocks of the macroblock being written that chose each form: 0 transformed,
  // 1 transform skip (macroblocks that may skip transforms only).
  uint32_t auiMbCodedBlocks[2];
  // The sub-sample refinements' candidate buffers.
  uint8_t aInterPredMe[2560];
  RefineScratch sRefine;
  // The running QP (of the last macroblock that wrote mb_qp_delta), num_ref_idx_l0_active, and
  // the syntax entry and record of the macroblock being coded.
  int32_t iPrevQp;
  int32_t iActiveRefs;
  MbSyntaxWriteFunc pfMbSyntaxWrite;
  MbSyntaxRecord* pMb;
  // Set by the background check: a neighbour is background, so a skip candidate is weighed
  // rather than taken at once.
  bool bKeepSkipCleared;
  uint32_t uiFeatureGain;  // of the slice, from its searches' feature stages
  // With block copies: what the cross stages of this macroblock's searches took off the costs,
  // by block size, [0..6] against the previous picture and [7..13] against the current one;
  // the slice's gain takes the entry of the type chosen.
  int32_t aiCrossGain[14];
  int32_t* pCrossGain;  // aiCrossGain, writable from the searches' const view
};

template <class F>
int32_t TrialBits(CabacEncoder* e, F fWrite) {
  return CabacTrialBits(e, fWrite, true);
}

const uint16_t kFlatWeight[16] = {256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256};
const uint8_t kChromaDcScan[4] = {0, 1, 2, 3};

// Neighbours inside the slice. Slices are runs in raster order, so a neighbour belongs to the
// slice exactly when it does not come before the slice's first macroblock.
inline bool LeftAvail(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  return iMbX > 0 && iMbY * c->p->iMbWidth + iMbX - 1 >= c->iFirstMb;
}
inline bool TopAvail(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  return iMbY > 0 && (iMbY - 1) * c->p->iMbWidth + iMbX >= c->iFirstMb;
}
inline bool TopLeftAvail(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  return iMbX > 0 && iMbY > 0 && (iMbY - 1) * c->p->iMbWidth + iMbX - 1 >= c->iFirstMb;
}
inline bool TopRightAvail(const MbCoder* c, int32_t iMbX, int32_t iMbY) {
  return iMbY > 0 && iMbX + 1 < c->p->iMbWidth && (iMbY - 1) * c->p->iMbWidth + iMbX + 1 >= c->iFirstMb;
}

const uint8_t kInterCbpCode[48] = {0,  2,  3,  7,  4,  8,  17, 13, 5,  18, 9,  14, 10, 15, 16, 11,
                                   1,  32, 33, 36, 34, 37, 44, 40, 35, 45, 38, 41, 39, 42, 43, 19,
                                   6,  24, 25, 20, 26, 21, 46, 28, 27, 47, 22, 29, 23, 30, 31, 12};

// Residual of an inter macroblock against its prediction, quantised for inter coding, in the
// layouts of the transform kernels.
struct InterResidual {
  // What the reconstruction adds to the prediction, dequantised: sixteen luma 4x4 blocks
  // grouped by 8x8 quadrant (top-left, top-right, bottom-left, bottom-right, and the same order
  // inside each), each in column order, or with b8x8 one 8x8 block per quadrant in column order;
  // Cb at 256 and Cr at 320, four blocks each with the DC values at 0, 16, 32 and 48. Only coded
  // quadrants, and chroma with a pattern, hold values; a transform-skip block holds its own.
  int16_t aiCoeff[384];
  // The levels in coding order, blocks in quadrant order: luma 4x4 blocks (transform-skip ones
  // in their own scan) and 8x8 blocks of coded quadrants only, chroma AC (15 values and a 0)
  // and chroma DC.
  int16_t aiScan[16][16];
  int16_t aiScan8[4][64];
  int16_t aiCAc[2][4][16];
  int16_t aiCDc[2][4];
  int32_t iCbpL;  // bits per 8x8
  int32_t iCbpC;  // 0, 1, 2
  bool b8x8;      // luma in four 8x8 blocks
  uint8_t abTs[16];  // quadrant order: 1 where the block skips the transform
};

// One partition of an inter macroblock: its raster 4x4 position and size, vector and predictor.
struct InterPart {
  int8_t x4, y4, w4, h4;
  Mv16 sMv;
  Mv16 sMvp;
};

// The partitioning of an inter macroblock, partitions in decoding order. iKind: 0 16x16,
// 1 16x8, 2 8x16, 3 8x8 with aiSub (0 8x8, 1 8x4, 2 4x8, 3 4x4) per quadrant.
struct InterChoice {
  int32_t iKind;
  int8_t iRef = 0;  // 1: a block copy from the current picture (P slices with block copy)
  uint8_t aiSub[4];
  int32_t iCount;
  InterPart aPart[16];
  bool May8x8() const {
    return iKind != 3 || (aiSub[0] | aiSub[1] | aiSub[2] | aiSub[3]) == 0;
  }
};

enum EMbOutcome { kMbIntra = 0, kMbInter = 1, kMbSkipped = 2, kMbInterParts = 3 };

// Macroblock types as the syntax writers see them.
enum EMbKind : uint32_t {
  kMbKindI4x4 = 0x1,
  kMbKindI16x16 = 0x2,
  kMbKindP16x16 = 0x8,
  kMbKindP16x8 = 0x10,
  kMbKindP8x16 = 0x20,
  kMbKindP8x8 = 0x40,
  kMbKindSkip = 0x100,
};

}  // namespace mbcoder

// What the decision leaves for the syntax writers: the macroblock's type, partitions, modes and
// its coefficient store in scan order. The writers set the QPs in effect (a macroblock without
// mb_qp_delta keeps the running QP).
struct MbSyntaxRecord {
  int32_t iMbX, iMbY, iMbXY;
  uint32_t uiMbKind;        // EMbKind
  uint8_t uiCodedPattern;   // bits 0..3 luma 8x8 blocks, bits 4..5 chroma (0, 1, 2)
  bool bUse8x8;             // the residual is in 8x8 transforms
  bool bMay8x8;             // no partition below 8x8
  int32_t iQp;              // what the decision coded at
  uint8_t uiQpY, uiQpC;     // in effect, set by the writer
  // P types: the partitions in decoding order with their vectors and predictions, the sub kinds
  // of a P8x8 and the reference of every 8x8 block.
  mbcoder::InterChoice sChoice;
  int8_t aiRef[4];
  // Intra: per raster 4x4 block whether the predicted mode is used, else the remaining code; the
  // signalled 16x16 and chroma modes; whether the 16x16 DC block has levels.
  uint8_t abPrevIntra4x4PredModeFlag[16];
  uint8_t auiRemIntra4x4PredMode[16];
  int32_t iI16x16Mode;
  int32_t uiChromaMode;
  bool bLumaDcCoded;
  uint8_t abTransformSkip[16];  // per raster block (CABAC with block copies)
  // Coefficients: 16 luma blocks (raster; AC blocks at 0..14; CAVLC 8x8 blocks dealt to their
  // four 4x4 arrays), the 16x16 DC block, chroma AC (0..14) and DC, and CABAC 8x8 blocks whole.
  int16_t aiLuma[16][16];
  int16_t aiLumaDc[16];
  int16_t aiChromaAc[2][4][16];
  int16_t aiChromaDc[2][4];
  int16_t aiLuma8[4][64];
};

namespace mbcoder {

int32_t PredictNc(const int8_t* pNz, int32_t iLeft, int32_t iTop);

int32_t Ssd4x4(const uint8_t* pA, int32_t iStrideA, const uint8_t* pB, int32_t iStrideB);

// The rate weight of a block's form choice: floor(lambda^2 / 2) per bit.
int64_t FormRateWeight(int32_t iQp);

// Run-weighted cost of a 4x4 block whose levels are at most 1 in magnitude.
int32_t SingleCoeffCost4x4(const int16_t aiScan[16]);

// The trellis search over a 4x4 luma block (raster coefficients and plain levels) at the
// slice coder's current states.
// pScan gives the raster or column layout of the block.
void TrellisLuma4x4(const MbCoder* c, const int16_t aiCoeff[16], int16_t aiLevel[16], int32_t iQp, bool bIntra,
                    const uint8_t* pScan = kZigzag4x4);

// One block through the search with the plain quantiser's scales: position i's value x
// quantises as x * pScale[i] / 2^iShift.
void TrellisBlock4(const MbCoder* c, int32_t iCat, const int16_t* pCoeff, int16_t* pLevel, const uint8_t* pScan,
                   int32_t iFirst, int32_t iCount, const int32_t* pScale, int32_t iShift, const uint16_t* pWeight,
                   bool bIntra, int32_t iQp);

// Trellis conditions: intra luma (T), chroma DC (C1) and chroma AC (C2).
bool TrellisIntraLuma(const MbCoder* c);

// The search over one chroma plane's DC (the 2x2 transform values f) and AC levels.
void TrellisChromaPlane(const MbCoder* c, const int16_t aiC[4][16], const int32_t f[4], int16_t aiDc[4],
                        int16_t aiAc[4][16], int32_t iQpC, bool bIntra, const uint8_t* pScan = kZigzag4x4);

// The zig-zag scan of column-order 4x4 blocks (position of scan index).
extern const uint8_t kZigzag4x4Col[16];

// One chroma plane's four column-order blocks, quantised in place: DC levels into aiDc, the AC
// scanned into aiAcScan (15 values and a 0); intra rounds by a third of the step. Inter AC whose
// levels cost at most 6 is dropped. Whether any AC level is left.
bool EncodeChromaPlane(const MbCoder* c, int32_t iQpC, bool bIntra, int16_t aiPlane[64], int16_t aiDc[4],
                       int16_t aiAcScan[4][16]);
// A coded plane dequantised (its AC levels too when bAc), with its DC values put back at 0, 16,
// 32 and 48.
void DequantChromaPlane(const MbCoder* c, int32_t iQpC, bool bAc, int16_t aiPlane[64], const int16_t aiDcLevel[4]);

CabacNeighbours CabacNb(const MbCoder* c, int32_t iMbX, int32_t iMbY);

// mb_qp_delta and the residual blocks of a CABAC macroblock (the syntax entry's); pLuma holds the 16 scanned 4x4
// blocks (raster), AC blocks in their first 15 values.
void WriteResidualMbCabac(MbCoder* c, const CabacNeighbours& n, bool bIntra, bool bI16x16,
                          const int16_t* pLumaDc, const int16_t pLuma[16][16], int32_t iCbpL,
                          const int16_t pChromaDc[2][4], const int16_t pChromaAc[2][4][16],
                          int32_t iCbpC, int32_t iQpDelta, const int8_t* pNz,
                          const int16_t (*pLuma8)[64] = nullptr, const uint8_t* pTs = nullptr);

// The neighbour record of a coded macroblock; the vector differences are filled by the writers.
void SetCabacState(CabacMbState* s, uint8_t uiKind, int32_t iCbpL, int32_t iCbpC, int32_t iChromaMode,
                   bool bLumaDc, const int16_t pChromaDc[2][4]);

void LoadSource(MbCoder* c, int32_t iMbX, int32_t iMbY);

// Counts of a neighbouring block; -1 where it does not exist.
int32_t NeighbourNz(const MbCoder* c, int32_t iMbXY, int32_t iIndex, bool bExists);

// How an intra macroblock searches its 4x4 modes against its 16x16 cost: not at all, every
// listed mode, or by the fixed tree on blocks with 7 or 9 candidates.
enum EI4x4Search { kI4x4None = 0, kI4x4Full = 1, kI4x4Fast = 2 };

// An intra 16x16 decision as MdIntra16x16 makes it.
struct Intra16x16Choice {
  int32_t iCost;
  int32_t iMode;
  uint8_t aPred[256];
};

// Decides and codes one intra macroblock at iQp into the syntax record; 0.
// *pQpCarried tells whether the macroblock will carry mb_qp_delta (and so set the running QP).
// With pTrialCost the 4x4 search runs alone (its blocks are reconstructed, nothing is written):
// *pTrialCost is its cost, or INT32_MAX where it did not beat the 16x16 cost. pI16, where
// given, is the macroblock's 16x16 decision already made at iQp on the present neighbours.
int32_t CodeMb(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp,
               bool* pQpCarried, int32_t iI4x4Search = kI4x4Full, int32_t* pTrialCost = nullptr,
               const Intra16x16Choice* pI16 = nullptr);

// Intra 4x4 modes tried for a block's neighbours (bit 0 left, 1 top, 2 top-left, 3 top-right),
// in trial order; their count.
int32_t Intra4x4Candidates(int32_t iAvail, int32_t aiModes[9]);

// The 4x4 mode search of one block at pB (reconstruction, stride sY) against pS (stride 16):
// iAvail as Intra4x4Candidates takes it, iPm the predicted mode. The best mode; its cost (SATD
// plus lambda times the mode bits) in *pCost and its prediction in aBestP4.
int32_t MdI4x4Block(const MbCoder* c, const uint8_t* pB, int32_t sY, const uint8_t* pS, int32_t iAvail, int32_t iPm,
                    int32_t iLambda, int32_t iI4x4Search, uint8_t aBestP4[16], int32_t* pCost);

// The fast search of a block with 7 or 9 candidates: DC, horizontal and vertical, then the
// modes beside the better direction. fCost(mode) costs one mode; a later mode replaces the best
// only when strictly cheaper. The best mode, its cost in *pCost.
template <class F>
int32_t I4x4FastTree(int32_t iCandidates, F fCost, int32_t* pCost) {
  enum { V = 0, H = 1, DC = 2, DDL = 3, DDR = 4, VR = 5, HD = 6, VL = 7, HU = 8 };
  int32_t iBest = DC, iBestCost = fCost(DC);
  auto Try = [&](int32_t m) {
    const int32_t iCost = fCost(m);
    if (iCost < iBestCost) {
      iBest = m;
      iBestCost = iCost;
    }
    return iCost;
  };
  const int32_t cH = Try(H), cV = Try(V);
  if (cH <= cV) {
    const int32_t cHD = Try(HD), cHU = Try(HU);
    if (cHD < cH || cHU < cH) {
      // Diagonal-down-left needs the top-right samples, which only blocks with 9 candidates have.
      if (cHU <= cHD) {
        if (iCandidates == 9) Try(DDL);
      } else {
        Try(DDR);
      }
    }
  } else if (iCandidates == 9) {
    const int32_t cVR = Try(VR), cVL = Try(VL);
    if (cVR < cV || cVL < cV) Try(cVR < cVL ? DDR : DDL);
  } else {
    Try(DDR);
    Try(VR);
  }
  *pCost = iBestCost;
  return iBest;
}

void QuantiseInter(const MbCoder* c, const uint8_t* pPredY, const uint8_t pPredC[2][64],
                   int32_t iQp, InterResidual* r, bool bMay8x8 = true);

// The skip candidate's residual tests: true when the residual of the skip prediction would
// quantise to nothing worth coding. Luma: no level above 1, and the lone ones cost at most 5 over
// the macroblock (8x8 blocks by their own cost when the 8x8 transform is on for camera content).
// Chroma plane k (0 Cb, 1 Cr): no DC level, no AC level above 1, AC ones costing at most 6.
bool TryLumaSkip(const MbCoder* c, const uint8_t* pPredY, int32_t iQp);
bool TryChromaSkip(const MbCoder* c, const uint8_t pPredC[64], int32_t k, int32_t iQp);

// Macroblocks that may skip transforms code each 4x4 luma block both ways: pass 0 the levels
// above, pass 1 (only when pass 0 kept any luma) the residual itself in the quadrants pass 0
// coded. A block whose reconstruction is no closer to the source than the prediction loses its
// levels; each block keeps the form of the lower SSD + floor(lambda^2 / 2) x CABAC bits, the
// transformed one on ties. Macroblocks in 8x8 transforms keep their levels: an 8x8 block has no
// transform-skip form in the syntax.
void ChooseInterLumaForms(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY, int32_t iQp,
                          InterResidual* r);

// What a coded inter macroblock's residual still loses after its decision: screen slices choose
// each luma block's form; otherwise, with 4x4 transforms only, a luma block whose reconstruction
// is not strictly closer to the source than the prediction drops its levels. So does a chroma
// plane.
void FinishInterResidual(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY, const uint8_t pPredC[2][64],
                         int32_t iQp, InterResidual* r);

// Whether the dequantised chroma plane (four column-order blocks) brings the reconstruction
// strictly closer to the source (stride 8) than the prediction (stride 8) alone.
bool ChromaPlaneGains(const MbCoder* c, const uint8_t* pSrc, const uint8_t* pPred, const int16_t aiPlane[64]);
// The same, with the plane's reconstruction left at pRec (stride iRecStride).
bool ChromaPlaneGainsInto(const MbCoder* c, const uint8_t* pSrc, const uint8_t* pPred, const int16_t aiPlane[64],
                          uint8_t* pRec, int32_t iRecStride);

// Prediction + dequantised residual, as the decoder rebuilds it.
void ReconstructInter(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY,
                      const uint8_t pPredC[2][64], int32_t iQp, const InterResidual& r);

// FinishInterResidual then ReconstructInter, keeping the reconstruction the checks make.
void FinishAndReconstructInter(MbCoder* c, int32_t iMbX, int32_t iMbY, const uint8_t* pPredY,
                               const uint8_t pPredC[2][64], int32_t iQp, InterResidual* r);

// Best intra 16x16 SATD of the macroblock, for the intra-or-inter choice.
int32_t Intra16x16Satd(const MbCoder* c, int32_t iMbX, int32_t iMbY);

// The intra 16x16 and chroma decisions: each mode's cost by the picture's mode cost measure plus
// lambda times its bits, the cheapest kept (the first of equal ones); its prediction goes to
// aBest, its mode to *pMode. The cost is returned.
int32_t MdIntra16x16(const MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, uint8_t aBest[256], int32_t* pMode);
int32_t MdIntraChroma(const MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, uint8_t aBest[2][64],
                      int32_t* pMode);

// The intra 16x16 cost of the macroblock (MdIntra16x16), as CodeMb weighs its 4x4 blocks against;
// with pChoice the whole decision goes there too.
int32_t Intra16x16Cost(const MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp,
                       Intra16x16Choice* pChoice = nullptr);

// A skipped macroblock's record.
void CodeSkip(MbCoder* c, int32_t iMbX, int32_t iMbY);

// The record of a coded P macroblock (or an I-slice block copy) and its counts, for the syntax
// entry; *pQpCarried tells whether it will carry mb_qp_delta.
void FillInterSyntax(MbCoder* c, int32_t iMbX, int32_t iMbY, const InterChoice& sChoice, const InterResidual& sRes,
                     int32_t iQp, bool* pQpCarried);

}  // namespace mbcoder

// One P macroblock's decision as the table's mode-decision steps see it: the macroblock, the
// 16x16 search and its result, the partitioning chosen so far and its cost.
struct MdRecord {
  mbcoder::MbCoder* c;
  int32_t iMbX, iMbY, iMbXY;
  int32_t iQp, iPrevQp;
  bool* pQpCarried;
  int32_t* pOutcome;
  int32_t iResult;  // of a step that coded the macroblock (into the syntax record): 0
  // BackgroundMbUpdate: the macroblock kept the reference's position and coded no residual.
  bool bCollocatedNoResidual;
  MotionSearchRecord sMe16x16;
  Mv16 sMv, sMvp;  // the 16x16 vector and its predictor
  int32_t iSubPelRow;
  uint32_t uiInterCost;
  mbcoder::InterChoice sChoice;
  MvCache sCacheBefore;  // the neighbours only, as the search of each partition starts
  int32_t iI4x4Search;   // mbcoder::EI4x4Search, as IntraRefineStep chose it
  bool bRefIsCurrent;    // the inter choice copies from the current picture
  bool bFineRefineAllowed;  // the final refinement may be the iterative one
  bool bCostBySad;          // the refined cost is the SAD sum, else the SATD sum
  // Where MdInterRefine leaves the luma prediction of the refined partitions (stride 16), or
  // null; bRefinedY says that it did, for every partition.
  uint8_t* pRefinedY = nullptr;
  bool bRefinedY = false;
};

// Points the record at the macroblock at (iMbX, iMbY) of c's picture, coded at iQp after the
// running iPrevQp; the rest of the record is the caller's.
inline void MdRecordStart(MdRecord* m, mbcoder::MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp,
                          bool* pQpCarried) {
  m->c = c;
  m->iMbX = iMbX;
  m->iMbY = iMbY;
  m->iMbXY = iMbY * c->p->iMbWidth + iMbX;
  m->iQp = iQp;
  m->iPrevQp = iPrevQp;
  m->pQpCarried = pQpCarried;
}

// The mode-decision steps of the table.
void MdNoInterRefine(MdRecord* pMd);
// The final sub-sample refinement of the chosen partitions.
void MdInterRefine(MdRecord* pMd);
void MdFineRefineInterChoice(MdRecord* pMd);
void MdFineRefineInterVaa(MdRecord* pMd);
void ScreenFinePartition(MdRecord* pMd);
bool MdFirstIntra(MdRecord* pMd);
// IntraRefineStep: the full 4x4 search, or the fast one on textured macroblocks only.
void MdIntraFineFull(MdRecord* pMd);
void MdIntraFineVaa(MdRecord* pMd);
// Where the fast 4x4 search runs: the 4x4 block means of the source vary above this.
constexpr int32_t kIntraFineTexture = 149;
// Whether the residual of pPred against pSrc (16x16, stride 16) takes the 8x8 transform.
bool Prefers8x8Transform(const SKestFuncPtrList* pFuncs, const uint8_t* pSrc, const uint8_t* pPred);
bool MdNoCheck(MdRecord* pMd);
void MdNoStep(MdRecord* pMd);
void PassScrollMvToMd(MdRecord* pMd);
int32_t MdInterMbDecision(MdRecord* pMd);
// The background and scroll skips (static_mb.cc).
bool MdStaticMb(MdRecord* pMd, bool bSkip);
bool BackgroundMbDecision(MdRecord* pMd);
void BackgroundMbUpdateQp(MdRecord* pMd);
bool ScreenSkipCheck(MdRecord* pMd);

namespace mbcoder {

// Decides and codes one macroblock of a P slice at iQp into the syntax record: skip, a
// partitioning or intra. 0.
int32_t CodeMbP(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp,
                bool* pQpCarried, int32_t* pOutcome);

// A P macroblock through the table's InterMbDecision entry, chosen for the layer.
int32_t DecideInterMb(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp, bool* pQpCarried,
                      int32_t* pOutcome);

// An intra macroblock of an I slice: its 16x16 cost, then the picture's IntraRefineStep and the
// coding. 0 or kCavlcOverflow.
int32_t MdIntraMb(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp, bool* pQpCarried);

// Codes one macroblock of an I slice with intra block copy at iQp: a copy from the coded part of
// the picture (skipped along its predictor, or 16x16 with its vector difference) or intra.
int32_t CodeMbIbc(MbCoder* c, int32_t iMbX, int32_t iMbY, int32_t iQp, int32_t iPrevQp, bool* pQpCarried,
                  int32_t* pOutcome);

}  // namespace mbcoder
}  // namespace h264enc
