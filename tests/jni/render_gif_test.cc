// Picture stickers over real files: a frame sequence that ffmpeg writes as a GIF and then as
// numbered PNG frames, decoded through the platform image road, drawn on Mesa's GL and read
// back from the pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs/file_system.h"
#include "render/core/image_cache_manager.h"
#include "render/core/render_log.h"
#include "render/core/testing/render_log_capture.h"
#include "render/core/testing/render_gl_test.h"
#include "render/nodes/image_nodes.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/harness/jvm.h"

namespace {

using rendertest::Collect;
using rendertest::Logged;
using rendertest::CountLogged;

[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

using rendertest::At;
using rendertest::RenderGLTest;
using rendertest::Rgba;

// The order is that of the colours in SetUpTestSuite, so an index here is also the zero-based
// frame number that the tests expect.
const Rgba kFrames[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};

// Which frame colour the pixel shows; -1 for black (nothing drawn) or anything else.
int FrameOf(const Rgba& c) {
  for (int i = 0; i < 4; ++i) {
    // Less than 8 a channel leaves room for the rounding of palette, JPEG and colour conversion.
    // The four colours lie 255 apart in at least one channel, so no pixel can match two of them.
    // Alpha is not compared.
    if (std::abs(c.r - kFrames[i].r) < 8 && std::abs(c.g - kFrames[i].g) < 8 && std::abs(c.b - kFrames[i].b) < 8)
      return i;
  }
  return -1;
}

// The picture files are made once and shared by the tests, which only read them; the log capture
// starts afresh for each test. Most tests build a GifInfo with FourFrames, change a few fields,
// and judge the node by the frame number that Shown reads back.
class GifTest : public RenderGLTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new base_test::TempDir;
    const char* colours[4] = {"0xFF0000", "0x00FF00", "0x0000FF", "0xFFFFFF"};
    std::string cmd = "cd '" + dir_->File("") + "'";
    // One solid 8x8 picture per colour, numbered from 1, which is where ffmpeg's %d patterns below
    // start as well.
    for (int i = 0; i < 4; ++i)
      cmd += std::string(" && ffmpeg -nostdin -v error -y -f lavfi -i color=c=") + colours[i] +
             ":s=8x8 -frames:v 1 src" + std::to_string(i + 1) + ".png";
    // The sequence as one GIF, and the GIF's frames as PNG files again.
    cmd += " && ffmpeg -nostdin -v error -y -framerate 10 -i src%d.png seq.gif"
           " && ffmpeg -nostdin -v error -y -i seq.gif -vsync 0 frame%d.png"
           " && ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x00FF00:s=4x4 -frames:v 1 still.jpg";
    int status = 0;
    base_test::Run(cmd, &status);
    // The commands are chained with &&, so one failure anywhere shows here, before a test trips
    // over a missing file.
    ASSERT_EQ(status, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    RenderGLTest::SetUp();
    // Cleared after the base set-up and before the callback goes in, so CountLogged sees only
    // lines that the test itself causes.
    Logged().clear();
    SetRenderLogCallback(&Collect);
  }
  void TearDown() override {
    // The callback goes first, so that lines logged during the base teardown are not collected.
    SetRenderLogCallback(nullptr);
    RenderGLTest::TearDown();
  }
  // Counts from 1, unlike kFrames: Frame(1) is red, which is kFrames[0].
  static std::string Frame(int i) { return dir_->File("frame" + std::to_string(i) + ".png"); }

  // Four frames of 100 ms each, one segment over the whole sequence, shown over the canvas.
  static GifInfo FourFrames(int64_t start, int64_t duration) {
    GifInfo g;
    g.start = start;
    g.duration = duration;
    for (int i = 1; i <= 4; ++i) g.frame_paths.push_back(Frame(i));
    g.frame_file_index = {0, 1, 2, 3};
    // Times are in microseconds. Frame i is on from i * 100000 up to the next entry, and
    // source_end closes the last one at 400000.
    g.frame_times = {0, 100000, 200000, 300000};
    GifSegment s;
    s.source_start = 0;
    s.source_end = 400000;
    s.nominal_length = 400000;
    g.segments = {s};
    // Position is the centre and size the extent, both as fractions of the canvas, so 0.5 and 1
    // cover it all.
    g.position[0] = g.position[1] = 0.5f;
    g.size[0] = g.size[1] = 1;
    return g;
  }
  // Each call is a full render. It therefore counts as an update in step mode and can cause an
  // upload, so the number of calls matters to the tests that count either.
  int Shown(Node* node, int64_t pts) { return FrameOf(At(RenderTree(node, pts), 8, 8)); }

  // A pointer rather than an object, so the directory is removed in TearDownTestSuite and not at
  // program exit.
  static inline base_test::TempDir* dir_ = nullptr;
};

TEST_F(GifTest, FramesFollowTheSequenceTimeAndStopAtTheExclusiveEnd) {
  GifNode gif(1);
  gif.SetRenderContext(context_);
  gif.SetImages(FourFrames(1000000, 1000000));
  gif.SetTimeRange(1000000, 1000000);  // as the option step does after the images
  EXPECT_EQ(gif.GetFrameCount(), 4);
  // The segment fills the whole duration of 1000000 here, not its nominal length of 400000.
  EXPECT_EQ(gif.GetSegments()[0].play_length, 1000000);
  // Offsets count from the start at 1000000 and wrap at the source length: 1450000 is offset
  // 450000, wrapped to 50000, frame 0. 1999999 is offset 999999, wrapped to 199999, frame 1. One
  // microsecond before the start and exactly at the end nothing is drawn.
  struct Case {
    int64_t pts;
    int frame;
  } cases[] = {
      {999999, -1},  {1000000, 0}, {1150000, 1}, {1250000, 2}, {1350000, 3},
      {1450000, 0},  // the segment loops within its play length
      {1999999, 1}, {2000000, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(&gif, c.pts), c.frame) << c.pts;
}

TEST_F(GifTest, AShortenedSegmentLoopsOrIsCompressedWhenStretched) {
  struct Case {
    int64_t offset;
    // Plain playback reads the source at the offset itself, so 210000 shows frame 2 although
    // play_length is 200000. Stretched, the 400000 of source are squeezed into 200000: the offset
    // wraps at 200000 and then counts double, so 150000 reads 300000, frame 3, and 260000 wraps to
    // 60000 and reads 120000, frame 1.
    int plain, stretched;
  } cases[] = {{0, 0, 0}, {50000, 0, 1}, {100000, 1, 2}, {150000, 1, 3}, {210000, 2, 0}, {260000, 2, 1}};
  for (bool stretch : {false, true}) {
    GifNode gif(1);
    gif.SetRenderContext(context_);
    GifInfo g = FourFrames(0, 1000000);
    g.sequence_length = 10000000;  // longer than the action: nominal lengths apply
    g.segments[0].nominal_length = 200000;
    g.segments[0].maximum_length = 200000;
    g.segments[0].stretch = stretch;
    gif.SetImages(g);
    EXPECT_EQ(gif.GetSegments()[0].play_length, 200000);
    for (const Case& c : cases)
      EXPECT_EQ(Shown(&gif, c.offset), stretch ? c.stretched : c.plain) << c.offset << " stretch " << stretch;
  }
}

TEST_F(GifTest, StepModeAdvancesOneStepPerUpdateWhateverThePts) {
  GifNode gif(1);
  gif.SetRenderContext(context_);
  GifInfo g = FourFrames(0, 1000000);
  // With frames 40000 apart the source end moves to 160000 too, so the last frame lasts as long as
  // the others.
  g.frame_times = {0, 40000, 80000, 120000};
  g.segments[0].source_end = g.segments[0].nominal_length = 160000;
  g.step_mode = 1;
  gif.SetImages(g);
  std::vector<int> shown;
  // The pts is the same for all six draws and lies outside the action, so only the count of
  // updates can move the frame. After the fourth the sequence starts over.
  for (int i = 0; i < 6; ++i) shown.push_back(Shown(&gif, 5000000));  // far past the end
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 0, 1}));
}

TEST_F(GifTest, TheSameFrameUploadsNothingAndANewOneReplacesThePixelsInPlace) {
  GifNode gif(1);
  gif.SetRenderContext(context_);
  gif.SetImages(FourFrames(0, 1000000));
  Shown(&gif, 0);
  // 0 and 50000 both fall into frame 0, so the second draw has nothing new to send. The first
  // picture counts as a creation and not as an upload, which is why uploads are still 0.
  Shown(&gif, 50000);
  EXPECT_EQ(gif.GetTextureCreations(), 1);
  EXPECT_EQ(gif.GetTextureUploads(), 0);
  EXPECT_EQ(Shown(&gif, 100000), 1);
  EXPECT_EQ(gif.GetTextureCreations(), 1);
  EXPECT_EQ(gif.GetTextureUploads(), 1);
}

TEST_F(GifTest, AMirroredGifHasAHorizontalScaleOfMinusOne) {
  GifNode gif(1);
  gif.SetRenderContext(context_);
  GifInfo g = FourFrames(0, 1000000);
  g.mirror = 1;
  gif.SetImages(g);
  // The frames are of one solid colour, so pixels cannot show the mirroring; the sign of the scale
  // does. The draw after it shows that the negative scale does not make the picture vanish.
  EXPECT_EQ(gif.GetScaleFactors().x, -1.0f);
  EXPECT_EQ(Shown(&gif, 0), 0);
}

TEST_F(GifTest, MissingFramesKeepTheNodeDarkUntilAFrameLoads) {
  GifNode gif(1);
  gif.SetRenderContext(context_);
  GifInfo g = FourFrames(0, 1000000);
  // Only the first path is broken. Frame 1 still has its own file, so the node recovers at 100000.
  g.frame_paths[0] = dir_->File("gone.png");
  gif.SetImages(g);
  EXPECT_EQ(Shown(&gif, 0), -1);
  // Read after a single draw; another draw of the missing frame could log again and spoil the
  // exact counts.
  EXPECT_EQ(CountLogged("file not existed: " + dir_->File("gone.png")), 1u);
  EXPECT_EQ(CountLogged("GifNode Image texture is null"), 1u);
  EXPECT_EQ(Shown(&gif, 100000), 1);
}

TEST_F(GifTest, AnImageStaysThroughItsInclusiveEndWhereAGifIsGone) {
  ImageNode image(2);
  image.SetRenderContext(context_);
  image.LoadFromPath(dir_->File("still.jpg"), Vec2(0.5f, 0.5f), Vec2(1, 1), 0);
  image.SetTimeRange(0, 1000000);
  GifNode gif(1);
  gif.SetRenderContext(context_);
  gif.SetImages(FourFrames(0, 1000000));
  gif.SetTimeRange(0, 1000000);
  // still.jpg is green, hence frame 1, and 999999 in the GIF wraps to 199999, which is green as
  // well. The same expected number thus serves both nodes.
  EXPECT_EQ(Shown(&image, 1000000), 1);
  EXPECT_EQ(Shown(&image, 1000001), -1);
  EXPECT_EQ(Shown(&gif, 999999), 1);
  EXPECT_EQ(Shown(&gif, 1000000), -1);
}

TEST_F(GifTest, PreloadedFramesComeThroughTheCacheWithinItsByteBudget) {
  ImageCacheManager* cache = context_->GetImageCache();
  // A frame takes 8 * 8 * 4 = 256 bytes, so the budget is 512, while all four frames would need
  // 1024.
  cache->SetByteBudget(8 * 8 * 4 * 2);  // two frames
  GifNode gif(1);
  gif.SetRenderContext(context_);
  GifInfo g = FourFrames(0, 1000000);
  g.preload_count = 4;
  gif.SetImages(g);
  EXPECT_EQ(cache->GetCapacity(), 12u);  // four frames raise nothing
  EXPECT_EQ(Shown(&gif, 0), 0);
  EXPECT_EQ(Shown(&gif, 100000), 1);
  EXPECT_EQ(Shown(&gif, 200000), 2);
  // Three frames have been shown by now, 768 bytes together, so the limit holds only if the cache
  // does not keep them all.
  EXPECT_LE(cache->GetHeldBytes(), 8u * 8 * 4 * 2);
  EXPECT_LE(cache->GetEntryCount(), 2u);
  // No timeout means that no frame had to be loaded past the cache, as in the stalled case further
  // down.
  EXPECT_EQ(CountLogged("timeout"), 0u);
}

TEST_F(GifTest, ACompositeDrawsItsGifAndItsPictureAsOneLayer) {
  CompositeImageNode node(5);
  node.SetRenderContext(context_);
  GifInfo g = FourFrames(0, 1000000);
  g.position[0] = 0.25f;  // the left half
  g.size[0] = 0.5f;
  node.SetGif(g);
  node.SetTimeRange(0, 1000000);
  // A colour outside kFrames, so the picture on the right cannot be taken for a frame of the GIF.
  std::vector<uint8_t> px(4 * 4 * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = 120;
    px[i + 1] = 60;
    px[i + 2] = 30;
    px[i + 3] = 255;
  }
  node.SetInnerImageFromPixels(px.data(), 4, 4, Vec2(0.75f, 0.5f), Vec2(0.5f, 1), false, 0);
  node.SetInnerTimeRange(0, 1000000);
  std::vector<uint8_t> out = RenderTree(&node, 100000);
  // x = 3 lies in the GIF's left half and x = 12 in the picture's right half.
  EXPECT_EQ(FrameOf(At(out, 3, 8)), 1);
  EXPECT_EQ(At(out, 12, 8), (Rgba{120, 60, 30, 255}));
}

TEST_F(GifTest, AFramedGifDrawsThroughItsOwnTargetOnlyForAKindFiveAnimation) {
  // Mode 0 has no animation, mode 1 a kind 5 directly, and mode 2 hides the kind 5 behind a kind 2
  // inside a set, so looking at the first member alone would not find it.
  for (int mode = 0; mode < 3; ++mode) {
    FramedImageNode node(6);
    node.SetRenderContext(context_);
    node.SetGif(FourFrames(0, 1000000));
    node.SetPlacement(Vec2(0.5f, 0.5f), Vec2(1, 1), 0, 1);
    if (mode == 1) node.AddAnimation(std::make_shared<FrameAnimation>(5));
    if (mode == 2) {
      auto set = std::make_shared<AnimationSet>();
      set->AddMember(std::make_shared<FrameAnimation>(2));
      set->AddMember(std::make_shared<FrameAnimation>(5));
      node.AddAnimation(set);
    }
    EXPECT_EQ(Shown(&node, 200000), 2) << mode;
    EXPECT_EQ(node.HasTarget(), mode != 0) << mode;
    node.ClearAnimations();
    // Drawn again before HasTarget is asked: the picture must survive the change back to direct
    // drawing.
    EXPECT_EQ(Shown(&node, 300000), 3) << mode;
    EXPECT_FALSE(node.HasTarget()) << mode;
  }
}

// Time jumps to a waiter's deadline; the decoder is held until the test lets it go.
class JumpingClock : public ImageCacheManager::Clock {
 public:
  int64_t NowNanos() override { return now_; }
  // Never blocks: the clock stands at the deadline at once and false reports that the wait ran
  // out, so the test needs no real time.
  bool WaitUntil(CondVar&, MutexLock&, int64_t deadline_ns) override {
    now_ = deadline_ns;
    return false;
  }

 private:
  // Atomic, so that loader and render threads can both use the clock.
  std::atomic<int64_t> now_{1};
};

TEST_F(GifTest, AStalledCacheLoadTimesOutAndTheFrameIsLoadedDirectly) {
  // The loader below captures these three by reference, so they must outlive each load it runs.
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  context_->SetImageCache(RefPtr<ImageCacheManager>(new ImageCacheManager(
      context_->GetFileSystem(),
      [&](const std::string&) {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers spurious wake-ups, and also a load that starts only after the
        // release.
        cv.wait(lock, [&] { return released; });
        return RefPtr<Image>();
      },
      std::make_shared<JumpingClock>())));
  GifNode gif(1);
  gif.SetRenderContext(context_);
  GifInfo g = FourFrames(0, 1000000);
  g.preload_count = 2;
  gif.SetImages(g);
  // The loader is still held and would return a null image anyway, so these pixels can only come
  // from a load outside the cache.
  EXPECT_EQ(Shown(&gif, 0), 0);
  EXPECT_EQ(CountLogged("image create timeout(3) in cache manager: " + Frame(1)), 1u);
  {
    // Set under the mutex, so a loader between its check and its sleep cannot miss the
    // notification.
    std::lock_guard<std::mutex> lock(m);
    released = true;
  }
  cv.notify_all();
  // The context drops the cache only after the release; while released was false, a load in
  // progress could not have ended.
  context_->SetImageCache(nullptr);
}

}  // namespace
