// Options of a running encoder: what each accepts and changes, and streams that keep decoding
// (with continuing IDR picture ids) when options change between pictures.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/encoder_test_util.h"
#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/h264_encoder.h"

namespace {

using h264enc::CKestH264SVCEncoder;
using h264enc::SEncodingParamExt;
using h264enc_test::EncoderPtr;
using h264enc_test::LogCapture;
using h264enc_test::ReadAll;
using h264enc_test::RunCommand;
using h264enc_test::TempDir;
using h264enc_test::TracedUnit;

// Builds a record with rate control off, QP 28 in each layer, zero bitrates and an intra period of
// 0, so that IDR pictures after the first come from what a test does. The last layer has the full
// size and each one below it half of the next: Params(128, 96, 2) gives 64x48 at index 0 and
// 128x96 at index 1.
SEncodingParamExt Params(int32_t w, int32_t h, int32_t iLayers = 1) {
  SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = w;
  e.iPicHeight = h;
  e.fMaxFrameRate = 30;
  e.iRCMode = h264enc::RC_DISABLED_MODE;
  e.uiIntraPeriod = 0;
  e.iSpatialLayerNum = iLayers;
  e.iTargetBitrate = 0;
  for (int32_t i = 0; i < iLayers; ++i) {
    // The number of halvings for layer i: with two layers it is 1 for index 0 and 0 for index 1.
    // The shift rounds down, so a size that does not divide evenly gives a smaller lower layer.
    const int32_t s = iLayers - 1 - i;
    e.sSpatialLayers[i].iVideoWidth = w >> s;
    e.sSpatialLayers[i].iVideoHeight = h >> s;
    e.sSpatialLayers[i].fFrameRate = 30;
    e.sSpatialLayers[i].iDLayerQp = 28;
    e.sSpatialLayers[i].iSpatialBitrate = 0;
  }
  return e;
}

// An encoder together with the log it writes to. The encoder holds the address of sLog as its log
// context, so the object must stay where it was built while pEnc lives.
struct Encoder {
  explicit Encoder(bool bInit = true, const SEncodingParamExt* pParam = nullptr) {
    CKestH264SVCEncoder* p = nullptr;
    // The checks here are EXPECT and not ASSERT because gtest's fatal assertions return from the
    // enclosing function and do not compile in a constructor.
    EXPECT_EQ(h264enc::CreateH264Encoder(&p), 0);
    pEnc.reset(p);
    int32_t iLevel = h264enc::LOG_LEVEL_DETAIL;
    h264enc::EncoderLogCallback pfSink = LogCapture::Sink;
    void* pContext = &sLog;
    // The logging options are the ones taken before initialisation. Setting them ahead of
    // InitializeExt lets the messages of initialisation itself reach sLog.
    EXPECT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_LOG_LEVEL, &iLevel), 0);
    EXPECT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_LOG_CONTEXT, &pContext), 0);
    EXPECT_EQ(pEnc->SetOption(h264enc::ENCODER_OPTION_TRACE_CALLBACK, &pfSink), 0);
    // With bInit false the encoder stays uninitialised and pParam is ignored, which lets a test
    // look at the answers given before InitializeExt.
    if (!bInit) return;
    const SEncodingParamExt e = pParam != nullptr ? *pParam : Params(64, 48);
    EXPECT_EQ(pEnc->InitializeExt(&e), 0);
  }
  // Fetches a copy of the running record. It is zeroed first so that bytes GetOption does not
  // write start out equal in two reads; StoringOptions compares whole records with memcmp.
  SEncodingParamExt Read() {
    SEncodingParamExt e;
    memset(&e, 0, sizeof(e));
    EXPECT_EQ(pEnc->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &e), 0);
    return e;
  }
  // Passes the address of the local copy v, which is valid for the duration of the call. No
  // conversion happens on the way, so T has to be the type the option reads: 0.0f and not 0 for a
  // frame rate, a bool for a switch.
  template <typename T>
  int32_t Set(uint32_t id, T v) {
    return pEnc->SetOption(id, &v);
  }
  // Declared before pEnc so that it is destroyed after it: messages logged while the encoder is
  // torn down still find a live LogCapture.
  LogCapture sLog;
  EncoderPtr pEnc;
};

// The first encoder is uninitialised and takes the log level, but answers cmNotInitialized to
// setting a rate or profile and to reading the intra period.
TEST(EncoderOptionsTest, OnlyLoggingOptionsBeforeInitialisation) {
  Encoder e(false);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_LOG_LEVEL, 4), 0);
  h264enc::SBitrateInfo sRate = {0, 100000};
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_BITRATE, sRate), h264enc::cmNotInitialized);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PROFILE, h264enc::SLayerValue{0, 100}), h264enc::cmNotInitialized);
  int32_t iOut = 0;
  EXPECT_EQ(e.pEnc->GetOption(h264enc::ENCODER_OPTION_IDR_INTERVAL, &iOut), h264enc::cmNotInitialized);
  // A second, initialised encoder is needed here: on the first one, cmNotInitialized would hide
  // how the option number 48 and a null value are judged.
  Encoder r;
  EXPECT_EQ(r.Set(48u, 0), h264enc::cmInitParaError);
  EXPECT_EQ(r.pEnc->SetOption(h264enc::ENCODER_OPTION_RC_MODE, nullptr), h264enc::cmInitParaError);
}

TEST(EncoderOptionsTest, SimpleFieldsAndTheirChecks) {
  Encoder e;
  // A negative interval is accepted and stored as 0 instead of being refused.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_IDR_INTERVAL, -5), 0);
  EXPECT_EQ(e.Read().uiIntraPeriod, 0u);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_IDR_INTERVAL, 30), 0);
  // Clearing after the first 30 leaves the log of the repeated one alone: the option is still
  // reported once, but without an update message since the value is the same.
  e.sLog.Clear();
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_IDR_INTERVAL, 30), 0);
  EXPECT_EQ(e.sLog.Count("ENCODER_OPTION_IDR_INTERVAL iValue = 30"), 1);
  EXPECT_EQ(e.sLog.Count("uiIntraPeriod updated"), 0);
  EXPECT_EQ(e.Read().uiIntraPeriod, 30u);

  struct QpCase {
    int32_t iMin, iMax, iResult;
  };
  // Three ranges are refused: a maximum above 51, a minimum above the maximum and a negative
  // minimum. The accepted 10..51 comes last, so the reads after the loop see what it stored.
  for (const QpCase& c : {QpCase{10, 52, 1}, QpCase{20, 10, 1}, QpCase{-1, 30, 1}, QpCase{10, 51, 0}}) {
    SCOPED_TRACE(std::to_string(c.iMin) + ".." + std::to_string(c.iMax));
    EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_MINMAX_QP, h264enc::SQpRange{c.iMin, c.iMax}), c.iResult);
  }
  EXPECT_EQ(e.Read().iMinQp, 10);
  EXPECT_EQ(e.Read().iMaxQp, 51);

  // Zero is refused with 1, while a rate that is too high is accepted and clipped: 100 reads back
  // as 60.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_FRAME_RATE, 0.0f), 1);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_FRAME_RATE, 100.0f), 0);
  float f = 0;
  EXPECT_EQ(e.pEnc->GetOption(h264enc::ENCODER_OPTION_FRAME_RATE, &f), 0);
  EXPECT_FLOAT_EQ(f, 60.0f);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_TL_WEIGHTS, 2), 1);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_TL_WEIGHTS, 1), 0);
  EXPECT_EQ(e.Read().iTLWIdx, 1);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_RC_FAST_CONVERGE, h264enc::SSwitchValue{true, -1}), 1);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_RC_FAST_CONVERGE, h264enc::SSwitchValue{true, 4}), 0);
  EXPECT_EQ(e.Read().iQpFrameDiff, 4);
  // The level has two kinds of bad input. An unknown level such as 33 is answered with 0 and
  // stored as 0, replacing the 31 set before; a layer index of 4, past the last index 3, is
  // refused with 1.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_LEVEL, h264enc::SLayerValue{0, 31}), 0);
  EXPECT_EQ(e.Read().sSpatialLayers[0].uiLevelIdc, 31);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_LEVEL, h264enc::SLayerValue{0, 33}), 0);
  EXPECT_EQ(e.Read().sSpatialLayers[0].uiLevelIdc, 0);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_LEVEL, h264enc::SLayerValue{4, 31}), 1);
  // With rate control off, frame skipping stays as it was.
  const bool bSkip = e.Read().bEnableFrameSkip;
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_RC_FRAME_SKIP, !bSkip), 0);
  EXPECT_EQ(e.Read().bEnableFrameSkip, bSkip);
  // Starts at a value the option is not set to, so the final check also shows that GetOption wrote
  // the variable.
  int32_t iComplexity = -1;
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_COMPLEXITY, 2), 0);
  EXPECT_EQ(e.pEnc->GetOption(h264enc::ENCODER_OPTION_COMPLEXITY, &iComplexity), 0);
  EXPECT_EQ(iComplexity, 2);
}

// The options that only store their value: each lands in its own field and says so in the log;
// those with nothing to store answer 0 and leave the record as it was.
TEST(EncoderOptionsTest, StoringOptions) {
  using Field = std::function<int64_t(const SEncodingParamExt&)>;
  // One row of the table. A null fRead marks an option that stores nothing, for which the whole
  // record is compared instead of one field; an empty sLog skips the log check. Fields are read as
  // int64_t so that integers and switches fit the same function type.
  struct Case {
    uint32_t uiId;
    int32_t iValue;
    Field fRead;
    int64_t iExpected;
    std::string sLog;
  };
  // The rows run on one encoder in this order, so what a row stores is still in place for the rows
  // after it.
  const Case kCases[] = {
      {h264enc::ENCODER_OPTION_RCOPT_CONTROL, 3, [](const SEncodingParamExt& r) { return r.iRCOptControl; }, 3,
       "iRCOptControl= 3"},
      {h264enc::ENCODER_PADDING_PADDING, 1, [](const SEncodingParamExt& r) { return r.iPaddingFlag; }, 1,
       "ENCODER_PADDING_PADDING iPaddingFlag= 1"},
      {h264enc::ENCODER_OPTION_SAME_TL_QP_RANGE, 1, [](const SEncodingParamExt& r) { return r.bSameTlQpRange; }, 1,
       ""},
      {h264enc::ENCODER_OPTION_SPEEDUP, 2, [](const SEncodingParamExt& r) { return r.iEncSpeedupIdx; }, 2,
       "iEncSpeedupIdx= 2"},
      {h264enc::ENCODER_LTR_MARKING_PERIOD, 7, [](const SEncodingParamExt& r) { return r.iLtrMarkPeriod; }, 7,
       "iLtrMarkPeriod= 7"},
      {h264enc::ENCODER_INITIATIVE_LTR, 1, [](const SEncodingParamExt& r) { return r.bEncInitiativeLTR; }, 1,
       "bEncInitiativeLTR= 1"},
      {h264enc::ENCODER_OPTION_SCENE_CHANGE_T0, 1, [](const SEncodingParamExt& r) { return r.bSceneChangeT0; }, 1,
       "bSceneChangeT0=1"},
      {h264enc::ENCODER_OPTION_SSEI, 1, [](const SEncodingParamExt& r) { return r.bSseiFlag; }, 1,
       "enable SSEI = 1 -- this is not supported yet"},
      {h264enc::ENCODER_OPTION_PREFIX_NAL, 1, [](const SEncodingParamExt& r) { return r.bPrefixNalAddingCtrl; }, 1,
       "bPrefixNalAddingCtrl = 1"},
      {h264enc::ENCODER_OPTION_INSERT_PARASET, 1, [](const SEncodingParamExt& r) { return r.bInsertParaSet; }, 1,
       "bInsertParaSet = 1"},
      {h264enc::ENCODER_OPTION_CALC_PSNR, 1, [](const SEncodingParamExt& r) { return r.bCalcPSNR; }, 1,
       "bCalcPSNR = 1"},
      {h264enc::ENCODER_OPTION_IS_LOSSLESS_LINK, 1, [](const SEncodingParamExt& r) { return r.bIsLosslessLink; }, 1,
       "bIsLosslessLink = 1"},
      {h264enc::ENCODER_OPTION_DELIVERY_STATUS, 1, nullptr, 0, "bDeliveryFlag = 1"},
      {h264enc::ENCODER_OPTION_INTER_SPATIAL_PRED, 1, nullptr, 0, "this feature not supported at present"},
      {h264enc::ENCODER_OPTION_GET_STATISTICS, 1, nullptr, 0, "this option is get-only!"},
      {h264enc::ENCODER_OPTION_WORK_PATH, 0, nullptr, 0, ""},
  };
  Encoder e;
  for (const Case& c : kCases) {
    SCOPED_TRACE("option " + std::to_string(c.uiId));
    const SEncodingParamExt sBefore = e.Read();
    if (c.fRead) {
      // The field must differ from the expected value beforehand, or the row would pass with an
      // option that does nothing. If a default changes to match a row, that row needs another
      // value.
      ASSERT_NE(c.fRead(sBefore), c.iExpected);
    }
    // Cleared for each row so that the message looked for can come from this call and not from an
    // earlier row.
    e.sLog.Clear();
    EXPECT_EQ(e.Set(c.uiId, c.iValue), 0);
    const SEncodingParamExt sAfter = e.Read();
    if (c.fRead) {
      EXPECT_EQ(c.fRead(sAfter), c.iExpected);
    } else {
      EXPECT_EQ(memcmp(&sBefore, &sAfter, sizeof(sAfter)), 0);
    }
    if (!c.sLog.empty()) {
      EXPECT_TRUE(e.sLog.Has(c.sLog)) << e.sLog.All();
    }
  }
  // The configured maximum frame rate is clipped like the frame rate, and must be above 0.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_MAX_FRAME_RATE, -1.0f), 1);
  // The lower end of the clipping: 0.5 is above 0, so it is accepted, and it is raised to 1.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_MAX_FRAME_RATE, 0.5f), 0);
  EXPECT_FLOAT_EQ(e.Read().fConfigMaxFrameRate, 1.0f);
  EXPECT_TRUE(e.sLog.Has("fConfigMaxFrameRate= 1.000000"));
  // A reconstruction name for a layer beyond the four is ignored.
  h264enc::SReconFileName sName = {};
  sName.iLayer = 4;
  EXPECT_EQ(e.pEnc->SetOption(h264enc::ENCODER_OPTION_RECON_FILE, &sName), 0);
}

// Stored switches show in the stream from the next picture on: the reconstruction goes to the
// named file, prefix units start, parameter sets are repeated once, PSNR stops being measured,
// and switching on intra block copy starts an IDR picture.
TEST(EncoderOptionsTest, StoredSwitchesShowInTheStream) {
  TempDir sDir;
  h264enc_test::StreamOptions o;
  // Without periodic intra pictures the IDR picture at 5 can be put down to the intra block copy
  // switch.
  o.uiIntraPeriod = 0;
  o.fBeforePicture = [](CKestH264SVCEncoder* p, int32_t i) {
    bool bOn = true, bOff = false;
    if (i == 0) {
      h264enc::SReconFileName sName = {};
      // The name carries no directory, yet the file is read back from the temporary directory
      // below, where rec0.yuv is expected to be empty or absent. It is set before picture 0 so
      // that the dump covers the stream from its start.
      snprintf(sName.sFileName, sizeof(sName.sFileName), "named.yuv");
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_RECON_FILE, &sName), 0);
    }
    if (i == 2) {
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_PREFIX_NAL, &bOn), 0);
    }
    if (i == 3) {
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_INSERT_PARASET, &bOn), 0);
    }
    if (i == 4) {
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_CALC_PSNR, &bOff), 0);
    }
    if (i == 5) {
      // A switch set to the value it already has is answered with 1, unlike the repeated intra
      // period, which is answered with 0.
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_NS_SCC, &bOff), 1);  // unchanged
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_NS_SCC, &bOn), 0);
      h264enc::SEncodingParamExt r;
      EXPECT_EQ(p->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
      EXPECT_TRUE(r.bEnableIBC);
    }
  };
  const h264enc_test::StreamResult r = h264enc_test::EncodeStream(sDir, "testsrc2", 64, 48, 28, 6, o);
  ASSERT_TRUE(r.bOk);
  const int32_t I = h264enc::videoFrameTypeIDR, P = h264enc::videoFrameTypePred;
  EXPECT_EQ(r.aFrameTypes, (std::vector<int32_t>{I, P, P, P, P, I}));
  // Measuring is switched off before picture 4, so picture 3 is the last with a real value and
  // picture 4 reports 0.
  EXPECT_GT(r.aPsnrY[3], 30.0f);
  EXPECT_EQ(r.aPsnrY[4], 0.0f);
  // Units per picture, as NAL types.
  const std::vector<uint8_t> a = ReadAll(sDir.Path() + "/out.264");
  // Cuts the written file back into pictures using the byte count reported for each. The ASSERT in
  // the loop keeps the cut inside the file if the counts and the file disagree.
  std::vector<std::vector<int32_t>> aTypes;
  size_t uiAt = 0;
  for (int32_t iBytes : r.aFrameBytes) {
    ASSERT_LE(uiAt + static_cast<size_t>(iBytes), a.size());
    aTypes.emplace_back();
    for (const std::vector<uint8_t>& n : h264enc_test::SplitAnnexB(a.data() + uiAt, static_cast<size_t>(iBytes))) {
      // The low five bits of a unit's first byte are its nal_unit_type.
      aTypes.back().push_back(n[0] & 31);
    }
    uiAt += static_cast<size_t>(iBytes);
  }
  // In these lists 7 is an SPS, 8 a PPS, 5 an IDR slice, 1 another slice and 14 a prefix unit.
  // Prefix units begin at picture 2 and stay. The inserted parameter sets appear at picture 3 and
  // are gone at 4; those at picture 5 come with its IDR picture.
  EXPECT_EQ(aTypes, (std::vector<std::vector<int32_t>>{
                        {7, 8, 5}, {1}, {14, 1}, {7, 8, 14, 1}, {14, 1}, {7, 8, 14, 5}}));
  // The screen-content extension is for the paired decoder only: FFmpeg reads up to it.
  const size_t uiStandard = uiAt - static_cast<size_t>(r.aFrameBytes[5]);
  ASSERT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/standard.264",
                                      std::vector<uint8_t>(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(uiStandard))));
  int iStatus = 0;
  RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f h264 -i '" + sDir.Path() +
                 "/standard.264' -f rawvideo -pix_fmt yuv420p -y '" + sDir.Path() + "/standard.yuv' 2>&1",
             &iStatus);
  EXPECT_EQ(iStatus, 0);
  EXPECT_EQ(ReadAll(sDir.Path() + "/rec0.yuv").size(), 0u);
  const std::vector<uint8_t> aDump = ReadAll(sDir.Path() + "/named.yuv");
  const std::vector<uint8_t> aDec = ReadAll(sDir.Path() + "/standard.yuv");
  // A 64x48 picture in 4:2:0 takes 64 * 48 * 3 / 2 = 4608 bytes. The dump has six of them, the
  // decoded file five, because picture 5 was held back from FFmpeg.
  EXPECT_EQ(aDump.size(), 6u * 64 * 48 * 3 / 2);
  ASSERT_EQ(aDec.size(), 5u * 64 * 48 * 3 / 2);
  EXPECT_EQ(h264enc_test::Mismatches(aDec, aDump, 64 * 48 * 3 / 2), "");
}

// The call answers 0 for both 100 and 44, so the result alone does not tell whether the profile
// was taken: 100 is stored, 44 becomes 0. A layer index outside 0 to 3 is refused with 1.
TEST(EncoderOptionsTest, ProfileFollowsTheProfileRule) {
  Encoder e;
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PROFILE, h264enc::SLayerValue{0, 100}), 0);
  EXPECT_EQ(e.Read().sSpatialLayers[0].uiProfileIdc, 100);
  EXPECT_TRUE(e.sLog.Has("expected profile = 100,actual profile = 100"));
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PROFILE, h264enc::SLayerValue{0, 44}), 0);
  EXPECT_EQ(e.Read().sSpatialLayers[0].uiProfileIdc, 0);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PROFILE, h264enc::SLayerValue{4, 66}), 1);
  EXPECT_TRUE(e.sLog.Has("ENCODER_OPTION_PROFILE,iLayer = 4(rang0-3)"));
}

TEST(EncoderOptionsTest, BitratesForOneLayerAndForAll) {
  SEncodingParamExt p = Params(128, 96, 2);
  p.iRCMode = h264enc::RC_BITRATE_MODE;
  p.iTargetBitrate = 800000;
  p.sSpatialLayers[0].iSpatialBitrate = 200000;
  p.sSpatialLayers[1].iSpatialBitrate = 600000;
  Encoder e(true, &p);
  // Layer 4 stands for the whole stream. The new total is shared in the ratio of the old rates:
  // 200000 and 600000 are one and three quarters of 800000, so 1000000 becomes 250000 and 750000.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_BITRATE, h264enc::SBitrateInfo{4, 1000000}), 0);
  SEncodingParamExt r = e.Read();
  EXPECT_EQ(r.iTargetBitrate, 1000000);
  EXPECT_EQ(r.sSpatialLayers[0].iSpatialBitrate, 250000);
  EXPECT_EQ(r.sSpatialLayers[1].iSpatialBitrate, 750000);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_BITRATE, h264enc::SBitrateInfo{1, 500000}), 0);
  EXPECT_EQ(e.Read().sSpatialLayers[1].iSpatialBitrate, 500000);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_BITRATE, h264enc::SBitrateInfo{5, 500000}), 1);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_BITRATE, h264enc::SBitrateInfo{0, 0}), 1);
  // The layer field is input and selects whose rate is read; iBitrate is filled in by the call.
  h264enc::SBitrateInfo sRead = {1, 0};
  EXPECT_EQ(e.pEnc->GetOption(h264enc::ENCODER_OPTION_BITRATE, &sRead), 0);
  EXPECT_EQ(sRead.iBitrate, 500000);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_MAX_BITRATE, h264enc::SBitrateInfo{4, 2000000}), 0);
  EXPECT_EQ(e.Read().iMaxBitrate, 2000000);
  // The variation narrows each layer's maximum to its rate plus the percentage.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_BITS_VARY_PERCENTAGE, 150), 0);
  r = e.Read();
  EXPECT_EQ(r.sSpatialLayers[1].iSpatialBitrate, 666666);  // the whole-stream maximum shares again
  // The total of 1000000 shared by the old 250000 and 500000 gives 333333 and 666666, and the
  // maximum of 2000000 shared the same way gives 666666 and 1333332. A rate of 666666 plus 150
  // percent would be 1666665, which is above 1333332, so the percentage does not lower the maximum
  // here.
  EXPECT_EQ(r.sSpatialLayers[1].iMaxSpatialBitrate, 1333332);
  EXPECT_EQ(r.sSpatialLayers[0].iMaxSpatialBitrate, 666666);
}

// With rate control off the layers may carry no rate at all: the total is then shared evenly
// instead of divided by a zero sum.
TEST(EncoderOptionsTest, BitrateForAllLayersWithNoOldRates) {
  SEncodingParamExt p = Params(128, 96, 2);
  Encoder e(true, &p);
  // Makes sure the layers really start without a rate. If validation filled one in, the sharing by
  // old rates would run and the even split of 100000 into 50000 each would not be tested.
  ASSERT_EQ(e.Read().sSpatialLayers[0].iSpatialBitrate, 0);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_BITRATE, h264enc::SBitrateInfo{4, 100000}), 0);
  const SEncodingParamExt r = e.Read();
  EXPECT_EQ(r.sSpatialLayers[0].iSpatialBitrate, 50000);
  EXPECT_EQ(r.sSpatialLayers[1].iSpatialBitrate, 50000);
}

// More references than the pool was made for are refused, and the record keeps its count.
TEST(EncoderOptionsTest, ReferenceCountStaysWithinThePool) {
  Encoder e;
  const SEncodingParamExt r = e.Read();
  // The refusal depends on the pool of the running context and not on a fixed limit, which is why
  // the count that may be set changes after the rebuild further down.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_NUMBER_REF, 6), 1);
  EXPECT_EQ(e.Read().iNumRefFrame, r.iNumRefFrame);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_NUMBER_REF, 1), 0);
  EXPECT_EQ(e.Read().iNumRefFrame, 1);
  // A count of 9 is not refused like 6: it is answered with 0 and switches to automatic selection,
  // stored as -1.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_NUMBER_REF, 9), 0);
  EXPECT_EQ(e.Read().iNumRefFrame, -1);
  EXPECT_TRUE(e.sLog.Has("change to auto select mode"));
  // Long-term references rebuild with a larger pool, which the option may then use up to its end.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_LTR, h264enc::SSwitchValue{true, 0}), 0);
  EXPECT_EQ(e.Read().iNumRefFrame, 3);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_NUMBER_REF, 4), 1);
  // Going down to 2 and back up to 3 shows that a lower count does not shrink the pool.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_NUMBER_REF, 2), 0);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_NUMBER_REF, 3), 0);
  EXPECT_EQ(e.Read().iNumRefFrame, 3);
}

TEST(EncoderOptionsTest, StrategyChanges) {
  Encoder e;
  ASSERT_EQ(e.Read().eSpsPpsIdStrategy, h264enc::INCREASING_ID);
  // A value out of range is answered with 0 although nothing is stored, so the record and the log
  // have to be checked as well as the result.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PARASET_ID_STRATEGY, 4), 0);
  EXPECT_EQ(e.Read().eSpsPpsIdStrategy, h264enc::INCREASING_ID);
  EXPECT_TRUE(e.sLog.Has("not in valid range, unchanged! existing=1"));
  // In contrast to 4, this is a valid strategy that the running encoder may not switch to, so the
  // answer is 1. The change down to 0 further on is accepted.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PARASET_ID_STRATEGY, 2), 1);
  EXPECT_TRUE(e.sLog.Has("NOT allowed for eSpsPpsIdStrategy>INCREASING_ID"));
  EXPECT_EQ(e.Read().eSpsPpsIdStrategy, h264enc::INCREASING_ID);
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PARASET_ID_STRATEGY, 0), 0);
  EXPECT_EQ(e.Read().eSpsPpsIdStrategy, h264enc::CONSTANT_ID);
}

// A refused resolution change leaves the record as it was; the same size does nothing.
TEST(EncoderOptionsTest, ResolutionChangeRefusalsChangeNothing) {
  Encoder e;
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_RESOLUTION_CHANGE, h264enc::SPictureSize{64, 48}), 0);
  EXPECT_TRUE(e.sLog.Has("resolution has no change"));
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_RESOLUTION_CHANGE, h264enc::SPictureSize{32, 32}), 1);
  EXPECT_TRUE(e.sLog.Has("need to use ENCODER_OPTION_SVC_ENCODE_PARAM_EXT"));
  EXPECT_EQ(e.Read().sSpatialLayers[0].iVideoWidth, 64);
  // The two refusals differ by strategy. The first ran under INCREASING_ID; with CONSTANT_ID the
  // log must also name the strategy.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PARASET_ID_STRATEGY, 0), 0);
  // The message about ENCODER_OPTION_SVC_ENCODE_PARAM_EXT is already in the log from the first
  // refusal, so it must be cleared for the second check to mean anything.
  e.sLog.Clear();
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_RESOLUTION_CHANGE, h264enc::SPictureSize{32, 32}), 1);
  EXPECT_TRUE(e.sLog.Has("eSpsPpsIdStrategy=SPS_LISTING or CONSTANT_ID"));
  EXPECT_TRUE(e.sLog.Has("need to use ENCODER_OPTION_SVC_ENCODE_PARAM_EXT"));
  EXPECT_EQ(e.Read().sSpatialLayers[0].iVideoWidth, 64);
}

TEST(EncoderOptionsTest, PresetTwoOnCameraContent) {
  SEncodingParamExt p = Params(64, 48);
  p.iEntropyCodingModeFlag = 1;
  Encoder e(true, &p);
  const int32_t iPreset = e.Read().iPreset;
  e.sLog.Clear();
  // Setting the preset that is already in force must end early: success, but no adjustment in the
  // log.
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PRESET, iPreset), 0);
  EXPECT_FALSE(e.sLog.Has("KestEncoderParamAdjust(),iPreset"));
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PRESET, 2), 0);
  const SEncodingParamExt r = e.Read();
  EXPECT_EQ(r.iPreset, 2);
  // These values come from the preset's own table; the caller set nothing but the preset number.
  EXPECT_EQ(r.iMotionSearchMode, 8);
  EXPECT_EQ(r.iSubPelRefine, 4);
  EXPECT_TRUE(r.bTrellis);
  EXPECT_TRUE(r.abTuningSwitch[3]);
  EXPECT_FALSE(r.abTuningSwitch[6]);
}

// A preset that switches off the 8x8 transform changes the parameter sets: it rebuilds.
TEST(EncoderOptionsTest, PresetWithoutTheTransformRebuilds) {
  SEncodingParamExt p = Params(64, 48);
  p.iEntropyCodingModeFlag = 1;
  p.bTrans8x8 = true;
  Encoder e(true, &p);
  // The transform has to have survived validation, since a preset that finds it already off has no
  // parameter set to change and no reason to rebuild.
  ASSERT_TRUE(e.Read().bTrans8x8);
  e.sLog.Clear();
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PRESET, 1), 0);
  // The first message is the decision to reset, the second comes from making the new context. Both
  // are needed to show that the rebuild was decided on and carried out.
  EXPECT_TRUE(e.sLog.Has("KestEncoderParamApplyPreset, NeedReset Encoder!"));
  EXPECT_TRUE(e.sLog.Has("KestInitEncoderExt(), pCtx="));
  SEncodingParamExt r = e.Read();
  EXPECT_EQ(r.iPreset, 1);
  EXPECT_FALSE(r.bTrans8x8);
  EXPECT_EQ(r.iEntropyCodingModeFlag, 1);
}

// Options that change what was sized by the old settings rebuild; the others patch in place.
TEST(EncoderOptionsTest, TemporalLayerAndLongTermChangesRebuild) {
  Encoder e;
  SEncodingParamExt r = e.Read();
  // Starting from the record just read, the target rate is the sole difference, so the missing
  // initialisation message shows that a rate alone is patched in place.
  r.iTargetBitrate = 300000;
  e.sLog.Clear();
  EXPECT_EQ(e.pEnc->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
  EXPECT_FALSE(e.sLog.Has("KestInitEncoderExt(), pCtx="));
  r = e.Read();
  r.iTemporalLayerNum = 2;
  EXPECT_EQ(e.pEnc->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
  EXPECT_TRUE(e.sLog.Has("KestInitEncoderExt(), pCtx="));
  EXPECT_EQ(e.Read().iTemporalLayerNum, 2);
  // The rebuild for the temporal layers has already logged the initialisation message; without
  // clearing, the next check would find that one.
  e.sLog.Clear();
  EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_LTR, h264enc::SSwitchValue{true, 0}), 0);
  EXPECT_TRUE(e.sLog.Has("KestInitEncoderExt(), pCtx="));
  // The option asked for 0 long-term references; the encoder chose 2 and logs the numbers it
  // really uses.
  EXPECT_TRUE(e.sLog.Has("actual bEnableLongTermReference = 1,actual iLTRRefNum = 2"));
  r = e.Read();
  EXPECT_TRUE(r.bEnableLongTermReference);
  EXPECT_EQ(r.iLTRRefNum, 2);
}

// A rebuild that runs out of memory at any allocation leaves the encoder uninitialised, with every
// byte of the old and the half-made context given back; initialising again brings it back.
// A rebuild that cannot make its new context (any allocation of it failing) is refused and the
// running context stays: same record, options still taken, and a later change can succeed.
TEST(EncoderOptionsTest, FailedRebuildKeepsTheRunningEncoder) {
  int32_t n = 1;
  // Each round takes a fresh encoder and lets allocation n of the rebuild fail. The loop ends at
  // the first n beyond the number of allocations the rebuild makes, when the change succeeds. The
  // bound of 1000 ends it if that never happens.
  for (; n < 1000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    Encoder e;
    e.sLog.Clear();
    SEncodingParamExt r = Params(32, 32);
    h264enc::SetAllocationFailureCountdown(n);
    const int32_t iRet = e.pEnc->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r);
    // The countdown is disarmed before the checks, because the retry with the same record further
    // down rebuilds as well and has to get its memory.
    h264enc::SetAllocationFailureCountdown(0);
    if (iRet == 0) break;
    EXPECT_EQ(iRet, h264enc::cmInitParaError);
    // What the new context had taken is given back.
    EXPECT_EQ(e.sLog.Count("FreeMemorySvc(), verify memory usage"),
              e.sLog.Count("FreeMemorySvc(), verify memory usage (0 bytes)"))
        << e.sLog.All();
    EXPECT_EQ(e.Read().sSpatialLayers[0].iVideoWidth, 64);
    EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_IDR_INTERVAL, 30), 0);
    EXPECT_EQ(e.Read().uiIntraPeriod, 30u);
    EXPECT_EQ(e.pEnc->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
    EXPECT_EQ(e.Read().sSpatialLayers[0].iVideoWidth, 32);
  }
  // Above 1 means at least one failing allocation was tried; below 1000 means the loop ended by a
  // successful rebuild and not by its bound.
  EXPECT_GT(n, 1);
  EXPECT_LT(n, 1000);
}

struct Picture {
  int32_t iType = -1;
  int32_t iIdrPicId = -1;
};

// Encodes a testsrc2 sequence into dir/out.264, calling fChange before picture i is coded.
std::vector<Picture> EncodeWithChanges(const TempDir& sDir, Encoder* pE, int32_t w, int32_t h, int32_t iFrames,
                                       const std::function<void(int32_t)>& fChange) {
  std::vector<Picture> a;
  int iStatus = 0;
  RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                 std::to_string(h) + " -frames:v " + std::to_string(iFrames) +
                 " -pix_fmt yuv420p -f rawvideo -y '" + sDir.Path() + "/in.yuv' 2>&1",
             &iStatus);
  EXPECT_EQ(iStatus, 0);
  std::vector<uint8_t> aIn = ReadAll(sDir.Path() + "/in.yuv");
  const size_t iFrame = static_cast<size_t>(w) * h * 3 / 2;
  EXPECT_EQ(aIn.size(), iFrame * iFrames);
  // Returns an empty list, which the callers catch by asserting its size. Going on would read past
  // the end of a short input.
  if (aIn.size() != iFrame * iFrames) return a;
  FILE* pOut = fopen((sDir.Path() + "/out.264").c_str(), "wb");
  EXPECT_NE(pOut, nullptr);
  if (pOut == nullptr) return a;
  for (int32_t i = 0; i < iFrames; ++i) {
    // Runs before the picture is handed over, so a change made for picture i shows in the type and
    // id recorded at index i.
    fChange(i);
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    // The source keeps its size even after fChange has given the encoder another one:
    // NewSizeRebuildsAndContinuesIdrIds hands 64x48 pictures to an encoder whose layer is 32x32.
    s.iPicWidth = w;
    s.iPicHeight = h;
    s.iStride[0] = w;
    s.iStride[1] = s.iStride[2] = w / 2;
    s.pData[0] = aIn.data() + iFrame * i;
    // The planes follow each other without gaps. For 64x48, Y takes 3072 bytes, U starts at 3072
    // and V at 3072 + 768 = 3840. Width and height have to be even.
    s.pData[1] = s.pData[0] + static_cast<size_t>(w) * h;
    s.pData[2] = s.pData[1] + static_cast<size_t>(w) * h / 4;
    s.uiPictureTimeStamp = i * 33;
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    EXPECT_EQ(pE->pEnc->EncodeFrame(&s, &sInfo), 0) << "picture " << i;
    Picture p;
    p.iType = sInfo.eFrameCodingType;
    p.iIdrPicId = sInfo.uiIdrPicId;
    a.push_back(p);
    for (int32_t l = 0; l < sInfo.iLayerNum; ++l) {
      const h264enc::SLayerOutputInfo& sLayer = sInfo.asLayerOutput[l];
      int32_t iBytes = 0;
      // The size of a layer's output is the sum of its unit lengths, with the units lying one
      // after another from pBsBuf.
      for (int32_t n = 0; n < sLayer.iNalCount; ++n) iBytes += sLayer.pNalLengthInByte[n];
      fwrite(sLayer.pBsBuf, 1, static_cast<size_t>(iBytes), pOut);
    }
  }
  fclose(pOut);
  return a;
}

// Collects idr_pic_id from the headers in stream order. There is one entry per header that has the
// field, so the lists compared below count pictures as long as an IDR picture is one slice.
std::vector<int64_t> IdrPicIds(const TempDir& sDir) {
  std::string sLog;
  std::vector<int64_t> a;
  for (const TracedUnit& u : h264enc_test::TraceHeaders(sDir.Path() + "/out.264", &sLog)) {
    if (u.Has("idr_pic_id")) a.push_back(u["idr_pic_id"]);
  }
  return a;
}

int32_t DecodedFrames(const TempDir& sDir) {
  int iStatus = 0;
  // The -count_frames switch makes ffprobe decode the stream instead of trusting the container.
  // Error text is merged into the output, so a message in front of the number makes atoi return 0
  // and the caller's comparison fail.
  const std::string s = RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries "
                                   "stream=nb_read_frames -of csv=p=0 '" +
                                       sDir.Path() + "/out.264' 2>&1",
                                   &iStatus);
  EXPECT_EQ(iStatus, 0) << s;
  return atoi(s.c_str());
}

// Between pictures: in-place changes keep P pictures coming; the switches, IDR requests and
// rebuilds start IDR pictures whose ids go on counting; FFmpeg decodes every picture.
TEST(EncoderOptionsTest, StreamKeepsDecodingAcrossChanges) {
  TempDir sDir;
  Encoder e;
  const std::vector<Picture> a = EncodeWithChanges(sDir, &e, 64, 48, 14, [&](int32_t i) {
    switch (i) {
      case 2:
        EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_NS_SAO, false), 1);  // unchanged: no IDR
        EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_MINMAX_QP, h264enc::SQpRange{20, 40}), 0);
        break;
      case 3: {
        // Changing the target rate and the layer's QP through the full record leaves picture 3 a P
        // picture: this option does not rebuild by itself.
        SEncodingParamExt r = e.Read();
        r.iTargetBitrate = 500000;
        r.sSpatialLayers[0].iDLayerQp = 34;
        EXPECT_EQ(e.pEnc->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
        break;
      }
      case 5:
        EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_NS_RCC, true), 0);
        break;
      case 6:
        // P slices with the size repeated are the paired decoder's syntax: off again before one.
        EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_NS_RCC, false), 0);
        break;
      case 7: {
        SEncodingParamExt r = e.Read();
        r.iLoopFilterDisableIdc = 0;
        r.bEnableBackgroundDetection = !r.bEnableBackgroundDetection;
        EXPECT_EQ(e.pEnc->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
        break;
      }
      case 9:
        EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_PRESET, 2), 0);
        break;
      case 11:
        // The test never switches long-term references on, and the recovery request is met with an
        // IDR picture at 11.
        EXPECT_EQ(e.Set(h264enc::ENCODER_OPTION_LTR_RECOVERY,
                        h264enc::SLTRRecoverRequest{1, 0, 0, 1, 0, 0, true}),
                  0);
        break;
      default:
        break;
    }
  });
  ASSERT_EQ(a.size(), 14u);
  const int32_t I = h264enc::videoFrameTypeIDR, P = h264enc::videoFrameTypePred;
  std::vector<int32_t> aTypes;
  for (const Picture& p : a) aTypes.push_back(p.iType);
  // IDR pictures stand at 0, at 5 and 6 for the switch going on and off, at 7 for the changed
  // record and at 11 for the recovery request. The QP range at 2, the rate at 3 and the preset at
  // 9 leave P pictures.
  EXPECT_EQ(aTypes, (std::vector<int32_t>{I, P, P, P, P, I, I, I, P, P, P, I, P, P}));
  // H.264 requires neighbouring IDR pictures to differ in idr_pic_id, and 5, 6 and 7 follow each
  // other directly. A count that restarted with a new context could repeat an id there.
  EXPECT_EQ(IdrPicIds(sDir), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(DecodedFrames(sDir), 14);
}

// Under rate control, the rate, frame-rate, skip and denoise changes and an IDR request all
// patch the running encoder: the dump runs on and FFmpeg decodes it picture for picture.
TEST(EncoderOptionsTest, RateChangesUnderRateControlKeepDecoding) {
  TempDir sDir;
  h264enc_test::StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iRCMode = h264enc::RC_BITRATE_MODE;
  o.iBitrate = 300000;
  LogCapture sLog;
  o.pLog = &sLog;
  o.fBeforePicture = [](CKestH264SVCEncoder* p, int32_t i) {
    if (i == 3) {
      h264enc::SBitrateInfo s = {0, 150000};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_BITRATE, &s), 0);
    }
    if (i == 5) {
      float f = 15;
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_FRAME_RATE, &f), 0);
    }
    if (i == 7) {
      h264enc::SBitrateInfo s = {4, 600000};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_MAX_BITRATE, &s), 0);
      int32_t iPercent = 20;
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_BITS_VARY_PERCENTAGE, &iPercent), 0);
      bool bSkip = false;
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_RC_FRAME_SKIP, &bSkip), 0);
    }
    if (i == 9) {
      SEncodingParamExt r;
      EXPECT_EQ(p->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
      r.bEnableDenoise = !r.bEnableDenoise;
      r.iTargetBitrate = 200000;
      // The single layer's rate is set along with the total so that the two agree.
      r.sSpatialLayers[0].iSpatialBitrate = 200000;
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
      EXPECT_EQ(p->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
      // The switch was flipped, so reading true shows both that denoising was off before and that
      // the change was stored.
      EXPECT_TRUE(r.bEnableDenoise);
    }
    if (i == 11) {
      EXPECT_EQ(p->ForceIntraFrame(true, -1), 0);
    }
    if (i == 13) {
      int32_t iMode = h264enc::RC_QUALITY_MODE;
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_RC_MODE, &iMode), 0);
    }
  };
  const h264enc_test::StreamResult r = h264enc_test::EncodeStream(sDir, "testsrc2", 160, 96, 28, 16, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  // A change the encoder logs as an error must not go unnoticed just because the picture after it
  // was coded.
  EXPECT_FALSE(sLog.Has("Error:")) << sLog.All();
  std::vector<int32_t> aIdr;
  for (size_t i = 0; i < r.aFrameTypes.size(); ++i) {
    if (r.aFrameTypes[i] == h264enc::videoFrameTypeIDR) aIdr.push_back(static_cast<int32_t>(i));
  }
  // The forced picture at 11 is the one IDR picture after the start, so none of the other changes
  // began a new sequence.
  EXPECT_EQ(aIdr, (std::vector<int32_t>{0, 11}));
  h264enc_test::ExpectDriftFree(sDir, r);
}

// A new picture size rebuilds the encoder, through the extended record or the base one: the next
// picture is an IDR picture with the next id, and FFmpeg decodes every size.
TEST(EncoderOptionsTest, NewSizeRebuildsAndContinuesIdrIds) {
  TempDir sDir;
  Encoder e;
  const std::vector<Picture> a = EncodeWithChanges(sDir, &e, 64, 48, 10, [&](int32_t i) {
    if (i == 4) {
      // This record is built anew and not read from the encoder, so each field the running record
      // had is replaced, not just the size.
      SEncodingParamExt r = Params(32, 32);
      EXPECT_EQ(e.pEnc->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), 0);
      EXPECT_EQ(e.Read().sSpatialLayers[0].iVideoWidth, 32);
    }
    if (i == 7) {
      // The base record has no layer list; the layer's width of 48 read back below is derived from
      // the picture size in it.
      h264enc::SEncodingParamBase b = {h264enc::USAGE_CAMERA_REALTIME, 48, 32, 0, h264enc::RC_DISABLED_MODE, 30, 30};
      EXPECT_EQ(e.pEnc->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_BASE, &b), 0);
      EXPECT_TRUE(e.sLog.Has("ENCODER_OPTION_SVC_ENCODE_PARAM_BASE iUsageType = 0,iPicWidth= 48;iPicHeight= 32"));
      EXPECT_EQ(e.Read().sSpatialLayers[0].iVideoWidth, 48);
    }
  });
  ASSERT_EQ(a.size(), 10u);
  const int32_t I = h264enc::videoFrameTypeIDR, P = h264enc::videoFrameTypePred;
  std::vector<int32_t> aTypes;
  for (const Picture& p : a) aTypes.push_back(p.iType);
  EXPECT_EQ(aTypes, (std::vector<int32_t>{I, P, P, P, I, P, P, I, P, P}));
  EXPECT_EQ(a[4].iIdrPicId, a[0].iIdrPicId + 1);
  EXPECT_EQ(a[7].iIdrPicId, a[0].iIdrPicId + 2);
  EXPECT_EQ(IdrPicIds(sDir), (std::vector<int64_t>{0, 1, 2}));
  // The statistics go on counting across both rebuilds.
  h264enc::SEncodeStatistics sStat = {};
  ASSERT_EQ(e.pEnc->GetOption(h264enc::ENCODER_OPTION_GET_STATISTICS, &sStat), 0);
  // All ten pictures are counted although three contexts coded them, while the width is that of
  // the last one.
  EXPECT_EQ(sStat.uiInputFrameCount, 10u);
  EXPECT_EQ(sStat.uiLayerWidth, 48u);
  int iStatus = 0;
  const std::string s = RunCommand("ffprobe -v error -show_entries frame=width,height -of csv=p=0 '" + sDir.Path() +
                                       "/out.264' 2>&1",
                                   &iStatus);
  // Four pictures come before the first change at 4, three before the second at 7 and three after
  // it.
  EXPECT_EQ(h264enc_test::Lines(s), (std::vector<std::string>{"64,48", "64,48", "64,48", "64,48", "32,32", "32,32",
                                                              "32,32", "48,32", "48,32", "48,32"}));
}

// With SPS and PPS listing every PPS id is in use once the first IDR picture is written, so a new
// size finds no id for its parameter sets: the change is refused, and the encoder goes on coding
// P pictures of the old size that FFmpeg decodes.
TEST(EncoderOptionsTest, RefusedSizeChangeUnderSpsAndPpsListingKeepsEncoding) {
  TempDir sDir;
  SEncodingParamExt p = Params(64, 48);
  p.eSpsPpsIdStrategy = h264enc::SPS_PPS_LISTING;
  Encoder e(true, &p);
  const std::vector<Picture> a = EncodeWithChanges(sDir, &e, 64, 48, 8, [&](int32_t i) {
    if (i == 3) {
      SEncodingParamExt r = Params(32, 32);
      // The strategy is kept the same as the running one, so the new size is what leads to the
      // refusal.
      r.eSpsPpsIdStrategy = h264enc::SPS_PPS_LISTING;
      EXPECT_EQ(e.pEnc->SetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &r), h264enc::cmInitParaError);
      const SEncodingParamExt sRead = e.Read();
      EXPECT_EQ(sRead.iPicWidth, 64);
      EXPECT_EQ(sRead.sSpatialLayers[0].iVideoWidth, 64);
      EXPECT_EQ(sRead.eSpsPpsIdStrategy, h264enc::SPS_PPS_LISTING);
    }
  });
  ASSERT_EQ(a.size(), 8u);
  const int32_t I = h264enc::videoFrameTypeIDR, P = h264enc::videoFrameTypePred;
  std::vector<int32_t> aTypes;
  for (const Picture& x : a) aTypes.push_back(x.iType);
  // There is no IDR picture at 3: the refused change must not disturb the coding state, or picture
  // 3 would not continue as a P picture.
  EXPECT_EQ(aTypes, (std::vector<int32_t>{I, P, P, P, P, P, P, P}));
  EXPECT_EQ(DecodedFrames(sDir), 8);
  int iStatus = 0;
  const std::string s = RunCommand("ffprobe -v error -show_entries frame=width,height -of csv=p=0 '" + sDir.Path() +
                                       "/out.264' 2>&1",
                                   &iStatus);
  EXPECT_EQ(h264enc_test::Lines(s), std::vector<std::string>(8, "64,48"));
}

}  // namespace

namespace {

// Switching long-term references on mid-stream rebuilds: an IDR picture follows, marked as
// long-term, and the stream decodes to the reconstruction throughout.
TEST(EncoderOptionsTest, LongTermSwitchMidStream) {
  TempDir sDir;
  h264enc_test::StreamOptions o;
  o.uiIntraPeriod = 0;
  o.fBeforePicture = [](CKestH264SVCEncoder* p, int32_t i) {
    if (i == 3) {
      h264enc::SSwitchValue v = {true, 0};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_LTR, &v), 0);
    }
  };
  const h264enc_test::StreamResult r = h264enc_test::EncodeStream(sDir, "testsrc2", 64, 48, 28, 8, o);
  ASSERT_TRUE(r.bOk);
  const int32_t I = h264enc::videoFrameTypeIDR, P = h264enc::videoFrameTypePred;
  EXPECT_EQ(r.aFrameTypes, (std::vector<int32_t>{I, P, P, I, P, P, P, P}));
  EXPECT_EQ(r.aIdrPicIds[3], r.aIdrPicIds[0] + 1);
  std::string sLog;
  std::vector<int64_t> aFlags;
  for (const TracedUnit& u : h264enc_test::TraceHeaders(sDir.Path() + "/out.264", &sLog)) {
    if (u.Has("long_term_reference_flag")) aFlags.push_back(u["long_term_reference_flag"]);
  }
  // The flag is part of the slice header of IDR pictures alone, so the two entries belong to
  // pictures 0 and 3: coded before the switch with 0, after it with 1.
  EXPECT_EQ(aFlags, (std::vector<int64_t>{0, 1}));
  // The dump restarts with the new context: compare the pictures after the switch.
  std::vector<uint8_t> aDump = ReadAll(sDir.Path() + "/rec0.yuv");
  const std::vector<uint8_t> aDec = h264enc_test::Decode(sDir);
  const size_t iFrame = 64 * 48 * 3 / 2;
  ASSERT_EQ(aDec.size(), 8 * iFrame);
  ASSERT_EQ(aDump.size() % iFrame, 0u);
  const size_t iDumped = aDump.size() / iFrame;
  // Guards the iterator arithmetic below, which steps back five pictures from the end of the dump.
  ASSERT_GE(iDumped, 5u);
  // The last five pictures are 3 to 7, from the new IDR picture on: 5 * 4608 = 23040 bytes.
  // Counting from the end works whether or not the dump still holds pictures from before the
  // switch.
  EXPECT_TRUE(std::equal(aDump.end() - 5 * iFrame, aDump.end(), aDec.end() - 5 * iFrame));
}

}  // namespace
