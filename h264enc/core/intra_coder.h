// The intra picture coder: one layer's picture as one I slice of intra 16x16 macroblocks with
// intra chroma prediction, CAVLC, reconstructed exactly as a decoder rebuilds it.
#pragma once

#include <stdint.h>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/bit_writer.h"

namespace h264enc {

// The planes one macroblock reads and writes.
struct IntraPlanes {
  const uint8_t* pSrc[3];  // padded source, coded size
  int32_t iSrcStride[3];
  uint8_t* pRec[3];        // reconstruction, coded size
  int32_t iRecStride[3];
  int32_t iMbWidth;
  int32_t iMbHeight;
};

// Intra 16x16 modes: 0 vertical, 1 horizontal, 2 DC, 3 plane. Chroma: 0 DC, 1 horizontal,
// 2 vertical, 3 plane. Missing neighbours fall back as the decoder does (DC of what exists, 128
// with neither); modes that need a missing neighbour are never chosen.
void PredictIntra16x16(uint8_t* pPred, const uint8_t* pRec, int32_t iStride, int32_t iMode,
                       bool bLeft, bool bTop);
void PredictIntraChroma(uint8_t* pPred, const uint8_t* pRec, int32_t iStride, int32_t iMode,
                        bool bLeft, bool bTop);

// Forward and inverse core transforms and the DC transforms.
void ForwardDct4x4(int16_t aiCoeff[16], const uint8_t* pSrc, int32_t iSrcStride,
                   const uint8_t* pPred, int32_t iPredStride);
void InverseDct4x4Add(uint8_t* pDst, int32_t iDstStride, const uint8_t* pPred, int32_t iPredStride,
                      const int16_t aiCoeff[16]);
void ForwardHadamard4x4(int32_t aiDc[16]);
void InverseHadamard4x4(int32_t aiDc[16]);

// Luma-to-chroma QP mapping.
int32_t ChromaQp(int32_t iQp, int32_t iOffset);
// The frame zig-zag scan (raster position of scan index).
extern const uint8_t kZigzag4x4[16];
// Dequantisation scales V by QP % 6 and position class (0: both even, 1: both odd, 2: other).
extern const int32_t kDequantScale[6][3];
// 4x4 SATD (halved sum of absolute Hadamard values).
int32_t Satd4x4(const uint8_t* pA, int32_t iStrideA, const uint8_t* pB, int32_t iStrideB);

// Codes every macroblock of the picture into pWriter in raster order at iQp (one slice); 0, or
// kCavlcOverflow when a macroblock still fails at the top QP. *pQpSum receives the sum of the
// macroblock QPs.
int32_t EncodeIntraSliceData(BitWriter* pWriter, const IntraPlanes& sPlanes, int32_t iQp,
                             int32_t iChromaQpOffset, int64_t* pQpSum);
// The same, also summing the squared errors of Y, U and V over the coded picture; its work
// areas come from pMemory when one is given (1 when they cannot be had).
int32_t EncodeIntraSliceDataSse(BitWriter* pWriter, const IntraPlanes& sPlanes, int32_t iQp,
                                int32_t iChromaQpOffset, int64_t* pQpSum, int64_t aiSse[3],
                                EncoderMemory* pMemory = nullptr);

}  // namespace h264enc
