// Motion-compensated prediction: the H.264 six-tap half samples, quarter samples by averaging,
// eighth-sample bilinear chroma, and quarter-sample blocks taken from a reference's
// precomputed half-sample planes. Pure kernels over caller buffers; no state.
#pragma once

#include <stdint.h>

namespace h264enc {

struct SKestFuncPtrList;

typedef void (*HalfSampleFunc)(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst,
                               int32_t iDstStride, int32_t iWidth, int32_t iHeight);
typedef void (*ChromaMcFunc)(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst,
                             int32_t iDstStride, int16_t iMvX, int16_t iMvY, int32_t iWidth,
                             int32_t iHeight);
typedef void (*LumaMcFunc)(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst,
                           int32_t iDstStride, int16_t iMvX, int16_t iMvY, int32_t iWidth,
                           int32_t iHeight);
typedef void (*SampleAverageFunc)(uint8_t* pDst, int32_t iDstStride, const uint8_t* pA,
                                  int32_t iStrideA, const uint8_t* pB, int32_t iStrideB,
                                  int32_t iWidth, int32_t iHeight);
typedef void (*HalfSamplePlanesFunc)(uint8_t* pHor, uint8_t* pVer, uint8_t* pCentre,
                                     const uint8_t* pSrc, int32_t iStride, int32_t iWidth,
                                     int32_t iHeight, int16_t* pScratch);
typedef void (*QuarterSampleBlockFunc)(uint8_t* pDst, int32_t iDstStride,
                                       const uint8_t* const apPlanes[4], int32_t iPlaneStride,
                                       int32_t iMvX, int32_t iMvY, int32_t iWidth,
                                       int32_t iHeight);
typedef const uint8_t* (*QuarterSampleRefFunc)(uint8_t* pDst, int32_t* pDstStride,
                                               const uint8_t* const apPlanes[4],
                                               int32_t iPlaneStride, int32_t iMvX, int32_t iMvY,
                                               int32_t iWidth, int32_t iHeight);
// One entry of the luma position table.
typedef void (*LumaPositionFunc)(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst,
                                 int32_t iDstStride, int32_t iWidth, int32_t iHeight);

// H, V and C of the block whose top-left reference sample is pSrc.
void HalfSampleHorC(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                    int32_t iWidth, int32_t iHeight);
void HalfSampleVerC(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                    int32_t iWidth, int32_t iHeight);
// Widths up to 19.
void HalfSampleCentreC(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst,
                       int32_t iDstStride, int32_t iWidth, int32_t iHeight);
void ChromaMcC(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
               int16_t iMvX, int16_t iMvY, int32_t iWidth, int32_t iHeight);
// Width and height at most 16; pSrc already moved by the whole-sample part of the vector.
void LumaMcC(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
             int16_t iMvX, int16_t iMvY, int32_t iWidth, int32_t iHeight);
// pDst overlaps neither input.
void SampleAverageC(uint8_t* pDst, int32_t iDstStride, const uint8_t* pA, int32_t iStrideA,
                    const uint8_t* pB, int32_t iStrideB, int32_t iWidth, int32_t iHeight);
// pScratch holds at least iWidth + 5 values. The V plane also gets two columns either side.
void HalfSamplePlanesC(uint8_t* pHor, uint8_t* pVer, uint8_t* pCentre, const uint8_t* pSrc,
                       int32_t iStride, int32_t iWidth, int32_t iHeight, int16_t* pScratch);
// apPlanes: full, H, V, C at the block position, one common stride.
void QuarterSampleBlockC(uint8_t* pDst, int32_t iDstStride, const uint8_t* const apPlanes[4],
                         int32_t iPlaneStride, int32_t iMvX, int32_t iMvY, int32_t iWidth,
                         int32_t iHeight);
// As QuarterSampleBlockC, but points into a plane (and sets *pDstStride to its stride) when no
// average is needed.
const uint8_t* QuarterSampleRefC(uint8_t* pDst, int32_t* pDstStride,
                                 const uint8_t* const apPlanes[4], int32_t iPlaneStride,
                                 int32_t iMvX, int32_t iMvY, int32_t iWidth, int32_t iHeight);

// The 16 portable luma position routines, by (mvx & 3) * 4 + (mvy & 3).
extern const LumaPositionFunc kLumaPositionRoutines[16];
// Planes for QuarterSampleBlock, by (mvy & 3) * 4 + (mvx & 3).
extern const uint8_t kQuarterPlaneFirst[16];
extern const uint8_t kQuarterPlaneSecond[16];
// The first (and, for odd fractions, second, then true) plane pointer of a vector.
bool QuarterPlanes(const uint8_t* const apPlanes[4], int32_t iPlaneStride, int32_t iMvX, int32_t iMvY,
                   const uint8_t** ppFirst, const uint8_t** ppSecond);

// Fills the motion-compensation entries of the table.
void InitMcFuncs(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures);

#if defined(__aarch64__)
// The NEON forms, with the samples of the portable ones.
void HalfSampleHorNeon(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                       int32_t iWidth, int32_t iHeight);
void HalfSampleVerNeon(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                       int32_t iWidth, int32_t iHeight);
void HalfSampleCentreNeon(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride,
                          int32_t iWidth, int32_t iHeight);
void ChromaMcNeon(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int16_t iMvX,
                  int16_t iMvY, int32_t iWidth, int32_t iHeight);
void LumaMcNeon(const uint8_t* pSrc, int32_t iSrcStride, uint8_t* pDst, int32_t iDstStride, int16_t iMvX,
                int16_t iMvY, int32_t iWidth, int32_t iHeight);
void SampleAverageNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* pA, int32_t iStrideA, const uint8_t* pB,
                       int32_t iStrideB, int32_t iWidth, int32_t iHeight);
void HalfSamplePlanesNeon(uint8_t* pHor, uint8_t* pVer, uint8_t* pCentre, const uint8_t* pSrc, int32_t iStride,
                          int32_t iWidth, int32_t iHeight, int16_t* pScratch);
void QuarterSampleBlockNeon(uint8_t* pDst, int32_t iDstStride, const uint8_t* const apPlanes[4],
                            int32_t iPlaneStride, int32_t iMvX, int32_t iMvY, int32_t iWidth, int32_t iHeight);
const uint8_t* QuarterSampleRefNeon(uint8_t* pDst, int32_t* pDstStride, const uint8_t* const apPlanes[4],
                                    int32_t iPlaneStride, int32_t iMvX, int32_t iMvY, int32_t iWidth,
                                    int32_t iHeight);
#endif

}  // namespace h264enc
