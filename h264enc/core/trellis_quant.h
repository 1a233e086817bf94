// Rate-distortion quantisation of one residual block for CABAC slices: per coefficient the
// plain level q or q - 1, chosen to minimise weighted squared error plus lambda times the bits
// the CABAC coder would spend, priced from the slice's current context states.
#pragma once

#include <stdint.h>

namespace h264enc {

// Bin costs in 1/256 bit by (2 x (63 - pStateIdx) + valMPS) XOR bin; the prefix tables of the
// level bins built from them (process-wide, built once).
extern const uint16_t kCabacBinCost[128];
void InitCabacCostTables();
// Cost of coeff_abs_level_minus1 prefix bins after the first (p - 1 ones, then a zero when p is
// 1..13) plus the sign, from state s; the state after them.
uint16_t UnaryCost(int32_t p, int32_t s);
uint8_t UnaryNextState(int32_t p, int32_t s);

// lambda2 by QP: row 0 blocks of inter macroblocks, row 1 of intra ones.
extern const int32_t kTrellisLambda2[2][52];

struct TrellisBlock {
  const uint8_t* pStates;   // the slice coder's 484 context states
  const int16_t* pCoeff;    // forward-transform values, raster
  int16_t* pLevel;          // in: the plain levels, out: the chosen ones (signs of the input), raster
  const int32_t* pRecon;    // per raster position: r(L) = (w x L + 128) >> 8 in transform units
  const uint16_t* pWeight;  // squared-error weight per raster position
  const uint8_t* pScan;     // raster position of each scan index
  int32_t iCat;             // block category 0..5
  int32_t iCount;           // coefficients coded (16, 15, 4 or 64)
  int32_t iFirst;           // scan index of the first coded coefficient (1 for AC blocks)
  int32_t iLambda2;
  bool bChromaDc;
};
// 1 when the block keeps a level.
int32_t TrellisQuantBlock(const TrellisBlock& b);

// Squared-error weights of 4x4 and 8x8 blocks (raster).
extern const uint16_t kTrellisWeight4x4[16];
const uint16_t* TrellisWeight8x8();

}  // namespace h264enc
