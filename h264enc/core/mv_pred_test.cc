// Motion-vector prediction over the cache grid: neighbour rules as a table of cases.
#include "h264enc/core/mv_pred.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using h264enc::MvCache;
using h264enc::Mv16;

struct Neighbour {
  int8_t iRef;
  Mv16 sMv;
};
constexpr Neighbour kNone = {h264enc::kRefUnavailable, {0, 0}};

// A (left of block 0, position 6), B (above, 1), C (above right of a 16-wide partition, 5),
// D (above left, 0).
MvCache Cache(Neighbour a, Neighbour b, Neighbour c, Neighbour d) {
  MvCache m;
  for (int i = 0; i < 30; ++i) {
    m.sMv[i] = {0, 0};
    m.iRefIndex[i] = h264enc::kRefUnavailable;
  }
  auto Set = [&](int p, Neighbour n) {
    m.iRefIndex[p] = n.iRef;
    m.sMv[p] = n.sMv;
  };
  for (int r = 1; r <= 4; ++r) Set(6 * r, a);
  for (int x = 1; x <= 4; ++x) Set(x, b);
  Set(5, c);
  Set(0, d);
  return m;
}

TEST(MvPredTest, SixteenBySixteenAndSkip) {
  struct Case {
    std::string sName;
    Neighbour a, b, c, d;
    Mv16 sPred, sSkip;
  };
  const Case kCases[] = {
      {"nothing around", kNone, kNone, kNone, kNone, {0, 0}, {0, 0}},
      {"only the left one, other reference", {1, {5, 6}}, kNone, kNone, kNone, {5, 6}, {0, 0}},
      {"two with the reference: median", {0, {4, 0}}, {0, {8, 8}}, {1, {100, -4}}, kNone, {8, 0}, {8, 0}},
      {"exactly one with the reference", {1, {1, 1}}, {0, {9, 9}}, {1, {2, 2}}, kNone, {9, 9}, {9, 9}},
      {"top right missing: top left instead", {0, {2, 0}}, {0, {6, 6}}, kNone, {0, {-4, 10}}, {2, 6}, {2, 6}},
      {"skip beside a still left neighbour", {0, {0, 0}}, {0, {8, 4}}, {0, {12, -4}}, kNone, {8, 0}, {0, 0}},
      {"skip beside an intra left neighbour", {-1, {0, 0}}, {0, {8, 4}}, {0, {12, -4}}, kNone, {8, 0}, {8, 0}},
      {"skip with the top missing", {0, {4, 4}}, kNone, kNone, kNone, {4, 4}, {0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    const MvCache m = Cache(c.a, c.b, c.c, c.d);
    h264enc::MvCandidates sCand;
    sCand.bCollect = true;
    sCand.uiCount = 0;
    EXPECT_EQ(h264enc::PredictMotionVector(m, 0, 4, 0, &sCand), c.sPred);
    EXPECT_EQ(h264enc::PredictSkipMv(m), c.sSkip);
    ASSERT_GE(sCand.uiCount, 3);  // A, B, C as looked at
    EXPECT_EQ(sCand.aMv[0], c.a.sMv);
    EXPECT_EQ(sCand.aMv[1], c.b.sMv);
  }
}

TEST(MvPredTest, DirectionalPartitions) {
  const MvCache m = Cache({0, {3, 3}}, {0, {7, -7}}, {1, {20, 20}}, {0, {1, 1}});
  EXPECT_EQ(h264enc::PredictMv16x8(m, 0, 0), (Mv16{7, -7}));  // the upper one takes B
  EXPECT_EQ(h264enc::PredictMv16x8(m, 8, 0), (Mv16{3, 3}));   // the lower one takes A
  EXPECT_EQ(h264enc::PredictMv8x16(m, 0, 0), (Mv16{3, 3}));   // the left one takes A
  // The right one takes C (grid position 5) when it has the searched reference; for reference 0
  // it does not; its left neighbour (the left partition) is not stored yet, so B alone matches.
  EXPECT_EQ(h264enc::PredictMv8x16(m, 4, 1), (Mv16{20, 20}));
  EXPECT_EQ(h264enc::PredictMv8x16(m, 4, 0), (Mv16{7, -7}));
}

TEST(MvPredTest, CacheFromThePicture) {
  // Three macroblocks a row, two rows: the second row's middle one sees all four neighbours.
  std::vector<h264enc::MbMotion> a(6);
  for (int i = 0; i < 6; ++i) {
    for (int b = 0; b < 16; ++b) a[i].sMv[b] = {static_cast<int16_t>(10 * i + b), static_cast<int16_t>(-i)};
    for (int8_t& r : a[i].iRef) r = 0;
  }
  for (int8_t& r : a[3].iRef) r = h264enc::kRefIntra;
  MvCache c;
  h264enc::FillMvCache(&c, a.data(), 1, 1, 3, 0);
  EXPECT_EQ(c.iRefIndex[0], 0);
  EXPECT_EQ(c.sMv[0], (Mv16{15, 0}));   // above left: its block 15
  EXPECT_EQ(c.sMv[1], (Mv16{22, -1}));  // above: block 12
  EXPECT_EQ(c.sMv[5], (Mv16{32, -2}));  // above right: block 12
  EXPECT_EQ(c.iRefIndex[6], h264enc::kRefIntra);  // intra left neighbour, vector 0
  EXPECT_EQ(c.sMv[6], (Mv16{0, 0}));
  EXPECT_EQ(c.iRefIndex[7], h264enc::kRefUnavailable);  // the macroblock's own blocks
  // The last column has no above-right neighbour.
  h264enc::FillMvCache(&c, a.data(), 2, 1, 3, 0);
  EXPECT_EQ(c.iRefIndex[5], h264enc::kRefUnavailable);
  // A new slice starting at macroblock 4 hides the row above.
  h264enc::FillMvCache(&c, a.data(), 2, 1, 3, 4);
  EXPECT_EQ(c.iRefIndex[1], h264enc::kRefUnavailable);
  EXPECT_EQ(c.iRefIndex[6], 0);
  // A slice starting at macroblock 2: for macroblock 4 the one above (1) and above left (0) lie
  // before it, the one above right (2) is its first and counts, as does the left one (3).
  h264enc::FillMvCache(&c, a.data(), 1, 1, 3, 2);
  EXPECT_EQ(c.iRefIndex[0], h264enc::kRefUnavailable);
  for (int32_t p = 1; p <= 4; ++p) EXPECT_EQ(c.iRefIndex[p], h264enc::kRefUnavailable) << p;
  EXPECT_EQ(c.iRefIndex[5], 0);
  EXPECT_EQ(c.sMv[5], (Mv16{32, -2}));
  EXPECT_EQ(c.iRefIndex[6], h264enc::kRefIntra);
  for (int32_t p : {7, 8, 9, 10, 13, 28}) EXPECT_EQ(c.iRefIndex[p], h264enc::kRefUnavailable) << p;
  // Storing one vector for all blocks.
  h264enc::MbMotion sMb;
  h264enc::SetMbMvAll(&c, &sMb, 0, Mv16{-5, 9});
  for (const Mv16& v : sMb.sMv) EXPECT_EQ(v, (Mv16{-5, 9}));
  EXPECT_EQ(c.sMv[h264enc::kMvCacheIndex[15]], (Mv16{-5, 9}));
}

TEST(MvPredTest, NeighbourSadPredictions) {
  const int8_t n = h264enc::kRefUnavailable;
  struct Case {
    const char* pName;
    h264enc::NeighbourSads s;
    bool bMax;
    int32_t iSad, iSkipSad;
  };
  const Case kCases[] = {
      {"nothing around", {{n, n, n, n}, {0, 0, 0, 0}, {false, false, false, false}}, false, 0, 0},
      {"left only", {{0, n, n, n}, {640, 0, 0, 0}, {true, false, false, false}}, false, (58 * 640 + 32) >> 6, 640},
      {"median of three", {{0, 0, 0, n}, {100, 300, 200, 0}, {true, true, true, false}}, false, (58 * 200 + 32) >> 6, 200},
      {"tuning switch: the largest skip SAD", {{0, 0, 0, n}, {100, 300, 200, 0}, {true, true, true, false}}, true,
       (58 * 200 + 32) >> 6, 300},
      {"one matching reference", {{1, 0, -1, n}, {100, 300, 200, 0}, {true, false, false, false}}, false,
       (58 * 300 + 32) >> 6, 0},  // the one skipped neighbour has another reference
      {"top left for a missing top right", {{0, 0, n, 0}, {100, 300, 0, 50}, {false, true, false, true}}, false,
       (58 * 100 + 32) >> 6, 50},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pName);
    EXPECT_EQ(h264enc::PredictNeighbourSad(c.s, 0), c.iSad);
    EXPECT_EQ(h264enc::PredictNeighbourSkipSad(c.s, 0, c.bMax), c.iSkipSad);
  }
}

// Every partition shape at every position it can take: exactly its blocks, in the cache and the
// macroblock record, and the 8x8 references it touches, change.
TEST(MvPredTest, StoreMotionBlockWritesExactlyItsBlocks) {
  const int32_t aiShape[][2] = {{4, 4}, {4, 2}, {2, 4}, {2, 2}, {2, 1}, {1, 2}, {1, 1}};
  const Mv16 v = {-37, 12}, kOld = {99, 99};
  for (const auto& sh : aiShape) {
    const int32_t w4 = sh[0], h4 = sh[1];
    for (int32_t y4 = 0; y4 + h4 <= 4; y4 += h4) {
      for (int32_t x4 = 0; x4 + w4 <= 4; x4 += w4) {
        SCOPED_TRACE(testing::Message() << w4 << "x" << h4 << " at " << x4 << "," << y4);
        MvCache c;
        h264enc::MbMotion m;
        for (int32_t i = 0; i < 30; ++i) {
          c.sMv[i] = kOld;
          c.iRefIndex[i] = 5;
        }
        for (Mv16& o : m.sMv) o = kOld;
        for (int8_t& r : m.iRef) r = 5;
        h264enc::StoreMotionBlock(&c, &m, x4, y4, w4, h4, 3, v);
        for (int32_t i = 0; i < 30; ++i) {
          const int32_t gx = i % 6 - 1, gy = i / 6 - 1;
          const bool bIn = gx >= x4 && gx < x4 + w4 && gy >= y4 && gy < y4 + h4;
          EXPECT_EQ(c.sMv[i], bIn ? v : kOld) << i;
          EXPECT_EQ(c.iRefIndex[i], bIn ? 3 : 5) << i;
        }
        for (int32_t b = 0; b < 16; ++b) {
          const bool bIn = b % 4 >= x4 && b % 4 < x4 + w4 && b / 4 >= y4 && b / 4 < y4 + h4;
          EXPECT_EQ(m.sMv[b], bIn ? v : kOld) << b;
        }
        for (int32_t q = 0; q < 4; ++q) {
          const int32_t qx = 2 * (q & 1), qy = 2 * (q >> 1);
          const bool bIn = qx < x4 + w4 && qx + 2 > x4 && qy < y4 + h4 && qy + 2 > y4;
          EXPECT_EQ(m.iRef[q], bIn ? 3 : 5) << q;
        }
      }
    }
  }
}

}  // namespace
