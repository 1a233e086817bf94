// The slice loop: a slice's macroblocks in raster order with per-macroblock rate control, size
// limits and the CABAC slice start and end, over the macroblock records a picture's slices share.
#include <new>
#include <string.h>

#include "h264enc/core/entropy_state.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/core/mb_coder.h"
#include "h264enc/core/mb_syntax.h"

namespace h264enc {

using namespace mbcoder;

namespace {

// The position, save and restore forms of the mode: the routine table's when it has them, else
// (a table of none, as some callers pass for I slices) the same forms directly.
struct EntropyForms {
  SliceBitPositionFunc pfPosition;
  MbStateSaveFunc pfSave;
  MbStateRestoreFunc pfRestore;
};

EntropyForms FormsFor(const SKestFuncPtrList* pFuncs, bool bCabac) {
  if (pFuncs != nullptr && pFuncs->SliceBitPosition[0] != nullptr && pFuncs->MbStateSave[0] != nullptr &&
      pFuncs->MbStateRestore[0] != nullptr) {
    return {pFuncs->SliceBitPosition[0], pFuncs->MbStateSave[0], pFuncs->MbStateRestore[0]};
  }
  if (bCabac) return {SliceBitPositionCabac, MbStateSaveCabac, MbStateRestoreCabac};
  return {SliceBitPositionCavlc, MbStateSaveCavlc, MbStateRestoreCavlc};
}

MbSyntaxWriteFunc SyntaxWriterFor(const SKestFuncPtrList* pFuncs, bool bCabac) {
  if (pFuncs != nullptr && pFuncs->MbSyntaxWrite[0] != nullptr) return pFuncs->MbSyntaxWrite[0];
  return bCabac ? WriteMbCabac : WriteMbCavlc;
}

bool CabacMbFits(const CabacEncoder& sCoder, const CabacStash& sBefore, int32_t iMaxBits) {
  const int64_t iLeft = static_cast<int64_t>(sCoder.pBufEnd - sCoder.pBufCur) * 8;
  const int32_t iBefore = static_cast<int32_t>(sBefore.sRegs.pBufCur - sBefore.sRegs.pBufStart) * 8 + sBefore.sRegs.iLowBits - 9;
  return !sCoder.bOverflow && iLeft >= 801 * 8 && CabacBitPosition(&sCoder) - iBefore <= iMaxBits;
}

}  // namespace

void StartCabacSlice(BitWriter* pWriter, CabacEncoder* pCoder, bool bISlice, int32_t iCabacInitIdc, int32_t iQp,
                     bool bNsSao) {
  while (pWriter->iFreeBits % 8 != 0) WriteOneBit(pWriter, 1);  // cabac_alignment_one_bit
  FlushBits(pWriter);
  LoadCabacContexts(pCoder, bISlice, iCabacInitIdc, iQp, bNsSao);
  pCoder->Init(pWriter->pCur, pWriter->pEnd);
  if (pWriter->bOverflow) pCoder->bOverflow = true;
}

void FinishCabacSlice(BitWriter* pWriter, CabacEncoder* pCoder) {
  pCoder->Flush();
  pWriter->pCur = pCoder->GetCursor();
  pWriter->uiCache = 0;
  pWriter->iFreeBits = 32;
  if (pCoder->bOverflow) pWriter->bOverflow = true;
}

struct PictureCoderWork {
  int32_t iMbCount;
  bool bCabac;
  int8_t* pNz;
  int8_t* pModes;
  MbMotion* pMotion;
  int32_t* pSadCost;
  CabacMbState* pCabacMbs;
  MbCoder aCoder[kSliceCoderSlots];
  CabacEncoder aCabac[kSliceCoderSlots];
  MbSyntaxRecord aMbRecord[kSliceCoderSlots];
};

namespace {

void* TakeBlock(EncoderMemory* pMemory, int32_t iBytes, const char* pTag) {
  return pMemory != nullptr ? pMemory->AllocZeroed(iBytes, pTag)
                            : static_cast<void*>(new (std::nothrow) uint8_t[iBytes]());
}

void GiveBlock(EncoderMemory* pMemory, void* p, const char* pTag) {
  if (p == nullptr) return;
  if (pMemory != nullptr) {
    pMemory->Free(p, pTag);
  } else {
    delete[] static_cast<uint8_t*>(p);
  }
}

}  // namespace

PictureCoderWork* CreatePictureCoderWork(int32_t iMbCount, bool bCabac, EncoderMemory* pMemory) {
  if (iMbCount <= 0) return nullptr;
  void* pBlock = TakeBlock(pMemory, static_cast<int32_t>(sizeof(PictureCoderWork)), "PictureCoderWork");
  if (pBlock == nullptr) return nullptr;
  PictureCoderWork* w = new (pBlock) PictureCoderWork();
  w->iMbCount = iMbCount;
  w->bCabac = bCabac;
  w->pNz = static_cast<int8_t*>(TakeBlock(pMemory, iMbCount * kNzPerMb, "pNonZeroCounts"));
  w->pModes = static_cast<int8_t*>(TakeBlock(pMemory, iMbCount * 16, "pIntra4x4Modes"));
  w->pMotion = static_cast<MbMotion*>(TakeBlock(pMemory, iMbCount * static_cast<int32_t>(sizeof(MbMotion)), "pMbMotion"));
  w->pSadCost = static_cast<int32_t*>(TakeBlock(pMemory, iMbCount * 4, "pMbSadCost"));
  w->pCabacMbs = bCabac ? static_cast<CabacMbState*>(TakeBlock(
                              pMemory, iMbCount * static_cast<int32_t>(sizeof(CabacMbState)), "pCabacMbStates"))
                        : nullptr;
  if (w->pNz == nullptr || w->pModes == nullptr || w->pMotion == nullptr || w->pSadCost == nullptr ||
      (bCabac && w->pCabacMbs == nullptr)) {
    DestroyPictureCoderWork(&w, pMemory);
    return nullptr;
  }
  return w;
}

void DestroyPictureCoderWork(PictureCoderWork** ppWork, EncoderMemory* pMemory) {
  if (ppWork == nullptr || *ppWork == nullptr) return;
  PictureCoderWork* w = *ppWork;
  GiveBlock(pMemory, w->pCabacMbs, "pCabacMbStates");
  GiveBlock(pMemory, w->pNz, "pNonZeroCounts");
  GiveBlock(pMemory, w->pModes, "pIntra4x4Modes");
  GiveBlock(pMemory, w->pMotion, "pMbMotion");
  GiveBlock(pMemory, w->pSadCost, "pMbSadCost");
  w->~PictureCoderWork();
  GiveBlock(pMemory, w, "PictureCoderWork");
  *ppWork = nullptr;
}

int32_t EncodeSliceMbs(BitWriter* pWriter, const IntraPlanes& sPlanes, PictureCoderWork* pWork,
                       const SliceRange& sRange, int32_t iQp, int32_t iChromaQpOffset, SliceOutcome* pOutcome) {
  const int32_t n = sPlanes.iMbWidth * sPlanes.iMbHeight;
  const bool bP = sPlanes.iSliceType == 0;
  const bool bCabac = sPlanes.bCabac;
  if (pWork == nullptr || pOutcome == nullptr || n != pWork->iMbCount || bCabac != pWork->bCabac ||
      sRange.iCoderSlot < 0 || sRange.iCoderSlot >= kSliceCoderSlots || sRange.iFirstMb < 0 ||
      sRange.iFirstMb >= n || sRange.iLastMb < sRange.iFirstMb ||
      (bP && (sPlanes.pFuncs == nullptr || sPlanes.pRef[0] == nullptr || sPlanes.pMvdCostTable == nullptr))) {
    return 1;
  }
  const int32_t iLastMb = sRange.iLastMb < n ? sRange.iLastMb : n - 1;
  MbCoder* c = &pWork->aCoder[sRange.iCoderSlot];
  CabacEncoder* pCabac = bCabac ? &pWork->aCabac[sRange.iCoderSlot] : nullptr;
  *c = MbCoder();
  int8_t* pNz = pWork->pNz;
  MbMotion* pMotion = pWork->pMotion;
  int32_t* pSadCost = pWork->pSadCost;
  c->pModes = pWork->pModes;
  c->w = pWriter;
  c->p = &sPlanes;
  c->f = sPlanes.pFuncs != nullptr ? sPlanes.pFuncs : PortableFunctionTable();
  c->pNz = pNz;
  c->iChromaOffset = iChromaQpOffset;
  c->iSliceType = bP ? 0 : 2;
  c->iFirstMb = sRange.iFirstMb;
  c->iSkipRun = 0;
  c->pMotion = pMotion;
  c->pSadCost = pSadCost;
  c->pCabac = pCabac;
  c->pCabacMbs = pWork->pCabacMbs;
  c->iLastQpDelta = 0;
  c->bTransform8x8Pps = sPlanes.bTransform8x8;
  c->bTrellis = bCabac && sPlanes.bTrellis;
  c->bTrellisISlice = bCabac && sPlanes.bTrellisISlice;
  c->bTrellisIntraScreen = bCabac && sPlanes.bTrellisIntraScreen;
  c->iUsageType = sPlanes.iUsageType;
  c->bIbc = bCabac && sPlanes.bIbc && sPlanes.pFuncs != nullptr && sPlanes.pMvdCostTable != nullptr;
  c->bScreenToolsOn = c->bIbc && (sRange.bOwnScreenTools ? sRange.bScreenToolsOn : sPlanes.bScreenToolsOn);
  c->pCrossGain = c->aiCrossGain;
  SetPartitionRefPointers(&c->sRefine, c->aInterPredMe, 0);
  c->iPrevQp = iQp;
  c->iActiveRefs = bP ? 1 : 0;  // the previous picture is the only reference
  c->pfMbSyntaxWrite = SyntaxWriterFor(sPlanes.pFuncs, bCabac);
  c->pMb = &pWork->aMbRecord[sRange.iCoderSlot];
  const bool bNsSao = bCabac && sPlanes.bNsSao;
  if (bCabac) StartCabacSlice(pWriter, pCabac, !bP, sPlanes.iCabacInitIdc, iQp, bNsSao);
  // The CABAC coder counts from its own start behind the header; the bit writer stands still
  // until the slice ends.
  const int32_t iHeaderBits = BitPosition(pWriter) - sRange.iStartBit;
  const EntropyForms sForms = FormsFor(sPlanes.pFuncs, bCabac);
  SliceEntropy sEntropy = {pWriter, pCabac, &c->iPrevQp, &c->iLastQpDelta};
  MbStateStash sStash = {};
  sStash.iStartBitPos = bCabac ? 0 : sRange.iStartBit;
  auto SliceBitPosition = [&]() { return sForms.pfPosition(&sEntropy); };
  const bool bSizeLimited = sRange.uiSizeLimit > 0;
  const int64_t iSizeLimitBits =
      sRange.uiSizeLimit > 100 ? (static_cast<int64_t>(sRange.uiSizeLimit) - 100) * 8 : (sRange.uiSizeLimit > 0 ? 0 : -1);
  if (sPlanes.pRc != nullptr) {
    sPlanes.pRc->pfSliceStart(sPlanes.pRc->pOpaque, sRange.iCoderSlot, sRange.iFirstMb, iLastMb - sRange.iFirstMb + 1);
  }
  int64_t iQpSum = 0;
  int32_t iRet = 0;
  int32_t iLastCoded = sRange.iFirstMb - 1;
  uint32_t auiCodedBlocks[2] = {0, 0};
  for (int32_t m = sRange.iFirstMb; m <= iLastMb && iRet == 0; ++m) {
    const int32_t iMbX = m % sPlanes.iMbWidth, iMbY = m / sPlanes.iMbWidth;
    LoadSource(c, iMbX, iMbY);
    const int32_t iStartBits = SliceBitPosition();
    int32_t q = sPlanes.pRc != nullptr
                    ? sPlanes.pRc->pfMbStart(sPlanes.pRc->pOpaque, sRange.iCoderSlot, m, iStartBits, c->iPrevQp)
                    : iQp;
    q = q < 0 ? 0 : (q > 51 ? 51 : q);
    int32_t iOutcome = kMbIntra;
    int32_t iMbQp = iQp;
    bool bMbQpCarried = true;
    for (;;) {
      const int32_t iWriterBefore = BitPosition(pWriter);
      sForms.pfSave(&sStash, &sEntropy, c->iSkipRun);
      bool bQpCarried = true;  // the decision's own; the syntax entry moves the running QP
      c->bMb8x8 = false;
      c->auiMbCodedBlocks[0] = c->auiMbCodedBlocks[1] = 0;
      memset(c->aiCrossGain, 0, sizeof(c->aiCrossGain));
      iOutcome = kMbIntra;
      // Size-limited I slices always take the intra decision: no copies.
      int32_t r = bP ? DecideInterMb(c, iMbX, iMbY, q, c->iPrevQp, &bQpCarried, &iOutcome)
                  : c->bScreenToolsOn && !bSizeLimited ? CodeMbIbc(c, iMbX, iMbY, q, c->iPrevQp, &bQpCarried, &iOutcome)
                                                       : MdIntraMb(c, iMbX, iMbY, q, c->iPrevQp, &bQpCarried);
      // The decision leaves the macroblock in its record (counts in the picture's store); the
      // syntax entry writes it and moves the running QP.
      if (r == 0) r = c->pfMbSyntaxWrite(c, c->pMb);
      const int64_t iLeft = static_cast<int64_t>(pWriter->pEnd - pWriter->pStart) * 8 - BitPosition(pWriter);
      // A macroblock above 3200 bits is not legal, and the buffers are sized for that bound.
      const int32_t iMbBits = BitPosition(pWriter) - iWriterBefore;
      if (r == 0 && (BitWriterOverflowed(pWriter) || (bCabac && iLeft < 801 * 8) || iMbBits > kMaxMbBits)) {
        r = kCavlcOverflow;
      }
      // The CABAC coder writes behind the bit writer's position and watches its room the same way.
      if (bCabac && r == 0 && !CabacMbFits(*pCabac, sStash.sCabac, kMaxMbBits)) r = kCavlcOverflow;
      if (r == 0) {
        iMbQp = c->pMb->uiQpY;
        c->bMb8x8 = c->pMb->bUse8x8;
        bMbQpCarried = bQpCarried;
        break;
      }
      c->iSkipRun = sForms.pfRestore(&sStash, &sEntropy);
      if (q > 49) {
        iRet = kCavlcOverflow;
        break;
      }
      q = q + 2 > 51 ? 51 : q + 2;
    }
    if (iRet != 0) break;
    // Size-limited slices: once the slice passes the limit less a margin for the NAL overhead,
    // the macroblock goes back and opens the next slice. Never the slice's first macroblock and
    // never the last one it may take.
    if (iSizeLimitBits >= 0 && m > sRange.iFirstMb && m < iLastMb) {
      const int64_t iBits = static_cast<int64_t>(SliceBitPosition()) - sStash.iStartBitPos + (bCabac ? iHeaderBits : 0);
      if (((iBits + 7) / 8) * 8 > iSizeLimitBits) {
        c->iSkipRun = sForms.pfRestore(&sStash, &sEntropy);
        break;
      }
    }
    iLastCoded = m;
    sStash.iLastMbBitPos = SliceBitPosition();
    auiCodedBlocks[0] += c->auiMbCodedBlocks[0];
    auiCodedBlocks[1] += c->auiMbCodedBlocks[1];
    // A copy from the picture itself adds what its type's cross stages saved (not in slices
    // closed by size).
    const bool bCoded = iOutcome == kMbInter || iOutcome == kMbInterParts;
    if (c->bScreenToolsOn && iSizeLimitBits < 0 && bCoded && (!bP || pMotion[m].iRef[0] == 1)) {
      c->uiFeatureGain += static_cast<uint32_t>(c->aiCrossGain[7 + 3 * (iOutcome == kMbInterParts)]);
    }
    if (!bP && iOutcome == kMbIntra) {
      pMotion[m].iRef[0] = pMotion[m].iRef[1] = pMotion[m].iRef[2] = pMotion[m].iRef[3] = kRefIntra;
      for (Mv16& v : pMotion[m].sMv) v = Mv16{0, 0};
    }
    iQpSum += q;
    if (sPlanes.pFuncs != nullptr && sPlanes.pFuncs->BackgroundMbUpdate[0] != nullptr) {
      // The reference QP the next picture's background check compares with.
      MdRecord sMd = {};
      MdRecordStart(&sMd, c, iMbX, iMbY, iMbQp, c->iPrevQp, nullptr);
      sMd.bCollocatedNoResidual = iOutcome != kMbIntra && !bMbQpCarried && pMotion[m].sMv[0] == Mv16{0, 0};
      sPlanes.pFuncs->BackgroundMbUpdate[0](&sMd);
    }
    if (sPlanes.pRc != nullptr) {
      sPlanes.pRc->pfMbEnd(sPlanes.pRc->pOpaque, sRange.iCoderSlot, m, SliceBitPosition() - iStartBits, pSadCost[m], iMbQp,
                           iOutcome != kMbIntra, pMotion[m].sMv);
    }
    if (sPlanes.pDbMbs != nullptr) {
      DeblockMbInfo& d = sPlanes.pDbMbs[m];
      d.uiKind = iOutcome == kMbSkipped      ? kDbSkip
                 : iOutcome == kMbInter      ? kDbInter16x16
                 : iOutcome == kMbInterParts ? kDbInterParts
                                             : kDbIntra;
      d.uiQpY = static_cast<uint8_t>(iMbQp);
      d.uiQpC = static_cast<uint8_t>(ChromaQp(iMbQp, iChromaQpOffset));
      d.bUse8x8 = c->bMb8x8 && (iOutcome == kMbInter || iOutcome == kMbInterParts) ? 1 : 0;
      // Written only when it changes: slices coded at once have theirs set before they start,
      // and the next slice's loop filter may be reading it.
      if (d.uiSliceIdc != sRange.uiSliceIdc) d.uiSliceIdc = sRange.uiSliceIdc;
      memcpy(d.aiNz, pNz + m * kNzPerMb, sizeof(d.aiNz));
      memcpy(d.aiRef, pMotion[m].iRef, sizeof(d.aiRef));
      for (int32_t i = 0; i < 16; ++i) {
        d.aiMv[i][0] = pMotion[m].sMv[i].iX;
        d.aiMv[i][1] = pMotion[m].sMv[i].iY;
      }
    }
  }
  if (iRet == 0 && bP && !bCabac && c->iSkipRun > 0) WriteUe(pWriter, static_cast<uint32_t>(c->iSkipRun));
  // The slice's own filters run before its data ends; without them an offset slice says it has none.
  if (iRet == 0 && sPlanes.pSliceTail != nullptr) {
    sPlanes.pSliceTail->pfTail(sPlanes.pSliceTail->pOpaque, pCabac, sRange, iLastCoded);
  } else if (iRet == 0 && bNsSao) {
    pCabac->EncodeTerminate(0);
    pCabac->EncodeBypass(0);
  }
  if (iRet == 0 && bCabac) FinishCabacSlice(pWriter, pCabac);
  pOutcome->iLastCodedMb = iLastCoded;
  pOutcome->iQpSum = iQpSum;
  pOutcome->auiCodedBlocks[0] = auiCodedBlocks[0];
  pOutcome->auiCodedBlocks[1] = auiCodedBlocks[1];
  pOutcome->uiFeatureGain = c->uiFeatureGain;
  return iRet;
}

void ChooseInterMbDecision(SKestFuncPtrList* pFuncs, bool bHighestLayer, bool bBaseLayerData) {
  if (pFuncs == nullptr) return;
  // No layer has base-layer records (see the declaration), so the inter-layer case never arises.
  (void)bHighestLayer;
  (void)bBaseLayerData;
  pFuncs->InterMbDecision[0] = MdInterMbDecision;
}

int32_t EncodeIntraSliceData(BitWriter* pWriter, const IntraPlanes& sPlanes, int32_t iQp,
                             int32_t iChromaQpOffset, int64_t* pQpSum, EncoderMemory* pMemory) {
  const int32_t n = sPlanes.iMbWidth * sPlanes.iMbHeight;
  PictureCoderWork* pWork = CreatePictureCoderWork(n, sPlanes.bCabac, pMemory);
  if (pWork == nullptr) return 1;
  SliceRange sRange = {};
  sRange.iFirstMb = 0;
  sRange.iLastMb = n - 1;
  sRange.iStartBit = BitPosition(pWriter);
  SliceOutcome sOut = {};
  const int32_t iRet = EncodeSliceMbs(pWriter, sPlanes, pWork, sRange, iQp, iChromaQpOffset, &sOut);
  if (pQpSum != nullptr) *pQpSum = sOut.iQpSum;
  DestroyPictureCoderWork(&pWork, pMemory);
  return iRet;
}

}  // namespace h264enc
