// The CABAC arithmetic coder of the slice data: 484 context states, a 64-bit low register whose
// renormalisation shifts are applied only when the register must change, six bytes out at a
// time. The same coder prices trials: save it, code with bEstimateOnly set, read the bit
// position, restore it. The coder never writes at or past pBufEnd; a write that would is
// dropped and bOverflow is set, so a slice that runs out of room fails instead of overrunning
// its buffer.
#pragma once

#include <stdint.h>

namespace h264enc {

constexpr int32_t kCabacContextCount = 484;

struct CabacRegisters {
  uint64_t uiLow;
  int32_t iLowBits;
  int32_t iPendingShift;
  uint32_t uiRange;
  uint8_t aState[kCabacContextCount];  // (pStateIdx << 1) | valMPS
  uint8_t* pBufStart;
  uint8_t* pBufEnd;
  uint8_t* pBufCur;
  bool bOverflow;
};

struct CabacEncoder {
  uint64_t uiLow;
  int32_t iLowBits;
  int32_t iPendingShift;
  uint32_t uiRange;
  uint8_t aState[kCabacContextCount];
  CabacRegisters sSaved;
  bool bEstimateOnly;
  uint8_t* pBufStart;
  uint8_t* pBufEnd;
  uint8_t* pBufCur;
  bool bOverflow;  // a byte did not fit before pBufEnd; the stream is incomplete

  void Init(uint8_t* pStart, uint8_t* pEnd);
  void EncodeDecision(int32_t iCtx, uint32_t uiBin);
  void EncodeBypass(uint32_t uiBin);
  void EncodeTerminate(uint32_t uiBin);
  // k-th order Exp-Golomb suffix in bypass bins.
  void EncodeExpGolombBypass(int32_t k, uint32_t uiValue);
  void Flush();
  uint8_t* GetCursor() const { return pBufCur; }

 private:
  void UpdateLow();
  void WriteLowBytes();  // UpdateLow when the shift needs room
  void PropagateCarry();
  void PutBytes(uint64_t uiBits, int32_t iCount);
};

// Bits produced so far: 8 x bytes written + significant low bits - 9 (pending shifts not counted).
int32_t CabacBitPosition(const CabacEncoder* pCoder);

void SaveCabacCoder(CabacEncoder* pCoder);
void RestoreCabacCoder(CabacEncoder* pCoder);

// Bits the coder would spend on fWrite from its present state, which it is left in (the saved
// registers do not hold bEstimateOnly: the real syntax must propagate its carries).
// bCountPending: the pending renormalisation is counted with the bits before and after.
template <class F>
int32_t CabacTrialBits(CabacEncoder* pCoder, F fWrite, bool bCountPending) {
  const bool bWasEstimating = pCoder->bEstimateOnly;
  SaveCabacCoder(pCoder);
  pCoder->bEstimateOnly = true;
  const int32_t iBase = CabacBitPosition(pCoder) + (bCountPending ? pCoder->iPendingShift : 0);
  fWrite();
  const int32_t iBits = CabacBitPosition(pCoder) + (bCountPending ? pCoder->iPendingShift : 0) - iBase;
  RestoreCabacCoder(pCoder);
  pCoder->bEstimateOnly = bWasEstimating;
  return iBits;
}

// The coder before a macroblock, for coding the macroblock again: the registers, and the bytes
// before the cursor that a carry of the macroblock may still change (the last byte that is not
// 0xFF and the 0xFF run after it).
struct CabacStash {
  CabacRegisters sRegs;
  uint8_t* pCarryStop;  // null when every byte before the cursor is 0xFF (a carry leaves the buffer)
  uint8_t uiCarryStopValue;
};
void StashCabacCoder(const CabacEncoder* pCoder, CabacStash* pStash);
void PopCabacCoder(CabacEncoder* pCoder, const CabacStash& sStash);

// Initial states of the 484 contexts for a model (0 I slices, 1..3 P slices with cabac_init_idc
// 0..2) and slice QP. Contexts 460..483 (the non-standard syntax) start at state 0 MPS 1 with
// bNsSao, else at state 62 MPS 0. The tables are built once per process.
const uint8_t* CabacInitialStates(int32_t iModel, int32_t iQp, bool bNsSao);
// Loads the states of model (I slice ? 0 : cabac_init_idc + 1) at iQp; clears bEstimateOnly.
void LoadCabacContexts(CabacEncoder* pCoder, bool bISlice, int32_t iCabacInitIdc, int32_t iQp,
                       bool bNsSao);

// The standard's tables, shared with the bit-cost tables and the tests' decoder.
extern const uint8_t kCabacRangeLps[64][4];
extern const uint8_t kCabacTransIdxLps[64];
extern const uint8_t kCabacTransIdxMps[64];
// (m, n) of contexts 0..459 per model.
extern const int8_t kCabacInitMn[4][460][2];
// The next context byte ((pStateIdx << 1) | valMPS) after an MPS or an LPS bin.
struct CabacNextStates {
  uint8_t aMps[128];
  uint8_t aLps[128];
};
extern const CabacNextStates kCabacNextStates;
// What a decision reads for one context byte, side by side so that one row is reached from one
// base: rLPS by the range's quarter and the next context bytes, in eight bytes so that the row
// is a scaled index.
struct CabacStateStep {
  uint8_t aRangeLps[4];
  uint8_t uiNextMps;
  uint8_t uiNextLps;
  uint8_t aPad[2];
};
struct CabacStateSteps {
  CabacStateStep a[128];
};
extern const CabacStateSteps kCabacStateSteps;

// Most calls only apply the pending shift; the bytes go out in a routine of their own so that
// this part stays small enough to be inlined into every bin.
inline void CabacEncoder::UpdateLow() {
  if (iLowBits + iPendingShift <= 63) {
    uiLow <<= iPendingShift;
    iLowBits += iPendingShift;
    iPendingShift = 0;
    return;
  }
  WriteLowBytes();
}

// Inline: the residual writer codes most bins, and a call per bin cost as much as the bin.
inline void CabacEncoder::EncodeDecision(int32_t iCtx, uint32_t uiBin) {
  const uint32_t uiState = aState[iCtx];
  const CabacStateStep& sStep = kCabacStateSteps.a[uiState];
  const uint32_t uiQuarter = (uiRange >> 6) & 3;
  const uint32_t uiLps = sStep.aRangeLps[uiQuarter];
  if (((uiBin ^ uiState) & 1) == 0) {  // the MPS
    uiRange -= uiLps;
    if (uiRange < 256) {
      uiRange <<= 1;
      ++iPendingShift;
    }
    aState[iCtx] = sStep.uiNextMps;
    return;
  }
  aState[iCtx] = sStep.uiNextLps;
  UpdateLow();
  uiLow += uiRange - uiLps;
  iPendingShift = __builtin_clz(uiLps) - 23;  // rLPS is 6 or more: this brings it to 256..511
  uiRange = uiLps << iPendingShift;
}

// Inline with the decisions: signs and suffixes of the residual are coded between them.
inline void CabacEncoder::EncodeBypass(uint32_t uiBin) {
  ++iPendingShift;
  UpdateLow();
  uiLow += uiRange & (0u - (uiBin != 0 ? 1u : 0u));  // signs are random: no branch on them
}

}  // namespace h264enc
