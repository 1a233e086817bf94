// Rate control's figures as exact values: the first IDR QP, the layer set-up, the 64-bit bit
// budgets, the GOM QP steps, the time-stamp judge and the skip buffer, and a failed allocation of
// the layer records reported rather than left behind.
#include "h264enc/core/rate_control.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/dsp/function_table.h"
#include "h264enc/core/encoder_test_util.h"
#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/svc_coding_param.h"

namespace {

using h264enc::EncoderContext;
using h264enc::RateControlLayer;

struct RcContext {
  RcContext(int32_t w, int32_t h, float fFps, int32_t iBitrate, int32_t iMode = h264enc::RC_BITRATE_MODE,
            int32_t iVary = 10, int32_t iMinQp = 12, int32_t iMaxQp = 42) {
    h264enc::SEncodingParamExt e;
    h264enc::FillDefaultParams(&e);
    e.iPicWidth = w;
    e.iPicHeight = h;
    e.iTargetBitrate = iBitrate;
    e.iRCMode = iMode;
    e.fMaxFrameRate = fFps;
    e.iMinQp = iMinQp;
    e.iMaxQp = iMaxQp;
    e.sSpatialLayers[0].iVideoWidth = w;
    e.sSpatialLayers[0].iVideoHeight = h;
    e.sSpatialLayers[0].fFrameRate = fFps;
    e.sSpatialLayers[0].iSpatialBitrate = iBitrate;
    h264enc::FillDefaultCodingParam(&sParam);
    h264enc::ParamExtTranslate(&sParam, e);
    sParam.iBitsVaryPercentage = iVary;
    if (sParam.iNumRefFrame == -1) sParam.iNumRefFrame = 1;
    iRet = h264enc::KestInitEncoderExt(&p, &sParam, sLog.Header(), nullptr);
    if (p != nullptr) {
      p->uiDependencyId = 0;
      p->uiTemporalId = 0;
    }
  }
  ~RcContext() { h264enc::KestUninitEncoderExt(&p); }
  RateControlLayer& Rc() { return p->pKestSvcRc[0]; }
  // The picture initialisation of rate control for an I or P picture.
  int32_t PicInit(bool bIdr) {
    p->eSliceType = bIdr ? h264enc::I_SLICE : h264enc::P_SLICE;
    p->pFuncList->RcPicInit[0](p, 0, 0);
    return p->iGlobalQp;
  }
  h264enc_test::CapturingLogger sLog{h264enc::LOG_LEVEL_WARNING};
  h264enc::SKestSvcCodingParam sParam;
  EncoderContext* p = nullptr;
  int32_t iRet = -1;
};

TEST(RateControlTest, FirstIdrQpFromSizeAndRate) {
  struct Case {
    int32_t w, h;
    float fFps;
    int32_t iBitrate, iMinQp, iMaxQp;
    int32_t iQp, iLower, iUpper;
  };
  const Case aCases[] = {
      // bpp 0.036: class 3, level 1.
      {1280, 720, 30, 1000000, 12, 42, 32, 24, 36},
      // bpp 0.488: class 0, no threshold passed.
      {160, 128, 30, 300000, 12, 42, 28, 25, 37},
      // bpp 0.434: class 1, all three passed.
      {320, 240, 30, 1000000, 12, 42, 24, 22, 34},
      // bpp 0.109: class 2, level 2.
      {640, 480, 30, 1000000, 12, 42, 28, 23, 35},
      // bpp 0.129: class 3, level 3.
      {1920, 1088, 30, 8000000, 12, 42, 28, 22, 34},
      // The configured range narrows the bounds: lower becomes 34.
      {1280, 720, 30, 1000000, 34, 42, 34, 34, 36},
      {1280, 720, 30, 1000000, 12, 30, 30, 24, 30},
  };
  for (const Case& c : aCases) {
    RcContext x(c.w, c.h, c.fFps, c.iBitrate, h264enc::RC_BITRATE_MODE, 10, c.iMinQp, c.iMaxQp);
    ASSERT_EQ(x.iRet, 0) << c.w;
    EXPECT_EQ(x.PicInit(true), c.iQp) << c.w << "x" << c.h << " " << c.iBitrate;
    EXPECT_EQ(x.Rc().iIdrQp, c.iQp);
    EXPECT_EQ(x.Rc().iFrameQpMin, std::max(c.iQp - 3, c.iLower)) << c.w;
    EXPECT_EQ(x.Rc().iFrameQpMax, std::min(c.iQp + 3, c.iUpper)) << c.w;
    EXPECT_EQ(x.Rc().iQStep, h264enc::kQStepTable[c.iQp]);
  }
}

TEST(RateControlTest, QStepToQp) {
  const int32_t aCases[][2] = {{63, 0}, {0, 0}, {64, 0}, {100, 4}, {200, 10}, {1600, 28}, {22807, 51}, {40000, 56}};
  for (const auto& c : aCases) EXPECT_EQ(h264enc::QStepToQp(c[0]), c[1]) << c[0];
  // The table and the conversion agree from QP 4 on.
  for (int32_t q = 4; q < 52; ++q) EXPECT_EQ(h264enc::QStepToQp(h264enc::kQStepTable[q]), q) << q;
}

TEST(RateControlTest, LayerSetUp) {
  struct Case {
    int32_t w, h, iVary;
    int32_t iUp, iDown, iGomMbs, iGomTotal, iSkipQpFloor;
  };
  const Case aCases[] = {
      {320, 240, 0, 5, 3, 20, 15, 24},     // 20 macroblocks across: one row per GOM
      {320, 240, 100, 3, 2, 40, 8, 24},    // two rows, 300 / 40 rounded up
      {320, 240, 10, 5, 3, 20, 15, 24},
      {1280, 720, 10, 5, 3, 160, 23, 31},  // 80 across: two rows
      {1280, 720, 50, 4, 3, 240, 15, 31},
  };
  for (const Case& c : aCases) {
    RcContext x(c.w, c.h, 30, 1000000, h264enc::RC_BITRATE_MODE, c.iVary);
    ASSERT_EQ(x.iRet, 0);
    const RateControlLayer& r = x.Rc();
    EXPECT_EQ(r.iFrameDeltaQpUp, c.iUp) << c.iVary;
    EXPECT_EQ(r.iFrameDeltaQpDown, c.iDown) << c.iVary;
    EXPECT_EQ(r.iGomMbs, c.iGomMbs) << c.w << " " << c.iVary;
    EXPECT_EQ(r.iGomTotal, c.iGomTotal) << c.w << " " << c.iVary;
    EXPECT_EQ(r.iSkipQpFloor, c.iSkipQpFloor);
    EXPECT_EQ(r.iSkipBufferPercent, 50);
    ASSERT_NE(r.pTemporalOverRc, nullptr);
    EXPECT_EQ(r.iTemporalCount, 1);
  }
}

// 4 Mbit/s at 30 frames: n x average x weight is 266,666,000 and (h x 150 + 100000) 4e10, past
// 32 bits; the budgets come out as the exact quotients.
TEST(RateControlTest, BudgetsInSixtyFourBits) {
  RcContext x(640, 480, 30, 4000000);
  ASSERT_EQ(x.iRet, 0);
  x.PicInit(true);
  const RateControlLayer& r = x.Rc();
  EXPECT_EQ(r.iAvgFrameBits, 133333);
  EXPECT_EQ(r.pTemporalOverRc[0].iTlWeight, 2000);
  EXPECT_EQ(r.pTemporalOverRc[0].iTlMaxBits, 200000);
  EXPECT_EQ(r.pTemporalOverRc[0].iTlMinBits, 73333);  // weight x (100 - 45) percent
  EXPECT_EQ(r.iBufferSizeSkip, 2000000);
  EXPECT_EQ(r.iPaddingBufferSize, 2000000);
  EXPECT_EQ(r.iTargetBits, 4 * 133333);
  EXPECT_EQ(r.iVGopBitsLeft, 8 * 133333);
  EXPECT_EQ(r.iVGopWeightLeft, 8 * 2000 - 2000);
  EXPECT_EQ(r.iMbBits, (4 * 133333 * 100 + 600) / 1200);
  // A P picture shares what is left of the VGOP by weight, clamped to the temporal bounds.
  x.Rc().iVGopBitsLeft = 1000000;
  x.PicInit(false);
  EXPECT_EQ(r.iTargetBits, (1000000LL * 2000 + 7000) / 14000);
}

// Without frame skip a budget of eight pictures starts with what the last one overspent taken
// off; what it left unspent is not carried.
TEST(RateControlTest, AnOverspentBudgetCarriesIntoTheNext) {
  RcContext x(640, 480, 30, 4000000);
  ASSERT_EQ(x.iRet, 0);
  x.PicInit(true);
  RateControlLayer& r = x.Rc();
  x.p->pSvcParam->bEnableFrameSkip = false;
  const int32_t iFresh = 8 * 133333;
  for (int32_t iLeft : {-250000, -1, 0, 1, 300000}) {
    r.iVGopBitsLeft = iLeft;
    h264enc::RcStartVGop(x.p);
    EXPECT_EQ(r.iVGopBitsLeft, iFresh + std::min(iLeft, 0)) << iLeft;
    EXPECT_EQ(r.iVGopWeightLeft, r.iVGopGops * 2000);
  }
  // A debt larger than the 32-bit budget can hold stays at its floor rather than wrapping.
  r.iVGopBitsLeft = INT32_MIN;
  h264enc::RcStartVGop(x.p);
  EXPECT_EQ(r.iVGopBitsLeft, static_cast<int32_t>(std::max<int64_t>(INT32_MIN, int64_t{INT32_MIN} + iFresh)));
  // With frame skip the skip buffer pays the excess back, so every budget starts afresh.
  x.p->pSvcParam->bEnableFrameSkip = true;
  r.iVGopBitsLeft = -250000;
  h264enc::RcStartVGop(x.p);
  EXPECT_EQ(r.iVGopBitsLeft, iFresh);
}

// left = slice target - slice bits; t = left + GOM bits - GOM target; ratio = left x 10000 / (t + 1).
TEST(RateControlTest, GomQpSteps) {
  struct Case {
    int32_t iLeft, t;
    bool bFast;
    int32_t iBitsState, iStartQp, iQp;
  };
  const Case aCases[] = {
      {8408, 9999, false, 0, 30, 32},   // ratio 8408: + 2
      {8409, 9999, false, 0, 30, 31},   // + 1
      {9438, 9999, false, 0, 30, 31},   // ratio 9438: + 1
      {9439, 9999, false, 0, 30, 30},   // unchanged
      {10600, 9999, false, 0, 30, 30},  // ratio 10600: unchanged
      {10601, 9999, false, 0, 30, 29},  // - 1
      {10601, 9999, true, 2, 30, 30},   // fast convergence over budget does not lower it
      {10601, 9999, true, 0, 30, 29},
      {0, 0, false, 0, 30, 32},         // nothing left: + 2
      {-5, 0, true, 0, 30, 38},         // + 8 with fast convergence
      {-5, 0, true, 0, 36, 40},         // but not past the picture's maximum
      {100, 0, false, 0, 30, 28},       // the last GOM's target covered all that was left: - 2
      {100, -50, false, 0, 21, 20},     // not below the picture's minimum
  };
  for (const Case& c : aCases) {
    RcContext x(320, 240, 30, 1000000);
    ASSERT_EQ(x.iRet, 0);
    x.sParam.bRCFastConverge = c.bFast;
    x.p->pSvcParam->bRCFastConverge = c.bFast;
    RateControlLayer& r = x.Rc();
    r.iFrameQpMin = 20;
    r.iFrameQpMax = 40;
    r.iBitsState = c.iBitsState;
    h264enc::SRcSlice& s = r.asSlice[0];
    s.iSliceQp = c.iStartQp;
    s.iSliceTargetBits = 100000;
    s.iSliceBits = 100000 - c.iLeft;
    s.iGomBitTarget = 0;
    s.iGomBits = c.t - c.iLeft;
    h264enc::RcGomQp(x.p, &s);
    EXPECT_EQ(s.iSliceQp, c.iQp) << c.iLeft << " " << c.t << " fast " << c.bFast;
    EXPECT_EQ(s.iGomBits, 0);
  }
}

TEST(RateControlTest, GomTargetsFollowTheGroupSads) {
  RcContext x(320, 240, 30, 1000000);
  ASSERT_EQ(x.iRet, 0);
  RateControlLayer& r = x.Rc();
  ASSERT_EQ(r.iGomMbs, 20);
  h264enc::SRcSlice& s = r.asSlice[0];
  h264enc::RcSliceStart(x.p, &s, 0, 300);
  s.iSliceTargetBits = 15000;
  s.iSliceBits = 0;
  for (int32_t g = 0; g < 15; ++g) r.pGomSad[g] = g < 5 ? 0 : 100;
  s.iGomIndex = 5;
  h264enc::RcGomTargetBits(x.p, &s);
  EXPECT_EQ(s.iGomBitTarget, 1500);  // a tenth of what is left
  s.iGomIndex = 2;
  h264enc::RcGomTargetBits(x.p, &s);
  EXPECT_EQ(s.iGomBitTarget, 0);  // a GOM without SAD gets nothing while others have some
  for (int32_t g = 0; g < 15; ++g) r.pGomSad[g] = 0;
  h264enc::RcGomTargetBits(x.p, &s);
  EXPECT_EQ(s.iGomBitTarget, (15000 + 6) / 13);  // evenly over the 13 left
  s.iGomIndex = 14;
  h264enc::RcGomTargetBits(x.p, &s);
  EXPECT_EQ(s.iGomBitTarget, 15000);  // the last takes everything
  s.iSliceBits = 15000;
  h264enc::RcGomTargetBits(x.p, &s);
  EXPECT_EQ(s.iGomBitTarget, 0);
  // A slice further down starts at its own first GOM, with nothing spent and at the picture QP;
  // the QP sums of the slices coded before it in its slot run on.
  for (int32_t g = 0; g < 15; ++g) r.pGomSad[g] = g < 10 ? 1000 : 100;
  s.iQpSum = 500;
  s.iSliceQp = 40;
  x.p->iGlobalQp = 30;
  h264enc::RcSliceStart(x.p, &s, 200, 100);
  EXPECT_EQ(s.iGomIndex, 10);
  EXPECT_EQ(s.iSliceLastMb, 299);
  EXPECT_EQ(s.iSliceBits, 0);
  EXPECT_EQ(s.iSliceQp, 30);
  EXPECT_EQ(s.iQpSum, 500);
  s.iSliceTargetBits = 5000;
  h264enc::RcGomTargetBits(x.p, &s);
  EXPECT_EQ(s.iGomBitTarget, 1000);  // a fifth: the slice's five GOMs share alike
}

// The time-stamp judge sends bitrate x elapsed out of the buffer, not below -bitrate / 4; a jump
// of more than a second, or backwards, counts as one frame interval.
TEST(RateControlTest, TimeStampJudge) {
  RcContext x(320, 240, 30, 100000, h264enc::RC_TIMESTAMP_MODE);
  ASSERT_EQ(x.iRet, 0);
  RateControlLayer& r = x.Rc();
  ASSERT_NE(x.p->pFuncList->RcPicSkipJudge[0], nullptr);
  auto Judge = [&](int64_t t) { x.p->pFuncList->RcPicSkipJudge[0](x.p, t, 0); };
  r.iLastSkipJudgeTs = 1000;
  r.iBufferFullnessSkip = 0;
  Judge(1033);
  EXPECT_EQ(r.iBufferFullnessSkip, -3300);
  EXPECT_EQ(r.iBufferSizeSkip, 50000);
  r.iLastSkipJudgeTs = 1000;
  Judge(2000);  // one whole second is still elapsed time
  EXPECT_EQ(r.iBufferFullnessSkip, -25000);  // floor
  r.iBufferFullnessSkip = 0;
  r.iLastSkipJudgeTs = 1000;
  Judge(5000);
  EXPECT_EQ(r.iBufferFullnessSkip, -3300);
  EXPECT_EQ(r.iLastSkipJudgeTs, 5000 - 33);
  r.iBufferFullnessSkip = 0;
  r.iLastSkipJudgeTs = 1000;
  Judge(500);
  EXPECT_EQ(r.iBufferFullnessSkip, -3300);
  EXPECT_FALSE(r.bSkipFlag);
  r.iBufferFullnessSkip = 53300;
  r.iLastSkipJudgeTs = 1000;
  Judge(1033);
  EXPECT_TRUE(r.bSkipFlag);  // 50000 left: at the threshold
  EXPECT_EQ(r.iSkipFrameNum, 1);
  EXPECT_EQ(r.iLastSkipJudgeTs, 1033);
  EXPECT_TRUE(h264enc::RcFrameSkipCheck(x.p, 1033, 1, 0));
  EXPECT_FALSE(r.bSkipFlag);
  EXPECT_EQ(r.iContinualSkipFrames, 1);
}

TEST(RateControlTest, SkipBufferNeverBelowZero) {
  RcContext x(320, 240, 30, 300000);
  ASSERT_EQ(x.iRet, 0);
  x.PicInit(true);
  RateControlLayer& r = x.Rc();
  r.iBufferFullnessSkip = 15000;
  const int32_t iLeft = r.iVGopBitsLeft;
  x.p->pFuncList->RcSkipBufferUpdate[0](x.p, 0);
  EXPECT_EQ(r.iBufferFullnessSkip, 5000);
  EXPECT_EQ(r.iVGopBitsLeft, iLeft + 10000);
  x.p->pFuncList->RcSkipBufferUpdate[0](x.p, 0);
  EXPECT_EQ(r.iBufferFullnessSkip, 0);
  EXPECT_EQ(r.iSkipFrameNum, 2);
  // After coding: over the buffer with a high average QP, the next picture is skipped.
  ASSERT_EQ(r.iBufferSizeSkip, 150000);
  r.iFrameDqBits = 170000;
  r.iAvgQp = 30;
  r.iBufferFullnessSkip = 0;
  h264enc::RcSkipBufferAfterCoding(x.p);
  EXPECT_EQ(r.iBufferFullnessSkip, 160000);
  EXPECT_TRUE(r.bSkipFlag);
  // At a low average QP a full buffer does not skip.
  r.bSkipFlag = false;
  r.iAvgQp = 20;
  r.iFrameDqBits = 10000;
  h264enc::RcSkipBufferAfterCoding(x.p);
  EXPECT_EQ(r.iBufferFullnessSkip, 160000);
  EXPECT_FALSE(r.bSkipFlag);
  r.iFrameDqBits = 0;
  r.iBufferFullnessSkip = 5000;
  h264enc::RcSkipBufferAfterCoding(x.p);
  EXPECT_EQ(r.iBufferFullnessSkip, 0);
}

// The rate-control entries of the routine table per mode: which steps a mode has, and a mode
// change re-points them all (a step the new mode lacks is left empty, not kept from the old one).
TEST(RateControlTest, HooksFollowTheMode) {
  RcContext x(320, 240, 30, 300000);
  ASSERT_EQ(x.iRet, 0);
  const h264enc::SKestFuncPtrList& f = *x.p->pFuncList;
  // Filled entries in slot order: picture init, skip judge, picture update, macroblock start
  // and end, maximum-rate check, skip buffer, window, post-encode skip, temporal restart.
  struct Case {
    int32_t iMode;
    const char* pFilled;
  };
  const Case aCases[] = {
      {h264enc::RC_BITRATE_MODE, "1011111101"},   {4, "1011111111"},
      {h264enc::RC_QUALITY_MODE, "1011111101"},   {7, "1011111101"},
      {h264enc::RC_BUFFER_MODE, "1011100001"},    {h264enc::RC_TIMESTAMP_MODE, "1111100001"},
      {h264enc::RC_DISABLED_MODE, "1011100001"},
  };
  // Walk from a mode with every step to each case and back, so a stale entry shows.
  for (const Case& c : aCases) {
    h264enc::RcInstallHooks(x.p, 4);
    h264enc::RcInstallHooks(x.p, c.iMode);
    const bool abFilled[10] = {f.RcPicInit[0] != nullptr,          f.RcPicSkipJudge[0] != nullptr,
                               f.RcPicUpdate[0] != nullptr,        f.RcMbStart[0] != nullptr,
                               f.RcMbEnd[0] != nullptr,            f.RcMaxRateSkipCheck[0] != nullptr,
                               f.RcSkipBufferUpdate[0] != nullptr, f.RcMaxRateWindowUpdate[0] != nullptr,
                               f.RcPostEncodeSkip[0] != nullptr,   f.RcTemporalZeroRestart[0] != nullptr};
    std::string s;
    for (bool b : abFilled) s += b ? '1' : '0';
    EXPECT_EQ(s, c.pFilled) << "mode " << c.iMode;
    EXPECT_EQ(f.RcSpare[0], nullptr);
  }
  // The post-encode skip of mode 4 never skips.
  h264enc::RcInstallHooks(x.p, 4);
  EXPECT_FALSE(f.RcPostEncodeSkip[0](x.p, 0, 0));
  // The disabled mode's macroblock step hands out the picture QP.
  h264enc::RcInstallHooks(x.p, h264enc::RC_DISABLED_MODE);
  x.p->iGlobalQp = 33;
  int32_t q = 0, qc = 0;
  f.RcMbStart[0](x.p, nullptr, 5, 0, &q, &qc);
  EXPECT_EQ(q, 33);
  EXPECT_EQ(qc, 32);  // Table 8-15 at 33
}

// A failed allocation of a layer's temporal and GOM records is reported, the layer is left
// without them, and pictures are still coded (at a fixed QP) rather than written into nothing.
TEST(RateControlTest, FailedLayerAllocationIsReported) {
  RcContext x(320, 240, 30, 300000);
  ASSERT_EQ(x.iRet, 0);
  h264enc::RcFreeLayers(x.p);
  h264enc::SetAllocationFailureCountdown(1);
  EXPECT_FALSE(h264enc::RcInit(x.p, h264enc::RC_BITRATE_MODE));
  h264enc::SetAllocationFailureCountdown(0);
  EXPECT_EQ(x.Rc().pTemporalOverRc, nullptr);
  EXPECT_EQ(x.Rc().pGomSad, nullptr);
  EXPECT_TRUE(x.sLog.sCapture.Has("RcSetUpLayers(), allocation of the temporal and GOM records of layer 0 failed"));
  std::vector<uint8_t> aY(320 * 240, 100), aC(160 * 120, 128);
  h264enc::SInputPicture s = {};
  s.iColorFormat = h264enc::videoFormatYuv420;
  s.iPicWidth = 320;
  s.iPicHeight = 240;
  s.iStride[0] = 320;
  s.iStride[1] = s.iStride[2] = 160;
  s.pData[0] = aY.data();
  s.pData[1] = s.pData[2] = aC.data();
  for (int32_t i = 0; i < 3; ++i) {
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    s.uiPictureTimeStamp = i * 33;
    EXPECT_EQ(h264enc::KestEncoderEncodeExt(x.p, &sInfo, &s, nullptr), 0);
    EXPECT_GT(sInfo.iFrameBytes, 0);
  }
  // And the same failure inside initialisation fails it.
  for (int32_t n = 1; n < 400; ++n) {
    RcContext* pProbe = nullptr;
    h264enc::SetAllocationFailureCountdown(n);
    pProbe = new RcContext(320, 240, 30, 300000);
    h264enc::SetAllocationFailureCountdown(0);
    const bool bRcFailed = pProbe->sLog.sCapture.Has("RcSetUpLayers(), allocation");
    const int32_t iRet = pProbe->iRet;
    delete pProbe;
    if (bRcFailed) {
      EXPECT_EQ(iRet, h264enc::ENC_RETURN_MEMALLOCERR);
      return;
    }
    if (iRet == 0) break;
  }
  ADD_FAILURE() << "no countdown reached the rate-control allocation";
}

// The same failure while an in-place resolution change rebuilds the layer is reported too: the
// change fails and the encoder is left without a context, uninitialised, so later pictures and
// options fail until it is initialised again, after which it codes again.
TEST(RateControlTest, FailedLayerAllocationAfterAResolutionChangeIsReported) {
  h264enc::SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = 160;
  e.iPicHeight = 128;
  e.iRCMode = h264enc::RC_BITRATE_MODE;
  e.iTargetBitrate = 300000;
  e.fMaxFrameRate = 30;
  e.uiIntraPeriod = 0;
  e.eSpsPpsIdStrategy = h264enc::INCREASING_ID;
  e.sSpatialLayers[0].iVideoWidth = 160;
  e.sSpatialLayers[0].iVideoHeight = 128;
  e.sSpatialLayers[0].fFrameRate = 30;
  e.sSpatialLayers[0].iSpatialBitrate = 300000;
  std::vector<uint8_t> aY(160 * 128), aC(80 * 64, 128);
  for (size_t k = 0; k < aY.size(); ++k) aY[k] = static_cast<uint8_t>((k * 7) & 0xff);
  int64_t iTs = 0;
  auto Encode = [&](h264enc::CKestH264SVCEncoder* p, int32_t w, int32_t h, h264enc::SFrameOutputInfo* pInfo) {
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = w;
    s.iPicHeight = h;
    s.iStride[0] = 160;
    s.iStride[1] = s.iStride[2] = 80;
    s.pData[0] = aY.data();
    s.pData[1] = s.pData[2] = aC.data();
    s.uiPictureTimeStamp = iTs;
    iTs += 33;
    memset(pInfo, 0, sizeof(*pInfo));
    return p->EncodeFrame(&s, pInfo);
  };
  // Earlier allocations of the change refuse it, lose the context before rate control is
  // reached, or are ones the scaler does without.
  for (int32_t n = 1; n < 400; ++n) {
    h264enc_test::LogCapture sLog;  // outlives the encoder, which logs as it goes
    h264enc::CKestH264SVCEncoder* pRaw = nullptr;
    ASSERT_EQ(h264enc::CreateH264Encoder(&pRaw), 0);
    h264enc_test::EncoderPtr pEnc(pRaw);
    int32_t iLevel = h264enc::LOG_LEVEL_WARNING;
    h264enc::EncoderLogCallback pfSink = h264enc_test::LogCapture::Sink;
    void* pContext = &sLog;
    ASSERT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_LOG_LEVEL, &iLevel), 0);
    ASSERT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_LOG_CONTEXT, &pContext), 0);
    ASSERT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_TRACE_CALLBACK, &pfSink), 0);
    ASSERT_EQ(pEnc->InitializeExt(&e), 0);
    bool bOn = true;
    ASSERT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_NS_RCC, &bOn), 0);
    h264enc::SFrameOutputInfo sInfo;
    ASSERT_EQ(Encode(pEnc.get(), 160, 128, &sInfo), 0);
    h264enc::SPictureSize sSize = {128, 96};
    h264enc::SetAllocationFailureCountdown(n);
    const int32_t iChange = pEnc->SetOption(h264enc::ENCODER_OPTION_RESOLUTION_CHANGE, &sSize);
    h264enc::SetAllocationFailureCountdown(0);
    if (!sLog.Has("RcSetUpLayers(), allocation of the temporal and GOM records of layer 0 failed")) continue;
    SCOPED_TRACE("allocation " + std::to_string(n));
    EXPECT_EQ(iChange, h264enc::cmInitParaError);
    EXPECT_TRUE(sLog.Has("KestPreprocessScaling(), no memory for 128x96")) << sLog.All();
    h264enc::SEncodingParamExt sRead;
    EXPECT_EQ(pEnc->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &sRead), h264enc::cmNotInitialized);
    EXPECT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_NS_RCC, &bOn), h264enc::cmNotInitialized);
    EXPECT_EQ(pEnc->ForceIntraFrame(true, -1), h264enc::cmInitParaError);
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(Encode(pEnc.get(), 128, 96, &sInfo), h264enc::cmInitParaError);
    EXPECT_TRUE(sLog.Has("CKestH264SVCEncoder::EncodeFrame(), cmInitParaError."));
    ASSERT_EQ(pEnc->InitializeExt(&e), 0);
    EXPECT_EQ(Encode(pEnc.get(), 160, 128, &sInfo), 0);
    EXPECT_EQ(sInfo.eFrameCodingType, h264enc::videoFrameTypeIDR);
    EXPECT_GT(sInfo.iFrameBytes, 0);
    return;
  }
  ADD_FAILURE() << "no countdown reached the rate-control allocation";
}

// Time stamps that repeat, go back or are 0 after the first picture are replaced by the last one
// plus one frame interval, in every rate-control mode.
TEST(RateControlTest, TimeStampsThatRepeatOrGoBackAreReplaced) {
  for (int32_t iMode : {h264enc::RC_BITRATE_MODE, h264enc::RC_TIMESTAMP_MODE, h264enc::RC_DISABLED_MODE}) {
    h264enc::CKestH264SVCEncoder* pRaw = nullptr;
    ASSERT_EQ(h264enc::CreateH264Encoder(&pRaw), 0);
    h264enc_test::EncoderPtr pEnc(pRaw);
    h264enc::SEncodingParamExt e;
    h264enc::FillDefaultParams(&e);
    e.iPicWidth = 160;
    e.iPicHeight = 128;
    e.iRCMode = iMode;
    e.iTargetBitrate = 300000;
    e.fMaxFrameRate = 30;
    e.sSpatialLayers[0].iVideoWidth = 160;
    e.sSpatialLayers[0].iVideoHeight = 128;
    e.sSpatialLayers[0].fFrameRate = 30;
    e.sSpatialLayers[0].iSpatialBitrate = 300000;
    ASSERT_EQ(pEnc->InitializeExt(&e), 0);
    std::vector<uint8_t> aY(160 * 128), aC(80 * 64, 128);
    const int64_t aIn[] = {0, 33, 33, 20, 0, 200, 199};
    const int64_t aOut[] = {0, 33, 66, 99, 132, 200, 233};
    for (size_t i = 0; i < sizeof(aIn) / sizeof(aIn[0]); ++i) {
      for (size_t k = 0; k < aY.size(); ++k) aY[k] = static_cast<uint8_t>((k + 3 * i) & 0xff);
      h264enc::SInputPicture s = {};
      s.iColorFormat = h264enc::videoFormatYuv420;
      s.iPicWidth = 160;
      s.iPicHeight = 128;
      s.iStride[0] = 160;
      s.iStride[1] = s.iStride[2] = 80;
      s.pData[0] = aY.data();
      s.pData[1] = s.pData[2] = aC.data();
      s.uiPictureTimeStamp = aIn[i];
      h264enc::SFrameOutputInfo sInfo;
      memset(&sInfo, 0, sizeof(sInfo));
      ASSERT_EQ(pEnc->EncodeFrame(&s, &sInfo), 0);
      EXPECT_EQ(sInfo.uiPictureTimeStamp, aOut[i]) << "mode " << iMode << " picture " << i;
    }
  }
}

}  // namespace
