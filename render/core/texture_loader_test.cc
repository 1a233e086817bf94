#include "render/core/texture_loader.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/frame/frame_data_def.h"
#include "render/core/render_log.h"
#include "render/core/testing/render_log_capture.h"
#include "render/core/frame_async_loader.h"
#include "render/core/testing/render_gl_test.h"
#include "render/core/testing/surface_texture.h"
#include "render/core/texture_loader_manager.h"
#include "render/core/testing/video_frames.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

using rendertest::Format;
using rendertest::RenderGLTest;
using rendertest::Stats;
using namespace rendertest;

class TextureLoaderTest : public RenderGLTest {
 protected:
  std::vector<uint8_t> Draw(FrameTextures* t, int w, int h) { return DrawFrameTextures(device(), context_, t, w, h); }
};

// Every accepted format, at an even size with tight rows and at an odd size with padded rows,
// drawn and compared with ffmpeg's own conversion of the same frame to RGBA.
TEST_F(TextureLoaderTest, FormatsDrawAsFfmpegConvertsThem) {
  const std::vector<Format> formats = DrawnFormats();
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
      {16, {{120, 9, 9}, {120, 9, 9}, {120, 9, 9}}},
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

namespace {

using namespace rendertest;

// The stream's track comes from the records of tags 2, 11 and 3; its id is the stream index.
TEST(FrameAsyncLoader, ActionInfoCarriesTheTrack) {
  FrameAsyncLoader loader;
  auto stream = std::make_shared<StreamActionInfo>(2);
  stream->track.mTrackId = 5;
  loader.SetActionInfo(stream);
  EXPECT_EQ(loader.GetStreamIndex(), 5);
  auto manager_record = std::make_shared<StreamActionInfo>(11);
  manager_record->track.mTrackId = 6;
  loader.SetActionInfo(manager_record);
  EXPECT_EQ(loader.GetStreamIndex(), 6);
  auto source = std::make_shared<SourceStreamInfo>();
  source->track.mTrackId = 7;
  source->track.mEndPts = 99;
  loader.SetActionInfo(source);
  EXPECT_EQ(loader.GetStreamIndex(), 7);
  EXPECT_EQ(loader.GetTrack().mEndPts, 99);
  loader.SetActionInfo(std::make_shared<ActionInfo>(9));
  EXPECT_EQ(loader.GetStreamIndex(), 7);

  TextureLoaderManager manager;
  manager.AddLoader(7, &loader);
  TrackDef track;
  track.mTrackId = 7;
  track.mEndPts = 1234;
  manager.SetTrack(7, track);
  EXPECT_EQ(loader.GetTrack().mEndPts, 1234);
  manager.RemoveLoaderFor(&loader);
}

// A camera frame's image is latched into the producer's external texture and adopted by id with
// its transform; it goes again on release, and the plane textures of a later frame stay.
TEST_F(TextureLoaderTest, ExternalTextureRoad) {
  std::vector<uint8_t> picture(8 * 4 * 4, 0x55);
  auto surface = std::make_shared<SurfaceTexture>();
  ASSERT_TRUE(surface->Init(picture.data(), 8, 4));
  Node node(1);
  node.SetFlags(0);
  TextureLoader loader;
  loader.SetNode(&node);
  VideoFrame* camera = surface->NewFrame(surface, 1000);
  FrameTextures* t = loader.UploadFrame(camera);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->slots.size(), 1u);
  EXPECT_EQ(t->slots[0].sampler, "VOXE_Tex0");
  EXPECT_EQ(static_cast<GLTexture2D*>(t->slots[0].texture.Get())->GetTarget(),
            static_cast<GLenum>(GL_TEXTURE_EXTERNAL_OES));
  EXPECT_EQ(t->slots[0].texture->GetId(), static_cast<int32_t>(surface->GetTextureName()));
  EXPECT_EQ(t->textureMatrix.m[5], -1.0f);
  EXPECT_EQ(t->textureMatrix.m[13], 1.0f);
  EXPECT_TRUE(node.HasFlag(kFlagNeedsPrepare));
  EXPECT_TRUE(node.HasFlag(kFlagSizeChanged));
  loader.ReleaseExternalTexture();
  EXPECT_EQ(loader.GetFrameTextures(), nullptr);
  EXPECT_EQ(surface->GetLatches(), 1);

  // A frame with planes after it: a new layout, the identity transform.
  node.SetFlags(0);
  int32_t lines[4] = {8 * 4, 0, 0, 0};
  auto* planes = new VideoFrame(8, 4, lines, kPixelFormatABGR, 2000);
  t = loader.UploadFrame(planes);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(node.HasFlag(kFlagNeedsPrepare));
  EXPECT_TRUE(t->textureMatrix.IsIdentity());
  loader.ReleaseExternalTexture();
  EXPECT_EQ(loader.GetFrameTextures(), t);
  planes->Release();
  camera->Release();
}

// The pre-texture hook sees the latched texture: its own id keeps the external sampler, another
// id is a 2D texture and asks the node to prepare again.
TEST_F(TextureLoaderTest, PreTextureHook) {
  std::vector<uint8_t> picture(4 * 4 * 4, 0x33);
  auto surface = std::make_shared<SurfaceTexture>();
  ASSERT_TRUE(surface->Init(picture.data(), 4, 4));
  GLuint other = 0;
  glGenTextures(1, &other);
  Node node(1);
  FrameAsyncLoader loader;
  loader.SetNode(&node);
  int swap_to = 0;
  std::vector<int> seen;
  loader.SetPreTextureHook([&](int id, int w, int h) {
    seen.push_back(id);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    return swap_to ? swap_to : id;
  });
  VideoFrame* first = surface->NewFrame(surface, 1000);
  loader.OnLoaded(first);
  ASSERT_NE(loader.GetFrameTextures(), nullptr);
  EXPECT_EQ(loader.GetFrameTextures()->pixelFormat, kPixelFormatTextureOES);
  node.SetFlags(0);
  swap_to = static_cast<int>(other);
  VideoFrame* second = surface->NewFrame(surface, 2000);
  loader.OnLoaded(second);
  EXPECT_EQ(loader.GetFrameTextures()->pixelFormat, kPixelFormatTexture2D);
  EXPECT_EQ(loader.GetFrameTextures()->slots[0].texture->GetId(), static_cast<int32_t>(other));
  EXPECT_TRUE(node.HasFlag(kFlagNeedsPrepare));
  EXPECT_TRUE(node.HasFlag(kFlagDrawn));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(loader.IsReady());
  first->Release();
  second->Release();
  glDeleteTextures(1, &other);
}

// The handle hooks: an application texture adopted as a 2D texture (an id below 1 declines
// the road), and application pixels uploaded plane by plane, each from its own place: the
// chroma of an I420 frame draws as ffmpeg converts it.
TEST_F(TextureLoaderTest, HandleHooks) {
  Node node(1);
  int handle = 0;
  {
    FrameAsyncLoader loader;
    loader.SetNode(&node);
    int id = 0;
    loader.SetHandleTextureHook([&](void* h) {
      EXPECT_EQ(h, &handle);
      return id;
    });
    int32_t lines[4] = {16, 8, 8, 0};
    auto* frame = new VideoFrame(16, 8, lines, kPixelFormatI420, 0);
    frame->mImageObject = &handle;
    loader.OnLoaded(frame);
    EXPECT_EQ(loader.GetFrameTextures()->pixelFormat, kPixelFormatI420);  // declined: planes
    GLuint name = 0;
    glGenTextures(1, &name);
    id = static_cast<int>(name);
    loader.OnLoaded(frame);
    ASSERT_EQ(loader.GetFrameTextures()->slots.size(), 1u);
    EXPECT_EQ(loader.GetFrameTextures()->pixelFormat, kPixelFormatTexture2D);
    EXPECT_EQ(loader.GetSourceMode(), 2);
    frame->Release();
    glDeleteTextures(1, &name);
  }
  const int w = 33, h = 17;
  std::string packed = Testsrc(w, h, "yuv420p");
  VideoFrame* layout = MakeFrame(kPixelFormatI420, w, h, 7, packed);
  std::vector<uint8_t> pixels(layout->Data(), layout->Data() + layout->DataSize());
  int32_t lines[4] = {layout->mLineSize[0], layout->mLineSize[1], layout->mLineSize[2], 0};
  auto* frame = new VideoFrame(w, h, lines, kPixelFormatI420, 0);
  memset(frame->Data(), 0x10, frame->DataSize());
  frame->mImageObject = &handle;
  FrameAsyncLoader loader;
  loader.SetNode(&node);
  loader.SetHandlePixelsHook([&](void*) { return static_cast<void*>(pixels.data()); });
  loader.OnLoaded(frame);
  FrameTextures* t = loader.GetFrameTextures();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(loader.GetSourceMode(), 3);
  Stats s = Compare(Draw(t, w, h), FfmpegRgba(packed, w, h, "yuv420p"));
  EXPECT_LE(s.median, 5);
  EXPECT_LT(s.mean, 12.0);
  frame->Release();
  layout->Release();
}

}  // namespace

namespace {

// Every loader shader compiles and links with the loader's vertex stage on this GL.
TEST_F(TextureLoaderTest, EveryShaderLinks) {
  const char* shaders[] = {kYuv3PlaneFragmentShader, kNv12FragmentShader, kNv21FragmentShader,
                           kRgbaFragmentShader, kArgbSwizzleFragmentShader, kExternalFragmentShader,
                           kYuv3PlaneAreaFragmentShader, kNv12AreaFragmentShader, kNv21AreaFragmentShader,
                           kRgbaAreaFragmentShader, kYuv3PlaneRawFragmentShader, kNv12RawFragmentShader,
                           kNv21RawFragmentShader, kExternalAreaFragmentShader, kRgbaAreaYFragmentShader};
  for (const char* fragment : shaders) {
    ShaderDesc d;
    d.vertex = kTextureMatrixVertexShader;
    d.fragment = fragment;
    RefPtr<RHIProgram> program = device()->CreateProgram(d.CreateProgram(device()));
    ASSERT_TRUE(program) << fragment;
    EXPECT_TRUE(static_cast<GLProgram*>(program.Get())->IsLinked()) << fragment;
  }
}

}  // namespace
