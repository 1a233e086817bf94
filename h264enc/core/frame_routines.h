// Routines the encoder object and the frame loop call around the coding of a picture.
#pragma once

#include <stdint.h>

#include "h264enc/core/encoder_context.h"

namespace h264enc {

// Makes the next picture of layer iLayer an IDR picture (of every layer when iLayer is outside
// 0..3 or the layers are not simulcast); 1 without a context, else 0.
int32_t ForceCodingIDR(EncoderContext* pCtx, int32_t iLayer);

}  // namespace h264enc
