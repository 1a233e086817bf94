#include "h264enc/core/h264_encoder.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/encoder_test_util.h"
#include "h264enc/core/svc_coding_param.h"

using h264enc::CKestH264SVCEncoder;
using h264enc::SEncodingParamExt;
using h264enc_test::CapturingLogger;
using h264enc_test::LogCapture;

namespace {

struct EncoderDeleter {
  void operator()(CKestH264SVCEncoder* p) const { h264enc::DestroyH264Encoder(p); }
};
using EncoderPtr = std::unique_ptr<CKestH264SVCEncoder, EncoderDeleter>;

// An encoder whose log lines, at the given level and below, go to a capture from the start.
struct LoggedEncoder {
  explicit LoggedEncoder(int32_t iLevel = 16) {
    CKestH264SVCEncoder* p = nullptr;
    EXPECT_EQ(h264enc::CreateH264Encoder(&p), 0);
    pEncoder.reset(p);
    h264enc::EncoderLogCallback pfSink = LogCapture::Sink;
    void* pContext = &sCapture;
    EXPECT_EQ(pEncoder->SetOption(h264enc::ENCODER_OPTION_LOG_LEVEL, &iLevel), 0);
    EXPECT_EQ(pEncoder->SetOption(h264enc::ENCODER_OPTION_LOG_CONTEXT, &pContext), 0);
    EXPECT_EQ(pEncoder->SetOption(h264enc::ENCODER_OPTION_TRACE_CALLBACK, &pfSink), 0);
  }
  CKestH264SVCEncoder* operator->() const { return pEncoder.get(); }

  LogCapture sCapture;  // outlives the encoder, which logs while it is destroyed
  EncoderPtr pEncoder;
};

SEncodingParamExt CameraRecord(int32_t iWidth = 1280, int32_t iHeight = 720) {
  SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = iWidth;
  e.iPicHeight = iHeight;
  e.iTargetBitrate = 2000000;
  e.fMaxFrameRate = 30;
  return e;
}

struct Picture {
  Picture(int32_t iWidth, int32_t iHeight) : aY(iWidth * iHeight, 16), aU(iWidth * iHeight / 4, 128) {
    s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = iWidth;
    s.iPicHeight = iHeight;
    s.iStride[0] = iWidth;
    s.iStride[1] = s.iStride[2] = iWidth / 2;
    s.pData[0] = aY.data();
    s.pData[1] = s.pData[2] = aU.data();
  }
  std::vector<uint8_t> aY, aU;
  h264enc::SInputPicture s;
};

}  // namespace

TEST(EncoderLogTest, PrefixCarriesTheLevelAndAnIdNeverAnAddress) {
  CapturingLogger sLog(64, 0x2a);
  const struct {
    int32_t iLevel;
    const char* pPrefix;
  } kLevels[] = {{1, "Error:"},  {2, "Warning:"}, {4, "Info2:"}, {8, "Info:"},
                 {16, "Debug:"}, {32, "Detail:"}, {3, "Detail:"}, {64, "Detail:"}};
  for (const auto& c : kLevels) {
    sLog.sCapture.Clear();
    h264enc::EncoderLog(sLog.Header(), c.iLevel, "value %d of %s", 5, "five");
    ASSERT_EQ(sLog.sCapture.Lines().size(), 1u) << c.iLevel;
    EXPECT_EQ(sLog.sCapture.Lines()[0].sText,
              std::string("[SoftH264] this = 0x2a, ") + c.pPrefix + "value 5 of five");
    EXPECT_EQ(sLog.sCapture.Lines()[0].iLevel, c.iLevel);
  }
}

TEST(EncoderLogTest, LinesAboveTheLevelAreDroppedAndLongLinesCut) {
  CapturingLogger sLog(h264enc::LOG_LEVEL_WARNING);
  h264enc::EncoderLog(sLog.Header(), h264enc::LOG_LEVEL_INFO, "dropped");
  h264enc::EncoderLog(sLog.Header(), h264enc::LOG_LEVEL_WARNING, "kept");
  h264enc::EncoderLog(sLog.Header(), h264enc::LOG_LEVEL_ERROR, "kept too");
  ASSERT_EQ(sLog.sCapture.Lines().size(), 2u);

  sLog.sCapture.Clear();
  const std::string sLong(2000, 'x');
  h264enc::EncoderLog(sLog.Header(), h264enc::LOG_LEVEL_ERROR, "%s", sLong.c_str());
  // A format longer than the line, ending in conversions: cut, never misread.
  const std::string sFormat = std::string(1100, 'y') + " %s %d %s";
  h264enc::EncoderLog(sLog.Header(), h264enc::LOG_LEVEL_ERROR, sFormat.c_str(), "a", 1, "b");
  const std::vector<h264enc_test::LogLine> asLines = sLog.sCapture.Lines();
  ASSERT_EQ(asLines.size(), 2u);
  for (const auto& l : asLines) {
    EXPECT_EQ(l.sText.size(), 1023u);
    EXPECT_EQ(l.sText.rfind("[SoftH264] this = 0x7, Error:", 0), 0u);
  }
  h264enc::EncoderLog(nullptr, h264enc::LOG_LEVEL_ERROR, "no header: nothing happens");
}

TEST(EncoderLogTest, DefaultSinkWritesALineToStandardError) {
  CKestH264SVCEncoder* p = nullptr;
  ASSERT_EQ(h264enc::CreateH264Encoder(&p), 0);
  EncoderPtr pEncoder(p);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pEncoder->EncodeFrame(nullptr, nullptr), h264enc::cmInitParaError);
  const std::string sErr = testing::internal::GetCapturedStderr();
  EXPECT_NE(sErr.find(", Error:CKestH264SVCEncoder::EncodeFrame(), cmInitParaError.\n"),
            std::string::npos)
      << sErr;
}

TEST(EncoderLogTest, CallbackSetBeforeInitialisationGetsItsLines) {
  LoggedEncoder a(h264enc::LOG_LEVEL_INFO2);
  LoggedEncoder b(h264enc::LOG_LEVEL_INFO);
  const SEncodingParamExt e = CameraRecord();
  ASSERT_EQ(a->InitializeExt(&e), 0);
  ASSERT_EQ(b->InitializeExt(&e), 0);
  EXPECT_TRUE(a.sCapture.Has("Info2:CKestH264SVCEncoder::InitEncoder(), softh264 codec version = "));
  EXPECT_TRUE(a.sCapture.Has("Info2:KestInitEncoderExt() exit, overall memory usage: "));
  EXPECT_FALSE(a.sCapture.Has("Info:"));  // level 4 lets no level-8 line through
  EXPECT_TRUE(b.sCapture.Has("Info:iUsageType = 0,iPicWidth= 1280;iPicHeight= 720;"));
  EXPECT_TRUE(b.sCapture.Has("Info:sSpatialLayers[0]: .iVideoWidth= 1280; .iVideoHeight= 720;"));

  // Each encoder has its own id; no line shows an object's address.
  const std::string sA = a.sCapture.Lines()[0].sText;
  const std::string sB = b.sCapture.Lines()[0].sText;
  EXPECT_NE(sA.substr(0, sA.find(',')), sB.substr(0, sB.find(',')));
  char aAddress[64];
  for (const void* pObject : {static_cast<const void*>(a.pEncoder.get()),
                              static_cast<const void*>(b.pEncoder.get())}) {
    snprintf(aAddress, sizeof(aAddress), "%p", pObject);
    EXPECT_FALSE(a.sCapture.Has(aAddress + 2)) << aAddress;
    EXPECT_FALSE(b.sCapture.Has(aAddress + 2)) << aAddress;
  }
}

TEST(EncoderInterfaceTest, CallsBeforeInitialisation) {
  LoggedEncoder enc;
  EXPECT_EQ(h264enc::CreateH264Encoder(nullptr), 1);
  h264enc::DestroyH264Encoder(nullptr);
  Picture pic(16, 16);
  h264enc::SFrameOutputInfo sFbi = {};
  EXPECT_EQ(enc->EncodeFrame(&pic.s, &sFbi), h264enc::cmInitParaError);
  EXPECT_TRUE(enc.sCapture.Has("Error:CKestH264SVCEncoder::EncodeFrame(), cmInitParaError."));
  h264enc::SBitrateInfo sRate = {0, 500000};
  EXPECT_EQ(enc->SetOption(h264enc::ENCODER_OPTION_BITRATE, &sRate), h264enc::cmNotInitialized);
  EXPECT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_BITRATE, &sRate), h264enc::cmNotInitialized);
  EXPECT_EQ(enc->SetOption(h264enc::ENCODER_OPTION_LOG_LEVEL, nullptr), h264enc::cmInitParaError);
  EXPECT_EQ(enc->ForceIntraFrame(true, -1), h264enc::cmInitParaError);
  EXPECT_EQ(enc->ForceIntraFrame(false, -1), 0);
  EXPECT_TRUE(enc.sCapture.Has("ForceIntraFrame(),nothing to do as bIDR set to false"));
  EXPECT_EQ(enc->WriteParameterSets(&sFbi), 4);
  EXPECT_EQ(enc->Uninitialize(), 0);
  SEncodingParamExt e;
  EXPECT_EQ(enc->FillDefaultParams(&e), 0);
  EXPECT_EQ(e.iNumRefFrame, -1);
  EXPECT_EQ(enc->InitializeExt(nullptr), h264enc::cmInitParaError);
  EXPECT_TRUE(enc.sCapture.Has("Error:CKestH264SVCEncoder::InitializeExt(), invalid argv= 0x"));
  EXPECT_EQ(enc->Initialize(nullptr), h264enc::cmInitParaError);
  EXPECT_TRUE(enc.sCapture.Has("Error:CKestH264SVCEncoder::Initialize(), invalid argv= 0x"));
}

TEST(EncoderInterfaceTest, ReadsTheValidatedRecordBack) {
  LoggedEncoder enc;
  SEncodingParamExt e = CameraRecord(1281, 721);
  e.bEnableLongTermReference = true;
  ASSERT_EQ(enc->InitializeExt(&e), 0) << enc.sCapture.All();
  SEncodingParamExt r = {};
  ASSERT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
  EXPECT_EQ(r.iPicWidth, 1281);
  EXPECT_EQ(r.sSpatialLayers[0].iVideoWidth, 1296);
  EXPECT_EQ(r.sSpatialLayers[0].iVideoHeight, 736);
  EXPECT_EQ(r.iMinQp, 12);
  EXPECT_EQ(r.iMaxQp, 42);
  EXPECT_EQ(r.iLTRRefNum, 2);
  EXPECT_EQ(r.iNumRefFrame, 3);
  EXPECT_FALSE(r.bMdLocalSad);
  EXPECT_EQ(r.sSpatialLayers[0].uiProfileIdc, 66);
  EXPECT_EQ(r.sSpatialLayers[0].iMaxSpatialBitrate, 288000000);

  h264enc::SEncodingParamBase b = {};
  ASSERT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_BASE, &b), 0);
  EXPECT_EQ(b.iPicHeight, 721);
  EXPECT_EQ(b.iTargetBitrate, 2000000);
  EXPECT_EQ(b.fMaxFrameRate, 30.0f);
  float fRate = 0;
  ASSERT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_FRAME_RATE, &fRate), 0);
  EXPECT_EQ(fRate, 30.0f);
  h264enc::SBitrateInfo sRate = {4, 0};
  ASSERT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_BITRATE, &sRate), 0);
  EXPECT_EQ(sRate.iBitrate, 2000000);
  sRate = {0, 0};
  ASSERT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_MAX_BITRATE, &sRate), 0);
  EXPECT_EQ(sRate.iBitrate, 288000000);
  sRate = {5, 0};
  EXPECT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_BITRATE, &sRate), h264enc::cmInitParaError);
  int32_t iValue = -1;
  EXPECT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_STATISTICS_LOG_INTERVAL, &iValue), 0);
  EXPECT_EQ(iValue, 5000);
  EXPECT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_PRESET, &iValue), h264enc::cmInitParaError);

  // What callers rely on after initialisation.
  int32_t iFormat = h264enc::videoFormatYuv420;
  EXPECT_EQ(enc->SetOption(h264enc::ENCODER_OPTION_DATAFORMAT, &iFormat), 0);
  EXPECT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_DATAFORMAT, &iValue), 0);
  EXPECT_EQ(iValue, 23);
  int32_t iInterval = 1000;
  EXPECT_EQ(enc->SetOption(h264enc::ENCODER_OPTION_STATISTICS_LOG_INTERVAL, &iInterval), 0);
  EXPECT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_STATISTICS_LOG_INTERVAL, &iValue), 0);
  EXPECT_EQ(iValue, 1000);
  int32_t iZero = 0;
  EXPECT_EQ(enc->SetOption(h264enc::ENCODER_OPTION_DATAFORMAT, &iZero), h264enc::cmInitParaError);
  EXPECT_EQ(enc->SetOption(48, &iZero), h264enc::cmInitParaError);
  EXPECT_EQ(enc->GetOption(48, &iZero), h264enc::cmInitParaError);
}

// The caller's record in, the validated record out through the parameter option.
TEST(EncoderInterfaceTest, ValidatedRecordReadBack) {
  using E = SEncodingParamExt;
  const struct {
    const char* pName;
    void (*fnEdit)(E&);
    void (*fnCheck)(const E&);
  } kCases[] = {
      {"frame rate above 60", [](E& e) { e.fMaxFrameRate = 120; },
       [](const E& r) {
         EXPECT_EQ(r.fMaxFrameRate, 60.0f);
         EXPECT_EQ(r.sSpatialLayers[0].fFrameRate, 60.0f);
       }},
      {"frame rate 0", [](E& e) { e.fMaxFrameRate = 0; },
       [](const E& r) { EXPECT_EQ(r.fMaxFrameRate, 1.0f); }},
      {"three temporal layers", [](E& e) {
         e.iTemporalLayerNum = 3;
         e.uiIntraPeriod = 30;
       },
       [](const E& r) {
         EXPECT_EQ(r.iTemporalLayerNum, 3);
         EXPECT_EQ(r.uiIntraPeriod, 32u);
         EXPECT_EQ(r.iNumRefFrame, 2);
       }},
      {"odd size", [](E& e) {
         e.iPicWidth = 1281;
         e.iPicHeight = 721;
       },
       [](const E& r) {
         EXPECT_EQ(r.sSpatialLayers[0].iVideoWidth, 1296);
         EXPECT_EQ(r.sSpatialLayers[0].iVideoHeight, 736);
       }},
      {"camera QP range", [](E&) {},
       [](const E& r) {
         EXPECT_EQ(r.iMinQp, 12);
         EXPECT_EQ(r.iMaxQp, 42);
       }},
      {"screen QP range", [](E& e) { e.iUsageType = 1; },
       [](const E& r) {
         EXPECT_EQ(r.iMinQp, 26);
         EXPECT_EQ(r.iMaxQp, 35);
       }},
      {"screen QP range with its optimisations", [](E& e) {
         e.iUsageType = 1;
         e.bSCCOpt = true;
       },
       [](const E& r) {
         EXPECT_EQ(r.iMinQp, 8);
         EXPECT_EQ(r.iMaxQp, 35);
       }},
      {"a QP range is clipped", [](E& e) {
         e.iMinQp = 4;
         e.iMaxQp = 60;
       },
       [](const E& r) {
         EXPECT_EQ(r.iMinQp, 8);
         EXPECT_EQ(r.iMaxQp, 51);
       }},
      {"rate control off keeps the range", [](E& e) { e.iRCMode = -1; },
       [](const E& r) {
         EXPECT_EQ(r.iMinQp, 0);
         EXPECT_EQ(r.iMaxQp, 51);
       }},
      {"size-limited slices", [](E& e) {
         e.sSpatialLayers[0].sSliceArgument.uiSliceMode = 3;
         e.uiMaxNalSize = 1200;
       },
       [](const E& r) {
         EXPECT_EQ(r.sSpatialLayers[0].sSliceArgument.uiSliceSizeConstraint, 1160u);
         EXPECT_EQ(r.iMultipleThreadIdc, 1);
       }},
      {"eight threads for one slice", [](E& e) { e.iMultipleThreadIdc = 8; },
       [](const E& r) {
         EXPECT_EQ(r.iMultipleThreadIdc, 1);
         EXPECT_EQ(r.iLoopFilterDisableIdc, 0);
       }},
      {"eight threads for four slices", [](E& e) {
         e.iMultipleThreadIdc = 8;
         e.sSpatialLayers[0].sSliceArgument.uiSliceMode = 1;
         e.sSpatialLayers[0].sSliceArgument.uiSliceNum = 4;
       },
       [](const E& r) {
         EXPECT_EQ(r.iMultipleThreadIdc, 4);
         EXPECT_EQ(r.iLoopFilterDisableIdc, 2);
         EXPECT_EQ(r.sSpatialLayers[0].sSliceArgument.uiSliceMbNum[3], 720u);
       }},
      {"deblocking offsets", [](E& e) {
         e.iLoopFilterAlphaC0Offset = -6;
         e.iLoopFilterBetaOffset = 6;
       },
       [](const E& r) {
         EXPECT_EQ(r.iLoopFilterAlphaC0Offset, -6);
         EXPECT_EQ(r.iLoopFilterBetaOffset, 6);
       }},
      {"long-term marking period 0", [](E& e) { e.iLtrMarkPeriod = 0; },
       [](const E& r) { EXPECT_EQ(r.iLtrMarkPeriod, 30u); }},
      {"level 3.1", [](E& e) { e.sSpatialLayers[0].uiLevelIdc = 31; },
       [](const E& r) {
         EXPECT_EQ(r.sSpatialLayers[0].uiLevelIdc, 31);
         EXPECT_EQ(r.sSpatialLayers[0].iMaxSpatialBitrate, 16800000);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pName);
    LoggedEncoder enc;
    SEncodingParamExt e = CameraRecord();
    c.fnEdit(e);
    ASSERT_EQ(enc->InitializeExt(&e), 0) << enc.sCapture.All();
    SEncodingParamExt r = {};
    ASSERT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
    c.fnCheck(r);
  }
}

TEST(EncoderInterfaceTest, InitialisingAgainReplacesTheRecord) {
  LoggedEncoder enc;
  SEncodingParamExt e = CameraRecord();
  ASSERT_EQ(enc->InitializeExt(&e), 0);
  e.iPicWidth = 640;
  e.iPicHeight = 480;
  ASSERT_EQ(enc->InitializeExt(&e), 0);
  EXPECT_TRUE(enc.sCapture.Has(
      "Warning:CKestH264SVCEncoder::Initialize(), reinitialize, m_bInitialFlag= 1."));
  SEncodingParamExt r = {};
  ASSERT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
  EXPECT_EQ(r.iPicWidth, 640);
  EXPECT_EQ(r.sSpatialLayers[0].iVideoHeight, 480);

  const h264enc::SEncodingParamBase b = {0, 320, 240, 300000, 1, 15.0f, 15.0f};
  ASSERT_EQ(enc->Initialize(&b), 0) << enc.sCapture.All();
  ASSERT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
  EXPECT_EQ(r.iPicWidth, 320);
  EXPECT_EQ(r.iRCMode, 1);
  EXPECT_EQ(r.sSpatialLayers[0].uiProfileIdc, 66);
}

TEST(EncoderInterfaceTest, RefusedRecordsLeaveTheEncoderUninitialised) {
  const struct {
    const char* pName;
    void (*fnEdit)(SEncodingParamExt&);
    const char* pLog;
  } kCases[] = {
      {"usage 2", [](SEncodingParamExt& e) { e.iUsageType = 2; },
       "Error:KestInitEncoderExt(), ParamValidationExt failed return 2."},
      {"no size", [](SEncodingParamExt& e) { e.iPicWidth = 0; },
       "width * height <= 9437184, invalid 0 x 720 in dependency layer settings!"},
      {"too large", [](SEncodingParamExt& e) { e.iPicWidth = e.iPicHeight = 4096; },
       "invalid 4096 x 4096"},
      {"no bit rate", [](SEncodingParamExt& e) { e.iTargetBitrate = 0; },
       "ParamValidationExt failed return 16."},
      {"frame rates that are no power of two apart",
       [](SEncodingParamExt& e) { e.sSpatialLayers[0].fFrameRate = 15; },
       "Error:KestInitEncoderExt(), DetermineTemporalSettings failed return 16"},
      {"fixed slices that cannot be laid out under rate control",
       [](SEncodingParamExt& e) {
         e.iPicWidth = 320;
         e.iPicHeight = 48;
         e.sSpatialLayers[0].sSliceArgument.uiSliceMode = 1;
         e.sSpatialLayers[0].sSliceArgument.uiSliceNum = 2;
       },
       "ParamValidationExt failed return 2."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pName);
    LoggedEncoder enc;
    SEncodingParamExt e = CameraRecord();
    c.fnEdit(e);
    EXPECT_EQ(enc->InitializeExt(&e), h264enc::cmInitParaError);
    EXPECT_TRUE(enc.sCapture.Has(c.pLog)) << enc.sCapture.All();
    EXPECT_TRUE(enc.sCapture.Has("Error:CKestH264SVCEncoder::Initialize(), KestInitEncoderExt failed."));
    EXPECT_TRUE(enc.sCapture.Has("Debug:Problematic Input Base Param: iUsageType="));
    SEncodingParamExt r;
    EXPECT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r),
              h264enc::cmNotInitialized);
    Picture pic(16, 16);
    h264enc::SFrameOutputInfo sFbi = {};
    EXPECT_EQ(enc->EncodeFrame(&pic.s, &sFbi), h264enc::cmInitParaError);
  }
}

TEST(EncoderInterfaceTest, EncodeChecksItsInput) {
  LoggedEncoder enc;
  const SEncodingParamExt e = CameraRecord(640, 480);
  ASSERT_EQ(enc->InitializeExt(&e), 0);
  h264enc::SFrameOutputInfo sFbi = {};
  Picture narrow(15, 720);
  EXPECT_EQ(enc->EncodeFrame(&narrow.s, &sFbi), h264enc::cmUnsupportedInput);
  EXPECT_TRUE(enc.sCapture.Has("Error:Don't support width(15) or height(720) which is less than 16!"));
  EXPECT_TRUE(enc.sCapture.Has("Error:CKestH264SVCEncoder::EncodeFrame(), kiEncoderReturn 5"));
  Picture low(640, 8);
  EXPECT_EQ(enc->EncodeFrame(&low.s, &sFbi), h264enc::cmUnsupportedInput);
  Picture pic(16, 16);
  pic.s.iColorFormat = 0;
  EXPECT_EQ(enc->EncodeFrame(&pic.s, &sFbi), h264enc::cmInitParaError);
  EXPECT_TRUE(enc.sCapture.Has("Error:CKestH264SVCEncoder::EncodeFrame(), wrong iColorFormat 0"));
  EXPECT_EQ(enc->EncodeFrame(&pic.s, nullptr), h264enc::cmInitParaError);
  pic.s.iColorFormat = h264enc::videoFormatYuv420;
  pic.s.uiPictureTimeStamp = 40;
  EXPECT_EQ(enc->EncodeFrame(&pic.s, &sFbi), 0);
  EXPECT_EQ(sFbi.uiPictureTimeStamp, 40);

  h264enc::SEncodeStatistics sStat = {};
  ASSERT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_GET_STATISTICS, &sStat), 0);
  EXPECT_EQ(sStat.uiInputFrameCount, 1u);
  EXPECT_EQ(sStat.uiLayerWidth, 640u);
}

TEST(EncoderInterfaceTest, ForcedIdrResetsEveryLayer) {
  LoggedEncoder enc;
  SEncodingParamExt e = CameraRecord(640, 480);
  ASSERT_EQ(enc->InitializeExt(&e), 0);
  EXPECT_EQ(enc->ForceIntraFrame(true, -1), 0);
  EXPECT_TRUE(enc.sCapture.Has("Info:ForceCodingIDR(iDid 0-0)at InputFrameCount=0\n"));
  EXPECT_EQ(enc->ForceIntraFrame(true, 7), 0);
  h264enc::SEncodeStatistics sStat = {};
  ASSERT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_GET_STATISTICS, &sStat), 0);
  EXPECT_EQ(sStat.uIDRReqNum, 2u);
}

// Every allocation of initialisation can fail: each failure is clean, leaves the encoder
// uninitialised and gives back every byte.
TEST(EncoderInterfaceTest, EveryFailedAllocationOfInitialisationIsCleanedUp) {
  const SEncodingParamExt e = CameraRecord();
  int32_t n = 1;
  for (; n < 1000; ++n) {
    LoggedEncoder enc(h264enc::LOG_LEVEL_DEBUG);
    h264enc::SetAllocationFailureCountdown(n);
    const int32_t iRet = enc->InitializeExt(&e);
    h264enc::SetAllocationFailureCountdown(0);
    if (iRet == h264enc::cmSuccess) {
      enc->Uninitialize();
      EXPECT_EQ(enc.sCapture.Count("FreeMemorySvc(), verify memory usage (0 bytes) after free.."), 1)
          << enc.sCapture.All();
      break;
    }
    EXPECT_EQ(iRet, h264enc::cmInitParaError) << n;
    EXPECT_EQ(enc.sCapture.Count("FreeMemorySvc(), verify memory usage"),
              enc.sCapture.Count("FreeMemorySvc(), verify memory usage (0 bytes)"))
        << enc.sCapture.All();
    SEncodingParamExt r;
    EXPECT_EQ(enc->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r),
              h264enc::cmNotInitialized);
  }
  EXPECT_GT(n, 1);  // at least one allocation was made to fail
  EXPECT_LT(n, 1000);
}
