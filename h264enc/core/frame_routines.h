// Routines the encoder object and the frame loop call around the coding of a picture.
#pragma once

#include <stdint.h>

#include "h264enc/core/encoder_context.h"

namespace h264enc {

// A QP brought into 0..51.
int32_t ClampQp(int32_t q);
// Deblocking idc as the slice header codes it: 0, 3, 4, 6 filter, 1 off, 2 and 5 within slices.
int32_t SliceDeblockingIdc(int32_t iIdc);

// Borders for motion compensation of an iW x iH reference and, when sub-sample refinement reads
// them, its half-sample planes.
void ExpandReference(EncoderContext* pCtx, SPicture* pRec, int32_t iW, int32_t iH);

// Makes the next picture of layer iLayer an IDR picture (of every layer when iLayer is outside
// 0..3 or the layers are not simulcast); 1 without a context, else 0.
int32_t ForceCodingIDR(EncoderContext* pCtx, int32_t iLayer);

// Every parameter set into the first layer record of pFbi, as a picture's output starts; 4 for
// a missing argument, else the writer's result.
int32_t WriteParameterSetsToOutput(EncoderContext* pCtx, SFrameOutputInfo* pFbi);

// Every parameter set into the current layer record, which then moves on; an IDR advances every
// layer's IDR picture id.
int32_t WriteAllParameterSets(EncoderContext* pCtx, int32_t iLayerNum,
                              SLayerOutputInfo** ppLayerInfo, int32_t* pLayerCount,
                              int32_t* pFrameSize, int32_t iFrameType);

// Sets up the current layer record: its parameter sets, NAL header fields and pictures.
void PrepareCurrentLayer(EncoderContext* pCtx);

// The motion-search entries of a searched picture (the pattern search of each block size by
// its method code, the class searches, the cost at the whole-sample result), chosen before the
// layer's slices are coded. false when a code was unknown (the diamond then stands in).
bool SetMeMethodSearch(EncoderContext* pCtx, const int32_t aiMeMethod[7], bool bScreen);

// A screen picture's feature-search switch (in the layer's preparation record) and the step of
// its good-frame score after the slices. For a searched picture (P, or I with block copy):
// with block copy on, a P picture follows the process-wide switch; otherwise the search stays
// off when the score is 0 and no scroll was found, else it is on for a frame SAD above 30 per
// macroblock or an I picture. Without block copy it is on with a scroll, else for a frame SAD
// above 30 per macroblock and a score above 0. A P picture from a long-term reference counts a
// lower frame SAD as 60 per macroblock. FmeSwitchUpdate steps the score only while the switch
// is on. Returns the switch.
struct FeatureSwitchPicture {
  bool bPSlice;
  bool bEnableIbc;
  bool bScroll;
  bool bLongTermRef;
  bool bFrameSadKnown;  // without it the frame SAD counts as high
  int64_t iFrameSad;
  int32_t iMbCount;
  const int32_t* pMbModeRatio;  // the highest layer's statistics, or null
};
bool SetFeatureSearchSwitch(SKestFuncPtrList* pFuncs, SFeatureSearchPreparation* pPrep, const FeatureSwitchPicture& s);
// Other screen pictures: the switch on and the score back to 2.
void ResetFeatureSearchSwitch(SFeatureSearchPreparation* pPrep);
// After a picture's slices: their gains (iCount of them) through the FmeSwitchUpdate entry.
void UpdateFeatureSearchScore(const SKestFuncPtrList* pFuncs, SFeatureSearchPreparation* pPrep, const uint32_t* pGains,
                              int32_t iCount, int32_t iMbCount, bool bEnableIbc);

// Block copy, before each slice: the share of transform-skipped blocks in what the slice record
// coded last (auiCodedBlocks [0] transformed, [1] skipped; doubled for an I slice) raises the
// layer's good-frame score of at most 19 by 20, 15 or 8 when it is above 5, 2 or 1 to 1 (at
// iEncSpeedupIdx 0) and turns the slice's screen tools on; else they follow the feature switch
// (and iEncSpeedupIdx 0). The record's counters restart at one block of the form the slice may
// code ({0, 1} with the tools, else {1, 0}). With a single slice, more than 99 slices in a row
// with a score of 0 bring it back to 2 (*pIdle, the encoder's, counts them). Returns whether the
// slice runs the screen tools. Writes the layer's score: with slices on several threads the
// caller serialises the calls.
bool AdaptScreenTools(SFeatureSearchPreparation* pPrep, uint32_t auiCodedBlocks[2], bool bISlice,
                      int32_t iEncSpeedupIdx, bool bSingleSlice, int32_t* pIdle);

// The cost routines of every picture: the intra refine step and the mode cost measures, by
// complexity, content and slice type.
void SetMeMethodCosts(EncoderContext* pCtx);
// After the search entries are chosen: whether mode decision and refinement both cost by SATD.
void SetMdCostIsSatd(EncoderContext* pCtx);

// Partitions of a size-limited layer and the check of its size constraint.
void InitSizeLimitedLayer(EncoderContext* pCtx, int32_t iPartitionNum);
// The picture's byte estimate that the size-constraint check uses.
uint32_t EstimateIntraPictureBytes(const EncoderContext* pCtx, int32_t iMbCount);

}  // namespace h264enc
