// The 8x8 luma transform path of inter macroblocks: residual and forward 8x8 integer transform,
// quantisation with the 8x8 tables, the 8x8 zig-zag scan, dequantisation with the flat level
// scales and the inverse transform added to the prediction. Coefficients are in raster order
// (index 8 x vertical frequency + horizontal frequency).
#pragma once

#include <stdint.h>

namespace h264enc {

// Multipliers and rounding offsets (an offset of 11/64 of a step) of position p at a QP.
uint16_t QuantMf8x8(int32_t iQp, int32_t p);
uint16_t QuantFf8x8(int32_t iQp, int32_t p);
// The standard's LevelScale8x8 with the flat weight 16, by QP % 6 and position.
int32_t LevelScale8x8(int32_t iQpRem, int32_t p);
// Raster position of each 8x8 frame scan index.
const uint8_t* Zigzag8x8();

void ForwardDct8x8(int16_t aiCoeff[64], const uint8_t* pSrc, int32_t iSrcStride, const uint8_t* pPred,
                   int32_t iPredStride);
// level = sign(x) * (((|x| + f) * m) >> 16); returns the OR of the levels (0: none).
int32_t Quant8x8(int16_t aiCoeff[64], int32_t iQp);
void Dequant8x8(int16_t aiCoeff[64], int32_t iQp);
void InverseDct8x8Add(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                      const int16_t aiCoeff[64]);
// Run-weighted cost of the scanned levels: 9 when a level is not +-1.
int32_t SingleCoeffCost8x8(const int16_t aiScan[64]);

}  // namespace h264enc
