// Validation of a translated coding parameter record before a context is built or adjusted:
// what can be corrected is corrected in place and logged, the rest fails. Also the H.264 level
// limits and the choice of the slice-thread count. Caller's thread; writes only the record.
#pragma once

#include <stdint.h>

#include "h264enc/common/encoder_log.h"
#include "h264enc/core/svc_coding_param.h"

namespace h264enc {

// One row of Table A-1 of ITU-T H.264. Bit rates in units of 1200 bits per second; the vertical
// motion-vector range in quarter samples; 0 MaxMvsPer2Mb means no limit.
struct SLevelLimits {
  int32_t uiLevelIdc;
  uint32_t uiMaxMBPS;
  uint32_t uiMaxFS;
  uint32_t uiMaxDPBMbs;
  uint32_t uiMaxBR;
  uint32_t uiMaxCPB;
  int16_t iMinVmv;
  int16_t iMaxVmv;
  int16_t iMinCR;
  int16_t iMaxMvsPer2Mb;
};

constexpr int32_t kLevelCount = 17;
constexpr int32_t kMaxLayerArea = 9437184;  // 3072 x 3072
constexpr int32_t kBitRateUnit = 1200;

extern const SLevelLimits g_ksLevelLimits[kLevelCount];
// The entry of a level_idc; level 5.2's when there is none.
const SLevelLimits* FindLevelLimits(int32_t iLevelIdc);
bool IsKnownLevelIdc(int32_t iLevelIdc);

// 0, 2 (invalid setting) or 16 (invalid rates, bit rates or a null record).
int32_t ParamValidationExt(const LogHeader* pLog, SKestSvcCodingParam* pParam);
// The slicing part of ParamValidationExt for layer i at its current size: 0, or 2 when the
// layer's slice argument cannot slice that size.
int32_t ValidateLayerSlicing(const LogHeader* pLog, SKestSvcCodingParam* pParam, int32_t i);
int32_t ParamValidation(const LogHeader* pLog, SKestSvcCodingParam* pParam);

// 0 or 2; also used by the bit-rate options.
int32_t CheckLayerBitrate(const LogHeader* pLog, SSpatialLayerParam* pLayer, int32_t iLayer);
// The profile and level rules, also used by their options.
void ApplyProfileRule(const LogHeader* pLog, SKestSvcCodingParam* pParam, int32_t iLayer,
                      int32_t iProfile);
void ApplyLevelRule(SKestSvcCodingParam* pParam, int32_t iLayer, int32_t iLevel);

int32_t SliceArgumentValidationFixedSliceMode(const LogHeader* pLog, SSliceArgumentParam* pArg,
                                              int32_t iRCMode, int32_t iLayerWidth,
                                              int32_t iLayerHeight);

// Works out the reference count; in strict mode a count below the need fails with 2.
int32_t CheckRefFrameLimitation(const LogHeader* pLog, SKestSvcCodingParam* pParam, bool bStrict);

// The slice-thread count: 0, or 1 when a fixed-slice layer cannot be laid out. Hands back the
// largest slice count of any layer, the cache-line size and the processor's feature word.
int32_t GetMultipleThreadIdc(const LogHeader* pLog, SKestSvcCodingParam* pParam,
                             int32_t* pMaxSliceCount, int32_t* pCacheLineSize,
                             uint32_t* pCpuFeatures);

}  // namespace h264enc
