// The in-place resolution change: a smaller size goes on with P pictures predicted from the scaled
// references, a larger one starts with an IDR picture, and every part of the stream a standard
// decoder can follow decodes to the reconstruction.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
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

// The in-place change under every slicing mode and thread count: the pictures before the change
// and those from the first IDR picture after it decode to the reconstruction, every picture of
// the new size is coded, and the slices follow the new size as a new encoder of that size would
// lay them out.
struct Slicing {
  const char* pName;
  uint32_t uiMode, uiNum, uiSizeConstraint;
  std::vector<uint32_t> aRuns;
  bool bLoadBalancing = false;
};

const Slicing kSlicings[] = {
    {"Single", h264enc::SM_SINGLE_SLICE, 1, 0, {}},
    {"Fixed4", h264enc::SM_FIXEDSLCNUM_SLICE, 4, 0, {}},
    {"Fixed12", h264enc::SM_FIXEDSLCNUM_SLICE, 12, 0, {}},
    {"Fixed4Balanced", h264enc::SM_FIXEDSLCNUM_SLICE, 4, 0, {}, true},
    {"RasterRows", h264enc::SM_RASTER_SLICE, 0, 0, {}},
    {"RasterRuns", h264enc::SM_RASTER_SLICE, 3, 0, {30, 30, 39}},
    {"SizeLimited", h264enc::SM_SIZELIMITED_SLICE, 0, 600, {}},
};

struct Size {
  int32_t w, h;
};
const Size kSizes[] = {{160, 80}, {128, 96}, {100, 60}, {16, 16}, {320, 240}};

// Slices per picture as initialisation lays them out for a coded size of W x H macroblocks.
int32_t ExpectedSlices(const Slicing& s, int32_t iMbW, int32_t iMbH) {
  const int32_t n = iMbW * iMbH;
  if (s.uiMode == h264enc::SM_SINGLE_SLICE || n == 1) return 1;
  const bool bRows = s.uiMode == h264enc::SM_RASTER_SLICE && s.aRuns.empty();
  if (!bRows && s.uiMode != h264enc::SM_SIZELIMITED_SLICE && n <= h264enc::MIN_NUM_MB_PER_SLICE) return 1;
  if (s.uiMode == h264enc::SM_FIXEDSLCNUM_SLICE) return static_cast<int32_t>(s.uiNum);
  if (s.uiMode == h264enc::SM_RASTER_SLICE && s.aRuns.empty()) return iMbH;
  if (s.uiMode == h264enc::SM_RASTER_SLICE) {
    int32_t iSum = 0, k = 0;
    while (k < static_cast<int32_t>(s.aRuns.size()) && iSum < n) iSum += static_cast<int32_t>(s.aRuns[k++]);
    return iSum < n ? k + 1 : k;
  }
  return -1;  // as many as the size limit needs
}

std::vector<int32_t> SlicesPerPicture(const std::vector<uint8_t>& aStream) {
  std::vector<int32_t> a;
  for (const std::vector<uint8_t>& u : h264enc_test::SplitAnnexB(aStream.data(), aStream.size())) {
    const int32_t iType = u.empty() ? 0 : (u[0] & 0x1f);
    if (iType != 1 && iType != 5) continue;
    // first_mb_in_slice 0 (ue "1") starts a picture
    if (u.size() > 1 && (u[1] & 0x80) != 0) a.push_back(0);
    if (!a.empty()) ++a.back();
  }
  return a;
}

class InPlaceChangeTest : public ::testing::TestWithParam<std::tuple<int32_t, int32_t, int32_t>> {};

TEST_P(InPlaceChangeTest, DecodesAndSlicesLikeANewEncoder) {
  const Slicing& s = kSlicings[std::get<0>(GetParam())];
  const int32_t iThreads = std::get<1>(GetParam());
  const Size& sNew = kSizes[std::get<2>(GetParam())];
  const int32_t W = 176, H = 144;
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.iThreads = iThreads;
  o.uiSliceMode = s.uiMode;
  o.uiSliceNum = s.uiNum;
  o.uiSliceSizeConstraint = s.uiSizeConstraint;
  o.aSliceMbNum = s.aRuns;
  o.bLoadBalancing = s.bLoadBalancing;
  LogCapture sLog;
  o.pLog = &sLog;
  const int32_t kChange = 3, kIdr = 5, kFrames = 8;
  int32_t iChange = -1;
  o.fBeforePicture = [&](CKestH264SVCEncoder* p, int32_t i) {
    if (i == 0) EnableInPlaceChange(p);
    if (i == kChange) iChange = Change(p, sNew.w, sNew.h);
    if (i == kIdr) {
      EXPECT_EQ(p->ForceIntraFrame(true, -1), 0);
    }
  };
  const StreamResult r = EncodeStream(sDir, "testsrc2", W, H, 28, kFrames, o);
  ASSERT_TRUE(r.bOk);
  ASSERT_EQ(iChange, 0);
  ASSERT_EQ(r.aResults, std::vector<int32_t>(kFrames, 0));
  for (int32_t i = kChange; i < kFrames; ++i) EXPECT_GT(r.aPsnrY[i], 28.0f) << i;

  const std::vector<uint8_t> aStream = ReadAll(sDir.Path() + "/out.264");
  const std::vector<uint8_t> aDump = ReadAll(sDir.Path() + "/rec0.yuv");
  const size_t iOld = static_cast<size_t>(W * H * 3 / 2), iNew = static_cast<size_t>(sNew.w * sNew.h * 3 / 2);
  ASSERT_EQ(aDump.size(), iOld * kChange + iNew * (kFrames - kChange));
  size_t iAtChange = 0, iAtIdr = 0;
  for (int32_t i = 0; i < kIdr; ++i) (i < kChange ? iAtChange : iAtIdr) += static_cast<size_t>(r.aFrameBytes[i]);
  iAtIdr += iAtChange;
  ASSERT_LE(iAtIdr, aStream.size());
  struct Segment {
    size_t iBegin, iEnd, iDumpBegin, iDumpEnd, iFrame;
    int32_t w, h;
  };
  const Segment kSegments[] = {
      {0, iAtChange, 0, iOld * kChange, iOld, W, H},
      {iAtIdr, aStream.size(), iOld * kChange + iNew * (kIdr - kChange), aDump.size(), iNew, sNew.w, sNew.h}};
  for (const Segment& g : kSegments) {
    SCOPED_TRACE(std::to_string(g.w) + "x" + std::to_string(g.h));
    // Resolution change coding repeats the size in P slices: stripped, the rest is standard.
    std::vector<h264enc_test::RccSize> aSizes;
    const std::vector<uint8_t> aPart = h264enc_test::StripRccStream(
        std::vector<uint8_t>(aStream.begin() + static_cast<std::ptrdiff_t>(g.iBegin),
                             aStream.begin() + static_cast<std::ptrdiff_t>(g.iEnd)),
        &aSizes);
    const std::vector<uint8_t> aDec = Decode(sDir, aPart, "part" + std::to_string(g.w) + ".264");
    const std::vector<uint8_t> aRef(aDump.begin() + static_cast<std::ptrdiff_t>(g.iDumpBegin),
                                    aDump.begin() + static_cast<std::ptrdiff_t>(g.iDumpEnd));
    EXPECT_EQ(aDec.size(), aRef.size());
    EXPECT_EQ(h264enc_test::Mismatches(aDec, aRef, g.iFrame), "");
  }
  const std::vector<int32_t> aSlices = SlicesPerPicture(aStream);
  ASSERT_EQ(aSlices.size(), static_cast<size_t>(kFrames));
  const int32_t iBefore = ExpectedSlices(s, W / 16, H / 16);
  const int32_t iAfter = ExpectedSlices(s, (sNew.w + 15) / 16, (sNew.h + 15) / 16);
  for (int32_t i = 0; i < kFrames; ++i) {
    const int32_t e = i < kChange ? iBefore : iAfter;
    if (e > 0) {
      EXPECT_EQ(aSlices[i], e) << i;
    } else if (i == 0 || i == kIdr) {
      EXPECT_GT(aSlices[i], sNew.w * sNew.h > 16 * 16 || i == 0 ? 1 : 0) << i;  // intra pictures pass the limit
    } else if (sNew.w * sNew.h > 16 * 16 || i < kChange) {
      EXPECT_GE(aSlices[i], 1) << i;
    } else {
      EXPECT_EQ(aSlices[i], 1) << i;  // one macroblock is one slice
    }
  }
  EXPECT_FALSE(sLog.Has("failed")) << sLog.All();
}

// A size the asked slicing cannot cover (one slice per row, more rows than slices may be) is
// refused with the encoder still coding the old size on its threads; another size then goes.
TEST(ResolutionChangeTest, SlicingThatCannotCoverTheSizeIsRefused) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iThreads = 2;
  o.uiSliceMode = h264enc::SM_RASTER_SLICE;
  LogCapture sLog;
  o.pLog = &sLog;
  o.fBeforePicture = [&](CKestH264SVCEncoder* p, int32_t i) {
    if (i == 0) EnableInPlaceChange(p);
    if (i == 2) {
      EXPECT_EQ(Change(p, 176, 576), 1);
      h264enc::SEncodingParamExt e;
      EXPECT_EQ(p->GetOption(h264enc::ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &e), 0);
      EXPECT_EQ(e.sSpatialLayers[0].iVideoHeight, 144);
      EXPECT_EQ(e.sSpatialLayers[0].sSliceArgument.uiSliceNum, 9u);
    }
    if (i == 4) {
      EXPECT_EQ(Change(p, 128, 96), 0);
    }
  };
  const StreamResult r = EncodeStream(sDir, "testsrc2", 176, 144, 28, 6, o);
  ASSERT_TRUE(r.bOk);
  EXPECT_EQ(r.aResults, std::vector<int32_t>(6, 0));
  EXPECT_TRUE(sLog.Has("cannot slice 176x576 in place"));
  const std::vector<int32_t> aSlices = SlicesPerPicture(ReadAll(sDir.Path() + "/out.264"));
  EXPECT_EQ(aSlices, (std::vector<int32_t>{9, 9, 9, 9, 6, 6}));
  for (int32_t i = 0; i < 6; ++i) EXPECT_GT(r.aPsnrY[i], 28.0f) << i;
}

INSTANTIATE_TEST_SUITE_P(
    SlicingThreadsSizes, InPlaceChangeTest,
    ::testing::Combine(::testing::Range(0, static_cast<int32_t>(sizeof(kSlicings) / sizeof(kSlicings[0]))),
                       ::testing::Values(1, 2, 4),
                       ::testing::Range(0, static_cast<int32_t>(sizeof(kSizes) / sizeof(kSizes[0])))),
    [](const ::testing::TestParamInfo<std::tuple<int32_t, int32_t, int32_t>>& i) {
      const Size& z = kSizes[std::get<2>(i.param)];
      return std::string(kSlicings[std::get<0>(i.param)].pName) + "_" + std::to_string(std::get<1>(i.param)) +
             "Threads_" + std::to_string(z.w) + "x" + std::to_string(z.h);
    });

}  // namespace
