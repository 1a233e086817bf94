// Screen content with the extensions off: text-like pages scrolled by a time-dependent crop under
// a static toolbar, a UI-like scene with a small moving part, and switches between them, all
// made by the ffmpeg CLI. FFmpeg decodes every stream to the encoder's reconstruction dump.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "h264enc/core/encoding_test_util.h"

namespace {

using h264enc_test::EncodeStream;
using h264enc_test::ExpectDriftFree;
using h264enc_test::RunCommand;
using h264enc_test::StreamOptions;
using h264enc_test::StreamResult;
using h264enc_test::TempDir;

void Ffmpeg(const std::string& sArgs) {
  int iStatus = 0;
  const std::string sOut = RunCommand("ffmpeg -nostdin -hide_banner -loglevel error " + sArgs + " 2>&1", &iStatus);
  EXPECT_EQ(iStatus, 0) << sOut;
}

// dir/in.yuv: w x h, three scenes: a page scrolling down, a UI scene, the page scrolling back up.
void MakeScreenInput(const TempDir& d, int32_t w, int32_t h, int32_t iScroll, int32_t iFrames[3]) {
  const std::string p = d.Path() + "/";
  const std::string sW = std::to_string(w), sH = std::to_string(h);
  const int32_t iBar = 32, iPageH = 4 * h;
  Ffmpeg("-f lavfi -i \"cellauto=s=" + sW + "x" + std::to_string(iPageH) +
         ":rule=110:full=1:random_seed=5:ratio=0.3,format=gray\" -frames:v 1 -y '" + p + "page.png'");
  Ffmpeg("-f lavfi -i smptebars=s=" + sW + "x" + std::to_string(iBar) + " -frames:v 1 -y '" + p + "bar.png'");
  const std::string sVisible = std::to_string(h - iBar);
  const std::string sMaxY = std::to_string(iPageH - (h - iBar));
  const std::string sStep = std::to_string(iScroll);
  // Toolbar on top, the page below it moved by the crop.
  Ffmpeg("-loop 1 -i '" + p + "page.png' -loop 1 -i '" + p + "bar.png' -filter_complex \"[0]crop=" + sW + ":" +
         sVisible + ":0:'min(n*" + sStep + "," + sMaxY + ")'[d];[1][d]vstack,format=yuv420p\" -frames:v " +
         std::to_string(iFrames[0]) + " -f rawvideo -y '" + p + "s0.yuv'");
  // Window-like boxes on a flat desktop, a small cursor box moving over it.
  Ffmpeg("-f lavfi -i \"color=c=0x304050:s=" + sW + "x" + sH +
         ",drawbox=x=16:y=16:w=" + std::to_string(w / 2) + ":h=" + std::to_string(h / 2) +
         ":color=white:t=fill,drawbox=x=24:y=24:w=" + std::to_string(w / 3) +
         ":h=8:color=0x2050c0:t=fill,drawbox=x=" + std::to_string(w / 2) + ":y=" + std::to_string(h / 2) +
         ":w=" + std::to_string(w / 3) + ":h=" + std::to_string(h / 3) +
         ":color=0xe0e0e0:t=fill\" -f lavfi -i color=c=black:s=12x12 -filter_complex \"[0][1]overlay=x='20+n*6':y=" +
         std::to_string(h - 40) + ":shortest=1,format=yuv420p\" -frames:v " + std::to_string(iFrames[1]) +
         " -f rawvideo -y '" + p + "s1.yuv'");
  // The page again, now scrolled up from further down.
  Ffmpeg("-loop 1 -i '" + p + "page.png' -loop 1 -i '" + p + "bar.png' -filter_complex \"[0]crop=" + sW + ":" +
         sVisible + ":0:'max(" + sMaxY + "-n*" + sStep + ",0)'[d];[1][d]vstack,format=yuv420p\" -frames:v " +
         std::to_string(iFrames[2]) + " -f rawvideo -y '" + p + "s2.yuv'");
  int iStatus = 0;
  RunCommand("cat '" + p + "s0.yuv' '" + p + "s1.yuv' '" + p + "s2.yuv' > '" + p + "in.yuv'", &iStatus);
  EXPECT_EQ(iStatus, 0);
}

TEST(ScreenEncodingTest, ScrolledPagesAndScenesDecodeToTheReconstruction) {
  struct Case {
    int32_t w, h, iScroll;
    int32_t iEntropy, iRc, iLoopFilterIdc, iComplexity;
  } aCases[] = {
      {320, 240, 8, 0, h264enc::RC_DISABLED_MODE, 0, 1},
      {320, 240, 5, 1, h264enc::RC_BITRATE_MODE, 0, 0},
      {176, 144, 16, 1, h264enc::RC_DISABLED_MODE, 1, 2},
      {200, 120, 3, 0, h264enc::RC_QUALITY_MODE, 0, 1},  // not a whole number of macroblocks wide
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " scroll " + std::to_string(c.iScroll) +
                 " entropy " + std::to_string(c.iEntropy) + " rc " + std::to_string(c.iRc));
    TempDir sDir;
    int32_t aFrames[3] = {12, 8, 10};
    MakeScreenInput(sDir, c.w, c.h, c.iScroll, aFrames);
    StreamOptions o;
    o.iUsageType = 1;
    o.bKeepInput = true;
    o.uiIntraPeriod = 0;
    o.iLoopFilterDisableIdc = c.iLoopFilterIdc;
    o.iEntropyCodingModeFlag = c.iEntropy;
    o.iRCMode = c.iRc;
    o.iBitrate = 600000;
    o.bEnableFrameSkip = false;
    o.iComplexityMode = c.iComplexity;
    const int32_t iTotal = aFrames[0] + aFrames[1] + aFrames[2];
    const StreamResult r = EncodeStream(sDir, "", c.w, c.h, 26, iTotal, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    ASSERT_EQ(r.aFrameTypes.size(), static_cast<size_t>(iTotal));
    ExpectDriftFree(sDir, r);
    // At a fixed QP the macroblocks that only moved with the scroll cost next to nothing; coded
    // as camera content the same pictures take several times the bytes.
    if (c.iRc == h264enc::RC_DISABLED_MODE) {
      StreamOptions oCamera = o;
      oCamera.iUsageType = 0;
      TempDir sCameraDir;
      int iStatus = 0;
      RunCommand("cp '" + sDir.Path() + "/in.yuv' '" + sCameraDir.Path() + "/in.yuv'", &iStatus);
      ASSERT_EQ(iStatus, 0);
      const StreamResult rc = EncodeStream(sCameraDir, "", c.w, c.h, 26, iTotal, oCamera);
      ASSERT_TRUE(rc.bOk);
      int64_t iScreen = 0, iCamera = 0;
      for (int32_t b : r.aFrameBytes) iScreen += b;
      for (int32_t b : rc.aFrameBytes) iCamera += b;
      EXPECT_LT(2 * iScreen, iCamera);
    }
  }
}

// Over a lossless link with long-term references every reference is a long-term picture: a
// scene that comes back is coded against the picture of its first showing, named by its
// long-term number, and the pictures marked in between replace the oldest ones at their indices.
TEST(ScreenEncodingTest, ReturningScenesReferenceTheirLongTermPictures) {
  struct Case {
    int32_t iTemporalLayers, iEntropy, iSlices, iThreads;
  } aCases[] = {{1, 0, 1, 1}, {2, 1, 1, 1}, {1, 1, 4, 2}};
  const int32_t w = 176, h = 112;
  for (const Case& c : aCases) {
    SCOPED_TRACE("temporal layers " + std::to_string(c.iTemporalLayers) + " entropy " + std::to_string(c.iEntropy) +
                 " slices " + std::to_string(c.iSlices));
    TempDir sDir;
    const std::string p = sDir.Path() + "/";
    const std::string sSize = std::to_string(w) + "x" + std::to_string(h);
    Ffmpeg("-f lavfi -i testsrc=s=" + sSize + ":r=30 -frames:v 10 -pix_fmt yuv420p -f rawvideo -y '" + p + "a.yuv'");
    Ffmpeg("-f lavfi -i smptebars=s=" + sSize + " -f lavfi -i color=c=white:s=10x10 -filter_complex "
           "\"[0][1]overlay=x='n*4':y=20\" -frames:v 8 -pix_fmt yuv420p -f rawvideo -y '" + p + "b.yuv'");
    Ffmpeg("-f lavfi -i mandelbrot=s=" + sSize + " -frames:v 4 -pix_fmt yuv420p -f rawvideo -y '" + p + "c.yuv'");
    const std::vector<uint8_t> a = h264enc_test::ReadAll(p + "a.yuv"), b = h264enc_test::ReadAll(p + "b.yuv"),
                               cc = h264enc_test::ReadAll(p + "c.yuv");
    const size_t iPic = static_cast<size_t>(w) * h * 3 / 2;
    ASSERT_EQ(a.size(), 10 * iPic);
    ASSERT_EQ(b.size(), 8 * iPic);
    ASSERT_EQ(cc.size(), 4 * iPic);
    // Scenes: a 0-4, b 0-3, a 5-9, c, b 4-7. Each scene's pictures: [first, count).
    struct Part {
      const std::vector<uint8_t>* pSrc;
      int32_t iFirst, iCount;
    } aParts[] = {{&a, 0, 5}, {&b, 0, 4}, {&a, 5, 5}, {&cc, 0, 4}, {&b, 4, 4}};
    std::vector<uint8_t> aIn;
    for (const Part& s : aParts) {
      aIn.insert(aIn.end(), s.pSrc->begin() + s.iFirst * iPic, s.pSrc->begin() + (s.iFirst + s.iCount) * iPic);
    }
    FILE* f = fopen((p + "in.yuv").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(aIn.data(), 1, aIn.size(), f);
    fclose(f);
    const int32_t iTotal = static_cast<int32_t>(aIn.size() / iPic);
    StreamOptions o;
    o.iUsageType = 1;
    o.bKeepInput = true;
    o.uiIntraPeriod = 0;
    o.iLoopFilterDisableIdc = 0;
    o.iEntropyCodingModeFlag = c.iEntropy;
    o.iTemporalLayerNum = c.iTemporalLayers;
    o.bEnableLongTermReference = true;
    o.bIsLosslessLink = true;
    if (c.iSlices > 1) {
      // Every slice carries the same marking and reordering.
      o.uiSliceMode = h264enc::SM_FIXEDSLCNUM_SLICE;
      o.uiSliceNum = static_cast<uint32_t>(c.iSlices);
      o.iThreads = c.iThreads;
    }
    const StreamResult r = EncodeStream(sDir, "", w, h, 28, iTotal, o);
    ASSERT_TRUE(r.bOk);
    for (int32_t v : r.aResults) ASSERT_EQ(v, 0);
    ASSERT_EQ(r.aFrameTypes.size(), static_cast<size_t>(iTotal));
    EXPECT_EQ(r.aFrameTypes[0], h264enc::videoFrameTypeIDR);
    for (int32_t i = 1; i < iTotal; ++i) EXPECT_EQ(r.aFrameTypes[i], h264enc::videoFrameTypePred) << i;
    ExpectDriftFree(sDir, r);
    // The first picture of the returning scene refers back to the scene's first showing.
    const auto ExpectRefersInto = [&](int32_t iPicture, int32_t iFrom, int32_t iTo) {
      const int32_t iRefPoc = r.aInfos[iPicture].iRefPoc;
      bool bInto = false;
      for (int32_t k = iFrom; k < iTo; ++k) bInto |= r.aInfos[k].iCurPoc == iRefPoc;
      EXPECT_TRUE(bInto) << "picture " << iPicture << " refers to poc " << iRefPoc;
    };
    ExpectRefersInto(9, 0, 5);
  }
}

}  // namespace
