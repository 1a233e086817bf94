// Down-scaling kernels and the path from a picture to a smaller layer.
#include "h264enc/analysis/downscaler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "h264enc/common/encoder_memory.h"
#include "h264enc/dsp/cpu_features.h"

namespace {

using h264enc::VpDownscaler;
using h264enc::VpPixelMap;

// A planar 4:2:0 picture with its own strides.
struct Picture {
  // The padding makes each stride larger than the width and leaves room for samples the half
  // routines write past it. A 640 wide picture gets strides 672 and 352, both multiples of 32; a
  // 642 wide one gets 674 and 353, which are not, so it takes the 16-wide routine.
  Picture(int32_t w, int32_t h, int32_t iPad = 32) : iW(w), iH(h) {
    for (int32_t k = 0; k < 3; ++k) {
      aiStride[k] = (k == 0 ? w : w / 2) + iPad;
      aPlane[k].assign(static_cast<size_t>(aiStride[k]) * (k == 0 ? h : h / 2), 0);
    }
  }
  // A linear congruential sequence: the same seed gives the same picture on each run. The padding
  // is filled too.
  void Fill(uint32_t uiSeed) {
    for (int32_t k = 0; k < 3; ++k) {
      for (size_t i = 0; i < aPlane[k].size(); ++i) {
        uiSeed = uiSeed * 1103515245u + 12345u;
        aPlane[k][i] = static_cast<uint8_t>(uiSeed >> 16);
      }
    }
  }
  // The map points into the vectors, so it is valid only while this Picture lives and its planes
  // are not resized.
  VpPixelMap Map() {
    VpPixelMap m = {};
    for (int32_t k = 0; k < 3; ++k) {
      m.pPixel[k] = aPlane[k].data();
      m.iStride[k] = aiStride[k];
    }
    m.iWidth = iW;
    m.iHeight = iH;
    m.eFormat = h264enc::kVpFormatI420;
    return m;
  }
  // Visible samples of every plane.
  std::vector<uint8_t> Visible() const {
    std::vector<uint8_t> a;
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t w = k == 0 ? iW : iW / 2, h = k == 0 ? iH : iH / 2;
      for (int32_t y = 0; y < h; ++y) {
        // Copies w samples of each row and leaves out the padding, where kernels may write
        // differing surplus columns.
        a.insert(a.end(), aPlane[k].begin() + static_cast<size_t>(y) * aiStride[k],
                 aPlane[k].begin() + static_cast<size_t>(y) * aiStride[k] + w);
      }
    }
    return a;
  }
  int32_t iW, iH;
  int32_t aiStride[3];
  std::vector<uint8_t> aPlane[3];
};

// The expected result of one halving. It uses the 16-wide routine throughout, while Process takes
// the 32-wide one for strides that are multiples of 32; the visible samples must agree.
void HalveInto(Picture& s, Picture* d) {
  for (int32_t k = 0; k < 3; ++k) {
    h264enc::DownsampleHalfC(d->aPlane[k].data(), d->aiStride[k], s.aPlane[k].data(), s.aiStride[k],
                             k == 0 ? s.iW : s.iW / 2, k == 0 ? s.iH : s.iH / 2);
  }
}

// The expected resample of a scaler without the NEON bit: fast luma, accurate chroma.
void ResampleInto(Picture& s, Picture* d) {
  h264enc::BilinearFastC(d->aPlane[0].data(), d->aiStride[0], d->iW, d->iH, s.aPlane[0].data(), s.aiStride[0], s.iW,
                         s.iH);
  for (int32_t k = 1; k < 3; ++k) {
    h264enc::BilinearAccurateC(d->aPlane[k].data(), d->aiStride[k], d->iW / 2, d->iH / 2, s.aPlane[k].data(),
                               s.aiStride[k], s.iW / 2, s.iH / 2);
  }
}

TEST(DownscalerTest, AveragingKernels) {
  // avg(avg(10, 20), avg(30, 41)) = avg(15, 36) = 26.
  const uint8_t aSrc[2 * 64] = {10, 20};
  // A stride of 64 puts the second row at index 64, so the four averaged samples are a[0], a[1],
  // a[64] and a[65].
  std::vector<uint8_t> a(aSrc, aSrc + sizeof(aSrc));
  a[64] = 30;
  a[65] = 41;
  uint8_t aDst[32] = {};
  // Width 2 needs one destination sample, but (2 + 31) / 32 = 1 group writes sixteen.
  h264enc::DownsampleHalfC(aDst, 32, a.data(), 64, 2, 2);
  EXPECT_EQ(aDst[0], 26);
  // Samples written past the width repeat the last pair.
  EXPECT_EQ(aDst[15], 26);
  h264enc::DownsampleQuarterC(aDst, 32, a.data(), 32, 4, 4);
  // Width 3 and one destination row give a single sample, from the same four values as the half.
  h264enc::DownsampleThirdC(aDst + 8, 32, a.data(), 64, 3, 1);
  EXPECT_EQ(aDst[8], 26);
}

TEST(DownscalerTest, UniformSourceStaysUniform) {
  struct Case {
    int32_t w, h, W, H;
  };
  for (uint32_t uiFeatures : {0u, h264enc::kCpuFeatureNeon}) {
    // One scaler serves all cases of a feature word, so the sets from the first call are reused
    // for other sizes.
    VpDownscaler sScaler(uiFeatures);
    // In order: one halving; two halvings; a halving to 321x180 followed by a resample; a halving
    // to 320x180 followed by a resample; and a resample at ratio 1.
    for (const Case& c : {Case{640, 360, 320, 180}, Case{640, 360, 160, 90}, Case{642, 360, 214, 120},
                          Case{640, 360, 200, 120}, Case{64, 48, 64, 48}}) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.W) + "x" +
                   std::to_string(c.H));
      Picture s(c.w, c.h), d(c.W, c.H);
      for (auto& p : s.aPlane) p.assign(p.size(), 77);
      VpPixelMap ms = s.Map(), md = d.Map();
      EXPECT_EQ(sScaler.Process(&ms, &md), 0);
      for (uint8_t v : d.Visible()) ASSERT_EQ(v, 77);
    }
  }
}

TEST(DownscalerTest, GeneralRatioFollowsAGradient) {
  Picture s(256, 64), d(96, 24);
  for (int32_t y = 0; y < 64; ++y) {
    // Each sample equals its column, so an output value shows directly which source position was
    // read.
    for (int32_t x = 0; x < 256; ++x) s.aPlane[0][static_cast<size_t>(y) * s.aiStride[0] + x] = static_cast<uint8_t>(x);
  }
  for (bool bAccurate : {false, true}) {
    if (bAccurate) {
      h264enc::BilinearAccurateC(d.aPlane[0].data(), d.aiStride[0], 96, 24, s.aPlane[0].data(), s.aiStride[0], 256, 64);
    } else {
      h264enc::BilinearFastC(d.aPlane[0].data(), d.aiStride[0], 96, 24, s.aPlane[0].data(), s.aiStride[0], 256, 64);
    }
    // Column 95 is left out because the kernels take the nearest sample there instead of
    // interpolating.
    for (int32_t x = 0; x < 95; ++x) {
      // At x = 3 the kernel reads position 0.5 + 3 * 8 / 3 = 8.5 and fExpected is 9.33. That gap
      // of 0.83 is the same for each x, and with rounding it stays within the tolerance of 1.5.
      const double fExpected = (x + 0.5) * 256.0 / 96.0 - 0.5 + 0.5;  // positions start half a step in
      EXPECT_NEAR(d.aPlane[0][static_cast<size_t>(5) * d.aiStride[0] + x], fExpected, 1.5) << x;
    }
  }
}

TEST(DownscalerTest, PathsToTheLayerSize) {
  Picture s(1920, 1080);
  // Noise instead of a flat picture, so a wrong kernel or a wrong order of steps shows in the
  // samples.
  s.Fill(7);
  // Straight halving.
  {
    VpDownscaler sScaler(0);
    Picture d(960, 540), e(960, 540);
    VpPixelMap ms = s.Map(), md = d.Map();
    EXPECT_EQ(sScaler.Process(&ms, &md), 0);
    EXPECT_TRUE(sScaler.HasIntermediateSets());
    HalveInto(s, &e);
    EXPECT_EQ(d.Visible(), e.Visible());
  }
  // Halving into an intermediate set, then a resample from 960x540.
  {
    VpDownscaler sScaler(0);
    Picture d(640, 360), half(960, 540), e(640, 360);
    VpPixelMap ms = s.Map(), md = d.Map();
    EXPECT_EQ(sScaler.Process(&ms, &md), 0);
    // 640x360 is also an exact third, but with sets available the halving comes first, so the
    // expected picture is built in two steps.
    HalveInto(s, &half);
    ResampleInto(half, &e);
    EXPECT_EQ(d.Visible(), e.Visible());
  }
  // Two halvings, the second into the destination.
  {
    VpDownscaler sScaler(0);
    Picture d(480, 270), half(960, 540), e(480, 270);
    VpPixelMap ms = s.Map(), md = d.Map();
    EXPECT_EQ(sScaler.Process(&ms, &md), 0);
    HalveInto(s, &half);
    HalveInto(half, &e);
    EXPECT_EQ(d.Visible(), e.Visible());
  }
  // Without intermediate sets the picture goes straight to the destination: a third of it with
  // the third routine.
  {
    // The countdown stays set until Process has returned, because the sets are allocated there and
    // not in the constructor.
    h264enc::SetAllocationFailureCountdown(1);
    VpDownscaler sScaler(0);
    Picture d(640, 360), e(640, 360);
    VpPixelMap ms = s.Map(), md = d.Map();
    EXPECT_EQ(sScaler.Process(&ms, &md), 0);
    h264enc::SetAllocationFailureCountdown(0);
    EXPECT_FALSE(sScaler.HasIntermediateSets());
    for (int32_t k = 0; k < 3; ++k) {
      h264enc::DownsampleThirdC(e.aPlane[k].data(), e.aiStride[k], s.aPlane[k].data(), s.aiStride[k],
                                k == 0 ? 1920 : 960, k == 0 ? 360 : 180);
    }
    EXPECT_EQ(d.Visible(), e.Visible());
    // Any other ratio resamples in one step from the source.
    h264enc::SetAllocationFailureCountdown(1);
    VpDownscaler sOther(0);
    // 600x340 is neither a half, a quarter nor a third of 1920x1080, so only the resample is left.
    Picture d2(600, 340), e2(600, 340);
    VpPixelMap md2 = d2.Map();
    EXPECT_EQ(sOther.Process(&ms, &md2), 0);
    h264enc::SetAllocationFailureCountdown(0);
    ResampleInto(s, &e2);
    EXPECT_EQ(d2.Visible(), e2.Visible());
  }
  VpDownscaler sScaler(0);
  // Missing maps are refused before anything is allocated.
  EXPECT_EQ(sScaler.Process(nullptr, nullptr), -2);
}

// A general ratio resamples luma fast without the NEON bit and accurately with it; the word
// this machine reports (6 on 64-bit Arm) has that bit, so the arm64 build takes the accurate
// path. Chroma is accurate either way.
TEST(DownscalerTest, TheNeonBitChoosesTheLumaResample) {
  Picture s(640, 360);
  s.Fill(9);
  int32_t iCores = 0;
  const uint32_t uiMachine = h264enc::DetectCpuFeatures(&iCores);
#if defined(__aarch64__)
  const bool bMachineAccurate = true;
#else
  const bool bMachineAccurate = false;
#endif
  struct Case {
    uint32_t uiFeatures;
    bool bAccurate;
  };
  // The word 0x10 shows that a set bit other than the NEON one leaves the luma resample fast.
  for (const Case& c : {Case{0u, false}, Case{0x10u, false}, Case{h264enc::kCpuFeatureNeon, true},
                        Case{uiMachine, bMachineAccurate}}) {
    SCOPED_TRACE(c.uiFeatures);
    VpDownscaler sScaler(c.uiFeatures);
    // Half of 640x360 is already below 600x340, so Process resamples from the source itself and
    // one kernel call per plane gives the expected picture.
    Picture d(600, 340), e(600, 340);
    VpPixelMap ms = s.Map(), md = d.Map();
    ASSERT_EQ(sScaler.Process(&ms, &md), 0);
    ResampleInto(s, &e);
    if (c.bAccurate) {
      // Replaces the luma of the expected picture only; its chroma is accurate already.
      h264enc::BilinearAccurateC(e.aPlane[0].data(), e.aiStride[0], 600, 340, s.aPlane[0].data(), s.aiStride[0],
                                 640, 360);
    }
    EXPECT_EQ(d.Visible(), e.Visible());
  }
}

// Sources beyond 3840x2176 go the direct way: a quarter uses the quarter routine.
TEST(DownscalerTest, LargeSourceQuarter) {
  // Half the width is 2048, above the 1920 a set holds. Two halvings would average all sixteen
  // samples of a 4x4 block and the quarter routine reads four, so on noise the two ways give
  // different pictures.
  Picture s(4096, 2304), d(1024, 576), e(1024, 576);
  s.Fill(3);
  VpDownscaler sScaler(0);
  VpPixelMap ms = s.Map(), md = d.Map();
  EXPECT_EQ(sScaler.Process(&ms, &md), 0);
  for (int32_t k = 0; k < 3; ++k) {
    h264enc::DownsampleQuarterC(e.aPlane[k].data(), e.aiStride[k], s.aPlane[k].data(), s.aiStride[k],
                                k == 0 ? 4096 : 2048, k == 0 ? 2304 : 1152);
  }
  EXPECT_EQ(d.Visible(), e.Visible());
}

}  // namespace
