// The EGL context on Mesa through X11: pixel buffer and window surfaces, adopted contexts, the
// shared default display, presentation times (absent from Mesa) and a failing set-up.
#include "source/renderer/platform/android/egl_context.h"

#include <EGL/egl.h>
#include <android/host_native_window.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/log/host_logcat.h"
#include "source/renderer/testing/gl_test_env.h"

namespace {

using gltest::GLTest;

// Searches just the lines logged after mark, so a test takes the mark right before the call it
// checks; an older line with the same text can't satisfy it. The match is by substring, so a
// prefix such as "eglCreateWindowSurface: 0x" passes whatever error code follows.
bool Logged(size_t mark, const std::string& text) {
  for (const auto& l : HostLogcatSince(mark))
    if (l.text.find(text) != std::string::npos) return true;
  return false;
}

class EGLContextTest : public GLTest {
 protected:
  // The cast is unchecked: the device's graphics context has to be a renderer::EGLContext. The raw
  // pointer holds no reference of its own.
  renderer::EGLContext* context() { return static_cast<renderer::EGLContext*>(device()->GetGraphicsContext().Get()); }
};

TEST_F(EGLContextTest, CreateMakesAnES3ConfigCurrentOnAPixelBuffer) {
  renderer::EGLContext* c = context();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetOwner(), nullptr);  // made without an owner
  EXPECT_TRUE(c->OwnsContext());
  // The client version and the config version are separate values: a context can report client
  // version 2 while its config comes from the ES 3 attribute list.
  EXPECT_EQ(c->GetClientVersion(), 2);
  EXPECT_EQ(c->GetConfigVersion(), 3);
  EXPECT_EQ(eglGetCurrentContext(), c->GetNativeContext());
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), c->GetPbufferSurface());
  EXPECT_FALSE(c->GetExtensions().empty());
  EGLint w = 0;
  eglQuerySurface(c->GetDisplay(), c->GetPbufferSurface(), EGL_WIDTH, &w);
  EXPECT_EQ(w, 1);
  // A lower bound, because the count covers the whole process and other contexts may hold the same
  // display.
  EXPECT_GE(renderer::EGLContext::DisplayUserCount(c->GetDisplay()), 1);
}

// Forces the fallback on a machine that does have ES 3 configs, then checks that the context made
// from the ES 2 list is usable.
TEST_F(EGLContextTest, WithoutES3ConfigsTheES2ListIsUsed) {
  renderer::EGLContext::SetES3ConfigsEnabledForTest(false);
  RefPtr<renderer::EGLContext> c(new renderer::EGLContext);
  // The result is kept and checked only after the switch is back on. The switch is static, and a
  // failing ASSERT leaves the test at once, which would leave ES 3 configs off for the tests that
  // follow.
  int result = c->Create(nullptr, true);
  renderer::EGLContext::SetES3ConfigsEnabledForTest(true);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(c->GetConfigVersion(), 2);
  EXPECT_EQ(c->GetClientVersion(), 2);
  EGLint renderable = 0;
  eglGetConfigAttrib(c->GetDisplay(), c->GetConfig(), EGL_RENDERABLE_TYPE, &renderable);
  // The attribute is a bit mask, and a config may support further APIs, so the ES 2 bit is tested
  // by itself.
  EXPECT_TRUE(renderable & EGL_OPENGL_ES2_BIT);
  // glGetString needs a current context, so a version string shows that Create left the new one
  // current.
  EXPECT_NE(glGetString(GL_VERSION), nullptr);
  c->Destroy();
  // The second context took over this thread, so the fixture's own is made current again. An empty
  // record selects its pixel buffer.
  context()->MakeCurrent(SurfaceRecord());
}

// With create_own false the adopter uses the handle it is given but makes its own pixel buffer.
// Its Destroy may take down that buffer and must leave the native context alive.
TEST_F(EGLContextTest, AnAdoptedContextIsLeftToItsOwner) {
  void* shared = context()->GetNativeContext();
  RefPtr<renderer::EGLContext> adopter(new renderer::EGLContext);
  ASSERT_EQ(adopter->Create(shared, false), 0);
  EXPECT_FALSE(adopter->OwnsContext());
  EXPECT_EQ(adopter->GetNativeContext(), shared);
  EXPECT_EQ(eglGetCurrentContext(), shared);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), adopter->GetPbufferSurface());
  EXPECT_NE(adopter->GetPbufferSurface(), context()->GetPbufferSurface());
  adopter->Destroy();
  adopter.reset();
  context()->MakeCurrent(SurfaceRecord());
  EXPECT_EQ(eglGetCurrentContext(), shared);
  // Real GL work on the shared handle after the adopter is gone: a destroyed context could not be
  // made current and cleared without an error.
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

  // A context made to share with another one is a context of its own.
  RefPtr<renderer::EGLContext> sharing(new renderer::EGLContext);
  // The same first argument with create_own true gives a new native context that shares with the
  // first, so the handles must differ.
  ASSERT_EQ(sharing->Create(shared, true), 0);
  EXPECT_TRUE(sharing->OwnsContext());
  EXPECT_NE(sharing->GetNativeContext(), shared);
  sharing.reset();
  context()->MakeCurrent(SurfaceRecord());
}

// Contexts on the default display get the same display handle from EGL, and terminating it would
// take it from all of them. The user count guards against that. With n users before, it must read
// n + 1 after Create, then n after Destroy, and still n after a second Destroy.
TEST_F(EGLContextTest, DestroyLeavesTheDisplayToTheOtherContexts) {
  void* display = context()->GetDisplay();
  int before = renderer::EGLContext::DisplayUserCount(display);
  RefPtr<renderer::EGLContext> other(new renderer::EGLContext);
  ASSERT_EQ(other->Create(nullptr, true), 0);
  EXPECT_EQ(renderer::EGLContext::DisplayUserCount(display), before + 1);
  other->Destroy();
  EXPECT_EQ(renderer::EGLContext::DisplayUserCount(display), before);
  other->Destroy();  // twice is harmless
  EXPECT_EQ(renderer::EGLContext::DisplayUserCount(display), before);
  // The first context still works on the display.
  context()->MakeCurrent(SurfaceRecord());
  EXPECT_EQ(eglGetError(), EGL_SUCCESS);
  EXPECT_EQ(eglGetCurrentContext(), context()->GetNativeContext());
  // A full round trip through the device, since a current context alone would not show that
  // rendering still works. The clear colour has green and alpha at 255; the 2x2 read-back takes 16
  // bytes, and px[1] is the first pixel's green.
  RefPtr<RenderTarget> target = device()->CreateRenderTarget(2, 2, 3);
  target->SetClearColor(0xff00ff00u);
  target->Begin();
  target->End();
  std::vector<uint8_t> px(16);
  ASSERT_TRUE(target->GetColorTexture()->GetBytes(px.data(), TextureRegion(0, 0, 0, 2, 2, 0), true, 3));
  EXPECT_EQ(px[1], 255);
}

TEST_F(EGLContextTest, WindowSurfaceSwaps) {
  ANativeWindow* window = HostNativeWindowCreate(64, 32);
  ASSERT_TRUE(window);
  ANativeWindowHolder holder;
  // The holder takes over the reference from HostNativeWindowCreate, so the test does not release
  // the window itself.
  holder.Set(window);
  EXPECT_EQ(holder.GetWidth(), 64);
  renderer::EGLContext* c = context();
  SurfaceRecord record = c->CreateWindowSurface(&holder);
  ASSERT_TRUE(record.surface);
  EXPECT_EQ(record.window, &holder);
  // CreateWindowSurface has also stored the window's size in the context, before the surface is
  // made current.
  EXPECT_EQ(c->GetWidth(), 64);
  EXPECT_EQ(c->GetHeight(), 32);
  c->MakeCurrent(record);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), record.surface);
  glViewport(0, 0, 64, 32);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t px[4] = {0};
  // Read before the swap, because by default EGL leaves the back buffer's content undefined after
  // one.
  glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(c->SwapBuffers(record), 0);
  EXPECT_EQ(c->SwapBuffers(record), 0);

  size_t mark = HostLogcatMark();
  // Mesa has no eglPresentationTimeANDROID, so the call can only log that it is unavailable.
  c->SetPresentationTime(record, 33333);
  EXPECT_TRUE(Logged(mark, "Egl .so load failed!Cannot use eglPresentationTimeANDROID"));
  c->DestroySurface(record);
  // The destroyed surface was the current one. The context must fall back to its pixel buffer, or
  // later GL calls would have no valid surface.
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), c->GetPbufferSurface());
  mark = HostLogcatMark();
  // An empty record is caught with a message of its own, which tells a missing surface from a
  // missing function.
  c->SetPresentationTime(SurfaceRecord(), 33333);
  EXPECT_TRUE(Logged(mark, "Output surface is null, not rendering!"));
  // Released after the surface built on the window is gone. The live count then shows that no
  // reference leaked; the holder's destructor won't release a second time.
  holder.Release();
  EXPECT_EQ(HostNativeWindowLiveCount(), 0);
}

// Two windows of the same size made one after the other, as two encoders' input surfaces are:
// what is drawn into the first is there to read while the second exists, and stays when the
// second goes.
TEST_F(EGLContextTest, AWindowMadeBeforeAnotherKeepsItsPicture) {
  ANativeWindow* first = HostNativeWindowCreate(64, 32);
  ANativeWindow* second = HostNativeWindowCreate(64, 32);
  ASSERT_TRUE(first && second);
  ANativeWindowHolder holders[2];
  holders[0].Set(first);
  holders[1].Set(second);
  renderer::EGLContext* c = context();
  const float colours[2][3] = {{1, 0, 0}, {0, 1, 0}};
  for (int i = 0; i < 2; ++i) {
    SurfaceRecord record = c->CreateWindowSurface(&holders[i]);
    ASSERT_TRUE(record.surface);
    c->MakeCurrent(record);
    glViewport(0, 0, 64, 32);
    glClearColor(colours[i][0], colours[i][1], colours[i][2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(c->SwapBuffers(record), 0);
    // Waits for the drawing to complete before the surface goes. The window itself lives on until
    // its holder lets go.
    glFinish();
    c->DestroySurface(record);
  }
  std::vector<uint8_t> px(64 * 32 * 4);
  // The swap reaches the server over EGL's own connection: polled, with a wide deadline.
  auto shows = [&](ANativeWindow* w, int red, int green) {
    // 3000 tries with 10 ms between them allow at least 30 seconds before giving up.
    for (int tries = 0; tries < 3000; ++tries) {
      // Compares the first and the last pixel, so a partly covered window does not pass. For 64x32
      // the buffer has 8192 bytes, and the last pixel's red and green are at 8188 and 8189.
      if (HostNativeWindowReadPixels(w, px.data(), 64, 32) == 0 && px[0] == red && px[1] == green &&
          px[px.size() - 4] == red && px[px.size() - 3] == green) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // The second window is awaited first, so the first one is checked while the second is known to
  // show its picture.
  EXPECT_TRUE(shows(second, 0, 255));
  EXPECT_TRUE(shows(first, 255, 0)) << "the first window lost its picture under the second";
  holders[1].Release();
  // One read without polling: the picture was already seen, so it has to be there still once the
  // second window is released.
  ASSERT_EQ(HostNativeWindowReadPixels(first, px.data(), 64, 32), 0);
  EXPECT_EQ(px[0], 255) << "the second window's going repainted the first";
  EXPECT_EQ(px[1], 0);
  holders[0].Release();
  EXPECT_EQ(HostNativeWindowLiveCount(), 0);
}

TEST_F(EGLContextTest, EmptyRecords) {
  renderer::EGLContext* c = context();
  ANativeWindow* window = HostNativeWindowCreate(20, 10);
  ANativeWindowHolder holder;
  holder.Set(window);
  SurfaceRecord record = c->CreateWindowSurface(&holder);
  c->MakeCurrent(record);
  // Going back to the pixel buffer keeps the size of the last window surface, 20 wide here, and
  // does not take the buffer's 1x1.
  c->MakeCurrent(SurfaceRecord());  // the pixel buffer, size unchanged
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), c->GetPbufferSurface());
  EXPECT_EQ(c->GetWidth(), 20);
  // Recording starts after the set-up, so the count below holds only what the swap itself calls.
  gltest::GLCallRecorder calls;
  size_t mark = HostLogcatMark();
  // Without a surface there is nothing to swap: the call flushes GL once, logs one line and
  // returns -1.
  EXPECT_EQ(c->SwapBuffers(SurfaceRecord()), -1);
  EXPECT_EQ(calls.Count("glFlush"), 1);
  auto lines = HostLogcatSince(mark);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, 5);
  EXPECT_NE(lines[0].text.find("EGLContext eglSwapBuffers default windowSurface"), std::string::npos);
  mark = HostLogcatMark();
  SurfaceRecord none = c->CreateWindowSurface(nullptr);
  EXPECT_FALSE(none.surface);
  EXPECT_TRUE(Logged(mark, "eglCreateWindowSurface failed!"));
  ANativeWindowHolder empty;
  mark = HostLogcatMark();
  // A holder without a window fails on a different path from a null holder: EGL's error code is
  // logged, and the record comes back with neither surface nor window.
  none = c->CreateWindowSurface(&empty);
  EXPECT_FALSE(none.surface);
  EXPECT_FALSE(none.window);
  EXPECT_TRUE(Logged(mark, "eglCreateWindowSurface: 0x"));
  c->DestroySurface(SurfaceRecord());
  // Destroyed before the end of the scope, where the holder's destructor releases the window under
  // it.
  c->DestroySurface(record);
}

// A failed lookup is remembered as well as a successful one: state 0 with one attempt means tried
// and not found. Another Create logs the failure again, as its first line, but must not raise the
// attempt count.
TEST_F(EGLContextTest, PresentationTimeIsLookedUpOnce) {
  EXPECT_EQ(renderer::EGLContext::PresentationTimeLoadState(), 0);
  EXPECT_EQ(renderer::EGLContext::PresentationTimeLoadAttempts(), 1);
  size_t mark = HostLogcatMark();
  RefPtr<renderer::EGLContext> again(new renderer::EGLContext);
  ASSERT_EQ(again->Create(nullptr, true), 0);
  auto lines = HostLogcatSince(mark);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].prio, 6);
  EXPECT_NE(lines[0].text.find("libEGL.so load failed!"), std::string::npos);
  EXPECT_EQ(renderer::EGLContext::PresentationTimeLoadAttempts(), 1);
  again.reset();
  context()->MakeCurrent(SurfaceRecord());
}

// Eight threads make their first contexts at once, then report what the lookup did.
void CreateConcurrentlyAndExit() {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread creates and destroys its own context, as the class requires. The counter holds
    // all eight back until the last is ready, so that their Create calls overlap.
    threads.emplace_back([&] {
      RefPtr<renderer::EGLContext> c(new renderer::EGLContext);
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      if (c->Create(nullptr, true) == 0) made.fetch_add(1);
      c->Destroy();
    });
  }
  // The joins come before the counters are read and before the locals that the lambdas capture go
  // away.
  for (auto& t : threads) t.join();
  int attempts = renderer::EGLContext::PresentationTimeLoadAttempts();
  // Written to stderr because that is the stream EXPECT_EXIT matches its pattern against.
  fprintf(stderr, "made=%d attempts=%d state=%d\n", made.load(), attempts,
          renderer::EGLContext::PresentationTimeLoadState());
  exit(made.load() == kThreads && attempts == 1 ? 0 : 1);
}

TEST(EGLContextRaceTest, ConcurrentFirstCreatesLookUpOnce) {
  ASSERT_TRUE(gltest::Xvfb::Ensure());
  // The threadsafe style runs the test binary anew for the child instead of just forking. A plain
  // fork would inherit a lookup already done by earlier tests, and there would be no first Create
  // to race.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process, so that these are the first contexts made.
  EXPECT_EXIT(CreateConcurrentlyAndExit(), ::testing::ExitedWithCode(0), "made=8 attempts=1 state=0");
}

// The last context of a process terminates the display and the next one initialises it again,
// cycle after cycle, in a fresh process: every cycle gives a context and lets the display go.
// (Mesa's X11 display refuses a second initialisation now and then, seen in the main job's
// back-to-back thumbnails, recording and transcode; this loop rarely meets it.)
TEST(EGLContextRaceTest, ReinitialisedDisplaysGiveContexts) {
  ASSERT_TRUE(gltest::Xvfb::Ensure());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int failed = 0;
        for (int i = 0; i < 100; ++i) {
          RefPtr<renderer::EGLContext> c(new renderer::EGLContext);
          if (c->Create(nullptr, true) != 0) ++failed;
          // Read between Create and Destroy: a count of 1 means this context is the display's sole
          // user, so nothing was left over from the cycle before.
          const bool last = renderer::EGLContext::DisplayUserCount(c->GetDisplay()) == 1;
          c->Destroy();
          if (!last) ++failed;
        }
        printf("failed=%d\n", failed);
        fflush(stdout);
        _exit(failed == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The failure must show at each level: the context logs that eglInitialize failed, the device logs
// that the create failed, returns null and keeps no context. Asking for an attached context must
// return null too.
TEST(EGLContextFailureTest, AFailedSetUpIsReportedByTheDevice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process with no X server to reach: EGL cannot be initialised.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        setenv("EGL_PLATFORM", "x11", 1);
        gltest::TestOwner owner;
        RefPtr<RHIInstance> instance = MakeAttached<RHIInstance>(&owner);
        RenderDeviceDesc desc;
        desc.Init();
        owner.GetDevice() = instance->CreateDevice(desc);
        size_t mark = HostLogcatMark();
        RefPtr<GraphicsContext> c = owner.GetDevice()->CreateGraphicsContext(nullptr);
        bool failed = !c && !owner.GetDevice()->GetGraphicsContext() &&
                      Logged(mark, "EGLContext eglInitialize failed") && Logged(mark, "EGLContext create failed");
        RefPtr<GraphicsContext> attached = owner.GetDevice()->CreateGraphicsContext(nullptr, true);
        failed = failed && !attached;
        fflush(stdout);
        _exit(failed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
