// Denoising in place and picture rotation.
#include "h264enc/analysis/denoiser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using h264enc::VpPixelMap;

struct Planes {
  Planes(int32_t w, int32_t h, uint8_t v) : iW(w), iH(h) {
    a[0].assign(static_cast<size_t>(w) * h, v);
    a[1].assign(static_cast<size_t>(w / 2) * (h / 2), v);
    a[2].assign(static_cast<size_t>(w / 2) * (h / 2), v);
  }
  VpPixelMap Map() {
    VpPixelMap m = {};
    for (int32_t k = 0; k < 3; ++k) {
      m.pPixel[k] = a[k].data();
      m.iStride[k] = k == 0 ? iW : iW / 2;
    }
    m.iWidth = iW;
    m.iHeight = iH;
    m.eFormat = h264enc::kVpFormatI420;
    return m;
  }
  int32_t iW, iH;
  std::vector<uint8_t> a[3];
};

TEST(DenoiserTest, UniformPictureIsUnchanged) {
  Planes p(48, 32, 120);
  const Planes q = p;
  h264enc::VpDenoiser sDenoiser(0);
  VpPixelMap m = p.Map();
  EXPECT_EQ(sDenoiser.Process(&m, nullptr), 0);
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(p.a[k], q.a[k]);
}

// A spike far from its neighbours keeps its value; one within reach is pulled towards them.
TEST(DenoiserTest, EdgePreservingLumaAndSmoothedChroma) {
  Planes p(48, 32, 100);
  p.a[0][10 * 48 + 5] = 140;  // 40 above: no neighbour within 32
  p.a[0][20 * 48 + 5] = 116;  // 16 above
  p.a[0][15 * 48 + 44] = 116;  // within reach, but past the last group of eight
  p.a[1][8 * 24 + 6] = 164;
  h264enc::VpDenoiser sDenoiser(0);
  VpPixelMap m = p.Map();
  EXPECT_EQ(sDenoiser.Process(&m, nullptr), 0);
  EXPECT_EQ(p.a[0][10 * 48 + 5], 140);
  EXPECT_LT(p.a[0][20 * 48 + 5], 116);
  EXPECT_GT(p.a[0][20 * 48 + 5], 100);
  // Groups cover columns 1 to 40 of 48; the single-sample filter would restart at 48, so the
  // columns after the last group stay as they were.
  EXPECT_EQ(p.a[0][15 * 48 + 44], 116);
  // 5x5 weights: the centre keeps 20/64 of the step, a direct neighbour 4/64.
  EXPECT_EQ(p.a[1][8 * 24 + 6], 100 + (64 * 20) / 64);
  EXPECT_EQ(p.a[1][8 * 24 + 7], 100 + (64 * 4) / 64);
  // The last chroma columns have no tail filter.
  Planes r(48, 32, 100);
  r.a[1][8 * 24 + 21] = 164;
  VpPixelMap mr = r.Map();
  EXPECT_EQ(sDenoiser.Process(&mr, nullptr), 0);
  EXPECT_EQ(r.a[1][8 * 24 + 21], 164);
}

TEST(DenoiserTest, MissingPlaneChangesNothing) {
  Planes p(32, 32, 90);
  p.a[0][5 * 32 + 5] = 110;
  const Planes q = p;
  VpPixelMap m = p.Map();
  m.pPixel[2] = nullptr;
  h264enc::VpDenoiser sDenoiser(0);
  EXPECT_EQ(sDenoiser.Process(&m, nullptr), -2);
  EXPECT_EQ(sDenoiser.Process(nullptr, nullptr), -2);
  EXPECT_EQ(p.a[0], q.a[0]);
}

TEST(ImageRotatorTest, QuarterTurnsAndErrors) {
  // 2 wide, 3 high, one plane of one byte per sample.
  std::vector<uint8_t> s = {1, 2, 3, 4, 5, 6}, d(6), e(6);
  VpPixelMap ms = {}, md = {}, me = {};
  ms.pPixel[0] = s.data();
  ms.iWidth = 2;
  ms.iHeight = 3;
  ms.eFormat = 2;
  ms.iSizeInBits = 8;
  md = ms;
  md.pPixel[0] = d.data();
  h264enc::VpImageRotator sRotator;
  EXPECT_EQ(sRotator.Process(90, &ms, &md), 0);
  EXPECT_EQ(d, (std::vector<uint8_t>{5, 3, 1, 6, 4, 2}));
  md.iWidth = 3;
  md.iHeight = 2;
  me = md;
  me.pPixel[0] = e.data();
  EXPECT_EQ(sRotator.Process(270, &md, &me), 0);
  EXPECT_EQ(e, s);
  EXPECT_EQ(sRotator.Process(180, &ms, &md), 0);
  EXPECT_EQ(d, (std::vector<uint8_t>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(sRotator.Process(0, &ms, &md), -4);
  ms.eFormat = 5;
  EXPECT_EQ(sRotator.Process(90, &ms, &md), -4);

  // 4:2:0: every plane turns.
  Planes p(4, 2, 0), q(2, 4, 0), b(4, 2, 0);
  for (size_t i = 0; i < p.a[0].size(); ++i) p.a[0][i] = static_cast<uint8_t>(i);
  p.a[1][0] = 7;
  p.a[2][1] = 9;
  VpPixelMap mp = p.Map(), mq = q.Map(), mb = b.Map();
  EXPECT_EQ(sRotator.Process(90, &mp, &mq), 0);
  EXPECT_EQ(sRotator.Process(270, &mq, &mb), 0);
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(b.a[k], p.a[k]);
}

}  // namespace
