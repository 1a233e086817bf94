// CAVLC residual blocks: coeff_token, trailing-one signs, levels, total_zeros and run_before,
// written from the code tables of the standard.
#pragma once

#include <stdint.h>

#include "h264enc/core/bit_writer.h"

namespace h264enc {

constexpr int32_t kCavlcOverflow = 64;

// One code word: its value and length in bits.
struct VlcCode {
  uint16_t uiCode;
  uint8_t uiLength;
};

// coeff_token by table column (0: nC 0..1, 1: 2..3, 2: 4..7, 3: 8 and more, 4: chroma DC),
// total coefficients (0..16) and trailing ones (0..3). Impossible entries have length 0.
extern const VlcCode kCoeffToken[5][17][4];
// total_zeros of 4x4 blocks by total coefficients (1..15) and total zeros (0..15).
extern const VlcCode kTotalZeros[16][16];
// total_zeros of chroma DC blocks by total coefficients (1..3) and total zeros (0..3).
extern const VlcCode kTotalZerosChromaDc[4][4];
// run_before by min(zeros left, 7) and run (0..14).
extern const VlcCode kRunBefore[8][15];

// The coeff_token column of nC; -1 selects the chroma DC column.
int32_t CoeffTokenColumn(int32_t iNc);

// Non-zero coefficients among the first iCount scanned values.
int32_t CountNonZero(const int16_t* pCoeff, int32_t iCount);

struct SKestFuncPtrList;

// The run/level entry's routine (the same in both entropy modes).
int32_t RunLevelExtract(const int16_t* pCoeff, int32_t* pRuns, int32_t* pLevels, int32_t* pTotal, int32_t iLastIndex);

// Block categories of the residual syntax.
enum EResidualCat : int32_t {
  kResidualLumaDc = 0,
  kResidualLumaAc = 1,
  kResidualLuma4x4 = 2,
  kResidualChromaDc = 3,
  kResidualChromaAc = 4,
};

// One residual block of scanned coefficients up to iLastIndex (15, 14 or 3) in category iCategory
// with neighbour count nC (-1 for chroma DC). Without bCompute the block is known to be empty and
// only its coeff_token is written. 0, or kCavlcOverflow when a level does not fit the escape code
// (nothing useful is left in the writer then). Levels come through the table's RunLevelExtract
// (the plain routine when the table has none). Blocks of 15 or 16 values are held in 16.
int32_t WriteResidualBlockCavlc(const SKestFuncPtrList* pFuncs, const int16_t* pCoeff, int32_t iLastIndex,
                                bool bCompute, int32_t iCategory, int32_t iNc, BitWriter* pWriter);

}  // namespace h264enc
