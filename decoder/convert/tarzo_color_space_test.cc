/*
 * Runs the three packed-pixel converters on images small enough to work out by hand and compares
 * the full output. Each test builds its own buffers, so the order they run in does not matter.
 */
#include "decoder/convert/tarzo_color_space.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(TarzoColorSpaceTest, PackedYuvxTakesLumaEverywhereAndChromaFromEvenPixels) {
  // 4 x 2 pixels of Y, U, V, x.
  const std::vector<uint8_t> src = {
      10, 100, 200, 0, 11, 101, 201, 0, 12, 102, 202, 0, 13, 103, 203, 0,
      20, 110, 210, 0, 21, 111, 211, 0, 22, 112, 212, 0, 23, 113, 213, 0,
  };
  std::vector<uint8_t> y(8), u(2), v(2);
  // Row 1 carries other chroma (110, 112), so taking the wrong row or averaging two rows would
  // fail here.
  PackedYuvxToI420(y.data(), u.data(), v.data(), src.data(), 16, 4, 2);
  EXPECT_EQ(y, (std::vector<uint8_t>{10, 11, 12, 13, 20, 21, 22, 23}));
  EXPECT_EQ(u, (std::vector<uint8_t>{100, 102}));
  EXPECT_EQ(v, (std::vector<uint8_t>{200, 202}));
}

TEST(TarzoColorSpaceTest, DeepColourRowsAndFlip) {
  // 1 x 2 pixels: R, G, B, A as 16-bit big-endian samples.
  const std::vector<uint8_t> src = {0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x44, 0x04,
                                    0x55, 0x05, 0x66, 0x06, 0x77, 0x07, 0x88, 0x08};
  std::vector<uint8_t> dst(8);
  ASSERT_EQ(Rgba64ToArgb(src.data(), 8, dst.data(), 4, 1, 2, false), 0);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0x33, 0x22, 0x11, 0x44, 0x77, 0x66, 0x55, 0x88}));
  // The same buffer is filled again, so a flip that wrote nothing would still show the unflipped
  // rows.
  ASSERT_EQ(Rgba64ToArgb(src.data(), 8, dst.data(), 4, 1, 2, true), 0);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0x77, 0x66, 0x55, 0x88, 0x33, 0x22, 0x11, 0x44}));
  EXPECT_EQ(Rgba64ToArgb(nullptr, 8, dst.data(), 4, 1, 2, false), -2);
  EXPECT_EQ(Rgba64ToArgb(src.data(), 8, dst.data(), 4, 0, 2, false), -2);
}

TEST(TarzoColorSpaceTest, PaletteLookup) {
  // 2 x 1 indices with a row stride of 4, then the palette.
  std::vector<uint8_t> src(4 + 1024, 0);
  src[0] = 1;
  src[1] = 255;
  const uint8_t one[4] = {1, 2, 3, 4}, last[4] = {5, 6, 7, 8};
  // The palette starts after stride x height = 4 bytes, not after the 2 used indices, which puts
  // entry 1 at byte 8. Entry 255 ends exactly at the end of the buffer.
  std::copy(one, one + 4, src.begin() + 4 + 4);
  std::copy(last, last + 4, src.begin() + 4 + 255 * 4);
  std::vector<uint8_t> dst(8);
  ASSERT_EQ(PaletteToArgb(src.data(), dst.data(), 2, 1, 4), 0);
  EXPECT_EQ(dst, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(PaletteToArgb(src.data(), nullptr, 2, 1, 4), -2);
}

}  // namespace
