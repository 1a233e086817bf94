// The running encoder's record changes behind the options: adjusting the context to a validated
// record in place or rebuilding it with the stream's continuity, and presets. Caller's thread,
// between pictures.
#pragma once

#include <stdint.h>

#include "h264enc/core/encoder_context.h"

namespace h264enc {

// The preset's fields written into the record (iPreset already set).
void ApplyPresetTable(SKestSvcCodingParam* pParam);

// Adjusts the running context to pNew (validated): 0 in place or rebuilt, 2 for a usage change,
// 1 when the rebuilt context could not be made (*ppCtx is then null).
int32_t KestEncoderParamAdjust(EncoderContext** ppCtx, SKestSvcCodingParam* pNew);

// Validation, thread count, then the adjustment; the failing step's code.
int32_t KestEncoderParamReset(EncoderContext** ppCtx, SKestSvcCodingParam* pNew);

// A preset's record: 0, 5 when it would change what a preset never changes, 1 or 3 on a failed
// allocation or rebuild, or the validation's code.
int32_t KestEncoderParamApplyPreset(EncoderContext** ppCtx, SKestSvcCodingParam* pNew);

// Destroys the context and makes one from pNew, carrying over IDR picture ids, statistics and
// parameter set ids; 0, or 1 with *ppCtx null.
int32_t KestEncoderRebuild(EncoderContext** ppCtx, SKestSvcCodingParam* pNew);

// The receiver's messages.
void FilterLTRRecoveryRequest(EncoderContext* pCtx, const SLTRRecoverRequest& sRequest);
void ApplyLtrMarkingFeedback(EncoderContext* pCtx, const SLTRMarkingFeedback& sFeedback);

}  // namespace h264enc
