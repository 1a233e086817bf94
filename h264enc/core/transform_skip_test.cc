// Transform skip: the kernels against the sample rules (turned block, DC-position factors, the
// 16-fold gain undone by the reconstruction), the block syntax against a reader written from
// the format, and the rules of block vectors into the current picture as tables of cases.
#include "h264enc/core/transform_skip.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "h264enc/analysis/motion_search.h"
#include "h264enc/core/bit_writer.h"
#include "h264enc/core/cabac_encoder.h"
#include "h264enc/core/cabac_ibc_reader.h"
#include "h264enc/core/cabac_test_decoder.h"
#include "h264enc/core/intra_coder.h"
#include "h264enc/core/svc_coding_param.h"
#include "h264enc/dsp/function_table.h"

namespace {

using h264enc_test::CabacBinDecoder;

// The block syntax as the paired decoder reads it: the residual reader of the tests, which
// reads the flag after coded_block_flag and a transform-skip block when it is set.
std::vector<int16_t> ReadTsBlock(CabacBinDecoder* d, int32_t iCbfCtx, bool bFlagCoded, int32_t* pFlag) {
  *pFlag = -1;
  if (bFlagCoded) {
    int32_t iFlag = 0;
    std::vector<int16_t> a = d->DecodeResidual(h264enc::kCatLuma4x4, iCbfCtx, 16, &iFlag);
    if (h264enc_test::NonZeroCount(a) > 0) *pFlag = iFlag;
    return a;
  }
  if (d->DecodeDecision(iCbfCtx) == 0) return std::vector<int16_t>(16, 0);
  return d->DecodeTransformSkipValues();
}

struct Coder {
  Coder() : aBuf(1 << 16, 0) {
    memset(&c, 0, sizeof(c));
    h264enc::LoadCabacContexts(&c, false, 0, 28, true);
    pStates = h264enc::CabacInitialStates(1, 28, true);
    c.Init(aBuf.data(), aBuf.data() + aBuf.size());
  }
  CabacBinDecoder Finish() {
    c.Flush();
    return CabacBinDecoder(aBuf.data(), static_cast<size_t>(c.GetCursor() - aBuf.data()), pStates);
  }
  h264enc::CabacEncoder c;
  std::vector<uint8_t> aBuf;
  const uint8_t* pStates;
};

TEST(TransformSkipTest, FactorsOfPositionZero) {
  EXPECT_EQ(h264enc::kQuantMf4x4[0][0], 26214);
  EXPECT_EQ(h264enc::kQuantMf4x4[51][0], 73);
  EXPECT_EQ(h264enc::kQuantMf4x4[6][0], 13107);
  EXPECT_EQ(h264enc::kQuantFf4x4[0][0], 0);  // one sixth of a step rounds to 0 at QP 0
  EXPECT_EQ(h264enc::kQuantFf4x4[6][0], 1);
  EXPECT_EQ(h264enc::kQuantFf4x4[57][0], 299);  // 2^24 / (6 x 9362)
  EXPECT_EQ(h264enc::kDequant4x4Table[0][0], 10);
  EXPECT_EQ(h264enc::kDequant4x4Table[51][0], 14 << 8);
}

TEST(TransformSkipTest, ReconstructionOfSixteenTimesTheResidualIsExact) {
  uint8_t aPred[16], aCur[16], aOut[16];
  for (int32_t e = -255; e <= 255; ++e) {
    int16_t aCoef[16];
    for (int32_t i = 0; i < 16; ++i) {
      aPred[i] = static_cast<uint8_t>(e >= 0 ? i : 255 - i);
      aCur[i] = static_cast<uint8_t>(aPred[i] + e < 0 ? 0 : (aPred[i] + e > 255 ? 255 : aPred[i] + e));
    }
    for (int32_t i = 0; i < 16; ++i) aCoef[15 - i] = static_cast<int16_t>(16 * (aCur[i] - aPred[i]));
    h264enc::TsRecon4x4C(aOut, 4, aPred, 4, aCoef);
    ASSERT_EQ(memcmp(aOut, aCur, 16), 0) << e;
  }
}

TEST(TransformSkipTest, BlocksThroughQuantisationSyntaxAndReconstruction) {
  std::mt19937 g(11);
  const int32_t kQps[] = {0, 12, 22, 26, 37, 51};
  for (int32_t iQp : kQps) {
    for (int32_t iTrial = 0; iTrial < 40; ++iTrial) {
      uint8_t aCur[16], aPred[16];
      for (int32_t i = 0; i < 16; ++i) {
        aPred[i] = static_cast<uint8_t>(g() % 256);
        aCur[i] = static_cast<uint8_t>(iTrial % 4 == 0 ? aPred[i] : g() % 256);
      }
      const bool bInter = iTrial % 2 == 1;
      const uint16_t* pFf = h264enc::kQuantFf4x4[bInter ? iQp : iQp + 6];
      const uint16_t* pMf = h264enc::kQuantMf4x4[iQp];
      const int32_t iFf = pFf[0], iMf = pMf[0];
      int16_t aCoef[16], aScan[16];
      h264enc::TsResidual4x4C(aCoef, aCur, 4, aPred, 4);
      int16_t iMax = 0;
      if (bInter) {
        h264enc::TsQuant4x4Max(aCoef, pFf, pMf, &iMax);
      } else {
        h264enc::TsQuant4x4C(aCoef, pFf, pMf);
      }
      h264enc::TsScan4x4C(aScan, aCoef);
      Coder c;
      h264enc::WriteResidualTsCabac(&c.c, 85 + 8, true, aScan);
      CabacBinDecoder d = c.Finish();
      int32_t iFlag = -1;
      const std::vector<int16_t> aRead = ReadTsBlock(&d, 85 + 8, true, &iFlag);
      EXPECT_EQ(d.DecodeTerminate(), 1u);
      ASSERT_EQ(aRead, std::vector<int16_t>(aScan, aScan + 16)) << "QP " << iQp << " trial " << iTrial;
      int16_t aLevels[16];
      h264enc::TsUnscan4x4(aLevels, aRead.data());
      int32_t iReadMax = 0;
      for (int16_t v : aLevels) iReadMax = abs(v) > iReadMax ? abs(v) : iReadMax;
      EXPECT_EQ(iFlag, iReadMax > 0 ? 1 : -1);
      if (bInter) {
        EXPECT_EQ(iMax, iReadMax);
      }
      h264enc::TsDequant4x4C(aLevels, h264enc::kDequant4x4Table[iQp]);
      uint8_t aRec[16];
      h264enc::TsRecon4x4C(aRec, 4, aPred, 4, aLevels);
      // Each sample from its own residual alone: no transform, nothing turned out of place.
      for (int32_t i = 0; i < 16; ++i) {
        const int32_t x = 4 * (aCur[i] - aPred[i]);
        const int32_t q = static_cast<int32_t>((static_cast<int64_t>(abs(x) + iFf) * iMf) >> 16) * (x < 0 ? -1 : 1);
        const int32_t v = aPred[i] + ((static_cast<int16_t>(q * h264enc::kDequant4x4Table[iQp][0]) + 8) >> 4);
        ASSERT_EQ(aRec[i], v < 0 ? 0 : (v > 255 ? 255 : v)) << "QP " << iQp << " sample " << i;
      }
    }
  }
}

TEST(TransformSkipTest, SyntaxEdgeCases) {
  {
    // Only position 15: fifteen significance bins 0 and none for position 15.
    int16_t a[16] = {};
    a[15] = -2;
    Coder c;
    h264enc::WriteResidualTsCabac(&c.c, 93, true, a);
    CabacBinDecoder d = c.Finish();
    EXPECT_EQ(d.DecodeDecision(93), 1u);
    EXPECT_EQ(d.DecodeDecision(460), 1u);
    EXPECT_EQ(d.DecodeDecision(463), 0u);
    for (int32_t p = 1; p < 15; ++p) EXPECT_EQ(d.DecodeDecision(462), 0u) << p;  // no earlier one set
    EXPECT_EQ(d.DecodeDecision(465), 1u);  // |v| - 1 = 1
    EXPECT_EQ(d.DecodeDecision(466), 0u);
    EXPECT_EQ(d.DecodeDecision(461), 1u);  // negative
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
  {
    // A level of 16 at position 0 alone: the map (position 1 sees position 0 twice, position 2
    // once, the rest none), fourteen ones at 465..478, the order-2 suffix of 1, the sign.
    int16_t a[16] = {};
    a[0] = 16;
    Coder c;
    h264enc::WriteResidualTsCabac(&c.c, 93, false, a);
    CabacBinDecoder d = c.Finish();
    EXPECT_EQ(d.DecodeDecision(93), 1u);
    EXPECT_EQ(d.DecodeDecision(463), 1u);
    EXPECT_EQ(d.DecodeDecision(464), 0u);
    EXPECT_EQ(d.DecodeDecision(463), 0u);
    for (int32_t p = 3; p < 16; ++p) EXPECT_EQ(d.DecodeDecision(462), 0u) << p;
    for (int32_t i = 0; i < 14; ++i) EXPECT_EQ(d.DecodeDecision(465 + i), 1u) << i;
    EXPECT_EQ(d.DecodeBypass(), 0u);
    EXPECT_EQ(d.DecodeBypass(), 0u);
    EXPECT_EQ(d.DecodeBypass(), 1u);
    EXPECT_EQ(d.DecodeDecision(461), 0u);
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
  {
    int16_t a[16] = {};
    a[0] = 16;
    a[3] = 1;
    Coder c;
    h264enc::WriteResidualTsCabac(&c.c, 93, false, a);
    CabacBinDecoder d = c.Finish();
    int32_t iFlag = 0;
    const std::vector<int16_t> r = ReadTsBlock(&d, 93, false, &iFlag);
    EXPECT_EQ(r[0], 16);
    EXPECT_EQ(r[3], 1);
    EXPECT_EQ(iFlag, -1);
  }
  {
    // A transformed block of a macroblock that may skip transforms: flag 0 after
    // coded_block_flag, then the standard map and levels (signs bypass).
    const int16_t a[16] = {3, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Coder c;
    h264enc::WriteResidualCabac(&c.c, h264enc::kCatLuma4x4, 93, a, 16, true);
    h264enc::WriteResidualTsCabac(&c.c, 93, true, a);
    CabacBinDecoder d = c.Finish();
    int32_t iFlag = -1;
    EXPECT_EQ(d.DecodeResidual(h264enc::kCatLuma4x4, 93, 16, &iFlag), std::vector<int16_t>(a, a + 16));
    EXPECT_EQ(iFlag, 0);
    EXPECT_EQ(d.DecodeResidual(h264enc::kCatLuma4x4, 93, 16, &iFlag), std::vector<int16_t>(a, a + 16));
    EXPECT_EQ(iFlag, 1);
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
  {
    // An all-zero block writes coded_block_flag 0 only.
    int16_t a[16] = {};
    Coder c;
    h264enc::WriteResidualTsCabac(&c.c, 93, true, a);
    CabacBinDecoder d = c.Finish();
    EXPECT_EQ(d.DecodeDecision(93), 0u);
    EXPECT_EQ(d.DecodeTerminate(), 1u);
  }
}

// A picture of one macroblock row coded as one CABAC I slice with block copies at QP 0, where a
// bit has no weight in the choice of a block's form and transform skip reconstructs every
// residual exactly; its macroblocks read back through the block-copy reader.
class QpZeroCopyPicture {
 public:
  explicit QpZeroCopyPicture(int32_t iMbW) : iMbW_(iMbW), aSrcY_(static_cast<size_t>(256 * iMbW), 128) {
    memset(&sTable_, 0, sizeof(sTable_));
    h264enc::InitFunctionTable(&sTable_, 0);
    aCost_.resize(52 * (2 * kSpan + 1));
    h264enc::InitMvdCostTable(aCost_.data(), kSpan, 2 * kSpan + 1);
  }
  uint8_t& Y(int32_t x, int32_t y) { return aSrcY_[static_cast<size_t>(y * 16 * iMbW_ + x)]; }

  // Codes and reads the picture, with the screen searches on or off; false when either fails.
  // pGain (when given) receives the slice's feature-search gain.
  bool Code(std::vector<h264enc_test::CabacIbcSliceReader::Mb>* pMbs, bool bScreenToolsOn = true,
            uint32_t* pGain = nullptr) {
    const int32_t w = 16 * iMbW_, iRecW = w + 2 * kBorder;
    std::vector<uint8_t> aSrcC(static_cast<size_t>(64 * iMbW_), 128);
    h264enc::IntraPlanes p = {};
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t s = i == 0 ? iRecW : iRecW / 2, b = i == 0 ? kBorder : kBorder / 2;
      aRec_[i].assign(static_cast<size_t>(s * (i == 0 ? 16 + 2 * kBorder : 8 + kBorder)), 0);
      p.pSrc[i] = i == 0 ? aSrcY_.data() : aSrcC.data();
      p.iSrcStride[i] = i == 0 ? w : w / 2;
      p.pRec[i] = aRec_[i].data() + b * s + b;
      p.iRecStride[i] = s;
    }
    p.iMbWidth = iMbW_;
    p.iMbHeight = 1;
    p.iSliceType = 2;
    p.bCabac = true;
    p.bIbc = true;
    p.bScreenToolsOn = bScreenToolsOn;
    p.pFuncs = &sTable_;
    p.pMvdCostTable = aCost_.data();
    p.iMvdCostRowStride = 2 * kSpan + 1;
    p.iMvdCostSpan = kSpan;
    p.iMvLimit = 512;
    std::vector<uint8_t> aBuf(1 << 14, 0);
    h264enc::BitWriter sWriter;
    h264enc::InitBitWriter(&sWriter, aBuf.data(), static_cast<int32_t>(aBuf.size()));
    h264enc::WriteUe(&sWriter, 5);  // a stand-in for the slice header: five bits, then alignment
    h264enc::PictureCoderWork* pWork = h264enc::CreatePictureCoderWork(iMbW_, true, nullptr);
    if (pWork == nullptr) return false;
    h264enc::SliceRange sRange = {};
    sRange.iFirstMb = 0;
    sRange.iLastMb = iMbW_ - 1;
    sRange.iStartBit = h264enc::BitPosition(&sWriter);
    h264enc::SliceOutcome sOut = {};
    const int32_t iRet = h264enc::EncodeSliceMbs(&sWriter, p, pWork, sRange, 0, 0, &sOut);
    h264enc::DestroyPictureCoderWork(&pWork, nullptr);
    if (iRet != 0) return false;
    if (pGain != nullptr) *pGain = sOut.uiFeatureGain;
    const size_t iBytes = static_cast<size_t>(h264enc::BitPosition(&sWriter) + 7) / 8;
    CabacBinDecoder d(aBuf.data() + 1, iBytes - 1, h264enc::CabacInitialStates(0, 0, false));
    h264enc_test::CabacIbcSliceReader r(&d, iMbW_, 1, 0);
    if (!r.ReadMbs(0, iMbW_ - 1)) return false;
    for (int32_t m = 0; m < iMbW_; ++m) pMbs->push_back(r.At(m));
    pRecY_ = p.pRec[0];
    iRecStride_ = p.iRecStride[0];
    return true;
  }
  // The reconstruction equals the source.
  bool Lossless() const {
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16 * iMbW_; ++x) {
        if (pRecY_[y * iRecStride_ + x] != aSrcY_[static_cast<size_t>(y * 16 * iMbW_ + x)]) return false;
      }
    }
    return true;
  }

 private:
  static constexpr int32_t kBorder = 32, kSpan = 256;
  int32_t iMbW_;
  std::vector<uint8_t> aSrcY_;
  std::vector<uint8_t> aRec_[3];
  const uint8_t* pRecY_ = nullptr;
  int32_t iRecStride_ = 0;
  h264enc::SKestFuncPtrList sTable_;
  std::vector<uint16_t> aCost_;
};

// Columns of 4x4 blocks at 133, 233, 133, 233 make an intra macroblock code 4x4 blocks whose
// residuals are flat (5 for the first block, then +-100), which the transform reconstructs
// exactly as well: those blocks tie and keep the transform. A sample 50 higher inside the first
// block leaves the transform off by a little and that block skips it. A second macroblock that
// copies the first but for a flat 4 added to its first block ties the same way, and one sample 4
// higher there makes that block skip the transform (the inter rounding reconstructs flat 4 and
// 8 exactly without the transform, 5 not).
TEST(TransformSkipTest, BlocksTakeTheFormOfLowerCostAndKeepTheTransformOnTies) {
  struct Case {
    int32_t iRaiseIntra, iRaiseCopy;  // added to the sample at row 1, column 1 of the block
    uint8_t uiForm;                   // of that block
  };
  const Case kCases[] = {{0, 0, 0}, {50, 4, 1}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.iRaiseIntra);
    {
      QpZeroCopyPicture c(1);
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) c.Y(x, y) = static_cast<uint8_t>((x / 4) % 2 == 0 ? 133 : 233);
      }
      c.Y(1, 1) = static_cast<uint8_t>(133 + k.iRaiseIntra);
      std::vector<h264enc_test::CabacIbcSliceReader::Mb> aMbs;
      ASSERT_TRUE(c.Code(&aMbs));
      const h264enc_test::CabacIbcSliceReader::Mb& b = aMbs[0];
      ASSERT_EQ(b.iKind, h264enc_test::CabacIbcSliceReader::kI4x4);
      ASSERT_NE(b.aNzY[0], 0);
      EXPECT_EQ(b.abTs[0], k.uiForm);
      for (int32_t i = 1; i < 4; ++i) {
        EXPECT_NE(b.aNzY[i], 0) << i;
        EXPECT_EQ(b.abTs[i], 0) << i;
      }
      EXPECT_TRUE(c.Lossless());
    }
    {
      // The second macroblock repeats the first but for its first block: 4 up, and the raised sample.
      QpZeroCopyPicture c(2);
      for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 32; ++x) c.Y(x, y) = static_cast<uint8_t>(((x & 15) / 4) % 2 == 0 ? 100 : 200);
      }
      for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 16; x < 20; ++x) c.Y(x, y) = 104;
      }
      c.Y(17, 1) = static_cast<uint8_t>(104 + k.iRaiseCopy);
      std::vector<h264enc_test::CabacIbcSliceReader::Mb> aMbs;
      ASSERT_TRUE(c.Code(&aMbs));
      const h264enc_test::CabacIbcSliceReader::Mb& b = aMbs[1];
      ASSERT_EQ(b.iKind, h264enc_test::CabacIbcSliceReader::kCopy);
      EXPECT_EQ(b.iMvX, -64);
      EXPECT_EQ(b.iMvY, 0);
      ASSERT_NE(b.aNzY[0], 0);
      EXPECT_EQ(b.abTs[0], k.uiForm);
      for (int32_t i = 1; i < 16; ++i) EXPECT_EQ(b.aNzY[i], 0) << i;
      EXPECT_TRUE(c.Lossless());
    }
  }
}

TEST(IntraBlockCopyTest, VectorRules) {
  struct SkipCase {
    int32_t x, y, iWindowMinY;  // quarter samples; window in whole samples
    bool bUsable;
    int32_t rx, ry;
  };
  const SkipCase kSkip[] = {
      {-32, -80, -64, true, -32, -80},  // (-8, -20): a row of macroblocks up
      {-32, -16, -64, false, 0, 0},     // (-8, -4): overlaps the macroblock itself
      {-64, 0, -64, true, -64, 0},      // the left neighbour
      {-64, 4, -64, false, 0, 0},       // one row below the left neighbour's top
      {0, -64, -64, true, 0, -64},      // the macroblock above
      {0, -64, -8, false, 0, 0},        // above the slice window
      {-61, -2, -64, true, -64, -4},    // fractions: the whole-sample part is the one checked and used
      {-60, -2, -64, false, 0, 0},      // x = -15 whole samples
  };
  for (const SkipCase& k : kSkip) {
    int32_t rx = 0, ry = 0;
    EXPECT_EQ(h264enc::IbcSkipVectorUsable(k.x, k.y, k.iWindowMinY, &rx, &ry), k.bUsable) << k.x << "," << k.y;
    if (k.bUsable) {
      EXPECT_EQ(rx, k.rx);
      EXPECT_EQ(ry, k.ry);
    }
  }
  struct MvdCase {
    int32_t dx, dy, cx, cy, sx, sy;
  };
  const MvdCase kMvd[] = {{-17, 8, -5, 2, -20, 8}, {0, 0, 0, 0, 0, 0}, {-64, 64, -16, 16, -64, 64}, {-1, 3, -1, 0, -4, 0}};
  for (const MvdCase& k : kMvd) {
    int32_t cx = 0, cy = 0, sx = 0, sy = 0;
    h264enc::IbcMvdToCode(k.dx, k.dy, &cx, &cy, &sx, &sy);
    EXPECT_EQ(cx, k.cx);
    EXPECT_EQ(cy, k.cy);
    EXPECT_EQ(sx, k.sx);
    EXPECT_EQ(sy, k.sy);
  }
  int32_t x = 0, y = 0;
  h264enc::IbcPredictorNeighbour(false, 12, -8, &x, &y);
  EXPECT_EQ(x, -64);
  EXPECT_EQ(y, -64);
  h264enc::IbcPredictorNeighbour(true, 12, -8, &x, &y);
  EXPECT_EQ(x, 12);
  EXPECT_EQ(y, -8);
}

}  // namespace

// A macroblock that repeats one three macroblocks to its left, behind two of other noise, is found
// only by the cross stage's row search (the diamond starts next to it); the slice's gain takes what
// that stage saved for the copy's 16x16 type. With the screen searches off nothing is copied and
// nothing gained.
TEST(TransformSkipTest, CopiesFoundByTheCrossStageAddTheirSavingToTheSliceGain) {
  for (const bool bToolsOn : {true, false}) {
    SCOPED_TRACE(bToolsOn);
    QpZeroCopyPicture c(4);
    std::mt19937 g(5);
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 48; ++x) c.Y(x, y) = static_cast<uint8_t>(g() & 255);
      for (int32_t x = 0; x < 16; ++x) c.Y(48 + x, y) = c.Y(x, y);
    }
    std::vector<h264enc_test::CabacIbcSliceReader::Mb> aMbs;
    uint32_t uiGain = 12345;
    ASSERT_TRUE(c.Code(&aMbs, bToolsOn, &uiGain));
    ASSERT_EQ(aMbs.size(), 4u);
    if (bToolsOn) {
      EXPECT_EQ(aMbs[3].iKind, h264enc_test::CabacIbcSliceReader::kCopy);
      EXPECT_EQ(aMbs[3].aiMv[0][0], -48 * 4);
      // The diamond ends among noise: thousands above the match's own cost.
      EXPECT_GT(uiGain, 1000u);
    } else {
      for (const h264enc_test::CabacIbcSliceReader::Mb& b : aMbs) {
        EXPECT_NE(b.iKind, h264enc_test::CabacIbcSliceReader::kCopy);
      }
      EXPECT_EQ(uiGain, 0u);
    }
  }
}
