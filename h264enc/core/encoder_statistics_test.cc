/*
 * Feeds hand-made output records to UpdateStatistics and checks both the stored statistics and the
 * captured log text. Each call of the fixture's Picture builds one record and passes it on, so
 * time advances only through the time stamps a test chooses. Expected rates and reports follow
 * from the number, size and spacing of the pictures.
 */
#include "h264enc/core/encoder_statistics.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "h264enc/core/encoder_test_util.h"

using h264enc_test::CapturingLogger;

namespace {

// A context with just what the statistics read: one 640x360 layer at 30 fps.
struct StatisticsFixture {
  // The context points at sParam in the same object, so a copied fixture would still read the
  // original's settings. Tests change sParam between pictures to change what the next update sees.
  StatisticsFixture() : sLog(8) {
    h264enc::FillDefaultCodingParam(&sParam);
    sParam.fMaxFrameRate = 30;
    sParam.iRCMode = h264enc::RC_QUALITY_MODE;
    sParam.asLayerState[0].iUnalignedWidth = 640;
    sParam.asLayerState[0].iUnalignedHeight = 360;
    sCtx = {};
    sCtx.sLogCtx = *sLog.Header();
    sCtx.pSvcParam = &sParam;
    sCtx.iStatisticsLogInterval = 1000;
    sFbi = {};
  }

  // One picture of the given type and size at time t.
  void Picture(int64_t t, int32_t eType = h264enc::videoFrameTypePred, int32_t iBytes = 1000,
               int32_t iElapsedMs = 10) {
    // Two units make the summing matter; the second takes the remainder, so odd sizes keep their
    // total.
    aiNalLen = {iBytes / 2, iBytes - iBytes / 2};
    sFbi.uiPictureTimeStamp = t;
    sFbi.iLayerNum = 1;
    h264enc::SLayerOutputInfo& sLayer = sFbi.asLayerOutput[0];
    sLayer = {};
    sLayer.uiLayerKind = 1;
    sLayer.eFrameCodingType = eType;
    sLayer.iNalCount = eType == h264enc::videoFrameTypeSkipped ? 0 : 2;
    sLayer.pNalLengthInByte = aiNalLen.data();
    // With no layers in the record, the skipped type comes from LayerOfFrame's default and not
    // from the entry filled above.
    if (eType == h264enc::videoFrameTypeSkipped) sFbi.iLayerNum = 0;
    h264enc::UpdateStatistics(&sCtx, sFbi, iElapsedMs);
  }
  const h264enc::SLayerStatistics& Stat() const { return sCtx.sStatistics[0]; }

  CapturingLogger sLog;
  h264enc::SKestSvcCodingParam sParam;
  h264enc::EncoderContext sCtx;
  h264enc::SFrameOutputInfo sFbi;
  std::vector<int32_t> aiNalLen;
};

}  // namespace

TEST(EncoderStatisticsTest, ReportsOnceAnIntervalHasPassed) {
  StatisticsFixture f;
  int64_t t = 0;
  for (int i = 1; i <= 30; ++i) {
    t = 33 * i;
    f.Picture(t);
    ASSERT_EQ(f.sLog.sCapture.Count("EncoderStatistics:"), 0) << t;
  }
  f.Picture(33 * 31);  // 1023 ms: the first picture at least 1000 ms after the last report
  EXPECT_EQ(f.sLog.sCapture.Count("EncoderStatistics:"), 1);
  EXPECT_TRUE(f.sLog.sCapture.Has(
      "Info:EncoderStatistics: SpatialId = 0,640x360, SpeedInMs: 10.000000"))
      << f.sLog.sCapture.All();
  EXPECT_TRUE(f.sLog.sCapture.Has("uiInputFrameCount=31, uiSkippedFrameCount=0"));
  EXPECT_TRUE(f.sLog.sCapture.Has("iTotalEncodedBytes=31000 at Ts = 1023"));
  EXPECT_NEAR(f.Stat().fLatestFrameRate, 31 / 1.023, 1e-3);
  EXPECT_EQ(f.Stat().uiLatestBitRate, static_cast<uint32_t>(31000 * 8 / 1.023));
  EXPECT_EQ(f.Stat().iTotalEncodedBytes, 0u);
  EXPECT_EQ(f.sCtx.iLastStatisticsTs, 1023);
  // At 1056 ms only 33 ms have passed since the report, so no second one follows.
  f.Picture(33 * 32);
  EXPECT_EQ(f.sLog.sCapture.Count("EncoderStatistics:"), 1);
}

TEST(EncoderStatisticsTest, AverageFrameRateWaitsFor800Ms) {
  StatisticsFixture f;
  f.Picture(33);
  EXPECT_EQ(f.sCtx.iStatStartTs, 33);
  for (int i = 2; i <= 25; ++i) {
    f.Picture(33 * i);  // 825 is not past 33 + 800
    EXPECT_EQ(f.Stat().fAverageFrameRate, 0.0f) << 33 * i;
  }
  f.Picture(33 * 26);
  // 858 is the first stamp past 833. All 26 pictures count, over the 825 ms since the first one:
  // about 31.5 fps.
  EXPECT_NEAR(f.Stat().fAverageFrameRate, 26 * 1000.0 / (858 - 33), 1e-3);
}

TEST(EncoderStatisticsTest, CountsSkipsIdrsAndResolutionChanges) {
  StatisticsFixture f;
  f.Picture(10, h264enc::videoFrameTypeIDR, 5000, 20);
  f.Picture(20, h264enc::videoFrameTypeSkipped, 0, 50);
  f.Picture(30, h264enc::videoFrameTypeIntra, 3000, 30);
  f.Picture(40, h264enc::videoFrameTypePred, 100, 40);
  EXPECT_EQ(f.Stat().uiInputFrameCount, 4u);
  EXPECT_EQ(f.Stat().uiSkippedFrameCount, 1u);
  EXPECT_EQ(f.Stat().uIDRSentNum, 2u);
  // The mean goes 20, 25, 30 over the three coded pictures.
  EXPECT_FLOAT_EQ(f.Stat().fAverageEncodeMs, 30.0f);  // the skipped picture's 50 ms not counted
  EXPECT_EQ(f.Stat().iLatestEncodeMs, 40);
  // The 1000 ms interval has not passed, so the total of 5000 + 3000 + 100 is not cleared yet.
  EXPECT_EQ(f.Stat().iTotalEncodedBytes, 8100u);
  EXPECT_EQ(f.Stat().uiResolutionChangeTimes, 0u);
  f.sParam.asLayerState[0].iUnalignedWidth = 320;
  f.Picture(50);
  f.Picture(60);
  EXPECT_EQ(f.Stat().uiResolutionChangeTimes, 1u);
  EXPECT_EQ(f.Stat().uiLayerWidth, 320u);
}

// The rates are per second of elapsed time in floating point: an interval under a second gives
// real rates, and no elapsed time gives none rather than a division by zero.
TEST(EncoderStatisticsTest, RatesOverShortAndEmptyIntervals) {
  StatisticsFixture f;
  f.sCtx.iStatisticsLogInterval = 500;
  // The 15th picture, at 495 ms, is still too early; the 16th brings the report.
  for (int i = 1; i <= 16; ++i) f.Picture(33 * i);  // 528 ms
  EXPECT_NEAR(f.Stat().fLatestFrameRate, 16 / 0.528, 1e-3);
  EXPECT_EQ(f.Stat().uiLatestBitRate, static_cast<uint32_t>(16000 * 8 / 0.528));

  StatisticsFixture g;
  // Zero elapsed time is not less than a zero interval, so each of the three calls reports but
  // leaves the rates untouched.
  g.sCtx.iStatisticsLogInterval = 0;
  g.sCtx.iLastStatisticsTs = 5000;
  for (int i = 0; i < 3; ++i) g.Picture(5000);
  EXPECT_EQ(g.Stat().fLatestFrameRate, 0.0f);
  EXPECT_EQ(g.Stat().uiLatestBitRate, 0u);
  EXPECT_EQ(g.sLog.sCapture.Count("EncoderStatistics:"), 3);
  // The difference of -1000 ms is below the zero interval, so this call returns before any rate is
  // computed.
  g.Picture(4000);  // a time stamp that goes back
  EXPECT_TRUE(isfinite(g.Stat().fLatestFrameRate));
  EXPECT_EQ(g.Stat().uiLatestBitRate, 0u);
}

TEST(EncoderStatisticsTest, WarnsAboutTimeStampsThatDoNotMatchTheFrameRate) {
  StatisticsFixture f;
  // The report at 1000 ms covers 1000 pictures in one second; the last picture already belongs to
  // the next interval.
  for (int i = 1; i <= 1001; ++i) f.Picture(i);  // one picture per millisecond
  EXPECT_TRUE(f.sLog.sCapture.Has(
      "Warning:Actual input fLatestFrameRate = 1000.000000 is quite different from framerate in "
      "setting 30.000000, please check setting or timestamp unit (ms), cur_Ts = 1000 start_Ts = 0"))
      << f.sLog.sCapture.All();
  StatisticsFixture g;
  // A difference of -10 passes the limit of 5 used in the fixture's quality mode, but not the
  // general limit of 30.
  for (int i = 1; i <= 20; ++i) g.Picture(50 * i);  // 20 fps against 30
  EXPECT_TRUE(g.sLog.sCapture.Has(
      "Warning:Actual input framerate 20.000000 is different from framerate in setting "
      "30.000000, suggest to use other rate control modes"))
      << g.sLog.sCapture.All();
  EXPECT_FALSE(g.sLog.sCapture.Has("quite different"));
  StatisticsFixture h;
  // The difference is exactly -5, and the check asks for less than -5.
  for (int i = 1; i <= 25; ++i) h.Picture(40 * i);  // 25 fps: within 5 of the setting
  EXPECT_FALSE(h.sLog.sCapture.Has("Warning:"));
}
