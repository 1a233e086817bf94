// Transform skip of 4x4 luma blocks, a screen-content extension that only the paired decoder
// reads: the residual itself is quantised with the DC-position factors, turned by 180 degrees
// and coded in its own scan with its own CABAC block syntax. Also the rules for block vectors
// into the current picture (intra block copy) that the syntax and the skip check rely on.
#pragma once

#include <stdint.h>

namespace h264enc {

struct CabacEncoder;

// The quantisation, scan, dequantisation and reconstruction kernels of these blocks are the
// routine table's (TsResidual4x4 ... TsRecon4x4); back from the coding order of a turned block:
void TsUnscan4x4(int16_t aiOut[16], const int16_t aiIn[16]);

// Context indices of the transform-skip syntax.
constexpr int32_t kTsCtxFlag = 460;
constexpr int32_t kTsCtxSign = 461;
constexpr int32_t kTsCtxSig = 462;   // 462..464
constexpr int32_t kTsCtxLevel = 465; // 465..478

// A transform-skip block of 16 values in coding order: coded_block_flag with iCbfCtx (0 ends
// the block), the transform-skip flag when bFlagCoded (the macroblock may skip transforms), the
// significance of every position (position 15 implied when it is the only one), the levels from
// the last back to the first, each with its sign.
void WriteResidualTsCabac(CabacEncoder* pCoder, int32_t iCbfCtx, bool bFlagCoded, const int16_t aiValue[16]);

// Intra block copy. Block vectors are in quarter samples and whole-sample multiples of 4.
// The difference a partition that refers to the current picture codes: each component shifted
// right by 2 (arithmetic); the stored difference is the coded one times 4.
void IbcMvdToCode(int32_t iDx, int32_t iDy, int32_t* pCodedX, int32_t* pCodedY, int32_t* pStoredX,
                  int32_t* pStoredY);
// A skip vector into the current picture of a 16x16 macroblock, rounded to whole samples: usable
// when it does not reach above the slice window (vertical >= 4 x iWindowMinY) and its block lies
// in the coded area, (x <= -16 and y <= 0) or y <= -16 in whole samples.
bool IbcSkipVectorUsable(int32_t iMvX, int32_t iMvY, int32_t iWindowMinY, int32_t* pRoundedX,
                         int32_t* pRoundedY);
// The vector a neighbour contributes to the prediction of a partition that refers to the
// current picture: its own when it refers to it as well, else (-64, -64).
void IbcPredictorNeighbour(bool bNeighbourRefersToCurrent, int32_t iMvX, int32_t iMvY, int32_t* pX, int32_t* pY);

}  // namespace h264enc
