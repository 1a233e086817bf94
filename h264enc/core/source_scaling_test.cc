// Inputs larger than the coded layer are scaled down keeping their aspect, and the denoise
// switch filters what is coded.
#include "h264enc/core/source_scaling.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "h264enc/analysis/denoiser.h"
#include "h264enc/analysis/downscaler.h"
#include "h264enc/core/bitstream_test_util.h"
#include "h264enc/core/encoding_test_util.h"

namespace {

using h264enc_test::ReadAll;
using h264enc_test::RunCommand;
using h264enc_test::TempDir;

// Checks the source scaler and the denoise switch by what a decoder gets back. One test compares
// computed sizes with a table. The other two make raw pictures with FFmpeg through Make, code them
// with EncodeAndDecode, and compare the decoded planes with a reference built separately from the
// same source. The files of a run share one TempDir, so the source has to be made before a later
// step reads it.
TEST(SourceScalingTest, ScaledSizesKeepTheAspect) {
  // iWi x iHi is the input, iWd x iHd the layer it must fit in, and w x h the expected picture.
  struct Case {
    int32_t iWi, iHi, iWd, iHd, w, h;
  };
  // 128x96 into 64x32 is limited by its height: 128 * 32 / 96 = 42.67, which becomes the even
  // width 42. For 1000x16 into 8x8 the exact height would be 0.128, and the expected result is 4.
  const Case kCases[] = {
      {1280, 720, 640, 360, 640, 360}, {128, 96, 64, 32, 42, 32}, {96, 128, 64, 64, 48, 64},
      {1000, 16, 8, 8, 8, 4},          {1920, 1080, 640, 480, 640, 360},
  };
  for (const Case& c : kCases) {
    int32_t w = 0, h = 0;
    h264enc::ScaledLayerSize(c.iWi, c.iHi, c.iWd, c.iHd, &w, &h);
    EXPECT_EQ(w, c.w) << c.iWi << "x" << c.iHi;
    EXPECT_EQ(h, c.h) << c.iWi << "x" << c.iHi;
  }
}

// Encodes the raw input (iw x ih) into a layer of lw x lh at QP iQp; the decoded pictures.
std::vector<uint8_t> EncodeAndDecode(const TempDir& sDir, const std::vector<uint8_t>& aIn, int32_t iw, int32_t ih,
                                     int32_t lw, int32_t lh, int32_t iQp, bool bDenoise, int32_t iFrames) {
  h264enc::CKestH264SVCEncoder* p = nullptr;
  EXPECT_EQ(h264enc::CreateH264Encoder(&p), 0);
  h264enc_test::EncoderPtr pEnc(p);
  h264enc::SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = lw;
  e.iPicHeight = lh;
  e.fMaxFrameRate = 30;
  // Without rate control the QP given below stays in force, so the callers' error limits can rely
  // on it.
  e.iRCMode = h264enc::RC_DISABLED_MODE;
  // An intra period of 1 keeps errors from building up over pictures.
  e.uiIntraPeriod = 1;
  e.bEnableDenoise = bDenoise;
  e.iSpatialLayerNum = 1;
  e.sSpatialLayers[0].iVideoWidth = lw;
  e.sSpatialLayers[0].iVideoHeight = lh;
  e.sSpatialLayers[0].fFrameRate = 30;
  e.sSpatialLayers[0].iDLayerQp = iQp;
  EXPECT_EQ(pEnc->InitializeExt(&e), 0);
  const std::string sOut = sDir.Path() + "/out.264";
  FILE* f = fopen(sOut.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  // An ASSERT cannot be used in a function that returns a value; the empty result fails the
  // caller's size check instead.
  if (f == nullptr) return {};
  const size_t iFrame = static_cast<size_t>(iw) * ih * 3 / 2;
  for (int32_t i = 0; i < iFrames; ++i) {
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = iw;
    s.iPicHeight = ih;
    s.iStride[0] = iw;
    s.iStride[1] = s.iStride[2] = iw / 2;
    s.pData[0] = const_cast<uint8_t*>(aIn.data()) + iFrame * i;
    // The planes lie back to back: at 128x96, Cb starts at byte 12288 and Cr at 15360 of each
    // picture.
    s.pData[1] = s.pData[0] + static_cast<size_t>(iw) * ih;
    s.pData[2] = s.pData[1] + static_cast<size_t>(iw) * ih / 4;
    s.uiPictureTimeStamp = i * 33;
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    EXPECT_EQ(pEnc->EncodeFrame(&s, &sInfo), 0);
    for (int32_t l = 0; l < sInfo.iLayerNum; ++l) {
      int32_t n = 0;
      // The NAL units of a layer lie one after another in pBsBuf, so the sum of their lengths is
      // the size to write.
      for (int32_t k = 0; k < sInfo.asLayerOutput[l].iNalCount; ++k) n += sInfo.asLayerOutput[l].pNalLengthInByte[k];
      fwrite(sInfo.asLayerOutput[l].pBsBuf, 1, static_cast<size_t>(n), f);
    }
  }
  // Closing flushes the buffered bytes, which must be on disk before the decoder reads the file.
  fclose(f);
  return h264enc_test::Decode(sDir);
}

// Leaves src.yuv in sDir as well as returning it, since a test may feed the file to FFmpeg again.
// sFilter enters the command unquoted and so must be a single shell word.
std::vector<uint8_t> Make(const TempDir& sDir, const std::string& sFilter, int32_t iFrames) {
  int iStatus = 0;
  RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i " + sFilter + " -frames:v " +
                 std::to_string(iFrames) + " -pix_fmt yuv420p -f rawvideo -y '" + sDir.Path() + "/src.yuv' 2>&1",
             &iStatus);
  EXPECT_EQ(iStatus, 0);
  return ReadAll(sDir.Path() + "/src.yuv");
}

// 128x96 into a 64x32 layer: 42x32 of picture, black to the right.
TEST(SourceScalingTest, LargerInputIsScaledAndPadded) {
  TempDir sDir;
  const std::vector<uint8_t> aIn = Make(sDir, "testsrc2=size=128x96", 2);
  ASSERT_EQ(aIn.size(), 128u * 96 * 3 / 2 * 2);
  const std::vector<uint8_t> aDec = EncodeAndDecode(sDir, aIn, 128, 96, 64, 32, 16, false, 2);
  ASSERT_EQ(aDec.size(), 64u * 32 * 3 / 2 * 2);
  int iStatus = 0;
  RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt yuv420p -s 128x96 -i '" +
                 sDir.Path() + "/src.yuv' -vf scale=42:32:flags=bilinear -frames:v 1 -f rawvideo -y '" +
                 sDir.Path() + "/ref.yuv' 2>&1",
             &iStatus);
  const std::vector<uint8_t> aRef = ReadAll(sDir.Path() + "/ref.yuv");
  ASSERT_EQ(aRef.size(), 42u * 32 * 3 / 2);
  int64_t iDiff = 0;
  for (int32_t y = 0; y < 32; ++y) {
    // Rows are 64 samples apart in the decoded layer but 42 in the reference. Columns 40 to 43 go
    // unchecked because the picture's edge at 42 falls inside that 4x4 block, where coding can
    // blend picture and black.
    for (int32_t x = 0; x < 40; ++x) iDiff += abs(aDec[y * 64 + x] - aRef[y * 42 + x]);
    for (int32_t x = 44; x < 64; ++x) EXPECT_LE(aDec[y * 64 + x], 20) << x << "," << y;
  }
  // A mean is enough here, as two different scalers do not agree sample for sample.
  EXPECT_LT(iDiff / (32 * 40), 12);
  // Chroma right of the picture is neutral.
  for (int32_t y = 0; y < 16; ++y) EXPECT_NEAR(aDec[64 * 32 + y * 32 + 28], 128, 6);
}

// The coded pictures are those of the denoised source.
TEST(SourceScalingTest, DenoiseFiltersWhatIsCoded) {
  for (bool bScaled : {false, true}) {
    SCOPED_TRACE(bScaled ? "scaled" : "same size");
    TempDir sDir;
    const int32_t w = 64, h = 48;
    const std::vector<uint8_t> aIn = Make(sDir, "color=c=gray:size=64x48,noise=alls=12:allf=t", 1);
    ASSERT_EQ(aIn.size(), static_cast<size_t>(w) * h * 3 / 2);
    std::vector<uint8_t> aDenoised = aIn;
    // Filters a copy in place and leaves aIn raw for the encoder. Only luma changes, so the
    // comparisons below stay within luma.
    h264enc::DenoiseLumaPlane(aDenoised.data(), w, w, h);
    // 32x24 is exactly half in both directions, so the scaled picture fills the layer without
    // padding.
    const int32_t lw = bScaled ? 32 : w, lh = bScaled ? 24 : h;
    const std::vector<uint8_t> aDec = EncodeAndDecode(sDir, aIn, w, h, lw, lh, 4, true, 1);
    ASSERT_EQ(aDec.size(), static_cast<size_t>(lw) * lh * 3 / 2);
    if (bScaled) {
      // Halving the denoised picture gives what is coded, up to the coding error.
      std::vector<uint8_t> aHalf(static_cast<size_t>(lw) * lh + 16);
      // The order matters: the reference is denoised at full size and halved afterwards.
      h264enc::DownsampleHalfC(aHalf.data(), lw, aDenoised.data(), w, w, h);
      int64_t iErr = 0;
      for (int32_t i = 0; i < lw * lh; ++i) iErr += abs(aDec[i] - aHalf[i]);
      EXPECT_LT(iErr / (lw * lh), 3);
    } else {
      int64_t iErrDenoised = 0, iErrRaw = 0;
      for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 8; ++x) {
          iErrDenoised += abs(aDec[y * w + x] - aDenoised[y * w + x]);
          iErrRaw += abs(aDec[y * w + x] - aIn[y * w + x]);
        }
      }
      // The decoded picture must be more than twice as close to the denoised source as to the raw
      // one. If the switch had no effect, iErrRaw would hold just the coding error and this would
      // fail.
      EXPECT_LT(iErrDenoised * 2, iErrRaw);
    }
  }
}

}  // namespace
