// Per-picture screen analysis of the encoding loop: the current source against the previous
// coded source (scroll detection, then the static-block map), turned into one candidate vector
// per macroblock whose 8x8 blocks are all unchanged (vector 0) or all moved by the scroll.
// Caller's thread only; the hints are read by the slices of the picture.
#pragma once

#include <stdint.h>

#include "h264enc/analysis/motion_search.h"
#include "h264enc/analysis/screen_analysis.h"
#include "h264enc/analysis/screen_features.h"
#include "h264enc/analysis/vp_framework.h"

namespace h264enc {

class EncoderMemory;
struct SPicture;

struct ScreenPictureState {
  uint8_t* pKeptLuma;  // the previous coded source, coded size
  uint8_t* pKeptChroma[2];  // and its chroma, half the width and height
  bool bKeptChroma;         // the kept source had chroma planes
  int32_t iKeptWidth;
  int32_t iKeptHeight;
  bool bKept;
  uint8_t* pStaticMap;  // one class per 8x8 block
  Mv16* pMbMv;          // quarter samples
  uint8_t* pMbHint;     // 1 where pMbMv holds a candidate
  VpScrollResult sScroll;
  VpSceneChangeResult sScene;
  // The block-feature index of the reference of the picture being coded, and the buffer it
  // is built in; for a size of iFeatureWidth x iFeatureHeight.
  SScreenBlockFeatureStorage sFeatures;
  SFeatureSearchPreparation sFeaturePrep;
  int32_t iFeatureWidth;
  int32_t iFeatureHeight;
  // Block copy: the run of single-slice pictures whose good-frame score was 0.
  int32_t iIdleSlices;
};

ScreenPictureState* CreateScreenPictureState(EncoderMemory* pMemory);
void DestroyScreenPictureState(EncoderMemory* pMemory, ScreenPictureState** ppState);

// Fills the hints of a picture of iMbWidth x iMbHeight macroblocks from its source luma, with
// the scroll and scene-change methods of pVp; false (no hints) without a kept source of the same
// size, without memory or without the framework.
bool AnalyseScreenPicture(ScreenPictureState* pState, EncoderMemory* pMemory, VpFramework* pVp, const SPicture* pSrc,
                          int32_t iMbWidth, int32_t iMbHeight);
// Indexes the 8x8 block features of a P picture's reference for the feature stage of the motion
// search; null (no feature stage) without memory or a luma plane.
const SScreenBlockFeatureStorage* IndexScreenReference(const SKestFuncPtrList* pFuncs, ScreenPictureState* pState,
                                                       EncoderMemory* pMemory, const SPicture* pRef);
// Keeps the source luma of a coded picture for the next comparison; false without memory.
bool KeepScreenSource(ScreenPictureState* pState, EncoderMemory* pMemory, const SPicture* pSrc,
                      int32_t iMbWidth, int32_t iMbHeight);

}  // namespace h264enc
