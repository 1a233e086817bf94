// Per-picture screen hints of the encoding loop: the static-block map and scroll of the current
// source against its chosen reference source picture (pre-processing's choice among the kept
// source pictures), turned into one candidate vector per macroblock whose 8x8 blocks are all
// unchanged (vector 0) or all moved by the scroll.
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
  const SPicture* pRefSource;  // the reference's source picture, or null
  int32_t iHintMbWidth;        // size of the buffers below, in macroblocks
  int32_t iHintMbHeight;
  uint8_t* pStaticMap;  // one class per 8x8 block
  Mv16* pMbMv;          // quarter samples
  uint8_t* pMbHint;     // 1 where pMbMv holds a candidate
  VpScrollResult sScroll;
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

// Fills the hints of a picture of iMbWidth x iMbHeight macroblocks from the static-block map (one
// class per 8x8 block in raster order) and the scroll of its comparison with the reference
// source pRefSource (null: none kept); false (no hints) when no macroblock has a candidate or
// without memory.
bool ScreenHintsFromChoice(ScreenPictureState* pState, EncoderMemory* pMemory, const uint8_t* pStaticMap,
                           const VpScrollResult& sScroll, const SPicture* pRefSource, int32_t iMbWidth,
                           int32_t iMbHeight);
// Indexes the 8x8 block features of a P picture's reference for the feature stage of the motion
// search; null (no feature stage) without memory or a luma plane.
const SScreenBlockFeatureStorage* IndexScreenReference(const SKestFuncPtrList* pFuncs, ScreenPictureState* pState,
                                                       EncoderMemory* pMemory, const SPicture* pRef);
}  // namespace h264enc
