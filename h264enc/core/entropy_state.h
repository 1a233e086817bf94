// The entropy-mode entries of the routine table: where a slice's bits stand, and the state a
// slice loop keeps before a macroblock so it can code the macroblock again (it did not fit, or
// a size-limited slice ends before it). The CAVLC and CABAC forms are filled by the mode.
#pragma once

#include <stdint.h>

#include "h264enc/core/bit_writer.h"
#include "h264enc/core/cabac_encoder.h"

namespace h264enc {

struct SKestFuncPtrList;

// What a slice loop codes into: the bit writer and, in CABAC mode, the coder writing behind
// it; the QP that mb_qp_delta is coded from and the last coded delta (CABAC reads it).
struct SliceEntropy {
  BitWriter* pWriter;
  CabacEncoder* pCabac;  // null in CAVLC mode
  int32_t* pPrevQp;
  int32_t* pLastQpDelta;
};

struct MbStateStash {
  int32_t iStartBitPos;   // where the slice data starts (0 in CABAC mode)
  int32_t iLastMbBitPos;  // after the last macroblock written
  // The writer's cursor, cache and free bits, and its overflow flag, cleared by a restore.
  uint8_t* pCur;
  uint32_t uiCache;
  int32_t iFreeBits;
  bool bOverflow;
  // CABAC: the coder, and the written bytes a carry of the macroblock may still change.
  CabacStash sCabac;
  int32_t iSkipRun;  // P-skip run not yet written
  uint8_t uiPrevQp;
  int32_t iLastQpDelta;
};

int32_t SliceBitPositionCavlc(const SliceEntropy* pSlice);
int32_t SliceBitPositionCabac(const SliceEntropy* pSlice);
void MbStateSaveCavlc(MbStateStash* pStash, const SliceEntropy* pSlice, int32_t iSkipRun);
void MbStateSaveCabac(MbStateStash* pStash, const SliceEntropy* pSlice, int32_t iSkipRun);
// Both return the saved skip run.
int32_t MbStateRestoreCavlc(const MbStateStash* pStash, SliceEntropy* pSlice);
int32_t MbStateRestoreCabac(const MbStateStash* pStash, SliceEntropy* pSlice);

// The run/level, macroblock syntax, position, save and restore entries for the entropy mode
// (non-zero: CABAC).
void SetEntropyCodingFuncs(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures, int32_t iEntropyCodingModeFlag);

}  // namespace h264enc
