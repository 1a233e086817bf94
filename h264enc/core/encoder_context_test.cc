// The encoder context: buffer sizes from the layer settings, the motion-vector ranges, the stride
// and macroblock tables, and creation failures that give every byte back.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "h264enc/analysis/screen_encoding.h"
#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/encoder_test_util.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/mb_coder.h"
#include "h264enc/core/paraset_strategy.h"

namespace {

using h264enc::EncoderContext;
using h264enc::SEncodingParamExt;
using h264enc::SKestSvcCodingParam;
using h264enc_test::CapturingLogger;

// Starts from the library defaults and makes the picture, its target bitrate and spatial layer 0
// agree on size, rate and bits. The constant id strategy is fixed here because the parameter-set
// counts feed the expected buffer sizes; tests that need another value override it afterwards.
SEncodingParamExt Camera(int32_t iWidth, int32_t iHeight) {
  SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = iWidth;
  e.iPicHeight = iHeight;
  e.iTargetBitrate = 2000000;
  e.fMaxFrameRate = 30;
  e.eSpsPpsIdStrategy = h264enc::CONSTANT_ID;
  e.sSpatialLayers[0].iVideoWidth = iWidth;
  e.sSpatialLayers[0].iVideoHeight = iHeight;
  e.sSpatialLayers[0].fFrameRate = 30;
  e.sSpatialLayers[0].iSpatialBitrate = 2000000;
  return e;
}

// Builds 320x176 under 640x352, that is 20x11 and 40x22 macroblocks with no partial ones, so
// expected table sizes are plain products. The layer bitrates, 500000 and 1500000, add up to the
// 2000000 target set by Camera.
SEncodingParamExt TwoLayers(bool bSimulcast, uint32_t uiSlices) {
  SEncodingParamExt e = Camera(640, 352);
  e.iSpatialLayerNum = 2;
  e.bSimulcastAVC = bSimulcast;
  for (int32_t i = 0; i < 2; ++i) {
    h264enc::SSpatialLayerParam& l = e.sSpatialLayers[i];
    // For the first layer this is a self-copy. The second inherits the frame rate and the other
    // fields from layer 0, which the first pass has already shrunk, so the size, bitrate and slice
    // lines after it must set their values for both layers.
    l = e.sSpatialLayers[0];
    l.iVideoWidth = i == 0 ? 320 : 640;
    l.iVideoHeight = i == 0 ? 176 : 352;
    l.iSpatialBitrate = i == 0 ? 500000 : 1500000;
    // One slice is expressed as the single-slice mode rather than as a fixed count of one.
    l.sSliceArgument.uiSliceMode = uiSlices > 1 ? h264enc::SM_FIXEDSLCNUM_SLICE : h264enc::SM_SINGLE_SLICE;
    l.sSliceArgument.uiSliceNum = uiSlices;
  }
  return e;
}

// Owns one encoder context for the length of a scope: the constructor translates the settings and
// creates it, the destructor releases it. Creation can fail, so a test must check iRet before it
// reads through p.
struct Context {
  explicit Context(const SEncodingParamExt& e, int32_t iLogLevel = h264enc::LOG_LEVEL_DETAIL)
      : sLog(iLogLevel) {
    h264enc::FillDefaultCodingParam(&sParam);
    h264enc::ParamExtTranslate(&sParam, e);
    // A reference count still at -1 after translation is replaced by 1, so creation starts from a
    // concrete number.
    if (sParam.iNumRefFrame == -1) sParam.iNumRefFrame = 1;
    iRet = h264enc::KestInitEncoderExt(&p, &sParam, sLog.Header(), nullptr);
  }
  // Runs before the members are destroyed, so the logger still exists while the release writes its
  // lines. Tests that release early leave p null, and this second call must then do nothing.
  ~Context() { h264enc::KestUninitEncoderExt(&p); }
  CapturingLogger sLog;
  SKestSvcCodingParam sParam;
  EncoderContext* p = nullptr;
  // Starts at -1, so only a real result from creation can make it 0.
  int32_t iRet = -1;
};

// Checks the sums behind the buffers. A layer needs 400 bytes per macroblock plus 800, a frame
// adds its parameter sets and a fixed 128, and the slice and NAL figures follow from the slice
// count.
TEST(EncoderContextTest, OutputBufferSizes) {
  // 400 bytes for each of the 3600 macroblocks, and 800 more.
  EXPECT_EQ(h264enc::LayerBitstreamBytes(1280, 720), 1440800);
  // Partial macroblocks count as whole ones: one pixel past 1280x720 turns 80x45 into 81x46, which
  // gives 3726 x 400 + 800 = 1491200 bytes.
  EXPECT_EQ(h264enc::LayerBitstreamBytes(1281, 721), 81 * 46 * 400 + 800);
  struct Case {
    const char* pName;
    SEncodingParamExt e;
    // iFrameBytes is the plain sum over layers and parameter sets, and iSliceBytes0 is the size of
    // one slice buffer in layer 0. iMinSliceCount is only a lower bound, since the context may
    // plan for more slices.
    int32_t iFrameBytes, iSliceBytes0, iNalBudget, iMinSliceCount;
  };
  std::vector<Case> aCases;
  // One SPS and, under the constant strategy, two PPS: 1440800 + 32 + 2 x 16 + 128; NAL budget
  // 2 + 4 + 1 + 3.
  aCases.push_back({"720p single slice", Camera(1280, 720), 1440992, 2882400, 10, 1});
  {
    // The layer is sized for 35 slices. One slice buffer is twice its share plus 800: 1440800 / 35
    // = 41165, doubled and raised by 800 gives 83130. The NAL budget takes two units per slice, so
    // 70 + 4 + 1 + 3 = 78. With a single slice the same rule gives 2 x 1440800 + 800 = 2882400.
    SEncodingParamExt e = Camera(1280, 720);
    e.sSpatialLayers[0].sSliceArgument.uiSliceMode = h264enc::SM_SIZELIMITED_SLICE;
    e.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint = 1200;
    e.uiMaxNalSize = 1200;
    aCases.push_back({"720p size-limited at 1200 bytes", e, 1440992, 83130, 70 + 4 + 1 + 3, 35});
  }
  {
    // Changing the id strategy must leave every figure of a one-layer stream as it is under
    // constant ids.
    SEncodingParamExt e = Camera(1280, 720);
    e.eSpsPpsIdStrategy = h264enc::INCREASING_ID;
    aCases.push_back({"720p, increasing ids", e, 1440992, 2882400, 10, 1});
  }
  {
    // 8 + 4 slice units, 4 x 2 + 1, one SPS, one subset SPS and three PPS.
    const int32_t v0 = h264enc::LayerBitstreamBytes(320, 176);
    // The layers come to 88800 and 352800 bytes, so the frame sum is 441600 + 32 + 48 + 128 =
    // 441808. A slice buffer of layer 0 is 88800 / 4 x 2 + 800 = 45200.
    const int32_t v1 = h264enc::LayerBitstreamBytes(640, 352);
    aCases.push_back({"two layers of four fixed slices", TwoLayers(false, 4),
                      v0 + v1 + 32 + 3 * 16 + 128, (v0 / 4) * 2 + 800, 12 + 8 + 1 + 5, 4});
  }
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.pName);
    Context ctx(c.e);
    ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
    // One sum feeds two buffers: the frame buffer takes it through FrameBsBytes, while the output
    // buffer on the next line has exactly that size.
    EXPECT_EQ(ctx.p->iFrameBsCapacity, h264enc::FrameBsBytes(c.iFrameBytes));
    EXPECT_EQ(static_cast<int32_t>(ctx.p->pOut->uiBufferSize), c.iFrameBytes);
    EXPECT_EQ(ctx.p->iSliceBufferBytes[0], c.iSliceBytes0);
    EXPECT_EQ(ctx.p->pOut->iNalCapacity, c.iNalBudget);
    EXPECT_GE(ctx.p->iMaxSliceCount, c.iMinSliceCount);
    EXPECT_EQ(ctx.p->iPosBsBuffer, 0);
    EXPECT_EQ(ctx.p->iGlobalQp, 26);
    EXPECT_TRUE(ctx.p->bDeliveryFlag);
    EXPECT_EQ(ctx.p->iLastTimeStamp, -1);
    EXPECT_EQ(ctx.p->iStatisticsLogInterval, 5000);
    // A new context already has a picture to reconstruct into, the first one of layer 0's
    // reference list, and its current parameter sets are the first entries of their arrays.
    EXPECT_EQ(ctx.p->pDecPic, ctx.p->ppRefPicListExt[0]->pRef[0]);
    EXPECT_EQ(ctx.p->pSps, ctx.p->pSpsArray);
    EXPECT_EQ(ctx.p->pPps, ctx.p->pPPSArray);
    EXPECT_EQ(ctx.p->pDynamicSliceBs[0], nullptr);  // CAVLC needs no restore buffers
  }
}

// Checks the search range against usage and level. With usage 0 the range stops at 64 even at
// level 31 and falls to 63 at levels 10 and 9; with usage 1 it reaches 504 at level 52 and 255 at
// level 30. The difference range is 2 x (range + 1), so 504 gives 1010.
TEST(EncoderContextTest, MotionVectorRanges) {
  struct Case {
    int32_t iUsage, iLayers, iLevel;
    int32_t iRange, iDiff;
  };
  const Case aCases[] = {
      {0, 1, 31, 64, 130}, {0, 2, 31, 64, 130}, {1, 1, 52, 504, 1010},
      {0, 1, 10, 63, 128}, {0, 1, 9, 63, 128},  {1, 1, 30, 255, 512},
  };
  for (const Case& c : aCases) {
    SKestSvcCodingParam s;
    h264enc::FillDefaultCodingParam(&s);
    s.iUsageType = c.iUsage;
    s.iSpatialLayerNum = c.iLayers;
    // Puts each layer in use at level 52 first, so that layer 0 alone carries the level under
    // test.
    for (int32_t i = 0; i < c.iLayers; ++i) s.sSpatialLayers[i].uiLevelIdc = 52;
    s.sSpatialLayers[0].uiLevelIdc = c.iLevel;  // the smallest level counts
    int32_t r = 0;
    int32_t d = 0;
    h264enc::ComputeMvRange(&s, &r, &d);
    EXPECT_EQ(r, c.iRange) << c.iUsage << " " << c.iLevel;
    EXPECT_EQ(d, c.iDiff) << c.iUsage << " " << c.iLevel;
  }
  Context ctx(Camera(1280, 720));
  ASSERT_EQ(ctx.iRet, 0);
  // At level 31 the first row of the table applies, with range 64 and difference 130. The cost
  // table works in quarter samples: the span is 4 x 130 = 520 to each side, and a row holds 2 x
  // 520 + 1 = 1041 entries so that zero has a place in the middle.
  EXPECT_EQ(ctx.p->pSvcParam->sSpatialLayers[0].uiLevelIdc, 31);
  EXPECT_EQ(ctx.p->iMvLimit, 64);
  EXPECT_EQ(ctx.p->iMvdCostSpan, 4 * 130);
  EXPECT_EQ(ctx.p->iMvdCostRowStride, 1041);
}

// Creates and releases one context per configuration and relies on the encoder's own byte count:
// the release logs what is still held, and that must be zero. A new optional buffer should get a
// configuration here that turns it on.
TEST(EncoderContextTest, EveryConfigurationFreesEveryByte) {
  std::vector<std::pair<const char*, SEncodingParamExt>> aCases;
  aCases.push_back({"camera", Camera(640, 480)});
  {
    SEncodingParamExt e = Camera(1280, 720);
    e.iUsageType = h264enc::USAGE_SCREEN_REALTIME;
    aCases.push_back({"screen", e});
  }
  aCases.push_back({"svc", TwoLayers(false, 4)});
  aCases.push_back({"simulcast", TwoLayers(true, 1)});
  {
    // Combines the options that add buffers of their own, so a block left behind by any one of
    // them would show up as a non-zero count.
    SEncodingParamExt e = Camera(640, 480);
    e.iEntropyCodingModeFlag = 1;
    e.sSpatialLayers[0].sSliceArgument.uiSliceMode = h264enc::SM_SIZELIMITED_SLICE;
    e.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint = 1200;
    e.uiMaxNalSize = 1200;
    e.iComplexityMode = h264enc::MID_COMPLEXITY;
    e.iSubPelRefine = 3;
    e.iMultipleThreadIdc = 2;
    e.iTemporalLayerNum = 2;
    aCases.push_back({"size-limited CABAC, threads, half-sample planes, temporal layers", e});
  }
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.first);
    CapturingLogger sLog(h264enc::LOG_LEVEL_DETAIL);
    {
      Context ctx(c.second);
      ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
      EXPECT_GT(ctx.p->pMemory->GetUsage(), 0u);
      // Released by hand rather than by the destructor, because the log has to be read while the
      // Context that owns it still exists. The call also clears the pointer, which makes the
      // destructor's later call harmless.
      h264enc::KestUninitEncoderExt(&ctx.p);
      EXPECT_EQ(ctx.p, nullptr);
      // Exactly one such line is expected, so a release that ran twice over the same context would
      // fail here too.
      EXPECT_EQ(ctx.sLog.sCapture.Count("FreeMemorySvc(), verify memory usage (0 bytes) after free.."), 1)
          << ctx.sLog.sCapture.All();
    }
  }
}

// Compares three contexts to show that optional buffers exist only when their settings ask for
// them: one with the extras on, a plain camera one, and a screen one.
TEST(EncoderContextTest, ExtrasFollowTheirSettings) {
  SEncodingParamExt e = Camera(640, 480);
  e.iEntropyCodingModeFlag = 1;
  e.sSpatialLayers[0].sSliceArgument.uiSliceMode = h264enc::SM_SIZELIMITED_SLICE;
  e.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint = 1200;
  e.uiMaxNalSize = 1200;
  e.iComplexityMode = h264enc::MID_COMPLEXITY;
  e.iSubPelRefine = 3;
  e.iTemporalLayerNum = 2;
  Context ctx(e);
  ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
  const int32_t v = h264enc::LayerBitstreamBytes(640, 480);
  for (uint8_t* p : ctx.p->pDynamicSliceBs) EXPECT_NE(p, nullptr);
  // The layer figure is 1200 x 400 + 800 = 480800 bytes. A restore buffer takes the slice buffer's
  // size but is capped at that figure, which matters because a single slice's buffer is twice the
  // layer plus 800.
  EXPECT_EQ(ctx.p->iDynamicSliceBsSize, std::min(ctx.p->iSliceBufferBytes[0], v));
  EXPECT_NE(ctx.p->pScratchBuf, nullptr);
  const h264enc::SPicture* pRef = ctx.p->ppRefPicListExt[0]->pRef[0];
  EXPECT_NE(pRef->pSubPelBuf, nullptr);
  EXPECT_NE(ctx.p->pStrideTables->apBlockOffsetPair[0][0], nullptr);  // temporal layers
  // The pool has one picture more than the largest reference count, which leaves a picture to
  // reconstruct into while all the references are still held.
  EXPECT_EQ(ctx.p->ppRefPicListExt[0]->iPoolSize, ctx.p->pSvcParam->iMaxNumRefFrame + 1);

  Context plain(Camera(640, 480));
  ASSERT_EQ(plain.iRet, 0);
  EXPECT_EQ(plain.p->pScratchBuf, nullptr);
  EXPECT_EQ(plain.p->ppRefPicListExt[0]->pRef[0]->pSubPelBuf, nullptr);
  // The second index separates two offset sets. Set 0 is built only with temporal layers, while
  // set 1 is there without them, so code must not read set 0 in a stream with a single temporal
  // layer.
  EXPECT_EQ(plain.p->pStrideTables->apBlockOffsetPair[0][0], nullptr);
  EXPECT_NE(plain.p->pStrideTables->apBlockOffsetPair[0][1], nullptr);
  // The flags are read from the context's own copy of the parameters, not from the request,
  // because creation may change settings and the buffers follow the final values.
  EXPECT_EQ(plain.p->pVaa->sVaaCalcInfo.pSumOfDiff8x8 != nullptr,
            static_cast<bool>(plain.p->pSvcParam->bEnableBackgroundDetection));
  EXPECT_EQ(plain.p->pVaa->sAdaptiveQuantParam.pDeltaQp != nullptr,
            static_cast<bool>(plain.p->pSvcParam->bEnableAdaptiveQuant));
  EXPECT_EQ(plain.p->pVaa->pVaaBlockStaticIdc[0], nullptr);

  SEncodingParamExt s = Camera(640, 480);
  s.iUsageType = h264enc::USAGE_SCREEN_REALTIME;
  Context screen(s);
  ASSERT_EQ(screen.iRet, 0);
  const int32_t K = 40 * 30;
  // The static-block marks of all references lie in one run, with four entries per macroblock. At
  // 640x480 neighbouring references are therefore 4 x 1200 = 4800 entries apart.
  for (int32_t i = 1; i < screen.p->pSvcParam->iMaxNumRefFrame; ++i) {
    EXPECT_EQ(screen.p->pVaa->pVaaBlockStaticIdc[i] - screen.p->pVaa->pVaaBlockStaticIdc[i - 1], 4 * K);
  }
}

// Recomputes the offset and position tables for a 20x11 and a 40x22 layer, then checks how the
// macroblock records of both layers point into shared arrays.
TEST(EncoderContextTest, StrideAndMacroblockTables) {
  Context ctx(TwoLayers(false, 1));
  ASSERT_EQ(ctx.iRet, 0);
  const h264enc::SStrideTables* t = ctx.p->pStrideTables;
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t w = i == 0 ? 320 : 640;
    // The luma stride is the width plus 64 samples of border, rounded up to a multiple of 32: 384
    // for the 320 layer and 704 for the 640 one. Chroma takes half the padded width, rounded up to
    // 16, which gives 192 and 352.
    const int32_t a = (w + 64 + 31) / 32 * 32;
    const int32_t b = ((w + 64) / 2 + 15) / 16 * 16;
    // The first sixteen entries follow coding order, one 8x8 quarter after another, not raster
    // order. Entry 4 is thus 8 samples to the right on the top row, and entry 2 is four rows down,
    // 4 x 384 = 1536 in the small layer.
    const int32_t aExpected[24] = {0,      4,          4 * a,          4 * a + 4,
                                   8,      12,         4 * a + 8,      4 * a + 12,
                                   8 * a,  8 * a + 4,  12 * a,         12 * a + 4,
                                   8 * a + 8, 8 * a + 12, 12 * a + 8, 12 * a + 12,
                                   0,      4,          8 * b,          8 * b + 4,
                                   0,      4,          8 * b,          8 * b + 4};
    for (int32_t k = 0; k < 24; ++k) {
      EXPECT_EQ(t->apBlockOffset[i][k], aExpected[k]) << i << " " << k;
      EXPECT_EQ(t->apBlockOffsetPair[i][1][k], aExpected[k]) << i << " " << k;
    }
    const int32_t iMbW = w / 16;
    const int32_t iMbH = (i == 0 ? 176 : 352) / 16;
    for (int32_t m = 0; m < iMbW * iMbH; ++m) {
      ASSERT_EQ(t->apMbCol[i][m], m % iMbW);
      ASSERT_EQ(t->apMbRow[i][m], m / iMbW);
    }
  }
  // Layers beyond the two in use keep null entries, so table users must stay below the spatial
  // layer count.
  EXPECT_EQ(t->apBlockOffset[2], nullptr);
  EXPECT_EQ(t->apMbCol[3], nullptr);

  // Shared macroblock arrays: odd layers use the second half.
  const int32_t K = 40 * 22;
  const h264enc::MbInfo* pMb1 = ctx.p->ppMbListD[1];
  // The records of both layers sit in one array, and layer 1 starts right after the 20 x 11 = 220
  // records of layer 0.
  EXPECT_EQ(pMb1, ctx.p->ppMbListD[0] + 20 * 11);
  // Each half of the motion-vector array is sized for the largest layer, 880 macroblocks.
  // Macroblock 5 of layer 1 uses entry 885, while macroblock 5 of layer 0 uses entry 5.
  EXPECT_EQ(pMb1[5].sMv, ctx.p->pMvUnitBlock4x4[K + 5]);
  EXPECT_EQ(ctx.p->ppMbListD[0][5].sMv, ctx.p->pMvUnitBlock4x4[5]);
  // The SAD costs have no second half: macroblock 5 of layer 1 uses entry 5 itself, unlike its
  // motion vectors.
  EXPECT_EQ(pMb1[5].pSadCost, &ctx.p->pSadCostMb[5]);
  // In a layer 40 macroblocks wide, index 45 is column 5 of row 1.
  EXPECT_EQ(pMb1[45].iMbX, 5);
  EXPECT_EQ(pMb1[45].iMbY, 1);
}

// Neighbour availability follows the slice map: a neighbour counts only inside the same slice.
TEST(EncoderContextTest, NeighbourAvailabilityFollowsTheSliceMap) {
  SEncodingParamExt e = Camera(640, 352);
  e.iRCMode = h264enc::RC_DISABLED_MODE;
  e.sSpatialLayers[0].sSliceArgument.uiSliceMode = h264enc::SM_RASTER_SLICE;
  // The runs add up to 880, the whole 40x22 picture, and break in the middle of rows at 30, 230
  // and 530. That gives macroblocks whose left, top and diagonal neighbours fall into different
  // slices.
  const uint32_t aRuns[] = {30, 200, 300, 350};
  for (int32_t i = 0; i < 4; ++i) e.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[i] = aRuns[i];
  Context ctx(e);
  ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
  const h264enc::DqLayer* pLayer = ctx.p->ppDqLayerList[0];
  const int32_t W = 40;
  const int32_t n = 40 * 22;
  std::vector<int32_t> aSlice(n);
  int32_t m = 0;
  for (int32_t s = 0; s < 4; ++s) {
    for (uint32_t k = 0; k < aRuns[s]; ++k) aSlice[m++] = s;
  }
  for (int32_t i = 0; i < n; ++i) {
    ASSERT_EQ(pLayer->sSliceSeg.pOverallMbMap[i], aSlice[i]) << i;
    const int32_t x = i % W;
    const int32_t y = i / W;
    // The bits are 1 for left, 2 for top, 4 for top right and 8 for top left. Macroblock 69 is
    // column 29 of row 1 in slice 1; its left neighbour 68 and top-right neighbour 30 share that
    // slice, but 29 and 28 belong to slice 0, so the mask is 5.
    uint8_t uiExpected = 0;
    if (x > 0 && aSlice[i - 1] == aSlice[i]) uiExpected |= 1;
    if (y > 0 && aSlice[i - W] == aSlice[i]) uiExpected |= 2;
    if (x > 0 && y > 0 && aSlice[i - W - 1] == aSlice[i]) uiExpected |= 8;
    if (x < W - 1 && y > 0 && aSlice[i - W + 1] == aSlice[i]) uiExpected |= 4;
    ASSERT_EQ(pLayer->sMbDataP[i].uiNeighborAvail, uiExpected) << i;
    ASSERT_EQ(pLayer->sMbDataP[i].uiSliceIdc, aSlice[i]);
  }
  for (int32_t s = 0; s < 4; ++s) {
    EXPECT_EQ(pLayer->pCountMbNumInSlice[s], static_cast<int32_t>(aRuns[s]));
  }
  // The third slice starts after the first two runs, at 30 + 200.
  EXPECT_EQ(pLayer->pFirstMbIdxOfSlice[2], 230);
}

// Checks what creation writes into the layer records, the parameter-set map and the slice lists
// for one slice, for simulcast, and for two threads with fixed and with size-limited slices.
TEST(EncoderContextTest, LayerRecordsAndParameterSetMap) {
  {
    SEncodingParamExt e = Camera(640, 480);
    // In H.264 the value 2 filters everywhere except across slice edges. With one slice that
    // equals ordinary filtering, so the layer is expected to hold 0.
    e.iLoopFilterDisableIdc = 2;
    e.iLoopFilterAlphaC0Offset = 3;
    e.iLoopFilterBetaOffset = -2;
    Context ctx(e);
    ASSERT_EQ(ctx.iRet, 0);
    const h264enc::DqLayer* pLayer = ctx.p->ppDqLayerList[0];
    EXPECT_EQ(pLayer->iLoopFilterDisableIdc, 0);  // a single slice has no slice edges
    EXPECT_FALSE(pLayer->bParallelDeblock);
    // The layer stores the filter offsets doubled, 3 as 6 and -2 as -4, because the stream's
    // syntax carries them divided by two.
    EXPECT_EQ(pLayer->iLoopFilterAlphaC0Offset, 6);
    EXPECT_EQ(pLayer->iLoopFilterBetaOffset, -4);
    EXPECT_EQ(pLayer->iMbWidth, 40);
    EXPECT_EQ(pLayer->iMbHeight, 30);
    EXPECT_EQ(pLayer->iMaxSliceNum, 1);
    // With a single slice there is nothing to gather afterwards, so the slice writes straight into
    // the output's bit writer.
    EXPECT_EQ(pLayer->ppSliceInLayer[0]->pSliceBsa, &ctx.p->pOut->sBitWriter);
  }
  {
    Context ctx(TwoLayers(true, 1));
    ASSERT_EQ(ctx.iRet, 0);
    for (uint8_t i = 0; i < 2; ++i) {
      EXPECT_EQ(ctx.p->pDqIdcMap[i].iPpsId, i);
      EXPECT_EQ(ctx.p->pDqIdcMap[i].iSpsId, i);
      EXPECT_EQ(ctx.p->pDqIdcMap[i].uiSpatialId, i);
    }
    // Simulcast layers are independent streams, so each has a full SPS and PPS under its own id
    // and no subset SPS array is allocated.
    EXPECT_EQ(ctx.p->iSpsNum, 2);
    EXPECT_EQ(ctx.p->iSubsetSpsNum, 0);
    EXPECT_EQ(ctx.p->pSubsetArray, nullptr);
    EXPECT_EQ(ctx.p->iPpsNum, 2);
  }
  {
    // Two threads: fixed slices write into buffers of their own.
    SEncodingParamExt e = Camera(640, 480);
    e.iMultipleThreadIdc = 2;
    e.sSpatialLayers[0].sSliceArgument.uiSliceMode = h264enc::SM_FIXEDSLCNUM_SLICE;
    e.sSpatialLayers[0].sSliceArgument.uiSliceNum = 2;
    Context ctx(e);
    ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
    const h264enc::DqLayer* pLayer = ctx.p->ppDqLayerList[0];
    // The checks depend on the thread count the context ended up with, which need not be the two
    // that were requested.
    if (ctx.p->pSvcParam->iMultipleThreadIdc > 1) {
      EXPECT_TRUE(pLayer->bSliceBsBuffers);
      EXPECT_FALSE(pLayer->bPerThreadSlices);
      for (int32_t i = 0; i < pLayer->iMaxSliceNum; ++i) {
        const h264enc::Slice* pSlice = pLayer->ppSliceInLayer[i];
        EXPECT_EQ(pSlice->iSliceIdx, i);
        // Each slice's writer is the one inside its own slice record, so two threads never share a
        // write position.
        EXPECT_EQ(pSlice->pSliceBsa, &pSlice->sSliceBs.sBitWriter);
        EXPECT_EQ(static_cast<int32_t>(pSlice->sSliceBs.uiBufferSize), ctx.p->iSliceBufferBytes[0]);
      }
    }
  }
  {
    // Size-limited slices on two threads: one list per thread.
    SEncodingParamExt e = Camera(640, 480);
    e.iMultipleThreadIdc = 2;
    e.sSpatialLayers[0].sSliceArgument.uiSliceMode = h264enc::SM_SIZELIMITED_SLICE;
    e.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint = 1200;
    e.uiMaxNalSize = 1200;
    Context ctx(e);
    ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
    const h264enc::DqLayer* pLayer = ctx.p->ppDqLayerList[0];
    if (ctx.p->pSvcParam->iMultipleThreadIdc == 2) {
      EXPECT_TRUE(pLayer->bPerThreadSlices);
      // The 35 planned slices are split over two threads, with one spare each: 35 / 2 + 1 = 18.
      // The layer's total is then 36, not 35, and the unused third thread has no list.
      EXPECT_EQ(pLayer->sSliceThreadInfo[0].iMaxSliceNum, 35 / 2 + 1);
      EXPECT_EQ(pLayer->sSliceThreadInfo[1].iMaxSliceNum, 35 / 2 + 1);
      EXPECT_EQ(pLayer->sSliceThreadInfo[2].pSliceBuffer, nullptr);
      EXPECT_EQ(pLayer->iMaxSliceNum, 36);
      // The layer-wide list joins the thread lists in thread order, so index 18 is the first slice
      // of the second thread.
      EXPECT_EQ(pLayer->ppSliceInLayer[18], &pLayer->sSliceThreadInfo[1].pSliceBuffer[0]);
    }
  }
}

// The first slice holds 50 macroblocks in rows of 40, which leaves 10 over. Creation still
// succeeds, but it logs the reason and clears both flags in the context's copy, so later code must
// read the flags there.
TEST(EncoderContextTest, SaoAndIntraBlockCopyNeedWholeRowSlices) {
  SEncodingParamExt e = Camera(640, 480);
  e.iUsageType = h264enc::USAGE_SCREEN_REALTIME;
  e.bEnableNsSao = true;
  e.bEnableIBC = true;
  e.iRCMode = h264enc::RC_DISABLED_MODE;
  e.sSpatialLayers[0].sSliceArgument.uiSliceMode = h264enc::SM_RASTER_SLICE;
  e.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[0] = 50;
  // 50 + 1150 = 1200 covers the whole 40x30 picture, so the partial row is the only thing wrong
  // with the layout.
  e.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[1] = 1150;
  Context ctx(e);
  ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
  EXPECT_TRUE(ctx.sLog.sCapture.Has(
      "CKestH264SVCEncoder::InitSliceBoundaryInfo: sliceidx=0, iMbNumInSlice(50) % kiMBWidth(40)!=0, "
      "sao (1) or ibd (1) is not supported, auto turned off!"))
      << ctx.sLog.sCapture.All();
  EXPECT_FALSE(ctx.p->pSvcParam->bEnableNsSao);
  EXPECT_FALSE(ctx.p->pSvcParam->bEnableIBC);
}

// A resolution change replaces the size-dependent buffers and keeps the rest in place.
TEST(EncoderContextTest, ResolutionChangePair) {
  Context ctx(Camera(640, 480));
  ASSERT_EQ(ctx.iRet, 0);
  EncoderContext* p = ctx.p;
  // These pointers are remembered to prove that the pair of calls keeps the same objects, since
  // other parts of the encoder may hold their addresses.
  h264enc::SRefList* pList = p->ppRefPicListExt[0];
  h264enc::SPicture* pRef0 = pList->pRef[0];
  h264enc::SDqIdc* pMap = p->pDqIdcMap;
  h264enc::SpsRecord* pSpsArray = p->pSpsArray;
  h264enc::RateControlLayer* pRc = p->pKestSvcRc;
  h264enc::SLTRState* pLtr = p->pLtr;

  // Frees only what depends on the picture size and clears those pointers. The context stays
  // alive, so the matching request can fill the gaps.
  h264enc::FreeMemorySvcForResolutionChange(&p);
  EXPECT_EQ(p->pFrameBs, nullptr);
  EXPECT_EQ(p->ppDqLayerList, nullptr);
  EXPECT_EQ(p->pStrideTables, nullptr);
  // What pre-processing changes before it asks for the new buffers.
  h264enc::SSpatialLayerParam& sLayer = p->pSvcParam->sSpatialLayers[0];
  sLayer.iVideoWidth = 320;
  sLayer.iVideoHeight = 240;
  p->pSvcParam->iPicWidth = 320;
  p->pSvcParam->iPicHeight = 240;
  // The SPS array survives the change, so its size must be updated by hand together with the
  // layer's: 320 / 16 = 20 and 240 / 16 = 15 macroblocks.
  p->pSpsArray[0].iMbWidth = 20;
  p->pSpsArray[0].iMbHeight = 15;
  ASSERT_EQ(h264enc::RequestMemorySvcForResolutionChange(&p), 0) << ctx.sLog.sCapture.All();

  // 300 macroblocks need 120800 bytes, and the parameter sets and the fixed part raise that to
  // 120992, the same sum as for a fresh context.
  EXPECT_EQ(p->iFrameBsCapacity,
            h264enc::FrameBsBytes(h264enc::LayerBitstreamBytes(320, 240) + 32 + 2 * 16 + 128));
  EXPECT_EQ(p->ppDqLayerList[0]->iMbWidth, 20);
  EXPECT_EQ(p->ppDqLayerList[0]->sSliceSeg.iMbNumInFrame, 300);
  // The layer record is new but must point back into the SPS array that was kept.
  EXPECT_EQ(p->ppDqLayerList[0]->pSps, &p->pSpsArray[0]);
  // The last of the 300 macroblocks is in row 299 / 20 = 14, and index 21 is column 1, so both
  // tables were rebuilt for the new width.
  EXPECT_EQ(p->ppMbListD[0][299].iMbY, 14);
  EXPECT_EQ(p->pStrideTables->apMbCol[0][21], 1);
  // Kept in place.
  EXPECT_EQ(p->ppRefPicListExt[0], pList);
  EXPECT_EQ(pList->pRef[0], pRef0);
  EXPECT_EQ(p->pDecPic, pRef0);
  EXPECT_EQ(p->pDqIdcMap, pMap);
  EXPECT_EQ(p->pSpsArray, pSpsArray);
  EXPECT_EQ(p->pKestSvcRc, pRc);
  EXPECT_EQ(p->pLtr, pLtr);
  // Cleared so that the zero-byte line checked below can only come from the final release, which
  // shows the kept and the replaced buffers were all counted.
  ctx.sLog.sCapture.Clear();
  h264enc::KestUninitEncoderExt(&ctx.p);
  EXPECT_TRUE(ctx.sLog.sCapture.Has("FreeMemorySvc(), verify memory usage (0 bytes) after free.."));
}

// A failure inside the request logs its step, then the clean-up, and leaves no context.
TEST(EncoderContextTest, FailedRequestLogsAndCleansUp) {
  bool bSawStep = false;
  for (int32_t n = 1; n < 400 && !bSawStep; ++n) {
    CapturingLogger sLog(h264enc::LOG_LEVEL_DETAIL);
    SKestSvcCodingParam s;
    h264enc::FillDefaultCodingParam(&s);
    h264enc::ParamExtTranslate(&s, Camera(320, 240));
    s.iNumRefFrame = 1;
    EncoderContext* p = nullptr;
    h264enc::SetAllocationFailureCountdown(n);
    const int32_t iRet = h264enc::KestInitEncoderExt(&p, &s, sLog.Header(), nullptr);
    // Turns the forced failure off at once, before the log is copied or anything else is
    // allocated.
    h264enc::SetAllocationFailureCountdown(0);
    // Success means the countdown outlasted all of creation's allocations. Higher values would
    // find nothing new, so the search ends and the final check decides.
    if (iRet == 0) {
      h264enc::KestUninitEncoderExt(&p);
      break;
    }
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(iRet, h264enc::ENC_RETURN_MEMALLOCERR);
    const std::vector<h264enc_test::LogLine> aLines = sLog.sCapture.Lines();
    std::vector<std::string> aTexts;
    for (const auto& l : aLines) aTexts.push_back(l.sText);
    // Gives the position of the first log line containing the text, or -1. Comparing positions
    // checks the order as well as the presence: a missing later line gives -1 and fails its
    // comparison.
    auto Index = [&](const std::string& s) -> int {
      for (size_t i = 0; i < aTexts.size(); ++i) {
        if (aTexts[i].find(s) != std::string::npos) return static_cast<int>(i);
      }
      return -1;
    };
    const int iStep = Index("RequestMemorySvc(), AllocStrideTables failed!");
    if (iStep < 0) continue;
    bSawStep = true;
    const int iFail = Index("KestInitEncoderExt(), RequestMemorySvc failed return 1.");
    const int iUninit = Index("KestUninitEncoderExt(), pCtx= ");
    const int iFree = Index("FreeMemorySvc(), verify memory usage (0 bytes) after free..");
    EXPECT_LT(iStep, iFail);
    EXPECT_LT(iFail, iUninit);
    EXPECT_LT(iUninit, iFree);
    EXPECT_TRUE(aTexts[iStep].find("Warning:") != std::string::npos);
  }
  EXPECT_TRUE(bSawStep);
}

// A failed allocation of the strategy object is not reported on the spot. It surfaces when the NAL
// tables are sized, and the request must then fail with the memory error and still give back every
// byte. The count of five depends on the order of creation's first allocations.
TEST(EncoderContextTest, MissingStrategyIsCaughtWhenTheNalTablesAreSized) {
  CapturingLogger sLog(h264enc::LOG_LEVEL_DETAIL);
  SKestSvcCodingParam s;
  h264enc::FillDefaultCodingParam(&s);
  h264enc::ParamExtTranslate(&s, Camera(320, 240));
  s.iNumRefFrame = 1;
  EncoderContext* p = nullptr;
  // The context, its memory object, the parameter copy and the table come first; the fifth
  // allocation is the strategy object.
  h264enc::SetAllocationFailureCountdown(5);
  const int32_t iRet = h264enc::KestInitEncoderExt(&p, &s, sLog.Header(), nullptr);
  h264enc::SetAllocationFailureCountdown(0);
  EXPECT_EQ(iRet, h264enc::ENC_RETURN_MEMALLOCERR);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(sLog.sCapture.Has(
      "AcquireLayersNals(), pFuncList and pParametersetStrategy needed to be initialized first!"))
      << sLog.sCapture.All();
  EXPECT_TRUE(sLog.sCapture.Has("FreeMemorySvc(), verify memory usage (0 bytes) after free.."));
}

}  // namespace

// The routine table of a context: the motion-search and mode-decision entries by content at
// creation, then as each searched picture chooses them from the complexity and the method codes.
TEST(EncoderContextTest, SearchAndDecisionEntriesFollowContentAndComplexity) {
  // Holds the refinement step and the sub-sample cost expected for a P picture after the
  // per-picture choice.
  struct Case {
    const char* sName;
    int32_t iUsage;
    int32_t iComplexity;
    h264enc::MdStepFunc pfRefine;
    h264enc::SubpelSatdCostFunc pfSubpel;
  };
  const Case kCases[] = {
      {"camera, low complexity", h264enc::USAGE_CAMERA_REALTIME, h264enc::LOW_COMPLEXITY,
       h264enc::MdFineRefineInterVaa, h264enc::SkipSatdCost},
      {"camera, medium complexity", h264enc::USAGE_CAMERA_REALTIME, h264enc::MID_COMPLEXITY,
       h264enc::MdFineRefineInterChoice, h264enc::CalcSatdCost},
      {"screen, low complexity", h264enc::USAGE_SCREEN_REALTIME, h264enc::LOW_COMPLEXITY, h264enc::ScreenFinePartition,
       h264enc::SkipSatdCost},
      {"screen, high complexity", h264enc::USAGE_SCREEN_REALTIME, h264enc::MAX_COMPLEXITY,
       h264enc::MdFineRefineInterChoice, h264enc::CalcSatdCost},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    SEncodingParamExt e = Camera(320, 240);
    e.iUsageType = c.iUsage;
    e.iComplexityMode = c.iComplexity;
    Context ctx(e);
    ASSERT_EQ(ctx.iRet, 0) << ctx.sLog.sCapture.All();
    const h264enc::SKestFuncPtrList& t = *ctx.p->pFuncList;
    const bool bScreen = c.iUsage == h264enc::USAGE_SCREEN_REALTIME;
    // The feature and line-search entries are set only for screen content, so a caller with camera
    // content would find null there.
    EXPECT_EQ(t.FrameBlockFeatures[0] != nullptr, bScreen);
    EXPECT_EQ(t.LineSearchVertical[0] != nullptr, bScreen);
    EXPECT_EQ(t.InterMbDecision[0], &h264enc::MdInterMbDecision);
    EXPECT_EQ(t.IntraFirstStep[0], &h264enc::MdFirstIntra);
    EXPECT_NE(t.InterNeighbourCacheFill[0], nullptr);
    EXPECT_EQ(t.InterRefineStep[0], &h264enc::MdNoInterRefine);  // until a picture chooses
    // One code per block size, indexed by block type. Only entries 0 and 3 differ, so the 16x16
    // and 8x8 checks below show that each code reaches its own block.
    const int32_t aiMethod[7] = {h264enc::ME_HEX_CROSS, h264enc::ME_HEX, h264enc::ME_HEX, h264enc::ME_DIA_CROSS_FME,
                                 h264enc::ME_HEX, h264enc::ME_HEX, h264enc::ME_HEX};
    EXPECT_TRUE(h264enc::SetMeMethodSearch(ctx.p, aiMethod, bScreen));
    // The slice type must be set before the costs are chosen, because the choice reads it.
    ctx.p->eSliceType = h264enc::P_SLICE;
    h264enc::SetMeMethodCosts(ctx.p);
    EXPECT_EQ(t.InterRefineStep[0], c.pfRefine);
    EXPECT_EQ(t.IntraRefineStep[0], c.iComplexity == h264enc::LOW_COMPLEXITY ? &h264enc::MdIntraFineVaa
                                                                             : &h264enc::MdIntraFineFull);
    EXPECT_EQ(t.SubpelSatdCost[0], c.pfSubpel);
    // SetMdCostIsSatd writes its answer into the current layer, so one must be selected first.
    ctx.p->pCurDqLayer = ctx.p->ppDqLayerList[0];
    // The mode cost measure: SAD at the lowest complexity, but for screen content's I pictures.
    for (const h264enc::ESliceType eType : {h264enc::P_SLICE, h264enc::I_SLICE}) {
      ctx.p->eSliceType = eType;
      h264enc::SetMeMethodCosts(ctx.p);
      // Camera content at low complexity uses SAD for both picture types, and screen content at
      // low complexity only for P pictures. The two higher-complexity cases use SATD throughout.
      const bool bSad = c.iComplexity == h264enc::LOW_COMPLEXITY && (!bScreen || eType == h264enc::P_SLICE);
      EXPECT_EQ(t.ModeCostSet[0], bSad ? t.Sad : t.Satd) << eType;
      EXPECT_EQ(t.IntraRefineStep[0], bSad ? &h264enc::MdIntraFineVaa : &h264enc::MdIntraFineFull) << eType;
      EXPECT_EQ(t.Intra16x16Cost[0], bSad ? t.Intra16x16CostSad[0] : t.Intra16x16CostSatd[0]) << eType;
      EXPECT_EQ(t.IntraChromaCost[0], bSad ? t.IntraChromaCostSad[0] : t.IntraChromaCostSatd[0]) << eType;
      // Refinement costs by SATD wherever blocks are searched; an I picture without block copies
      // refines nothing.
      EXPECT_EQ(t.RefineCostSet[0], eType == h264enc::P_SLICE ? t.Satd : nullptr) << eType;
      h264enc::SetMdCostIsSatd(ctx.p);
      // Mode and refinement costs can be shared only when both are SATD. Among these cases that
      // holds for the P pictures of medium-complexity camera and high-complexity screen content.
      EXPECT_EQ(ctx.p->pCurDqLayer->bMdCostIsSatd,
                eType == h264enc::P_SLICE && !bSad && c.pfSubpel == &h264enc::CalcSatdCost)
          << eType;
    }
    EXPECT_EQ(t.BlockSearch[h264enc::BLOCK_16x16], &h264enc::HexagonCrossSearch);
    EXPECT_EQ(t.BlockSearch[h264enc::BLOCK_8x8], &h264enc::DiamondCrossFeatureSearch);
    EXPECT_EQ(t.BlockSearch[h264enc::BLOCK_4x8], &h264enc::HexagonSearch);
    EXPECT_EQ(t.MotionSearchByClass[1], bScreen ? &h264enc::SearchStaticBlock : &h264enc::SearchBlock);
  }
  // An unknown method code gives the diamond and says so.
  Context ctx(Camera(320, 240));
  ASSERT_EQ(ctx.iRet, 0);
  const int32_t aiBad[7] = {h264enc::ME_DIA, 99, h264enc::ME_DIA, h264enc::ME_DIA,
                            h264enc::ME_DIA, h264enc::ME_DIA, h264enc::ME_DIA};
  // The call reports failure but still fills the slot, so the 16x8 search remains callable. The 1
  // in the logged text is the index of the bad entry.
  EXPECT_FALSE(h264enc::SetMeMethodSearch(ctx.p, aiBad, false));
  EXPECT_EQ(ctx.p->pFuncList->BlockSearch[h264enc::BLOCK_16x8], &h264enc::DiamondSearch);
  EXPECT_NE(ctx.sLog.sCapture.All().find("SetMeMethod(1) method 99 unsuccessful"), std::string::npos);
}

// A scroll found by this picture's screen analysis reaches the partitions' searches through
// StaticMbCheck; no scroll, a zero one or no analysis leave the step empty.
TEST(EncoderContextTest, StaticMbCheckFollowsTheScroll) {
  // bPass says whether the scroll should be handed on. That takes an analysis state, a detection
  // and a vector with at least one non-zero part, so (5, 0) passes and (0, 0) does not.
  struct Case {
    const char* sName;
    bool bState, bDetected;
    int32_t x, y;
    bool bPass;
  };
  const Case kCases[] = {{"scroll", true, true, 0, -7, true},
                         {"sideways scroll", true, true, 5, 0, true},
                         {"zero vector", true, true, 0, 0, false},
                         {"not detected", true, false, 0, -7, false},
                         {"no analysis", false, true, 0, -7, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    h264enc::ScreenPictureState sState;
    memset(&sState, 0, sizeof(sState));
    sState.sScroll.bScrollDetectFlag = c.bDetected;
    sState.sScroll.iScrollMvX = c.x;
    sState.sScroll.iScrollMvY = c.y;
    h264enc::SKestFuncPtrList t;
    memset(&t, 0, sizeof(t));
    h264enc::IntraPlanes sPlanes;
    memset(&sPlanes, 0, sizeof(sPlanes));
    h264enc::SetStaticMbCheck(&t, c.bState ? &sState : nullptr, &sPlanes);
    // Without a scroll the slot holds a step that does nothing rather than null, so it can be
    // called without a check, and the stored vector is zero.
    EXPECT_EQ(t.StaticMbCheck[0], c.bPass ? &h264enc::PassScrollMvToMd : &h264enc::MdNoStep);
    EXPECT_EQ(sPlanes.iScrollMvX, c.bPass ? c.x : 0);
    EXPECT_EQ(sPlanes.iScrollMvY, c.bPass ? c.y : 0);
    if (!c.bPass) continue;
    h264enc::MdRecord sMd = {};
    const std::unique_ptr<h264enc::mbcoder::MbCoder> pCoder(new h264enc::mbcoder::MbCoder());
    // The step gets its scroll through the record: the record points to the coder and the coder to
    // the planes that SetStaticMbCheck filled. Both links must be in place before the call.
    pCoder->p = &sPlanes;
    sMd.c = pCoder.get();
    t.StaticMbCheck[0](&sMd);
    // The vector arrives with its value and sign unchanged, so (0, -7) stays (0, -7); only the
    // storage narrows to 16 bits.
    EXPECT_EQ(sMd.sMe16x16.sDirectionalMv, (h264enc::Mv16{static_cast<int16_t>(c.x), static_cast<int16_t>(c.y)}));
  }
}
