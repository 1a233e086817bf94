// Per-layer encoding statistics, updated after every picture and reported in the log at the
// context's interval.
#pragma once

#include <stdint.h>

#include "h264enc/core/encoder_context.h"

namespace h264enc {

// Counts one encoded (or skipped) picture of every layer; t is the frame record's time stamp in
// ms. Rates are only computed over a positive elapsed time.
void UpdateStatistics(EncoderContext* pCtx, const SFrameOutputInfo& sFbi, int32_t iElapsedMs);

// One log line per layer 0..iLastLayer, with t as the time stamp.
void LogStatistics(const EncoderContext* pCtx, int64_t t, int32_t iLastLayer);

}  // namespace h264enc
