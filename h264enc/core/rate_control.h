// Rate control: per layer, how many bits a picture may spend and which QP it starts from, what
// is learnt after coding, when a picture is skipped, how much filler is owed, and the QP of each
// group of macroblocks and each macroblock. Caller's thread (the slice hooks run on the thread
// that codes the slice).
#pragma once

#include <stdint.h>

#include "h264enc/common/codec_def.h"

namespace h264enc {

struct EncoderContext;

// One record per temporal id of a layer (56 bytes; a resolution change saves and restores them).
struct STemporalRc {
  int32_t iTlMinBits;
  int32_t iTlMaxBits;
  int32_t iTlWeight;
  int32_t iTlWeightAlt;
  int32_t iTlVGopBits;
  int64_t iLinearCmplx;
  int32_t iPCount;
  int64_t iFrameCmplxMean;
  int32_t iTlMaxQp;
  int32_t iTlMinQp;
};

// The rate-control record of one slice.
struct SRcSlice {
  int32_t iGomIndex;
  int32_t iSliceQp;
  int32_t iSliceFirstMb;
  int32_t iSliceLastMb;
  int64_t iQpSum;
  int32_t iQpMbCount;
  int32_t iSliceTargetBits;
  int32_t iMbStartBits;
  int32_t iSliceBits;
  int32_t iGomBits;
  int32_t iGomBitTarget;
  int32_t iStillMvCount;
  int32_t iAxisMvCount;
  int32_t iOtherMvCount;
  int32_t iRefSameCount;
  int32_t iRunningQp;  // the QP mb_qp_delta is coded from
};

constexpr int32_t kRcSliceRecords = 4;

struct RateControlLayer {
  int32_t iRcVaryPercentage;
  int32_t iVaryRatio;
  int32_t iIdrQp;
  int64_t iLayerBitrate;
  int32_t iLastBitrate;
  int32_t iLastGopSize;
  float fLayerFrameRate;
  int32_t iAvgFrameBits;
  int32_t iMaxFrameBits;
  double fLastFrameRate;
  int32_t iVGopBitsLeft;
  int32_t iMbBits;
  int32_t iTargetBits;
  int32_t iBitsState;
  int32_t iIdrCount;
  int64_t iIntraModel;
  int32_t iIntraModelMbs;
  int64_t iIntraFrameCmplx;
  int8_t aiVGopTid[8];
  int32_t iVGopWeightLeft;
  int32_t iFrameDqBits;
  int32_t iVGopSize;
  int32_t iLowHintCount;
  int32_t iHighRateCount;
  bool bShortVGop;
  bool bGomQpAllowed;
  int64_t* pGomCmplx;
  int32_t* pGomSad;
  int32_t* pGomCost;
  int32_t bGomQpActive;
  int32_t iAvgQp;
  int32_t aiMbModeRatio[4];
  int32_t iFrameQpMin;
  int32_t iFrameQpMax;
  int32_t iMbCount;
  int32_t iGomMbs;
  int32_t iGomTotal;
  int32_t iSkipFrameNum;
  int32_t iVGopFramePos;
  int32_t iVGopSkips;
  int32_t iVGopGops;
  int32_t iVGopGopIdx;
  int32_t iSkipQpFloor;
  int32_t iMinQp;
  int32_t iMaxQp;
  int32_t iSkipBufferPercent;
  int32_t iQStep;
  int32_t iFrameDeltaQpUp;
  int32_t iFrameDeltaQpDown;
  int32_t iLastQp;
  // Skip buffer, maximum-rate windows and padding.
  int32_t iBufferSizeSkip;
  int64_t iBufferFullnessSkip;
  int64_t aiMaxRateFullness[2];
  int32_t iPredFrameBits;
  bool abWindowCheck[2];
  int32_t iPaddingBufferSize;
  int32_t iPaddingFullness;
  int32_t iPaddingAmount;
  int32_t iPaddingTotal;
  bool bSkipFlag;
  int32_t iContinualSkipFrames;
  STemporalRc* pTemporalOverRc;
  int32_t iTemporalCount;  // records behind pTemporalOverRc
  int64_t iLastSkipJudgeTs;
  // One record per slice coder slot: the slices of a slot are coded one after another on one
  // thread, each restarting the record's slice fields; the QP sums and statistics run on over
  // the picture.
  SRcSlice asSlice[kRcSliceRecords];
};

// Frame-level state of rate control kept in the context.
struct RcFrameState {
  int64_t iWindowStartTs;
  int64_t iWindowCurrentTs;
  int32_t iWindowInterval;
  int32_t iShiftedWindowInterval;
  bool bWindowShiftDone;
  int64_t aiTemporalBits[MAX_TEMPORAL_LAYER_NUM];  // bits per temporal id, all layers
};

constexpr int32_t kVGopLength = 8;
constexpr int32_t kWindowMs = 5000;
constexpr int32_t kHalfWindowMs = 2500;

extern const int32_t kQStepTable[52];
int32_t QStepToQp(int32_t iQStep);

// The hooks of the mode into the routine table's rate-control entries (a step the mode lacks is
// left empty), then every layer's records; false when a layer's temporal and GOM arrays
// cannot be had (those layers are left without them and rate control must not run).
void RcInstallHooks(EncoderContext* pCtx, int32_t iMode);
bool RcSetUpLayers(EncoderContext* pCtx);
bool RcInit(EncoderContext* pCtx, int32_t iMode);
void RcFreeLayers(EncoderContext* pCtx);

// Pieces of the model, on the current layer (the context's dependency id).
void RcSetTemporalWeights(EncoderContext* pCtx);
void RcApplyRateAndFps(EncoderContext* pCtx);
void RcStartVGop(EncoderContext* pCtx);
void RcResetModels(EncoderContext* pCtx);
bool RcRateOrFpsChanged(EncoderContext* pCtx);
void RcVGopStep(EncoderContext* pCtx);
void RcTargetBits(EncoderContext* pCtx);
void RcIdrQp(EncoderContext* pCtx);
void RcPFrameQp(EncoderContext* pCtx);
// The predicted picture bits and the trace line, after every coded layer.
void RcTraceFrame(EncoderContext* pCtx, int64_t iTs, int32_t iFrameBytes);

// Frame skipping.
bool RcFrameSkipCheck(EncoderContext* pCtx, int64_t iTs, int32_t iSpatialCount, int32_t iDid);
void RcTimeStampTargetBits(EncoderContext* pCtx);
void RcSkipBufferAfterCoding(EncoderContext* pCtx);
void RcPaddingAfterCoding(EncoderContext* pCtx);

// Macroblock-level control inside one slice.
void RcSliceStart(EncoderContext* pCtx, SRcSlice* pSlice, int32_t iFirstMb, int32_t iMbCount);
void RcGomTargetBits(EncoderContext* pCtx, SRcSlice* pSlice);
void RcGomQp(EncoderContext* pCtx, SRcSlice* pSlice);
// The motion-vector statistics of one coded macroblock (16 vectors, x then y).
void RcMbStatistics(EncoderContext* pCtx, SRcSlice* pSlice, bool bInter, bool bSameAsDefaultRef, const int16_t aiMv[16][2]);

}  // namespace h264enc
