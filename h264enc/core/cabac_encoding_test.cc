// CABAC streams judged by FFmpeg: I and P pictures decode to the encoder's reconstruction dump
// byte for byte; the parameter sets say what the slices carry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "h264enc/core/encoding_test_util.h"

namespace {

using h264enc_test::EncodeStream;
using h264enc_test::ExpectDriftFree;
using h264enc_test::Lines;
using h264enc_test::LogCapture;
using h264enc_test::RunCommand;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

std::string Probe(const TempDir& sDir, const std::string& sEntries) {
  int iStatus = 0;
  return RunCommand("ffprobe -v error -show_entries " + sEntries + " -of default=nw=1:nk=1 '" + sDir.Path() +
                        "/out.264'",
                    &iStatus);
}

// A flag of the first PPS as FFmpeg's header trace reads it; -1 when the PPS has no such field.
int32_t PpsFlag(const TempDir& sDir, const std::string& sName) {
  int iStatus = 0;
  const std::string s = RunCommand("ffmpeg -nostdin -hide_banner -loglevel trace -f h264 -i '" + sDir.Path() +
                                       "/out.264' -c copy -bsf:v trace_headers -f null - 2>&1 | grep -m1 ' " +
                                       sName + " '",
                                   &iStatus);
  const size_t i = s.rfind("= ");
  return i == std::string::npos ? -1 : atoi(s.c_str() + i + 2);
}

TEST(CabacEncodingTest, IAndPStreamsDecodeToTheReconstruction) {
  struct Case {
    const char* pKind;
    int32_t w, h, iQp, iFrames;
    int32_t iIdc;  // loop filter
    uint32_t uiIntraPeriod;
    int32_t iEntropy;
    bool b8x8;
    bool bTrellis = false;
  };
  const Case kCases[] = {
      {"testsrc2", 176, 144, 26, 8, 0, 0, 1, false},
      {"pan", 176, 144, 32, 10, 1, 0, 1, false},
      {"mandelbrot", 96, 64, 12, 6, 0, 3, 1, false},
      {"noise", 64, 48, 4, 4, 0, 0, 1, false},  // low QP, noisy: long level suffixes, many bytes
      {"testsrc2", 81, 49, 44, 6, 0, 0, 1, false},
      {"testsrc2", 16, 16, 20, 4, 0, 1, 1, false},
      // The 8x8 transform of inter macroblocks, in both entropy modes.
      {"pan", 176, 144, 26, 10, 0, 0, 1, true},
      {"testsrc2", 176, 144, 30, 8, 0, 0, 1, true},
      {"noise", 64, 48, 6, 4, 0, 0, 1, true},
      {"pan", 176, 144, 26, 10, 0, 0, 0, true},
      {"mandelbrot", 96, 64, 16, 6, 2, 0, 0, true},
      // Trellis quantisation, with and without the 8x8 transform.
      {"pan", 176, 144, 28, 8, 0, 4, 1, false, true},
      {"pan", 176, 144, 24, 8, 0, 0, 1, true, true},
      {"noise", 64, 48, 10, 4, 0, 2, 1, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pKind) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " qp " +
                 std::to_string(c.iQp) + (c.iEntropy != 0 ? " CABAC" : " CAVLC") + (c.b8x8 ? " 8x8" : "") + (c.bTrellis ? " trellis" : ""));
    TempDir sDir;
    StreamOptions o;
    o.uiIntraPeriod = c.uiIntraPeriod;
    o.iLoopFilterDisableIdc = c.iIdc;
    o.iSubPelRefine = 3;
    o.iEntropyCodingModeFlag = c.iEntropy;
    o.bTrans8x8 = c.b8x8;
    o.bTrellis = c.bTrellis;
    const StreamResult r = EncodeStream(sDir, c.pKind, c.w, c.h, c.iQp, c.iFrames, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    ExpectDriftFree(sDir, r);
    EXPECT_EQ(Probe(sDir, "stream=profile"), "High\n");
    EXPECT_EQ(PpsFlag(sDir, "entropy_coding_mode_flag"), c.iEntropy);
    EXPECT_EQ(PpsFlag(sDir, "transform_8x8_mode_flag"), c.b8x8 ? 1 : -1);
  }
}

// A Main request keeps CABAC and its profile.
TEST(CabacEncodingTest, MainProfileRequestKeepsCabac) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iEntropyCodingModeFlag = 1;
  o.uiProfileIdc = h264enc::PRO_MAIN;
  const StreamResult r = EncodeStream(sDir, "pan", 96, 64, 28, 6, o);
  ASSERT_TRUE(r.bOk);
  EXPECT_EQ(Probe(sDir, "stream=profile"), "Main\n");
  EXPECT_EQ(PpsFlag(sDir, "entropy_coding_mode_flag"), 1);
  ExpectDriftFree(sDir, r);
}

// A Baseline request cannot carry CABAC: the warning is logged and the slices are CAVLC.
TEST(CabacEncodingTest, BaselineRequestWritesCavlc) {
  TempDir sDir;
  LogCapture sLog;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iEntropyCodingModeFlag = 1;
  o.uiProfileIdc = h264enc::PRO_BASELINE;
  o.pLog = &sLog;
  const StreamResult r = EncodeStream(sDir, "testsrc2", 64, 48, 28, 4, o);
  ASSERT_TRUE(r.bOk);
  EXPECT_TRUE(sLog.Has("layerId(0) Profile is baseline, Change CABAC to CAVLC")) << sLog.All();
  EXPECT_EQ(Probe(sDir, "stream=profile"), "Constrained Baseline\n");
  EXPECT_EQ(PpsFlag(sDir, "entropy_coding_mode_flag"), 0);
  ExpectDriftFree(sDir, r);
}

}  // namespace

namespace {

// The search changes the levels (the stream differs from plain quantisation at the same QP) and
// the stream still decodes to the reconstruction.
TEST(CabacEncodingTest, TrellisChoosesOtherLevels) {
  for (bool b8x8 : {false, true}) {
    SCOPED_TRACE(b8x8 ? "8x8" : "4x4");
    int64_t aiBytes[2] = {0, 0};
    for (int32_t k = 0; k < 2; ++k) {
      TempDir sDir;
      StreamOptions o;
      o.uiIntraPeriod = 0;
      o.iLoopFilterDisableIdc = 0;
      o.iEntropyCodingModeFlag = 1;
      o.bTrans8x8 = b8x8;
      o.bTrellis = k == 1;
      const StreamResult r = EncodeStream(sDir, "pan", 176, 144, 24, 6, o);
      ASSERT_TRUE(r.bOk);
      for (int32_t v : r.aFrameBytes) aiBytes[k] += v;
      ExpectDriftFree(sDir, r);
    }
    EXPECT_NE(aiBytes[1], aiBytes[0]);
  }
}

}  // namespace


#include "h264enc/core/bit_writer.h"
#include "h264enc/core/cavlc_writer.h"
#include "h264enc/core/intra_coder.h"

namespace {

// Noise at the lowest QP, the largest pictures CABAC makes: they fit their buffers and decode.
TEST(CabacEncodingTest, WhiteNoiseAtLowQpCodesWithinItsBuffers) {
  TempDir sDir;
  StreamOptions o;
  o.iEntropyCodingModeFlag = 1;
  const StreamResult r = EncodeStream(sDir, "noise", 1280, 720, 0, 1, o);
  ASSERT_TRUE(r.bOk);
  ASSERT_EQ(r.aResults, std::vector<int32_t>{0});
  ExpectDriftFree(sDir, r);
}

// A CABAC slice whose bytes reach the end of its buffer: macroblocks are coded again at higher
// QPs while that helps, and the slice fails with the overflow code when nothing fits; nothing
// is ever written past the end.
TEST(CabacEncodingTest, FullBufferRecodesOrFailsTheSlice) {
  const int32_t w = 32, h = 16;
  h264enc_test::NoisePlanes sNoise(w, h, 3);
  h264enc::IntraPlanes& p = sNoise.sPlanes;
  p.iMbWidth = w / 16;
  p.iMbHeight = h / 16;
  p.iSliceType = 2;
  p.bCabac = true;
  struct Case {
    int32_t iBytes;
    int32_t iResult;
  };
  // Room to spare; room only at higher QPs; no room at all.
  const Case kCases[] = {{1 << 16, 0}, {801 + 500, 0}, {900, h264enc::kCavlcOverflow}, {64, h264enc::kCavlcOverflow}};
  int64_t aiQpSum[4] = {0, 0, 0, 0};
  for (size_t n = 0; n < 4; ++n) {
    const Case& c = kCases[n];
    SCOPED_TRACE(c.iBytes);
    std::vector<uint8_t> aBuf(static_cast<size_t>(c.iBytes) + 256, 0x5A);
    h264enc::BitWriter sWriter;
    h264enc::InitBitWriter(&sWriter, aBuf.data(), c.iBytes);
    h264enc::WriteUe(&sWriter, 5);  // a stand-in for the slice header
    EXPECT_EQ(h264enc::EncodeIntraSliceData(&sWriter, p, 0, 0, &aiQpSum[n]), c.iResult);
    for (size_t i = static_cast<size_t>(c.iBytes); i < aBuf.size(); ++i) ASSERT_EQ(aBuf[i], 0x5A) << i;
  }
  EXPECT_GT(aiQpSum[1], aiQpSum[0]);
}

}  // namespace
