// The analysis steps of camera pre-processing that drive rate control and the frame type: scene
// change against the previous coded source picture, the per-layer statistics, background
// detection and adaptive quantisation, the complexity analysis, and the reference's
// macroblock-type map.
#pragma once

#include <stdint.h>

#include "h264enc/analysis/video_analysis.h"

namespace h264enc {

struct EncoderContext;
struct SPicture;

// The source pictures themselves are pre-processing's (pre_process.h); every analysis goes
// through its video-processing framework.
struct SCameraAnalysis {
  VpStatistics sStatistics;
  bool bStatisticsValid;  // the statistics describe the current picture
  int64_t iFrameComplexity;
  float fAverageAqDelta;
  int32_t* pGomForeground;  // per GOM
  int32_t iGomCapacity;
};

// Made on first use; false when it cannot be had.
bool EnsureCameraAnalysis(EncoderContext* pCtx);
void FreeCameraAnalysis(EncoderContext* pCtx);

// Scene change of the current source picture against the previous coded one (camera content, at
// the start of a group, without a forced IDR) into the analysis record's level and flag.
void CameraSceneChangeDetect(EncoderContext* pCtx);
// Statistics, background detection and adaptive quantisation of the layer's current picture.
void CameraAnalyzeLayer(EncoderContext* pCtx, bool bIdr);
// Complexity for rate control of pCur against pRef (a P slice's first reference, else null).
void CameraComplexityAnalysis(EncoderContext* pCtx, SPicture* pCur, const SPicture* pRef, bool bBackground);

}  // namespace h264enc
