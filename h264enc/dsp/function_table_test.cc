// The routine table: which entries are filled, that this machine's table holds the portable
// forms (and, on 64-bit Arm, that every NEON form gives the portable form's results), and the
// kernels against references written from their definitions.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/paraset_strategy.h"
#include "h264enc/core/svc_coding_param.h"
#include "h264enc/dsp/cpu_features.h"
#include "h264enc/dsp/function_table.h"

namespace {

using h264enc::SKestFuncPtrList;

// One table slot as a name and a raw address. Two tables listed by Entries line up index by index,
// so entry i of one can be compared with entry i of the other.
struct Entry {
  std::string sName;
  void* pRoutine;
};

// Turns a routine pointer of whatever signature into a void* so that entries of different types
// can share one list and be compared or tested for null.
template <typename T>
void* AsPointer(T f) {
  void* p = nullptr;
  static_assert(sizeof(f) == sizeof(p), "routine entries are plain pointers");
  // The bits are copied because C++ has no static_cast from a function pointer to void*. The size
  // check above keeps the copy from truncating the pointer or reading past it.
  memcpy(&p, &f, sizeof(p));
  return p;
}

// Every entry of the table, named "Group[i]".
std::vector<Entry> Entries(const SKestFuncPtrList& t) {
  std::vector<Entry> a;
// Expanded once per row of the table's own list macro, with one push per slot of the row. The type
// column is not needed here because AsPointer takes any signature. A row added to that list turns
// up in these tests without an edit to this function.
#define H264ENC_LIST_ENTRY(name, type, count)                               \
  for (int i = 0; i < (count); ++i) {                                       \
    a.push_back({std::string(#name) + "[" + std::to_string(i) + "]", AsPointer(t.name[i])}); \
  }
  H264ENC_FUNC_TABLE(H264ENC_LIST_ENTRY)
#undef H264ENC_LIST_ENTRY
  return a;
}

// Builds a table for a given feature word; 0 asks for the portable forms. The routines are reached
// through t.
struct Table {
  explicit Table(uint32_t uiFeatures) {
    // Clearing first makes a slot that the initialiser leaves alone read as null. Without it
    // FilledOf would see leftover stack bytes and count them as routines.
    memset(&t, 0, sizeof(t));
    h264enc::InitFunctionTable(&t, uiFeatures);
  }
  SKestFuncPtrList t;
};

// The feature word of the machine running the test. The detector also reports a core count through
// its argument, which the tests have no use for.
uint32_t MachineFeatures() {
  int32_t iCores = 0;
  return h264enc::DetectCpuFeatures(&iCores);
}

// Names of the non-null slots. A set makes the comparison independent of table order and lets a
// failure print the names involved.
std::set<std::string> FilledOf(const SKestFuncPtrList& t) {
  std::set<std::string> s;
  for (const Entry& e : Entries(t)) {
    if (e.pRoutine != nullptr) s.insert(e.sName);
  }
  return s;
}

// The expected names are compared as a whole set, so a slot filled without being listed here fails
// just as a missing one does. A routine newly put in the table therefore needs its name added
// below.
TEST(FunctionTableTest, FilledEntries) {
  std::set<std::string> sExpected = {"ExpandLumaBorder[0]", "ExpandChromaBorder[0]",
                                     "ExpandChromaBorder[1]", "Mb4x4MeanVariance[0]",
                                     "QuadrantPattern[0]", "MbMvFill[0]", "Ssd4x4[0]",
                                     "Ssd4x4Blocks[0]", "Ssd4x4Blocks[3]", "Ssd4x4Blocks[5]",
                                     "Ssd4x4Blocks[6]", "SadQuarters16x16[0]", "ZeroBytes[0]",
                                     "ZeroBytes[1]", "ZeroBytes[2]"};
  // These five groups have one slot per block size, seven in all, in the order of kSizes.
  for (int i = 0; i < 7; ++i) {
    for (const char* g : {"Sad", "SadCross", "SadX3", "SadX4", "Satd"}) {
      sExpected.insert(std::string(g) + "[" + std::to_string(i) + "]");
    }
  }
  for (int i = 0; i < 8; ++i) sExpected.insert("BlockCopy[" + std::to_string(i) + "]");
  for (int i = 0; i < 14; ++i) sExpected.insert("Intra4x4Predictors[" + std::to_string(i) + "]");
  for (int i = 0; i < 7; ++i) {
    sExpected.insert("Intra16x16Predictors[" + std::to_string(i) + "]");
    sExpected.insert("IntraChromaPredictors[" + std::to_string(i) + "]");
  }
  for (int i = 0; i < 4; ++i) sExpected.insert("SaoApply[" + std::to_string(i) + "]");
  for (int i = 0; i < 3; ++i) sExpected.insert("SaoStatistics[" + std::to_string(i) + "]");
  sExpected.insert("SaoSignRow[0]");
  sExpected.insert("Sa8d[0]");
  sExpected.insert("Satd4x4Many[0]");
  for (const char* g : {"HalfSampleHor", "HalfSampleVer", "HalfSampleCentre", "ChromaMc", "LumaMc",
                        "SampleAverage", "HalfSamplePlanes", "QuarterSampleBlock", "QuarterSampleRef",
                        "DeblockLumaLt4Hor", "DeblockLumaEq4Hor", "DeblockLumaLt4Ver",
                        "DeblockLumaEq4Ver", "DeblockChromaLt4Hor", "DeblockChromaEq4Hor",
                        "DeblockChromaLt4Ver", "DeblockChromaEq4Ver", "BoundaryStrength",
                        "NzcToFlags"}) {
    sExpected.insert(std::string(g) + "[0]");
  }
  // The transform, quantisation and reconstruction entries: all but the spare one.
  for (const char* g : {"TsResidual4x4", "ResidualNxN", "Fdct4x4", "Fdct4x4Quad", "Fdct8x8Quad",
                        "SingleCoeffCost4x4", "SingleCoeffCost8x8", "ZigzagScan4x4", "ZigzagScan4x4Col",
                        "TsScan4x4", "ZigzagScanAc4x4Col", "ZigzagScan8x8Col", "LastIndex16", "LastIndexAc",
                        "LastIndex16Second", "LastIndex4", "LastIndexAcSecond", "LastIndex64", "TsQuant4x4",
                        "QuantBlock4x4", "QuantQuad4x4", "QuantFlat16", "QuantFlat4", "QuantQuad4x4Max",
                        "ChromaDcTransformQuant", "ChromaDcHasLevel", "QuantBlock8x8", "LumaDcTransform",
                        "CountNonZero16", "TsDequant4x4", "DequantBlock4x4", "DequantQuad4x4",
                        "DequantBlock8x8", "LumaDcDequantInverse", "Idct4x4QuadRecon", "Idct4x4Recon",
                        "TsRecon4x4", "DcOnlyRecon16x16", "Idct8x8Recon", "Idct8x8QuadRecon"}) {
    sExpected.insert(std::string(g) + "[0]");
  }
  // Three feature words: none, NEON with Armv8 whatever the machine is, and what the machine
  // reports. Outside 64-bit Arm all three must fill exactly the same slots.
  for (uint32_t uiFeatures : {0u, h264enc::kCpuFeatureNeon | h264enc::kCpuFeatureArmv8, MachineFeatures()}) {
    {
      Table sTable(uiFeatures);
      // A fresh copy for each feature word, so the NEON-only names inserted below do not carry
      // over to the next pass.
      std::set<std::string> sWanted = sExpected;
#if defined(__aarch64__)
      // The intra cost entries exist in NEON form only.
      if ((uiFeatures & h264enc::kCpuFeatureNeon) != 0) {
        for (const char* g : {"Intra4x4CostSatd[0]", "Intra16x16CostSatd[0]", "Intra16x16CostSad[0]",
                              "IntraChromaCostSatd[0]", "IntraChromaCostSad[0]"}) {
          sWanted.insert(g);
        }
      }
#endif
      EXPECT_EQ(FilledOf(sTable.t), sWanted) << uiFeatures;
      // The run-time entries are chosen per picture, never at creation.
      EXPECT_EQ(sTable.t.Intra4x4Cost[0], nullptr);
      EXPECT_EQ(sTable.t.Intra16x16Cost[0], nullptr);
      EXPECT_EQ(sTable.t.SliceDeblock[0], nullptr);
      EXPECT_EQ(sTable.t.SliceSao[0], nullptr);
    }
  }
  // Pins the total number of slots, null ones included: the terms add up to 226. A change in the
  // number or length of the table's rows shows up here. Entries copies names and addresses, so the
  // temporary table may go away once the list is built.
  EXPECT_EQ(Entries(Table(0).t).size(), 2u + 1u + 12u + 9u + 62u + 28u + 23u + 8u + 29u + 12u + 20u + 11u + 3u + 6u);
}

// Compares addresses, not results: it shows which form was put in each slot, while the kernel
// tests further down show that the forms compute the right values.
TEST(FunctionTableTest, ThisMachineGetsThePortableFormsUnlessItHasNeon) {
  const Table sPortable(0);
  const Table sMachine(MachineFeatures());
  const Table sNeon(h264enc::kCpuFeatureNeon);
  const std::vector<Entry> a = Entries(sPortable.t);
  const std::vector<Entry> b = Entries(sMachine.t);
  const std::vector<Entry> n = Entries(sNeon.t);
  ASSERT_EQ(a.size(), b.size());
#if defined(__aarch64__)
  // Under emulation the word carries NEON; the entries with NEON forms point elsewhere.
  EXPECT_NE(MachineFeatures() & h264enc::kCpuFeatureNeon, 0u);
  // Slots whose address must stay the same when NEON is asked for. Any other slot filled in the
  // portable table must differ, so adding a NEON form for one of these means taking its name out
  // of the list.
  const std::set<std::string> sPlainOnly = {"Ssd4x4[0]", "Ssd4x4Blocks[0]", "Ssd4x4Blocks[3]",
                                            "Ssd4x4Blocks[5]", "Ssd4x4Blocks[6]", "Sad[5]", "Sad[6]",
                                            "SadCross[5]", "SadCross[6]", "BlockCopy[5]",
                                            "BlockCopy[6]", "BlockCopy[7]", "Mb4x4MeanVariance[0]",
                                            "QuadrantPattern[0]", "MbMvFill[0]", "Satd[5]", "Satd[6]",
                                            "SaoStatistics[1]", "SaoSignRow[0]", "TsResidual4x4[0]",
                                            "ResidualNxN[0]", "SingleCoeffCost4x4[0]", "ZigzagScan4x4[0]",
                                            "ZigzagScan4x4Col[0]", "TsScan4x4[0]", "ZigzagScanAc4x4Col[0]",
                                            "LastIndex16[0]", "LastIndexAc[0]", "LastIndex4[0]",
                                            "LastIndexAcSecond[0]", "TsQuant4x4[0]", "QuantFlat4[0]",
                                            "TsDequant4x4[0]", "TsRecon4x4[0]", "Intra16x16Predictors[6]",
                                            "Intra4x4Predictors[0]", "Intra4x4Predictors[4]",
                                            "Intra4x4Predictors[9]", "Intra4x4Predictors[11]",
                                            "IntraChromaPredictors[4]", "IntraChromaPredictors[6]"};
  for (size_t i = 0; i < a.size(); ++i) {
    // Slots the portable table leaves empty are skipped. Many are null in both tables, and the
    // inequality check below would fail on them.
    if (a[i].pRoutine == nullptr) continue;
    // The strength computation has a portable form only.
    if (sPlainOnly.count(a[i].sName) != 0 || a[i].sName == "BoundaryStrength[0]") {
      EXPECT_EQ(n[i].pRoutine, a[i].pRoutine) << a[i].sName;
    } else {
      EXPECT_NE(n[i].pRoutine, a[i].pRoutine) << a[i].sName;
    }
  }
#else
  EXPECT_EQ(MachineFeatures(), 0u);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].pRoutine, a[i].pRoutine) << a[i].sName;
    EXPECT_EQ(n[i].pRoutine, a[i].pRoutine) << a[i].sName;  // no NEON forms are built here
  }
#endif
}

// ---- Kernels against their definitions, for the portable table and this machine's ----

constexpr int kSizes[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {4, 4}, {8, 4}, {4, 8}};

// Plain sum of absolute differences. The samples are promoted to int before subtracting, so 0 -
// 255 gives -255 and not a wrapped byte. Each side has its own stride.
int32_t RefSad(const uint8_t* a, int as, const uint8_t* b, int bs, int w, int h) {
  int32_t s = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s += abs(a[y * as + x] - b[y * bs + x]);
  }
  return s;
}

// Sum over the block's 4x4 blocks of half the absolute coefficients (rounded) of H D H with the
// 4-point Hadamard matrix H, by matrix products.
int32_t RefSatd(const uint8_t* a, int as, const uint8_t* b, int bs, int w, int h) {
  // The matrix is symmetric, so H and its transpose are the same and the two products below can
  // index it either way.
  static const int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int32_t s = 0;
  for (int by = 0; by < h; by += 4) {
    for (int bx = 0; bx < w; bx += 4) {
      int d[4][4], t[4][4];
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) d[y][x] = a[(by + y) * as + bx + x] - b[(by + y) * bs + bx + x];
      }
      // First product, T = H D, which transforms the columns of the differences. The second
      // product applies H along the rows and adds up the magnitudes.
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          t[i][j] = 0;
          for (int k = 0; k < 4; ++k) t[i][j] += kH[i][k] * d[k][j];
        }
      }
      int32_t c = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          int v = 0;
          for (int k = 0; k < 4; ++k) v += t[i][k] * kH[j][k];
          c += abs(v);
        }
      }
      // Halving is done per 4x4 block, before adding to the total. A single difference of 1 gives
      // sixteen coefficients of magnitude 1, so c = 16 and the block costs (16 + 1) >> 1 = 8. All
      // sixteen coefficients share the parity of the sum of the differences, so c is even and the
      // rounding term loses nothing.
      s += (c + 1) >> 1;
    }
  }
  return s;
}

// Sum of squared differences of one 4x4 block. Its largest value, 16 x 255 x 255 = 1040400, fits
// easily in 32 bits.
int32_t RefSsd4x4(const uint8_t* a, int as, const uint8_t* b, int bs) {
  int32_t s = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int d = a[y * as + x] - b[y * bs + x];
      s += d * d;
    }
  }
  return s;
}

// A 64x64 source plane of stride 64 and a 96x96 reference plane of stride 96, both filled from one
// seeded generator. The output of std::mt19937 is fixed by the standard, so a seed names the same
// content on every platform. With bExtremes every sample is 0 or 255, which makes each difference
// 0 or plus or minus 255.
struct Planes {
  explicit Planes(uint32_t uiSeed, bool bExtremes) : aCur(64 * 64), aRef(96 * 96) {
    std::mt19937 rng(uiSeed);
    for (uint8_t& v : aCur) v = bExtremes ? ((rng() & 1) != 0 ? 255 : 0) : static_cast<uint8_t>(rng());
    for (uint8_t& v : aRef) v = bExtremes ? ((rng() & 1) != 0 ? 0 : 255) : static_cast<uint8_t>(rng());
  }
  const uint8_t* Cur() const { return aCur.data(); }
  // Starts 16 rows down and 16 samples in, so candidates a few samples up or left, such as r - 5
  // or r - 96, stay inside the buffer.
  const uint8_t* Ref() const { return aRef.data() + 16 * 96 + 16; }  // room for moved candidates
  std::vector<uint8_t> aCur;
  std::vector<uint8_t> aRef;
};

// Runs the SAD and SSD entries of one table against the reference routines above. Every fifth seed
// (5, 10, 15, 20) uses planes of extremes.
void CheckDistortion(const SKestFuncPtrList& t) {
  for (uint32_t uiSeed = 1; uiSeed <= 20; ++uiSeed) {
    const Planes p(uiSeed, uiSeed % 5 == 0);
    const uint8_t* c = p.Cur();
    const uint8_t* r = p.Ref();
    // k indexes both kSizes and the table's slots, so the two must keep the same order of block
    // sizes.
    for (int k = 0; k < 7; ++k) {
      const int w = kSizes[k][0];
      const int h = kSizes[k][1];
      // A failed ASSERT returns from this helper only; the caller goes on with its next table.
      ASSERT_EQ(t.Sad[k](c, 64, r, 96), RefSad(c, 64, r, 96, w, h)) << k;
      int32_t aCross[4] = {};
      // Four SADs around r, not including r itself, in the order up, down, left, right.
      t.SadCross[k](c, 64, r, 96, aCross);
      EXPECT_EQ(aCross[0], RefSad(c, 64, r - 96, 96, w, h));
      EXPECT_EQ(aCross[1], RefSad(c, 64, r + 96, 96, w, h));
      EXPECT_EQ(aCross[2], RefSad(c, 64, r - 1, 96, w, h));
      EXPECT_EQ(aCross[3], RefSad(c, 64, r + 1, 96, w, h));
      // Candidates against a source of stride 16.
      const uint8_t* c16 = p.aCur.data();
      // The multi-candidate entries take no source stride; they read the source as packed rows of
      // 16. c16 is the same address as c, but the reference value has to be computed with stride
      // 16 to match.
      int32_t aX4[4] = {};
      t.SadX4[k](c16, r, r + 3, r + 96 * 2, r - 5, 96, aX4);
      int32_t aX3[3] = {};
      t.SadX3[k](c16, r, r + 3, r + 96 * 2, 96, aX3);
      const uint8_t* aCand[4] = {r, r + 3, r + 96 * 2, r - 5};
      for (int i = 0; i < 4; ++i) EXPECT_EQ(aX4[i], RefSad(c16, 16, aCand[i], 96, w, h));
      // The three-candidate form gets the first three candidates of the four-candidate call, whose
      // results have just been checked against the definition.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(aX3[i], aX4[i]);
    }
    int32_t aQ[4] = {};
    // One call gives the SADs of the four 8x8 quarters, in the order top left, top right, bottom
    // left, bottom right.
    t.SadQuarters16x16[0](c, 64, r, 96, aQ);
    EXPECT_EQ(aQ[0], RefSad(c, 64, r, 96, 8, 8));
    EXPECT_EQ(aQ[1], RefSad(c + 8, 64, r + 8, 96, 8, 8));
    EXPECT_EQ(aQ[2], RefSad(c + 8 * 64, 64, r + 8 * 96, 96, 8, 8));
    EXPECT_EQ(aQ[3], RefSad(c + 8 * 64 + 8, 64, r + 8 * 96 + 8, 96, 8, 8));
    EXPECT_EQ(t.Ssd4x4[0](c, 64, r, 96), RefSsd4x4(c, 64, r, 96));
    // Luma 4x4 block order: quarters in raster order, blocks in raster order inside them.
    int32_t a16[16] = {};
    t.Ssd4x4Blocks[h264enc::BLOCK_16x16](c, 64, r, 96, a16);
    for (int b = 0; b < 16; ++b) {
      // b / 4 picks the 8x8 quarter and b % 4 the block inside it. For b = 6, the quarter is 1 and
      // the inner block 2, so x = 8 + 0 = 8 and y = 0 + 4 = 4. For b = 13, x = 8 + 4 = 12 and y =
      // 8 + 0 = 8.
      const int x = 8 * ((b / 4) % 2) + 4 * (b % 2);
      const int y = 8 * ((b / 4) / 2) + 4 * ((b % 4) / 2);
      EXPECT_EQ(a16[b], RefSsd4x4(c + y * 64 + x, 64, r + y * 96 + x, 96)) << b;
    }
    int32_t a4[4] = {};
    t.Ssd4x4Blocks[h264enc::BLOCK_8x8](c, 64, r, 96, a4);
    for (int b = 0; b < 4; ++b) {
      const int x = 4 * (b % 2), y = 4 * (b / 2);
      EXPECT_EQ(a4[b], RefSsd4x4(c + y * 64 + x, 64, r + y * 96 + x, 96)) << b;
    }
    int32_t a2[2] = {};
    // An 8x4 block is two 4x4 blocks side by side, so the second result belongs 4 samples to the
    // right. For 4x8 below, the second lies 4 rows down.
    t.Ssd4x4Blocks[h264enc::BLOCK_8x4](c, 64, r, 96, a2);
    EXPECT_EQ(a2[1], RefSsd4x4(c + 4, 64, r + 4, 96));
    t.Ssd4x4Blocks[h264enc::BLOCK_4x8](c, 64, r, 96, a2);
    EXPECT_EQ(a2[1], RefSsd4x4(c + 4 * 64, 64, r + 4 * 96, 96));
  }
}

TEST(FunctionTableTest, DistortionKernels) {
  {
    // Both runs fail at the same source lines inside CheckDistortion; the trace tells which table
    // was being tested.
    SCOPED_TRACE("portable");
    CheckDistortion(Table(0).t);
  }
  {
    SCOPED_TRACE("this machine");
    CheckDistortion(Table(MachineFeatures()).t);
  }
}

// 255 against 0 in every sample: the largest sums each SAD and SSD entry can meet (65280 for
// 16x16), which vector forms must carry without 16-bit wrap-around, for the portable table and
// this machine's (the NEON forms under emulation).
TEST(FunctionTableTest, DistortionAtTheTopOfItsRange) {
  std::vector<uint8_t> aWhite(64 * 64, 255), aBlack(96 * 96, 0);
  const uint8_t* c = aWhite.data();
  const uint8_t* r = aBlack.data() + 16 * 96 + 16;
  for (uint32_t uiFeatures : {0u, MachineFeatures()}) {
    SCOPED_TRACE(uiFeatures);
    const Table sTable(uiFeatures);
    const SKestFuncPtrList& t = sTable.t;
    for (int k = 0; k < 7; ++k) {
      const int32_t iWant = kSizes[k][0] * kSizes[k][1] * 255;
      EXPECT_EQ(t.Sad[k](c, 64, r, 96), iWant) << k;
      // With the planes swapped every difference is -255 instead of 255, so a form that handles
      // just one sign fails here. The strides must be swapped along with the pointers.
      EXPECT_EQ(t.Sad[k](r, 96, c, 64), iWant) << k;
      int32_t aCross[4] = {}, aX3[3] = {}, aX4[4] = {};
      t.SadCross[k](c, 64, r, 96, aCross);
      t.SadX3[k](c, r, r + 1, r + 96, 96, aX3);
      // r - 97 is one row up and one sample left. The planes are uniform, so every candidate must
      // give the same sum.
      t.SadX4[k](c, r, r + 1, r + 96, r - 97, 96, aX4);
      for (int32_t v : aCross) EXPECT_EQ(v, iWant) << k;
      for (int32_t v : aX3) EXPECT_EQ(v, iWant) << k;
      for (int32_t v : aX4) EXPECT_EQ(v, iWant) << k;
    }
    int32_t aQ[4] = {};
    t.SadQuarters16x16[0](c, 64, r, 96, aQ);
    for (int32_t v : aQ) EXPECT_EQ(v, 64 * 255);
    // 1040400 for one 4x4 block, far beyond 16 bits, so the squares have to be accumulated in
    // wider lanes.
    EXPECT_EQ(t.Ssd4x4[0](c, 64, r, 96), 16 * 255 * 255);
    int32_t a16[16] = {};
    t.Ssd4x4Blocks[h264enc::BLOCK_16x16](c, 64, r, 96, a16);
    for (int32_t v : a16) EXPECT_EQ(v, 16 * 255 * 255);
    int32_t a4[4] = {};
    t.Ssd4x4Blocks[h264enc::BLOCK_8x8](r, 96, c, 64, a4);
    for (int32_t v : a4) EXPECT_EQ(v, 16 * 255 * 255);
  }
}

// The 4x4 costs against several predictions at once equal the matrix-product definition for each
// prediction: every count of predictions, random and near-flat content, and extremes (255
// against 0 and alternating signs, the largest half-sum a block can reach), for the portable
// table and this machine's.
TEST(FunctionTableTest, Satd4x4AgainstManyPredictions) {
  // The generator is not restarted for the second table, so the two tables see different content.
  // That is why each result is held against RefSatd and not against the other table.
  std::mt19937 rng(5);
  for (uint32_t uiFeatures : {0u, MachineFeatures()}) {
    SCOPED_TRACE(uiFeatures);
    const Table sTable(uiFeatures);
    ASSERT_NE(sTable.t.Satd4x4Many[0], nullptr);
    for (int iRound = 0; iRound < 400; ++iRound) {
      // Runs through 1 to 9 predictions, so that odd counts and remainders of any grouping by two,
      // four or eight are met.
      const int n = 1 + iRound % 9;
      uint8_t aSrc[4 * 24];
      uint8_t aaPred[9][16];
      for (int i = 0; i < 4 * 24; ++i) {
        // Every fifth round the source is a checkerboard of 0 and 255. The row number i / 24 has
        // to be added because the stride is even; i % 2 alone would give vertical stripes.
        aSrc[i] = static_cast<uint8_t>(iRound % 5 == 0 ? ((i + i / 24) % 2) * 255 : rng() % 256);
      }
      for (int m = 0; m < n; ++m) {
        for (int i = 0; i < 16; ++i) {
          // The kind of content depends on m as well as the round, so one call mixes them. Case 0
          // is the inverted source: on a checkerboard round the differences alternate between 255
          // and -255, all energy falls in one coefficient of 16 x 255 = 4080, and the cost is
          // 2040.
          switch ((iRound + m) % 4) {
            case 0: aaPred[m][i] = static_cast<uint8_t>(255 - aSrc[(i / 4) * 24 + i % 4]); break;
            case 1: aaPred[m][i] = static_cast<uint8_t>(120 + rng() % 9); break;
            default: aaPred[m][i] = static_cast<uint8_t>(rng() % 256); break;
          }
        }
      }
      int32_t aiGot[9];
      // A cost cannot be negative, so -1 marks the slots the routine has not written.
      for (int32_t& v : aiGot) v = -1;
      sTable.t.Satd4x4Many[0](aSrc, 24, aaPred, n, aiGot);
      for (int m = 0; m < 9; ++m) {
        if (m < n) {
          ASSERT_EQ(aiGot[m], RefSatd(aSrc, 24, aaPred[m], 4, 4, 4)) << iRound << " " << m;
        } else {
          ASSERT_EQ(aiGot[m], -1) << iRound << " " << m;  // past n nothing is written
        }
      }
    }
  }
}

// Hadamard costs against exact values: one block filled with a pattern of differences.
TEST(FunctionTableTest, HadamardCostsExactValues) {
  struct Case {
    const char* pName;
    int iDiff;        // value of cur where it differs; ref is 0 everywhere
    int iSamples;     // 0: one sample (top left), 1: every sample, 2: a checkerboard
    int32_t iSatd4x4;
    int32_t iSatd16x16;
    int32_t iSa8d;
  };
  // The Sa8d column rounds once over the four 8x8 sums. For every sample 255, each 8x8 has a
  // single coefficient of 64 x 255 = 16320; four make 65280, and (65280 + 2) >> 2 = 16320. The
  // 16x16 Satd adds sixteen 4x4 costs that are already halved: 16 x 2040 = 32640.
  const Case kCases[] = {
      {"identical", 0, 1, 0, 0, 0},
      {"one sample of 1", 1, 0, 8, 8, 16},           // (16 + 1) >> 1, (64 + 2) >> 2
      {"every sample 1", 1, 1, 8, 128, 64},          // DC 16 per 4x4; DC 64 per 8x8: (256 + 2) >> 2
      {"one sample of 255", 255, 0, 2040, 2040, 4080},
      {"every sample 255", 255, 1, 2040, 32640, 16320},
      {"checkerboard of 1", 1, 2, 8, 128, 64},       // one coefficient of 16 / 64 each
  };
  const Table sPortable(0);
  const Table sMachine(MachineFeatures());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pName);
    uint8_t aCur[16 * 16] = {};
    const uint8_t aRef[16 * 16] = {};
    for (int i = 0; i < 256; ++i) {
      const int x = i % 16, y = i / 16;
      const bool bSet = c.iSamples == 1 || (c.iSamples == 0 && i == 0) ||
                        (c.iSamples == 2 && ((x + y) & 1) == 0);
      aCur[i] = static_cast<uint8_t>(bSet ? c.iDiff : 0);
    }
    for (const Table* t : {&sPortable, &sMachine}) {
      EXPECT_EQ(t->t.Satd[h264enc::BLOCK_4x4](aCur, 16, aRef, 16), c.iSatd4x4);
      EXPECT_EQ(t->t.Satd[h264enc::BLOCK_16x16](aCur, 16, aRef, 16), c.iSatd16x16);
      EXPECT_EQ(t->t.Sa8d[h264enc::BLOCK_16x16](aCur, 16, aRef, 16), c.iSa8d);
      // Composite sizes are the sums of their 4x4 costs; the reference may be either side.
      EXPECT_EQ(t->t.Satd[h264enc::BLOCK_16x16](aRef, 16, aCur, 16), c.iSatd16x16);
      // In the uniform and checkerboard cases the four 8x8 quarters cost the same, so four times
      // one quarter is the 16x16 cost. With one sample set, just the first quarter costs anything:
      // for a difference of 1 it is 8 x 4 - 3 x 8 = 8, the 4x4 cost.
      EXPECT_EQ(t->t.Satd[h264enc::BLOCK_8x8](aCur, 16, aRef, 16) * 4 -
                    (c.iSamples == 0 ? 3 * c.iSatd4x4 : 0),
                c.iSamples == 0 ? c.iSatd4x4 : c.iSatd16x16);
    }
  }
  // Random blocks: every size equals the sum of its rounded 4x4 costs, and the 4x4 sum is even.
  const Planes p(7, false);
  // Adds up the costs of the 4x4 entry over each block size. This catches a composite form that
  // rounds once over the whole block or misses a part of it.
  for (int k = 0; k < 7; ++k) {
    int32_t iSum = 0;
    for (int y = 0; y < kSizes[k][1]; y += 4) {
      for (int x = 0; x < kSizes[k][0]; x += 4) {
        iSum += sPortable.t.Satd[h264enc::BLOCK_4x4](p.Cur() + y * 64 + x, 64, p.Ref() + y * 96 + x, 96);
      }
    }
    EXPECT_EQ(sPortable.t.Satd[k](p.Cur(), 64, p.Ref(), 96), iSum) << k;
    EXPECT_EQ(sMachine.t.Satd[k](p.Cur(), 64, p.Ref(), 96), iSum) << k;
  }
  EXPECT_EQ(sMachine.t.Sa8d[0](p.Cur(), 64, p.Ref(), 96), sPortable.t.Sa8d[0](p.Cur(), 64, p.Ref(), 96));
  // This machine's forms against the portable ones: random and extreme blocks at odd offsets.
  for (uint32_t uiSeed = 1; uiSeed <= 40; ++uiSeed) {
    const Planes q(uiSeed, uiSeed % 4 == 0);
    // The source moves by 0 to 2 samples, and the reference by 0 to 4 rows and 0 to 6 samples. The
    // forms thus meet unaligned addresses, and the margins of Planes keep the reads in bounds.
    const uint8_t* c = q.Cur() + (uiSeed % 3);
    const uint8_t* r = q.Ref() + (uiSeed % 5) * 96 + (uiSeed % 7);
    for (int k = 0; k < 7; ++k) {
      // The portable form is tied to the definition first, then the machine's form to the portable
      // one, so a failure shows which of the two is off.
      ASSERT_EQ(sPortable.t.Satd[k](c, 64, r, 96), RefSatd(c, 64, r, 96, kSizes[k][0], kSizes[k][1]))
          << k << " seed " << uiSeed;
      ASSERT_EQ(sMachine.t.Satd[k](c, 64, r, 96), sPortable.t.Satd[k](c, 64, r, 96)) << k << " seed " << uiSeed;
    }
    ASSERT_EQ(sMachine.t.Sa8d[0](c, 64, r, 96), sPortable.t.Sa8d[0](c, 64, r, 96)) << "seed " << uiSeed;
  }
}

TEST(FunctionTableTest, BlockCopiesMatchTheirSizes) {
  // The copy slots have an order of their own, unlike kSizes: slots 0 and 1 are both 16x16, and
  // the smaller sizes follow.
  const int aSizes[8][2] = {{16, 16}, {16, 16}, {8, 8}, {16, 8}, {8, 16}, {4, 4}, {8, 4}, {4, 8}};
  for (uint32_t uiFeatures : {0u, MachineFeatures()}) {
    const Table sTable(uiFeatures);
    const Planes p(3, false);
    for (int k = 0; k < 8; ++k) {
      std::vector<uint8_t> aDst(48 * 24, 0xEE);
      // The block lands at row 1, column 4 of a 48x24 area filled with 0xEE. Even the tallest copy
      // ends at row 16, which leaves guard bytes on all four sides.
      sTable.t.BlockCopy[k](aDst.data() + 48 + 4, 48, p.Ref(), 96);
      for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 48; ++x) {
          // Each byte of the area is checked, so a copy that is too short, too wide or misplaced
          // fails as surely as one with wrong samples.
          const bool bInside = y >= 1 && y < 1 + aSizes[k][1] && x >= 4 && x < 4 + aSizes[k][0];
          const uint8_t uiWant = bInside ? p.Ref()[(y - 1) * 96 + (x - 4)] : 0xEE;
          ASSERT_EQ(aDst[y * 48 + x], uiWant) << k << " " << x << "," << y;
        }
      }
    }
  }
}

TEST(FunctionTableTest, AnalysisHooks) {
  const Table sTable(0);
  std::vector<uint8_t> aFlat(16 * 16, 77);
  EXPECT_EQ(sTable.t.Mb4x4MeanVariance[0](aFlat.data(), 16), 0);
  // Means 0 and 255 in alternating 4x4 blocks: 8 x 255^2 - (8 x 255)^2 / 16.
  std::vector<uint8_t> aChecker(16 * 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) aChecker[y * 16 + x] = ((x / 4 + y / 4) % 2) != 0 ? 255 : 0;
  }
  // Eight of the sixteen block means are 255: 520200 - 4161600 / 16 = 260100.
  EXPECT_EQ(sTable.t.Mb4x4MeanVariance[0](aChecker.data(), 16), 8 * 255 * 255 - (8 * 255) * (8 * 255) / 16);
  struct Case {
    int32_t a[4];
    int32_t iPattern;
  };
  const Case aCases[] = {
      {{100, 100, 100, 100}, 15},
      {{0, 0, 0, 1 << 20}, 1},
      {{1 << 20, 0, 0, 0}, 8},
      {{1 << 20, 1 << 20, 0, 0}, 12},
      {{6400, 6400, 6400, 6464}, 15},  // nearly equal
  };
  // The expected patterns are bit masks in which a dominant a[0] gives 8, a[1] 4 and a[3] 1, so
  // the first two together give 12. Equal or nearly equal values give all four bits, 15.
  for (const Case& c : aCases) EXPECT_EQ(sTable.t.QuadrantPattern[0](c.a), c.iPattern);
  int32_t aMv[16] = {};
  // The two halves of the word differ, 3 and 4, so a fill that swaps or repeats a half is noticed
  // in each of the sixteen elements.
  sTable.t.MbMvFill[0](aMv, 0x00030004);
  for (int32_t v : aMv) EXPECT_EQ(v, 0x00030004);
}

TEST(FunctionTableTest, MemoryClearing) {
  for (int32_t n : {24, 32, 128, 768}) {
    std::vector<uint8_t> a(1024, 0xAB);
    Table(0).t.ZeroBytes[1](a.data(), n);
    // The buffer is longer than the largest count, so the bytes past n show that the portable form
    // stops exactly there.
    for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(a[i], i < n ? 0 : 0xAB) << n;
  }
#if defined(__aarch64__)
  // The NEON form clears in fixed steps: 24 bytes for any count below 32.
  const Table sNeon(h264enc::kCpuFeatureNeon);
  struct Case {
    int32_t iCount, iCleared;
  };
  // A count of 10 still clears 24 bytes, so a caller of this form needs at least 24 writable bytes
  // whenever its count is below 32. The larger counts here are multiples of 32 and are cleared
  // exactly.
  for (const Case& c : {Case{24, 24}, Case{32, 32}, Case{10, 24}, Case{128, 128}, Case{768, 768}}) {
    std::vector<uint8_t> a(1024, 0xAB);
    sNeon.t.ZeroBytes[2](a.data(), c.iCount);
    for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(a[i], i < c.iCleared ? 0 : 0xAB) << c.iCount;
  }
#endif
}

}  // namespace
