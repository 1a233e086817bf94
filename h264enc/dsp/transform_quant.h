// The residual path of a macroblock: residuals and forward transforms, quantisation, scans, block
// statistics, dequantisation and the inverse transforms that add the residual to the prediction,
// plus the transform-skip path of 4x4 blocks.
//
// A 4x4 block is 16 coefficients in row order (index 4 x vertical + horizontal frequency) or in
// column order (4 x horizontal + vertical); an 8x8 block is 64 in column order. The four blocks of
// an 8x8 area (or of a macroblock, for 8x8 blocks) follow one another top-left, top-right,
// bottom-left, bottom-right. A macroblock's luma area holds block b's 16 values at 16 x b in the
// H.264 4x4 block order; a chroma plane's four blocks are in raster order. Levels overwrite the
// coefficients they come from.
#pragma once

#include <stdint.h>
#include <string.h>

namespace h264enc {

// Bit i set where coefficient i of the first kN (at most 16) is non-zero. The flags go through
// bytes so that the compares run in lanes; a multiply gathers each eight flag bytes, every byte
// landing in its own bit of the product's top byte.
template <int32_t kN>
inline uint32_t NonZeroBits16(const int16_t* p) {
  uint8_t a[16] = {};
  for (int32_t i = 0; i < kN; ++i) a[i] = p[i] != 0 ? 1 : 0;
  uint64_t uiLo = 0, uiHi = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(&uiLo, a, 8);
  memcpy(&uiHi, a + 8, 8);
#else
  for (int32_t i = 0; i < 8; ++i) {
    uiLo |= static_cast<uint64_t>(a[i]) << (8 * i);
    uiHi |= static_cast<uint64_t>(a[8 + i]) << (8 * i);
  }
#endif
  constexpr uint64_t kGather = 0x0102040810204080ull;
  return static_cast<uint32_t>((uiLo * kGather) >> 56) | static_cast<uint32_t>((uiHi * kGather) >> 56) << 8;
}

// ---- Constant tables ----

// 4x4 quantisation rows: entry i % 8 serves coefficient i of either layout.
extern const uint16_t (&kQuantMf4x4)[52][8];
// Rounding offsets up to QP 57: row QP is a sixth of a step, row QP + 6 a third.
extern const uint16_t (&kQuantFf4x4)[58][8];
extern const uint16_t (&kDequant4x4Table)[52][8];
// 8x8 rows, one entry per coefficient.
extern const uint16_t (&kQuantMf8x8)[52][64];
extern const uint16_t (&kQuantFf8x8)[52][64];
// The 8x8 level scales with the flat weight 16, by QP % 6.
extern const int32_t (&kLevelScale8x8Table)[6][64];

// ---- Entry types ----

typedef void (*BlockResidualFunc)(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride,
                                  const uint8_t* pPred, int32_t iPredStride);
typedef void (*ResidualNxNFunc)(int16_t* pOut, int32_t iN, const uint8_t* pCur, int32_t iCurStride,
                                const uint8_t* pPred, int32_t iPredStride);
// Source with stride 16, prediction with stride 32.
typedef void (*Fdct8x8QuadFunc)(int16_t aiOut[256], const uint8_t* pCur, const uint8_t* pPred);
typedef int32_t (*CoeffStatFunc)(const int16_t* pCoef);
typedef void (*CoeffScanFunc)(int16_t* pOut, const int16_t* pIn);
typedef void (*QuantRowFunc)(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf);
typedef void (*QuantFlatFunc)(int16_t* pCoef, uint16_t uiFf, uint16_t uiMf);
typedef void (*QuantQuadMaxFunc)(int16_t aiCoef[64], const uint16_t* pFf, const uint16_t* pMf,
                                 int16_t aiMax[4]);
typedef int32_t (*ChromaDcQuantFunc)(int16_t aiBlocks[64], uint16_t uiFf, uint16_t uiMf,
                                     int16_t aiLevels[4], int16_t aiCopy[4]);
typedef int32_t (*ChromaDcHasLevelFunc)(const int16_t aiBlocks[64], uint16_t uiFf, uint16_t uiMf);
// Multipliers first: the 8x8 tables are passed in that order.
typedef int32_t (*Quant8x8Func)(int16_t aiCoef[64], const uint16_t* pMf, const uint16_t* pFf);
typedef void (*LumaDcTransformFunc)(int16_t aiOut[16], const int16_t aiArea[256]);
typedef void (*DequantRowFunc)(int16_t* pCoef, const uint16_t* pRow);
typedef void (*Dequant8x8Func)(int16_t aiCoef[64], const int32_t (*pTable)[64], int32_t iQp);
typedef void (*LumaDcDequantFunc)(int16_t aiDc[16], int32_t iScale);
typedef void (*BlockReconFunc)(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred,
                               int32_t iPredStride, const int16_t* pCoef);
// In place in a buffer of stride 32 that holds the prediction.
typedef void (*Idct8x8InPlaceFunc)(uint8_t* pBuf, const int16_t* pCoef);

// ---- Portable forms ----

void TsResidual4x4C(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                    int32_t iPredStride);
void ResidualNxNC(int16_t* pOut, int32_t iN, const uint8_t* pCur, int32_t iCurStride,
                  const uint8_t* pPred, int32_t iPredStride);
void Fdct4x4C(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
              int32_t iPredStride);
void Fdct4x4QuadC(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                  int32_t iPredStride);
void Fdct8x8QuadC(int16_t aiOut[256], const uint8_t* pCur, const uint8_t* pPred);
void LumaDcTransformC(int16_t aiOut[16], const int16_t aiArea[256]);

int32_t SingleCoeffCost4x4C(const int16_t* pCoef);
int32_t SingleCoeffCost8x8C(const int16_t* pCoef);
void ZigzagScan4x4C(int16_t* pOut, const int16_t* pIn);
void ZigzagScan4x4ColC(int16_t* pOut, const int16_t* pIn);
void TsScan4x4C(int16_t* pOut, const int16_t* pIn);
void ZigzagScanAc4x4ColC(int16_t* pOut, const int16_t* pIn);
void ZigzagScan8x8ColC(int16_t* pOut, const int16_t* pIn);
int32_t LastIndex16C(const int16_t* pCoef);
int32_t LastIndexAcC(const int16_t* pCoef);
int32_t LastIndex4C(const int16_t* pCoef);
int32_t LastIndex64C(const int16_t* pCoef);
int32_t CountNonZero16C(const int16_t* pCoef);

void TsQuant4x4C(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf);
void QuantBlock4x4C(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf);
void QuantQuad4x4C(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf);
void QuantQuad4x4MaxC(int16_t aiCoef[64], const uint16_t* pFf, const uint16_t* pMf, int16_t aiMax[4]);
void QuantFlat16C(int16_t* pCoef, uint16_t uiFf, uint16_t uiMf);
void QuantFlat4C(int16_t* pCoef, uint16_t uiFf, uint16_t uiMf);
int32_t ChromaDcTransformQuantC(int16_t aiBlocks[64], uint16_t uiFf, uint16_t uiMf, int16_t aiLevels[4],
                                int16_t aiCopy[4]);
int32_t ChromaDcHasLevelC(const int16_t aiBlocks[64], uint16_t uiFf, uint16_t uiMf);
// The OR of the levels: zero exactly when all are zero.
int32_t QuantBlock8x8C(int16_t aiCoef[64], const uint16_t* pMf, const uint16_t* pFf);

void TsDequant4x4C(int16_t* pCoef, const uint16_t* pRow);
void DequantBlock4x4C(int16_t* pCoef, const uint16_t* pRow);
void DequantQuad4x4C(int16_t* pCoef, const uint16_t* pRow);
void DequantBlock8x8C(int16_t aiCoef[64], const int32_t (*pTable)[64], int32_t iQp);
void LumaDcDequantInverseC(int16_t aiDc[16], int32_t iScale);

void Idct4x4ReconC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                   const int16_t* pCoef);
void Idct4x4QuadReconC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                       const int16_t* pCoef);
void DcOnlyRecon16x16C(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                       const int16_t* pDc);
void TsRecon4x4C(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                 const int16_t* pCoef);
void Idct8x8ReconC(uint8_t* pBuf, const int16_t* pCoef);
void Idct8x8QuadReconC(uint8_t* pBuf, const int16_t* pCoef);

// Called directly by the residual coder, not through the table.
// The luma DC Hadamard in place, rows then columns, no rounding.
void Hadamard4x4(int16_t aiValues[16]);
// QP 0..11 only.
void LumaDcDequantLowQp(int16_t aiDc[16], int32_t iQp);
void ChromaDcDequantInverse(int16_t aiDc[4], int32_t iScale);
// As TsQuant4x4C, and stores the block's largest level magnitude in *pMax.
void TsQuant4x4Max(int16_t aiCoef[16], const uint16_t* pFf, const uint16_t* pMf, int16_t* pMax);

#if defined(__aarch64__)
void Fdct4x4Neon(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                 int32_t iPredStride);
void Fdct4x4QuadNeon(int16_t* pOut, const uint8_t* pCur, int32_t iCurStride, const uint8_t* pPred,
                     int32_t iPredStride);
void Fdct8x8QuadNeon(int16_t aiOut[256], const uint8_t* pCur, const uint8_t* pPred);
void LumaDcTransformNeon(int16_t aiOut[16], const int16_t aiArea[256]);
int32_t SingleCoeffCost8x8Neon(const int16_t* pCoef);
void ZigzagScan8x8ColNeon(int16_t* pOut, const int16_t* pIn);
int32_t LastIndex16Neon(const int16_t* pCoef);
int32_t LastIndex64Neon(const int16_t* pCoef);
int32_t CountNonZero16Neon(const int16_t* pCoef);
void QuantBlock4x4Neon(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf);
void QuantQuad4x4Neon(int16_t* pCoef, const uint16_t* pFf, const uint16_t* pMf);
void QuantQuad4x4MaxNeon(int16_t aiCoef[64], const uint16_t* pFf, const uint16_t* pMf, int16_t aiMax[4]);
void QuantFlat16Neon(int16_t* pCoef, uint16_t uiFf, uint16_t uiMf);
int32_t ChromaDcTransformQuantNeon(int16_t aiBlocks[64], uint16_t uiFf, uint16_t uiMf,
                                   int16_t aiLevels[4], int16_t aiCopy[4]);
int32_t ChromaDcHasLevelNeon(const int16_t aiBlocks[64], uint16_t uiFf, uint16_t uiMf);
// Returns 1 or 0 where the portable form returns the OR of the levels.
int32_t QuantBlock8x8Neon(int16_t aiCoef[64], const uint16_t* pMf, const uint16_t* pFf);
void DequantBlock4x4Neon(int16_t* pCoef, const uint16_t* pRow);
void DequantQuad4x4Neon(int16_t* pCoef, const uint16_t* pRow);
void DequantBlock8x8Neon(int16_t aiCoef[64], const int32_t (*pTable)[64], int32_t iQp);
void LumaDcDequantInverseNeon(int16_t aiDc[16], int32_t iScale);
void Idct4x4ReconNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                      const int16_t* pCoef);
void Idct4x4QuadReconNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                          const int16_t* pCoef);
void DcOnlyRecon16x16Neon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                          const int16_t* pDc);
void Idct8x8ReconNeon(uint8_t* pBuf, const int16_t* pCoef);
void Idct8x8QuadReconNeon(uint8_t* pBuf, const int16_t* pCoef);
#endif

}  // namespace h264enc
