// The coded size of a running encoder changed between two pictures without a new context: the
// parameter record, the sequence parameter sets, the layer records and the reference pictures
// take the new size; identifiers, rate control and long-term state stay. Caller's thread.
#pragma once

#include <stdint.h>

#include "h264enc/core/encoder_context.h"

namespace h264enc {

// Layer 0 (the only coded layer) becomes w x h, sliced and threaded as a new encoder of that size
// would be from the slicing asked for. 0 done; 1 refused with nothing changed (no picture taken
// yet, more than one layer, a size below 16, a size the asked slicing cannot cover, a lost base
// layer without a confirmed long-term reference, or no memory for the new pictures or tasks). When the size-dependent
// buffers cannot be had after that, the context is freed, *ppCtx becomes null and the result is
// ENC_RETURN_MEMALLOCERR. A smaller size keeps the references, scaled down; a larger one starts
// with an IDR picture.
int32_t KestPreprocessScaling(EncoderContext** ppCtx, int32_t w, int32_t h);

}  // namespace h264enc
