// IPPP streams judged by FFmpeg: every decoded picture equals the encoder's reconstruction dump
// byte for byte, with and without the loop filter, for each refinement level and search.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/mb_coder.h"
#include "h264enc/dsp/function_table.h"

namespace {

struct CKestH264SVCEncoderHolder {
  CKestH264SVCEncoderHolder() { EXPECT_EQ(h264enc::CreateH264Encoder(&p), 0); }
  ~CKestH264SVCEncoderHolder() { h264enc::DestroyH264Encoder(p); }
  h264enc::CKestH264SVCEncoder* p = nullptr;
};

using h264enc_test::Decode;
using h264enc_test::EncodeStream;
using h264enc_test::ExpectDriftFree;
using h264enc_test::Lines;
using h264enc_test::ReadAll;
using h264enc_test::RunCommand;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

TEST(InterEncodingTest, IpppDecodesToTheReconstruction) {
  struct Case {
    const char* pKind;
    int32_t w, h, iQp, iFrames;
    int32_t iIdc, iSubPel, iSearch, iComplexity;
  };
  const Case kCases[] = {
      {"testsrc2", 176, 144, 26, 20, 0, 1, 1, 0},  // loop filter on, classic refinement
      {"testsrc2", 176, 144, 26, 20, 2, 1, 8, 1},
      {"pan", 176, 144, 26, 20, 0, 2, 1, 1},
      {"pan", 176, 144, 36, 20, 1, 4, 8, 1},
      {"mandelbrot", 96, 64, 14, 10, 0, 7, 1, 2},
      {"noise", 64, 48, 30, 6, 0, 3, 8, 1},
      {"testsrc2", 16, 16, 20, 8, 0, 5, 1, 1},
      {"testsrc2", 81, 49, 44, 10, 0, 6, 8, 1},  // cropped, coarse
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pKind) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " idc " +
                 std::to_string(c.iIdc) + " refine " + std::to_string(c.iSubPel) + " search " +
                 std::to_string(c.iSearch));
    TempDir sDir;
    StreamOptions o;
    o.uiIntraPeriod = 0;
    o.iLoopFilterDisableIdc = c.iIdc;
    o.iSubPelRefine = c.iSubPel;
    o.iMotionSearchMode = c.iSearch;
    o.iComplexityMode = c.iComplexity;
    const StreamResult r = EncodeStream(sDir, c.pKind, c.w, c.h, c.iQp, c.iFrames, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    ASSERT_EQ(r.aFrameTypes.size(), static_cast<size_t>(c.iFrames));
    EXPECT_EQ(r.aFrameTypes[0], h264enc::videoFrameTypeIDR);
    for (size_t i = 1; i < r.aFrameTypes.size(); ++i) EXPECT_EQ(r.aFrameTypes[i], h264enc::videoFrameTypePred);
    ExpectDriftFree(sDir, r);
  }
}

// The PSNR each picture reports is that of the decoded (deblocked) picture against its source,
// plane by plane, as FFmpeg's decode gives it.
TEST(InterEncodingTest, ReportedPsnrIsTheDecodedPictureAgainstItsSource) {
  struct Case {
    const char* pKind;
    int32_t w, h, iQp;
  };
  const Case kCases[] = {{"noise", 64, 48, 36}, {"pan", 176, 144, 30}};
  constexpr int32_t kFrames = 4;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pKind);
    TempDir sDir;
    StreamOptions o;
    o.uiIntraPeriod = 0;
    o.iLoopFilterDisableIdc = 0;
    const StreamResult r = EncodeStream(sDir, c.pKind, c.w, c.h, c.iQp, kFrames, o);
    ASSERT_TRUE(r.bOk);
    ASSERT_EQ(r.aPsnrY.size(), static_cast<size_t>(kFrames));
    const std::vector<uint8_t> aIn = ReadAll(sDir.Path() + "/in.yuv");
    const std::vector<uint8_t> aDec = Decode(sDir);
    const size_t iLuma = static_cast<size_t>(c.w) * c.h, iFrame = iLuma * 3 / 2;
    ASSERT_EQ(aDec.size(), iFrame * kFrames);
    for (int32_t i = 0; i < kFrames; ++i) {
      const size_t aiStart[3] = {0, iLuma, iLuma * 5 / 4}, aiSize[3] = {iLuma, iLuma / 4, iLuma / 4};
      const float afReported[3] = {r.aPsnrY[i], r.aPsnrU[i], r.aPsnrV[i]};
      for (int32_t k = 0; k < 3; ++k) {
        int64_t iSse = 0;
        for (size_t j = 0; j < aiSize[k]; ++j) {
          const int32_t d = aIn[iFrame * i + aiStart[k] + j] - aDec[iFrame * i + aiStart[k] + j];
          iSse += d * d;
        }
        ASSERT_GT(iSse, 0) << i << " " << k;
        const double dPsnr = 10.0 * log10(255.0 * 255.0 * static_cast<double>(aiSize[k]) / static_cast<double>(iSse));
        EXPECT_NEAR(afReported[k], dPsnr, 1e-3) << "picture " << i << " plane " << k;
      }
    }
  }
}

// Partitions down to 4x4: streams whose macroblocks move apart (the mandelbrot zoom, a pan)
// take P8x8 with sub-partitions when tuning switch 1 allows them; with CAVLC and CABAC, with
// and without the 8x8 transform (which P8x8 keeps only when no block is below 8x8), they
// decode to the reconstruction, FFmpeg sees 8x8 partitions, and the sub-partitions change the
// bitstream.
TEST(InterEncodingTest, SubPartitionsDecodeToTheReconstruction) {
  struct Case {
    const char* pKind;
    int32_t w, h, iQp, iFrames;
    int32_t iCabac, iSubPel;
    bool b8x8;
  };
  const Case kCases[] = {
      {"mandelbrot", 96, 64, 22, 8, 0, 1, false}, {"mandelbrot", 96, 64, 22, 8, 1, 4, false},
      {"testsrc2", 176, 144, 26, 8, 1, 2, true},  {"pan", 176, 144, 20, 8, 0, 7, true},
      {"pan", 176, 144, 22, 8, 1, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pKind) + " cabac " + std::to_string(c.iCabac) + " refine " + std::to_string(c.iSubPel) +
                 " 8x8 " + std::to_string(c.b8x8));
    std::vector<uint8_t> asBytes[2];
    for (int32_t iSub = 0; iSub < 2; ++iSub) {
      TempDir sDir;
      StreamOptions o;
      o.uiIntraPeriod = 0;
      o.iLoopFilterDisableIdc = 0;
      o.iSubPelRefine = c.iSubPel;
      o.iComplexityMode = 1;
      o.iEntropyCodingModeFlag = c.iCabac;
      o.bTrans8x8 = c.b8x8;
      o.bSubPartitions = iSub == 1;
      const StreamResult r = EncodeStream(sDir, c.pKind, c.w, c.h, c.iQp, c.iFrames, o);
      ASSERT_TRUE(r.bOk);
      for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
      ExpectDriftFree(sDir, r);
      asBytes[iSub] = ReadAll(sDir.Path() + "/out.264");
      int iStatus = 0;
      const std::string sLog = RunCommand("ffmpeg -nostdin -hide_banner -debug mb_type -f h264 -i '" + sDir.Path() +
                                              "/out.264' -f null - 2>&1",
                                          &iStatus);
      EXPECT_EQ(iStatus, 0);
      // A P macroblock prints ">" and, with 8x8 partitions, "+".
      EXPECT_NE(sLog.find(">+"), std::string::npos);
    }
    EXPECT_NE(asBytes[0], asBytes[1]);
  }
}

// At the lowest complexity camera macroblocks take the partitioning the shape of their residual
// names: a pan and a zoom give 16x8, 8x16 and 8x8 partitions that FFmpeg sees, with CAVLC and
// CABAC, and the streams decode to the reconstruction.
TEST(InterEncodingTest, LowComplexityPartitionsFollowTheResidual) {
  for (const char* pKind : {"pan", "mandelbrot"}) {
    for (int32_t iCabac = 0; iCabac < 2; ++iCabac) {
      SCOPED_TRACE(std::string(pKind) + " cabac " + std::to_string(iCabac));
      TempDir sDir;
      StreamOptions o;
      o.uiIntraPeriod = 0;
      o.iLoopFilterDisableIdc = 0;
      o.iComplexityMode = 0;
      o.iEntropyCodingModeFlag = iCabac;
      const StreamResult r = EncodeStream(sDir, pKind, 176, 144, 24, 8, o);
      ASSERT_TRUE(r.bOk);
      for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
      ExpectDriftFree(sDir, r);
      int iStatus = 0;
      const std::string sLog = RunCommand("ffmpeg -nostdin -hide_banner -debug mb_type -f h264 -i '" + sDir.Path() +
                                              "/out.264' -f null - 2>&1",
                                          &iStatus);
      EXPECT_EQ(iStatus, 0);
      // P macroblocks print ">" and then "+" (8x8), "-" (16x8) or "|" (8x16).
      const bool bParts = sLog.find(">+") != std::string::npos || sLog.find(">-") != std::string::npos ||
                          sLog.find(">|") != std::string::npos;
      EXPECT_TRUE(bParts);
    }
  }
}

// The intra period brings IDR pictures back; FFmpeg sees I then P pictures.
TEST(InterEncodingTest, IntraPeriodAndPictureTypes) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 4;
  o.iLoopFilterDisableIdc = 0;
  const StreamResult r = EncodeStream(sDir, "testsrc2", 64, 48, 28, 9, o);
  ASSERT_TRUE(r.bOk);
  int iStatus = 0;
  const std::vector<std::string> aTypes = Lines(RunCommand(
      "ffprobe -v error -show_entries frame=pict_type -of csv=p=0 '" + sDir.Path() + "/out.264'", &iStatus));
  EXPECT_EQ(aTypes, (std::vector<std::string>{"I", "P", "P", "P", "I", "P", "P", "P", "I"}));
  EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=profile -of default=nw=1:nk=1 '" + sDir.Path() +
                           "/out.264'",
                       &iStatus),
            "Constrained Baseline\n");
  ExpectDriftFree(sDir, r);
}

// The full-size streams: 300 frames at 640x360, QP 26, for both loop filter modes and every
// refinement level and search; P pictures of moving content far below the I picture. One test
// per stream, so each has its own time limit.
struct LongStream {
  const char* pKind;
  int32_t iIdc, iSubPel, iSearch;
  bool bCabacAndSubPartitions = false;  // CABAC, the 8x8 transform and partitions below 8x8
};

void PrintTo(const LongStream& s, std::ostream* pOut) {
  *pOut << s.pKind << " idc " << s.iIdc << " refine " << s.iSubPel << " search " << s.iSearch
        << (s.bCabacAndSubPartitions ? " cabac sub-partitions" : "");
}

class LongStreamTest : public testing::TestWithParam<LongStream> {};

TEST_P(LongStreamTest, StaysDriftFree) {
#if defined(__aarch64__)
  // Under emulation these pictures outlast the suite's time limit; the routines they run are the
  // portable ones checked natively, and the short streams above run here as well.
  GTEST_SKIP() << "long streams run natively";
#endif
  const LongStream& c = GetParam();
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = c.iIdc;
  o.iSubPelRefine = c.iSubPel;
  o.iMotionSearchMode = c.iSearch;
  o.iComplexityMode = 1;
  o.iEntropyCodingModeFlag = c.bCabacAndSubPartitions ? 1 : 0;
  o.bTrans8x8 = c.bCabacAndSubPartitions;
  o.bSubPartitions = c.bCabacAndSubPartitions;
  const StreamResult r = EncodeStream(sDir, c.pKind, 640, 360, 26, 300, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  ExpectDriftFree(sDir, r);
  int64_t iP = 0;
  for (size_t i = 1; i < r.aFrameBytes.size(); ++i) iP += r.aFrameBytes[i];
  const int64_t iAverageP = iP / static_cast<int64_t>(r.aFrameBytes.size() - 1);
  // The panned picture is nearly all prediction; testsrc2 keeps changing text and noise-like
  // detail (a peer at the same QP lands near the same ratio).
  if (std::string(c.pKind) == "pan") {
    EXPECT_LT(iAverageP * 4, r.aFrameBytes[0]) << "P " << iAverageP << " I " << r.aFrameBytes[0];
  } else {
    EXPECT_LT(iAverageP * 3, r.aFrameBytes[0] * 2) << "P " << iAverageP << " I " << r.aFrameBytes[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    LoopFilterRefinementAndSearch, LongStreamTest,
    testing::Values(LongStream{"testsrc2", 0, 1, 1}, LongStream{"testsrc2", 2, 1, 1}, LongStream{"pan", 0, 1, 1},
                    LongStream{"pan", 2, 1, 1}, LongStream{"pan", 0, 2, 1}, LongStream{"testsrc2", 2, 3, 8},
                    LongStream{"pan", 0, 4, 1}, LongStream{"testsrc2", 2, 5, 1}, LongStream{"pan", 0, 6, 8},
                    LongStream{"testsrc2", 2, 7, 1}, LongStream{"pan", 0, 4, 8}, LongStream{"testsrc2", 0, 1, 8},
                    LongStream{"testsrc2", 0, 4, 1, true}, LongStream{"pan", 2, 1, 8, true}),
    [](const testing::TestParamInfo<LongStream>& i) {
      return std::string(i.param.pKind) + "_idc" + std::to_string(i.param.iIdc) + "_refine" +
             std::to_string(i.param.iSubPel) + "_search" + std::to_string(i.param.iSearch) +
             (i.param.bCabacAndSubPartitions ? "_cabac_sub" : "");
    });

// frame_num runs through every value below 1 << 15 before it wraps to 0: no gap in a stream
// whose SPS allows none. Read from each P slice header (first_mb 0, slice type 0 and PPS 0 are
// single one bits, then 15 bits of frame_num), and FFmpeg reports no gap either.
TEST(InterEncodingTest, FrameNumWrapsWithoutAGap) {
  TempDir sDir;
  CKestH264SVCEncoderHolder sEnc;
  h264enc::SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = 16;
  e.iPicHeight = 16;
  e.fMaxFrameRate = 30;
  e.iRCMode = h264enc::RC_DISABLED_MODE;
  e.uiIntraPeriod = 0;
  // The moving ramp would read as scene cuts.
  e.bEnableSceneChangeDetect = false;
  e.iSpatialLayerNum = 1;
  e.sSpatialLayers[0].iVideoWidth = 16;
  e.sSpatialLayers[0].iVideoHeight = 16;
  e.sSpatialLayers[0].fFrameRate = 30;
  e.sSpatialLayers[0].iDLayerQp = 30;
  e.sSpatialLayers[0].iSpatialBitrate = 100000;
  e.iTargetBitrate = 100000;
  ASSERT_EQ(sEnc.p->InitializeExt(&e), 0);
  std::vector<uint8_t> aY(256), aC(64, 128);
  FILE* pOut = fopen((sDir.Path() + "/out.264").c_str(), "wb");
  ASSERT_NE(pOut, nullptr);
  const int32_t kFrames = 32768 + 3;
  std::vector<int32_t> aFrameNum;
  for (int32_t i = 0; i < kFrames; ++i) {
    for (int32_t k = 0; k < 256; ++k) aY[k] = static_cast<uint8_t>((k * 7 + i * 3) & 0xff);
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = 16;
    s.iPicHeight = 16;
    s.iStride[0] = 16;
    s.iStride[1] = s.iStride[2] = 8;
    s.pData[0] = aY.data();
    s.pData[1] = s.pData[2] = aC.data();
    s.uiPictureTimeStamp = i * 33;
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    ASSERT_EQ(sEnc.p->EncodeFrame(&s, &sInfo), 0) << i;
    ASSERT_GT(sInfo.iLayerNum, 0);
    for (int32_t l = 0; l < sInfo.iLayerNum; ++l) {
      const h264enc::SLayerOutputInfo& sLayer = sInfo.asLayerOutput[l];
      const uint8_t* p = sLayer.pBsBuf;
      for (int32_t n = 0; n < sLayer.iNalCount; ++n) {
        fwrite(p, 1, static_cast<size_t>(sLayer.pNalLengthInByte[n]), pOut);
        const int32_t iStart = p[2] == 1 ? 3 : 4;
        if ((p[iStart] & 0x1f) == 1) {
          EXPECT_EQ(p[iStart + 1] >> 5, 7) << i;
          aFrameNum.push_back(((p[iStart + 1] & 0x1f) << 10) | (p[iStart + 2] << 2) | (p[iStart + 3] >> 6));
        }
        p += sLayer.pNalLengthInByte[n];
      }
    }
  }
  fclose(pOut);
  ASSERT_EQ(aFrameNum.size(), static_cast<size_t>(kFrames - 1));
  for (int32_t i = 0; i < kFrames - 1; ++i) ASSERT_EQ(aFrameNum[i], (i + 1) % 32768) << i;
  int iStatus = 0;
  const std::string sLog = RunCommand("ffmpeg -nostdin -hide_banner -loglevel debug -f h264 -i '" + sDir.Path() +
                                          "/out.264' -f null - 2>&1",
                                      &iStatus);
  EXPECT_EQ(iStatus, 0);
  EXPECT_NE(sLog.find(std::to_string(kFrames) + " frames successfully decoded, 0 decoding errors"), std::string::npos);
  for (const std::string& sLine : Lines(sLog)) {
    EXPECT_EQ(sLine.find("gap"), std::string::npos) << sLine;
    if (sLine.find("0 decoding errors") == std::string::npos) {
      EXPECT_EQ(sLine.find("error"), std::string::npos) << sLine;
    }
  }
}

// The 8x8 transform goes to residuals spread over whole 8x8 blocks; a residual confined to one
// 4x4 block keeps the 4x4 transform, which codes it in one block instead of four coefficients of
// an 8x8 one.
TEST(InterEncodingTest, TransformSizeFollowsTheResidualShape) {
  h264enc::SKestFuncPtrList sTable;
  h264enc::InitFunctionTable(&sTable, 0);
  struct Case {
    const char* pName;
    int32_t iX0, iY0, iSize;  // the square that differs from the prediction
    bool b8x8;
  };
  const Case kCases[] = {
      {"whole macroblock", 0, 0, 16, true},
      {"one 8x8 block", 8, 8, 8, true},
      {"one 4x4 block", 4, 8, 4, false},
  };
  for (const Case& c : kCases) {
    uint8_t aSrc[256], aPred[256];
    memset(aPred, 100, sizeof(aPred));
    memcpy(aSrc, aPred, sizeof(aSrc));
    for (int32_t y = c.iY0; y < c.iY0 + c.iSize; ++y) {
      for (int32_t x = c.iX0; x < c.iX0 + c.iSize; ++x) aSrc[y * 16 + x] = 112;
    }
    EXPECT_EQ(h264enc::Prefers8x8Transform(&sTable, aSrc, aPred), c.b8x8) << c.pName;
  }
}

// Skipped macroblocks of the P pictures in FFmpeg's macroblock-type dump of dir/out.264.
int32_t SkippedMbs(const TempDir& sDir) {
  int iStatus = 0;
  const std::string sLog = RunCommand(
      "ffmpeg -nostdin -hide_banner -debug mb_type -f h264 -i '" + sDir.Path() + "/out.264' -f null - 2>&1", &iStatus);
  EXPECT_EQ(iStatus, 0);
  int32_t n = 0;
  for (const std::string& sLine : Lines(sLog)) {
    if (sLine.find("[h264") == std::string::npos) continue;
    const size_t i = sLine.find(']');
    for (size_t k = i == std::string::npos ? 0 : i + 1; k < sLine.size(); ++k) n += sLine[k] == 'S' ? 1 : 0;
  }
  return n;
}

// With rate control converging fast and QP 51 in range, a P macroblock at QP 51 whose search
// saves less than half of the skip's SATD is skipped, and the stream still decodes to the
// reconstruction; without the option the same source codes fewer skips.
TEST(InterEncodingTest, FastConvergenceSkipsAtTheTopOfTheQpRange) {
  int32_t aiSkipped[2] = {0, 0};
  for (int32_t iFast = 0; iFast < 2; ++iFast) {
    SCOPED_TRACE(iFast != 0 ? "fast convergence" : "normal");
    TempDir sDir;
    StreamOptions o;
    o.uiIntraPeriod = 0;
    o.iLoopFilterDisableIdc = 0;
    o.iMaxQp = 51;
    o.fBeforePicture = [iFast](h264enc::CKestH264SVCEncoder* p, int32_t i) {
      if (i != 0 || iFast == 0) return;
      h264enc::SSwitchValue v = {true, 40};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_RC_FAST_CONVERGE, &v), 0);
    };
    const StreamResult r = EncodeStream(sDir, "pan", 176, 144, 51, 6, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    ExpectDriftFree(sDir, r);
    aiSkipped[iFast] = SkippedMbs(sDir);
  }
  printf("skipped macroblocks: %d normal, %d fast convergence\n", aiSkipped[0], aiSkipped[1]);
  EXPECT_GT(aiSkipped[1], aiSkipped[0]);
}

// Per P picture, its skipped macroblocks as FFmpeg's macroblock-type dump of dir/out.264 shows
// them (one three-character cell per macroblock, rows iMbWidth wide).
std::vector<int32_t> SkipsInPPictures(const TempDir& sDir, int32_t iMbWidth) {
  return h264enc_test::CountInPPictures(h264enc_test::DumpMbTypes(sDir, iMbWidth), "S");
}

// A flat picture that brightens by one level after the first: the skip leaves nothing to code
// there. Every third macroblock instead carries one bright sample, whose skip residual
// quantises to levels but whose skip SAD is below what the skipped neighbours' predict, so it is
// skipped too; the reference's skips carry the choice on. In both entropy coders FFmpeg sees
// every P macroblock as a skip and decodes to the reconstruction.
TEST(InterEncodingTest, SkipCheaperThanTheSkippedNeighboursIsTaken) {
  constexpr int32_t kW = 176, kH = 144, kFrames = 5;
  for (int32_t iCabac = 0; iCabac < 2; ++iCabac) {
    SCOPED_TRACE(iCabac != 0 ? "CABAC" : "CAVLC");
    TempDir sDir;
    std::vector<uint8_t> aIn;
    for (int32_t f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> aY(kW * kH, static_cast<uint8_t>(f == 0 ? 128 : 129));
      if (f > 0) {
        for (int32_t my = 0; my < kH / 16; ++my) {
          for (int32_t mx = 1; mx < kW / 16; mx += 3) {
            for (int32_t y = 0; y < 16; ++y) memset(&aY[(my * 16 + y) * kW + mx * 16], 128, 16);
            aY[(my * 16 + 7) * kW + mx * 16 + 7] = 255;
          }
        }
      }
      aIn.insert(aIn.end(), aY.begin(), aY.end());
      aIn.insert(aIn.end(), kW * kH / 2, 128);
    }
    ASSERT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/in.yuv", aIn));
    StreamOptions o;
    o.uiIntraPeriod = 0;
    o.iLoopFilterDisableIdc = 0;
    o.bKeepInput = true;
    o.iEntropyCodingModeFlag = iCabac;
    // The flat picture is background, and next to background the skip is weighed, not taken.
    o.bEnableBackgroundDetection = false;
    const StreamResult r = EncodeStream(sDir, "", kW, kH, 30, kFrames, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    ExpectDriftFree(sDir, r);
    EXPECT_EQ(SkipsInPPictures(sDir, kW / 16), std::vector<int32_t>(kFrames - 1, (kW / 16) * (kH / 16)));
  }
}

// A flat picture whose chroma later carries, in the first 4x4 block of each macroblock's 8x8
// blocks, one horizontal wave (+3, +3, -3, -3 around 128): the skip residual quantises to a
// lone AC one in each plane and no DC, which the skip test lets through. The same wave in all
// four blocks of each plane costs more than a skip may leave behind, and a luma level above one
// is never left; those macroblocks are coded.
TEST(InterEncodingTest, SkipResidualOfLoneChromaOnesIsSkipped) {
  constexpr int32_t kW = 176, kH = 144, kFrames = 4;
  struct Case {
    const char* sName;
    int32_t iChromaBlocks;  // 4x4 blocks of each plane's 8x8 block that carry the wave
    bool bLumaDot;          // one luma sample far off in each macroblock
    bool bSkipped;
  };
  const Case kCases[] = {
      {"one chroma block", 1, false, true},
      {"four chroma blocks", 4, false, false},
      {"one chroma block and a luma dot", 1, true, false},
  };
  for (const Case& c : kCases) {
    for (int32_t iCabac = 0; iCabac < 2; ++iCabac) {
      SCOPED_TRACE(std::string(c.sName) + (iCabac != 0 ? ", CABAC" : ", CAVLC"));
      TempDir sDir;
      std::vector<uint8_t> aIn;
      for (int32_t f = 0; f < kFrames; ++f) {
        std::vector<uint8_t> aY(kW * kH, 128);
        std::vector<uint8_t> aC(kW * kH / 4, 128);
        if (f >= 2) {
          static const int8_t kWave[4] = {3, 3, -3, -3};
          for (int32_t my = 0; my < kH / 16; ++my) {
            for (int32_t mx = 0; mx < kW / 16; ++mx) {
              for (int32_t b = 0; b < c.iChromaBlocks; ++b) {
                for (int32_t y = 0; y < 4; ++y) {
                  for (int32_t x = 0; x < 4; ++x) {
                    aC[(my * 8 + (b >> 1) * 4 + y) * (kW / 2) + mx * 8 + (b & 1) * 4 + x] =
                        static_cast<uint8_t>(128 + kWave[x]);
                  }
                }
              }
              if (c.bLumaDot) aY[(my * 16 + 5) * kW + mx * 16 + 5] = 255;
            }
          }
        }
        aIn.insert(aIn.end(), aY.begin(), aY.end());
        aIn.insert(aIn.end(), aC.begin(), aC.end());
        aIn.insert(aIn.end(), aC.begin(), aC.end());
      }
      ASSERT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/in.yuv", aIn));
      StreamOptions o;
      o.uiIntraPeriod = 0;
      o.iLoopFilterDisableIdc = 0;
      o.bKeepInput = true;
      o.iEntropyCodingModeFlag = iCabac;
      o.bEnableBackgroundDetection = false;
      const StreamResult r = EncodeStream(sDir, "", kW, kH, 26, kFrames, o);
      ASSERT_TRUE(r.bOk);
      for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
      ExpectDriftFree(sDir, r);
      const int32_t n = (kW / 16) * (kH / 16);
      const std::vector<int32_t> aSkips = SkipsInPPictures(sDir, kW / 16);
      ASSERT_EQ(aSkips.size(), static_cast<size_t>(kFrames - 1));
      EXPECT_EQ(aSkips[0], n);  // the unchanged picture
      // Skipped, the wave stays out of the reference, so the last picture meets it again; coded,
      // it is in the reference, and the last picture skips.
      EXPECT_EQ(aSkips[1], c.bSkipped ? n : 0);
      EXPECT_EQ(aSkips[2], n);
    }
  }
}

}  // namespace
