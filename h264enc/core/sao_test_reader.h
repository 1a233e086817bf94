// For tests: a reader of the sample-adaptive-offset syntax and the offsets' application as the
// paired decoder performs them, written from the format's description rather than from the
// encoder's writer.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "h264enc/core/cabac_test_decoder.h"

namespace h264enc_test {

// One colour component of a unit: iType -1 off, 0 edge along rows, 1 edge along columns, 2 band.
// aiOffset: edge categories 0..4, or by band.
struct TestSao {
  int32_t iType = -1;
  int32_t iBand = 0;
  int32_t aiOffset[32] = {};
  bool operator==(const TestSao& o) const {
    return iType == o.iType && (iType != 2 || iBand == o.iBand) && memcmp(aiOffset, o.aiOffset, sizeof(aiOffset)) == 0;
  }
  std::string Text() const {
    std::string s = "type " + std::to_string(iType) + " band " + std::to_string(iBand) + " [";
    for (int32_t v : aiOffset) s += std::to_string(v) + " ";
    return s + "]";
  }
};

struct TestSaoUnit {
  TestSao a[3];
  int32_t iMerge = -1;  // -1 none, 0 left, 1 up
};

class SaoSyntaxReader {
 public:
  explicit SaoSyntaxReader(CabacBinDecoder* pDec) : d_(*pDec) {}

  // A unit: merge flags (left when the unit has a left neighbour, up when not merged left and it
  // has an upper one), else Y, Cb, Cr.
  TestSaoUnit Unit(const TestSaoUnit* pLeft, const TestSaoUnit* pUp) {
    TestSaoUnit u;
    if (pLeft != nullptr && d_.DecodeDecision(483) != 0) {
      u = *pLeft;
      u.iMerge = 0;
      return u;
    }
    if (pUp != nullptr && d_.DecodeDecision(483) != 0) {
      u = *pUp;
      u.iMerge = 1;
      return u;
    }
    for (int32_t k = 0; k < 3; ++k) Component(k, &u);
    return u;
  }

 private:
  int32_t Magnitude() {
    int32_t a = 0;
    while (a < 7 && d_.DecodeBypass() != 0) ++a;
    return a;
  }
  void Component(int32_t k, TestSaoUnit* u) {
    TestSao& c = u->a[k];
    bool bEdge = false;
    if (k < 2) {
      if (d_.DecodeDecision(k == 0 ? 481 : 482) == 0) return;
      bEdge = d_.DecodeBypass() != 0;
    } else {
      if (u->a[1].iType < 0) return;
      bEdge = u->a[1].iType != 2;
    }
    int32_t m[4];
    for (int32_t& v : m) v = Magnitude();
    if (bEdge) {
      c.iType = k < 2 ? static_cast<int32_t>(d_.DecodeBypass()) : u->a[1].iType;
      c.aiOffset[0] = m[0];
      c.aiOffset[1] = m[1];
      c.aiOffset[3] = -m[2];
      c.aiOffset[4] = -m[3];
      return;
    }
    c.iType = 2;
    for (int32_t& v : m) {
      if (v != 0 && d_.DecodeBypass() != 0) v = -v;
    }
    int32_t p = 0;
    for (int32_t i = 0; i < 5; ++i) p = (p << 1) | static_cast<int32_t>(d_.DecodeBypass());
    c.iBand = p;
    for (int32_t i = 0; i < 4; ++i) c.aiOffset[(p + i) % 32] = m[i];
  }
  CabacBinDecoder& d_;
};

// Applies one component to a w x h unit of a plane in place, reading only the unit's samples as
// they were before.
inline void TestApplySao(const TestSao& s, uint8_t* p, int32_t iStride, int32_t w, int32_t h) {
  if (s.iType < 0) return;
  std::vector<uint8_t> a(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) memcpy(&a[static_cast<size_t>(y) * w], p + static_cast<intptr_t>(y) * iStride, static_cast<size_t>(w));
  auto At = [&](int32_t x, int32_t y) { return static_cast<int32_t>(a[static_cast<size_t>(y) * w + x]); };
  auto Sign = [](int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
  auto Clip = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t c = At(x, y);
      int32_t o = 0;
      if (s.iType == 2) {
        o = s.aiOffset[c >> 3];
      } else if (s.iType == 0) {
        if (x == 0 || x == w - 1) continue;
        o = s.aiOffset[2 + Sign(c - At(x - 1, y)) + Sign(c - At(x + 1, y))];
      } else {
        if (y == 0 || y == h - 1) continue;
        o = s.aiOffset[2 + Sign(c - At(x, y - 1)) + Sign(c - At(x, y + 1))];
      }
      p[static_cast<intptr_t>(y) * iStride + x] = Clip(c + o);
    }
  }
}

// The units of a slice of whole macroblock rows iFirstRow..iLastRow of a w x h picture, read in
// raster order; true when each was read.
inline std::vector<TestSaoUnit> ReadSaoUnits(CabacBinDecoder* pDec, int32_t w, int32_t h, int32_t iFirstRow,
                                             int32_t iLastRow, int32_t* pCols) {
  const int32_t y0 = 16 * iFirstRow, y1 = 16 * (iLastRow + 1) < h ? 16 * (iLastRow + 1) : h;
  const int32_t iCols = (w + 63) / 64, iRows = (y1 - y0 + 63) / 64;
  *pCols = iCols;
  SaoSyntaxReader r(pDec);
  std::vector<TestSaoUnit> a(static_cast<size_t>(iCols) * iRows);
  for (int32_t row = 0; row < iRows; ++row) {
    for (int32_t col = 0; col < iCols; ++col) {
      const TestSaoUnit* pLeft = col > 0 ? &a[static_cast<size_t>(row) * iCols + col - 1] : nullptr;
      const TestSaoUnit* pUp = row > 0 ? &a[static_cast<size_t>(row - 1) * iCols + col] : nullptr;
      a[static_cast<size_t>(row) * iCols + col] = r.Unit(pLeft, pUp);
    }
  }
  return a;
}

// Applies read units to the three planes of a picture (luma w x h), slice from iFirstRow.
inline void ApplySaoUnits(const std::vector<TestSaoUnit>& a, int32_t iCols, uint8_t* pPlanes[3],
                          const int32_t aiStride[3], int32_t w, int32_t h, int32_t iFirstRow, int32_t iLastRow) {
  const int32_t y0 = 16 * iFirstRow, y1 = 16 * (iLastRow + 1) < h ? 16 * (iLastRow + 1) : h;
  for (size_t i = 0; i < a.size(); ++i) {
    const int32_t x = 64 * static_cast<int32_t>(i % iCols), y = y0 + 64 * static_cast<int32_t>(i / iCols);
    const int32_t uw = (x + 64 < w ? x + 64 : w) - x, uh = (y + 64 < y1 ? y + 64 : y1) - y;
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t s = k == 0 ? 0 : 1;
      TestApplySao(a[i].a[k], pPlanes[k] + static_cast<intptr_t>(y >> s) * aiStride[k] + (x >> s), aiStride[k],
                   uw >> s, uh >> s);
    }
  }
}

// The same on a w x h I420 picture held in one buffer.
inline void ApplySaoUnitsI420(const std::vector<TestSaoUnit>& a, int32_t iCols, uint8_t* pPic, int32_t w, int32_t h,
                              int32_t iFirstRow, int32_t iLastRow) {
  uint8_t* aPlanes[3] = {pPic, pPic + w * h, pPic + w * h * 5 / 4};
  const int32_t aiStride[3] = {w, w / 2, w / 2};
  ApplySaoUnits(a, iCols, aPlanes, aiStride, w, h, iFirstRow, iLastRow);
}

// Units whose luma or chroma offsets are on.
inline int32_t UnitsOn(const std::vector<TestSaoUnit>& a) {
  int32_t n = 0;
  for (const TestSaoUnit& u : a) n += u.a[0].iType >= 0 || u.a[1].iType >= 0;
  return n;
}

}  // namespace h264enc_test
