// Rate control on real streams: the bytes FFmpeg finds over ten seconds against the target, frame
// skipping at tiny rates, key frames at scene cuts, filler and time stamps.
#include <gtest/gtest.h>
#include <stdio.h>

#include <math.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "h264enc/core/encoding_test_util.h"

namespace {

using h264enc_test::EncodeStream;
using h264enc_test::Lines;
using h264enc_test::ReadAll;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

// ffprobe's packets of the stream: size and key flag, in decoding order.
struct Packet {
  int64_t iSize;
  bool bKey;
};
std::vector<Packet> ProbePackets(const TempDir& sDir) {
  int iStatus = 0;
  const std::string s = h264enc_test::RunCommand(
      "ffprobe -v error -f h264 -i '" + sDir.Path() + "/out.264' -show_entries packet=size,flags -of csv=p=0 2>&1",
      &iStatus);
  EXPECT_EQ(iStatus, 0) << s;
  std::vector<Packet> a;
  for (const std::string& sLine : Lines(s)) {
    Packet p = {0, false};
    const size_t c = sLine.find(',');
    if (c == std::string::npos) continue;
    p.iSize = atoll(sLine.substr(0, c).c_str());
    p.bKey = sLine.find('K', c) != std::string::npos;
    a.push_back(p);
  }
  return a;
}

int64_t DecodedFrames(const TempDir& sDir) {
  int iStatus = 0;
  const std::string s = h264enc_test::RunCommand("ffprobe -v error -f h264 -i '" + sDir.Path() +
                                                     "/out.264' -count_frames -select_streams v:0 -show_entries "
                                                     "stream=nb_read_frames -of csv=p=0 2>&1",
                                                 &iStatus);
  EXPECT_EQ(iStatus, 0) << s;
  return atoll(s.c_str());
}

// A detailed still (a deep view into the Mandelbrot set with film grain) panned across and zoomed
// in and out, sampled here: FFmpeg's zoompan would decode the still again for every frame.
bool MakePhotoPan(const TempDir& sDir, int32_t w, int32_t h, int32_t iFrames) {
  const int32_t W = 2 * w, H = 2 * h;
  int iStatus = 0;
  h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i mandelbrot=size=" +
                               std::to_string(W) + "x" + std::to_string(H) +
                               ":start_x=-0.7436438870371587:start_y=0.1318259042053119:start_scale=0.02:"
                               "maxiter=300,noise=alls=8 -frames:v 1 -pix_fmt yuv444p -f rawvideo -y '" +
                               sDir.Path() + "/still.yuv' 2>&1",
                           &iStatus);
  const std::vector<uint8_t> aStill = ReadAll(sDir.Path() + "/still.yuv");
  if (iStatus != 0 || aStill.size() != static_cast<size_t>(W) * H * 3) return false;
  std::vector<uint8_t> aOut;
  aOut.reserve(static_cast<size_t>(w) * h * 3 / 2 * iFrames);
  auto Sample = [&](int32_t k, double x, double y) {
    const uint8_t* p = aStill.data() + static_cast<size_t>(k) * W * H;
    const int32_t x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
    const double fx = x - x0, fy = y - y0;
    const int32_t x1 = x0 + 1 < W ? x0 + 1 : x0, y1 = y0 + 1 < H ? y0 + 1 : y0;
    const double v = (p[y0 * W + x0] * (1 - fx) + p[y0 * W + x1] * fx) * (1 - fy) +
                     (p[y1 * W + x0] * (1 - fx) + p[y1 * W + x1] * fx) * fy;
    return static_cast<uint8_t>(v + 0.5);
  };
  for (int32_t i = 0; i < iFrames; ++i) {
    // Still samples per output sample, and the window's top left.
    const double s = 0.6 + 0.15 * sin(i / 12.0);
    const double ox = i * 1.1 * w / iFrames, oy = i * 1.1 * h / iFrames;
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t pw = k == 0 ? w : w / 2, ph = k == 0 ? h : h / 2;
      const double m = k == 0 ? 1.0 : 2.0;
      for (int32_t y = 0; y < ph; ++y) {
        for (int32_t x = 0; x < pw; ++x) aOut.push_back(Sample(k, ox + (x * m + (m - 1) / 2) * s, oy + (y * m + (m - 1) / 2) * s));
      }
    }
  }
  return h264enc_test::WriteFile(sDir.Path() + "/in.yuv", aOut);
}

// A camera-like clip made by the ffmpeg CLI: the same kind of still, softened as by a lens, its
// window wandering and turning slightly (so motion is rarely whole samples) under moving grain.
bool MakeCameraClip(const TempDir& sDir, int32_t w, int32_t h, int32_t iFrames) {
  const std::string d = sDir.Path();
  const int32_t W = w + w / 4, H = h + h / 4;
  int iStatus = 0;
  h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i mandelbrot=size=" +
                               std::to_string(W) + "x" + std::to_string(H) +
                               ":start_x=-0.7436438870371587:start_y=0.1318259042053119:start_scale=0.02:"
                               "maxiter=300,gblur=sigma=1 -frames:v 1 -y '" + d + "/still.png' 2>&1",
                           &iStatus);
  if (iStatus != 0) return false;
  h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -loop 1 -framerate 30 -i '" + d +
                               "/still.png' -vf \"rotate=a='0.02*sin(n/40)',crop=" + std::to_string(w) + ":" +
                               std::to_string(h) + ":x='" + std::to_string(w / 8) + "*(1+sin(n/60))':y='" +
                               std::to_string(h / 8) + "*(1+sin(n/85))',noise=alls=4:allf=t\" -frames:v " +
                               std::to_string(iFrames) + " -pix_fmt yuv420p -f rawvideo -y '" + d + "/in.yuv' 2>&1",
                           &iStatus);
  return iStatus == 0 && ReadAll(d + "/in.yuv").size() == static_cast<size_t>(w) * h * 3 / 2 * iFrames;
}

double MeanPsnr(const StreamResult& r) {
  if (r.aPsnrY.empty()) return 0;
  return std::accumulate(r.aPsnrY.begin(), r.aPsnrY.end(), 0.0) / static_cast<double>(r.aPsnrY.size());
}

// Ten seconds at 30 frames a second; the bytes FFmpeg finds are within 10 % of the target. The
// baseline columns are this encoder's own figures at the time of writing (bytes over the ten
// seconds and mean luma PSNR of the coded pictures); the PSNR must not fall more than 1 dB below.
struct RateCase {
  const char* pKind;
  int32_t iWidth;
  int32_t iHeight;
  int32_t iBitrate;
  int64_t iBaselineBytes;
  double dBaselinePsnr;
};

void PrintTo(const RateCase& c, std::ostream* pOut) {
  *pOut << c.pKind << " " << c.iWidth << "x" << c.iHeight << " at " << c.iBitrate << " b/s";
}

class BitrateAccuracyTest : public testing::TestWithParam<RateCase> {};

TEST_P(BitrateAccuracyTest, TenSecondsWithinTenPercent) {
#if defined(__aarch64__)
  // Ten seconds of pictures outlast the suite's time limit under emulation; rate control is
  // portable code, checked natively, and the short streams below run here as well.
  GTEST_SKIP() << "ten-second streams run natively";
#endif
  const RateCase& c = GetParam();
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.iRCMode = h264enc::RC_BITRATE_MODE;
  o.iBitrate = c.iBitrate;
  o.iMinQp = 8;
  const int32_t kFrames = 300;
  if (std::string(c.pKind) == "photo") {
    ASSERT_TRUE(MakePhotoPan(sDir, c.iWidth, c.iHeight, kFrames));
    o.bKeepInput = true;
  }
  const StreamResult r = EncodeStream(sDir, c.pKind, c.iWidth, c.iHeight, 26, kFrames, o);
  ASSERT_TRUE(r.bOk);
  const std::vector<Packet> a = ProbePackets(sDir);
  int64_t iBytes = 0;
  for (const Packet& p : a) iBytes += p.iSize;
  int64_t iCoded = 0;
  for (int32_t b : r.aFrameBytes) iCoded += b;
  EXPECT_EQ(iBytes, iCoded);
  const int64_t iTarget = static_cast<int64_t>(c.iBitrate) * 10 / 8;
  int32_t iSkipped = 0;
  for (int32_t t : r.aFrameTypes) iSkipped += t == h264enc::videoFrameTypeSkipped;
  printf("%s %dx%d %d b/s: %lld bytes (target %lld, baseline %lld), %zu packets, %d skipped, mean PSNR %.2f dB "
         "(baseline %.2f)\n",
         c.pKind, c.iWidth, c.iHeight, c.iBitrate, static_cast<long long>(iBytes), static_cast<long long>(iTarget),
         static_cast<long long>(c.iBaselineBytes), a.size(), iSkipped, MeanPsnr(r), c.dBaselinePsnr);
  EXPECT_GE(iBytes, iTarget * 9 / 10);
  EXPECT_LE(iBytes, iTarget * 11 / 10);
  EXPECT_EQ(static_cast<int64_t>(a.size()), kFrames - iSkipped);
  EXPECT_GE(MeanPsnr(r), c.dBaselinePsnr - 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    SourcesAndRates, BitrateAccuracyTest,
    testing::Values(RateCase{"testsrc2", 320, 240, 300000, 375720, 37.15},
                    RateCase{"testsrc2", 320, 240, 1000000, 1259511, 50.43},
                    RateCase{"testsrc2", 640, 360, 4000000, 4965302, 59.17},
                    RateCase{"photo", 320, 240, 300000, 388664, 24.87},
                    RateCase{"photo", 320, 240, 1000000, 1259511, 36.05},
                    RateCase{"photo", 416, 240, 4000000, 4877768, 45.17}),
    [](const testing::TestParamInfo<RateCase>& i) {
      return std::string(i.param.pKind) + "_" + std::to_string(i.param.iBitrate / 1000) + "k";
    });

}  // namespace

namespace {

// CABAC, as every recording codes: the macroblock rate control must see the bits the arithmetic
// coder writes, or the picture's QP never rises and the rate overshoots (or, with frame skip,
// pictures are dropped to make up). Ten seconds of the panned photograph, one slice and four
// (each under its own macroblock control): the stream's bytes within iRatePercent of the
// target, no second of 30 pictures above iPeakPercent of the rate (the first carries the key
// frame, which keeps its one QP), at most iSkipPercent of the pictures skipped.
// Four slices without frame skip code long stretches of this clip at the top QP and still
// spend more than the rate there, so that case keeps the widest bounds.
struct CabacRateCase {
  uint32_t uiSliceMode;
  uint32_t uiSliceNum;
  bool bSkip;
  int32_t iRatePercent, iPeakPercent, iSkipPercent;
};

void PrintTo(const CabacRateCase& c, std::ostream* pOut) {
  *pOut << "slice mode " << c.uiSliceMode << ", " << c.uiSliceNum << " slices" << (c.bSkip ? "" : ", no skipping");
}

class CabacRateTest : public testing::TestWithParam<CabacRateCase> {};

TEST_P(CabacRateTest, TenSecondsOnTarget) {
#if defined(__aarch64__)
  GTEST_SKIP() << "ten-second streams run natively";
#endif
  const CabacRateCase& c = GetParam();
  const int32_t w = 320, h = 240, kFrames = 300, kBitrate = 400000;
  TempDir sDir;
  ASSERT_TRUE(MakePhotoPan(sDir, w, h, kFrames));
  StreamOptions o;
  o.bKeepInput = true;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.iRCMode = h264enc::RC_BITRATE_MODE;
  o.iBitrate = kBitrate;
  o.iMinQp = 8;
  o.iEntropyCodingModeFlag = 1;
  o.bEnableFrameSkip = c.bSkip;
  o.uiSliceMode = c.uiSliceMode;
  o.uiSliceNum = c.uiSliceNum;
  const StreamResult r = EncodeStream(sDir, "photo", w, h, 26, kFrames, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  int64_t iBytes = 0;
  for (const Packet& p : ProbePackets(sDir)) iBytes += p.iSize;
  int32_t iSkipped = 0;
  for (int32_t t : r.aFrameTypes) iSkipped += t == h264enc::videoFrameTypeSkipped;
  // The largest second, 30 pictures in a row.
  int64_t iPeak = 0;
  for (size_t i = 0; i + 30 <= r.aFrameBytes.size(); ++i) {
    int64_t iSecond = 0;
    for (size_t k = i; k < i + 30; ++k) iSecond += r.aFrameBytes[k];
    iPeak = std::max(iPeak, iSecond);
  }
  const int64_t iTarget = static_cast<int64_t>(kBitrate) * 10 / 8;
  printf("CABAC %s: %lld bytes (target %lld), peak second %lld bytes, %d skipped, mean PSNR %.2f dB\n",
         testing::PrintToString(c).c_str(), static_cast<long long>(iBytes), static_cast<long long>(iTarget),
         static_cast<long long>(iPeak), iSkipped, MeanPsnr(r));
  EXPECT_GE(iBytes, iTarget * (100 - c.iRatePercent) / 100);
  EXPECT_LE(iBytes, iTarget * (100 + c.iRatePercent) / 100);
  EXPECT_LE(iPeak, static_cast<int64_t>(kBitrate) / 8 * c.iPeakPercent / 100);
  EXPECT_LE(iSkipped, kFrames * c.iSkipPercent / 100);
  h264enc_test::ExpectDriftFree(sDir, r);
}

INSTANTIATE_TEST_SUITE_P(
    SlicesAndSkipping, CabacRateTest,
    testing::Values(CabacRateCase{h264enc::SM_SINGLE_SLICE, 1, false, 9, 170, 0},
                    CabacRateCase{h264enc::SM_SINGLE_SLICE, 1, true, 5, 165, 8},
                    CabacRateCase{h264enc::SM_FIXEDSLCNUM_SLICE, 4, false, 16, 215, 0},
                    CabacRateCase{h264enc::SM_FIXEDSLCNUM_SLICE, 4, true, 5, 180, 13}),
    [](const testing::TestParamInfo<CabacRateCase>& i) {
      return (i.param.uiSliceNum == 1 ? std::string("OneSlice") : std::to_string(i.param.uiSliceNum) + "Slices") +
             (i.param.bSkip ? "" : "_noskip");
    });

// A recording as the camera path configures it: portrait 720x1280 at 30 pictures a second, one
// CABAC slice, 2 Mb/s with a 4 Mb/s maximum, a key frame every two seconds, the whole QP range,
// no pre-processing; ten seconds of the camera-like clip; and beside it CAVLC and four slices.
// The key frames of this clip cost about eleven pictures' worth of bits against a target of four,
// and in bitrate mode a key frame keeps its one QP. Without frame skip the budget of the pictures
// after it starts with that excess taken off; with frame skip the skip buffer pays it back by
// skipping about a tenth of the pictures. Either way the total holds the rate and the second
// holding a key frame stays below 1.5 times the rate.
struct RecordingCase {
  bool bCabac;
  uint32_t uiSlices;
  bool bSkip;
  int32_t iRatePercent, iSkipPercent;
  double fPeak;  // highest one-second rate, times the target
};

std::string CaseName(const RecordingCase& c) {
  return std::string(c.bCabac ? "Cabac" : "Cavlc") + (c.uiSlices > 1 ? "Slices" : "OneSlice") +
         (c.bSkip ? "Skip" : "NoSkip");
}

void PrintTo(const RecordingCase& c, std::ostream* pOut) { *pOut << CaseName(c); }

class RecordingRateTest : public testing::TestWithParam<RecordingCase> {};

TEST_P(RecordingRateTest, TenSecondsOnTarget) {
#if defined(__aarch64__)
  GTEST_SKIP() << "ten-second streams run natively";
#endif
  const RecordingCase& c = GetParam();
  const bool bSkip = c.bSkip;
  const int32_t w = 720, h = 1280, kFrames = 300, kBitrate = 2000000;
  TempDir sDir;
  ASSERT_TRUE(MakeCameraClip(sDir, w, h, kFrames));
  StreamOptions o;
  o.bKeepInput = true;
  o.uiIntraPeriod = 60;
  o.iLoopFilterDisableIdc = 0;
  o.iRCMode = h264enc::RC_BITRATE_MODE;
  o.iBitrate = kBitrate;
  o.iMaxBitrate = 2 * kBitrate;
  o.iMinQp = 1;
  o.iMaxQp = 51;
  o.iEntropyCodingModeFlag = c.bCabac ? 1 : 0;
  if (c.uiSlices > 1) {
    o.uiSliceMode = h264enc::SM_FIXEDSLCNUM_SLICE;
    o.uiSliceNum = c.uiSlices;
  }
  o.bEnableFrameSkip = bSkip;
  o.bEnableAdaptiveQuant = false;
  o.bEnableBackgroundDetection = false;
  o.bEnableSceneChangeDetect = false;
  const StreamResult r = EncodeStream(sDir, "photo", w, h, 26, kFrames, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  const std::vector<Packet> a = ProbePackets(sDir);
  int64_t iBytes = 0, iKeyBytes = 0;
  int32_t iKeys = 0;
  for (const Packet& p : a) {
    iBytes += p.iSize;
    iKeys += p.bKey;
    iKeyBytes += p.bKey ? p.iSize : 0;
  }
  int32_t iSkipped = 0;
  for (int32_t t : r.aFrameTypes) iSkipped += t == h264enc::videoFrameTypeSkipped;
  int64_t iPeak = 0;
  for (size_t i = 0; i + 30 <= r.aFrameBytes.size(); ++i) {
    int64_t iSecond = 0;
    for (size_t k = i; k < i + 30; ++k) iSecond += r.aFrameBytes[k];
    iPeak = std::max(iPeak, iSecond);
  }
  const int64_t iTarget = static_cast<int64_t>(kBitrate) * 10 / 8;
  const double fAverageBytes = kBitrate / 8.0 / 30;
  printf("recording %s: %lld bytes (%.1f %% of the target), peak second %.2f times the rate, %d skipped, %d key "
         "frames of %.1f average pictures each, mean PSNR %.2f dB\n",
         CaseName(c).c_str(), static_cast<long long>(iBytes), 100.0 * iBytes / iTarget,
         static_cast<double>(iPeak) * 8 / kBitrate, iSkipped, iKeys,
         iKeys > 0 ? static_cast<double>(iKeyBytes) / iKeys / fAverageBytes : 0.0, MeanPsnr(r));
  EXPECT_EQ(iKeys, 5);
  EXPECT_GE(iBytes, iTarget * (100 - c.iRatePercent) / 100);
  EXPECT_LE(iBytes, iTarget * (100 + c.iRatePercent) / 100);
  EXPECT_LE(static_cast<double>(iPeak) * 8 / kBitrate, c.fPeak);
  EXPECT_LE(iSkipped, kFrames * c.iSkipPercent / 100);
  EXPECT_EQ(static_cast<int64_t>(a.size()), kFrames - iSkipped);
}

INSTANTIATE_TEST_SUITE_P(FrameSkip, RecordingRateTest,
                         testing::Values(RecordingCase{true, 1, false, 5, 0, 1.5}, RecordingCase{true, 1, true, 5, 12, 1.5},
                                         RecordingCase{false, 1, false, 5, 0, 1.5}, RecordingCase{false, 1, true, 5, 12, 1.5},
                                         RecordingCase{true, 4, false, 5, 0, 1.5}, RecordingCase{true, 4, true, 5, 12, 1.5},
                                         RecordingCase{false, 4, false, 5, 0, 1.5}, RecordingCase{false, 4, true, 5, 12, 1.5}),
                         [](const testing::TestParamInfo<RecordingCase>& i) { return CaseName(i.param); });

}  // namespace

namespace {

// At a rate far below what the pictures need, P pictures are skipped: a skipped picture has no
// layers and no bytes, and FFmpeg decodes exactly the coded ones.
TEST(RateControlStreamTest, TinyBitratesSkipPictures) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.iRCMode = h264enc::RC_BITRATE_MODE;
  o.iBitrate = 20000;
  const StreamResult r = EncodeStream(sDir, "testsrc2", 320, 240, 26, 90, o);
  ASSERT_TRUE(r.bOk);
  int32_t iSkipped = 0;
  for (size_t i = 0; i < r.aFrameTypes.size(); ++i) {
    if (r.aFrameTypes[i] != h264enc::videoFrameTypeSkipped) continue;
    ++iSkipped;
    EXPECT_EQ(r.aFrameBytes[i], 0) << i;
  }
  EXPECT_GT(iSkipped, 30);
  EXPECT_EQ(r.aFrameTypes[0], h264enc::videoFrameTypeIDR);
  EXPECT_EQ(DecodedFrames(sDir), 90 - iSkipped);
  EXPECT_EQ(static_cast<int64_t>(ProbePackets(sDir).size()), 90 - iSkipped);
}

// Two sources joined: the first picture of the second is a key frame, and no other picture after
// the first is one.
TEST(RateControlStreamTest, SceneCutGivesAKeyFrame) {
  TempDir sDir;
  const int32_t w = 320, h = 240, kCut = 40, kFrames = 70;
  int iStatus = 0;
  for (const char* pKind : {"testsrc2", "mandelbrot"}) {
    h264enc_test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i " + std::string(pKind) +
                                 "=size=320x240 -frames:v " + std::to_string(std::string(pKind) == "testsrc2" ? kCut : kFrames - kCut) +
                                 " -pix_fmt yuv420p -f rawvideo -y '" + sDir.Path() + "/" + pKind + ".yuv' 2>&1",
                             &iStatus);
    ASSERT_EQ(iStatus, 0);
  }
  std::vector<uint8_t> aIn = ReadAll(sDir.Path() + "/testsrc2.yuv");
  const std::vector<uint8_t> aSecond = ReadAll(sDir.Path() + "/mandelbrot.yuv");
  aIn.insert(aIn.end(), aSecond.begin(), aSecond.end());
  ASSERT_TRUE(h264enc_test::WriteFile(sDir.Path() + "/in.yuv", aIn));
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.iRCMode = h264enc::RC_BITRATE_MODE;
  o.iBitrate = 1000000;
  o.bKeepInput = true;
  const StreamResult r = EncodeStream(sDir, "cut", w, h, 26, kFrames, o);
  ASSERT_TRUE(r.bOk);
  ASSERT_EQ(r.aFrameTypes.size(), static_cast<size_t>(kFrames));
  for (int32_t i = 0; i < kFrames; ++i) {
    if (r.aFrameTypes[i] == h264enc::videoFrameTypeSkipped) continue;
    EXPECT_EQ(r.aFrameTypes[i] == h264enc::videoFrameTypeIDR, i == 0 || i == kCut) << i;
  }
  // FFmpeg sees the same key frames.
  const std::vector<Packet> a = ProbePackets(sDir);
  int32_t iKeys = 0;
  for (const Packet& p : a) iKeys += p.bKey;
  EXPECT_EQ(iKeys, 2);
  EXPECT_EQ(static_cast<int64_t>(a.size()), DecodedFrames(sDir));
}

// Filler makes up for pictures far below the average rate: a layer record of its own, not a
// video layer, holding one filler unit, and the stream still decodes to its coded pictures.
TEST(RateControlStreamTest, PaddingAddsFillerRecords) {
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.iRCMode = h264enc::RC_BITRATE_MODE;
  o.iBitrate = 2000000;
  o.iPaddingFlag = 1;
  const int32_t kFrames = 60;
  const StreamResult r = EncodeStream(sDir, "testsrc2", 160, 128, 26, kFrames, o);
  ASSERT_TRUE(r.bOk);
  const std::vector<uint8_t> aBs = ReadAll(sDir.Path() + "/out.264");
  int32_t iFillers = 0;
  for (size_t i = 0; i + 3 < aBs.size(); ++i) {
    if (aBs[i] == 0 && aBs[i + 1] == 0 && aBs[i + 2] == 1 && (aBs[i + 3] & 0x1f) == 12) ++iFillers;
  }
  EXPECT_GT(iFillers, 10);
  int64_t iBytes = 0;
  for (int32_t b : r.aFrameBytes) iBytes += b;
  // Two seconds: the filler brings the stream up to the rate.
  EXPECT_GE(iBytes, 2000000 * 2 / 8 * 9 / 10);
  EXPECT_EQ(DecodedFrames(sDir), kFrames);
}

}  // namespace

namespace {

// Every rate-control mode, with the defaults' background detection and adaptive quantisation
// (QPs that change from macroblock to macroblock), decodes to the reconstruction.
struct ModeCase {
  const char* pKind;
  int32_t iMode, iBitrate;
  bool bSkip;
};

void PrintTo(const ModeCase& c, std::ostream* pOut) {
  *pOut << c.pKind << " mode " << c.iMode << " at " << c.iBitrate << " b/s" << (c.bSkip ? "" : " without skipping");
}

std::string ModeName(int32_t iMode) {
  static const char* const kNames[] = {"off", "quality", "bitrate", "buffer", "timestamp"};
  return iMode >= -1 && iMode <= 3 ? kNames[iMode + 1] : std::to_string(iMode);
}

class RateControlModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(RateControlModeTest, DecodesToTheReconstruction) {
  const ModeCase& c = GetParam();
  TempDir sDir;
  StreamOptions o;
  o.uiIntraPeriod = 0;
  o.iLoopFilterDisableIdc = 0;
  o.iRCMode = c.iMode;
  o.iBitrate = c.iBitrate;
  o.bEnableFrameSkip = c.bSkip;
  const StreamResult r = EncodeStream(sDir, c.pKind, 176, 144, 26, 40, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  h264enc_test::ExpectDriftFree(sDir, r);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RateControlModeTest,
    testing::Values(ModeCase{"testsrc2", h264enc::RC_QUALITY_MODE, 500000, true},
                    ModeCase{"pan", h264enc::RC_BITRATE_MODE, 300000, true},
                    ModeCase{"testsrc2", h264enc::RC_BITRATE_MODE, 150000, false},
                    ModeCase{"pan", h264enc::RC_BUFFER_MODE, 500000, true},
                    ModeCase{"testsrc2", h264enc::RC_TIMESTAMP_MODE, 300000, true}),
    [](const testing::TestParamInfo<ModeCase>& i) {
      return std::string(i.param.pKind) + "_" + ModeName(i.param.iMode) + (i.param.bSkip ? "" : "_noskip");
    });

}  // namespace
