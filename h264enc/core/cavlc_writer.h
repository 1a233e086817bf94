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

// One residual block of iCount scanned coefficients (16, 15 or 4) with neighbour count nC (-1 for
// chroma DC); 0, or kCavlcOverflow when a level does not fit the escape code (nothing useful is
// left in the writer then).
int32_t WriteResidualBlockCavlc(BitWriter* pWriter, const int16_t* pCoeff, int32_t iCount,
                                int32_t iNc);

}  // namespace h264enc
