/*
 * Snapshots a slice's entropy coding state into a stash and writes it back, so a macroblock can be
 * coded again from the same point. The mode flag picks one set of entries, and a slice loop
 * reaches them through the routine table. A save has to come before the macroblock changes the
 * writer, the coder or the QPs, and the matching restore undoes those changes through the pointers
 * in SliceEntropy.
 */
#include "h264enc/core/entropy_state.h"

#include "h264enc/core/cavlc_writer.h"
#include "h264enc/core/mb_syntax.h"
#include "h264enc/dsp/function_table.h"

namespace h264enc {

namespace {

// Only the write position is kept, not the buffer: bytes written after the save stay there after a
// restore until new ones replace them.
void SaveWriter(MbStateStash* pStash, const BitWriter& w) {
  pStash->pCur = w.pCur;
  pStash->uiCache = w.uiCache;
  pStash->iFreeBits = w.iFreeBits;
  pStash->bOverflow = w.bOverflow;
}

void RestoreWriter(const MbStateStash& sStash, BitWriter* w) {
  w->pCur = sStash.pCur;
  w->uiCache = sStash.uiCache;
  w->iFreeBits = sStash.iFreeBits;
  w->bOverflow = sStash.bOverflow;
}

// The previous QP is narrowed to 8 bits, so it must lie in 0..255 to come back unchanged; the
// delta may be negative and keeps its full width.
void SaveQps(MbStateStash* pStash, const SliceEntropy& s, int32_t iSkipRun) {
  pStash->uiPrevQp = static_cast<uint8_t>(*s.pPrevQp);
  pStash->iLastQpDelta = *s.pLastQpDelta;
  pStash->iSkipRun = iSkipRun;
}

void RestoreQps(const MbStateStash& sStash, const SliceEntropy& s) {
  *s.pPrevQp = sStash.uiPrevQp;
  *s.pLastQpDelta = sStash.iLastQpDelta;
}

}  // namespace

int32_t SliceBitPositionCavlc(const SliceEntropy* pSlice) { return BitPosition(pSlice->pWriter); }

int32_t SliceBitPositionCabac(const SliceEntropy* pSlice) { return CabacBitPosition(pSlice->pCabac); }

// iStartBitPos and iLastMbBitPos are left alone here and in the CABAC form; they belong to the
// caller.
void MbStateSaveCavlc(MbStateStash* pStash, const SliceEntropy* pSlice, int32_t iSkipRun) {
  SaveWriter(pStash, *pSlice->pWriter);
  SaveQps(pStash, *pSlice, iSkipRun);
}

void MbStateSaveCabac(MbStateStash* pStash, const SliceEntropy* pSlice, int32_t iSkipRun) {
  // The bit writer stands still behind the coder until the slice ends; it is kept all the same
  // so an overflow flag raised by the macroblock goes with it.
  SaveWriter(pStash, *pSlice->pWriter);
  StashCabacCoder(pSlice->pCabac, &pStash->sCabac);
  SaveQps(pStash, *pSlice, iSkipRun);
}

// The stash is only read, so one save can serve several attempts at the same macroblock.
int32_t MbStateRestoreCavlc(const MbStateStash* pStash, SliceEntropy* pSlice) {
  RestoreWriter(*pStash, pSlice->pWriter);
  RestoreQps(*pStash, *pSlice);
  // The skip run is not reachable through SliceEntropy, so the caller has to take it back from the
  // return value: saved with 2, it returns 2 whatever was coded since.
  return pStash->iSkipRun;
}

int32_t MbStateRestoreCabac(const MbStateStash* pStash, SliceEntropy* pSlice) {
  RestoreWriter(*pStash, pSlice->pWriter);
  PopCabacCoder(pSlice->pCabac, pStash->sCabac);
  RestoreQps(*pStash, *pSlice);
  return pStash->iSkipRun;
}

// The entries must switch together: the CABAC forms use pCabac, which is null in CAVLC mode, and a
// CAVLC restore would leave the coder where the dropped macroblock put it.
void SetEntropyCodingFuncs(SKestFuncPtrList* pFuncList, uint32_t, int32_t iEntropyCodingModeFlag) {
  const bool bCabac = iEntropyCodingModeFlag != 0;
  pFuncList->RunLevelExtract[0] = RunLevelExtract;
  pFuncList->MbSyntaxWrite[0] = bCabac ? WriteMbCabac : WriteMbCavlc;
  pFuncList->SliceBitPosition[0] = bCabac ? SliceBitPositionCabac : SliceBitPositionCavlc;
  pFuncList->MbStateSave[0] = bCabac ? MbStateSaveCabac : MbStateSaveCavlc;
  pFuncList->MbStateRestore[0] = bCabac ? MbStateRestoreCabac : MbStateRestoreCavlc;
}

}  // namespace h264enc
