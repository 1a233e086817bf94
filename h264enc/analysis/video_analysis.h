// Per-picture video analysis of camera content: block statistics against the reference,
// background detection, adaptive quantisation with macroblock-tree offsets, complexity for rate
// control and scene-change detection. Each method fills or reads plain records; every method
// returns 0, or -2 for a record or picture it cannot use.
#pragma once

#include <stdint.h>

namespace h264enc {

constexpr int32_t kVpFormatI420 = 23;

// One picture handed to a method: plane pointers, strides and the rectangle.
struct VpPixelMap {
  uint8_t* pPixel[3];
  int32_t iStride[3];
  int32_t iSizeInBits;
  int32_t iWidth;
  int32_t iHeight;
  int32_t eFormat;
  int32_t iTop;  // of the rectangle; the methods read from the planes' first samples
  int32_t iLeft;
};

// Results of block statistics (one entry per macroblock unless said otherwise) and the
// adaptive-quantisation outputs that sit beside them.
struct VpStatistics {
  const uint8_t* pCurY;
  const uint8_t* pRefY;
  int32_t iFrameSad;
  int32_t (*pSad8x8)[4];
  int32_t* pIntraSad16x16;     // intra cost of the macroblock, range 16
  int32_t (*pIntraSad8x8)[4];  // intra cost per 8x8 block, other ranges
  int32_t* pSsd16x16;
  int32_t* pSum16x16;
  int32_t* pSumOfSquare16x16;
  int32_t (*pSumOfDiff8x8)[4];
  uint8_t (*pMad8x8)[4];
  // Macroblock tree.
  int32_t imbtree;
  int32_t iMbtreeRange;
  float fMbtreeStrength;
  float* pMbtreeQp;
  float fAverageMbtreeQp;
  // Adaptive quantisation.
  float* pLambdaFactor;
  float* pDeltaQp;
};

// Method 6: block statistics. The routine follows the three switches.
struct VpBlockStatisticsParam {
  int32_t iCalcVar;
  int32_t iCalcBgd;
  int32_t iCalcSsd;
  int32_t iReserved;
  VpStatistics* pStatistics;
};
// The routines follow the feature word: the NEON forms when it has the NEON bit, else the plain
// ones; the results are the same.
int32_t VpBlockStatistics(const VpBlockStatisticsParam* pParam, const VpPixelMap* pCur,
                          const VpPixelMap* pRef, uint32_t uiCpuFeatures = 0);

// One statistics routine over the iMbW x iMbH whole macroblocks of a picture pair sharing one
// stride. Every routine writes the 8x8 SADs and sets the frame SAD to their total; variance adds
// the current samples' sum and sum of squares per macroblock, SSD adds those and the squared
// differences, background the signed difference sum and largest difference per 8x8 block, full
// all of them.
typedef void (*VpStatisticsFunc)(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                                 int32_t iMbH, VpStatistics* s);
struct VpStatisticsRoutines {
  VpStatisticsFunc pPlain;
  VpStatisticsFunc pVariance;
  VpStatisticsFunc pSsd;
  VpStatisticsFunc pBackground;
  VpStatisticsFunc pFull;
};
void InitStatisticsRoutines(VpStatisticsRoutines* pRoutines, uint32_t uiCpuFeatures);
void BlockStatisticsPlainC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                           VpStatistics* s);
void BlockStatisticsVarianceC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                              int32_t iMbH, VpStatistics* s);
void BlockStatisticsSsdC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                         VpStatistics* s);
void BlockStatisticsBackgroundC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                                int32_t iMbH, VpStatistics* s);
void BlockStatisticsFullC(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW, int32_t iMbH,
                          VpStatistics* s);
#if defined(__aarch64__)
void BlockStatisticsPlainNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                              int32_t iMbH, VpStatistics* s);
void BlockStatisticsVarianceNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                                 int32_t iMbH, VpStatistics* s);
void BlockStatisticsSsdNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                            int32_t iMbH, VpStatistics* s);
void BlockStatisticsBackgroundNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                                   int32_t iMbH, VpStatistics* s);
void BlockStatisticsFullNeon(const uint8_t* pCur, const uint8_t* pRef, int32_t iStride, int32_t iMbW,
                             int32_t iMbH, VpStatistics* s);
#endif

// Method 7: background detection into one signed byte per macroblock. Keeps its unit array
// between pictures.
struct VpBackgroundUnit {
  int32_t iFlag;  // 1 background
  int32_t iSad;
  int32_t iSd;
  int32_t iMad;
  int32_t iMinSubMad;
  int32_t iSubSdSpread;
};
class VpBackgroundDetector {
 public:
  VpBackgroundDetector() = default;
  ~VpBackgroundDetector();
  VpBackgroundDetector(const VpBackgroundDetector&) = delete;
  VpBackgroundDetector& operator=(const VpBackgroundDetector&) = delete;

  int32_t Process(int8_t* pBackgroundMbFlag, const VpStatistics* pStatistics, const VpPixelMap* pCur,
                  const VpPixelMap* pRef);
  const VpBackgroundUnit* Units() const { return m_pUnits; }

 private:
  bool LumaSaysForeground(int32_t i, int32_t j, int32_t U, int32_t V) const;
  bool ChromaFails(int32_t i, int32_t j, int32_t U, int32_t V, const VpPixelMap* pCur,
                   const VpPixelMap* pRef) const;

  VpBackgroundUnit* m_pUnits = nullptr;
  int64_t m_iCapacitySamples = 0;
};

// Method 8: adaptive quantisation.
struct VpAdaptiveQuantParam {
  int32_t iMode;
  VpStatistics* pStatistics;
  int32_t (*pMotionTextureUnit)[2];  // motion index, texture index
  const int32_t* pDeltaQpMap;
  float fAverageQuantFactor;  // result
};
int32_t VpAdaptiveQuant(VpAdaptiveQuantParam* pParam, const VpPixelMap* pCur);

// Method 9: complexity analysis.
enum EVpComplexityMode : int32_t {
  kVpComplexityFrameSad = 0,
  kVpComplexityGomSad = -1,
  kVpComplexityGomVar = -2,
};
struct VpComplexityParam {
  int32_t iComplexityAnalysisMode;
  int32_t iCalcBgd;
  int32_t iMbNumInGom;
  int64_t iFrameComplexity;
  int32_t* pGomComplexity;
  int32_t* pGomForegroundBlockNum;
  const int8_t* pBackgroundMbFlag;
  const uint32_t* pRefMbType;  // intra when any of the three lowest bits is set
  const VpStatistics* pStatistics;
};
int32_t VpComplexityAnalysis(VpComplexityParam* pParam, const VpPixelMap* pCur);

// Method 3: camera scene-change detection.
struct VpSceneChangeResult {
  int32_t eSceneChangeIdc;  // 0 similar, 1 medium, 2 large
  int32_t iMotionBlockNum;
  int64_t iFrameComplexity;
  uint8_t* pStaticBlockIdc;
};
constexpr int32_t kVpMotionBlockSad = 320;
// The block-count thresholds of a ratio for a block count.
int32_t VpSceneChangeThreshold(float fRatio, int32_t iBlockCount);
// The scene-change idc of iMotionBlocks moved blocks out of iBlockCount: 2 from the large ratio
// on, 1 from half of them on, else 0.
int32_t VpSceneChangeLevel(int32_t iMotionBlocks, int32_t iBlockCount, float fLargeRatio);
int32_t VpSceneChangeCamera(VpSceneChangeResult* pResult, const VpPixelMap* pCur,
                            const VpPixelMap* pRef);

}  // namespace h264enc
