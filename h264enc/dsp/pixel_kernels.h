// Pixel kernels behind the routine table: distortion measures, block copies, border expansion,
// memory clearing and the analysis hooks. Each has a portable form (suffix C); the NEON forms
// (suffix Neon) exist on 64-bit Arm only and give identical results, except ZeroBytesNeon, which
// clears in fixed steps (24, 32 or multiples of 64 bytes).
#pragma once

#include <stdint.h>

namespace h264enc {

inline uint8_t Clip255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Sum of absolute differences of a W x H block.
template <int W, int H>
int32_t SadC(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride);
// SADs against the block moved one sample up, down, left and right.
template <int W, int H>
void SadCrossC(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride,
               int32_t* pResults);
// Candidates against a source block of stride 16.
template <int W, int H>
void SadX3C(const uint8_t* pCur, const uint8_t* pRef0, const uint8_t* pRef1, const uint8_t* pRef2,
            int64_t iRefStride, int32_t* pResults);
template <int W, int H>
void SadX4C(const uint8_t* pCur, const uint8_t* pRef0, const uint8_t* pRef1, const uint8_t* pRef2,
            const uint8_t* pRef3, int64_t iRefStride, int32_t* pResults);
// Hadamard cost: the rounded 4x4 cost summed over the block's 4x4 blocks.
template <int W, int H>
int32_t SatdC(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride);
// The 4x4 cost against up to 9 predictions at once (the entry Satd4x4Many).
void Satd4x4ManyC(const uint8_t* pCur, int32_t iCurStride, const uint8_t (*pPreds)[16], int32_t n, int32_t* pCosts);
// 8x8 Hadamard cost of a macroblock: the exact quarter sums, rounded once.
int32_t Sa8d16x16C(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                   int32_t iRefStride);
void SadQuarters16x16C(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                       int32_t iRefStride, int32_t* pResults);
int32_t Ssd4x4C(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride);
// One Ssd4x4 per 4x4 block, in the H.264 luma block order.
template <int W, int H>
void Ssd4x4BlocksC(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                   int32_t iRefStride, int32_t* pResults);

template <int W, int H>
void CopyBlockC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride);

// Replicates the edge samples of a width x height region into iMargin samples around it.
void ExpandBorderC(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight,
                   int32_t iMargin);
void ExpandLumaBorderC(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight);
void ExpandChromaBorderC(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight);

void ZeroBytesC(void* pDst, int32_t iCount);

int32_t Mb4x4MeanVarianceC(const uint8_t* pBlock, int32_t iStride);
int32_t QuadrantPatternC(const int32_t aiValue[4]);
void MbMvFillC(int32_t aiMv[16], int32_t iMv);

#if defined(__aarch64__)
template <int W, int H>
int32_t SadNeon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride);
template <int W, int H>
void SadCrossNeon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride,
                  int32_t* pResults);
template <int W, int H>
void SadX3Neon(const uint8_t* pCur, const uint8_t* pRef0, const uint8_t* pRef1,
               const uint8_t* pRef2, int64_t iRefStride, int32_t* pResults);
template <int W, int H>
void SadX4Neon(const uint8_t* pCur, const uint8_t* pRef0, const uint8_t* pRef1,
               const uint8_t* pRef2, const uint8_t* pRef3, int64_t iRefStride, int32_t* pResults);
void SadQuarters16x16Neon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                          int32_t iRefStride, int32_t* pResults);
template <int W, int H>
int32_t SatdNeon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef, int32_t iRefStride);
void Satd4x4ManyNeon(const uint8_t* pCur, int32_t iCurStride, const uint8_t (*pPreds)[16], int32_t n,
                     int32_t* pCosts);
int32_t Sa8d16x16Neon(const uint8_t* pCur, int32_t iCurStride, const uint8_t* pRef,
                      int32_t iRefStride);
template <int W, int H>
void CopyBlockNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride);
// The second 16x16 copy entry: the same bytes through 64-bit lanes.
void Copy16x16Neon64(uint8_t* pDst, int32_t iDstStride, const uint8_t* pSrc, int32_t iSrcStride);
void ExpandLumaBorderNeon(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight);
void ExpandChromaBorderNeon(uint8_t* pPlane, int32_t iStride, int32_t iWidth, int32_t iHeight);
void ZeroBytesNeon(void* pDst, int32_t iCount);
#endif

}  // namespace h264enc
