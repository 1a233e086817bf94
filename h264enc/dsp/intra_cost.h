// Intra mode cost kernels: the vertical, horizontal and DC predictions of a block compared with
// the source in one pass, returning the cheapest mode and its cost. Only the NEON forms are
// installed: without NEON their table entries stay empty and mode decision tries the modes one by
// one, so intra decisions may differ between processors. The portable forms (suffix C) give the
// NEON forms' results and are what those are checked against.
//
// pRec points at the block's own position in the reconstruction; only the row above and the
// column to the left are read (both must exist). Mode numbers: luma 0 V, 1 H, 2 DC; chroma
// 0 DC, 1 H, 2 V.
#pragma once

#include <stdint.h>

namespace h264enc {

// pPred is not written.
typedef int32_t (*Intra16x16CostFunc)(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                                      int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda,
                                      uint8_t* pPred);
// Cost over both chroma planes, which share their strides. pPred is not written.
typedef int32_t (*IntraChromaCostFunc)(const uint8_t* pRecCb, int32_t iRecStride,
                                       const uint8_t* pSrcCb, int32_t iSrcStride,
                                       int32_t* pBestMode, int32_t iLambda, uint8_t* pPred,
                                       const uint8_t* pRecCr, const uint8_t* pSrcCr);
// The winner's prediction goes to pPred (16 bytes, stride 4).
typedef int32_t (*Intra4x4CostFunc)(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                                    int32_t iSrcStride, uint8_t* pPred, int32_t* pBestMode,
                                    int32_t iLambdaDc, int32_t iLambdaH, int32_t iLambdaV);

int32_t Intra16x16CostSatdC(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc, int32_t iSrcStride,
                            int32_t* pBestMode, int32_t iLambda, uint8_t* pPred);
int32_t Intra16x16CostSadC(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc, int32_t iSrcStride,
                           int32_t* pBestMode, int32_t iLambda, uint8_t* pPred);
int32_t IntraChromaCostSatdC(const uint8_t* pRecCb, int32_t iRecStride, const uint8_t* pSrcCb, int32_t iSrcStride,
                             int32_t* pBestMode, int32_t iLambda, uint8_t* pPred, const uint8_t* pRecCr,
                             const uint8_t* pSrcCr);
int32_t IntraChromaCostSadC(const uint8_t* pRecCb, int32_t iRecStride, const uint8_t* pSrcCb, int32_t iSrcStride,
                            int32_t* pBestMode, int32_t iLambda, uint8_t* pPred, const uint8_t* pRecCr,
                            const uint8_t* pSrcCr);
int32_t Intra4x4CostSatdC(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc, int32_t iSrcStride,
                          uint8_t* pPred, int32_t* pBestMode, int32_t iLambdaDc, int32_t iLambdaH,
                          int32_t iLambdaV);

#if defined(__aarch64__)
int32_t Intra16x16CostSatdNeon(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                               int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda,
                               uint8_t* pPred);
int32_t Intra16x16CostSadNeon(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                              int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda,
                              uint8_t* pPred);
int32_t IntraChromaCostSatdNeon(const uint8_t* pRecCb, int32_t iRecStride, const uint8_t* pSrcCb,
                                int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda,
                                uint8_t* pPred, const uint8_t* pRecCr, const uint8_t* pSrcCr);
int32_t IntraChromaCostSadNeon(const uint8_t* pRecCb, int32_t iRecStride, const uint8_t* pSrcCb,
                               int32_t iSrcStride, int32_t* pBestMode, int32_t iLambda,
                               uint8_t* pPred, const uint8_t* pRecCr, const uint8_t* pSrcCr);
int32_t Intra4x4CostSatdNeon(const uint8_t* pRec, int32_t iRecStride, const uint8_t* pSrc,
                             int32_t iSrcStride, uint8_t* pPred, int32_t* pBestMode,
                             int32_t iLambdaDc, int32_t iLambdaH, int32_t iLambdaV);
#endif

}  // namespace h264enc
