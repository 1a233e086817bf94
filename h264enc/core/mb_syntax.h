// The macroblock syntax entry of the routine table: a decided macroblock (its MbSyntaxRecord)
// written into its slice, CAVLC or CABAC, with the element writers each uses.
#pragma once

#include <stdint.h>

#include "h264enc/core/mb_coder.h"

namespace h264enc {

// 0, or kCavlcOverflow when a residual level exceeds the escape or fewer than 801 bytes are left.
int32_t WriteMbCavlc(mbcoder::MbCoder* pSlice, MbSyntaxRecord* pMb);
// mb_type and the prediction syntax of every type but P8x8.
void WriteMbHeaderCavlc(mbcoder::MbCoder* pSlice, const MbSyntaxRecord& sMb);
// The P8x8 prediction syntax.
void WriteSubMbCavlc(mbcoder::MbCoder* pSlice, const MbSyntaxRecord& sMb);
int32_t WriteMbResidualCavlc(const SKestFuncPtrList* pFuncs, mbcoder::MbCoder* pSlice, const MbSyntaxRecord& sMb,
                             BitWriter* pWriter);

// Always 0: the coder does not watch its room (the slice loop does).
int32_t WriteMbCabac(mbcoder::MbCoder* pSlice, MbSyntaxRecord* pMb);

}  // namespace h264enc
