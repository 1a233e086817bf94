/*
 * Runs ImageMatrix on made-up pictures and checks single bytes of the result. Most tests use flat
 * luma, so a sample shows at once whether it belongs to the picture or to a black border of 16.
 * The pass-through test uses a byte pattern instead, because there each position matters. Each
 * test follows the required order: crop, destination format, Init, Convert.
 */
#include "decoder/convert/image_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// An I420 picture of one flat luma value.
std::vector<uint8_t> Flat(int w, int h, uint8_t y) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2, 128);
  std::fill(p.begin(), p.begin() + static_cast<size_t>(w) * h, y);
  return p;
}

TEST(ImageMatrixTest, LetterboxesAPortraitDestination) {
  ImageMatrix m(1920, 1080, 9);
  m.SetCropRotate(0, 0, 0, 1920, 1080);
  m.SetDstFormat(720, 1280, 9, 1);
  ASSERT_EQ(0, m.Init());
  std::vector<uint8_t> src = Flat(1920, 1080, 200), dst(720 * 1280 * 3 / 2, 0);
  ASSERT_EQ(0, m.Convert(src.data(), dst.data()));
  // 1080 / (1920 / 720) = 405, made even: 406 rows from row 437, black above and below.
  EXPECT_EQ(16, dst[436 * 720 + 360]);
  EXPECT_EQ(200, dst[437 * 720 + 360]);
  // Row 842 is the last of the picture, 437 + 406 - 1, so the next check hits the first row of the
  // lower border.
  EXPECT_EQ(200, dst[842 * 720 + 360]);
  EXPECT_EQ(16, dst[843 * 720 + 360]);
}

TEST(ImageMatrixTest, RotationAndNearRatiosFillTheDestination) {
  // 90 degrees of a 1280 x 720 crop into 720 x 1280, and 640 x 480 into 636 x 480 (ratios 0.006 apart).
  struct Case { int sw, sh, rot, dw, dh; } cases[] = {{1280, 720, 90, 720, 1280}, {640, 480, 0, 636, 480}};
  for (const Case& c : cases) {
    ImageMatrix m(c.sw, c.sh, 9);
    m.SetCropRotate(c.rot, 0, 0, c.sw, c.sh);
    m.SetDstFormat(c.dw, c.dh, 9, 1);
    ASSERT_EQ(0, m.Init());
    std::vector<uint8_t> src = Flat(c.sw, c.sh, 180), dst(static_cast<size_t>(c.dw) * c.dh * 3 / 2, 0);
    ASSERT_EQ(0, m.Convert(src.data(), dst.data()));
    // The first and last luma samples are corners, which any border would have turned into 16.
    EXPECT_EQ(180, dst[0]);
    EXPECT_EQ(180, dst[static_cast<size_t>(c.dw) * c.dh - 1]);
  }
}

TEST(ImageMatrixTest, RgbaOutputAndRefusals) {
  ImageMatrix m(64, 48, 9);
  m.SetCropRotate(0, 0, 0, 64, 48);
  m.SetDstFormat(32, 24, 7, 1);
  ASSERT_EQ(0, m.Init());
  std::vector<uint8_t> src = Flat(64, 48, 235), dst(32 * 24 * 4, 0);
  ASSERT_EQ(0, m.Convert(src.data(), dst.data()));
  // Limited-range white as bytes R, G, B, A.
  EXPECT_GE(dst[0], 250);
  EXPECT_GE(dst[1], 250);
  EXPECT_EQ(255, dst[3]);
  EXPECT_EQ(-1, m.Convert(nullptr, dst.data()));

  // Each of the three objects below breaks one condition of Init: an empty crop, an empty
  // destination, and a source code that has no FourCC.
  ImageMatrix no_crop(64, 48, 9);
  no_crop.SetCropRotate(0, 0, 0, 0, 48);
  no_crop.SetDstFormat(32, 24, 7, 1);
  EXPECT_EQ(-1, no_crop.Init());
  ImageMatrix no_size(64, 48, 9);
  no_size.SetCropRotate(0, 0, 0, 64, 48);
  no_size.SetDstFormat(0, 0, 7, 1);
  EXPECT_EQ(-1, no_size.Init());
  ImageMatrix bad_format(64, 48, 8);
  bad_format.SetCropRotate(0, 0, 0, 64, 48);
  bad_format.SetDstFormat(32, 24, 7, 1);
  EXPECT_EQ(-1, bad_format.Init());
}

// Same size, same format, no turn: the picture is copied whole, by its own format's size, and
// nothing past it is written.
TEST(ImageMatrixTest, PassThroughCopiesThePictureOfEachFormatWhole) {
  const int w = 34, h = 20;
  struct Case {
    int32_t format;
    size_t bytes;
  } cases[] = {
      {3, w * h * 3},  {4, w * h * 3},  {5, w * h * 4},  {6, w * h * 4},      {7, w * h * 4},      {9, w * h * 3 / 2},
      {12, w * h * 3 / 2}, {11, w * h * 3 / 2}, {16, w * h * 3}, {17, w * h * 2}, {18, w * h * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ImageMatrix m(w, h, c.format);
    m.SetCropRotate(0, 0, 0, w, h);
    m.SetDstFormat(w, h, c.format, 1);
    ASSERT_EQ(0, m.Init());
    std::vector<uint8_t> src(c.bytes);
    // i * 7 alone would repeat every 256 bytes; adding i / 251 shifts the pattern as it goes, so a
    // block copied from the wrong offset does not match.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // The 64 extra bytes are a guard: if the copy used a size that is too large, some of the 0xEE
    // values would be overwritten.
    std::vector<uint8_t> dst(c.bytes + 64, 0xEE);
    ASSERT_EQ(0, m.Convert(src.data(), dst.data()));
    EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin()));
    EXPECT_TRUE(std::all_of(dst.begin() + static_cast<std::ptrdiff_t>(c.bytes), dst.end(),
                            [](uint8_t b) { return b == 0xEE; }));
  }
}

}  // namespace
