/*
 * Runs ImageFilter on raw pictures and checks the pixels, geometry, caching and failure handling
 * of what comes back. For the pixel check ffmpeg makes a test picture and also converts it to
 * yuv420p, and Psnr compares that with the filter's output. The other tests build frames from
 * constant bytes, since only sizes, timestamps, pointers and counts matter there. Output frames
 * belong to the filter, so the tests read them while it is alive and do not release them.
 */
#include "encoder/video/image_filter.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "base/log/zel_log.h"
#include "framework/frame/frame_data_def.h"
#include "framework/task/task_test_util.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_test_util.h"

namespace {

// Lets unique_ptr give a frame back through Release instead of delete.
struct FrameDeleter {
  void operator()(VideoFrame* f) const { f->Release(); }
};
using FramePtr = std::unique_ptr<VideoFrame, FrameDeleter>;

// A frame holding bytes as its pixel data; the line sizes give the geometry.
FramePtr MakeFrame(const std::string& bytes, int32_t width, int32_t height, int32_t format,
                   std::initializer_list<int32_t> lines, int64_t pts = 0) {
  // Planes not listed keep a line size of 0. The array has four entries, so callers list at most
  // four.
  int32_t line_sizes[4] = {0, 0, 0, 0};
  int i = 0;
  for (int32_t l : lines) line_sizes[i++] = l;
  // The frame gets a heap block of its own, because callers pass temporary strings that are gone
  // once the statement ends.
  auto* data = static_cast<uint8_t*>(malloc(bytes.size()));
  memcpy(data, bytes.data(), bytes.size());
  return FramePtr(new VideoFrame(data, bytes.size(), width, height, line_sizes, format, pts, 33333));
}

std::string OutBytes(VideoFrame* out) {
  return std::string(reinterpret_cast<const char*>(out->Data()), out->DataSize());
}

// Peak signal-to-noise ratio in dB over raw bytes; higher is closer. If each byte is off by 1, the
// result is 10 * log10(65025), about 48. Empty or differently sized input gives 0, which fails the
// thresholds used here.
double Psnr(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    double d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
    sum += d * d;
  }
  // Identical data would divide by zero, so 99 stands for a perfect match. A single byte off by 1
  // in a 160x96 I420 picture gives about 92, so a threshold of 99 accepts exact output only.
  if (sum == 0) return 99;
  return 10 * log10(255.0 * 255.0 * a.size() / sum);
}

// A smooth picture from ffmpeg's test source, in the given raw format.
std::string Source(const base_test::TempDir& dir, const char* pix_fmt, int w, int h) {
  const std::string path = dir.path() + "/src_" + pix_fmt + ".raw";
  EXPECT_TRUE(media_test::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                                     ":rate=1 -frames:v 1 -f rawvideo -pix_fmt " + pix_fmt,
                                 path));
  return base_test::ReadBytes(path);
}

std::string FfmpegToI420(const base_test::TempDir& dir, const std::string& in_path, const char* pix_fmt, int w,
                         int h) {
  const std::string out = in_path + ".i420";
  EXPECT_TRUE(media_test::Ffmpeg("-f rawvideo -pix_fmt " + std::string(pix_fmt) + " -s " + std::to_string(w) +
                                     "x" + std::to_string(h) + " -i '" + in_path +
                                     "' -f rawvideo -pix_fmt yuv420p",
                                 out));
  (void)dir;
  return base_test::ReadBytes(out);
}

// Conversions into I420 match ffmpeg's for the formats the software encoder gets fed.
TEST(ImageFilterTest, ConversionsMatchFfmpeg) {
  base_test::TempDir dir;
  struct Case {
    const char* pix_fmt;
    int32_t format;
    int32_t bytes_per_pixel;  // first plane
    double min_psnr;
  };
  const Case cases[] = {
      {"nv21", 11, 1, 99},  // a plane copy: exact
      {"nv12", 12, 1, 99},
      // Colour conversion: libyuv and swscale round differently. The 4-byte codes name the
      // word order (libyuv's), ffmpeg names the byte order.
      {"argb", 5, 4, 35},
      {"bgra", 6, 4, 35},
      {"rgba", 7, 4, 35},
      {"bgr24", 3, 3, 35},
      {"rgb24", 4, 3, 35},
  };
  const int w = 160, h = 96;
  for (const Case& c : cases) {
    const std::string src = Source(dir, c.pix_fmt, w, h);
    ASSERT_FALSE(src.empty()) << c.pix_fmt;
    const std::string src_path = dir.path() + "/src_" + c.pix_fmt + ".raw";
    const std::string expected = FfmpegToI420(dir, src_path, c.pix_fmt, w, h);
    // Bytes in a line of the first plane: 160 for nv21, 480 for bgr24, 640 for argb.
    const int32_t line = w * c.bytes_per_pixel;
    // The one-byte formats have a second plane of interleaved chroma. It has half the samples
    // across but two bytes for each, so its line size equals the first plane's.
    auto frame = (c.bytes_per_pixel == 1) ? MakeFrame(src, w, h, c.format, {line, line}, 1234)
                                          : MakeFrame(src, w, h, c.format, {line}, 1234);
    ImageFilter filter;
    ASSERT_EQ(filter.Init(2, 9), 0);
    VideoFrame* out = filter.Filter(frame.get());
    ASSERT_NE(out, nullptr) << c.pix_fmt;
    EXPECT_EQ(out->mPixelFormat, 9);
    EXPECT_EQ(out->mPts, 1234);
    EXPECT_EQ(out->mDuration, 33333);
    ASSERT_EQ(out->DataSize(), expected.size()) << c.pix_fmt;
    EXPECT_GE(Psnr(OutBytes(out), expected), c.min_psnr) << c.pix_fmt;
  }
}

TEST(ImageFilterTest, HeightPaddedToAlignment) {
  const int32_t w = 720, h = 1281;
  // The chroma rows round up for an odd height: 1281 luma rows need 641 chroma rows, so the buffer
  // holds 720 * 1281 + 720 * 641 = 1383840 bytes.
  std::string nv21(static_cast<size_t>(w) * h + static_cast<size_t>(w) * ((h + 1) / 2), '\x80');
  auto frame = MakeFrame(nv21, w, h, 11, {w, w});
  ImageFilter filter;
  filter.Init(2, 9);
  VideoFrame* out = filter.Filter(frame.get());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->mWidth, 720);
  // 1281 goes up to the next multiple of the alignment 2.
  EXPECT_EQ(out->mHeight, 1282);
  EXPECT_EQ(out->mLineSize[0], 720);
  EXPECT_EQ(out->mLineSize[1], 360);
  EXPECT_EQ(out->mLineSize[2], 360);
}

TEST(ImageFilterTest, MatrixCachedPerGeometry) {
  const int32_t w = 64, h = 32;
  ImageFilter filter;
  filter.Init(2, 9);
  auto a = MakeFrame(std::string(w * h * 4, '\x40'), w, h, 5, {w * 4}, 1);
  auto b = MakeFrame(std::string(w * h * 4, '\x50'), w, h, 5, {w * 4}, 2);
  VideoFrame* first = filter.Filter(a.get());
  ASSERT_NE(first, nullptr);
  VideoFrame* second = filter.Filter(b.get());
  EXPECT_EQ(second, first);  // the same output frame, refilled
  EXPECT_EQ(second->mPts, 2);
  EXPECT_EQ(filter.rebuild_count(), 1);
  // A padded line (other line size) rebuilds.
  auto c = MakeFrame(std::string((w + 16) * h * 4, '\x50'), w, h, 5, {(w + 16) * 4}, 3);
  ASSERT_NE(filter.Filter(c.get()), nullptr);
  EXPECT_EQ(filter.rebuild_count(), 2);
}

TEST(ImageFilterTest, FailuresLeaveTheFilterReady) {
  ZelLogInitModuleTables();
  task_test::LogCapture logs;
  ImageFilter filter;
  filter.Init(2, 9);
  int32_t lines[4] = {64, 64, 0, 0};
  // The geometry and format are valid here; the missing data alone makes the frame invalid.
  FramePtr empty(new VideoFrame(static_cast<uint8_t*>(nullptr), 0, 64, 32, lines, 11, 0));
  EXPECT_EQ(filter.Filter(empty.get()), nullptr);
  EXPECT_EQ(filter.Filter(empty.get()), nullptr);
  EXPECT_EQ(logs.Count("invalid input frame"), 2);
  // A format the matrix cannot read fails its set-up, and is tried again next time.
  auto odd = MakeFrame(std::string(64 * 32, '\0'), 64, 32, 99, {64});
  EXPECT_EQ(filter.Filter(odd.get()), nullptr);
  // If the failed geometry were remembered as ready, this call would skip the set-up and the
  // message would be logged once, not twice.
  EXPECT_EQ(filter.Filter(odd.get()), nullptr);
  EXPECT_EQ(logs.Count("detailImage, matrix init failed"), 2);
  // And a good frame works after all that.
  auto good = MakeFrame(std::string(64 * 48, '\x10'), 64, 32, 11, {64, 64});
  EXPECT_NE(filter.Filter(good.get()), nullptr);
}

}  // namespace
