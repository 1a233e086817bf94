#include "render/core/texture_loader_manager.h"

#include <string>
#include <tuple>
#include <vector>

#include "framework/frame/frame_data_def.h"
#include "render/core/render_log.h"
#include "render/core/testing/render_log_capture.h"
#include "render/core/testing/render_gl_test.h"

namespace {

using rendertest::Collect;
using rendertest::Logged;

using rendertest::RenderGLTest;

class Requests : public FrameRequester {
 public:
  void RequestFrame(int32_t source_id, int32_t part_index, int64_t part_pts, int64_t tag) override {
    calls.emplace_back(source_id, part_index, part_pts, tag);
  }
  std::vector<std::tuple<int32_t, int32_t, int64_t, int64_t>> calls;
};

// A node that records the texture set it is given.
class StreamNode : public Node, public TextureSetTarget {
 public:
  StreamNode() : Node(1) {}
  void SetTextureSet(FrameTextures* textures) override { given = textures; }
  FrameTextures* given = reinterpret_cast<FrameTextures*>(1);
};

VideoFrame* Grey(int w, int h, int64_t pts, int64_t duration, int32_t rotation = 0) {
  int32_t lines[4] = {w, w / 2, w / 2, 0};
  auto* f = new VideoFrame(w, h, lines, kPixelFormatI420, pts, duration, rotation);
  memset(f->Data(), 0x80, f->DataSize());
  return f;
}

class LoaderTest : public RenderGLTest {
 protected:
  void SetUp() override {
    RenderGLTest::SetUp();
    TrackDef track;
    track.Init("a.mp4", 3, 0, 10000000, 0, 10000000, 0);
    track.AddPart(TrackPartDef(3, 0, 0, 10000000, 0, 10000000, 1.0f));
    loader.SetTrack(track);
    loader.SetStreamIndex(3);
    loader.SetNode(&node);
    loader.SetRequestHandler(&requests);
    SetRenderLogCallback(&Collect);
    Logged().clear();
  }
  void TearDown() override {
    SetRenderLogCallback(nullptr);
    // Its textures go while their device still exists.
    owned_loader.reset();
    RenderGLTest::TearDown();
  }
  StreamNode node;
  Requests requests;
  std::unique_ptr<FrameAsyncLoader> owned_loader{new FrameAsyncLoader};
  FrameAsyncLoader& loader = *owned_loader;
};

// Load asks for a frame only when the current one does not cover the time; a time outside the
// track clears the node's texture set and counts as ready.
TEST_F(LoaderTest, LoadRequestsOnlyWhatIsNotCovered) {
  loader.Load(2000000);
  ASSERT_EQ(requests.calls.size(), 1u);
  EXPECT_EQ(requests.calls[0], std::make_tuple(3, 0, int64_t{2000000}, int64_t{2000000}));
  EXPECT_FALSE(loader.IsReady());
  VideoFrame* f = Grey(16, 8, 2000000, 40000);
  loader.OnLoaded(f);
  f->Release();
  EXPECT_TRUE(loader.IsReady());
  EXPECT_TRUE(node.HasFlag(kFlagDrawn));
  loader.Load(2039999);
  EXPECT_EQ(requests.calls.size(), 1u);
  EXPECT_TRUE(loader.IsReady());
  loader.Load(2040000);
  EXPECT_EQ(requests.calls.size(), 2u);
  loader.Load(20000000);
  EXPECT_TRUE(loader.IsReady());
  EXPECT_FALSE(node.HasFlag(kFlagDrawn));
  EXPECT_EQ(node.given, nullptr);
  EXPECT_EQ(loader.GetFrameTextures(), nullptr);
}

// Bad frames are dropped with the loader's text and leave it ready; the aspect ratio sets the
// display height.
TEST_F(LoaderTest, BadFramesAndAspectRatio) {
  VideoFrame* rotated = Grey(16, 8, 0, 40000, 45);
  loader.OnLoaded(rotated);
  rotated->Release();
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0], "frame async loader onLoaded data pts 0 invalid rotation 45");
  EXPECT_TRUE(loader.IsReady());
  EXPECT_EQ(loader.GetFrameTextures(), nullptr);

  VideoFrame* wide = Grey(64, 16, 0, 40000);
  wide->mDisplayAspectRatio = 0.5f;
  loader.OnLoaded(wide);
  wide->Release();
  ASSERT_NE(loader.GetFrameTextures(), nullptr);
  EXPECT_EQ(loader.GetFrameTextures()->height, 32);
  EXPECT_TRUE(loader.ApplyToNode());
  EXPECT_EQ(node.given, loader.GetFrameTextures());
}

// A frame that arrives before its stream's loader waits for it (the newest one only); once the
// loader is gone its stream's frames are dropped.
TEST_F(LoaderTest, ManagerPendingFramesAndReadiness) {
  TextureLoaderManager manager;
  EXPECT_TRUE(manager.IsReady());
  VideoFrame* a = Grey(16, 8, 100, 40000);
  VideoFrame* b = Grey(32, 8, 200, 40000);
  manager.PushFrame(3, a);
  manager.PushFrame(3, b);
  EXPECT_EQ(a->mRefCount.load(), 1);
  EXPECT_EQ(b->mRefCount.load(), 2);
  manager.AddLoader(3, &loader);
  EXPECT_EQ(b->mRefCount.load(), 1);
  ASSERT_NE(loader.GetFrameTextures(), nullptr);
  EXPECT_EQ(loader.GetFrameTextures()->pts, 200);
  EXPECT_EQ(manager.FindLoader(3), &loader);

  manager.Load(5000000);
  EXPECT_FALSE(manager.IsReady());
  EXPECT_TRUE(manager.HasTextures());

  manager.RemoveLoaderFor(&loader);
  Logged().clear();
  manager.PushFrame(3, a);
  ASSERT_EQ(Logged().size(), 1u);
  EXPECT_EQ(Logged()[0], "got wrong stream data index(3)");
  EXPECT_EQ(a->mRefCount.load(), 1);
  a->Release();
  b->Release();
}

TEST(TextureLoaderManager, StreamEntries) {
  TextureLoaderManager manager;
  EXPECT_EQ(manager.FindStreamMatrix(2), nullptr);
  manager.SetStreamSize(2, Size(720, 1280));
  ASSERT_NE(manager.FindStreamMatrix(2), nullptr);
  EXPECT_TRUE(manager.FindStreamMatrix(2)->IsIdentity());
  EXPECT_EQ(*manager.FindStreamSize(2), Size(720, 1280));
  Mat4 m;
  m.Scale(2, 2, 1);
  manager.SetStreamMatrix(5, m);
  EXPECT_EQ(*manager.FindStreamSize(5), Size());
}

}  // namespace
