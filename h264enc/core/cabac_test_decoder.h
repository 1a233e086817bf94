// For tests: the arithmetic decoding engine of the standard (initialisation, DecodeDecision,
// DecodeBypass, DecodeTerminate with RenormD) and the inverse binarisations of the elements
// the encoder writes, so single elements can be taken back out of the coder's bytes.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "h264enc/core/cabac_encoder.h"
#include "h264enc/core/cabac_writer.h"

namespace h264enc_test {

class CabacBinDecoder {
 public:
  // Starts at the first byte with the same initial states the encoder loaded.
  CabacBinDecoder(const uint8_t* pData, size_t iSize, const uint8_t* pStates) : p_(pData), n_(iSize) {
    memcpy(aState_, pStates, sizeof(aState_));
    uiRange_ = 510;
    uiOffset_ = ReadBits(9);
  }

  uint32_t DecodeDecision(int32_t iCtx) {
    uint32_t s = aState_[iCtx] >> 1, v = aState_[iCtx] & 1;
    const uint32_t uiLps = h264enc::kCabacRangeLps[s][(uiRange_ >> 6) & 3];
    uiRange_ -= uiLps;
    uint32_t b = 0;
    if (uiOffset_ >= uiRange_) {
      b = 1 - v;
      uiOffset_ -= uiRange_;
      uiRange_ = uiLps;
      if (s == 0) v = 1 - v;
      s = h264enc::kCabacTransIdxLps[s];
    } else {
      b = v;
      s = h264enc::kCabacTransIdxMps[s];
    }
    aState_[iCtx] = static_cast<uint8_t>((s << 1) | v);
    Renorm();
    return b;
  }
  uint32_t DecodeBypass() {
    uiOffset_ = (uiOffset_ << 1) | ReadBits(1);
    if (uiOffset_ >= uiRange_) {
      uiOffset_ -= uiRange_;
      return 1;
    }
    return 0;
  }
  uint32_t DecodeTerminate() {
    uiRange_ -= 2;
    if (uiOffset_ >= uiRange_) return 1;
    Renorm();
    return 0;
  }
  // Bits read past the end of the data (zeros supplied).
  bool ReadPastEnd() const { return bPastEnd_; }
  size_t BitsRead() const { return iBit_; }

  // Inverse binarisations.
  int32_t DecodeUnary(int32_t iFirstCtx, int32_t iSecondCtx, int32_t iRestCtx) {
    int32_t k = 0;
    int32_t iCtx = iFirstCtx;
    while (DecodeDecision(iCtx) != 0) {
      ++k;
      iCtx = k == 1 ? iSecondCtx : iRestCtx;
    }
    return k;
  }
  uint32_t DecodeExpGolombBypass(int32_t k) {
    uint32_t v = 0;
    while (DecodeBypass() != 0) {
      v += 1u << k;
      ++k;
    }
    while (k-- > 0) v += DecodeBypass() << k;
    return v;
  }
  int32_t DecodeMvdComponent(int32_t iComp, int32_t iAbsSum) {
    const int32_t iBase = iComp == 0 ? 40 : 47;
    if (DecodeDecision(iBase + (iAbsSum < 3 ? 0 : (iAbsSum <= 32 ? 1 : 2))) == 0) return 0;
    static const int32_t kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    int32_t a = 1;
    while (a < 9 && DecodeDecision(iBase + kInc[a]) != 0) ++a;
    if (a >= 9) a = 9 + static_cast<int32_t>(DecodeExpGolombBypass(3));
    return DecodeBypass() != 0 ? -a : a;
  }
  int32_t DecodeRefIdx(int32_t iFirstInc) { return DecodeUnary(54 + iFirstInc, 58, 59); }
  int32_t DecodeQpDelta(int32_t iIncrement) {
    const int32_t k = DecodeUnary(60 + iIncrement, 62, 63);
    return (k & 1) != 0 ? (k + 1) / 2 : -(k / 2);
  }
  // A residual block of iCount coefficients (coded_block_flag first unless 8x8).
  // pTsFlag: the block's transform-skip flag follows coded_block_flag (read into it); a block
  // with the flag set is a transform-skip block of 16 values, returned in coding order.
  std::vector<int16_t> DecodeResidual(int32_t iCat, int32_t iCbfCtx, int32_t iCount, int32_t* pTsFlag = nullptr) {
    static const int32_t kSig[6] = {0, 15, 29, 44, 47, 297};
    static const int32_t kLast[6] = {0, 15, 29, 44, 47, 251};
    static const int32_t kLevel[6] = {0, 10, 20, 30, 39, 199};
    std::vector<int16_t> a(static_cast<size_t>(iCount), 0);
    if (pTsFlag != nullptr) *pTsFlag = 0;
    if (iCat != h264enc::kCatLuma8x8 && DecodeDecision(iCbfCtx) == 0) return a;
    if (pTsFlag != nullptr) *pTsFlag = static_cast<int32_t>(DecodeDecision(460));
    if (pTsFlag != nullptr && *pTsFlag != 0) return DecodeTransformSkipValues();
    std::vector<bool> bSig(static_cast<size_t>(iCount), false);
    int32_t iNum = 0;
    int32_t i = 0;
    for (; i < iCount - 1; ++i) {
      const int32_t iSigInc = iCat == 5 ? h264enc::kSig8x8Frame[i] : (iCat == 3 ? (i < 2 ? i : 2) : i);
      const int32_t iLastInc = iCat == 5 ? h264enc::kLast8x8Frame[i] : (iCat == 3 ? (i < 2 ? i : 2) : i);
      if (DecodeDecision(105 + kSig[iCat] + iSigInc) == 0) continue;
      bSig[i] = true;
      ++iNum;
      if (DecodeDecision(166 + kLast[iCat] + iLastInc) != 0) break;
    }
    if (i == iCount - 1) bSig[i] = true;
    int32_t iEq1 = 0, iGt1 = 0;
    const int32_t iCap = iCat == 3 ? 3 : 4;
    for (int32_t j = iCount - 1; j >= 0; --j) {
      if (!bSig[j]) continue;
      const int32_t iBase = 227 + kLevel[iCat];
      int32_t v = 1;
      if (DecodeDecision(iBase + (iGt1 != 0 ? 0 : (1 + iEq1 < 4 ? 1 + iEq1 : 4))) != 0) {
        const int32_t iCtx = iBase + 5 + (iGt1 < iCap ? iGt1 : iCap);
        int32_t k = 1;
        while (k < 14 && DecodeDecision(iCtx) != 0) ++k;
        if (k >= 14) k = 14 + static_cast<int32_t>(DecodeExpGolombBypass(0));
        v = k + 1;
        ++iGt1;
      } else {
        ++iEq1;
      }
      a[static_cast<size_t>(j)] = static_cast<int16_t>(DecodeBypass() != 0 ? -v : v);
    }
    return a;
  }

  // The body of a transform-skip block after its flag: the significance of each of the 16
  // positions (ctx 463 for the first, else 462 + the significant ones among two earlier
  // positions; the last position is implied when nothing came before it), then the levels from
  // the last significant position back to the first: up to 14 unary bins at 465 + i, an order-2
  // Exp-Golomb suffix for 15 and more, the sign at 461.
  std::vector<int16_t> DecodeTransformSkipValues() {
    static const int32_t kPair[16][2] = {{0, 0},  {0, 0}, {0, 1}, {1, 2},  {2, 3},   {1, 3},   {3, 5},  {5, 6},
                                         {3, 4},  {4, 8}, {8, 9}, {6, 8},  {6, 7},   {11, 12}, {10, 11}, {13, 14}};
    std::vector<int16_t> a(16, 0);
    bool bSig[16] = {};
    bool bAny = false;
    for (int32_t p = 0; p < 16; ++p) {
      if (p == 15 && !bAny) {
        bSig[p] = true;
        break;
      }
      const int32_t iCtx = p == 0 ? 463 : 462 + bSig[kPair[p][0]] + bSig[kPair[p][1]];
      bSig[p] = DecodeDecision(iCtx) != 0;
      bAny = bAny || bSig[p];
    }
    for (int32_t p = 15; p >= 0; --p) {
      if (!bSig[p]) continue;
      int32_t iOnes = 0;
      while (iOnes < 14 && DecodeDecision(465 + iOnes) != 0) ++iOnes;
      const int32_t v = iOnes < 14 ? iOnes + 1 : 15 + static_cast<int32_t>(DecodeExpGolombBypass(2));
      a[static_cast<size_t>(p)] = static_cast<int16_t>(DecodeDecision(461) != 0 ? -v : v);
    }
    return a;
  }

 private:
  uint32_t ReadBits(int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
      uint32_t b = 0;
      if (iBit_ / 8 < n_) {
        b = (p_[iBit_ / 8] >> (7 - iBit_ % 8)) & 1;
      } else {
        bPastEnd_ = true;
      }
      ++iBit_;
      v = (v << 1) | b;
    }
    return v;
  }
  void Renorm() {
    while (uiRange_ < 256) {
      uiRange_ <<= 1;
      uiOffset_ = (uiOffset_ << 1) | ReadBits(1);
    }
  }

  const uint8_t* p_;
  size_t n_;
  size_t iBit_ = 0;
  bool bPastEnd_ = false;
  uint32_t uiRange_ = 510;
  uint32_t uiOffset_ = 0;
  uint8_t aState_[h264enc::kCabacContextCount];
};

// The coded_block_flag context increments a macroblock reader takes from neighbouring blocks.
// Mb holds aNzY[16] (raster 4x4 blocks) and aNzC[2][4]; l and t are the left and top macroblocks
// of the slice, or null; iMissing is what a missing neighbour counts.
template <typename Mb>
struct NzContexts {
  static int32_t Cond(const Mb* p, bool bValue, int32_t iMissing) { return p == nullptr ? iMissing : (bValue ? 1 : 0); }
  static int32_t LumaLeft(const Mb& c, const Mb* l, int32_t r, int32_t iMissing) {
    if (r % 4 > 0) return c.aNzY[r - 1] != 0;
    return Cond(l, l != nullptr && l->aNzY[r + 3] != 0, iMissing);
  }
  static int32_t LumaTop(const Mb& c, const Mb* t, int32_t r, int32_t iMissing) {
    if (r >= 4) return c.aNzY[r - 4] != 0;
    return Cond(t, t != nullptr && t->aNzY[r + 12] != 0, iMissing);
  }
  static int32_t ChromaLeft(const Mb& c, const Mb* l, int32_t k, int32_t b, int32_t iMissing) {
    if (b % 2 > 0) return c.aNzC[k][b - 1] != 0;
    return Cond(l, l != nullptr && l->aNzC[k][b + 1] != 0, iMissing);
  }
  static int32_t ChromaTop(const Mb& c, const Mb* t, int32_t k, int32_t b, int32_t iMissing) {
    if (b >= 2) return c.aNzC[k][b - 2] != 0;
    return Cond(t, t != nullptr && t->aNzC[k][b + 2] != 0, iMissing);
  }
};

// Syntax elements whose contexts come from the left and top macroblocks (null when missing).
// Mb holds iChromaMode, iCbpL and iCbpC.
template <typename Mb>
struct NeighbourSyntax {
  // The sixteen intra 4x4 modes, read and dropped: the readers rebuild no intra prediction.
  static void SkipIntra4x4Modes(CabacBinDecoder* d) {
    for (int32_t b = 0; b < 16; ++b) {
      if (d->DecodeDecision(68) == 0) {
        for (int32_t k = 0; k < 3; ++k) d->DecodeDecision(69);
      }
    }
  }
  static int32_t IntraChromaMode(CabacBinDecoder* d, const Mb* l, const Mb* t) {
    const int32_t iC = (l != nullptr && l->iChromaMode != 0) + (t != nullptr && t->iChromaMode != 0);
    int32_t v = 0;
    if (d->DecodeDecision(64 + iC) != 0) {
      v = 1;
      while (v < 3 && d->DecodeDecision(67) != 0) ++v;
    }
    return v;
  }
  // coded_block_pattern into c: the luma bit of each 8x8 block, then the chroma field.
  static void CodedBlockPattern(CabacBinDecoder* d, const Mb* l, const Mb* t, Mb* c) {
    for (int32_t b8 = 0; b8 < 4; ++b8) {
      int32_t a = 0, tt = 0;
      if (b8 % 2 == 1) {
        a = ((c->iCbpL >> (b8 - 1)) & 1) == 0;
      } else if (l != nullptr) {
        a = ((l->iCbpL >> (b8 + 1)) & 1) == 0;
      }
      if (b8 >= 2) {
        tt = ((c->iCbpL >> (b8 - 2)) & 1) == 0;
      } else if (t != nullptr) {
        tt = ((t->iCbpL >> (b8 + 2)) & 1) == 0;
      }
      if (d->DecodeDecision(73 + a + 2 * tt) != 0) c->iCbpL |= 1 << b8;
    }
    const int32_t a = l != nullptr && l->iCbpC != 0, tt = t != nullptr && t->iCbpC != 0;
    if (d->DecodeDecision(77 + a + 2 * tt) != 0) {
      const int32_t a2 = l != nullptr && l->iCbpC == 2, t2 = t != nullptr && t->iCbpC == 2;
      c->iCbpC = d->DecodeDecision(81 + a2 + 2 * t2) != 0 ? 2 : 1;
    }
  }
};

inline int32_t NonZeroCount(const std::vector<int16_t>& v) {
  int32_t n = 0;
  for (int16_t x : v) n += x != 0;
  return n;
}

}  // namespace h264enc_test
