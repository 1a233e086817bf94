// Temporal-zero promotion: the marking bit inserted into slices that left it out, and a scene
// change at a picture of temporal id 1 under bitrate control that turns the picture into a
// base-layer reference, in streams FFmpeg decodes to the dump; never with sample adaptive offset.
#include "h264enc/core/temporal_promotion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h264enc/core/encoding_test_util.h"

namespace {

using h264enc_test::EncodeStream;
using h264enc_test::RunCommand;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

std::string Bits(const std::vector<uint8_t>& a, int32_t n) {
  std::string s;
  for (int32_t i = 0; i < n; ++i) s += ((a[i / 8] >> (7 - i % 8)) & 1) != 0 ? '1' : '0';
  return s;
}

TEST(TemporalPromotionTest, MarkingBitGoesIntoTheHeader) {
  struct Case {
    const char* pName;
    std::vector<uint8_t> aIn;
    int32_t iAt, iHeaderEnd;
    bool bCabac;
    std::string sOut;
  };
  const Case kCases[] = {
      // CABAC: header 101101 then two alignment ones, then the coder's bytes: 101 0 101 1.
      {"cabac, alignment bits left", {0xB7, 0x5A}, 3, 6, true, "1010101101011010"},
      // CABAC: header of exactly one byte; a 0xFF byte makes room: 1010 0 0101 and seven ones.
      {"cabac, aligned header", {0xA5, 0x5A}, 4, 8, true, "101000101111111101011010"},
      // CAVLC: data 11001010 and the stop bit; all of it moves on, the padding shrinks.
      {"cavlc, padding left", {0xCA, 0x80}, 2, 4, false, "1100010101000000"},
      // CAVLC: the stop bit ends a byte; a new byte takes it.
      {"cavlc, stop bit at a byte end", {0xCB}, 1, 3, false, "1010010110000000"},
  };
  for (const Case& k : kCases) {
    std::vector<uint8_t> a = k.aIn;
    a.resize(a.size() + 1, 0x77);
    int32_t n = static_cast<int32_t>(k.aIn.size());
    h264enc::InsertMarkingBit(a.data(), &n, k.iAt, k.iHeaderEnd, k.bCabac);
    EXPECT_EQ(n * 8, static_cast<int32_t>(k.sOut.size())) << k.pName;
    EXPECT_EQ(Bits(a, n * 8), k.sOut) << k.pName;
  }
}

// dir/in.yuv: 10 pictures of one scene, then 8 of a very different one.
void MakeSceneCut(const TempDir& d, int32_t w, int32_t h) {
  int iStatus = 0;
  const std::string p = d.Path() + "/", s = std::to_string(w) + "x" + std::to_string(h);
  std::string sOut = RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i color=c=0x406080:s=" + s +
                                    " -frames:v 9 -pix_fmt yuv420p -f rawvideo -y '" + p + "a.yuv' 2>&1 && "
                                    "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i mandelbrot=s=" + s +
                                    " -frames:v 9 -pix_fmt yuv420p -f rawvideo -y '" + p + "b.yuv' 2>&1 && cat '" + p +
                                    "a.yuv' '" + p + "b.yuv' > '" + p + "in.yuv'",
                                &iStatus);
  ASSERT_EQ(iStatus, 0) << sOut;
}

// nal_ref_idc of every slice unit, in order.
std::vector<int32_t> SliceRefIdcs(const TempDir& d) {
  const std::vector<uint8_t> a = h264enc_test::ReadAll(d.Path() + "/out.264");
  std::vector<int32_t> v;
  for (const std::vector<uint8_t>& n : h264enc_test::SplitAnnexB(a.data(), a.size())) {
    if ((n[0] & 31) == 1 || (n[0] & 31) == 5) v.push_back(n[0] >> 5);
  }
  return v;
}

TEST(TemporalPromotionTest, SceneChangeAtTemporalLayerOneBecomesAReference) {
  for (int32_t iEntropy = 0; iEntropy <= 1; ++iEntropy) {
    SCOPED_TRACE(iEntropy != 0 ? "CABAC" : "CAVLC");
    TempDir sDir;
    MakeSceneCut(sDir, 160, 96);
    h264enc_test::LogCapture sLog;
    StreamOptions o;
    o.bKeepInput = true;
    o.uiIntraPeriod = 0;
    o.iLoopFilterDisableIdc = 0;
    o.iEntropyCodingModeFlag = iEntropy;
    o.iTemporalLayerNum = 2;
    o.iRCMode = h264enc::RC_BITRATE_MODE;
    o.iBitrate = 300000;
    o.bEnableFrameSkip = false;
    o.bEnableSceneChangeDetect = false;
    o.bSceneChangeT0 = true;
    o.pLog = &sLog;
    const StreamResult r = EncodeStream(sDir, "", 160, 96, 26, 18, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    EXPECT_EQ(sLog.Count("changed t1 to t0"), 1);
    // Picture 9 (temporal id 1 by position) opens the new scene and is kept as a reference;
    // the group starts again from it.
    const std::vector<int32_t> aRef = SliceRefIdcs(sDir);
    ASSERT_EQ(aRef.size(), 18u);
    EXPECT_EQ(aRef[8], 3);
    EXPECT_EQ(aRef[9], 3);
    EXPECT_EQ(aRef[10], 0);
    EXPECT_EQ(aRef[11], 3);
    h264enc_test::ExpectDriftFree(sDir, r);
  }
}

// With sample adaptive offset the slice already said that no offsets follow for temporal id 1:
// the picture stays where it is.
TEST(TemporalPromotionTest, NoPromotionWithSampleAdaptiveOffset) {
  TempDir sDir;
  MakeSceneCut(sDir, 160, 96);
  h264enc_test::LogCapture sLog;
  StreamOptions o;
  o.bKeepInput = true;
  o.uiIntraPeriod = 0;
  o.iEntropyCodingModeFlag = 1;
  o.iTemporalLayerNum = 2;
  o.iRCMode = h264enc::RC_BITRATE_MODE;
  o.iBitrate = 300000;
  o.bEnableFrameSkip = false;
  o.bEnableSceneChangeDetect = false;
  o.bSceneChangeT0 = true;
  o.bEnableNsSao = true;
  o.pLog = &sLog;
  const StreamResult r = EncodeStream(sDir, "", 160, 96, 26, 18, o);
  ASSERT_TRUE(r.bOk);
  for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
  EXPECT_EQ(sLog.Count("to t0"), 0);
  const std::vector<int32_t> aRef = SliceRefIdcs(sDir);
  ASSERT_EQ(aRef.size(), 18u);
  for (size_t i = 1; i < aRef.size(); i += 2) EXPECT_EQ(aRef[i], 0) << i;
}

}  // namespace
