#pragma once

#include <stdint.h>

#include "h264enc/common/codec_def.h"
#include "h264enc/core/svc_coding_param.h"

// Small helpers the option readers and writers share.
namespace h264enc::option_util {

// The layer count a parameter record really codes.
inline int32_t Layers(const SKestSvcCodingParam* p) {
  return p->iSpatialLayerNum < 1                       ? 1
         : p->iSpatialLayerNum > MAX_SPATIAL_LAYER_NUM ? MAX_SPATIAL_LAYER_NUM
                                                       : p->iSpatialLayerNum;
}

inline int32_t ClipInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline bool IsListing(int32_t iStrategy) { return (iStrategy & SPS_LISTING) != 0; }

}  // namespace h264enc::option_util
