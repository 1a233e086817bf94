// For tests: the macroblock layer of a CABAC I slice (I16x16 and I4x4 macroblocks, 4x4
// transforms) read as ITU-T H.264 clause 9.3 reads it, far enough to reach what follows the
// slice's last macroblock. Only the bins are followed; nothing is reconstructed.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "h264enc/core/cabac_test_decoder.h"

namespace h264enc_test {

// Walks macroblocks in raster order, pulling each syntax element from a shared bin decoder and
// keeping just the facts that later context choices need. ReadMbs sets the slice start, and ReadMb
// fills one Mb entry, which the macroblocks to its right and below then consult through Left and
// Top. Elements must be read in exact bitstream order, since every decoded bin changes the
// decoder's state. The decoder is held by reference and must outlive the reader.
class CabacIntraSliceReader {
 public:
  CabacIntraSliceReader(CabacBinDecoder* pDec, int32_t iMbWidth, int32_t iMbHeight)
      : d_(*pDec), w_(iMbWidth), a_(static_cast<size_t>(iMbWidth) * iMbHeight) {}

  // Macroblocks iFirst..iLast in raster order, with or without end_of_slice_flag between them.
  // False on anything this reader does not know (I_PCM).
  bool ReadMbs(int32_t iFirst, int32_t iLast, bool bEndFlags) {
    first_ = iFirst;
    for (int32_t m = iFirst; m <= iLast; ++m) {
      if (!ReadMb(m)) return false;
      // The flag must be 0 after every macroblock but iLast and 1 there; a mismatch ends the read.
      if (bEndFlags && d_.DecodeTerminate() != (m == iLast ? 1u : 0u)) return false;
    }
    return true;
  }
  int32_t I16x16Count() const { return i16_; }
  int32_t I4x4Count() const { return i4_; }

 private:
  struct Mb {
    bool bI16 = false;
    int32_t iCbpL = 0, iCbpC = 0, iChromaMode = 0;
    bool bDcY = false, bDcCb = false, bDcCr = false;
    int8_t aNzY[16] = {};  // raster 4x4 order
    int8_t aNzC[2][4] = {};
  };
  const Mb* Left(int32_t m) const {
    // The modulo test stops column 0 from taking the previous row's last macroblock as its left
    // neighbour.
    return m % w_ > 0 && m - 1 >= first_ ? &a_[static_cast<size_t>(m - 1)] : nullptr;
  }
  // With w_ 4 and first_ 2, macroblock 5 has no top neighbour (1 < 2), while 6 uses 2.
  const Mb* Top(int32_t m) const { return m - w_ >= first_ ? &a_[static_cast<size_t>(m - w_)] : nullptr; }

  using Nz = NzContexts<Mb>;
  // The final 1 makes a missing neighbour count as coded, the rule for intra macroblocks.
  int32_t Cond(const Mb* p, bool bValue) const { return Nz::Cond(p, bValue, 1); }
  int32_t LumaNzLeft(int32_t m, const Mb& c, int32_t r) const { return Nz::LumaLeft(c, Left(m), r, 1); }
  int32_t LumaNzTop(int32_t m, const Mb& c, int32_t r) const { return Nz::LumaTop(c, Top(m), r, 1); }
  int32_t ChromaNzLeft(int32_t m, const Mb& c, int32_t k, int32_t b) const {
    return Nz::ChromaLeft(c, Left(m), k, b, 1);
  }
  int32_t ChromaNzTop(int32_t m, const Mb& c, int32_t k, int32_t b) const {
    return Nz::ChromaTop(c, Top(m), k, b, 1);
  }

  bool ReadMb(int32_t m) {
    Mb& c = a_[static_cast<size_t>(m)];
    // Blocks skipped below must read as zero when later neighbours look at them.
    c = Mb();
    const Mb* l = Left(m);
    const Mb* t = Top(m);
    // mb_type, I slice.
    const int32_t iInc = (l != nullptr && l->bI16) + (t != nullptr && t->bI16);
    if (d_.DecodeDecision(3 + iInc) != 0) {
      if (d_.DecodeTerminate() != 0) return false;  // I_PCM
      c.bI16 = true;
      // I16x16 carries its coded block pattern inside mb_type, luma being all or nothing, so
      // CodedBlockPattern is not called for it.
      c.iCbpL = d_.DecodeDecision(6) != 0 ? 15 : 0;
      if (d_.DecodeDecision(7) != 0) c.iCbpC = d_.DecodeDecision(8) != 0 ? 2 : 1;
      d_.DecodeDecision(9);
      d_.DecodeDecision(10);
      ++i16_;
    } else {
      NeighbourSyntax<Mb>::SkipIntra4x4Modes(&d_);
      ++i4_;
    }
    c.iChromaMode = NeighbourSyntax<Mb>::IntraChromaMode(&d_, l, t);
    if (!c.bI16) {
      NeighbourSyntax<Mb>::CodedBlockPattern(&d_, l, t, &c);
    }
    // I16x16 goes on even with an empty pattern, because its delta and luma DC block are always
    // present.
    if (!c.bI16 && c.iCbpL == 0 && c.iCbpC == 0) {
      bPrevDelta_ = false;
      return true;
    }
    // mb_qp_delta: the increment follows the previous macroblock of the slice.
    const int32_t iDelta = d_.DecodeQpDelta(m > first_ && bPrevDelta_ ? 1 : 0);
    bPrevDelta_ = iDelta != 0;
    if (c.bI16) {
      const int32_t iCtx = 85 + Cond(l, l != nullptr && l->bDcY) + 2 * Cond(t, t != nullptr && t->bDcY);
      c.bDcY = NonZeroCount(d_.DecodeResidual(0, iCtx, 16)) > 0;
    }
    // Maps coding order to raster position: b = 4 gives r = 2, in the 8x8 block of pattern bit 1.
    static const int32_t kRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    for (int32_t b = 0; b < 16; ++b) {
      const int32_t r = kRaster[b];
      if (((c.iCbpL >> (b / 4)) & 1) == 0) continue;
      const int32_t iCat = c.bI16 ? 1 : 2;
      // For I4x4 block 0 with both neighbours missing: 85 + 8 + 1 + 2 = 96.
      const int32_t iCtx = 85 + (iCat == 1 ? 4 : 8) + LumaNzLeft(m, c, r) + 2 * LumaNzTop(m, c, r);
      c.aNzY[r] = static_cast<int8_t>(NonZeroCount(d_.DecodeResidual(iCat, iCtx, iCat == 1 ? 15 : 16)));
    }
    if (c.iCbpC > 0) {
      for (int32_t k = 0; k < 2; ++k) {
        const bool bL = l != nullptr && (k == 0 ? l->bDcCb : l->bDcCr);
        const bool bT = t != nullptr && (k == 0 ? t->bDcCb : t->bDcCr);
        const bool bCoded = NonZeroCount(d_.DecodeResidual(3, 85 + 12 + Cond(l, bL) + 2 * Cond(t, bT), 4)) > 0;
        (k == 0 ? c.bDcCb : c.bDcCr) = bCoded;
      }
    }
    // Pattern 1 means chroma DC only. Both DC blocks precede any AC block, hence the separate
    // loops.
    if (c.iCbpC == 2) {
      for (int32_t k = 0; k < 2; ++k) {
        for (int32_t b = 0; b < 4; ++b) {
          const int32_t iCtx = 85 + 16 + ChromaNzLeft(m, c, k, b) + 2 * ChromaNzTop(m, c, k, b);
          c.aNzC[k][b] = static_cast<int8_t>(NonZeroCount(d_.DecodeResidual(4, iCtx, 15)));
        }
      }
    }
    return true;
  }

  CabacBinDecoder& d_;
  int32_t w_;
  std::vector<Mb> a_;
  int32_t first_ = 0;
  bool bPrevDelta_ = false;
  int32_t i16_ = 0, i4_ = 0;
};

}  // namespace h264enc_test
