// The CAVLC macroblock layer: mb_skip_run, mb_type and the prediction syntax, coded_block_pattern,
// transform_size_8x8_flag, mb_qp_delta and the residual blocks of a decided macroblock.
#include "h264enc/core/mb_syntax.h"

namespace h264enc {

using namespace mbcoder;

namespace {

// coded_block_pattern code numbers of intra 4x4 macroblocks, by pattern (chroma << 4 | luma).
const uint8_t kIntraCbpCode[48] = {3,  29, 30, 17, 31, 18, 37, 8,  32, 38, 19, 9,  20, 10, 11, 2,
                                   16, 33, 34, 21, 35, 22, 39, 4,  36, 40, 23, 5,  24, 6,  7,  1,
                                   41, 42, 43, 25, 44, 26, 46, 12, 45, 47, 27, 13, 28, 14, 15, 0};

// The room a macroblock must leave in the slice's buffer for the next one.
constexpr int64_t kMinBitsLeft = 801 * 8;

// ref_idx_l0 with num_ref_idx_l0_active refs: one inverted bit for two references, else ue(v).
void WriteRefIdx(BitWriter* w, int32_t iRef, int32_t iActiveRefs) {
  if (iActiveRefs == 2) {
    WriteOneBit(w, iRef == 0 ? 1 : 0);
  } else {
    WriteUe(w, static_cast<uint32_t>(iRef));
  }
}

void WriteMvd(BitWriter* w, const InterPart& p) {
  WriteSe(w, p.sMv.iX - p.sMvp.iX);
  WriteSe(w, p.sMv.iY - p.sMvp.iY);
}

// The counts nC is formed from: the macroblock's own and its left and top neighbours' (null
// where not in the slice).
struct NcSource {
  const int8_t* pNz;
  const int8_t* pLeftNz;
  const int8_t* pTopNz;
};

NcSource NcSourceOf(const MbCoder* c, const MbSyntaxRecord& m) {
  const int8_t* pNz = c->pNz + m.iMbXY * kNzPerMb;
  return {pNz, LeftAvail(c, m.iMbX, m.iMbY) ? pNz - kNzPerMb : nullptr,
          TopAvail(c, m.iMbX, m.iMbY) ? pNz - c->p->iMbWidth * kNzPerMb : nullptr};
}

// nC of a 4x4 luma block from the counts of its left and top blocks.
int32_t LumaNc(const NcSource& n, int32_t bx, int32_t by) {
  const int32_t l = bx > 0 ? n.pNz[by * 4 + bx - 1] : (n.pLeftNz != nullptr ? n.pLeftNz[by * 4 + 3] : -1);
  const int32_t t = by > 0 ? n.pNz[(by - 1) * 4 + bx] : (n.pTopNz != nullptr ? n.pTopNz[12 + bx] : -1);
  return PredictNc(n.pNz, l, t);
}

int32_t ChromaAcNc(const NcSource& n, int32_t k, int32_t b) {
  const int32_t bx = b & 1, by = b >> 1;
  const int32_t iBase = 16 + 4 * k;
  const int32_t l = bx > 0 ? n.pNz[iBase + b - 1] : (n.pLeftNz != nullptr ? n.pLeftNz[iBase + b + 1] : -1);
  const int32_t t = by > 0 ? n.pNz[iBase + b - 2] : (n.pTopNz != nullptr ? n.pTopNz[iBase + b + 2] : -1);
  return PredictNc(n.pNz, l, t);
}

}  // namespace

void WriteMbHeaderCavlc(MbCoder* c, const MbSyntaxRecord& m) {
  BitWriter* w = c->w;
  if (c->iSliceType != 0 && c->iSliceType != 2) return;
  const uint32_t uiIntraBase = c->iSliceType == 0 ? 5 : 0;
  const int32_t iCbpL = m.uiCodedPattern & 15, iCbpC = m.uiCodedPattern >> 4;
  switch (m.uiMbKind) {
    case kMbKindI4x4:
      WriteUe(w, uiIntraBase);  // I_NxN
      if (c->bTransform8x8Pps) WriteOneBit(w, 0);  // intra stays in 4x4 transforms
      for (int32_t q = 0; q < 16; ++q) {
        const int32_t r = BlkY(q) * 4 + BlkX(q);
        WriteOneBit(w, m.abPrevIntra4x4PredModeFlag[r]);
        if (m.abPrevIntra4x4PredModeFlag[r] == 0) WriteBits(w, 3, m.auiRemIntra4x4PredMode[r]);
      }
      WriteUe(w, static_cast<uint32_t>(m.uiChromaMode));
      return;
    case kMbKindI16x16:
      WriteUe(w, uiIntraBase + static_cast<uint32_t>(1 + m.iI16x16Mode + 4 * iCbpC + (iCbpL != 0 ? 12 : 0)));
      WriteUe(w, static_cast<uint32_t>(m.uiChromaMode));
      return;
    default:
      break;
  }
  // P_L0_16x16, P_L0_L0_16x8, P_L0_L0_8x16: the first 8x8 block of each partition holds its reference.
  static const int8_t kFirst8x8[3][2] = {{0, 0}, {0, 2}, {0, 1}};
  const int32_t iKind = m.uiMbKind == kMbKindP16x16 ? 0 : (m.uiMbKind == kMbKindP16x8 ? 1 : 2);
  const int32_t iParts = iKind == 0 ? 1 : 2;
  WriteUe(w, static_cast<uint32_t>(iKind));
  if (c->iActiveRefs > 1) {
    for (int32_t i = 0; i < iParts; ++i) WriteRefIdx(w, m.aiRef[kFirst8x8[iKind][i]], c->iActiveRefs);
  }
  for (int32_t i = 0; i < iParts; ++i) WriteMvd(w, m.sChoice.aPart[i]);
}

void WriteSubMbCavlc(MbCoder* c, const MbSyntaxRecord& m) {
  BitWriter* w = c->w;
  const bool bAnyRef = (m.aiRef[0] | m.aiRef[1] | m.aiRef[2] | m.aiRef[3]) != 0;
  WriteUe(w, bAnyRef ? 3 : 4);  // P_8x8, or P_8x8ref0 whose references are all 0
  for (int32_t q = 0; q < 4; ++q) WriteUe(w, m.sChoice.aiSub[q]);
  if (bAnyRef && c->iActiveRefs > 1) {
    for (int32_t q = 0; q < 4; ++q) WriteRefIdx(w, m.aiRef[q], c->iActiveRefs);
  }
  // Sub-partitions come in decoding order: each 8x8 block's in turn.
  for (int32_t i = 0; i < m.sChoice.iCount; ++i) WriteMvd(w, m.sChoice.aPart[i]);
}

int32_t WriteMbResidualCavlc(const SKestFuncPtrList* pFuncs, MbCoder* c, const MbSyntaxRecord& m, BitWriter* w) {
  const NcSource n = NcSourceOf(c, m);
  const int8_t* pNz = n.pNz;
  const int32_t iCbpL = m.uiCodedPattern & 15, iCbpC = m.uiCodedPattern >> 4;
  // One block; true when it overflowed. Blocks whose count is 0 need no levels.
  auto Overflows = [&](const int16_t* pCoeff, int32_t iLastIndex, bool bCompute, int32_t iCategory, int32_t iNc) {
    return WriteResidualBlockCavlc(pFuncs, pCoeff, iLastIndex, bCompute, iCategory, iNc, w) != 0;
  };
  if (m.uiMbKind == kMbKindI16x16) {
    if (Overflows(m.aiLumaDc, 15, true, kResidualLumaDc, LumaNc(n, 0, 0))) return kCavlcOverflow;
    for (int32_t q = 0; q < 16 && iCbpL != 0; ++q) {
      const int32_t r = BlkY(q) * 4 + BlkX(q);
      if (Overflows(m.aiLuma[r], 14, pNz[r] > 0, kResidualLumaAc, LumaNc(n, BlkX(q), BlkY(q)))) return kCavlcOverflow;
    }
  } else {
    for (int32_t q = 0; q < 16; ++q) {
      if ((iCbpL & (1 << (q >> 2))) == 0) continue;
      const int32_t r = BlkY(q) * 4 + BlkX(q);
      if (Overflows(m.aiLuma[r], 15, pNz[r] > 0, kResidualLuma4x4, LumaNc(n, BlkX(q), BlkY(q)))) return kCavlcOverflow;
    }
  }
  for (int32_t k = 0; k < 2 && iCbpC != 0; ++k) {
    if (Overflows(m.aiChromaDc[k], 3, true, kResidualChromaDc, -1)) return kCavlcOverflow;
  }
  for (int32_t k = 0; k < 2 && iCbpC == 2; ++k) {
    for (int32_t b = 0; b < 4; ++b) {
      const int32_t i = 16 + 4 * k + b;
      if (Overflows(m.aiChromaAc[k][b], 14, pNz[i] > 0, kResidualChromaAc, ChromaAcNc(n, k, b))) return kCavlcOverflow;
    }
  }
  return 0;
}

int32_t WriteMbCavlc(MbCoder* c, MbSyntaxRecord* pMb) {
  MbSyntaxRecord& m = *pMb;
  BitWriter* w = c->w;
  auto KeepRunningQp = [&]() {
    m.uiQpY = static_cast<uint8_t>(c->iPrevQp);
    m.uiQpC = static_cast<uint8_t>(ChromaQp(c->iPrevQp, c->iChromaOffset));
  };
  if (m.uiMbKind == kMbKindSkip) {
    KeepRunningQp();
    ++c->iSkipRun;
    return 0;
  }
  if (c->iSliceType == 0) {
    WriteUe(w, static_cast<uint32_t>(c->iSkipRun));
    c->iSkipRun = 0;
  }
  if (m.uiMbKind == kMbKindP8x8) {
    WriteSubMbCavlc(c, m);
  } else {
    WriteMbHeaderCavlc(c, m);
  }
  const int32_t iCbpL = m.uiCodedPattern & 15;
  const bool bIntra = m.uiMbKind == kMbKindI4x4 || m.uiMbKind == kMbKindI16x16;
  if (m.uiMbKind != kMbKindI16x16) {
    WriteUe(w, bIntra ? kIntraCbpCode[m.uiCodedPattern] : kInterCbpCode[m.uiCodedPattern]);
  }
  if (!bIntra && c->bTransform8x8Pps && m.bMay8x8) {
    if (iCbpL != 0) {
      WriteOneBit(w, m.bUse8x8 ? 1 : 0);
    } else {
      m.bUse8x8 = false;
    }
  }
  if (m.uiCodedPattern != 0 || m.uiMbKind == kMbKindI16x16) {
    WriteSe(w, m.iQp - c->iPrevQp);
    c->iPrevQp = m.iQp;
    m.uiQpY = static_cast<uint8_t>(m.iQp);
    m.uiQpC = static_cast<uint8_t>(ChromaQp(m.iQp, c->iChromaOffset));
    if (WriteMbResidualCavlc(c->f, c, m, w) != 0) return kCavlcOverflow;
  } else {
    KeepRunningQp();
  }
  const int64_t iLeft = static_cast<int64_t>(w->pEnd - w->pStart) * 8 - BitPosition(w);
  return iLeft < kMinBitsLeft ? kCavlcOverflow : 0;
}

}  // namespace h264enc
