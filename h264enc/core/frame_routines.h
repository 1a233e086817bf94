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

// The cost routines of every picture: the intra refine step and the mode cost measures, by
// complexity, content and slice type.
void SetMeMethodCosts(EncoderContext* pCtx);

// Partitions of a size-limited layer and the check of its size constraint.
void InitSizeLimitedLayer(EncoderContext* pCtx, int32_t iPartitionNum);
// The picture's byte estimate that the size-constraint check uses.
uint32_t EstimateIntraPictureBytes(const EncoderContext* pCtx, int32_t iMbCount);

}  // namespace h264enc
