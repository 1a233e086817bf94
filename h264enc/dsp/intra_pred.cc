#include "h264enc/dsp/intra_pred.h"

#include <string.h>

#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"

namespace h264enc {

namespace {

int32_t TopSum(const uint8_t* pRef, int32_t iStride, int32_t n) {
  int32_t s = 0;
  for (int32_t x = 0; x < n; ++x) s += pRef[x - iStride];
  return s;
}

int32_t LeftSum(const uint8_t* pRef, int32_t iStride, int32_t n) {
  int32_t s = 0;
  for (int32_t y = 0; y < n; ++y) s += pRef[y * iStride - 1];
  return s;
}

// Square blocks of side n.
template <int32_t n>
void PredV(uint8_t* p, const uint8_t* r, int32_t s) {
  for (int32_t y = 0; y < n; ++y) memcpy(p + n * y, r - s, n);
}

template <int32_t n>
void PredH(uint8_t* p, const uint8_t* r, int32_t s) {
  for (int32_t y = 0; y < n; ++y) memset(p + n * y, r[y * s - 1], n);
}

template <int32_t n>
void PredFill(uint8_t* p, int32_t v) {
  memset(p, v, n * n);
}

// n is 16 or 4: log2(2n) is the shift of the two-sided DC.
template <int32_t n, int32_t iShift>
void PredDc(uint8_t* p, const uint8_t* r, int32_t s) {
  PredFill<n>(p, (TopSum(r, s, n) + LeftSum(r, s, n) + n) >> iShift);
}

template <int32_t n, int32_t iShift>
void PredDcLeft(uint8_t* p, const uint8_t* r, int32_t s) {
  PredFill<n>(p, (LeftSum(r, s, n) + n / 2) >> iShift);
}

template <int32_t n, int32_t iShift>
void PredDcTop(uint8_t* p, const uint8_t* r, int32_t s) {
  PredFill<n>(p, (TopSum(r, s, n) + n / 2) >> iShift);
}

template <int32_t n>
void PredDc128(uint8_t* p, const uint8_t*, int32_t) {
  PredFill<n>(p, 128);
}

// One 4x4 quarter of the chroma DC prediction.
void FillQuarter(uint8_t* p, int32_t qx, int32_t qy, int32_t v) {
  for (int32_t y = 0; y < 4; ++y) memset(p + 8 * (4 * qy + y) + 4 * qx, v, 4);
}

// The 4x4 neighbours: t[0] the corner, t[1..8] the row above with its top-right part; l[0] the
// corner, l[1..4] the left column. Only what the mode reads is loaded.
struct Neighbours4x4 {
  int32_t t[9];
  int32_t l[5];
  int32_t T(int32_t x) const { return t[1 + x]; }  // x = -1..7
  int32_t L(int32_t y) const { return l[1 + y]; }  // y = -1..3
};

Neighbours4x4 LoadTop(const uint8_t* r, int32_t s, bool bTopRight) {
  Neighbours4x4 n = {};
  for (int32_t x = 0; x < 4; ++x) n.t[1 + x] = r[x - s];
  for (int32_t x = 4; x < 8; ++x) n.t[1 + x] = bTopRight ? r[x - s] : n.t[4];
  return n;
}

Neighbours4x4 LoadAll(const uint8_t* r, int32_t s) {
  Neighbours4x4 n = LoadTop(r, s, false);
  n.t[0] = n.l[0] = r[-s - 1];
  for (int32_t y = 0; y < 4; ++y) n.l[1 + y] = r[y * s - 1];
  return n;
}

int32_t Tap3(int32_t a, int32_t b, int32_t c) { return (a + 2 * b + c + 2) >> 2; }
int32_t Tap2(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

void DiagonalDownLeft(uint8_t* p, const Neighbours4x4& n) {
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      p[4 * y + x] = static_cast<uint8_t>(x == 3 && y == 3 ? (n.T(6) + 3 * n.T(7) + 2) >> 2
                                                           : Tap3(n.T(x + y), n.T(x + y + 1), n.T(x + y + 2)));
    }
  }
}

void VerticalLeft(uint8_t* p, const Neighbours4x4& n) {
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const int32_t i = x + (y >> 1);
      p[4 * y + x] = static_cast<uint8_t>((y & 1) == 0 ? Tap2(n.T(i), n.T(i + 1)) : Tap3(n.T(i), n.T(i + 1), n.T(i + 2)));
    }
  }
}

}  // namespace

// The entries that the templates above serve, under their own names.
void Pred16x16VC(uint8_t* p, const uint8_t* r, int32_t s) { PredV<16>(p, r, s); }
void Pred16x16HC(uint8_t* p, const uint8_t* r, int32_t s) { PredH<16>(p, r, s); }
void Pred16x16DcC(uint8_t* p, const uint8_t* r, int32_t s) { PredDc<16, 5>(p, r, s); }
void Pred16x16DcLeftC(uint8_t* p, const uint8_t* r, int32_t s) { PredDcLeft<16, 4>(p, r, s); }
void Pred16x16DcTopC(uint8_t* p, const uint8_t* r, int32_t s) { PredDcTop<16, 4>(p, r, s); }
void Pred16x16Dc128C(uint8_t* p, const uint8_t* r, int32_t s) { PredDc128<16>(p, r, s); }
void Pred4x4VC(uint8_t* p, const uint8_t* r, int32_t s) { PredV<4>(p, r, s); }
void Pred4x4HC(uint8_t* p, const uint8_t* r, int32_t s) { PredH<4>(p, r, s); }
void Pred4x4DcC(uint8_t* p, const uint8_t* r, int32_t s) { PredDc<4, 3>(p, r, s); }
void Pred4x4DcLeftC(uint8_t* p, const uint8_t* r, int32_t s) { PredDcLeft<4, 2>(p, r, s); }
void Pred4x4DcTopC(uint8_t* p, const uint8_t* r, int32_t s) { PredDcTop<4, 2>(p, r, s); }
void Pred4x4Dc128C(uint8_t* p, const uint8_t* r, int32_t s) { PredDc128<4>(p, r, s); }
void PredChromaVC(uint8_t* p, const uint8_t* r, int32_t s) { PredV<8>(p, r, s); }
void PredChromaHC(uint8_t* p, const uint8_t* r, int32_t s) { PredH<8>(p, r, s); }
void PredChromaDc128C(uint8_t* p, const uint8_t* r, int32_t s) { PredDc128<8>(p, r, s); }

void Pred16x16PlaneC(uint8_t* p, const uint8_t* r, int32_t s) {
  const uint8_t* t = r - s;  // t[-1] is the corner
  int32_t h = 0, v = 0;
  for (int32_t i = 0; i < 8; ++i) {
    h += (i + 1) * (t[8 + i] - t[6 - i]);
    v += (i + 1) * (r[(8 + i) * s - 1] - r[(6 - i) * s - 1]);
  }
  const int32_t a = 16 * (r[15 * s - 1] + t[15]);
  const int32_t b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
  // |b| and |c| stay below 720, so every sum lies within -11500 .. 19700: 16-bit lanes hold it
  // exactly, with the row's ramp made once.
  int16_t aiRamp[16];
  for (int32_t x = 0; x < 16; ++x) aiRamp[x] = static_cast<int16_t>(b * (x - 7));
  for (int32_t y = 0; y < 16; ++y) {
    const int16_t iBase = static_cast<int16_t>(a + c * (y - 7) + 16);
    for (int32_t x = 0; x < 16; ++x) {
      const int16_t iSum = static_cast<int16_t>(iBase + aiRamp[x]);
      const int16_t iValue = static_cast<int16_t>(iSum >> 5);
      p[16 * y + x] = static_cast<uint8_t>(iValue < 0 ? 0 : (iValue > 255 ? 255 : iValue));
    }
  }
}

void PredChromaPlaneC(uint8_t* p, const uint8_t* r, int32_t s) {
  const uint8_t* t = r - s;
  int32_t h = 0, v = 0;
  for (int32_t i = 0; i < 4; ++i) {
    h += (i + 1) * (t[4 + i] - t[2 - i]);
    v += (i + 1) * (r[(4 + i) * s - 1] - r[(2 - i) * s - 1]);
  }
  const int32_t a = 16 * (r[7 * s - 1] + t[7]);
  const int32_t b = (17 * h + 16) >> 5, c = (17 * v + 16) >> 5;
  // |b| and |c| stay below 1360, so every sum lies within -10900 .. 19100: 16-bit lanes hold it
  // exactly, as in the 16x16 plane.
  int16_t aiRamp[8];
  for (int32_t x = 0; x < 8; ++x) aiRamp[x] = static_cast<int16_t>(b * (x - 3));
  for (int32_t y = 0; y < 8; ++y) {
    const int16_t iBase = static_cast<int16_t>(a + c * (y - 3) + 16);
    for (int32_t x = 0; x < 8; ++x) {
      const int16_t iValue = static_cast<int16_t>(static_cast<int16_t>(iBase + aiRamp[x]) >> 5);
      p[8 * y + x] = static_cast<uint8_t>(iValue < 0 ? 0 : (iValue > 255 ? 255 : iValue));
    }
  }
}

void PredChromaDcC(uint8_t* p, const uint8_t* r, int32_t s) {
  const int32_t t0 = TopSum(r, s, 4), t1 = TopSum(r + 4, s, 4);
  const int32_t l0 = LeftSum(r, s, 4), l1 = LeftSum(r + 4 * s, s, 4);
  FillQuarter(p, 0, 0, (t0 + l0 + 4) >> 3);
  FillQuarter(p, 1, 0, (t1 + 2) >> 2);
  FillQuarter(p, 0, 1, (l1 + 2) >> 2);
  FillQuarter(p, 1, 1, (t1 + l1 + 4) >> 3);
}

void PredChromaDcLeftC(uint8_t* p, const uint8_t* r, int32_t s) {
  const int32_t v0 = (LeftSum(r, s, 4) + 2) >> 2, v1 = (LeftSum(r + 4 * s, s, 4) + 2) >> 2;
  memset(p, v0, 32);
  memset(p + 32, v1, 32);
}

void PredChromaDcTopC(uint8_t* p, const uint8_t* r, int32_t s) {
  const int32_t v0 = (TopSum(r, s, 4) + 2) >> 2, v1 = (TopSum(r + 4, s, 4) + 2) >> 2;
  for (int32_t y = 0; y < 8; ++y) {
    memset(p + 8 * y, v0, 4);
    memset(p + 8 * y + 4, v1, 4);
  }
}

void Pred4x4DdrC(uint8_t* p, const uint8_t* r, int32_t s) {
  // x > y: T(x - y - 2), T(x - y - 1), T(x - y); x < y: L(y - x - 2), L(y - x - 1), L(y - x);
  // x == y: T(0), corner, L(0). With the edge e running from L(3) round the corner (e[4]) to
  // T(3), all three centre on e[4 + x - y]: each row is four consecutive filtered samples.
  int32_t e[9];
  for (int32_t y = 0; y < 4; ++y) e[3 - y] = r[y * s - 1];
  e[4] = r[-s - 1];
  for (int32_t x = 0; x < 4; ++x) e[5 + x] = r[x - s];
  uint8_t f[8] = {};
  for (int32_t i = 1; i < 8; ++i) f[i] = static_cast<uint8_t>(Tap3(e[i - 1], e[i], e[i + 1]));
  for (int32_t y = 0; y < 4; ++y) memcpy(p + 4 * y, f + 4 - y, 4);
}

void Pred4x4VrC(uint8_t* p, const uint8_t* r, int32_t s) {
  const Neighbours4x4 n = LoadAll(r, s);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const int32_t z = 2 * x - y, i = x - (y >> 1);
      int32_t v;
      if (z >= 0 && (z & 1) == 0) {
        v = Tap2(n.T(i - 1), n.T(i));
      } else if (z >= 0) {
        v = Tap3(n.T(i - 2), n.T(i - 1), n.T(i));
      } else if (z == -1) {
        v = Tap3(n.L(0), n.L(-1), n.T(0));
      } else {
        v = Tap3(n.L(y - 1), n.L(y - 2), n.L(y - 3));
      }
      p[4 * y + x] = static_cast<uint8_t>(v);
    }
  }
}

void Pred4x4HdC(uint8_t* p, const uint8_t* r, int32_t s) {
  const Neighbours4x4 n = LoadAll(r, s);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const int32_t z = 2 * y - x, i = y - (x >> 1);
      int32_t v;
      if (z >= 0 && (z & 1) == 0) {
        v = Tap2(n.L(i - 1), n.L(i));
      } else if (z >= 0) {
        v = Tap3(n.L(i - 2), n.L(i - 1), n.L(i));
      } else if (z == -1) {
        v = Tap3(n.L(0), n.L(-1), n.T(0));
      } else {
        v = Tap3(n.T(x - 1), n.T(x - 2), n.T(x - 3));
      }
      p[4 * y + x] = static_cast<uint8_t>(v);
    }
  }
}

void Pred4x4HuC(uint8_t* p, const uint8_t* r, int32_t s) {
  int32_t l[4];
  for (int32_t y = 0; y < 4; ++y) l[y] = r[y * s - 1];
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      const int32_t z = x + 2 * y, i = y + (x >> 1);
      int32_t v;
      if (z > 5) {
        v = l[3];
      } else if (z == 5) {
        v = (l[2] + 3 * l[3] + 2) >> 2;
      } else if ((z & 1) == 0) {
        v = Tap2(l[i], l[i + 1]);
      } else {
        v = Tap3(l[i], l[i + 1], l[i + 2]);
      }
      p[4 * y + x] = static_cast<uint8_t>(v);
    }
  }
}

void Pred4x4DdlC(uint8_t* p, const uint8_t* r, int32_t s) { DiagonalDownLeft(p, LoadTop(r, s, true)); }
void Pred4x4DdlTopC(uint8_t* p, const uint8_t* r, int32_t s) { DiagonalDownLeft(p, LoadTop(r, s, false)); }
void Pred4x4VlC(uint8_t* p, const uint8_t* r, int32_t s) { VerticalLeft(p, LoadTop(r, s, true)); }
void Pred4x4VlTopC(uint8_t* p, const uint8_t* r, int32_t s) { VerticalLeft(p, LoadTop(r, s, false)); }

namespace {

// The sides each 4x4 entry reads.
enum : uint8_t { kReadsLeft = 1, kReadsTop = 2, kReadsCorner = 4, kReadsTopRight = 8 };
const uint8_t kReads4x4[I4_PRED_COUNT] = {
    kReadsTop,                                 // V
    kReadsLeft,                                // H
    kReadsLeft | kReadsTop,                    // DC
    kReadsTop | kReadsTopRight,                // DDL
    kReadsLeft | kReadsTop | kReadsCorner,     // DDR
    kReadsLeft | kReadsTop | kReadsCorner,     // VR
    kReadsLeft | kReadsTop | kReadsCorner,     // HD
    kReadsTop | kReadsTopRight,                // VL
    kReadsLeft,                                // HU
    kReadsLeft,                                // DC left
    kReadsTop,                                 // DC top
    0,                                         // DC 128
    kReadsTop,                                 // DDL without top-right
    kReadsTop,                                 // VL without top-right
};

void Rows4(uint8_t* p, const uint8_t* a0, const uint8_t* a1, const uint8_t* a2, const uint8_t* a3) {
  memcpy(p, a0, 4);
  memcpy(p + 4, a1, 4);
  memcpy(p + 8, a2, 4);
  memcpy(p + 12, a3, 4);
}

}  // namespace

namespace {

// A 4x4 block's edge and its filtered forms, for Pred4x4ManyC.
struct Edge4x4 {
  uint8_t e[18];
  uint8_t f3[16], f2[16], w[16], v[16];
};

inline void LoadEdge4x4(const uint8_t* r, int32_t s, uint32_t uiReads, Edge4x4& E) {
  const uint8_t* pTop = r - s;
  // The edge from the bottom left sample up round the corner to the last top-right one, each
  // end repeated once: e[1..4] the left column upwards, e[5] the corner, e[6..13] the row
  // above. A side no entry reads stays zero and no output uses it.
  uint8_t* e = E.e;
  memset(e, 0, sizeof(E.e));
  if ((uiReads & kReadsLeft) != 0) {
    const uint8_t* pLeft = r - 1;
    e[4] = pLeft[0];
    e[3] = pLeft[s];
    e[2] = pLeft[2 * s];
    e[1] = pLeft[3 * s];
  }
  if ((uiReads & kReadsCorner) != 0) e[5] = pTop[-1];
  if ((uiReads & kReadsTop) != 0) memcpy(e + 6, pTop, 4);
  if ((uiReads & kReadsTopRight) != 0) memcpy(e + 10, pTop + 4, 4);
  e[0] = e[1];
  e[14] = e[13];
  // f3[i] is the three-tap filter centred on the edge's sample i (from the bottom left, the
  // repeats aside), f2[i] the two-tap filter of samples i and i + 1: the end values of
  // horizontal-up and diagonal-down-left are the taps on the repeats. Whole rows of lanes, so
  // they vectorise; the diagonal rows are windows of these.
  uint8_t* f3 = E.f3;
  uint8_t* f2 = E.f2;
  for (int32_t i = 0; i < 16; ++i) {
    f3[i] = static_cast<uint8_t>((e[i] + 2 * e[i + 1] + e[i + 2] + 2) >> 2);
    f2[i] = static_cast<uint8_t>((e[i + 1] + e[i + 2] + 1) >> 1);
  }
  // The left-side modes alternate the two filters: horizontal-down pairs f2[j] with f3[j + 1],
  // horizontal-up f2[j] with f3[j]. Interleaved whole, as lanes.
  uint8_t* w = E.w;
  uint8_t* v = E.v;
  for (int32_t j = 0; j < 8; ++j) {
    w[2 * j] = f2[j];
    w[2 * j + 1] = f3[j + 1];
    v[2 * j] = f2[j];
    v[2 * j + 1] = f3[j];
  }
}

inline void PredictFromEdge4x4(const Edge4x4& E, int32_t iEntry, const uint8_t* r, int32_t s, uint8_t* p) {
  const uint8_t* pTop = r - s;
  const uint8_t* f3 = E.f3;
  const uint8_t* f2 = E.f2;
  const uint8_t* w = E.w;
  const uint8_t* v = E.v;
  const int32_t l0 = E.e[4], l1 = E.e[3], l2 = E.e[2], l3 = E.e[1];
  const int32_t t0 = E.e[6], t1 = E.e[7], t2 = E.e[8], t3 = E.e[9];
  switch (iEntry) {
    case I4_PRED_V:
      Rows4(p, pTop, pTop, pTop, pTop);
      break;
    case I4_PRED_H:
      memset(p, l0, 4);
      memset(p + 4, l1, 4);
      memset(p + 8, l2, 4);
      memset(p + 12, l3, 4);
      break;
    case I4_PRED_DC:
      memset(p, (l0 + l1 + l2 + l3 + t0 + t1 + t2 + t3 + 4) >> 3, 16);
      break;
    case I4_PRED_DC_LEFT:
      memset(p, (l0 + l1 + l2 + l3 + 2) >> 2, 16);
      break;
    case I4_PRED_DC_TOP:
      memset(p, (t0 + t1 + t2 + t3 + 2) >> 2, 16);
      break;
    case I4_PRED_DC_128:
      memset(p, 128, 16);
      break;
    case I4_PRED_DDL:
      Rows4(p, f3 + 6, f3 + 7, f3 + 8, f3 + 9);
      break;
    case I4_PRED_VL:
      Rows4(p, f2 + 5, f3 + 6, f2 + 6, f3 + 7);
      break;
    case I4_PRED_DDR:
      Rows4(p, f3 + 4, f3 + 3, f3 + 2, f3 + 1);
      break;
    case I4_PRED_VR:
      memcpy(p, f2 + 4, 4);
      memcpy(p + 4, f3 + 4, 4);
      p[8] = f3[3];
      memcpy(p + 9, f2 + 4, 3);
      p[12] = f3[2];
      memcpy(p + 13, f3 + 4, 3);
      break;
    case I4_PRED_HD:
      // Rows are windows of f2[0] f3[1] f2[1] f3[2] f2[2] f3[3] f2[3] f3[4] f3[5] f3[6].
      memcpy(p, w + 6, 2);
      memcpy(p + 2, f3 + 5, 2);
      memcpy(p + 4, w + 4, 4);
      memcpy(p + 8, w + 2, 4);
      memcpy(p + 12, w, 4);
      break;
    case I4_PRED_HU:
      // Rows are windows of f2[2] f3[2] f2[1] f3[1] f2[0] f3[0] and then l3 throughout.
      memcpy(p, v + 4, 2);
      memcpy(p + 2, v + 2, 2);
      memcpy(p + 4, v + 2, 2);
      memcpy(p + 6, v, 2);
      memcpy(p + 8, v, 2);
      memset(p + 10, l3, 6);
      break;
    case I4_PRED_DDL_TOP:
      Pred4x4DdlTopC(p, r, s);
      break;
    default:
      Pred4x4VlTopC(p, r, s);
      break;
  }
}

}  // namespace

void Pred4x4ManyC(const uint8_t* r, int32_t s, const int32_t* piEntries, int32_t iCount, uint8_t (*aaPred)[16]) {
  // The two lists the mode search asks for most (all neighbours, all but the top-right) run
  // with their entries known, so the choice of rows folds away.
  static const int32_t kNine[9] = {I4_PRED_DC, I4_PRED_H,   I4_PRED_V,  I4_PRED_HU, I4_PRED_DDL,
                                   I4_PRED_VL, I4_PRED_DDR, I4_PRED_VR, I4_PRED_HD};
  static const int32_t kSeven[7] = {I4_PRED_DC, I4_PRED_H, I4_PRED_V, I4_PRED_HU, I4_PRED_DDR, I4_PRED_VR, I4_PRED_HD};
  Edge4x4 E;
  const bool bNine = iCount == 9 && memcmp(piEntries, kNine, sizeof(kNine)) == 0;
  if (bNine || (iCount == 7 && memcmp(piEntries, kSeven, sizeof(kSeven)) == 0)) {
    LoadEdge4x4(r, s, kReadsLeft | kReadsTop | kReadsCorner | (bNine ? kReadsTopRight : 0), E);
    PredictFromEdge4x4(E, I4_PRED_DC, r, s, aaPred[0]);
    PredictFromEdge4x4(E, I4_PRED_H, r, s, aaPred[1]);
    PredictFromEdge4x4(E, I4_PRED_V, r, s, aaPred[2]);
    PredictFromEdge4x4(E, I4_PRED_HU, r, s, aaPred[3]);
    uint8_t (*aaRest)[16] = aaPred + 4;
    if (bNine) {
      PredictFromEdge4x4(E, I4_PRED_DDL, r, s, aaPred[4]);
      PredictFromEdge4x4(E, I4_PRED_VL, r, s, aaPred[5]);
      aaRest = aaPred + 6;
    }
    PredictFromEdge4x4(E, I4_PRED_DDR, r, s, aaRest[0]);
    PredictFromEdge4x4(E, I4_PRED_VR, r, s, aaRest[1]);
    PredictFromEdge4x4(E, I4_PRED_HD, r, s, aaRest[2]);
    return;
  }
  uint32_t uiReads = 0;
  for (int32_t i = 0; i < iCount; ++i) uiReads |= kReads4x4[piEntries[i]];
  LoadEdge4x4(r, s, uiReads, E);
  for (int32_t k = 0; k < iCount; ++k) PredictFromEdge4x4(E, piEntries[k], r, s, aaPred[k]);
}

const IntraPredFunc kIntra16x16PredC[I16_PRED_COUNT] = {
    Pred16x16VC,      Pred16x16HC,     Pred16x16DcC,    Pred16x16PlaneC,
    Pred16x16DcLeftC, Pred16x16DcTopC, Pred16x16Dc128C,
};

const IntraPredFunc kIntra4x4PredC[I4_PRED_COUNT] = {
    Pred4x4VC,  Pred4x4HC,  Pred4x4DcC,     Pred4x4DdlC,   Pred4x4DdrC,   Pred4x4VrC,     Pred4x4HdC,
    Pred4x4VlC, Pred4x4HuC, Pred4x4DcLeftC, Pred4x4DcTopC, Pred4x4Dc128C, Pred4x4DdlTopC, Pred4x4VlTopC,
};

const IntraPredFunc kIntraChromaPredC[C_PRED_COUNT] = {
    PredChromaDcC,     PredChromaHC,     PredChromaVC,     PredChromaPlaneC,
    PredChromaDcLeftC, PredChromaDcTopC, PredChromaDc128C,
};

void InstallIntraPredictors(SKestFuncPtrList* pFuncList, uint32_t uiCpuFeatures) {
  memcpy(pFuncList->Intra16x16Predictors, kIntra16x16PredC, sizeof(kIntra16x16PredC));
  memcpy(pFuncList->Intra4x4Predictors, kIntra4x4PredC, sizeof(kIntra4x4PredC));
  memcpy(pFuncList->IntraChromaPredictors, kIntraChromaPredC, sizeof(kIntraChromaPredC));
#if defined(__aarch64__)
  if ((uiCpuFeatures & kCpuFeatureNeon) != 0) {
    InstallIntraPredictorsNeon(pFuncList->Intra16x16Predictors, pFuncList->Intra4x4Predictors,
                               pFuncList->IntraChromaPredictors);
  }
#endif
  (void)uiCpuFeatures;
}

int32_t Pred16x16DcValue(const uint8_t* pRef, int32_t iStride, bool bLeft, bool bTop) {
  if (bLeft && bTop) return (TopSum(pRef, iStride, 16) + LeftSum(pRef, iStride, 16) + 16) >> 5;
  if (bLeft) return (LeftSum(pRef, iStride, 16) + 8) >> 4;
  if (bTop) return (TopSum(pRef, iStride, 16) + 8) >> 4;
  return 128;
}

}  // namespace h264enc
