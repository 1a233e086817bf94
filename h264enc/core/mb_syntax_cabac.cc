// The CABAC macroblock layer of a decided macroblock: mb_skip_flag, mb_type, the prediction
// syntax, coded_block_pattern, transform_size_8x8_flag, mb_qp_delta and the residual blocks, each
// with the contexts its neighbours' records select; the record of the macroblock is left for
// the macroblocks after it.
#include "h264enc/core/mb_syntax.h"

namespace h264enc {

using namespace mbcoder;

namespace {

// Writes the intra syntax up to, but not including, mb_qp_delta. The two kinds differ in where the
// coded pattern travels: I16x16 folds its prediction mode and pattern into mb_type, while I4x4
// sends its modes one by one and the pattern after the chroma mode. The macroblock's own state is
// stored last, for the neighbours still to come.
void WriteIntraMbCabac(MbCoder* c, const CabacNeighbours& nb, MbSyntaxRecord& m, bool bPSyntax) {
  CabacEncoder* e = c->pCabac;
  const bool bI4 = m.uiMbKind == kMbKindI4x4;
  const int32_t iCbpL = m.uiCodedPattern & 15, iCbpC = m.uiCodedPattern >> 4;
  WriteMbTypeIntraCabac(e, nb, bPSyntax, !bI4, m.iI16x16Mode, iCbpL, iCbpC);
  if (bI4) {
    // Intra blocks here use the 4x4 transform, yet once the PPS enables 8x8 the flag has to be
    // present, ahead of the modes. An intra record must therefore arrive with bUse8x8 false, or
    // the residual would contradict the flag.
    if (c->bTransform8x8Pps) WriteTransform8x8FlagCabac(e, nb, false);
    for (int32_t q = 0; q < 16; ++q) {
      // Modes go out in coding order but are stored in raster order: q = 4, the first block of the
      // top right quarter, is r = 2.
      const int32_t r = BlkY(q) * 4 + BlkX(q);
      WriteIntra4x4ModeCabac(e, m.abPrevIntra4x4PredModeFlag[r] != 0, m.auiRemIntra4x4PredMode[r]);
    }
  }
  WriteChromaModeCabac(e, nb, m.uiChromaMode);
  if (bI4) WriteCbpCabac(e, nb, iCbpL, iCbpC);
  CabacMbState* pState = &c->pCabacMbs[m.iMbXY];
  SetCabacState(pState, bI4 ? kCabacMbI4x4 : kCabacMbI16x16, iCbpL, iCbpC, m.uiChromaMode, !bI4 && m.bLumaDcCoded,
                m.aiChromaDc);
  memset(pState->aiMvd, 0, sizeof(pState->aiMvd));
}

void WriteInterMbCabac(MbCoder* c, const CabacNeighbours& nb, MbSyntaxRecord& m) {
  CabacEncoder* e = c->pCabac;
  const InterChoice& sChoice = m.sChoice;
  CabacMbState* pState = &c->pCabacMbs[m.iMbXY];
  WriteMbTypePCabac(e, sChoice.iKind);
  if (sChoice.iKind == 3) {
    for (int32_t q = 0; q < 4; ++q) WriteSubMbTypeCabac(e, sChoice.aiSub[q]);
  }
  // Cleared before any vector is written, because later partitions take their contexts from the
  // entries of earlier ones in this same macroblock.
  memset(pState->aiMvd, 0, sizeof(pState->aiMvd));
  if (c->bIbc && c->iSliceType == 0) {
    // The current picture is one more reference, index 1: ref_idx is always coded.
    memset(pState->aiRef, sChoice.iRef, sizeof(pState->aiRef));
    // The first 8x8 quarter of each partition, by kind: two stacked halves start at quarters 0 and
    // 2, two side by side at 0 and 1.
    static const int8_t kFirst8x8[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
    const int32_t iParts = sChoice.iKind == 0 ? 1 : (sChoice.iKind == 3 ? 4 : 2);
    for (int32_t i = 0; i < iParts; ++i) WriteRefIdxCabac(e, nb, *pState, kFirst8x8[sChoice.iKind][i], sChoice.iRef);
  }
  const bool bCopy = c->bIbc && (c->iSliceType == 2 || sChoice.iRef == 1);
  for (int32_t i = 0; i < sChoice.iCount; ++i) {
    const InterPart& p = sChoice.aPart[i];
    const int32_t iBlk = p.y4 * 4 + p.x4;
    if (bCopy) {
      // A block vector: whole samples coded, four times that stored for the neighbours' contexts.
      int32_t aiCoded[2], aiStored[2];
      IbcMvdToCode(p.sMv.iX - p.sMvp.iX, p.sMv.iY - p.sMvp.iY, &aiCoded[0], &aiCoded[1], &aiStored[0], &aiStored[1]);
      for (int32_t k = 0; k < 2; ++k) WriteMvdComponentCabac(e, k, MvdNeighbourSum(nb, *pState, iBlk, k), aiCoded[k]);
      // The stored difference is spread over the whole partition, so whichever of its 4x4 blocks
      // borders a later one gives the same context. A coded 3 is stored as 12.
      for (int32_t y = 0; y < p.h4; ++y) {
        for (int32_t x = 0; x < p.w4; ++x) {
          pState->aiMvd[iBlk + 4 * y + x][0] = static_cast<int16_t>(aiStored[0]);
          pState->aiMvd[iBlk + 4 * y + x][1] = static_cast<int16_t>(aiStored[1]);
        }
      }
      continue;
    }
    WriteMvdCabac(e, nb, pState, iBlk, p.w4, p.h4, p.sMv.iX - p.sMvp.iX, p.sMv.iY - p.sMvp.iY);
  }
  const int32_t iCbpL = m.uiCodedPattern & 15, iCbpC = m.uiCodedPattern >> 4;
  WriteCbpCabac(e, nb, iCbpL, iCbpC);
  // Without luma coefficients the flag is not sent and a decoder assumes 4x4, so the choice is
  // dropped here. That keeps the stored bTransform8x8 and the residual path in step with the
  // stream.
  if (c->bTransform8x8Pps && m.bMay8x8) {
    if (iCbpL != 0) {
      WriteTransform8x8FlagCabac(e, nb, m.bUse8x8);
    } else {
      m.bUse8x8 = false;
    }
  }
  SetCabacState(pState, kCabacMbInter, iCbpL, iCbpC, 0, false, m.aiChromaDc);
  memset(pState->aiRef, sChoice.iRef, sizeof(pState->aiRef));
  pState->bTransform8x8 = m.bUse8x8 ? 1 : 0;
}

}  // namespace

namespace mbcoder {

// mb_qp_delta and the residual blocks of a CABAC macroblock; pLuma holds the 16 scanned 4x4
// blocks (raster), AC blocks in their first 15 values.
void WriteResidualMbCabac(MbCoder* c, const CabacNeighbours& n, bool bIntra, bool bI16x16,
                          const int16_t* pLumaDc, const int16_t pLuma[16][16], int32_t iCbpL,
                          const int16_t pChromaDc[2][4], const int16_t pChromaAc[2][4][16],
                          int32_t iCbpC, int32_t iQpDelta, const int8_t* pNz,
                          const int16_t (*pLuma8)[64], const uint8_t* pTs) {
  CabacEncoder* e = c->pCabac;
  // The context depends on whether the previous delta was nonzero, so iLastQpDelta is read here
  // before being replaced.
  WriteQpDeltaCabac(e, iQpDelta, c->iLastQpDelta != 0 ? 1 : 0);
  c->iLastQpDelta = iQpDelta;
  if (bI16x16) {
    WriteResidualBlockCabac<kCatLumaDc>(e, CodedBlockFlagContext(n, bIntra, kCatLumaDc, 0, pNz), pLumaDc);
  }
  // A non-null pLuma8 selects this loop and disables the 4x4 loop below. No coded_block_flag is
  // sent for these blocks, hence the context of 0; the pattern bit alone announces them.
  for (int32_t q = 0; q < 4 && pLuma8 != nullptr; ++q) {
    if ((iCbpL & (1 << q)) != 0) WriteResidualBlockCabac<kCatLuma8x8>(e, 0, pLuma8[q]);
  }
  // Whole 8x8 quarters without coefficients are passed over, and the category is the same for
  // every block.
  const int32_t iCat = bI16x16 ? kCatLumaAc : kCatLuma4x4;
  const bool bTsSyntax = c->bIbc && !bI16x16;
  for (int32_t q = 0; q < 16 && pLuma8 == nullptr; ++q) {
    if ((iCbpL & (1 << (q >> 2))) == 0) {
      // Jumps to the last block of the quarter, and the loop's increment then enters the next one:
      // q = 4 becomes 7, then 8.
      q |= 3;
      continue;
    }
    const int32_t r = BlkY(q) * 4 + BlkX(q);
    const int32_t iCbfCtx = 85 + 4 * iCat + LumaCodedBlockFlagIncrement(n, bIntra, r, pNz);
    if (bTsSyntax) {
      // Blocks that may skip the transform: the flag follows coded_block_flag.
      const bool bTs = pTs != nullptr && pTs[r] != 0;
      if (bTs) {
        WriteResidualTsCabac(e, iCbfCtx, true, pLuma[r]);
      } else {
        WriteResidualBlockCabac<kCatLuma4x4>(e, iCbfCtx, pLuma[r], true);
      }
      // Counts only blocks with coefficients, transformed ones in entry 0 and transform-skipped
      // ones in entry 1.
      if (pNz[r] != 0) ++c->auiMbCodedBlocks[bTs ? 1 : 0];
      continue;
    }
    if (bI16x16) {
      WriteResidualBlockCabac<kCatLumaAc>(e, iCbfCtx, pLuma[r]);
    } else {
      WriteResidualBlockCabac<kCatLuma4x4>(e, iCbfCtx, pLuma[r]);
    }
  }
  // Chroma pattern 0 sends nothing, 1 sends DC only, and 2 sends DC followed by AC.
  if (iCbpC == 0) return;
  for (int32_t k = 0; k < 2; ++k) {
    WriteResidualBlockCabac<kCatChromaDc>(e, CodedBlockFlagContext(n, bIntra, kCatChromaDc, k, pNz), pChromaDc[k]);
  }
  if (iCbpC != 2) return;
  for (int32_t k = 0; k < 2; ++k) {
    for (int32_t b = 0; b < 4; ++b) {
      WriteResidualBlockCabac<kCatChromaAc>(e, CodedBlockFlagContext(n, bIntra, kCatChromaAc, 4 * k + b, pNz),
                                            pChromaAc[k][b]);
    }
  }
}

}  // namespace mbcoder

// Contexts come from the states of macroblocks already written, and the QP is coded as a
// difference from the running one, so macroblocks must pass through here in coding order.
int32_t WriteMbCabac(MbCoder* c, MbSyntaxRecord* pMb) {
  MbSyntaxRecord& m = *pMb;
  CabacEncoder* e = c->pCabac;
  const CabacNeighbours nb = CabacNb(c, m.iMbX, m.iMbY);
  // end_of_slice_flag of the previous macroblock; the offsets' syntax marks the end instead
  if (m.iMbXY > c->iFirstMb && !c->p->bNsSao) e->EncodeTerminate(0);
  // For macroblocks that send no mb_qp_delta: a decoder keeps the running QP, so the record takes
  // that instead of the QP it was decided with, and the next delta's context sees zero.
  auto KeepRunningQp = [&]() {
    m.uiQpY = static_cast<uint8_t>(c->iPrevQp);
    m.uiQpC = static_cast<uint8_t>(ChromaQp(c->iPrevQp, c->iChromaOffset));
    c->iLastQpDelta = 0;
  };
  if (m.uiMbKind == kMbKindSkip) {
    WriteSkipFlagCabac(e, nb, true, true);
    CabacMbState* pState = &c->pCabacMbs[m.iMbXY];
    SetCabacState(pState, kCabacMbSkip, 0, 0, 0, false, nullptr);
    memset(pState->aiMvd, 0, sizeof(pState->aiMvd));
    KeepRunningQp();
    return 0;
  }
  // With block copies, I slices take the P syntax.
  const bool bPSyntax = c->iSliceType == 0 || c->bIbc;
  if (bPSyntax) WriteSkipFlagCabac(e, nb, true, false);
  const bool bIntra = m.uiMbKind == kMbKindI4x4 || m.uiMbKind == kMbKindI16x16;
  if (bIntra) {
    WriteIntraMbCabac(c, nb, m, bPSyntax);
  } else {
    WriteInterMbCabac(c, nb, m);
  }
  // I16x16 goes on even with an empty pattern, since its mb_qp_delta and luma DC block are always
  // coded.
  if (m.uiCodedPattern == 0 && m.uiMbKind != kMbKindI16x16) {
    KeepRunningQp();
    return 0;
  }
  const int32_t iCbpL = m.uiCodedPattern & 15, iCbpC = m.uiCodedPattern >> 4;
  // With a running QP of 28 and iQp 30 the delta is 2; a following macroblock at 30 then sends 0.
  const int32_t iQpDelta = m.iQp - c->iPrevQp;
  c->iPrevQp = m.iQp;
  m.uiQpY = static_cast<uint8_t>(m.iQp);
  m.uiQpC = static_cast<uint8_t>(ChromaQp(m.iQp, c->iChromaOffset));
  // bUse8x8 is read only now because WriteInterMbCabac may have cleared it.
  WriteResidualMbCabac(c, nb, bIntra, m.uiMbKind == kMbKindI16x16, m.aiLumaDc, m.aiLuma, iCbpL, m.aiChromaDc,
                       m.aiChromaAc, iCbpC, iQpDelta, c->pNz + m.iMbXY * kNzPerMb, m.bUse8x8 ? m.aiLuma8 : nullptr,
                       m.abTransformSkip);
  return 0;
}

}  // namespace h264enc
