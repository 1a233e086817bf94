// Sample adaptive offset: unit geometry, the unit syntax against a reader written from the
// format, the application's sample rules, and whole slices whose offsets, read back and applied
// by the reader's side to the deblocked reconstruction, give the encoder's reconstruction.
#include "h264enc/core/sao.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "h264enc/core/cabac_encoder.h"
#include "h264enc/core/cabac_test_decoder.h"
#include "h264enc/core/sao_test_reader.h"
#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/deblocking.h"
#include "h264enc/dsp/function_table.h"

namespace {

using h264enc::SaoParams;
using h264enc_test::CabacBinDecoder;
using h264enc_test::TestSao;
using h264enc_test::TestSaoUnit;

// A coder over its own buffer with the extension's initial states.
struct Coder {
  // LoadCabacContexts and CabacInitialStates must get the same model and QP, or the reader starts
  // from other probabilities and every later bin is wrong. Model 0 is passed on as true with index
  // -1, model 1 as false with index 0. c.Init receives raw pointers into aBuf, so aBuf must not be
  // resized afterwards.
  explicit Coder(int32_t iModel = 0, int32_t iQp = 30) : aBuf(1 << 20, 0) {
    memset(&c, 0, sizeof(c));
    h264enc::LoadCabacContexts(&c, iModel == 0, iModel - 1, iQp, true);
    pStates = h264enc::CabacInitialStates(iModel, iQp, true);
    c.Init(aBuf.data(), aBuf.data() + aBuf.size());
  }
  // Terminate 1 and the flush.
  CabacBinDecoder Finish() {
    // Flush comes first because the length is taken from the cursor, which is only final once the
    // last bits are out. The decoder is given a pointer into aBuf, so keep this Coder alive while
    // reading from it.
    c.Flush();
    return CabacBinDecoder(aBuf.data(), static_cast<size_t>(c.GetCursor() - aBuf.data()), pStates);
  }
  h264enc::CabacEncoder c;
  std::vector<uint8_t> aBuf;
  const uint8_t* pStates;
};

SaoParams Off() {
  SaoParams p;
  h264enc::ResetSaoParams(&p);
  return p;
}
// a and b go to categories 0 and 1 (sample below its neighbours), c and d to 3 and 4 (above them).
// Entry 2, where the two comparisons cancel out or both are equal, is skipped because the syntax
// carries no offset for it.
SaoParams Edge(int32_t iClass, int32_t a, int32_t b, int32_t c, int32_t d) {
  SaoParams p = Off();
  p.iEnabled = 1;
  p.iType = iClass;
  p.iBandPos = 0;
  p.aOffset[0] = static_cast<int8_t>(a);
  p.aOffset[1] = static_cast<int8_t>(b);
  p.aOffset[3] = static_cast<int8_t>(c);
  p.aOffset[4] = static_cast<int8_t>(d);
  return p;
}
// The four offsets sit at their band numbers, not at 0..3, and wrap modulo 32: iPos 30 fills
// entries 30, 31, 0 and 1.
SaoParams Band(int32_t iPos, int32_t a, int32_t b, int32_t c, int32_t d) {
  SaoParams p = Off();
  p.iEnabled = 1;
  p.iType = h264enc::kSaoBand;
  p.iBandPos = iPos;
  const int32_t v[4] = {a, b, c, d};
  for (int32_t i = 0; i < 4; ++i) p.aOffset[(iPos + i) % 32] = static_cast<int8_t>(v[i]);
  return p;
}
// Converts the encoder's parameters to what SaoSyntaxReader should produce. A component that is
// off becomes type -1 with all offsets zero. All 32 offsets are compared later, so entries a type
// does not use have to be zero on both sides.
TestSao AsRead(const SaoParams& p) {
  TestSao t;
  if (p.iEnabled == 0) return t;
  t.iType = p.iType;
  t.iBand = p.iType == h264enc::kSaoBand ? p.iBandPos : 0;
  for (int32_t i = 0; i < 32; ++i) t.aiOffset[i] = p.aOffset[i];
  return t;
}

TEST(SaoUnitTest, UnitGridCutsToThePictureAndTheSlice) {
  struct Case {
    int32_t w, h, iFirstRow, iLastRow;
    int32_t iCols, iRows;
    int32_t iLastX, iLastY, iLastW, iLastH;  // the slice's last unit
  };
  const Case kCases[] = {
      {1280, 720, 0, 44, 20, 12, 1216, 704, 64, 16},  // 720 = 11 x 64 + 16
      {1280, 720, 5, 44, 20, 10, 1216, 656, 64, 64},  // from row 5: 640 rows
      {1280, 720, 4, 7, 20, 1, 1216, 64, 64, 64},     // one unit row inside the picture
      {1000, 720, 0, 44, 16, 12, 960, 704, 40, 16},   // the right column is 40 wide
      {720, 1280, 0, 79, 12, 20, 704, 1216, 16, 64},  // portrait recording size
      {16, 16, 0, 0, 1, 1, 0, 0, 16, 16},
  };
  for (const Case& k : kCases) {
    int32_t iCols = 0, iRows = 0;
    h264enc::SaoUnitGrid(k.w, k.h, k.iFirstRow, k.iLastRow, &iCols, &iRows);
    EXPECT_EQ(iCols, k.iCols) << k.w << "x" << k.h;
    EXPECT_EQ(iRows, k.iRows) << k.w << "x" << k.h << " rows " << k.iFirstRow;
    // The last unit is looked up with the counts just computed, so a wrong count also shows as a
    // wrong rectangle. For rows 5..44 the slice starts at y = 80, and its tenth unit row starts at
    // 80 + 9 x 64 = 656.
    const h264enc::SaoUnitRect r = h264enc::SaoUnitRectOf(k.w, k.h, k.iFirstRow, k.iLastRow, iCols - 1, iRows - 1);
    EXPECT_EQ(r.iX, k.iLastX);
    EXPECT_EQ(r.iY, k.iLastY);
    EXPECT_EQ(r.iWidth, k.iLastW);
    EXPECT_EQ(r.iHeight, k.iLastH);
  }
}

// Each case is written, followed by a fixed second unit, then both are read back. For merge cases
// the written offsets are also handed to the reader as its neighbour, so the copied unit has to
// equal them.
TEST(SaoUnitTest, UnitSyntaxReadsBackThroughTheFormatReader) {
  struct Case {
    const char* pName;
    bool bLeft, bUp;
    SaoParams a[3];
    int32_t iMerge;  // -1, 0 left, 1 up
  };
  SaoParams aMergedLeft[3] = {Edge(0, 1, 1, -1, -1), Off(), Off()};
  const Case kCases[] = {
      {"all off, no neighbours", false, false, {Off(), Off(), Off()}, -1},
      {"edge rows luma, edge columns chroma", true, true, {Edge(0, 3, 1, -2, -7), Edge(1, 0, 2, 0, -1), Edge(1, 1, 0, -3, 0)}, -1},
      {"band at 30 wraps to bands 0 and 1", false, true, {Band(30, 4, -1, 0, -7), Band(0, 1, 2, -3, 0), Band(17, 0, 0, 0, 1)}, -1},
      {"magnitude 7 everywhere", true, false, {Band(28, 7, -7, 7, -7), Edge(0, 7, 7, -7, -7), Edge(0, 7, 0, 0, -7)}, -1},
      {"luma off, chroma band", true, true, {Off(), Band(5, 0, 0, 2, 0), Band(9, -1, 0, 0, 0)}, -1},
      {"merge left", true, true, {aMergedLeft[0], aMergedLeft[1], aMergedLeft[2]}, 0},
      {"merge up", true, true, {Band(3, 1, 2, 3, 4), Off(), Off()}, 1},
      {"merge up without a left unit", false, true, {Off(), Edge(1, 1, 1, -1, -1), Edge(1, 0, 0, 0, 0)}, 1},
  };
  for (const Case& k : kCases) {
    Coder c;
    SaoParams a[3] = {k.a[0], k.a[1], k.a[2]};
    for (SaoParams& p : a) {
      // In SaoParams iMerge is only a yes or no and the direction is in iMergeDir, whereas Case
      // and TestSaoUnit keep both in one number with -1 for no merge.
      p.iMerge = k.iMerge >= 0;
      p.iMergeDir = k.iMerge;
    }
    h264enc::WriteSaoParamsCabac(&c.c, k.bLeft, k.bUp, a, false);
    // A unit after it tells whether the first one's bins ended where the reader thinks.
    const SaoParams aNext[3] = {Edge(1, 2, 0, 0, -2), Off(), Off()};
    h264enc::WriteSaoParamsCabac(&c.c, false, false, aNext, false);
    CabacBinDecoder d = c.Finish();
    h264enc_test::SaoSyntaxReader r(&d);
    // Left and upper neighbour have the same content here, so the offsets alone cannot show which
    // one was merged; the check on u.iMerge does.
    TestSaoUnit sNeighbour;
    for (int32_t i = 0; i < 3; ++i) sNeighbour.a[i] = AsRead(k.a[i]);
    const TestSaoUnit u = r.Unit(k.bLeft ? &sNeighbour : nullptr, k.bUp ? &sNeighbour : nullptr);
    EXPECT_EQ(u.iMerge, k.iMerge) << k.pName;
    for (int32_t i = 0; i < 3; ++i) {
      // Cr takes the class of Cb; merged units copy the neighbour.
      TestSao e = AsRead(k.a[i]);
      // The reader takes no on flag and no class for Cr: both follow from Cb. In the cases above
      // Cr already has Cb's class, so this line only matters once a case is added where they
      // differ.
      if (i == 2 && k.a[1].iEnabled != 0 && k.a[1].iType != h264enc::kSaoBand) e.iType = k.a[1].iType;
      EXPECT_TRUE(u.a[i] == e) << k.pName << " component " << i << ": " << u.a[i].Text() << " vs " << e.Text();
    }
    const TestSaoUnit n = r.Unit(nullptr, nullptr);
    EXPECT_TRUE(n.a[0] == AsRead(aNext[0])) << k.pName << ": " << n.a[0].Text();
    // The terminating bin must come directly after the second unit, which shows that no bins were
    // left over.
    EXPECT_EQ(d.DecodeTerminate(), 1u) << k.pName;
  }
}

// Checks single bins in order, without SaoSyntaxReader, so that a change in bin order or in a
// context index shows up directly.
TEST(SaoUnitTest, BinsOfMagnitudesMergeFlagsAndTheTail) {
  {
    // Edge offsets 7 and 1: seven ones without a closing zero, then "1 0".
    Coder c;
    const SaoParams a[3] = {Edge(0, 7, 1, 0, 0), Off(), Off()};
    h264enc::WriteSaoComponentParams(&c.c, 0, a);
    CabacBinDecoder d = c.Finish();
    // Contexts are 481 for the luma on flag, 482 for the chroma one and 483 for both merge flags.
    // Calling WriteSaoComponentParams alone leaves the merge flags out, so the on flag is the
    // first bin.
    EXPECT_EQ(d.DecodeDecision(481), 1u);
    EXPECT_EQ(d.DecodeBypass(), 1u);  // edge
    // A magnitude is a run of ones closed by a zero, and 7 is the maximum, so its end is known
    // without the zero. An eighth bin here would be taken as the start of the next magnitude.
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(d.DecodeBypass(), 1u) << i;
    EXPECT_EQ(d.DecodeBypass(), 1u);
    EXPECT_EQ(d.DecodeBypass(), 0u);
    EXPECT_EQ(d.DecodeBypass(), 0u);  // magnitudes 0, 0
    EXPECT_EQ(d.DecodeBypass(), 0u);
    EXPECT_EQ(d.DecodeBypass(), 0u);  // class: rows
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
  {
    // Merged left: the merge-up flag is not written.
    Coder c;
    SaoParams a[3] = {Off(), Off(), Off()};
    for (SaoParams& p : a) {
      p.iMerge = 1;
      p.iMergeDir = 0;
    }
    h264enc::WriteSaoParamsCabac(&c.c, true, true, a, false);
    CabacBinDecoder d = c.Finish();
    // One bin stands for the whole unit: the three components are taken from the left neighbour,
    // and no on flags follow.
    EXPECT_EQ(d.DecodeDecision(483), 1u);
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
  {
    // A picture of temporal id 1: terminate 0, bypass 0, terminate 1 and nothing else.
    Coder c;
    // The unit has offsets switched on, so their absence from the bins below must come from the
    // false argument and not from an empty unit.
    const SaoParams aUnits[1][3] = {{Edge(0, 1, 1, -1, -1), Off(), Off()}};
    h264enc::WriteSaoSliceTail(&c.c, false, aUnits, 1, 1);
    CabacBinDecoder d = c.Finish();
    EXPECT_EQ(d.DecodeTerminate(), 0u);
    EXPECT_EQ(d.DecodeBypass(), 0u);
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
}

TEST(SaoUnitTest, ApplicationFollowsTheSampleRules) {
  std::mt19937 g(7);
  struct Case {
    SaoParams p;
    int32_t w, h;
  };
  const Case kCases[] = {
      {Edge(0, 7, 3, -3, -7), 64, 64}, {Edge(1, 7, 3, -3, -7), 64, 64}, {Edge(0, 2, 1, -1, -2), 40, 16},
      {Edge(1, 2, 1, -1, -2), 16, 16}, {Band(30, 7, -7, 5, -5), 64, 64}, {Band(0, 3, 3, 3, 3), 32, 32},
      {Band(12, -7, 1, 2, 7), 40, 16},
  };
  for (const Case& k : kCases) {
    // The stride is wider than the widest unit and the buffer has one spare row above and below,
    // so a write outside the unit lands in samples that are compared later.
    const int32_t iStride = 80;
    std::vector<uint8_t> a(static_cast<size_t>(iStride) * (k.h + 2));
    // Three quarters of the samples lie in 120..135 and the rest anywhere in 0..255. The narrow
    // range gives equal neighbours and small steps, the wide one reaches the outer bands used by
    // the cases at positions 30 and 0.
    for (uint8_t& v : a) v = static_cast<uint8_t>(g() % 4 == 0 ? g() % 256 : 120 + g() % 16);
    std::vector<uint8_t> b = a;
    // Four copies of one plane: a goes through SaoApply without a table, t with one, b through the
    // reader's rule, and o stays as it was for the checks on untouched samples.
    std::vector<uint8_t> o = a;
    uint8_t aCopy[66 * 66];
    std::vector<uint8_t> t = a;
    h264enc::SaoApply(k.p, a.data() + iStride, iStride, k.w, k.h, aCopy);
    h264enc_test::TestApplySao(AsRead(k.p), b.data() + iStride, iStride, k.w, k.h);
    EXPECT_EQ(a, b) << "type " << k.p.iType << " " << k.w << "x" << k.h;
    // Through the table's entries (widths of whole groups of 16) the same.
    h264enc::SKestFuncPtrList sTable;
    memset(&sTable, 0, sizeof(sTable));
    h264enc::InstallDeblockingKernels(&sTable, h264enc::kCpuFeatureNeon);
    // aCopy still holds what the first call left in it, so this also shows that the result does
    // not depend on its earlier contents.
    h264enc::SaoApply(k.p, t.data() + iStride, iStride, k.w, k.h, aCopy, &sTable);
    EXPECT_EQ(t, b) << "table, type " << k.p.iType << " " << k.w << "x" << k.h;
    // Nothing outside the unit, and the edge classes keep their first and last column or row.
    for (int32_t y = 0; y < k.h + 2; ++y) {
      for (int32_t x = 0; x < iStride; ++x) {
        const bool bInside = y >= 1 && y <= k.h && x < k.w;
        // x counts from the unit's left edge, but y counts rows of the buffer, where the unit
        // starts at row 1. Its first and last rows are therefore 1 and k.h, not 0 and k.h - 1.
        const bool bKept = (k.p.iType == 0 && (x == 0 || x == k.w - 1)) || (k.p.iType == 1 && (y == 1 || y == k.h));
        if (!bInside || bKept) {
          ASSERT_EQ(a[y * iStride + x], o[y * iStride + x]) << x << "," << y;
        }
      }
    }
    if (k.p.iType == h264enc::kSaoBand) {
      for (size_t i = 0; i < a.size(); ++i) {
        const int32_t iBand = o[i] >> 3;
        // Distance from the window's start, going round the 32 bands. With the start at 30, band 1
        // gives 3 and is covered, band 2 gives 4 and is not. Adding 32 keeps the left side of %
        // from going negative.
        const bool bCovered = ((iBand - k.p.iBandPos + 32) % 32) < 4;
        if (!bCovered) {
          ASSERT_EQ(a[i], o[i]);
        }
      }
    }
  }
}

// Edge offsets are coded without signs: the reader takes the first two as positive and negates the
// last two. A derived offset of the wrong sign could not be expressed, so it has to become 0.
TEST(SaoUnitTest, DerivedOffsetsKeepTheirSignsAndRange) {
  h264enc::SaoStats s = {};
  s.aiCount[0] = 100, s.aiDiff[0] = -300;  // category 0 may not go negative
  s.aiCount[1] = 100, s.aiDiff[1] = 2000;  // 20 per sample, limited to 7
  // The change in squared error for an offset v is count * v * v - 2 * v * diff. Here -2 gives 400
  // - 1000 = -600 and -1 gives 100 - 500 = -400, so -2 is the better of the two.
  s.aiCount[3] = 100, s.aiDiff[3] = -250;
  s.aiCount[4] = 100, s.aiDiff[4] = 300;   // category 4 may not go positive
  int8_t aOff[32];
  // Starts at -1 so that the check for 0 further down proves the call stored a position for an
  // edge type too.
  int32_t iPos = -1;
  h264enc::SaoDeriveOffsets(10, h264enc::kSaoEdgeRows, s, aOff, &iPos);
  EXPECT_EQ(aOff[0], 0);
  EXPECT_EQ(aOff[1], 7);
  EXPECT_EQ(aOff[3], -2);  // (-250 + 50) / 100, rounded toward zero; -1 costs more
  EXPECT_EQ(aOff[4], 0);
  EXPECT_EQ(iPos, 0);
  // Band offsets: the four best bands, here 29..31 only has three, so the window starts at 28.
  h264enc::SaoStats b = {};
  // Each of the three bands has a mean difference of 800 / 200 = 4. A window starting at 29 would
  // wrap to the empty band 0 and gain just as much, so the expected 28 also fixes how this tie is
  // settled.
  for (int32_t k = 29; k < 32; ++k) b.aiCount[k] = 200, b.aiDiff[k] = 800;
  h264enc::SaoDeriveOffsets(10, h264enc::kSaoBand, b, aOff, &iPos);
  EXPECT_EQ(iPos, 28);
  EXPECT_EQ(aOff[28], 0);
  EXPECT_EQ(aOff[29], 4);
  // aOff is reused from the edge call, which left 7 in entry 1 and -2 in entry 3, so this also
  // shows that old offsets are cleared.
  for (int32_t k = 0; k < 28; ++k) EXPECT_EQ(aOff[k], 0);
}

// The statistics sample by sample over the encoder's ranges.
void ReferenceStats(h264enc::SaoStats a[3], const uint8_t* pRec, int32_t rs, const uint8_t* pSrc, int32_t ss, int32_t w,
                    int32_t h, bool bLeft, bool bUp, bool bBelow) {
  auto Sign = [](int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
  memset(a, 0, sizeof(h264enc::SaoStats) * 3);
  for (int32_t i = 0; i < 3; ++i) a[i].bEvaluated = true;
  // The rows class leaves out the last four rows and the last column, and the first column too
  // without a left neighbour. An 8x8 unit with one counts rows 0..3 and columns 0..6, 28 samples;
  // a unit of four rows or fewer counts none.
  for (int32_t y = 0; y <= h - 5; ++y) {
    for (int32_t x = bLeft ? 0 : 1; x <= w - 2; ++x) {
      const uint8_t* r = pRec + y * rs + x;
      // The category runs from 0 (below both neighbours) to 4 (above both). A sample of 10 between
      // 20 and 10 gives 2 - 1 + 0 = 1.
      const int32_t k = 2 + Sign(r[0] - r[-1]) + Sign(r[0] - r[1]);
      a[h264enc::kSaoEdgeRows].aiDiff[k] += pSrc[y * ss + x] - r[0];
      ++a[h264enc::kSaoEdgeRows].aiCount[k];
    }
  }
  // Top and bottom rows count only when the unit on that side exists, since the comparison reads
  // the row beyond. No column is left out here. With a height of 1 and no upper neighbour the loop
  // does not run.
  for (int32_t y = bUp ? 0 : 1; y <= (bBelow ? h - 1 : h - 2); ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* r = pRec + y * rs + x;
      const int32_t k = 2 + Sign(r[0] - r[-rs]) + Sign(r[0] - r[rs]);
      a[h264enc::kSaoEdgeColumns].aiDiff[k] += pSrc[y * ss + x] - r[0];
      ++a[h264enc::kSaoEdgeColumns].aiCount[k];
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const int32_t c = pRec[y * rs + x];
      a[h264enc::kSaoBand].aiDiff[c >> 3] += pSrc[y * ss + x] - c;
      ++a[h264enc::kSaoBand].aiCount[c >> 3];
    }
  }
}

// Units of full, cut and odd sizes, with every combination of neighbours, through the portable
// and this machine's NEON statistics kernels. Content: screen-like runs and noise, and flat
// units with the largest differences of either sign, which fill the NEON 16-bit sums to their
// limit before they are folded.
TEST(SaoUnitTest, StatisticsKernelsGiveTheSampleBySampleTotals) {
  struct Size {
    int32_t w, h;
  };
  // Several widths are not multiples of 16, which leaves samples over after whole vectors. At 64x5
  // the rows class has a single row to count, at 3x4 and 1x1 it has none.
  const Size kSizes[] = {{64, 64}, {64, 16}, {40, 24}, {32, 32}, {16, 64}, {20, 8},
                         {63, 17}, {8, 8},   {64, 5},  {3, 4},   {1, 1}};
  h264enc::SKestFuncPtrList sPortable, sNeon;
  memset(&sPortable, 0, sizeof(sPortable));
  memset(&sNeon, 0, sizeof(sNeon));
  h264enc::InstallDeblockingKernels(&sPortable, 0);
  h264enc::InstallDeblockingKernels(&sNeon, h264enc::kCpuFeatureNeon);
  // A null table must work as well and give the same totals as the two installed ones.
  const h264enc::SKestFuncPtrList* kTables[] = {nullptr, &sPortable, &sNeon};
  // The unit sits inside a larger plane, so that the neighbours it may read are there.
  constexpr int32_t kStride = 80, kRowsAll = 70, kAt = 2 * kStride + 4;
  std::mt19937 g(2024);
  std::vector<uint8_t> aSrc(kStride * kRowsAll), aRec(aSrc.size());
  for (int32_t iContent = 0; iContent < 3; ++iContent) {
    for (size_t i = 0; i < aSrc.size(); ++i) {
      if (iContent == 0) {
        const uint32_t v = g();
        aRec[i] = static_cast<uint8_t>(v % 3 == 0 ? (v >> 8) % 256 : 100 + (v >> 8) % 3);
        // The difference is -4..4, but the cast wraps near 0 and 255: a reconstruction of 0 with
        // -4 becomes a source of 252, so some differences are large.
        aSrc[i] = static_cast<uint8_t>(aRec[i] + static_cast<int32_t>((v >> 16) % 9) - 4);
      } else {
        // In a flat plane every sample falls in edge category 2 and in one band. 128 differences
        // of 255 make 32640, which still fits a signed 16-bit sum; one more gives 32895 and does
        // not. A full unit reaches 4096 x 255 = 1044480.
        aRec[i] = iContent == 1 ? 0 : 255;
        aSrc[i] = iContent == 1 ? 255 : 0;
      }
    }
    for (const Size& z : kSizes) {
      // Bit 0 stands for a left neighbour, bit 1 for an upper one and bit 2 for one below, so the
      // flags printed on a failure can be read back from this.
      for (int32_t iFlags = 0; iFlags < 8; ++iFlags) {
        const bool bLeft = (iFlags & 1) != 0, bUp = (iFlags & 2) != 0, bBelow = (iFlags & 4) != 0;
        h264enc::SaoStats aWant[3];
        ReferenceStats(aWant, aRec.data() + kAt, kStride, aSrc.data() + kAt, kStride, z.w, z.h, bLeft, bUp, bBelow);
        for (const h264enc::SKestFuncPtrList* pTable : kTables) {
          h264enc::SaoStats aGot[3];
          h264enc::SaoCollectStats(pTable, aGot, aRec.data() + kAt, kStride, aSrc.data() + kAt, kStride, z.w, z.h,
                                   bLeft, bUp, bBelow);
          for (int32_t t = 0; t < 3; ++t) {
            const std::string sWhere = std::to_string(z.w) + "x" + std::to_string(z.h) + " flags " +
                                       std::to_string(iFlags) + " content " + std::to_string(iContent) + " type " +
                                       std::to_string(t) + (pTable == &sNeon ? " neon" : " portable");
            EXPECT_TRUE(aGot[t].bEvaluated) << sWhere;
            ASSERT_EQ(0, memcmp(aGot[t].aiDiff, aWant[t].aiDiff, sizeof(aWant[t].aiDiff))) << sWhere;
            ASSERT_EQ(0, memcmp(aGot[t].aiCount, aWant[t].aiCount, sizeof(aWant[t].aiCount))) << sWhere;
          }
        }
      }
    }
  }
  // More than a unit is refused: nothing counted, no type evaluated.
  h264enc::SaoStats aBig[3];
  h264enc::SaoCollectStats(&sNeon, aBig, aRec.data() + kAt, kStride, aSrc.data() + kAt, kStride, 65, 64, true, true,
                           true);
  for (const h264enc::SaoStats& s : aBig) {
    EXPECT_FALSE(s.bEvaluated);
    EXPECT_EQ(s.aiCount[2], 0);
  }
}

// A picture of sharp screen-like content and a reconstruction with ringing and level errors.
struct Picture {
  // The content depends only on the size and the seed, so building a second Picture with the same
  // arguments gives the untouched reconstruction again.
  Picture(int32_t iMbW, int32_t iMbH, uint32_t uiSeed) : w(iMbW * 16), h(iMbH * 16) {
    std::mt19937 g(uiSeed);
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t pw = k == 0 ? w : w / 2, ph = k == 0 ? h : h / 2;
      aSrc[k].resize(static_cast<size_t>(pw) * ph);
      aRec[k].resize(aSrc[k].size());
      for (int32_t y = 0; y < ph; ++y) {
        for (int32_t x = 0; x < pw; ++x) {
          const bool bText = ((x / 3 + y / 5) % 7 == 0) || (x % 23 == 0);
          const int32_t v = bText ? 20 : 200 + (k * 17 + (x * y) / 64) % 40;
          aSrc[k][static_cast<size_t>(y) * pw + x] = static_cast<uint8_t>(v);
        }
      }
      // The error type changes at unit borders, 64 luma or 32 chroma samples, so each unit has one
      // kind of error and a different type of offset can win in each.
      const int32_t iUnit = k == 0 ? 64 : 32;
      for (int32_t y = 0; y < ph; ++y) {
        for (int32_t x = 0; x < pw; ++x) {
          const size_t i = static_cast<size_t>(y) * pw + x;
          const int32_t c = aSrc[k][i];
          // Overshoot along rows in some units, along columns in others, a level error in the
          // rest, and some noise.
          const int32_t iRegion = (x / iUnit + y / iUnit) % 3;
          int32_t v = c;
          if (iRegion < 2) {
            const int32_t a = iRegion == 0 ? aSrc[k][y * pw + (x > 0 ? x - 1 : x)] : aSrc[k][(y > 0 ? y - 1 : y) * pw + x];
            const int32_t b = iRegion == 0 ? aSrc[k][y * pw + (x + 1 < pw ? x + 1 : x)]
                                           : aSrc[k][(y + 1 < ph ? y + 1 : y) * pw + x];
            // Pushes a sample away from its two neighbours. A light 200 between 20 and 200 becomes
            // 200 + (400 - 220) / 8 = 222; a dark 20 between two 200s becomes -25, which the clamp
            // below raises to 0 when the noise is added.
            v = c + (2 * c - a - b) / 8;
          } else {
            // A constant error does not depend on the neighbours, so edge categories do not single
            // it out, while a band offset of -4 cancels it.
            v = c + 4;
          }
          v += static_cast<int32_t>(g() % 3) - 1;
          aRec[k][i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
      }
    }
  }
  int64_t Sse(int32_t k) const {
    int64_t s = 0;
    for (size_t i = 0; i < aSrc[k].size(); ++i) s += (aSrc[k][i] - aRec[k][i]) * (aSrc[k][i] - aRec[k][i]);
    return s;
  }
  int32_t w, h;
  std::vector<uint8_t> aSrc[3], aRec[3];
};

// sIn.pMbs points into aMbs. Moving a SliceRun keeps that storage, but a copy would still point at
// the original's macroblocks.
struct SliceRun {
  std::vector<h264enc::DeblockMbInfo> aMbs;
  h264enc::SaoSliceInput sIn = {};
};
// The planes are not copied: sIn points into *p, so the Picture must outlive the slice, and coding
// the slice changes p->aRec in place.
SliceRun MakeSlice(Picture* p, int32_t iFirstRow, int32_t iLastRow, int32_t iSkipEvery, bool bT0) {
  SliceRun r;
  const int32_t iMbW = p->w / 16, iMbH = p->h / 16;
  r.aMbs.assign(static_cast<size_t>(iMbW) * iMbH, h264enc::DeblockMbInfo{});
  for (size_t m = 0; m < r.aMbs.size(); ++m) {
    r.aMbs[m].uiQpY = static_cast<uint8_t>(24 + m % 12);
    r.aMbs[m].uiQpC = static_cast<uint8_t>(24 + m % 10);
    // Testing iSkipEvery > 0 first keeps the remainder from dividing by zero. With 3 in a picture
    // 13 macroblocks wide, the units of the top row start at macroblocks 0, 4, 8 and 12, of which
    // 0 and 12 are skipped.
    r.aMbs[m].uiKind = iSkipEvery > 0 && m % iSkipEvery == 0 ? h264enc::kDbSkip : h264enc::kDbIntra;
  }
  for (int32_t k = 0; k < 3; ++k) {
    r.sIn.pSrc[k] = p->aSrc[k].data();
    r.sIn.pRec[k] = p->aRec[k].data();
    r.sIn.iSrcStride[k] = r.sIn.iRecStride[k] = k == 0 ? p->w : p->w / 2;
  }
  r.sIn.iMbWidth = iMbW;
  r.sIn.iMbHeight = iMbH;
  r.sIn.iFirstMb = iFirstRow * iMbW;
  // iLastMb is inclusive: the last macroblock of row iLastRow, not the one after it.
  r.sIn.iLastMb = (iLastRow + 1) * iMbW - 1;
  r.sIn.pMbs = r.aMbs.data();
  r.sIn.bTemporalIdZero = bT0;
  return r;
}

TEST(SaoSliceTest, OffsetsReadBackAndAppliedGiveTheEncodersReconstruction) {
  struct Case {
    int32_t iMbW, iMbH, iFirstRow, iLastRow, iSkipEvery;
  };
  // Whole pictures with cut right columns and bottom rows, a slice starting inside the picture,
  // and skipped first macroblocks that limit the search to the neighbours' types.
  const Case kCases[] = {{13, 9, 0, 8, 0}, {20, 12, 3, 11, 0}, {13, 9, 0, 8, 3}, {45, 10, 0, 9, 0}};
  int32_t iTypesSeen = 0, iMerges = 0;
  for (const Case& k : kCases) {
    Picture p(k.iMbW, k.iMbH, static_cast<uint32_t>(k.iMbW * 100 + k.iFirstRow));
    // Taken before coding, because SaoCodeSlice overwrites p's reconstruction and the reader's
    // side needs the samples as they were.
    Picture sBefore = p;
    SliceRun s = MakeSlice(&p, k.iFirstRow, k.iLastRow, k.iSkipEvery, true);
    const int32_t iStoreCols = h264enc::SaoUnitColumns(k.iMbW);
    // Three SaoParams for each unit column, kept in one flat vector and viewed as rows of three in
    // the call below, so its size must stay 3 * iStoreCols.
    std::vector<SaoParams> aAbove(static_cast<size_t>(3 * iStoreCols));
    Coder c;
    ASSERT_EQ(h264enc::SaoCodeSlice(&c.c, s.sIn, reinterpret_cast<SaoParams(*)[3]>(aAbove.data()), iStoreCols), 0);
    CabacBinDecoder d = c.Finish();
    EXPECT_EQ(d.DecodeTerminate(), 0u);
    // This flag says whether units follow. The test stops here if it is 0, as the reader would
    // otherwise take unrelated bins for units.
    ASSERT_EQ(d.DecodeBypass(), 1u);
    int32_t iCols = 0;
    const std::vector<TestSaoUnit> aUnits = h264enc_test::ReadSaoUnits(&d, p.w, p.h, k.iFirstRow, k.iLastRow, &iCols);
    EXPECT_EQ(d.DecodeTerminate(), 1u);
    EXPECT_FALSE(d.ReadPastEnd());
    for (const TestSaoUnit& u : aUnits) {
      // One bit per type seen, so 7 at the end means types 0, 1 and 2 all occurred. Components
      // that are off have type -1 and must not reach the shift.
      for (const TestSao& t : u.a) iTypesSeen |= t.iType >= 0 ? 1 << t.iType : 0;
      iMerges += u.iMerge >= 0;
    }
    uint8_t* aPlanes[3] = {sBefore.aRec[0].data(), sBefore.aRec[1].data(), sBefore.aRec[2].data()};
    const int32_t aiStride[3] = {p.w, p.w / 2, p.w / 2};
    h264enc_test::ApplySaoUnits(aUnits, iCols, aPlanes, aiStride, p.w, p.h, k.iFirstRow, k.iLastRow);
    for (int32_t i = 0; i < 3; ++i) {
      // Whole planes are compared, so in the case starting at row 3 the rows above the slice must
      // also be unchanged.
      EXPECT_EQ(sBefore.aRec[i], p.aRec[i]) << k.iMbW << "x" << k.iMbH << " component " << i;
    }
    // The offsets are chosen against the source: they bring the reconstruction closer.
    Picture sUntouched(k.iMbW, k.iMbH, static_cast<uint32_t>(k.iMbW * 100 + k.iFirstRow));
    EXPECT_LT(p.Sse(0), sUntouched.Sse(0));
  }
  EXPECT_EQ(iTypesSeen, 7) << "edge rows, edge columns and band offsets all chosen somewhere";
  EXPECT_GT(iMerges, 0);
}

TEST(SaoSliceTest, HigherTemporalLayersAndBadSlicesWriteNoOffsets) {
  // 8 x 6 macroblocks are 128 x 96 samples, so two unit columns and two unit rows. A store of two
  // columns is enough, one of a single column is not.
  Picture p(8, 6, 3);
  const Picture sBefore = p;
  {
    SliceRun s = MakeSlice(&p, 0, 5, 0, false);
    SaoParams aAbove[2][3];
    Coder c;
    EXPECT_EQ(h264enc::SaoCodeSlice(&c.c, s.sIn, aAbove, 2), 0);
    CabacBinDecoder d = c.Finish();
    EXPECT_EQ(d.DecodeTerminate(), 0u);
    EXPECT_EQ(d.DecodeBypass(), 0u);
    EXPECT_EQ(d.DecodeTerminate(), 1u);
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(p.aRec[k], sBefore.aRec[k]);
  }
  {
    // A slice that does not start at a row, and a store too small: every unit off, still
    // readable.
    SliceRun s = MakeSlice(&p, 0, 5, 0, true);
    s.sIn.iFirstMb = 3;
    SaoParams aAbove[2][3];
    Coder c;
    // A return of 1 reports the refusal, yet a full set of units has still been written, so the
    // stream stays in step for the reader.
    EXPECT_EQ(h264enc::SaoCodeSlice(&c.c, s.sIn, aAbove, 2), 1);
    s.sIn.iFirstMb = 0;
    EXPECT_EQ(h264enc::SaoCodeSlice(&c.c, s.sIn, aAbove, 1), 1);
    EXPECT_EQ(h264enc::SaoCodeSlice(&c.c, s.sIn, nullptr, 0), 1);
    CabacBinDecoder d = c.Finish();
    // The three refused calls wrote to the same coder one after another. Each part has its own 0
    // and 1 in front of its units, and the closing terminate bin comes once, from Finish.
    for (int32_t iRun = 0; iRun < 3; ++iRun) {
      EXPECT_EQ(d.DecodeTerminate(), 0u);
      EXPECT_EQ(d.DecodeBypass(), 1u);
      int32_t iCols = 0;
      for (const TestSaoUnit& u : h264enc_test::ReadSaoUnits(&d, p.w, p.h, 0, 5, &iCols)) {
        for (const TestSao& t : u.a) EXPECT_EQ(t.iType, -1);
      }
    }
    EXPECT_EQ(d.DecodeTerminate(), 1u);
    // With every unit off in the stream, the reconstruction must not have been changed either, or
    // encoder and decoder would drift apart.
    for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(p.aRec[k], sBefore.aRec[k]);
  }
}

TEST(SaoUnitTest, LambdaFollowsTheModeDecisionTable) {
  // t = 1 below QP 16, 5 at 26, 91 at 51: (t * t + 1) >> 1 less a tenth at temporal id 0.
  EXPECT_EQ(h264enc::SaoLambda(10, false), 1);
  EXPECT_EQ(h264enc::SaoLambda(26, false), 13);
  EXPECT_EQ(h264enc::SaoLambda(26, true), 12);
  EXPECT_EQ(h264enc::SaoLambda(51, false), 4141);
  // The tenth is cut to a whole number before it is subtracted: 4141 - 414 = 3727. Multiplying by
  // 9 and dividing by 10 would give 3726, so the order of the steps matters.
  EXPECT_EQ(h264enc::SaoLambda(51, true), 3727);
}

}  // namespace
