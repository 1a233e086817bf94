// The preview as Java drives it: a photo of a source whose pixels are the picture drawn in its
// preview (red over blue, so rows in the wrong order show), the texture hooks of a source called
// on the render thread and inert for their first source once moved, stickers of every kind and
// the preview mirror reaching the preview window.
#include <android/bitmap.h>
#include <android/host_native_window.h>
#include <android/native_window_jni.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/plugin_test_util.h"
#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/record_jni.h"
#include "record/recorder/record_params.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "render/core/render_log.h"
#include "record/source/media_source_service.h"
#include "render/plugin/render_plugin.h"
#include "sdk/jni_string.h"
#include "tests/fixtures/base/base_test_util.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"
#include "tests/jni/recorder_test_util.h"

namespace {

using pxne::test::ClearException;
using pxne::test::Env;
using pxne::test::JavaObject;
using plugin_test::WaitFor;

[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

constexpr int kW = 64, kH = 48;
// Generous: every wait ends as soon as its condition holds.
constexpr int kWaitMs = 30000;

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

struct Rgb {
  int r, g, b;
};
const Rgb kRed{255, 0, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kGreen{0, 255, 0};
const Rgb kYellow{255, 255, 0};
const Rgb kMagenta{255, 0, 255};

// The mean colour of rows [y0, y1) of an RGBA picture, a few pixels in from every edge.
Rgb Mean(const std::vector<uint8_t>& rgba, int w, int y0, int y1) {
  constexpr int kInset = 3;
  long sum[3] = {0, 0, 0};
  long n = 0;
  for (int y = y0 + kInset; y < y1 - kInset; ++y) {
    for (int x = kInset; x < w - kInset; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
      ++n;
    }
  }
  if (n == 0) return {-1, -1, -1};
  return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
}

bool Near(const Rgb& a, const Rgb& b) {
  constexpr int kTolerance = 8;
  return abs(a.r - b.r) <= kTolerance && abs(a.g - b.g) <= kTolerance && abs(a.b - b.b) <= kTolerance;
}

std::string Describe(const Rgb& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// A Java ARGB_8888 bitmap of w x h: one colour over another.
jobject Picture(JNIEnv* env, int w, int h, const Rgb& top, const Rgb& bottom) {
  jobject global = recorder_test::NewBitmap(env, w, h);
  AndroidBitmapInfo info;
  void* pixels = nullptr;
  EXPECT_EQ(AndroidBitmap_getInfo(env, global, &info), 0);
  EXPECT_EQ(AndroidBitmap_lockPixels(env, global, &pixels), 0);
  if (!pixels) return global;
  for (uint32_t y = 0; y < info.height; ++y) {
    const Rgb& c = y < info.height / 2 ? top : bottom;
    for (uint32_t x = 0; x < info.width; ++x) {
      uint8_t* px = static_cast<uint8_t*>(pixels) + y * info.stride + x * 4;
      px[0] = static_cast<uint8_t>(c.r);
      px[1] = static_cast<uint8_t>(c.g);
      px[2] = static_cast<uint8_t>(c.b);
      px[3] = 255;
    }
  }
  AndroidBitmap_unlockPixels(env, global);
  return global;
}

jobject NewSurface(JNIEnv* env, int w, int h) {
  jclass cls = env->FindClass("android/view/Surface");
  jobject local = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(II)V"), w, h);
  EXPECT_FALSE(ClearException(env));
  jobject global = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  env->DeleteLocalRef(cls);
  return global;
}

class RecorderPhotoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure());
    SetRenderLogCallback(&Quiet);
    env_ = Env();
    ASSERT_TRUE(recorder_.obj() && sources_.obj() && events_.obj() && photos_.obj());
    h_ = recorder_.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
    ASSERT_NE(h_, 0);
    recorder_.Void("setParam", "(JII)V", h_, jint{kParamFrameRate}, jint{30});
    recorder_.Void("setVideoSize", "(JII)V", h_, jint{kW}, jint{kH});
  }
  void TearDown() override {
    if (h_) recorder_.Void("release", "(J)V", h_);
    for (const Source& s : sources) {
      sources_.Void("nativeDestroy", "(J)V", s.handle);
      if (s.window) ANativeWindow_release(s.window);
      env_->DeleteGlobalRef(s.surface);
      env_->DeleteGlobalRef(s.bitmap);
    }
    SetRenderLogCallback(nullptr);
  }

  struct Source {
    jlong handle = 0;
    int w = 0, h = 0;
    jobject surface = nullptr;
    ANativeWindow* window = nullptr;
    jobject bitmap = nullptr;
  };

  // A pushed video source of w x h at the canvas's top left, previewed in a window of its size
  // placed at x on the screen, added to the recorder; drawn unless hidden.
  const Source& AddSource(int w, int h, int x, bool hidden = false) {
    Source s;
    s.w = w;
    s.h = h;
    s.handle = sources_.Long("nativeCreateVideoWithInfo", "(II)J", jint{w}, jint{h});
    EXPECT_NE(s.handle, 0);
    const jfloat fw = static_cast<jfloat>(w) / kW, fh = static_cast<jfloat>(h) / kH;
    sources_.Void("nativeSetLayoutInfo", "(JFFFFIIII)V", s.handle, fw, fh, jfloat{fw / 2}, jfloat{fh / 2}, jint{0},
                  jint{0}, jint{kW}, jint{kH});
    s.surface = NewSurface(env_, w, h);
    s.window = ANativeWindow_fromSurface(env_, s.surface);
    EXPECT_TRUE(s.window);
    if (s.window) {
      EXPECT_EQ(HostNativeWindowMove(s.window, x, 0), 0);
    }
    sources_.Void("nativeSetDisplay", "(JLandroid/view/Surface;)V", s.handle, s.surface);
    Show(s.handle, !hidden);
    s.bitmap = Picture(env_, w, h, kRed, kBlue);
    EXPECT_EQ(recorder_.Int("nativeAddSource", "(JJ)I", h_, s.handle), 0);
    sources.push_back(s);
    return sources.back();
  }

  void Show(jlong source, bool shown) {
    const jboolean on = shown ? JNI_TRUE : JNI_FALSE;
    sources_.Void("nativeSetNeedRender", "(JZZZ)V", source, on, jboolean{false}, jboolean{true});
    sources_.Void("nativeSetNeedOutput", "(JZZZ)V", source, on, jboolean{false}, jboolean{true});
  }

  jint Push(const Source& s, jobject bitmap = nullptr) {
    return recorder_.Int("nativeAddVideoBufferBitmap", "(JJLandroid/graphics/Bitmap;)I", h_, s.handle,
                         bitmap ? bitmap : s.bitmap);
  }

  // Pushes pictures of the source, as a camera would, until cond holds.
  bool PushUntil(const Source& s, const std::function<bool()>& cond, jobject bitmap = nullptr) {
    return WaitFor(
        [&] {
          EXPECT_EQ(Push(s, bitmap), 0);
          return WaitFor(cond, 30);
        },
        kWaitMs);
  }

  // What the source's preview window shows.
  std::vector<uint8_t> Shown(const Source& s) {
    std::vector<uint8_t> px(static_cast<size_t>(s.w) * s.h * 4);
    if (HostNativeWindowReadPixels(s.window, px.data(), s.w, s.h) != 0) px.clear();
    return px;
  }
  bool Shows(const Source& s, const Rgb& top, const Rgb& bottom) {
    const std::vector<uint8_t> px = Shown(s);
    return !px.empty() && Near(Mean(px, s.w, 0, s.h / 2), top) && Near(Mean(px, s.w, s.h / 2, s.h), bottom);
  }
  bool ShowsRedOverBlue(const Source& s) { return Shows(s, kRed, kBlue); }

  // Calls of the post-texture hook so far.
  size_t PostHooks() {
    size_t n = 0;
    for (const auto& [text, thread] : events_.SplitStrings("lines")) n += text.rfind("onPostTexture ", 0) == 0;
    return n;
  }

  JNIEnv* env_ = nullptr;
  JavaObject recorder_{Env(), "com/vantor/cliprasdk/recorder/NativeRecorder"};
  JavaObject sources_{Env(), "com/vantor/cliprasdk/common/VantorRecordBaseSource"};
  JavaObject events_{Env(), "pxnetest/RecorderEvents"};
  JavaObject photos_{Env(), "pxnetest/RecorderPhotos"};
  jlong h_ = 0;
  std::vector<Source> sources;
};

// A photo taken while previewing is the source's picture as it was drawn: red over blue, each
// pixel as the preview window shows it, the alpha byte 255, delivered on the recorder's thread.
TEST_F(RecorderPhotoTest, PhotoDuringPreviewIsThePictureDrawn) {
  recorder_.Void("setScreenshotCallback", "(JLjava/lang/Object;)V", h_, photos_.obj());
  sources.reserve(1);
  const Source& s = AddSource(kW, kH, 0);
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  ASSERT_TRUE(PushUntil(s, [&] { return ShowsRedOverBlue(s); })) << "the preview never showed the picture";

  recorder_.Void("takePhoto", "(JJ)V", h_, s.handle);
  ASSERT_TRUE(WaitFor([&] { return photos_.Int("count", "()I") >= 1; }, kWaitMs)) << "no photo came";
  const jint w = photos_.Int("width", "()I");
  const jint h = photos_.Int("height", "()I");
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  EXPECT_EQ(photos_.Int("size", "()I"), w * h * 4);
  auto bytes = static_cast<jbyteArray>(
      env_->CallObjectMethod(photos_.obj(), photos_.Method("last", "()[B")));
  ASSERT_FALSE(ClearException(env_));
  ASSERT_TRUE(bytes);
  std::vector<uint8_t> rgba(static_cast<size_t>(env_->GetArrayLength(bytes)));
  env_->GetByteArrayRegion(bytes, 0, static_cast<jsize>(rgba.size()), reinterpret_cast<jbyte*>(rgba.data()));
  env_->DeleteLocalRef(bytes);
  ASSERT_EQ(rgba.size(), static_cast<size_t>(w) * h * 4);
  // Rows come as the GL read gives them, bottom row first: turned over, the photo is what the
  // preview window shows, pixel for pixel.
  std::vector<uint8_t> upright(rgba.size());
  const size_t row = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h; ++y) memcpy(&upright[y * row], &rgba[(h - 1 - y) * row], row);
  const Rgb top = Mean(upright, w, 0, h / 2);
  const Rgb bottom = Mean(upright, w, h / 2, h);
  EXPECT_TRUE(Near(top, kRed)) << Describe(top);
  EXPECT_TRUE(Near(bottom, kBlue)) << Describe(bottom);
  const std::vector<uint8_t> shown = Shown(s);
  ASSERT_EQ(shown.size(), upright.size());
  int worst = 0;
  for (size_t i = 0; i < shown.size(); ++i) worst = std::max(worst, abs(shown[i] - upright[i]));
  EXPECT_EQ(worst, 0);
  size_t opaque = 0;
  for (size_t i = 3; i < rgba.size(); i += 4) opaque += rgba[i] == 255;
  EXPECT_EQ(opaque, rgba.size() / 4);
  std::string thread;
  auto jthread = static_cast<jstring>(
      env_->CallObjectMethod(photos_.obj(), photos_.Method("thread", "()Ljava/lang/String;")));
  ASSERT_FALSE(ClearException(env_));
  JavaStringToUtf8(env_, jthread, &thread);
  env_->DeleteLocalRef(jthread);
  EXPECT_EQ(thread, "recorder_multi_");
}

// The hook set for a source is called on the render thread for each of its pictures; moved to
// another source, it serves that one only: the first source's pictures no longer reach Java.
// Release calls its destroy hook, on the render thread too.
TEST_F(RecorderPhotoTest, TextureHookOnTheRenderThreadInertOnceMoved) {
  sources.reserve(2);
  const Source& a = AddSource(kW, kH, 0);
  const Source& b = AddSource(kW / 2, kH / 2, kW + 8, true);
  recorder_.Void("setTextureCallback", "(JJLjava/lang/Object;)V", h_, a.handle, events_.obj());
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  ASSERT_TRUE(PushUntil(a, [&] { return PostHooks() >= 3; })) << "the hook was never called";
  ASSERT_TRUE(PushUntil(a, [&] { return ShowsRedOverBlue(a); }));
  std::shared_ptr<RenderPlugin> render = RecorderRegistry::Find(h_)->GetPlugin()->GetVideoEngineService();
  ASSERT_TRUE(render);

  // Moved to the second source, which is not drawn yet: the first source's pictures still draw,
  // and no longer call Java.
  recorder_.Void("setTextureCallback", "(JJLjava/lang/Object;)V", h_, b.handle, events_.obj());
  render->Flush();  // a draw that had the hook in hand when it moved has ended
  const size_t moved = PostHooks();
  jobject other = Picture(env_, kW, kH, kGreen, kYellow);
  EXPECT_TRUE(PushUntil(a, [&] { return Shows(a, kGreen, kYellow); }, other)) << "new pictures never drew";
  env_->DeleteGlobalRef(other);
  render->Flush();
  EXPECT_EQ(PostHooks(), moved);
  // Once drawn, the second source's pictures call it.
  Show(b.handle, true);
  ASSERT_EQ(recorder_.Int("nativeUpdateSource", "(JJ)I", h_, b.handle), 0);
  ASSERT_TRUE(PushUntil(b, [&] { return PostHooks() >= moved + 3; })) << "the moved hook was never called";
  ASSERT_TRUE(PushUntil(b, [&] { return ShowsRedOverBlue(b); }));
  render.reset();

  recorder_.Void("release", "(J)V", h_);
  h_ = 0;
  const auto lines = events_.SplitStrings("lines");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().first, "onDestroyTexture");
  size_t destroyed = 0;
  for (const auto& [text, thread] : lines) {
    destroyed += text == "onDestroyTexture";
    EXPECT_EQ(thread, "render_plugin10") << text;
  }
  EXPECT_EQ(destroyed, 1u);
}

// A camera source: the texture made before the preview is the one Java's surface texture
// draws into; each pushed texture frame calls the pre-texture hook on the render thread with
// that texture and the camera's size. Moved away, the camera's frames no longer reach Java.
TEST_F(RecorderPhotoTest, PreTextureHookSeesEachCameraFrame) {
  const jint texture = recorder_.Int("createTexture", "(J)I", h_);
  ASSERT_GT(texture, 0);
  sources.reserve(2);
  const Source& camera = AddSource(kW, kH, 0);
  jclass cls = env_->FindClass("android/graphics/SurfaceTexture");
  ASSERT_TRUE(cls);
  jobject surface_texture = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "(I)V"), texture);
  ASSERT_FALSE(ClearException(env_));
  env_->DeleteLocalRef(cls);
  sources_.Void("nativeSetCaptureSurface", "(JLandroid/graphics/SurfaceTexture;III)V", camera.handle,
                surface_texture, jint{kW}, jint{kH}, jint{0});
  recorder_.Void("setTextureCallback", "(JJLjava/lang/Object;)V", h_, camera.handle, events_.obj());
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  EXPECT_EQ(recorder_.Int("createTexture", "(J)I", h_), kRecorderErrState) << "only before the preview";

  const std::string want = "onPreTexture " + std::to_string(texture) + " " + std::to_string(kW) + " " +
                           std::to_string(kH);
  auto pre_hooks = [&] {
    size_t n = 0;
    for (const auto& [text, thread] : events_.SplitStrings("lines")) {
      if (text.rfind("onPreTexture ", 0) != 0) continue;
      EXPECT_EQ(text, want);
      EXPECT_EQ(thread, "render_plugin10") << text;
      ++n;
    }
    return n;
  };
  auto push_texture = [&] {
    return recorder_.Int("nativeAddVideoBuffer", "(JJI)I", h_, camera.handle, texture);
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        EXPECT_EQ(push_texture(), 0);
        return WaitFor([&] { return pre_hooks() >= 3; }, 30);
      },
      kWaitMs))
      << "the pre-texture hook was never called";

  // Moved to another source: the camera's frames no longer call it.
  const Source& other = AddSource(kW / 2, kH / 2, kW + 8, true);
  recorder_.Void("setTextureCallback", "(JJLjava/lang/Object;)V", h_, other.handle, events_.obj());
  std::shared_ptr<RenderPlugin> render = RecorderRegistry::Find(h_)->GetPlugin()->GetVideoEngineService();
  ASSERT_TRUE(render);
  render->Flush();
  const size_t moved = pre_hooks();
  // Each frame pushed has reached the render thread once its queues are drained behind it: one at
  // a time, so that none is folded into the next.
  std::shared_ptr<MediaSourceService> media = RecorderRegistry::Find(h_)->GetPlugin()->GetMediaSourceService();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(push_texture(), 0);
    media->Flush();
    render->Flush();
  }
  media.reset();
  EXPECT_EQ(pre_hooks(), moved);
  render.reset();
  sources_.Void("nativeSetCaptureSurface", "(JLandroid/graphics/SurfaceTexture;III)V", camera.handle,
                static_cast<jobject>(nullptr), jint{kW}, jint{kH}, jint{0});
  env_->DeleteLocalRef(surface_texture);
}

// Stickers on a source's sticker manager reach its preview: an image sticker read from a PNG
// that ffmpeg made, moved by a position update, and a bitmap sticker whose Java bitmap was
// recycled before it was drawn; removed, the picture beneath shows again.
TEST_F(RecorderPhotoTest, StickersReachThePreview) {
  base_test::TempDir dir;
  const std::string png = dir.File("green.png");
  int status = 0;
  base_test::Run("ffmpeg -nostdin -v error -f lavfi -i color=c=0x00ff00:s=32x32 -frames:v 1 '" + png + "'", &status);
  ASSERT_EQ(status, 0) << "ffmpeg could not make the sticker";
  sources.reserve(1);
  const Source& s = AddSource(kW, kH, 0);
  const jlong m = sources_.Long("nativeGetStickerManager", "(J)J", s.handle);
  ASSERT_NE(m, 0);
  JavaObject stickers(env_, "com/vantor/cliprasdk/common/VantorStickerManager");
  ASSERT_TRUE(stickers.obj());
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);

  // Quadrants top left, top right, bottom left, bottom right.
  std::string last;  // what the window showed at the last look
  auto shows = [&](const Rgb& tl, const Rgb& tr, const Rgb& bl, const Rgb& br) {
    const std::vector<uint8_t> px = Shown(s);
    if (px.empty()) return false;
    const int w = s.w, h = s.h;
    auto quadrant = [&](int x0, int y0) {
      std::vector<uint8_t> part;
      for (int y = y0; y < y0 + h / 2; ++y) {
        part.insert(part.end(), px.begin() + (static_cast<size_t>(y) * w + x0) * 4,
                    px.begin() + (static_cast<size_t>(y) * w + x0 + w / 2) * 4);
      }
      return Mean(part, w / 2, 0, h / 2);
    };
    const Rgb q[4] = {quadrant(0, 0), quadrant(w / 2, 0), quadrant(0, h / 2), quadrant(w / 2, h / 2)};
    last = Describe(q[0]) + " " + Describe(q[1]) + " " + Describe(q[2]) + " " + Describe(q[3]);
    return Near(q[0], tl) && Near(q[1], tr) && Near(q[2], bl) && Near(q[3], br);
  };
  auto update = [&] { EXPECT_EQ(recorder_.Int("nativeUpdateSource", "(JJ)I", h_, s.handle), 0); };

  jstring path = env_->NewStringUTF(png.c_str());
  stickers.Void("nativeAddSticker", "(JILjava/lang/String;FFFFF)V", m, jint{1}, path, 0.25f, 0.25f, 0.5f, 0.5f,
                0.f);
  env_->DeleteLocalRef(path);
  update();
  EXPECT_TRUE(PushUntil(s, [&] { return shows(kGreen, kRed, kBlue, kBlue); }))
      << "the image sticker never showed: " << last;

  stickers.Void("nativeUpdateStickerPosition", "(JIFFFF)V", m, jint{1}, 0.75f, 0.75f, 0.5f, 0.5f);
  update();
  EXPECT_TRUE(PushUntil(s, [&] { return shows(kRed, kRed, kBlue, kGreen); })) << "the sticker never moved: " << last;

  jobject yellow = Picture(env_, 16, 16, kYellow, kYellow);
  stickers.Void("nativeAddBitmapSticker", "(JILandroid/graphics/Bitmap;IIIFFFFF)V", m, jint{2}, yellow, jint{16},
                jint{16}, jint{64}, 0.25f, 0.75f, 0.5f, 0.5f, 0.f);
  jclass bitmap_class = env_->GetObjectClass(yellow);
  env_->CallVoidMethod(yellow, env_->GetMethodID(bitmap_class, "recycle", "()V"));
  EXPECT_FALSE(ClearException(env_));
  env_->DeleteLocalRef(bitmap_class);
  env_->DeleteGlobalRef(yellow);
  update();
  EXPECT_TRUE(PushUntil(s, [&] { return shows(kRed, kRed, kYellow, kGreen); }))
      << "the bitmap sticker never showed: " << last;

  stickers.Void("nativeRemoveSticker", "(JI)V", m, jint{1});
  update();
  EXPECT_TRUE(PushUntil(s, [&] { return shows(kRed, kRed, kYellow, kBlue); }))
      << "the removed sticker stayed: " << last;

  // An animated sticker: a package of two frames, both magenta, so that the frame the
  // preview's time selects does not matter here (the frame timing is the render node's).
  const std::string package = dir.File("anim");
  ASSERT_EQ(mkdir(package.c_str(), 0700), 0);
  for (const char* name : {"f1.png", "f2.png"}) {
    base_test::Run("ffmpeg -nostdin -v error -f lavfi -i color=c=0xff00ff:s=32x32 -frames:v 1 '" + package + "/" +
                       name + "'",
                   &status);
    ASSERT_EQ(status, 0);
  }
  base_test::WriteBytes(package + "/config.json", R"({"du": 2, "n": "f", "a": 10, "w": 32, "h": 32,
      "frameArry": [{"time": 0, "pic": 1}, {"time": 1, "pic": 2}],
      "timeArry": [{"beginTime": 0, "endTime": 2, "shrink": 1, "minTime": 1, "maxTime": 4}]})");
  jstring folder = env_->NewStringUTF(package.c_str());
  stickers.Void("nativeAddGifSticker", "(JILjava/lang/String;FFFFFZJJZ)V", m, jint{3}, folder, 0.75f, 0.25f, 0.5f,
                0.5f, 0.f, jboolean{false}, jlong{0}, jlong{0}, jboolean{false});
  env_->DeleteLocalRef(folder);
  update();
  EXPECT_TRUE(PushUntil(s, [&] { return shows(kRed, kMagenta, kYellow, kBlue); }))
      << "the animated sticker never showed: " << last;
}

// The preview mirror of a source turns its preview over (kind 2, the vertical one), and off
// again.
TEST_F(RecorderPhotoTest, PreviewMirrorTurnsThePreview) {
  sources.reserve(1);
  const Source& s = AddSource(kW, kH, 0);
  ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
  ASSERT_TRUE(PushUntil(s, [&] { return ShowsRedOverBlue(s); }));
  sources_.Void("nativeSetPreviewMirrorInfo", "(JI)V", s.handle, jint{2});
  ASSERT_EQ(recorder_.Int("nativeUpdateSource", "(JJ)I", h_, s.handle), 0);
  EXPECT_TRUE(PushUntil(s, [&] { return Shows(s, kBlue, kRed); })) << "the mirror never showed";
  sources_.Void("nativeSetPreviewMirrorInfo", "(JI)V", s.handle, jint{0});
  ASSERT_EQ(recorder_.Int("nativeUpdateSource", "(JJ)I", h_, s.handle), 0);
  EXPECT_TRUE(PushUntil(s, [&] { return ShowsRedOverBlue(s); })) << "the mirror never went";
}

}  // namespace
