// All-intra streams judged by FFmpeg: what it decodes must equal the encoder's reconstruction
// dump byte for byte, and its PSNR the encoder's own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/encoder_context.h"
#include "h264enc/core/frame_routines.h"
#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/svc_coding_param.h"

using h264enc::CKestH264SVCEncoder;
using h264enc::SEncodingParamExt;
using h264enc_test::RunCommand;
using h264enc_test::TempDir;
using h264enc_test::Decode;
using h264enc_test::EncodeStream;
using h264enc_test::EncoderPtr;
using h264enc_test::Lines;
using h264enc_test::ReadAll;
using h264enc_test::StreamResult;

namespace {

TEST(IntraEncodingTest, DecodedEqualsReconstructionForEverySizeAndSource) {
  const struct {
    const char* pKind;
    int32_t w, h, iQp, iFrames;
  } kCases[] = {
      {"testsrc2", 16, 16, 26, 3},      {"testsrc2", 176, 144, 26, 3},
      {"mandelbrot", 176, 144, 10, 2},  {"noise", 176, 144, 30, 2},
      {"testsrc2", 1281, 721, 24, 2},   {"mandelbrot", 1920, 1080, 32, 1},
      {"noise", 1920, 1080, 40, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pKind) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    TempDir sDir;
    const StreamResult r = EncodeStream(sDir, c.pKind, c.w, c.h, c.iQp, c.iFrames);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) EXPECT_EQ(v, 0);
    const std::vector<uint8_t> aDump = ReadAll(sDir.Path() + "/rec0.yuv");
    const std::vector<uint8_t> aDec = Decode(sDir);
    ASSERT_FALSE(aDec.empty());
    EXPECT_EQ(aDec.size(), aDump.size());
    EXPECT_TRUE(aDec == aDump);
  }
}

}  // namespace

namespace {

TEST(IntraEncodingTest, ConstrainedBaselineAllIntraWithTheEncodersPsnr) {
  TempDir sDir;
  const StreamResult r = EncodeStream(sDir, "testsrc2", 176, 144, 28, 4);
  ASSERT_TRUE(r.bOk);
  int iStatus = 0;
  const std::string sFile = "'" + sDir.Path() + "/out.264'";
  EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=profile -of default=nw=1:nk=1 " + sFile,
                       &iStatus),
            "Constrained Baseline\n");
  const std::vector<std::string> aTypes = Lines(RunCommand(
      "ffprobe -v error -show_entries frame=pict_type,key_frame -of csv=p=0 " + sFile, &iStatus));
  ASSERT_EQ(aTypes.size(), 4u);
  for (const std::string& s : aTypes) EXPECT_EQ(s, "1,I");

  // FFmpeg's PSNR of its decoded pictures against the input, per frame.
  Decode(sDir);
  const std::string sStats = sDir.Path() + "/psnr.txt";
  RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p -s 176x144 -i '" +
                 sDir.Path() + "/dec.yuv' -f rawvideo -pix_fmt yuv420p -s 176x144 -i '" + sDir.Path() +
                 "/in.yuv' -lavfi psnr=stats_file='" + sStats + "' -f null - 2>&1",
             &iStatus);
  const std::vector<std::string> aStats = Lines(RunCommand("cat '" + sStats + "'", &iStatus));
  ASSERT_EQ(aStats.size(), r.aPsnrY.size());
  for (size_t i = 0; i < aStats.size(); ++i) {
    float y = 0, u = 0, v = 0;
    const char* p = strstr(aStats[i].c_str(), "psnr_y:");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(sscanf(p, "psnr_y:%f psnr_u:%f psnr_v:%f", &y, &u, &v), 3);
    EXPECT_NEAR(r.aPsnrY[i], y, 0.01);
    EXPECT_NEAR(r.aPsnrU[i], u, 0.01);
    EXPECT_NEAR(r.aPsnrV[i], v, 0.01);
  }
}

// Sizes off the macroblock grid: the encoder measures the coded picture, so FFmpeg decodes it
// uncropped and measures it against the input padded the way the encoder pads it.
TEST(IntraEncodingTest, PsnrOnTheCodedAreaOfOddSizes) {
  TempDir sDir;
  const StreamResult r = EncodeStream(sDir, "mandelbrot", 1281, 721, 30, 2);
  ASSERT_TRUE(r.bOk);
  const int32_t cw = (r.iLayerWidth + 15) & ~15, ch = (r.iLayerHeight + 15) & ~15;
  const std::string d = sDir.Path();
  int iStatus = 0;
  RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -flags2 +ignorecrop -f h264 -i '" + d +
                 "/out.264' -f rawvideo -pix_fmt yuv420p -y '" + d + "/full.yuv' 2>&1",
             &iStatus);
  ASSERT_EQ(iStatus, 0);
  const std::string sPad =
      "import numpy as n\n"
      "w,h,lw,lh,cw,ch=" + std::to_string(r.iWidth) + "," + std::to_string(r.iHeight) + "," +
      std::to_string(r.iLayerWidth) + "," + std::to_string(r.iLayerHeight) + "," + std::to_string(cw) +
      "," + std::to_string(ch) + "\n"
      "a=n.fromfile('" + d + "/in.yuv',dtype=n.uint8)\n"
      "qw,qh=(w+1)//2,(h+1)//2\n"
      "f=w*h+2*qw*qh\n"
      "o=open('" + d + "/pad.yuv','wb')\n"
      "for i in range(len(a)//f):\n"
      " b=a[i*f:(i+1)*f]\n"
      " aw,ah=min(lw,w)&~1,min(lh,h)&~1\n"
      " for p,(pw,ph,vw,vh,sx,sy,c) in enumerate([(w,h,aw,ah,1,1,0),(qw,qh,aw//2,ah//2,2,2,128),(qw,qh,aw//2,ah//2,2,2,128)]):\n"
      "  s=[0,w*h,w*h+qw*qh][p]\n"
      "  m=b[s:s+pw*ph].reshape(ph,pw)[:vh,:vw]\n"
      "  m=n.pad(m,((0,ch//sy-m.shape[0]),(0,cw//sx-m.shape[1])),constant_values=c)\n"
      "  o.write(m.tobytes())\n";
  ASSERT_TRUE(h264enc_test::WriteFile(d + "/pad.py", std::vector<uint8_t>(sPad.begin(), sPad.end())));
  const std::string sPadOut = RunCommand("/usr/bin/python3 '" + d + "/pad.py' 2>&1", &iStatus);
  ASSERT_EQ(iStatus, 0) << sPadOut;
  const std::string sSize = std::to_string(cw) + "x" + std::to_string(ch);
  const std::string sStats = d + "/psnr.txt";
  RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p -s " + sSize +
                 " -i '" + d + "/full.yuv' -f rawvideo -pix_fmt yuv420p -s " + sSize + " -i '" + d +
                 "/pad.yuv' -lavfi psnr=stats_file='" + sStats + "' -f null - 2>&1",
             &iStatus);
  const std::vector<std::string> aStats = Lines(RunCommand("cat '" + sStats + "'", &iStatus));
  ASSERT_EQ(aStats.size(), r.aPsnrY.size());
  for (size_t i = 0; i < aStats.size(); ++i) {
    float y = 0, u = 0, v = 0;
    const char* p = strstr(aStats[i].c_str(), "psnr_y:");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(sscanf(p, "psnr_y:%f psnr_u:%f psnr_v:%f", &y, &u, &v), 3);
    EXPECT_NEAR(r.aPsnrY[i], y, 0.01);
    EXPECT_NEAR(r.aPsnrU[i], u, 0.01);
    EXPECT_NEAR(r.aPsnrV[i], v, 0.01);
  }
}

TEST(IntraEncodingTest, EveryQpDecodesToTheReconstruction) {
  for (int32_t iQp = 0; iQp <= 51; ++iQp) {
    SCOPED_TRACE("QP " + std::to_string(iQp));
    TempDir sDir;
    const StreamResult r = EncodeStream(sDir, "mandelbrot", 48, 32, iQp, 1);
    ASSERT_TRUE(r.bOk);
    ASSERT_EQ(r.aResults, std::vector<int32_t>{0});
    const std::vector<uint8_t> aDec = Decode(sDir);
    ASSERT_FALSE(aDec.empty());
    EXPECT_TRUE(aDec == ReadAll(sDir.Path() + "/rec0.yuv"));
  }
}

// White noise at the lowest QPs: every macroblock is held to the legal size by raising its QP,
// so the pictures code, fit their buffers and decode exactly. One case per QP, so they run side
// by side.
class IntraWhiteNoiseTest : public testing::TestWithParam<int32_t> {};

TEST_P(IntraWhiteNoiseTest, WhiteNoiseAtLowQpCodesWithinItsBuffers) {
  TempDir sDir;
  const StreamResult r = EncodeStream(sDir, "noise", 1280, 720, GetParam(), 1);
  ASSERT_TRUE(r.bOk);
  ASSERT_EQ(r.aResults, std::vector<int32_t>{0});
  const std::vector<uint8_t> aDec = Decode(sDir);
  EXPECT_TRUE(aDec == ReadAll(sDir.Path() + "/rec0.yuv"));
}

INSTANTIATE_TEST_SUITE_P(EveryLowQp, IntraWhiteNoiseTest, testing::Range(0, 11),
                         [](const testing::TestParamInfo<int32_t>& i) { return "Qp" + std::to_string(i.param); });

// A picture whose coding runs out of memory fails on its own: nothing is reported for it, the
// encoder is kept, and the next picture codes (as an IDR) into a stream FFmpeg decodes to the
// reconstruction. Every allocation the picture makes is made to fail in turn. Only the first
// picture is meant as an IDR, so the recovery's IDR shows.
TEST(IntraEncodingTest, AFailedPictureLeavesTheEncoderCodingTheNext) {
  int32_t iFailures = 0;
  for (int32_t n = 1; n < 200; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    TempDir sDir;
    h264enc_test::StreamOptions o;
    o.uiIntraPeriod = 0;
    o.iFailPicture = 1;
    o.iFailAllocation = n;
    const StreamResult r = EncodeStream(sDir, "testsrc2", 176, 144, 26, 4, o);
    ASSERT_TRUE(r.bOk);
    ASSERT_EQ(r.aResults.size(), 4u);
    EXPECT_EQ(r.aResults[0], 0);
    EXPECT_EQ(r.aResults[2], 0);
    EXPECT_EQ(r.aResults[3], 0);
    if (r.aResults[1] == 0) {
      // The picture makes fewer than n allocations: a plain IDR and P stream.
      EXPECT_EQ(r.aFrameTypes[1], h264enc::videoFrameTypePred);
      break;
    }
    ++iFailures;
    EXPECT_EQ(r.aResults[1], h264enc::cmMemoryError);
    EXPECT_EQ(r.aInfos[1].iLayerNum, 0);
    EXPECT_EQ(r.aInfos[1].iFrameBytes, 0);
    EXPECT_EQ(r.aInfos[1].eFrameCodingType, h264enc::videoFrameTypeSkipped);
    EXPECT_EQ(r.aFrameTypes, (std::vector<int32_t>{h264enc::videoFrameTypeIDR, h264enc::videoFrameTypeIDR,
                                                   h264enc::videoFrameTypePred}));
    const std::vector<uint8_t> aDec = Decode(sDir);
    const std::vector<uint8_t> aDump = ReadAll(sDir.Path() + "/rec0.yuv");
    EXPECT_EQ(aDec.size(), 3u * 176 * 144 * 3 / 2);
    EXPECT_TRUE(aDec == aDump);
  }
  EXPECT_GT(iFailures, 0) << "coding a picture allocates nothing";
}

// A picture that fails for a reason other than memory or input (a layer count out of range, a
// broken slice layout) after its parameter sets and slices were written is reported as
// unexpected with an empty frame record, and the next picture codes as an IDR into a stream
// FFmpeg decodes to the reconstruction; on one thread and with slices on four.
TEST(IntraEncodingTest, AnUnexpectedFailureReportsAnEmptyPicture) {
  const struct {
    int32_t iCode, iThreads, iSlices;
  } kCases[] = {{h264enc::ENC_RETURN_UNSUPPORTED_PARA, 1, 1}, {h264enc::ENC_RETURN_UNEXPECTED, 1, 1},
                {h264enc::ENC_RETURN_UNSUPPORTED_PARA, 4, 4}, {h264enc::ENC_RETURN_UNEXPECTED, 4, 4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("code " + std::to_string(c.iCode) + ", " + std::to_string(c.iSlices) + " slices");
    TempDir sDir;
    h264enc_test::StreamOptions o;
    o.uiIntraPeriod = 0;
    o.iThreads = c.iThreads;
    if (c.iSlices > 1) {
      o.uiSliceMode = h264enc::SM_FIXEDSLCNUM_SLICE;
      o.uiSliceNum = static_cast<uint32_t>(c.iSlices);
    }
    o.fBeforePicture = [&](CKestH264SVCEncoder*, int32_t i) {
      if (i == 1) h264enc::SetNextLayerFailure(c.iCode);
    };
    const StreamResult r = EncodeStream(sDir, "testsrc2", 176, 144, 26, 4, o);
    h264enc::SetNextLayerFailure(0);
    ASSERT_TRUE(r.bOk);
    EXPECT_EQ(r.aResults, (std::vector<int32_t>{0, h264enc::cmUnexpectedError, 0, 0}));
    EXPECT_EQ(r.aInfos[1].iLayerNum, 0);
    EXPECT_EQ(r.aInfos[1].iFrameBytes, 0);
    EXPECT_EQ(r.aInfos[1].eFrameCodingType, h264enc::videoFrameTypeSkipped);
    EXPECT_EQ(r.aFrameTypes, (std::vector<int32_t>{h264enc::videoFrameTypeIDR, h264enc::videoFrameTypeIDR,
                                                   h264enc::videoFrameTypePred}));
    const std::vector<uint8_t> aDec = Decode(sDir);
    EXPECT_EQ(aDec.size(), 3u * 176 * 144 * 3 / 2);
    EXPECT_TRUE(aDec == ReadAll(sDir.Path() + "/rec0.yuv"));
  }
}

// The QP the slice header codes: the PPS's initial QP plus the slice's delta.
int32_t CodedSliceQp(const std::string& sPath, std::string* pTrace) {
  int64_t iInit = INT64_MIN, iDelta = INT64_MIN;
  for (const auto& u : h264enc_test::TraceHeaders(sPath, pTrace)) {
    if (u.Has("pic_init_qp_minus26")) iInit = u["pic_init_qp_minus26"];
    if (u.sKind.find("Slice") != std::string::npos && u.Has("slice_qp_delta")) iDelta = u["slice_qp_delta"];
  }
  if (iInit == INT64_MIN || iDelta == INT64_MIN) return -1000;
  return static_cast<int32_t>(26 + iInit + iDelta);
}

// With rate control off, a configured QP outside 0..51 codes at the nearest legal QP, logged, and
// the stream decodes to the reconstruction.
TEST(IntraEncodingTest, AnOutOfRangeQpIsBroughtIntoRange) {
  const struct {
    int32_t iQp, iCoded;
  } kCases[] = {{-10, 0}, {60, 51}, {300, 51}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("QP " + std::to_string(c.iQp));
    TempDir sDir;
    h264enc_test::LogCapture sLog;
    h264enc_test::StreamOptions o;
    o.pLog = &sLog;
    const StreamResult r = EncodeStream(sDir, "testsrc2", 48, 32, c.iQp, 1, o);
    ASSERT_TRUE(r.bOk);
    ASSERT_EQ(r.aResults, std::vector<int32_t>{0});
    std::string sTrace;
    EXPECT_EQ(CodedSliceQp(sDir.Path() + "/out.264", &sTrace), c.iCoded) << sTrace;
    EXPECT_TRUE(sLog.Has("slice_qp_delta must be in range [-26, 25]")) << sLog.All();
    const std::vector<uint8_t> aDec = Decode(sDir);
    ASSERT_FALSE(aDec.empty());
    EXPECT_TRUE(aDec == ReadAll(sDir.Path() + "/rec0.yuv"));
  }
}

// The intra picture size estimate behind the size-limited slice check takes the QP in range too:
// a configured 300 estimates as 51 (no shift by the raw QP), -10 as 0.
TEST(IntraEncodingTest, TheIntraSizeEstimateTakesTheQpInRange) {
  h264enc::SKestSvcCodingParam sParam;
  h264enc::FillDefaultCodingParam(&sParam);
  sParam.iRCMode = h264enc::RC_DISABLED_MODE;
  h264enc::EncoderContext sCtx = {};
  sCtx.pSvcParam = &sParam;
  sCtx.uiDependencyId = 0;
  auto Estimate = [&](int32_t iQp) {
    sParam.sSpatialLayers[0].iDLayerQp = iQp;
    return h264enc::EstimateIntraPictureBytes(&sCtx, 100);
  };
  EXPECT_EQ(Estimate(26), 6000u);
  EXPECT_EQ(Estimate(300), Estimate(51));
  EXPECT_EQ(Estimate(51), 6000u >> 6);
  EXPECT_EQ(Estimate(-10), Estimate(0));
}

// A layer deblocking idc outside 0..6 is written as 0 (filter normally), so the slice header
// keeps its offsets and stays valid; the value is logged and FFmpeg decodes the picture.
TEST(IntraEncodingTest, AnOutOfRangeDeblockingIdcKeepsTheSliceHeaderValid) {
  for (int32_t iIdc : {7, -1, 100}) {
    SCOPED_TRACE("idc " + std::to_string(iIdc));
    TempDir sDir;
    SEncodingParamExt e;
    h264enc::FillDefaultParams(&e);
    e.iPicWidth = 48;
    e.iPicHeight = 32;
    e.iRCMode = h264enc::RC_DISABLED_MODE;
    e.fMaxFrameRate = 30;
    e.uiIntraPeriod = 1;
    e.sSpatialLayers[0].iVideoWidth = 48;
    e.sSpatialLayers[0].iVideoHeight = 32;
    e.sSpatialLayers[0].fFrameRate = 30;
    e.sSpatialLayers[0].iDLayerQp = 30;
    e.sSpatialLayers[0].iSpatialBitrate = 500000;
    e.iTargetBitrate = 500000;
    h264enc::SKestSvcCodingParam sParam;
    h264enc::FillDefaultCodingParam(&sParam);
    h264enc::ParamExtTranslate(&sParam, e);
    if (sParam.iNumRefFrame == -1) sParam.iNumRefFrame = 1;
    h264enc_test::CapturingLogger sLog{h264enc::LOG_LEVEL_WARNING};
    h264enc::EncoderContext* pCtx = nullptr;
    ASSERT_EQ(h264enc::KestInitEncoderExt(&pCtx, &sParam, sLog.Header(), nullptr), 0);
    pCtx->ppDqLayerList[0]->iLoopFilterDisableIdc = static_cast<int8_t>(iIdc);
    std::vector<uint8_t> aIn(48 * 32 * 3 / 2);
    for (size_t i = 0; i < aIn.size(); ++i) aIn[i] = static_cast<uint8_t>((i * 7) & 0xFF);
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = 48;
    s.iPicHeight = 32;
    s.iStride[0] = 48;
    s.iStride[1] = s.iStride[2] = 24;
    s.pData[0] = aIn.data();
    s.pData[1] = aIn.data() + 48 * 32;
    s.pData[2] = s.pData[1] + 24 * 16;
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    const int32_t iRet = h264enc::KestEncoderEncodeExt(pCtx, &sInfo, &s, nullptr);
    std::vector<uint8_t> aStream;
    for (int32_t l = 0; l < sInfo.iLayerNum; ++l) {
      const h264enc::SLayerOutputInfo& sLayer = sInfo.asLayerOutput[l];
      int32_t iBytes = 0;
      for (int32_t n = 0; n < sLayer.iNalCount; ++n) iBytes += sLayer.pNalLengthInByte[n];
      aStream.insert(aStream.end(), sLayer.pBsBuf, sLayer.pBsBuf + iBytes);
    }
    h264enc::KestUninitEncoderExt(&pCtx);
    ASSERT_EQ(iRet, 0);
    ASSERT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/out.264", aStream));
    std::string sTrace;
    int64_t iCoded = INT64_MIN;
    for (const auto& u : h264enc_test::TraceHeaders(sDir.Path() + "/out.264", &sTrace)) {
      if (u.sKind.find("Slice") != std::string::npos) iCoded = u["disable_deblocking_filter_idc"];
    }
    EXPECT_EQ(iCoded, 0) << sTrace;
    EXPECT_TRUE(sLog.sCapture.Has("Invalid uiDisableDeblockingFilterIdc " + std::to_string(iIdc)))
        << sLog.sCapture.All();
    const std::vector<uint8_t> aDec = Decode(sDir);
    EXPECT_EQ(aDec.size(), aIn.size());
  }
}

TEST(IntraEncodingTest, UnreadableInputIsRefused) {
  CKestH264SVCEncoder* p = nullptr;
  ASSERT_EQ(h264enc::CreateH264Encoder(&p), 0);
  EncoderPtr pEnc(p);
  SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = 64;
  e.iPicHeight = 48;
  e.iTargetBitrate = 500000;
  e.fMaxFrameRate = 30;
  ASSERT_EQ(pEnc->InitializeExt(&e), 0);
  std::vector<uint8_t> aY(64 * 48, 100), aC(32 * 24, 128);
  auto Picture = [&]() {
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = 64;
    s.iPicHeight = 48;
    s.iStride[0] = 64;
    s.iStride[1] = s.iStride[2] = 32;
    s.pData[0] = aY.data();
    s.pData[1] = s.pData[2] = aC.data();
    return s;
  };
  h264enc::SFrameOutputInfo sInfo;
  memset(&sInfo, 0, sizeof(sInfo));
  h264enc::SInputPicture s = Picture();
  ASSERT_EQ(pEnc->EncodeFrame(&s, &sInfo), 0);
  ASSERT_GT(sInfo.iFrameBytes, 0);
  const struct {
    const char* pName;
    void (*pfBreak)(h264enc::SInputPicture*);
  } kCases[] = {
      {"null luma", [](h264enc::SInputPicture* q) { q->pData[0] = nullptr; }},
      {"null chroma", [](h264enc::SInputPicture* q) { q->pData[2] = nullptr; }},
      {"wider than the luma stride", [](h264enc::SInputPicture* q) { q->iStride[0] = 63; }},
      {"wider than the chroma stride", [](h264enc::SInputPicture* q) { q->iStride[1] = 16; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pName);
    s = Picture();
    c.pfBreak(&s);
    EXPECT_EQ(pEnc->EncodeFrame(&s, &sInfo), h264enc::cmUnsupportedInput);
  }
  // The encoder still codes the next good picture.
  s = Picture();
  EXPECT_EQ(pEnc->EncodeFrame(&s, &sInfo), 0);
  EXPECT_GT(sInfo.iFrameBytes, 0);
}

}  // namespace
