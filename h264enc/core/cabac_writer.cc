/*
 * Turns macroblock syntax elements into binary decisions and hands each one, with a context index,
 * to the CabacEncoder. Many indices are a base plus an increment taken from the left and top
 * macroblock records, where a missing neighbour adds nothing. Bins leave in bitstream order, so
 * calls cannot be rearranged. Of the writers, WriteMvdCabac alone also updates the current record.
 * A residual block is first reduced to a bit mask of its non-zero coefficients, which drives a
 * forward pass for positions and a backward pass for levels and signs.
 */
#include "h264enc/core/cabac_writer.h"

#include <string.h>

#include "h264enc/core/transform_skip.h"
#include "h264enc/dsp/transform_quant.h"

namespace h264enc {

const uint8_t kSig8x8Frame[63] = {
    0,  1,  2,  3,  4,  5,  5,  4,  4,  3,  3,  4,  4,  4,  5,  5,  4,  4,  4,  4,  3,
    3,  6,  7,  7,  7,  8,  9,  10, 9,  8,  7,  7,  6,  11, 12, 13, 11, 6,  7,  8,  9,
    14, 10, 9,  8,  6,  11, 12, 13, 11, 6,  9,  14, 10, 9,  11, 12, 13, 11, 14, 10, 12};
const uint8_t kLast8x8Frame[63] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};

namespace {

// Indexed by ECabacBlockCat and added to 105, 166 and 227 in WriteResidualBody. For 8x8 blocks
// that gives bases 402, 417 and 426, apart from the other categories.
const int32_t kSigCatOffset[6] = {0, 15, 29, 44, 47, 297};
const int32_t kLastCatOffset[6] = {0, 15, 29, 44, 47, 251};
const int32_t kLevelCatOffset[6] = {0, 10, 20, 30, 39, 199};

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// The context is the base plus the number of available neighbours that were not skipped. In a P
// slice with an inter macroblock to the left and a skipped one above it is 11 + 1 + 0 = 12.
void WriteSkipFlagCabac(CabacEncoder* c, const CabacNeighbours& n, bool bPSlice, bool bSkip) {
  const int32_t iBase = bPSlice ? 11 : 24;
  const int32_t a = n.pLeft != nullptr && n.pLeft->uiKind != kCabacMbSkip ? 1 : 0;
  const int32_t b = n.pTop != nullptr && n.pTop->uiKind != kCabacMbSkip ? 1 : 0;
  c->EncodeDecision(iBase + a + b, bSkip ? 1 : 0);
}

void WriteMbTypeIntraCabac(CabacEncoder* c, const CabacNeighbours& n, bool bPSlice, bool bI16x16,
                           int32_t iPredMode, int32_t iCbpL, int32_t iCbpC) {
  if (bPSlice) {
    c->EncodeDecision(14, 1);  // the intra prefix
    c->EncodeDecision(17, bI16x16 ? 1 : 0);
    if (!bI16x16) return;
    c->EncodeTerminate(0);  // not I_PCM
    c->EncodeDecision(18, iCbpL != 0 ? 1 : 0);
    c->EncodeDecision(19, iCbpC != 0 ? 1 : 0);
    if (iCbpC != 0) c->EncodeDecision(19, iCbpC == 2 ? 1 : 0);
    c->EncodeDecision(20, (iPredMode >> 1) & 1);
    c->EncodeDecision(20, iPredMode & 1);
    return;
  }
  const int32_t a = n.pLeft != nullptr && n.pLeft->uiKind != kCabacMbI4x4 ? 1 : 0;
  const int32_t b = n.pTop != nullptr && n.pTop->uiKind != kCabacMbI4x4 ? 1 : 0;
  c->EncodeDecision(3 + a + b, bI16x16 ? 1 : 0);
  if (!bI16x16) return;
  c->EncodeTerminate(0);
  c->EncodeDecision(6, iCbpL != 0 ? 1 : 0);
  c->EncodeDecision(7, iCbpC != 0 ? 1 : 0);
  if (iCbpC != 0) c->EncodeDecision(8, iCbpC == 2 ? 1 : 0);
  c->EncodeDecision(9, (iPredMode >> 1) & 1);
  c->EncodeDecision(10, iPredMode & 1);
}

// The second bin picks the context of the third: kind 1 writes 0, 1, 1 at contexts 14, 15, 17, and
// kind 3 writes 0, 0, 1 at 14, 15, 16.
void WriteMbTypePCabac(CabacEncoder* c, int32_t iPartKind) {
  static const uint8_t kBins[4][3] = {{0, 0, 0}, {0, 1, 1}, {0, 1, 0}, {0, 0, 1}};
  const uint8_t* b = kBins[iPartKind & 3];
  c->EncodeDecision(14, b[0]);
  c->EncodeDecision(15, b[1]);
  c->EncodeDecision(b[1] != 0 ? 17 : 16, b[2]);
}

// The codes are 1, 00, 011 and 010 for kinds 0 to 3, and no code is the start of another. Any
// other value is written as kind 3.
void WriteSubMbTypeCabac(CabacEncoder* c, int32_t iSubKind) {
  switch (iSubKind) {
    case 0:
      c->EncodeDecision(21, 1);
      break;
    case 1:
      c->EncodeDecision(21, 0);
      c->EncodeDecision(22, 0);
      break;
    case 2:
      c->EncodeDecision(21, 0);
      c->EncodeDecision(22, 1);
      c->EncodeDecision(23, 1);
      break;
    default:
      c->EncodeDecision(21, 0);
      c->EncodeDecision(22, 1);
      c->EncodeDecision(23, 0);
      break;
  }
}

// Writes iRef as that many ones and a closing zero. With iRef 2, a left reference above 0 and a
// top one of 0, the bins are 1 at 55, 1 at 58 and 0 at 59. The caller must store each index in
// aiRef before coding a block to the right of it or below it.
void WriteRefIdxCabac(CabacEncoder* c, const CabacNeighbours& n, const CabacMbState& sCur, int32_t b8,
                      int32_t iRef) {
  const int32_t x = b8 & 1, y = b8 >> 1;
  // Skipped and intra neighbours hold reference 0 or less.
  const int32_t l = x > 0 ? sCur.aiRef[b8 - 1] : (n.pLeft != nullptr && n.pLeft->uiKind == kCabacMbInter ? n.pLeft->aiRef[b8 + 1] : 0);
  const int32_t t = y > 0 ? sCur.aiRef[b8 - 2] : (n.pTop != nullptr && n.pTop->uiKind == kCabacMbInter ? n.pTop->aiRef[b8 + 2] : 0);
  int32_t iCtx = 54 + (l > 0 ? 1 : 0) + (t > 0 ? 2 : 0);
  for (int32_t i = 0; i < iRef; ++i) {
    c->EncodeDecision(iCtx, 1);
    iCtx = i == 0 ? 58 : 59;
  }
  c->EncodeDecision(iCtx, 0);
}

// Left-edge blocks look at column 3 of the left macroblock, top-edge blocks at row 3 of the one
// above. Block 4 adds block 7 of the left macroblock and block 0 of the current one. uiKind is not
// tested, so the differences stored in skipped and intra records count as they are.
int32_t MvdNeighbourSum(const CabacNeighbours& n, const CabacMbState& sCur, int32_t iBlk, int32_t iComp) {
  const int32_t bx = iBlk & 3, by = iBlk >> 2;
  int32_t s = 0;
  if (bx > 0) {
    s += Abs(sCur.aiMvd[iBlk - 1][iComp]);
  } else if (n.pLeft != nullptr) {
    s += Abs(n.pLeft->aiMvd[iBlk + 3][iComp]);
  }
  if (by > 0) {
    s += Abs(sCur.aiMvd[iBlk - 4][iComp]);
  } else if (n.pTop != nullptr) {
    s += Abs(n.pTop->aiMvd[iBlk + 12][iComp]);
  }
  return s;
}

void WriteMvdComponentCabac(CabacEncoder* c, int32_t iComp, int32_t iAbsSum, int32_t iValue) {
  const int32_t iBase = iComp == 0 ? 40 : 47;
  const int32_t a = Abs(iValue);
  c->EncodeDecision(iBase + (iAbsSum < 3 ? 0 : (iAbsSum <= 32 ? 1 : 2)), a != 0 ? 1 : 0);
  if (a == 0) return;
  static const uint8_t kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  // Magnitudes of 9 and up send nine ones in total, with no closing zero, and the rest as
  // Exp-Golomb of order 3: 11 leaves a suffix of 2.
  const int32_t iPrefix = a < 9 ? a : 9;
  for (int32_t i = 1; i < iPrefix; ++i) c->EncodeDecision(iBase + kInc[i], 1);
  if (a < 9) {
    c->EncodeDecision(iBase + kInc[a], 0);
  } else {
    c->EncodeExpGolombBypass(3, static_cast<uint32_t>(a - 9));
  }
  c->EncodeBypass(iValue < 0 ? 1 : 0);
}

void WriteMvdCabac(CabacEncoder* c, const CabacNeighbours& n, CabacMbState* pCur, int32_t iBlk,
                   int32_t iW4, int32_t iH4, int32_t iMvdX, int32_t iMvdY) {
  const int32_t aiV[2] = {iMvdX, iMvdY};
  for (int32_t k = 0; k < 2; ++k) WriteMvdComponentCabac(c, k, MvdNeighbourSum(n, *pCur, iBlk, k), aiV[k]);
  // Every covered block gets the difference, since later blocks may border on any part of the
  // partition. A 4 x 2 partition at iBlk 8 fills blocks 8 to 15; the index must stay below 16.
  for (int32_t y = 0; y < iH4; ++y) {
    for (int32_t x = 0; x < iW4; ++x) {
      pCur->aiMvd[iBlk + 4 * y + x][0] = static_cast<int16_t>(iMvdX);
      pCur->aiMvd[iBlk + 4 * y + x][1] = static_cast<int16_t>(iMvdY);
    }
  }
}

void WriteIntra4x4ModeCabac(CabacEncoder* c, bool bPredicted, int32_t iRem) {
  c->EncodeDecision(68, bPredicted ? 1 : 0);
  if (bPredicted) return;
  // Lowest bit first, unlike the I16x16 mode: iRem 6 is written as 0, 1, 1.
  for (int32_t i = 0; i < 3; ++i) c->EncodeDecision(69, (iRem >> i) & 1);
}

// Truncated unary up to 3: modes 0 to 3 become 0, 10, 110 and 111, the last without a closing
// zero.
void WriteChromaModeCabac(CabacEncoder* c, const CabacNeighbours& n, int32_t iMode) {
  const int32_t a = n.pLeft != nullptr && n.pLeft->uiChromaMode != 0 ? 1 : 0;
  const int32_t b = n.pTop != nullptr && n.pTop->uiChromaMode != 0 ? 1 : 0;
  c->EncodeDecision(64 + a + b, iMode > 0 ? 1 : 0);
  if (iMode == 0) return;
  c->EncodeDecision(67, iMode > 1 ? 1 : 0);
  if (iMode == 1) return;
  c->EncodeDecision(67, iMode > 2 ? 1 : 0);
}

// Blocks inside the macroblock take their neighbours' bits from iCbpL itself. With iCbpL 13, block
// 3 finds block 2 set and block 1 clear, so its bin is coded at 73 + 0 + 2 = 75.
void WriteCbpCabac(CabacEncoder* c, const CabacNeighbours& n, int32_t iCbpL, int32_t iCbpC) {
  for (int32_t b8 = 0; b8 < 4; ++b8) {
    const int32_t x = b8 & 1, y = b8 >> 1;
    // A neighbour block counts when its bit is clear; a missing macroblock does not count.
    int32_t a = 0, t = 0;
    if (x > 0) {
      a = (iCbpL >> (b8 - 1)) & 1 ? 0 : 1;
    } else if (n.pLeft != nullptr) {
      a = (n.pLeft->uiCbp >> (b8 + 1)) & 1 ? 0 : 1;
    }
    if (y > 0) {
      t = (iCbpL >> (b8 - 2)) & 1 ? 0 : 1;
    } else if (n.pTop != nullptr) {
      t = (n.pTop->uiCbp >> (b8 + 2)) & 1 ? 0 : 1;
    }
    c->EncodeDecision(73 + a + 2 * t, (iCbpL >> b8) & 1);
  }
  // Chroma counts the other way round from luma: a neighbour raises the context when it has chroma
  // coefficients. The second bin asks instead whether the neighbour's value was 2.
  const int32_t lc = n.pLeft != nullptr ? n.pLeft->uiCbp >> 4 : 0;
  const int32_t tc = n.pTop != nullptr ? n.pTop->uiCbp >> 4 : 0;
  c->EncodeDecision(77 + (lc != 0 ? 1 : 0) + 2 * (tc != 0 ? 1 : 0), iCbpC != 0 ? 1 : 0);
  if (iCbpC != 0) c->EncodeDecision(81 + (lc == 2 ? 1 : 0) + 2 * (tc == 2 ? 1 : 0), iCbpC == 2 ? 1 : 0);
}

// Folds the signed value into a unary count: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4. A delta of -1
// writes 1 at 60 + iIncrement, 1 at 62 and 0 at 63.
void WriteQpDeltaCabac(CabacEncoder* c, int32_t iDelta, int32_t iIncrement) {
  const uint32_t k = iDelta > 0 ? static_cast<uint32_t>(2 * iDelta - 1) : static_cast<uint32_t>(-2 * iDelta);
  int32_t iCtx = 60 + iIncrement;
  for (uint32_t i = 0; i < k; ++i) {
    c->EncodeDecision(iCtx, 1);
    iCtx = i == 0 ? 62 : 63;
  }
  c->EncodeDecision(iCtx, 0);
}

void WriteTransform8x8FlagCabac(CabacEncoder* c, const CabacNeighbours& n, bool bFlag) {
  const int32_t a = n.pLeft != nullptr && n.pLeft->bTransform8x8 ? 1 : 0;
  const int32_t b = n.pTop != nullptr && n.pTop->bTransform8x8 ? 1 : 0;
  c->EncodeDecision(399 + a + b, bFlag ? 1 : 0);
}

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Bit 15 of each 16-bit lane of w set when the lane is not zero: the add carries into bit 15
// from any of the low 15 bits, the or brings bit 15 itself.
inline uint64_t LaneNonZero(uint64_t w) {
  // A lane's sum is at most 0x7FFF + 0x7FFF = 0xFFFE, so no lane carries into the next.
  constexpr uint64_t kLow = 0x7FFF7FFF7FFF7FFFull;
  return (((w & kLow) + kLow) | w) & ~kLow;
}

// Four values, or three (the 16-bit lane past them left zero).
inline uint64_t LoadLanes(const int16_t* p, bool bThree) {
  uint64_t w = 0;
  if (bThree) {
    memcpy(&w, p, 3 * sizeof(int16_t));
  } else {
    memcpy(&w, p, 4 * sizeof(int16_t));
  }
  return w;
}

// The first kN (4, 15 or 16) values; no value past them is read. Word k leaves lane j's bit at
// 16j + 4k, and the product moves it to 48 + 4k + j; the other partial products land below bit
// 48 or above bit 63, each on a bit of its own, so nothing carries.
template <int32_t kN>
inline uint64_t NonZeroBitsUpTo16(const int16_t* p) {
  uint64_t x = LaneNonZero(LoadLanes(p, false)) >> 15;
  if (kN > 4) {
    x |= LaneNonZero(LoadLanes(p + 4, false)) >> 11;
    x |= LaneNonZero(LoadLanes(p + 8, false)) >> 7;
    x |= LaneNonZero(LoadLanes(p + 12, kN == 15)) >> 3;
  }
  // A lane at bit 16j has to move up by 48 - 15j, hence these four shifts. Value 6 is lane 2 of
  // word 1: bit 36 plus 18 is 54, which the final shift brings to bit 6.
  constexpr uint64_t kGather = 1ull << 48 | 1ull << 33 | 1ull << 18 | 1ull << 3;
  return (x * kGather) >> 48;
}
#else
template <int32_t kN>
inline uint64_t NonZeroBitsUpTo16(const int16_t* p) {
  uint64_t m = 0;
  for (int32_t i = 0; i < kN; ++i) m |= static_cast<uint64_t>(p[i] != 0 ? 1 : 0) << i;
  return m;
}
#endif

// The counts CabacBlockCount returns get a fixed-size gather. Others take the plain loop, where
// iCount above 64 would shift past the type.
inline uint64_t NonZeroBits(const int16_t* p, int32_t iCount) {
  switch (iCount) {
    case 4:
      return NonZeroBitsUpTo16<4>(p);
    case 15:
      return NonZeroBitsUpTo16<15>(p);
    case 16:
      return NonZeroBitsUpTo16<16>(p);
    case 64:
      return NonZeroBitsUpTo16<16>(p) | NonZeroBitsUpTo16<16>(p + 16) << 16 | NonZeroBitsUpTo16<16>(p + 32) << 32 |
             NonZeroBitsUpTo16<16>(p + 48) << 48;
    default:
      break;
  }
  uint64_t m = 0;
  for (int32_t i = 0; i < iCount; ++i) m |= static_cast<uint64_t>(p[i] != 0 ? 1 : 0) << i;
  return m;
}

}  // namespace

uint64_t CabacNonZeroBits(const int16_t* p, int32_t iCount) { return NonZeroBits(p, iCount); }

namespace {

// The block after coded_block_flag, one instance per category so that the context increments
// are fixed per instance. uiNz: the non-zero coefficients' bits; iLast: the highest of them.
template <int32_t kCat>
void WriteResidualBody(CabacEncoder* c, const int16_t* pCoeff, int32_t iCount, uint64_t uiNz, int32_t iLast) {
  const int32_t iSig = 105 + kSigCatOffset[kCat];
  const int32_t iLastCtx = 166 + kLastCatOffset[kCat];
  // One loop per run of zeros up to the next coded position, not a branch per position on its
  // flag. A last coefficient at the block's end is implied: no flags for it.
  auto SigInc = [](int32_t i) { return kCat == kCatLuma8x8 ? kSig8x8Frame[i] : (kCat == kCatChromaDc ? (i < 2 ? i : 2) : i); };
  auto LastInc = [](int32_t i) { return kCat == kCatLuma8x8 ? kLast8x8Frame[i] : (kCat == kCatChromaDc ? (i < 2 ? i : 2) : i); };
  // uiNz must not be zero, as __builtin_ctzll(0) is undefined; WriteResidualOfCat returns before
  // that. Chroma DC values 5, 0, -1, 0 give the mask 0101 and iLast 2: position 0 writes
  // significant, not last; position 1 not significant; position 2 significant, last.
  uint64_t m = uiNz;
  for (int32_t i = 0;;) {
    const int32_t p = __builtin_ctzll(m);
    for (; i < p; ++i) c->EncodeDecision(iSig + SigInc(i), 0);
    if (p == iCount - 1) break;
    c->EncodeDecision(iSig + SigInc(p), 1);
    c->EncodeDecision(iLastCtx + LastInc(p), p == iLast ? 1 : 0);
    if (p == iLast) break;
    m &= m - 1;
    i = p + 1;
  }
  const int32_t iLevel = 227 + kLevelCatOffset[kCat];
  // Chroma DC has nine level contexts, offsets 30 to 38, where the others have ten. A cap of 4
  // would reach 39, the first one of chroma AC.
  const int32_t iGt1Cap = kCat == kCatChromaDc ? 3 : 4;
  int32_t iEq1 = 0, iGt1 = 0;
  // Levels go from the highest position down. In the 5, 0, -1, 0 example -1 comes first: 0 at
  // iLevel + 1 and sign 1. Then 5 has a = 4: a 1 at iLevel + 2, three ones and a zero at iLevel +
  // 5, and sign 0.
  for (uint64_t m = uiNz; m != 0;) {
    const int32_t i = 63 - __builtin_clzll(m);
    m &= ~(1ull << i);
    const int32_t v = pCoeff[i];
    const int32_t a = Abs(v) - 1;
    c->EncodeDecision(iLevel + (iGt1 != 0 ? 0 : (1 + iEq1 < 4 ? 1 + iEq1 : 4)), a > 0 ? 1 : 0);
    if (a > 0) {
      const int32_t iCtx = iLevel + 5 + (iGt1 < iGt1Cap ? iGt1 : iGt1Cap);
      // From a = 14 on the prefix is fourteen ones, counting the bin above, and the remainder
      // follows as Exp-Golomb. A level of 21 has a = 20 and a remainder of 6.
      const int32_t iPrefix = a < 14 ? a : 14;
      for (int32_t k = 1; k < iPrefix; ++k) c->EncodeDecision(iCtx, 1);
      if (a < 14) {
        c->EncodeDecision(iCtx, 0);
      } else {
        c->EncodeExpGolombBypass(0, static_cast<uint32_t>(a - 14));
      }
      ++iGt1;
    } else {
      ++iEq1;
    }
    c->EncodeBypass(v < 0 ? 1 : 0);
  }
}

// coded_block_flag, the transform-skip flag and the body of a block of category kCat.
template <int32_t kCat>
inline void WriteResidualOfCat(CabacEncoder* c, int32_t iCbfCtx, const int16_t* pCoeff, int32_t iCount,
                               bool bTsFlagCoded) {
  const uint64_t uiNz = NonZeroBits(pCoeff, iCount);
  const int32_t iLast = uiNz != 0 ? 63 - __builtin_clzll(uiNz) : -1;
  if (kCat != kCatLuma8x8) {
    c->EncodeDecision(iCbfCtx, iLast >= 0 ? 1 : 0);
    if (iLast < 0) return;
    // Placed after the return so that an empty block carries no such flag.
    if (bTsFlagCoded) c->EncodeDecision(kTsCtxFlag, 0);
  } else if (iLast < 0) {
    return;  // an 8x8 block without coefficients is not coded (its cbp bit is clear)
  }
  WriteResidualBody<kCat>(c, pCoeff, iCount, uiNz, iLast);
}

}  // namespace

// Turns the run-time category into a template argument. Values outside 0..4 are taken as 8x8
// blocks, for which iCbfCtx and bTsFlagCoded have no effect.
void WriteResidualCabac(CabacEncoder* c, int32_t iCat, int32_t iCbfCtx, const int16_t* pCoeff,
                        int32_t iCount, bool bTsFlagCoded) {
  switch (iCat) {
    case kCatLumaDc:
      WriteResidualOfCat<kCatLumaDc>(c, iCbfCtx, pCoeff, iCount, bTsFlagCoded);
      break;
    case kCatLumaAc:
      WriteResidualOfCat<kCatLumaAc>(c, iCbfCtx, pCoeff, iCount, bTsFlagCoded);
      break;
    case kCatLuma4x4:
      WriteResidualOfCat<kCatLuma4x4>(c, iCbfCtx, pCoeff, iCount, bTsFlagCoded);
      break;
    case kCatChromaDc:
      WriteResidualOfCat<kCatChromaDc>(c, iCbfCtx, pCoeff, iCount, bTsFlagCoded);
      break;
    case kCatChromaAc:
      WriteResidualOfCat<kCatChromaAc>(c, iCbfCtx, pCoeff, iCount, bTsFlagCoded);
      break;
    default:
      WriteResidualOfCat<kCatLuma8x8>(c, iCbfCtx, pCoeff, iCount, bTsFlagCoded);
      break;
  }
}

template <int32_t kCat>
void WriteResidualBlockCabac(CabacEncoder* c, int32_t iCbfCtx, const int16_t* pCoeff, bool bTsFlagCoded) {
  WriteResidualOfCat<kCat>(c, iCbfCtx, pCoeff, CabacBlockCount(kCat), bTsFlagCoded);
}
// The header only declares the template, so each category has to be instantiated here; a caller
// naming an unlisted one would fail to link.
template void WriteResidualBlockCabac<kCatLumaDc>(CabacEncoder*, int32_t, const int16_t*, bool);
template void WriteResidualBlockCabac<kCatLumaAc>(CabacEncoder*, int32_t, const int16_t*, bool);
template void WriteResidualBlockCabac<kCatLuma4x4>(CabacEncoder*, int32_t, const int16_t*, bool);
template void WriteResidualBlockCabac<kCatChromaDc>(CabacEncoder*, int32_t, const int16_t*, bool);
template void WriteResidualBlockCabac<kCatChromaAc>(CabacEncoder*, int32_t, const int16_t*, bool);
template void WriteResidualBlockCabac<kCatLuma8x8>(CabacEncoder*, int32_t, const int16_t*, bool);

}  // namespace h264enc
