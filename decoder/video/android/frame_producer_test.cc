// The buffer producer's 64x32-tiled NV12 road on hand-built codec buffers: each picture byte is
// placed where the tile layout puts it (worked out here pixel by pixel, not by walking tiles),
// every other byte holds a marker, and the frame out must be the plain NV12 picture.
#include "decoder/video/android/frame_producer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "decoder/video/video_decoder.h"
#include "framework/frame/frame_data_def.h"

namespace {

constexpr int32_t kTiledNv12 = 0x7FA30C03;
constexpr uint8_t kMarker = 0xFF;

// The tile layout of a w x h picture.
struct TileLayout {
  int tw, th, tc;
  size_t chroma_start;
  TileLayout(int w, int h) {
    tw = ((w - 1) / 64 + 2) / 2 * 2;
    th = (h - 1) / 32 + 1;
    tc = (h / 2 - 1) / 32 + 1;
    chroma_start = static_cast<size_t>(tw) * th * 2048;
    if ((tw * th) & 2) chroma_start = (chroma_start + 8191) / 8192 * 8192;
  }
  // The index of the tile at column x, row y of a plane of n tile rows.
  int Tile(int x, int y, int n) const {
    int p = x + (y / 2 * 2) * tw;
    if (y % 2 == 1) return p + x / 4 * 4 + 2;
    if (n % 2 == 1 && y == n - 1) return p;
    return p + (x + 2) / 4 * 4;
  }
  size_t Luma(int row, int col) const { return Tile(col / 64, row / 32, th) * 2048 + (row % 32) * 64 + col % 64; }
  // Chroma picture row `row` (of h / 2) lies in the half tile of luma tile row row / 16.
  size_t Chroma(int row, int col) const {
    const int y = row / 16;
    return chroma_start + Tile(col / 64, y / 2, tc) * 2048 + (y % 2) * 1024 + (row % 16) * 64 + col % 64;
  }
};

class FakeCodec : public MediaCodecApi {
 public:
  int32_t Create(const std::string&, bool, jobject) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t SetOutputSurface(jobject) override { return 0; }
  int32_t Configure(int32_t, const CodecFormat&) override { return 0; }
  int32_t Start() override { return 0; }
  int32_t Stop() override { return 0; }
  int32_t Flush() override { return 0; }
  int32_t DequeueInput(int64_t) override { return -1; }
  int32_t DequeueOutput(int64_t) override { return -1; }
  int32_t QueueInput(int32_t, const uint8_t*, int64_t, int64_t, bool) override { return -1; }
  int32_t GetOutput(int32_t index, CodecOutput* out, bool) override {
    *out = CodecOutput();
    out->index = index;
    if (index == kCodecFormatChanged) {
      out->format_changed = 1;
      for (int i = 0; i < 9; ++i) out->format[i] = format[i];
      return 1;
    }
    out->pts = 40000;
    out->data = buffer.data();
    out->size = static_cast<int64_t>(buffer.size());
    return 1;
  }
  int32_t ReleaseOutput(int32_t index, bool) override {
    released.push_back(index);
    return 0;
  }
  int32_t format[9] = {};
  std::vector<uint8_t> buffer;
  std::vector<int32_t> released;
};

// Keeps what each frame showed: its fields and its luma and chroma rows, packed.
class Keep : public VideoDecoderListener {
 public:
  struct Shown {
    int32_t format, width, height, lines[2];
    int64_t pts;
    std::vector<uint8_t> nv12;
  };
  void OnDecodedFrame(VideoFrame* f) override {
    Shown s{f->mPixelFormat, f->mWidth, f->mHeight, {f->mLineSize[0], f->mLineSize[1]}, f->mPts, {}};
    const uint8_t* y = f->Data();
    const uint8_t* uv = y + f->mPlaneSize[0];
    for (int r = 0; r < f->mHeight; ++r)
      s.nv12.insert(s.nv12.end(), y + r * f->mLineSize[0], y + r * f->mLineSize[0] + f->mWidth);
    for (int r = 0; r < f->mHeight / 2; ++r)
      s.nv12.insert(s.nv12.end(), uv + r * f->mLineSize[1], uv + r * f->mLineSize[1] + f->mWidth);
    frames.push_back(s);
  }
  void OnDecodedMsgHandle(int) override {}
  std::vector<Shown> frames;
};

// The layout's figures worked out by hand for two sizes: the zig-zag of tile pairs, the last
// row of an odd number of tile rows laid out straight, and the chroma start rounded up.
TEST(TiledNv12Test, LayoutFiguresByHand) {
  const TileLayout qcif(176, 144);  // 4 tiles a row, 5 luma and 3 chroma tile rows
  EXPECT_EQ(qcif.tw, 4);
  EXPECT_EQ(qcif.th, 5);
  EXPECT_EQ(qcif.tc, 3);
  EXPECT_EQ(qcif.chroma_start, 40960u);  // 20 tiles: bit 1 clear
  const int row0[] = {0, 1, 6, 7}, row1[] = {2, 3, 4, 5}, row2[] = {8, 9, 14, 15}, row4[] = {16, 17, 18, 19};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(qcif.Tile(x, 0, 5), row0[x]);
    EXPECT_EQ(qcif.Tile(x, 1, 5), row1[x]);
    EXPECT_EQ(qcif.Tile(x, 2, 5), row2[x]);
    EXPECT_EQ(qcif.Tile(x, 4, 5), row4[x]);
  }
  const TileLayout small(96, 80);  // 2 tiles a row, 3 tile rows: 6 tiles, bit 1 set
  EXPECT_EQ(small.tw, 2);
  EXPECT_EQ(small.chroma_start, 16384u);
  EXPECT_EQ(small.Chroma(16, 70), 16384u + 1 * 2048 + 1024 + 0 * 64 + 6);
}

// For each size the producer, told by a format record that the codec writes tiled NV12, turns
// one hand-built buffer into an NV12 frame equal to the picture, byte for byte.
TEST(TiledNv12Test, BufferProducerDetilesHandBuiltBuffers) {
  struct Size {
    int w, h;
  };
  // Partial tiles in both directions, odd and even tile-row counts, chroma start rounded or not.
  const Size sizes[] = {{64, 32}, {96, 80}, {176, 144}, {200, 100}, {320, 240}};
  for (const Size& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const int w = s.w, h = s.h;
    const TileLayout layout(w, h);
    // The picture: luma then interleaved chroma, never the marker.
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>((i * 2654435761u >> 13) % 250);
    FakeCodec codec;
    const size_t tiles_end = layout.chroma_start + static_cast<size_t>(layout.tw) * layout.tc * 2048;
    const int slice = (h + 31) / 32 * 32;
    codec.buffer.assign(std::max(tiles_end, static_cast<size_t>(w) * slice * 3 / 2), kMarker);
    std::set<size_t> used;
    auto place = [&](size_t offset, uint8_t value) {
      ASSERT_LT(offset, tiles_end);
      ASSERT_TRUE(used.insert(offset).second) << "two picture bytes at " << offset;
      codec.buffer[offset] = value;
    };
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) place(layout.Luma(r, c), picture[static_cast<size_t>(r) * w + c]);
    const uint8_t* chroma = picture.data() + static_cast<size_t>(w) * h;
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w; ++c) place(layout.Chroma(r, c), chroma[static_cast<size_t>(r) * w + c]);

    codec.format[kOutWidth] = w;
    codec.format[kOutHeight] = h;
    codec.format[kOutStride] = w;
    codec.format[kOutSliceHeight] = slice;
    codec.format[kOutColorFormat] = kTiledNv12;
    Keep keep;
    BufferFrameProducer producer;
    producer.Init(w, h);
    producer.SetCodec(&codec);
    producer.SetListener(&keep);
    ASSERT_EQ(producer.Produce(kCodecFormatChanged), 0);
    EXPECT_EQ(producer.color_format(), kTiledNv12);
    producer.Start();
    ASSERT_EQ(producer.Produce(3), 0);
    EXPECT_EQ(codec.released, (std::vector<int32_t>{3}));
    ASSERT_EQ(keep.frames.size(), 1u);
    const Keep::Shown& f = keep.frames[0];
    EXPECT_EQ(f.format, kPixelFormatNV12);
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
    EXPECT_EQ(f.pts, 40000);
    EXPECT_EQ(f.lines[0], w);
    EXPECT_EQ(f.lines[1], w);
    ASSERT_EQ(f.nv12.size(), picture.size());
    size_t wrong = 0, first = picture.size();
    for (size_t i = 0; i < picture.size(); ++i) {
      if (f.nv12[i] != picture[i] && !wrong++) first = i;
    }
    EXPECT_EQ(wrong, 0u) << "first wrong byte at " << first << " of " << picture.size();
  }
}

}  // namespace
