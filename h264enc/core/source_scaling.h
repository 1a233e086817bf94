// The input picture into the coded layer when it is larger than the layer: copied at its own
// (even) size, optionally denoised, scaled down keeping its aspect and padded to the layer.
// Caller's thread.
#pragma once

#include <stdint.h>

#include "h264enc/analysis/video_analysis.h"
#include "h264enc/core/encoder_context.h"

namespace h264enc {

// The size an input of iWi x iHi scales to for a layer of iWd x iHd (actual sizes).
void ScaledLayerSize(int32_t iWi, int32_t iHi, int32_t iWd, int32_t iHd, int32_t* pW, int32_t* pH);

// True when the input (even size) is larger than layer d's actual size in either direction.
bool InputNeedsScaling(const EncoderContext* pCtx, const SInputPicture* pIn, int32_t d);

// Fills pCtx->pSrcPic (the layer's coded size) from the input by scaling; 0, ENC_RETURN_INVALIDINPUT
// for input it cannot read, or ENC_RETURN_MEMALLOCERR.
int32_t ScaleSourcePicture(EncoderContext* pCtx, const SInputPicture* pIn, int32_t d);

// Fills pCtx->pSrcPic of the lower layer d from the layer above: iAboveW x iAboveH of pAbove hold
// the picture, which came from an input of iWi x iHi. *pW x *pH is the area it fills, the rest is
// padded to the layer's coded size. 0 or ENC_RETURN_MEMALLOCERR.
int32_t ScaleLayerFromAbove(EncoderContext* pCtx, const SPicture* pAbove, int32_t iAboveW, int32_t iAboveH,
                            int32_t iWi, int32_t iHi, int32_t d, int32_t* pW, int32_t* pH);

// With bEnableDenoise, the visible w x h of pCtx->pSrcPic is denoised in place.
void DenoiseSourcePicture(EncoderContext* pCtx, int32_t w, int32_t h);

void FreeSourceScaling(EncoderContext* pCtx);

// The I420 pixel map of the w x h top-left area of p.
VpPixelMap PictureMap(SPicture* p, int32_t w, int32_t h);

// Beyond the w x h area up to iW x iH: luma 0, chroma 128.
void PadPicture(SPicture* p, int32_t w, int32_t h, int32_t iW, int32_t iH);

}  // namespace h264enc
