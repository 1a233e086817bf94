// The in-place resolution change: a smaller size goes on with P pictures predicted from the scaled
// references, a larger one starts with an IDR picture, and every part of the stream a standard
// decoder can follow decodes to the reconstruction.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/encoding_test_util.h"
#include "h264enc/core/extension_test_reader.h"

namespace {

using h264enc::CKestH264SVCEncoder;
using h264enc_test::EncodeStream;
using h264enc_test::LogCapture;
using h264enc_test::ReadAll;
using h264enc_test::RunCommand;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

int32_t Change(CKestH264SVCEncoder* p, int32_t w, int32_t h) {
  h264enc::SPictureSize s = {w, h};
  return p->SetOption(h264enc::ENCODER_OPTION_RESOLUTION_CHANGE, &s);
}

// Resolution change coding on, and a strategy that gives every IDR picture new parameter sets.
void EnableInPlaceChange(CKestH264SVCEncoder* p) {
  int32_t iStrategy = h264enc::INCREASING_ID;
  EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_PARASET_ID_STRATEGY, &iStrategy), 0);
  bool bOn = true;
  EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_NS_RCC, &bOn), 0);
}

std::vector<uint8_t> Decode(const TempDir& sDir, const std::vector<uint8_t>& a, const std::string& sName) {
  EXPECT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/" + sName, a));
  int iStatus = 0;
  const std::string sOut = RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f h264 -i '" + sDir.Path() +
                                          "/" + sName + "' -f rawvideo -pix_fmt yuv420p -y '" + sDir.Path() + "/" +
                                          sName + ".yuv' 2>&1",
                                      &iStatus);
  EXPECT_EQ(iStatus, 0) << sOut;
  return ReadAll(sDir.Path() + "/" + sName + ".yuv");
}

TEST(ResolutionChangeTest, SmallerKeepsPredictingLargerStartsAnIdr) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 8;
  o.iLoopFilterDisableIdc = 0;
  LogCapture sLog;
  o.pLog = &sLog;
  std::vector<int32_t> aChange;
  o.fBeforePicture = [&](CKestH264SVCEncoder* p, int32_t i) {
    if (i == 0) {
      EXPECT_EQ(Change(p, 160, 96), 1);  // nothing to change from before the first picture
      EnableInPlaceChange(p);
    }
    if (i == 5) aChange.push_back(Change(p, 100, 60));
    if (i == 11) aChange.push_back(Change(p, 240, 144));
  };
  const int32_t iFrames = 16;
  const StreamResult r = EncodeStream(sDir, "testsrc2", 320, 192, 28, iFrames, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  EXPECT_EQ(aChange, (std::vector<int32_t>{0, 0}));
  // The smaller size goes on with P pictures; the intra period and the larger size bring IDRs.
  std::vector<int32_t> aIdr;
  for (int32_t i = 0; i < iFrames; ++i) {
    if (r.aFrameTypes[i] == h264enc::videoFrameTypeIDR) aIdr.push_back(i);
  }
  EXPECT_EQ(aIdr, (std::vector<int32_t>{0, 8, 11}));
  // Predicted from the scaled references, the P pictures cost far less than the next IDR.
  for (int32_t i = 5; i < 8; ++i) {
    EXPECT_LT(r.aFrameBytes[i] * 2, r.aFrameBytes[8]) << i;
    EXPECT_GT(r.aPsnrY[i], 32.0f) << i;
  }

  // 100x60 is coded as 112x64 cropped back: the dump and the decoder both give 100x60.
  struct Segment {
    int32_t iFirst, iEnd, w, h;
  };
  const Segment kSegments[] = {{0, 5, 320, 192}, {8, 11, 100, 60}, {11, 16, 240, 144}};
  // Every P slice repeats the size in force, which the paired decoder reads; FFmpeg gets the
  // stream without those fields. 100x60 is 7x4 macroblocks cropped by 6 columns and 2 rows.
  std::vector<h264enc_test::RccSize> aSizes;
  const std::vector<uint8_t> aPlainStream = h264enc_test::StripRccStream(ReadAll(sDir.Path() + "/out.264"), &aSizes);
  std::vector<std::string> aSizeTexts;
  for (const h264enc_test::RccSize& z : aSizes) aSizeTexts.push_back(z.Text());
  const std::string kFull = "20x12 mbs", kSmall = "7x4 mbs crop 0,6,0,2", kLarge = "15x9 mbs";
  EXPECT_EQ(aSizeTexts, (std::vector<std::string>{kFull, kFull, kFull, kFull, kSmall, kSmall, kSmall, kSmall, kSmall,
                                                  kLarge, kLarge, kLarge, kLarge}));
  EXPECT_FALSE(aPlainStream.empty());
  const std::vector<uint8_t> aStream = ReadAll(sDir.Path() + "/out.264");
  const std::vector<uint8_t> aDump = ReadAll(sDir.Path() + "/rec0.yuv");
  std::vector<size_t> aStreamAt(1, 0), aDumpAt(1, 0);
  for (int32_t i = 0; i < iFrames; ++i) {
    aStreamAt.push_back(aStreamAt.back() + static_cast<size_t>(r.aFrameBytes[i]));
    const int32_t w = i < 5 ? 320 : i < 11 ? 100 : 240, h = i < 5 ? 192 : i < 11 ? 60 : 144;
    aDumpAt.push_back(aDumpAt.back() + static_cast<size_t>(w * h * 3 / 2));
  }
  ASSERT_EQ(aStream.size(), aStreamAt.back());
  ASSERT_EQ(aDump.size(), aDumpAt.back());
  for (const Segment& s : kSegments) {
    SCOPED_TRACE(std::to_string(s.iFirst) + ".." + std::to_string(s.iEnd));
    const std::vector<uint8_t> aPart = h264enc_test::StripRccStream(
        std::vector<uint8_t>(aStream.begin() + static_cast<std::ptrdiff_t>(aStreamAt[s.iFirst]),
                             aStream.begin() + static_cast<std::ptrdiff_t>(aStreamAt[s.iEnd])),
        nullptr);
    const std::vector<uint8_t> aDec = Decode(sDir, aPart, "part" + std::to_string(s.iFirst) + ".264");
    const std::vector<uint8_t> aRef(aDump.begin() + static_cast<std::ptrdiff_t>(aDumpAt[s.iFirst]),
                                    aDump.begin() + static_cast<std::ptrdiff_t>(aDumpAt[s.iEnd]));
    EXPECT_EQ(aDec.size(), aRef.size());
    EXPECT_EQ(h264enc_test::Mismatches(aDec, aRef, static_cast<size_t>(s.w * s.h * 3 / 2)), "");
  }
}

// Long-term references follow the change: the picture of the new size is marked, a confirmed
// older one stays for recovery as confirmed at the previous size, and a recovery request is then
// served from it without an IDR picture.
TEST(ResolutionChangeTest, LongTermReferencesFollowTheChange) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.bEnableLongTermReference = true;
  o.iLtrMarkPeriod = 4;
  LogCapture sLog;
  o.pLog = &sLog;
  o.fBeforePicture = [](CKestH264SVCEncoder* p, int32_t i) {
    if (i == 0) EnableInPlaceChange(p);
    if (i == 4) {
      h264enc::SLTRMarkingFeedback f = {4, 1, 1, 0};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_LTR_FEEDBACK, &f), 0);
    }
    if (i == 6) {
      EXPECT_EQ(Change(p, 96, 64), 0);
    }
    if (i == 9) {
      h264enc::SLTRRecoverRequest r = {1, 1, 0, 1, 0, 0, true};
      EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_LTR_RECOVERY, &r), 0);
    }
  };
  const StreamResult r = EncodeStream(sDir, "testsrc2", 192, 128, 28, 12, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  for (size_t i = 1; i < r.aFrameTypes.size(); ++i) EXPECT_EQ(r.aFrameTypes[i], h264enc::videoFrameTypePred) << i;
  EXPECT_TRUE(sLog.Has("current pic is resolution changing pic, so current pic must be marked as ltr!"));
  EXPECT_TRUE(sLog.Has("change the confirmed-ltr to prevRes-confirmed-ltr since current resolution changing pic!"));
  EXPECT_FALSE(sLog.Has("should never happen"));
  std::vector<bool> aRecovery(12, false);
  aRecovery[9] = true;
  EXPECT_EQ(r.aLtrRecovery, aRecovery);
  for (int32_t i = 6; i < 12; ++i) EXPECT_GT(r.aPsnrY[i], 32.0f) << i;
}

// Refusals change nothing: the next picture is coded at the old size.
TEST(ResolutionChangeTest, RefusalsKeepTheSize) {
  struct Case {
    std::string sName;
    std::function<void(CKestH264SVCEncoder*)> fSetUp;
    int32_t w, h;
    bool bIdrDue = false;
    bool bRcc = true;
  };
  const Case kCases[] = {
      {"without resolution change coding", [](CKestH264SVCEncoder*) {}, 32, 32, false, false},
      {"with a constant id strategy",
       [](CKestH264SVCEncoder* p) {
         int32_t iStrategy = h264enc::CONSTANT_ID;
         EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_PARASET_ID_STRATEGY, &iStrategy), 0);
         bool bOn = true;
         EXPECT_EQ(p->SetOption(h264enc::ENCODER_OPTION_NS_RCC, &bOn), 0);
       },
       32, 32},
      {"while an IDR picture is due", [](CKestH264SVCEncoder* p) { EnableInPlaceChange(p); }, 32, 32, true},
      {"below 16", [](CKestH264SVCEncoder* p) { EnableInPlaceChange(p); }, 8, 32},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sName);
    TempDir sDir;
    StreamOptions o;
    o.uiIntraPeriod = 0;
    o.fBeforePicture = [&](CKestH264SVCEncoder* p, int32_t i) {
      if (i == 0) c.fSetUp(p);
      if (i == 1) {
        if (c.bIdrDue) {
          EXPECT_EQ(p->ForceIntraFrame(true, -1), 0);
        }
        EXPECT_EQ(Change(p, c.w, c.h), 1);
        h264enc::SEncodingParamExt e;
        EXPECT_EQ(p->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &e), 0);
        EXPECT_EQ(e.sSpatialLayers[0].iVideoWidth, 64);
        EXPECT_EQ(e.iPicWidth, 64);
      }
    };
    const StreamResult r = EncodeStream(sDir, "testsrc2", 64, 48, 28, 3, o);
    ASSERT_TRUE(r.bOk);
    // With resolution-change coding the P slices repeat the size the refusal kept.
    if (c.bRcc) {
      std::vector<h264enc_test::RccSize> aSizes;
      const std::vector<uint8_t> aPlain = h264enc_test::StripRccStream(ReadAll(sDir.Path() + "/out.264"), &aSizes);
      EXPECT_EQ(aSizes.size(), c.bIdrDue ? 1u : 2u);
      for (const h264enc_test::RccSize& z : aSizes) EXPECT_EQ(z.Text(), "4x3 mbs");
      ASSERT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/out.264", aPlain));
    }
    h264enc_test::ExpectDriftFree(sDir, r);
  }
}

}  // namespace
