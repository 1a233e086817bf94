// For tests: the macroblock layer of a CABAC slice coded with intra block copy, read as the
// paired decoder reads it. In I slices every macroblock starts with mb_skip_flag and takes the P
// binarisation of mb_type; a skipped macroblock copies along the 16x16 block-vector predictor, a
// P16x16 one along predictor + 4 x the coded difference. In P slices the current picture is
// reference 1 after the previous picture: ref_idx is always coded, and a P16x16 macroblock of
// reference 1 is a copy; skipped and other inter macroblocks refer to the previous picture.
// Coded 4x4 luma blocks of I4x4 and P macroblocks carry a transform-skip flag. The copies and
// their residuals are rebuilt from a picture that holds the reconstruction before the loop filter.
#pragma once

#include <stdint.h>
#include <string.h>

#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "h264enc/core/cabac_test_decoder.h"

namespace h264enc_test {

class CabacIbcSliceReader {
 public:
  // kInter: a P-slice macroblock predicted from the previous picture.
  enum Kind { kSkip = 0, kI4x4 = 1, kI16x16 = 2, kCopy = 3, kInter = 4 };
  struct Mb {
    int32_t iKind = -1;  // -1 not in the slice
    int32_t iMvX = 0, iMvY = 0;    // quarter samples, copies only: the first block's
    int16_t aiMv[16][2] = {};      // per 4x4, raster, copies only
    int32_t iPart = 0;             // P macroblocks: 0 16x16, 1 16x8, 2 8x16, 3 8x8
    int32_t aiSub[4] = {};         // 8x8: 0 8x8, 1 8x4, 2 4x8, 3 4x4
    int32_t aiRef[4] = {};         // per 8x8; copies and skips of I slices hold 0, the current picture
    int16_t aiMvd[16][2] = {};     // per 4x4, raster, as the neighbours' contexts see them
    bool b8x8 = false;             // transform_size_8x8_flag
    int32_t iCbpL = 0, iCbpC = 0, iChromaMode = 0, iQp = 0;
    bool bDcY = false, bDcCb = false, bDcCr = false;
    int8_t aNzY[16] = {};  // raster 4x4 order
    int8_t aNzC[2][4] = {};
    int16_t aiLuma[16][16] = {};     // levels, raster block and raster position
    uint8_t abTs[16] = {};           // raster block: coded without transform
    int16_t aiCDc[2][4] = {};
    int16_t aiCAc[2][4][16] = {};    // raster position 1..15
  };

  // bPSlice: a P slice with one previous picture; bTransform8x8: the PPS's transform_8x8_mode_flag.
  CabacIbcSliceReader(CabacBinDecoder* pDec, int32_t iMbWidth, int32_t iMbHeight, int32_t iSliceQp,
                      bool bPSlice = false, bool bTransform8x8 = false)
      : d_(*pDec), w_(iMbWidth), qp_(iSliceQp), a_(static_cast<size_t>(iMbWidth) * iMbHeight), p_(bPSlice),
        t8x8_(bTransform8x8) {}

  // Macroblocks iFirst..iLast, with end_of_slice_flag between them unless offsets follow them;
  // false on what the encoder does not write (I_PCM, I8x8, copies mixed with other references or
  // with the 8x8 transform, references past the current picture).
  bool ReadMbs(int32_t iFirst, int32_t iLast, bool bEndFlags = true) {
    first_ = iFirst;
    for (int32_t m = iFirst; m <= iLast; ++m) {
      failed_ = m;
      if (!ReadMb(m)) return false;
      if (bEndFlags && d_.DecodeTerminate() != (m == iLast ? 1u : 0u)) return false;
    }
    failed_ = -1;
    return true;
  }
  // The macroblock the reading stopped at, -1 after success.
  int32_t FailedAt() const { return failed_; }
  const Mb& At(int32_t m) const { return a_[static_cast<size_t>(m)]; }

  // Macroblock m (of a picture iMbWidth macroblocks wide) of a copy or skip rebuilt from planes
  // (stride w, w/2) holding the pre-filter reconstruction; out: 256 luma then 64 Cb and 64 Cr
  // samples.
  static void RebuildMb(const Mb& b, int32_t m, int32_t iMbWidth, const uint8_t* const aPlanes[3], uint8_t aOut[384]) {
    const int32_t x = (m % iMbWidth) * 16, y = (m / iMbWidth) * 16, W = iMbWidth * 16;
    // Block by block along each block's vector: the copy of a partition is that of its blocks.
    for (int32_t k4 = 0; k4 < 16; ++k4) {
      const int32_t bx = (k4 & 3) * 4, by = (k4 >> 2) * 4;
      const int32_t mx = b.aiMv[k4][0], my = b.aiMv[k4][1];
      for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
          aOut[(by + r) * 16 + bx + c] = aPlanes[0][(y + by + (my >> 2) + r) * W + x + bx + (mx >> 2) + c];
        }
      }
      const int32_t xf = mx & 7, yf = my & 7, cx = (x + bx) / 2 + (mx >> 3), cy = (y + by) / 2 + (my >> 3);
      for (int32_t k = 0; k < 2; ++k) {
        const uint8_t* p = aPlanes[1 + k];
        for (int32_t r = 0; r < 2; ++r) {
          for (int32_t c = 0; c < 2; ++c) {
            const int32_t i = (cy + r) * (W / 2) + cx + c;
            const int32_t A = p[i], B = xf != 0 ? p[i + 1] : 0, C = yf != 0 ? p[i + W / 2] : 0;
            const int32_t D = xf != 0 && yf != 0 ? p[i + W / 2 + 1] : 0;
            aOut[256 + 64 * k + (by / 2 + r) * 8 + bx / 2 + c] = static_cast<uint8_t>(
                ((8 - xf) * (8 - yf) * A + xf * (8 - yf) * B + (8 - xf) * yf * C + xf * yf * D + 32) >> 6);
          }
        }
      }
    }
    if (b.iKind == kSkip) return;
    const int32_t q = b.iQp;
    for (int32_t r = 0; r < 16; ++r) {
      if (((b.iCbpL >> (((r >> 3) << 1) | ((r & 3) >> 1))) & 1) == 0) continue;
      uint8_t* pBlk = aOut + (r >> 2) * 64 + (r & 3) * 4;
      if (b.abTs[r] != 0) {
        // The residual itself: every value with the position-0 factor, (v + 8) >> 4 added.
        for (int32_t i = 0; i < 16; ++i) {
          const int32_t v = b.aiLuma[r][i] * Scale(q % 6, 0) * (1 << (q / 6));
          const int32_t s = pBlk[(i >> 2) * 16 + (i & 3)] + ((v + 8) >> 4);
          pBlk[(i >> 2) * 16 + (i & 3)] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
        }
        continue;
      }
      int32_t d[16];
      for (int32_t i = 0; i < 16; ++i) d[i] = b.aiLuma[r][i] * Scale(q % 6, i) * (1 << (q / 6));
      AddIdct(d, aOut + (r >> 2) * 64 + (r & 3) * 4, 16);
    }
    if (b.iCbpC == 0) return;
    const int32_t qc = ChromaQp(q);
    for (int32_t k = 0; k < 2; ++k) {
      const int16_t* c = b.aiCDc[k];
      const int32_t f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3],
                            c[0] - c[1] - c[2] + c[3]};
      for (int32_t j = 0; j < 4; ++j) {
        int32_t d[16];
        d[0] = (f[j] * 16 * Scale(qc % 6, 0) * (1 << (qc / 6))) >> 5;  // flat weights of 16
        for (int32_t i = 1; i < 16; ++i) {
          d[i] = (b.iCbpC == 2 ? b.aiCAc[k][j][i] : 0) * Scale(qc % 6, i) * (1 << (qc / 6));
        }
        AddIdct(d, aOut + 256 + 64 * k + (j >> 1) * 32 + (j & 1) * 4, 8);
      }
    }
  }

 private:
  static int32_t Scale(int32_t r6, int32_t i) {
    static const int32_t kV[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                     {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    const int32_t x = i & 3, y = i >> 2;
    return kV[r6][(x % 2 == 0 && y % 2 == 0) ? 0 : ((x % 2 == 1 && y % 2 == 1) ? 1 : 2)];
  }
  static int32_t ChromaQp(int32_t q) {
    static const int32_t kC[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                   36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    return q < 30 ? q : kC[q - 30];
  }
  // The standard's 4x4 inverse transform of raster values, added to the prediction in place.
  static void AddIdct(int32_t d[16], uint8_t* p, int32_t s) {
    int32_t t[16];
    for (int32_t r = 0; r < 4; ++r) {
      const int32_t* v = d + 4 * r;
      const int32_t e0 = v[0] + v[2], e1 = v[0] - v[2], e2 = (v[1] >> 1) - v[3], e3 = v[1] + (v[3] >> 1);
      t[4 * r] = e0 + e3;
      t[4 * r + 1] = e1 + e2;
      t[4 * r + 2] = e1 - e2;
      t[4 * r + 3] = e0 - e3;
    }
    for (int32_t c = 0; c < 4; ++c) {
      const int32_t e0 = t[c] + t[8 + c], e1 = t[c] - t[8 + c];
      const int32_t e2 = (t[4 + c] >> 1) - t[12 + c], e3 = t[4 + c] + (t[12 + c] >> 1);
      const int32_t o[4] = {e0 + e3, e1 + e2, e1 - e2, e0 - e3};
      for (int32_t r = 0; r < 4; ++r) {
        const int32_t v = p[r * s + c] + ((o[r] + 32) >> 6);
        p[r * s + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
  }

  const Mb* Nb(int32_t x, int32_t y, int32_t m) const {
    if (x < 0 || y < 0 || x >= w_) return nullptr;
    const int32_t n = y * w_ + x;
    return n >= first_ && n < m ? &a_[static_cast<size_t>(n)] : nullptr;
  }
  const Mb* Left(int32_t m) const { return Nb(m % w_ - 1, m / w_, m); }
  const Mb* Top(int32_t m) const { return Nb(m % w_, m / w_ - 1, m); }

  // Whether a macroblock refers to the current picture.
  bool Copies(const Mb* p) const { return p != nullptr && (p->iKind == kCopy || (!p_ && p->iKind == kSkip)); }
  bool IsInter(const Mb* p) const { return p != nullptr && (p->iKind == kCopy || p->iKind == kInter); }

  // A 4x4 block at (bx, by) of macroblock m's grid (-1..4), as the partition being read sees it:
  // missing outside the slice or picture and inside the macroblock before it is read.
  struct Nb4 {
    bool bAvail = false, bCur = false;
    int32_t x = 0, y = 0;
  };
  Nb4 Block(int32_t m, const Mb& c, const bool aDone[16], int32_t bx, int32_t by) const {
    Nb4 n;
    const Mb* p = &c;
    if (bx < 0 || bx > 3 || by < 0) {
      p = Nb(m % w_ + (bx < 0 ? -1 : (bx > 3 ? 1 : 0)), m / w_ + (by < 0 ? -1 : 0), m);
      if (p == nullptr) return n;
    } else if (!aDone[by * 4 + bx]) {
      return n;
    }
    const int32_t k4 = ((by + 4) & 3) * 4 + ((bx + 4) & 3);
    n.bAvail = true;
    n.bCur = Copies(p);
    n.x = p->aiMv[k4][0];
    n.y = p->aiMv[k4][1];
    return n;
  }

  // The block-vector predictor of a partition (iKind: 0 16x16, 1 16x8, 2 8x16, 3 8x8 or smaller):
  // neighbours that do not copy count as (-64, -64).
  void Predict(int32_t m, const Mb& c, const bool aDone[16], int32_t x4, int32_t y4, int32_t w4, int32_t iKind,
               int32_t* pX, int32_t* pY) const {
    const Nb4 A = Block(m, c, aDone, x4 - 1, y4);
    const Nb4 B = Block(m, c, aDone, x4, y4 - 1);
    Nb4 C = Block(m, c, aDone, x4 + w4, y4 - 1);
    if (!C.bAvail) C = Block(m, c, aDone, x4 - 1, y4 - 1);
    auto Take = [&](const Nb4& n) {
      *pX = n.bCur ? n.x : -64;
      *pY = n.bCur ? n.y : -64;
    };
    if (iKind == 1 && y4 == 0 && B.bCur) return Take(B);
    if (iKind == 1 && y4 != 0 && A.bCur) return Take(A);
    if (iKind == 2 && x4 == 0 && A.bCur) return Take(A);
    if (iKind == 2 && x4 != 0 && C.bCur) return Take(C);
    if (!B.bAvail && !C.bAvail && A.bAvail) return Take(A);
    const int32_t n = A.bCur + B.bCur + C.bCur;
    if (n == 1) return Take(A.bCur ? A : (B.bCur ? B : C));
    auto V = [](const Nb4& q, bool bX) { return q.bCur ? (bX ? q.x : q.y) : -64; };
    auto Med = [](int32_t a, int32_t b, int32_t d) { return std::max(std::min(a, b), std::min(std::max(a, b), d)); };
    *pX = Med(V(A, true), V(B, true), V(C, true));
    *pY = Med(V(A, false), V(B, false), V(C, false));
  }

  using Nz = NzContexts<Mb>;
  // A missing neighbour counts 1 for intra macroblocks only.
  int32_t Missing() const { return intra_ ? 1 : 0; }
  int32_t Cond(const Mb* p, bool bValue) const { return Nz::Cond(p, bValue, Missing()); }
  int32_t LumaNzLeft(int32_t m, const Mb& c, int32_t r) const { return Nz::LumaLeft(c, Left(m), r, Missing()); }
  int32_t LumaNzTop(int32_t m, const Mb& c, int32_t r) const { return Nz::LumaTop(c, Top(m), r, Missing()); }
  int32_t ChromaNzLeft(int32_t m, const Mb& c, int32_t k, int32_t b) const {
    return Nz::ChromaLeft(c, Left(m), k, b, Missing());
  }
  int32_t ChromaNzTop(int32_t m, const Mb& c, int32_t k, int32_t b) const {
    return Nz::ChromaTop(c, Top(m), k, b, Missing());
  }

  int32_t Flag8x8(const Mb* p) const { return p != nullptr && p->b8x8 ? 1 : 0; }

  // ref_idx (P slices) and the vector differences of every partition of an inter macroblock.
  bool ReadMotion(int32_t m, Mb* pCur) {
    Mb& c = *pCur;
    const Mb* l = Left(m);
    const Mb* t = Top(m);
    struct Part {
      int32_t x4, y4, w4, h4;
    };
    Part aParts[16];
    int32_t n = 0;
    if (c.iPart == 0) {
      aParts[n++] = {0, 0, 4, 4};
    } else if (c.iPart == 1) {
      aParts[n++] = {0, 0, 4, 2};
      aParts[n++] = {0, 2, 4, 2};
    } else if (c.iPart == 2) {
      aParts[n++] = {0, 0, 2, 4};
      aParts[n++] = {2, 0, 2, 4};
    } else {
      for (int32_t q = 0; q < 4; ++q) {
        const int32_t qx = (q & 1) * 2, qy = (q >> 1) * 2;
        switch (c.aiSub[q]) {
          case 0: aParts[n++] = {qx, qy, 2, 2}; break;
          case 1: aParts[n++] = {qx, qy, 2, 1}; aParts[n++] = {qx, qy + 1, 2, 1}; break;
          case 2: aParts[n++] = {qx, qy, 1, 2}; aParts[n++] = {qx + 1, qy, 1, 2}; break;
          default:
            for (int32_t i = 0; i < 4; ++i) aParts[n++] = {qx + (i & 1), qy + (i >> 1), 1, 1};
        }
      }
    }
    if (p_) {
      // One ref_idx per partition (per 8x8 for P8x8), each 8x8 block taking the one that covers it.
      static const int32_t kFirst8x8[4][4] = {{0}, {0, 2}, {0, 1}, {0, 1, 2, 3}};
      static const int32_t kCovers[4][4][4] = {{{0, 1, 2, 3}}, {{0, 1}, {2, 3}}, {{0, 2}, {1, 3}},
                                               {{0}, {1}, {2}, {3}}};
      const int32_t iRefs = c.iPart == 0 ? 1 : (c.iPart == 3 ? 4 : 2);
      const int32_t iCovered = c.iPart == 0 ? 4 : (c.iPart == 3 ? 1 : 2);
      for (int32_t i = 0; i < iRefs; ++i) {
        const int32_t b8 = kFirst8x8[c.iPart][i];
        const int32_t a = (b8 & 1) != 0 ? c.aiRef[b8 - 1] : (IsInter(l) ? l->aiRef[b8 + 1] : 0);
        const int32_t tt = (b8 & 2) != 0 ? c.aiRef[b8 - 2] : (IsInter(t) ? t->aiRef[b8 + 2] : 0);
        const int32_t iRef = d_.DecodeRefIdx((a > 0 ? 1 : 0) + (tt > 0 ? 2 : 0));
        if (iRef > 1) return false;
        for (int32_t k = 0; k < iCovered; ++k) c.aiRef[kCovers[c.iPart][i][k]] = iRef;
      }
      const bool bAnyCopy = (c.aiRef[0] | c.aiRef[1] | c.aiRef[2] | c.aiRef[3]) != 0;
      const bool bAllCopy = (c.aiRef[0] & c.aiRef[1] & c.aiRef[2] & c.aiRef[3]) != 0;
      if (bAnyCopy && !bAllCopy) return false;  // copies are whole macroblocks
      if (bAnyCopy) c.iKind = kCopy;
    }
    bool aDone[16] = {};
    for (int32_t i = 0; i < n; ++i) {
      const Part& pt = aParts[i];
      const int32_t iBlk = pt.y4 * 4 + pt.x4;
      int32_t aiSum[2];
      for (int32_t k = 0; k < 2; ++k) {
        const int32_t a = pt.x4 > 0 ? c.aiMvd[iBlk - 1][k] : (l != nullptr ? l->aiMvd[iBlk + 3][k] : 0);
        const int32_t b = pt.y4 > 0 ? c.aiMvd[iBlk - 4][k] : (t != nullptr ? t->aiMvd[iBlk + 12][k] : 0);
        aiSum[k] = std::abs(a) + std::abs(b);
      }
      const int32_t iDx = d_.DecodeMvdComponent(0, aiSum[0]);
      const int32_t iDy = d_.DecodeMvdComponent(1, aiSum[1]);
      // A copy codes whole samples; its neighbours see four times that.
      const int32_t iScale = c.iKind == kCopy ? 4 : 1;
      for (int32_t y = 0; y < pt.h4; ++y) {
        for (int32_t x = 0; x < pt.w4; ++x) {
          c.aiMvd[iBlk + 4 * y + x][0] = static_cast<int16_t>(iScale * iDx);
          c.aiMvd[iBlk + 4 * y + x][1] = static_cast<int16_t>(iScale * iDy);
        }
      }
      if (c.iKind == kCopy) {
        int32_t iPx = 0, iPy = 0;
        Predict(m, c, aDone, pt.x4, pt.y4, pt.w4, c.iPart, &iPx, &iPy);
        for (int32_t y = 0; y < pt.h4; ++y) {
          for (int32_t x = 0; x < pt.w4; ++x) {
            c.aiMv[iBlk + 4 * y + x][0] = static_cast<int16_t>(iPx + 4 * iDx);
            c.aiMv[iBlk + 4 * y + x][1] = static_cast<int16_t>(iPy + 4 * iDy);
          }
        }
      }
      for (int32_t y = 0; y < pt.h4; ++y) {
        for (int32_t x = 0; x < pt.w4; ++x) aDone[iBlk + 4 * y + x] = true;
      }
    }
    c.iMvX = c.aiMv[0][0];
    c.iMvY = c.aiMv[0][1];
    return true;
  }

  bool ReadMb(int32_t m) {
    static const uint8_t kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    Mb& c = a_[static_cast<size_t>(m)];
    c = Mb();
    const Mb* l = Left(m);
    const Mb* t = Top(m);
    const int32_t iSkipInc = (l != nullptr && l->iKind != kSkip) + (t != nullptr && t->iKind != kSkip);
    if (d_.DecodeDecision(11 + iSkipInc) != 0) {
      c.iKind = kSkip;
      c.iQp = qp_;
      if (!p_) {
        const bool aNone[16] = {};
        Predict(m, c, aNone, 0, 0, 4, 0, &c.iMvX, &c.iMvY);
        for (int16_t* v : c.aiMv) {
          v[0] = static_cast<int16_t>(c.iMvX);
          v[1] = static_cast<int16_t>(c.iMvY);
        }
      }
      bPrevDelta_ = false;
      return true;
    }
    // mb_type, P binarisation.
    if (d_.DecodeDecision(14) == 0) {
      if (d_.DecodeDecision(15) == 0) {
        c.iPart = d_.DecodeDecision(16) != 0 ? 3 : 0;
      } else {
        c.iPart = d_.DecodeDecision(17) != 0 ? 1 : 2;
      }
      if (c.iPart == 3) {
        for (int32_t& iSub : c.aiSub) {
          iSub = d_.DecodeDecision(21) != 0 ? 0 : (d_.DecodeDecision(22) == 0 ? 1 : (d_.DecodeDecision(23) != 0 ? 2 : 3));
        }
      }
      c.iKind = p_ ? kInter : kCopy;
    } else if (d_.DecodeDecision(17) == 0) {
      c.iKind = kI4x4;
    } else {
      if (d_.DecodeTerminate() != 0) return false;  // I_PCM
      c.iKind = kI16x16;
      c.iCbpL = d_.DecodeDecision(18) != 0 ? 15 : 0;
      if (d_.DecodeDecision(19) != 0) c.iCbpC = d_.DecodeDecision(19) != 0 ? 2 : 1;
      d_.DecodeDecision(20);
      d_.DecodeDecision(20);
    }
    intra_ = c.iKind == kI4x4 || c.iKind == kI16x16;
    if (intra_) {
      for (int32_t& r : c.aiRef) r = -1;
    }
    if (c.iKind == kI4x4 && t8x8_ && d_.DecodeDecision(399 + Flag8x8(l) + Flag8x8(t)) != 0) return false;  // I8x8
    if (c.iKind == kI4x4) {
      NeighbourSyntax<Mb>::SkipIntra4x4Modes(&d_);
    }
    if (intra_) {
      c.iChromaMode = NeighbourSyntax<Mb>::IntraChromaMode(&d_, l, t);
    } else if (!ReadMotion(m, &c)) {
      return false;
    }
    if (c.iKind != kI16x16) {
      NeighbourSyntax<Mb>::CodedBlockPattern(&d_, l, t, &c);
    }
    const bool bNoSubParts = c.iPart != 3 || (c.aiSub[0] | c.aiSub[1] | c.aiSub[2] | c.aiSub[3]) == 0;
    if (IsInter(&c) && t8x8_ && bNoSubParts && c.iCbpL != 0) {
      c.b8x8 = d_.DecodeDecision(399 + Flag8x8(l) + Flag8x8(t)) != 0;
      if (c.b8x8 && c.iKind == kCopy) return false;
    }
    if (c.iKind != kI16x16 && c.iCbpL == 0 && c.iCbpC == 0) {
      c.iQp = qp_;
      bPrevDelta_ = false;
      return true;
    }
    const int32_t iDelta = d_.DecodeQpDelta(m > first_ && bPrevDelta_ ? 1 : 0);
    bPrevDelta_ = iDelta != 0;
    qp_ = (qp_ + iDelta + 52) % 52;
    c.iQp = qp_;
    if (c.iKind == kI16x16) {
      const int32_t iCtx = 85 + Cond(l, l != nullptr && l->bDcY) + 2 * Cond(t, t != nullptr && t->bDcY);
      c.bDcY = NonZeroCount(d_.DecodeResidual(0, iCtx, 16)) > 0;
    }
    static const int32_t kRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    if (c.b8x8) {
      // Every coded 8x8 block: 64 levels without coded_block_flag; its count stands for its
      // four 4x4 blocks.
      for (int32_t b8 = 0; b8 < 4; ++b8) {
        if (((c.iCbpL >> b8) & 1) == 0) continue;
        const int8_t n = static_cast<int8_t>(NonZeroCount(d_.DecodeResidual(5, 0, 64)));
        for (int32_t i = 0; i < 4; ++i) c.aNzY[kRaster[4 * b8 + i]] = n;
      }
    }
    for (int32_t b = 0; b < 16; ++b) {
      const int32_t r = kRaster[b];
      if (c.b8x8 || ((c.iCbpL >> (b / 4)) & 1) == 0) continue;
      const int32_t iCat = c.iKind == kI16x16 ? 1 : 2;
      const int32_t iCtx = 85 + (iCat == 1 ? 4 : 8) + LumaNzLeft(m, c, r) + 2 * LumaNzTop(m, c, r);
      int32_t iTs = 0;
      const std::vector<int16_t> v = d_.DecodeResidual(iCat, iCtx, iCat == 1 ? 15 : 16, iCat == 2 ? &iTs : nullptr);
      c.aNzY[r] = static_cast<int8_t>(NonZeroCount(v));
      c.abTs[r] = iTs != 0 ? 1 : 0;
      // A transform-skip value k belongs to the raster position of a block turned by 180 degrees
      // and read in its own order.
      static const uint8_t kTsRaster[16] = {15, 14, 11, 10, 7, 13, 9, 12, 6, 3, 2, 5, 8, 4, 1, 0};
      for (size_t i = 0; i < v.size(); ++i) {
        c.aiLuma[r][iTs != 0 ? kTsRaster[i] : kZigzag[i + (iCat == 1 ? 1 : 0)]] = v[i];
      }
    }
    if (c.iCbpC > 0) {
      for (int32_t k = 0; k < 2; ++k) {
        const bool bL = l != nullptr && (k == 0 ? l->bDcCb : l->bDcCr);
        const bool bT = t != nullptr && (k == 0 ? t->bDcCb : t->bDcCr);
        const std::vector<int16_t> v = d_.DecodeResidual(3, 85 + 12 + Cond(l, bL) + 2 * Cond(t, bT), 4);
        for (int32_t i = 0; i < 4; ++i) c.aiCDc[k][i] = v[static_cast<size_t>(i)];
        (k == 0 ? c.bDcCb : c.bDcCr) = NonZeroCount(v) > 0;
      }
    }
    if (c.iCbpC == 2) {
      for (int32_t k = 0; k < 2; ++k) {
        for (int32_t b = 0; b < 4; ++b) {
          const int32_t iCtx = 85 + 16 + ChromaNzLeft(m, c, k, b) + 2 * ChromaNzTop(m, c, k, b);
          const std::vector<int16_t> v = d_.DecodeResidual(4, iCtx, 15);
          c.aNzC[k][b] = static_cast<int8_t>(NonZeroCount(v));
          for (size_t i = 0; i < v.size(); ++i) c.aiCAc[k][b][kZigzag[i + 1]] = v[i];
        }
      }
    }
    return true;
  }

  CabacBinDecoder& d_;
  int32_t w_;
  int32_t qp_;
  std::vector<Mb> a_;
  int32_t first_ = 0;
  int32_t failed_ = -1;
  bool bPrevDelta_ = false;
  bool intra_ = true;
  bool p_ = false;
  bool t8x8_ = false;
};

}  // namespace h264enc_test
