// Whole-block intra predictions as the decoder forms them, with its fallbacks for missing
// neighbours, for the mode decision and the analysis that estimates intra costs.
#pragma once

#include <stdint.h>

namespace h264enc {

// Intra 16x16 modes: 0 vertical, 1 horizontal, 2 DC, 3 plane. Chroma: 0 DC, 1 horizontal,
// 2 vertical, 3 plane. Missing neighbours fall back as the decoder does (DC of what exists, 128
// with neither); modes that need a missing neighbour are never chosen.
void PredictIntra16x16(uint8_t* pPred, const uint8_t* pRec, int32_t iStride, int32_t iMode,
                       bool bLeft, bool bTop);
void PredictIntraChroma(uint8_t* pPred, const uint8_t* pRec, int32_t iStride, int32_t iMode,
                        bool bLeft, bool bTop);
// Intra 4x4 modes 0..8 of the standard into a 4x4 block; a missing top row (and a missing
// top-right, which repeats the top row's last sample) and left column fall back as the decoder does;
// the top-left corner is read only with bTopLeft (its macroblock may belong to another slice).
void PredictIntra4x4(uint8_t* pPred, const uint8_t* pRec, int32_t iStride, int32_t iMode, bool bLeft,
                     bool bTop, bool bTopRight, bool bTopLeft);

}  // namespace h264enc
