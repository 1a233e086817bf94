// The frame loop's side of rate control and camera analysis: the steps it runs before the frame
// type, before and after coding a layer, kept here so the loop itself only calls them.
#pragma once

#include <stdint.h>

#include "h264enc/core/intra_coder.h"

namespace h264enc {

struct EncoderContext;
struct SPicture;

// Once per input picture after the source is taken in: analysis state, the maximum-rate window,
// scene change and the skip verdict of rate control. *pSceneChange tells whether a scene change
// counts for the frame type. Runs on the selected layer iDid (scene change against its source);
// iSpatialCount layers share the skip verdict unless they are simulcast, and bWindow moves the
// maximum-rate window (once per input picture).
void RcFrameBegin(EncoderContext* pCtx, int64_t iTs, bool bIdrPeriodFlag, int32_t iSpatialCount, int32_t iDid,
                  bool bWindow, bool* pSkip, bool* pSceneChange);
// A skipped picture of layer iDid: the buffers learn of it.
void RcFrameSkipped(EncoderContext* pCtx, int64_t iTs, int32_t iDid);
// Before the layer's slice is coded: analysis, complexity, the picture's QP and target. Fills the
// macroblock control the slice coder calls (pRc->pfMbStart null when the QP stays fixed).
void RcLayerBegin(EncoderContext* pCtx, bool bIdr, const SPicture* pRef, int64_t iTs, int32_t iHint,
                  MbRateControl* pRc);
// After the layer is coded: the update, the trace, the reconstruction's macroblock types (read
// when it serves as reference) and the source rotation; returns the filler bytes owed (0 for
// none).
int32_t RcLayerEnd(EncoderContext* pCtx, SPicture* pRec, int32_t iLayerBytes, int64_t iTs, int32_t iFrameBytes);
// The owed filler was written.
void RcPaddingWritten(EncoderContext* pCtx);
// The average QP of the layer's last picture.
int32_t RcAverageQp(const EncoderContext* pCtx);

}  // namespace h264enc
