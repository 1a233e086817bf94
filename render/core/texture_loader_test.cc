#include "render/core/texture_loader.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/frame/frame_data_def.h"
#include "render/core/render_log.h"
#include "render/core/testing/render_gl_test.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

using rendertest::RenderGLTest;

struct Format {
  int32_t code;
  const char* ffmpeg;
};

// One testsrc2 frame in an FFmpeg pixel format, tightly packed. testsrc2 makes even sizes
// only: an odd one is cut from the next even size.
std::string Testsrc(int w, int h, const char* pix_fmt) {
  int status = 0;
  std::string out = base_test::Run(
      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(w + (w & 1)) + "x" +
          std::to_string(h + (h & 1)) + ":rate=1 -frames:v 1 -vf format=rgba,crop=" + std::to_string(w) + ":" +
          std::to_string(h) + ":0:0 -f rawvideo -pix_fmt " + pix_fmt + " -",
      &status);
  return status == 0 ? out : std::string();
}

// ffmpeg's own conversion to RGBA of a packed frame (BT.601, video range for YUV).
std::string FfmpegRgba(const std::string& packed, int w, int h, const char* pix_fmt) {
  base_test::TempDir dir;
  std::string in = dir.File("frame.raw");
  if (!base_test::WriteBytes(in, packed)) return std::string();
  int status = 0;
  std::string out = base_test::Run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt " + std::string(pix_fmt) + " -s " +
                                       std::to_string(w) + "x" + std::to_string(h) + " -i '" + in +
                                       "' -sws_flags bilinear+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgba -",
                                   &status);
  return status == 0 ? out : std::string();
}

// Rows (bytes, count) of each packed plane of a format at width w, height h.
std::vector<std::pair<int, int>> PackedPlanes(int32_t code, int w, int h) {
  int cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (code) {
    case kPixelFormatI420:
      return {{w, h}, {cw, ch}, {cw, ch}};
    case kPixelFormatNV12:
    case kPixelFormatNV21:
      return {{w, h}, {cw * 2, ch}};
    case kPixelFormatRGB24:
      return {{w * 3, h}};
    default:
      return {{w * 4, h}};
  }
}

// A frame whose rows are pad_pixels wider than the picture, padding filled with 0xEE so a
// stray read of it shows.
VideoFrame* MakeFrame(int32_t code, int w, int h, int pad_pixels, const std::string& packed) {
  auto planes = PackedPlanes(code, w, h);
  int bpp = planes[0].first / w;
  int32_t lines[4] = {0, 0, 0, 0};
  lines[0] = (w + pad_pixels) * bpp;
  for (size_t i = 1; i < planes.size(); ++i)
    lines[i] = code == kPixelFormatI420 ? (lines[0] + 1) / 2 : ((lines[0] + 1) / 2) * 2;
  auto* frame = new VideoFrame(w, h, lines, code, 1000);
  memset(frame->Data(), 0xEE, frame->DataSize());
  size_t src = 0, dst = 0;
  for (size_t i = 0; i < planes.size(); ++i) {
    for (int y = 0; y < planes[i].second; ++y) {
      memcpy(frame->Data() + dst + static_cast<size_t>(y) * lines[i], packed.data() + src, planes[i].first);
      src += planes[i].first;
    }
    dst += frame->mPlaneSize[i];
  }
  return frame;
}

class TextureLoaderTest : public RenderGLTest {
 protected:
  // Draws the loaded textures over a target of the frame's size; rows come back top row first
  // (the first texture row lands on GL's bottom row, which is read first).
  std::vector<uint8_t> Draw(FrameTextures* t, int w, int h) {
    RefPtr<RenderTarget> target = device()->CreateRenderTarget(w, h, 3);
    context_->SetViewportSize(w, h);
    NodeRenderer renderer;
    ShaderDesc d;
    d.vertex = kTextureMatrixVertexShader;
    d.fragment = LoaderFragmentShader(t->pixelFormat);
    renderer.PrepareProgram(d);
    TexRegion region = ComputeFrameTexRegion(false, t->pixelFormat, t->width, t->lineSize0, 0);
    Mat4 tm;
    tm.Scale(region.width, region.height, 1);
    renderer.SetUniform("textureMatrix", 26, tm.m, 64, 1);
    renderer.SetUniform("uColorSpaceConversion", 26, GetYuvToRgbMatrix(t->colourSpace), 64, 1);
    float range[3];
    LoaderRange(t->colourRange, range);
    renderer.SetUniform("uRange", 23, range, 12, 1);
    for (const TextureSlot& s : t->slots) renderer.BindTexture(s.texture, static_cast<uint8_t>(s.plane), s.sampler.c_str());
    target->Begin();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer.DrawQuad(Mat4());
    target->End();
    return Read(target);
  }
};

struct Stats {
  double mean = 0;
  double share_within = 0;  // of the colour samples within 8 levels
  int median = 255;
};

Stats Compare(const std::vector<uint8_t>& got, const std::string& want) {
  Stats s;
  size_t n = 0, within = 0;
  double sum = 0;
  std::vector<int> all;
  for (size_t i = 0; i + 3 < got.size() && i + 3 < want.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      int d = std::abs(int(got[i + c]) - int(static_cast<uint8_t>(want[i + c])));
      sum += d;
      within += d <= 8;
      all.push_back(d);
      ++n;
    }
  }
  s.mean = n ? sum / n : 255;
  s.share_within = n ? static_cast<double>(within) / n : 0;
  if (!all.empty()) {
    std::nth_element(all.begin(), all.begin() + all.size() / 2, all.end());
    s.median = all[all.size() / 2];
  }
  return s;
}

// Every accepted format, at an even size with tight rows and at an odd size with padded rows,
// drawn and compared with ffmpeg's own conversion of the same frame to RGBA.
TEST_F(TextureLoaderTest, FormatsDrawAsFfmpegConvertsThem) {
  const Format formats[] = {{kPixelFormatI420, "yuv420p"}, {kPixelFormatNV12, "nv12"}, {kPixelFormatNV21, "nv21"},
                            {kPixelFormatRGB24, "rgb24"},  {kPixelFormatARGB, "bgra"},  {kPixelFormatABGR, "rgba"}};
  struct Geometry {
    int w, h, pad;
  };
  const Geometry sizes[] = {{320, 180, 0}, {161, 91, 15}, {250, 142, 6}, {33, 17, 15}};
  for (const Geometry& g : sizes) {
    for (const Format& f : formats) {
      SCOPED_TRACE(std::string(f.ffmpeg) + " " + std::to_string(g.w) + "x" + std::to_string(g.h) + " pad " +
                   std::to_string(g.pad));
      std::string packed = Testsrc(g.w, g.h, f.ffmpeg);
      ASSERT_FALSE(packed.empty());
      std::string want = FfmpegRgba(packed, g.w, g.h, f.ffmpeg);
      ASSERT_EQ(want.size(), static_cast<size_t>(g.w * g.h * 4));
      VideoFrame* frame = MakeFrame(f.code, g.w, g.h, g.pad, packed);
      std::vector<uint8_t> before(frame->Data(), frame->Data() + frame->DataSize());
      TextureLoader loader;
      FrameTextures* t = loader.UploadFrame(frame);
      ASSERT_NE(t, nullptr);
      // The caller's frame may be a cached one still in use: not one byte of it changes.
      EXPECT_EQ(0, memcmp(before.data(), frame->Data(), before.size()));
      std::vector<uint8_t> got = Draw(t, g.w, g.h);
      Stats s = Compare(got, want);
      bool yuv = f.code >= kPixelFormatI420;
      // Packed RGB is exact. YUV differs from swscale where chroma is sited differently, at
      // colour edges, which small odd frames are full of; a plane misplaced or a chroma plane
      // fed luma moves the median by tens of levels.
      if (yuv) {
        EXPECT_LE(s.median, g.w < 64 ? 5 : 3);
        EXPECT_LT(s.mean, g.w < 64 ? 12.0 : 6.0);
      } else {
        EXPECT_EQ(s.median, 0);
        EXPECT_LT(s.mean, 0.5);
      }
      frame->Release();
    }
  }
}

// The textures of each format: samplers, sizes and RHI formats, chroma width rounded up.
TEST(DescribeTextures, LayoutPerFormat) {
  struct Case {
    int32_t format;
    std::vector<std::vector<uint32_t>> planes;  // width, height, format
  } cases[] = {
      {4, {{40, 9, 5}}},
      {6, {{30, 9, 2}}},
      {7, {{30, 9, 3}}},
      {9, {{120, 9, 9}, {60, 4, 9}, {60, 4, 9}}},
      {13, {{120, 9, 9}, {60, 4, 9}, {60, 4, 9}}},
      {12, {{120, 9, 9}, {60, 4, 10}}},
      {11, {{120, 9, 9}, {60, 4, 10}}},
      {15, {{120, 9, 9}, {60, 4, 10}}},
      {18, {{120, 9, 9}, {120, 9, 9}, {120, 9, 9}}},
      {17, {{120, 9, 9}, {60, 9, 9}, {60, 9, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<TexturePlaneDesc> out;
    ASSERT_TRUE(DescribeTextures(c.format, 120, 9, &out));
    ASSERT_EQ(out.size(), c.planes.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].sampler, "VOXE_Tex" + std::to_string(i));
      EXPECT_EQ(out[i].plane, i);
      EXPECT_EQ(out[i].descriptor->width_, c.planes[i][0]);
      EXPECT_EQ(out[i].descriptor->height_, c.planes[i][1]);
      EXPECT_EQ(out[i].descriptor->format_, c.planes[i][2]);
    }
  }
}

std::vector<std::string>& Logged() {
  static std::vector<std::string> lines;
  return lines;
}
int Collect(int, const char*, int, const char*, int, const char*, const char* message) {
  Logged().push_back(message);
  return 0;
}

// Formats the loader refuses log the engine's line and make no textures.
TEST_F(TextureLoaderTest, RefusedFormatsLogAndMakeNothing) {
  SetRenderLogCallback(&Collect);
  for (int32_t code : {3, 5, 8, 14, 19, 20, 2, 23}) {
    Logged().clear();
    int32_t lines[4] = {64, 0, 0, 0};
    auto* frame = new VideoFrame(16, 8, lines, code, 0);
    TextureLoader loader;
    EXPECT_EQ(loader.UploadFrame(frame), nullptr) << code;
    ASSERT_EQ(Logged().size(), 1u) << code;
    EXPECT_NE(Logged()[0].find("render engine not supported format " + std::to_string(code)), std::string::npos);
    frame->Release();
  }
  SetRenderLogCallback(nullptr);
}

// A second frame of the same layout refills the same textures in place, each plane from its
// own bytes: the chroma textures of the second frame carry its chroma, not its luma.
TEST_F(TextureLoaderTest, SameLayoutRefillsEachPlaneFromItsOwnBytes) {
  const int w = 33, h = 17;
  for (const Format& f : {Format{kPixelFormatI420, "yuv420p"}, Format{kPixelFormatNV12, "nv12"}}) {
    SCOPED_TRACE(f.ffmpeg);
    std::string packed = Testsrc(w, h, f.ffmpeg);
    TextureLoader loader;
    std::string grey(packed.size(), '\x80');
    VideoFrame* first = MakeFrame(f.code, w, h, 15, grey);
    FrameTextures* t = loader.UploadFrame(first);
    ASSERT_NE(t, nullptr);
    RefPtr<RHITexture> luma = t->slots[0].texture;
    VideoFrame* second = MakeFrame(f.code, w, h, 15, packed);
    ASSERT_EQ(loader.UploadFrame(second), t);
    EXPECT_EQ(t->slots[0].texture.Get(), luma.Get());
    std::vector<uint8_t> refilled = Draw(t, w, h);
    TextureLoader fresh;
    FrameTextures* made = fresh.UploadFrame(second);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(refilled, Draw(made, w, h));
    // Not the grey of the first frame, and chroma that differs from its luma.
    Stats grey_stats = Compare(refilled, std::string(refilled.size(), '\x80'));
    EXPECT_GT(grey_stats.mean, 20.0);
    first->Release();
    second->Release();
  }
}

// A buffer shorter than its planes claim uploads nothing rather than reading past it.
TEST_F(TextureLoaderTest, ShortBufferIsRefused) {
  int32_t lines[4] = {16, 8, 8, 0};
  auto* frame = new VideoFrame(16, 8, lines, kPixelFormatI420, 0);
  frame->mBuffer->mDataSize = 100;
  TextureLoader loader;
  EXPECT_EQ(loader.UploadFrame(frame), nullptr);
  frame->Release();
}

}  // namespace

namespace {

constexpr char kRawPlaneFragment[] =
    "precision mediump float;\n"
    "varying vec2 v_texcoord;\n"
    "uniform sampler2D VOXE_Tex0;\n"
    "uniform float u_alpha;\n"
    "void main() { vec4 t = texture2D(VOXE_Tex0, v_texcoord); float c = u_alpha > 0.5 ? t.a : t.r;\n"
    "  gl_FragColor = vec4(c, c, c, 1.0); }\n";

// The first column beyond a 4:2:0 picture repeats the last visible one in the textures (luma
// byte, chroma pair); the padding beyond it and the frame's own bytes stay as they were.
TEST_F(TextureLoaderTest, EdgeFillLandsInTheTexturesOnly) {
  const int w = 30, h = 4, line = 32;
  int32_t lines[4] = {line, line, 0, 0};
  auto* frame = new VideoFrame(w, h, lines, kPixelFormatNV21, 0);
  memset(frame->Data(), 0xEE, frame->DataSize());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) frame->Data()[y * line + x] = static_cast<uint8_t>(10 + x * 7 + y);
  uint8_t* chroma = frame->Data() + frame->mPlaneSize[0];
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; ++x) chroma[y * line + x] = static_cast<uint8_t>(200 - x * 5 - y);
  std::vector<uint8_t> before(frame->Data(), frame->Data() + frame->DataSize());
  TextureLoader loader;
  FrameTextures* t = loader.UploadFrame(frame);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(0, memcmp(before.data(), frame->Data(), before.size()));

  // Drawn one texel per pixel, so linear sampling returns the stored bytes.
  auto plane = [&](size_t slot, int tw, int th, bool alpha) {
    RefPtr<RenderTarget> target = device()->CreateRenderTarget(tw, th, 3);
    NodeRenderer renderer;
    ShaderDesc d;
    d.vertex = kDefaultVertexShader;
    d.fragment = kRawPlaneFragment;
    renderer.PrepareProgram(d);
    float a = alpha ? 1.0f : 0.0f;
    renderer.SetUniform("u_alpha", 21, &a, 4, 1);
    renderer.BindTexture(t->slots[slot].texture, 0);
    target->Begin();
    renderer.DrawQuad(Mat4());
    target->End();
    return Read(target);
  };
  std::vector<uint8_t> luma = plane(0, line, h, false);
  for (int y = 0; y < h; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(luma[(y * line + 29) * 4], 10 + 29 * 7 + y);
    EXPECT_EQ(luma[(y * line + 30) * 4], 10 + 29 * 7 + y);
    EXPECT_EQ(luma[(y * line + 31) * 4], 0xEE);
  }
  std::vector<uint8_t> first = plane(1, line / 2, h / 2, false);   // byte 0 of each pair
  std::vector<uint8_t> second = plane(1, line / 2, h / 2, true);   // byte 1
  for (int y = 0; y < h / 2; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(first[(y * 16 + 15) * 4], 200 - 28 * 5 - y);
    EXPECT_EQ(second[(y * 16 + 15) * 4], 200 - 29 * 5 - y);
    EXPECT_EQ(first[(y * 16 + 14) * 4], 200 - 28 * 5 - y);
  }
  frame->Release();
}

}  // namespace
