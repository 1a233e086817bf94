// The flat predictions' SATD from the source's one transform against the table's 16x16 SATD of
// the same blocks: exact over noise, extremes and edges of every kind, from built predictions and
// from the edge itself.
#include "h264enc/core/flat_satd.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "h264enc/dsp/pixel_kernels.h"

namespace {

struct Lcg {
  uint32_t u = 1;
  int Next(int iRange) {
    u = u * 1103515245u + 12345u;
    return static_cast<int>((u >> 16) % static_cast<uint32_t>(iRange));
  }
};

TEST(FlatSatdTest, MatchesTheSatdOfEveryFlatPrediction) {
  struct Case {
    std::string sName;
    std::function<int(int, int, Lcg*)> fSrc;   // sample at (x, y)
    std::function<int(int, Lcg*)> fEdge;       // edge sample i (top row, left column, block values)
  };
  const Case kCases[] = {
      {"noise against noise", [](int, int, Lcg* r) { return r->Next(256); }, [](int, Lcg* r) { return r->Next(256); }},
      {"black source, white edges", [](int, int, Lcg*) { return 0; }, [](int, Lcg*) { return 255; }},
      {"white source, black edges", [](int, int, Lcg*) { return 255; }, [](int, Lcg*) { return 0; }},
      {"checkerboard of extremes", [](int x, int y, Lcg*) { return ((x ^ y) & 1) != 0 ? 255 : 0; },
       [](int i, Lcg*) { return (i & 1) != 0 ? 0 : 255; }},
      {"source equal to the edges", [](int x, int, Lcg*) { return 7 * x; }, [](int i, Lcg*) { return 7 * i; }},
      {"gradient with grain", [](int x, int y, Lcg* r) { return 8 * x + 4 * y % 64 + r->Next(9); },
       [](int i, Lcg* r) { return 100 + 5 * i + r->Next(5); }},
      {"flat source", [](int, int, Lcg*) { return 128; }, [](int i, Lcg*) { return 120 + i; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    Lcg r;
    uint8_t aSrc[256];
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) aSrc[16 * y + x] = static_cast<uint8_t>(c.fSrc(x, y, &r));
    }
    int aEdge[16];
    for (int i = 0; i < 16; ++i) aEdge[i] = c.fEdge(i, &r);
    uint8_t aV[256], aH[256], aDcOne[256], aDcBlocks[256], aBlack[256], aWhite[256];
    memset(aBlack, 0, sizeof(aBlack));
    memset(aWhite, 255, sizeof(aWhite));
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        aV[16 * y + x] = static_cast<uint8_t>(aEdge[x]);
        aH[16 * y + x] = static_cast<uint8_t>(aEdge[y]);
        aDcOne[16 * y + x] = static_cast<uint8_t>(aEdge[5]);
        aDcBlocks[16 * y + x] = static_cast<uint8_t>(aEdge[(y / 4) * 4 + x / 4]);
      }
    }
    h264enc::FlatSatd16x16 sFlat;
    sFlat.Transform(aSrc);
    EXPECT_EQ(sFlat.Vertical(aV), (h264enc::SatdC<16, 16>(aSrc, 16, aV, 16)));
    EXPECT_EQ(sFlat.Horizontal(aH), (h264enc::SatdC<16, 16>(aSrc, 16, aH, 16)));
    EXPECT_EQ(sFlat.Dc(aDcOne), (h264enc::SatdC<16, 16>(aSrc, 16, aDcOne, 16)));
    EXPECT_EQ(sFlat.Dc(aDcBlocks), (h264enc::SatdC<16, 16>(aSrc, 16, aDcBlocks, 16)));
    EXPECT_EQ(sFlat.DcValue(aEdge[5]), (h264enc::SatdC<16, 16>(aSrc, 16, aDcOne, 16)));
    EXPECT_EQ(sFlat.DcValue(0), (h264enc::SatdC<16, 16>(aSrc, 16, aBlack, 16)));
    EXPECT_EQ(sFlat.DcValue(255), (h264enc::SatdC<16, 16>(aSrc, 16, aWhite, 16)));
    // The same costs read straight from the edge of a wider picture, as the mode decision passes it.
    constexpr int kStride = 40;
    uint8_t aPicture[17 * kStride] = {};
    for (int i = 0; i < 16; ++i) {
      aPicture[1 + i] = static_cast<uint8_t>(aEdge[i]);            // the row above
      aPicture[(1 + i) * kStride] = static_cast<uint8_t>(aEdge[i]);  // the column to the left
    }
    EXPECT_EQ(sFlat.Vertical(aPicture + 1), (h264enc::SatdC<16, 16>(aSrc, 16, aV, 16)));
    EXPECT_EQ(sFlat.Horizontal(aPicture + kStride, kStride), (h264enc::SatdC<16, 16>(aSrc, 16, aH, 16)));
  }
}

}  // namespace
