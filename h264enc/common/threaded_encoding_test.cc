// Whole encoders whose slices run on the shared worker pool, for the thread checkers: four
// workers coding fixed and size-limited slices, and two encoders sharing the pool at once.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "h264enc/core/h264_encoder.h"
#include "h264enc/core/svc_coding_param.h"

namespace {

using h264enc::CKestH264SVCEncoder;

// Both dimensions are multiples of 16, so the picture is a whole 10 by 8 macroblocks.
constexpr int32_t kW = 160;
constexpr int32_t kH = 128;

struct EncodeSettings {
  int32_t iThreads;
  uint32_t uiSliceMode;
  int32_t iEntropy;
  int32_t iFrames;
};

// A gradient that moves, with some noise, so P pictures carry motion and residual.
void FillPicture(std::vector<uint8_t>* pPic, int32_t iFrame) {
  // Planar 4:2:0: 20480 luma bytes and two chroma planes of 5120, 30720 in all.
  pPic->resize(kW * kH * 3 / 2);
  // The seed depends on the frame number alone, so every run and thread codes identical pictures;
  // the byte comparisons rest on that.
  uint32_t x = 7u + static_cast<uint32_t>(iFrame);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t i = 0; i < kW; ++i) {
      // Unsigned arithmetic wraps modulo 2^32. The noise, 0 to 7, is taken from the high bits
      // because the low bits of such a generator repeat after short cycles.
      x = x * 1103515245u + 12345u;
      (*pPic)[y * kW + i] = static_cast<uint8_t>(((i + 2 * iFrame) * 3 + y * 2) + ((x >> 28) & 7));
    }
  }
  // Chroma runs from 108 to 147 and is the same in every frame; only luma moves.
  for (int32_t k = kW * kH; k < kW * kH * 3 / 2; ++k) (*pPic)[k] = static_cast<uint8_t>(128 + (k % 40) - 20);
}

// The stream of the pictures, or empty when a call failed.
std::vector<uint8_t> Encode(const EncodeSettings& c) {
  std::vector<uint8_t> aOut;
  CKestH264SVCEncoder* p = nullptr;
  if (h264enc::CreateH264Encoder(&p) != 0 || p == nullptr) return aOut;
  h264enc::SEncodingParamExt e;
  h264enc::FillDefaultParams(&e);
  e.iPicWidth = kW;
  e.iPicHeight = kH;
  e.fMaxFrameRate = 30;
  e.iRCMode = h264enc::RC_DISABLED_MODE;
  e.iTargetBitrate = 1000000;
  e.uiIntraPeriod = 0;
  e.iLoopFilterDisableIdc = 2;
  e.iEntropyCodingModeFlag = c.iEntropy;
  e.iMultipleThreadIdc = static_cast<uint16_t>(c.iThreads);
  e.bLoadBalancing = false;
  e.iSpatialLayerNum = 1;
  h264enc::SSpatialLayerParam& l = e.sSpatialLayers[0];
  l.iVideoWidth = kW;
  l.iVideoHeight = kH;
  l.fFrameRate = 30;
  l.iDLayerQp = 22;
  l.iSpatialBitrate = 1000000;
  l.uiProfileIdc = c.iEntropy != 0 ? 100 : 0;
  l.sSliceArgument.uiSliceMode = c.uiSliceMode;
  l.sSliceArgument.uiSliceNum = 4;
  if (c.uiSliceMode == h264enc::SM_SIZELIMITED_SLICE) {
    l.sSliceArgument.uiSliceSizeConstraint = 600;
    e.uiMaxNalSize = 600;
  }
  // The first failure ends the loops through bOk, but the encoder is still destroyed and the
  // partial stream discarded.
  bool bOk = p->InitializeExt(&e) == 0;
  std::vector<uint8_t> aPic;
  for (int32_t f = 0; f < c.iFrames && bOk; ++f) {
    FillPicture(&aPic, f);
    h264enc::SInputPicture s = {};
    s.iColorFormat = h264enc::videoFormatYuv420;
    s.iPicWidth = kW;
    s.iPicHeight = kH;
    s.iStride[0] = kW;
    s.iStride[1] = s.iStride[2] = kW / 2;
    // Taken anew for each frame after FillPicture, whose resize may move the buffer. U starts at
    // offset 20480 and V at 25600.
    s.pData[0] = aPic.data();
    s.pData[1] = aPic.data() + kW * kH;
    s.pData[2] = s.pData[1] + kW * kH / 4;
    s.uiPictureTimeStamp = f * 33;
    h264enc::SFrameOutputInfo sInfo;
    memset(&sInfo, 0, sizeof(sInfo));
    bOk = p->EncodeFrame(&s, &sInfo) == 0;
    for (int32_t k = 0; k < sInfo.iLayerNum && bOk; ++k) {
      const h264enc::SLayerOutputInfo& sLayer = sInfo.asLayerOutput[k];
      int32_t iBytes = 0;
      // A layer's NAL units lie back to back in pBsBuf, so the sum of their lengths is the span to
      // copy: lengths of 10, 300 and 290 give 600 bytes.
      for (int32_t n = 0; n < sLayer.iNalCount; ++n) iBytes += sLayer.pNalLengthInByte[n];
      aOut.insert(aOut.end(), sLayer.pBsBuf, sLayer.pBsBuf + iBytes);
    }
  }
  h264enc::DestroyH264Encoder(p);
  if (!bOk) aOut.clear();
  return aOut;
}

TEST(ThreadedEncodingTest, FourWorkersGiveTheOneThreadBytes) {
  for (int32_t iEntropy : {0, 1}) {
    SCOPED_TRACE("entropy " + std::to_string(iEntropy));
    const std::vector<uint8_t> aOne = Encode({1, h264enc::SM_FIXEDSLCNUM_SLICE, iEntropy, 4});
    const std::vector<uint8_t> aFour = Encode({4, h264enc::SM_FIXEDSLCNUM_SLICE, iEntropy, 4});
    // Two failed encodes would both be empty and compare equal, so emptiness is ruled out first.
    ASSERT_FALSE(aOne.empty());
    EXPECT_TRUE(aOne == aFour);
  }
}

// Compares two runs with four threads, so it checks that the output does not vary with worker
// timing, and makes no claim about the one-thread stream.
TEST(ThreadedEncodingTest, SizeLimitedPartitionsOnFourWorkersRepeatTheirBytes) {
  const std::vector<uint8_t> a = Encode({4, h264enc::SM_SIZELIMITED_SLICE, 1, 3});
  const std::vector<uint8_t> b = Encode({4, h264enc::SM_SIZELIMITED_SLICE, 1, 3});
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b);
}

// The pair carries the settings in and the stream out. The caller must keep it alive, and leave
// its second half alone, until the thread is joined.
void* EncodeOnThread(void* pArg) {
  auto* pPair = static_cast<std::pair<EncodeSettings, std::vector<uint8_t>>*>(pArg);
  pPair->second = Encode(pPair->first);
  return nullptr;
}

TEST(ThreadedEncodingTest, TwoEncodersShareThePoolAtOnce) {
  // The two jobs differ in thread setting, slice mode and entropy coding, so the pool serves
  // unlike encoders at the same time.
  const EncodeSettings aSettings[2] = {{4, h264enc::SM_FIXEDSLCNUM_SLICE, 1, 4}, {2, h264enc::SM_SIZELIMITED_SLICE, 0, 4}};
  std::pair<EncodeSettings, std::vector<uint8_t>> aJob[2] = {{aSettings[0], {}}, {aSettings[1], {}}};
  pthread_t aThread[2];
  for (int32_t i = 0; i < 2; ++i) ASSERT_EQ(pthread_create(&aThread[i], nullptr, EncodeOnThread, &aJob[i]), 0);
  for (pthread_t t : aThread) pthread_join(t, nullptr);
  // Each stream is the one its encoder makes alone.
  for (int32_t i = 0; i < 2; ++i) {
    ASSERT_FALSE(aJob[i].second.empty());
    // The reference encode runs after both joins, with no other encoder active, so a mismatch
    // points to interference between the two.
    EXPECT_TRUE(aJob[i].second == Encode(aSettings[i])) << "encoder " << i;
  }
}

}  // namespace
