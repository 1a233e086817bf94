#include "source/renderer/platform/android/egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "base/thread/mutex.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"
#include "source/renderer/render_hardware_interface/opengl/gl_device.h"
#include "source/renderer/render_hardware_interface/renderer_log.h"

// EGL's macro names the handle type, which this namespace's class hides.
static const ::EGLContext kNoContext = EGL_NO_CONTEXT;

namespace renderer {

namespace {

typedef EGLBoolean (*PresentationTimeFn)(EGLDisplay, EGLSurface, int64_t);

// The recorder, transcoder and thumbnail threads make their contexts at the same time: the
// presentation-time lookup runs once, and its results are read through atomics.
std::once_flag g_pts_once;
std::atomic<int> g_pts_state{-1};
std::atomic<PresentationTimeFn> g_pts_fn{nullptr};
std::atomic<int> g_pts_attempts{0};
std::atomic<bool> g_es3_configs{true};

// eglTerminate is not counted by EGL: the default display is shared by every context of the
// process (recorder, transcoder, thumbnails), so only the last one to let go terminates it.
Mutex g_display_mutex;
constexpr int kInitializeAttempts = 3;
std::map<void*, int>& DisplayUsers() {
  static auto* users = new std::map<void*, int>;
  return *users;
}

EGLNativeWindowType NativeWindowOf(ANativeWindow* window) {
  return reinterpret_cast<EGLNativeWindowType>(window);
}

void LoadPresentationTime() {
  std::call_once(g_pts_once, [] {
    g_pts_state.store(0);
    g_pts_attempts.fetch_add(1);
    if (void* lib = dlopen("libEGL.so", RTLD_NOW)) {
      void* sym = dlsym(lib, "eglPresentationTimeANDROID");
      if (sym) {
        g_pts_fn.store(reinterpret_cast<PresentationTimeFn>(sym));
        g_pts_state.store(1);
      } else {
        dlclose(lib);
      }
    }
  });
  if (g_pts_state.load() != 1) RLOG(kZelLogError, "libEGL.so load failed!");
}

}  // namespace

int EGLContext::PresentationTimeLoadState() { return g_pts_state.load(); }
int EGLContext::PresentationTimeLoadAttempts() { return g_pts_attempts.load(); }
void EGLContext::SetES3ConfigsEnabledForTest(bool enabled) { g_es3_configs.store(enabled); }

int EGLContext::DisplayUserCount(void* display) {
  MutexLock lock(&g_display_mutex);
  auto it = DisplayUsers().find(display);
  return it == DisplayUsers().end() ? 0 : it->second;
}

EGLContext::~EGLContext() { Destroy(); }

void EGLContext::OnLastRef() { DeleteOnContextThread(OwnerGLDevice(this), this); }

void* EGLContext::ChooseConfig(int version) {
  RLOG(kZelLogInfo, "EGL attr version %d", version);
  EGLConfig config = nullptr;
  EGLint count = 0;
  EGLBoolean ok = EGL_FALSE;
  if (version == 3 && g_es3_configs.load()) {
    const EGLint attrs[] = {EGL_RED_SIZE,     8,    EGL_GREEN_SIZE,      8, EGL_BLUE_SIZE,    8,
                            EGL_ALPHA_SIZE,   8,    EGL_DEPTH_SIZE,      8, EGL_STENCIL_SIZE, 8,
                            EGL_RENDERABLE_TYPE, 0x40, EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_PBUFFER_BIT,
                            EGL_NONE};
    ok = eglChooseConfig(display_, attrs, &config, 1, &count);
    config_version_ = 3;
  }
  if (version != 3 || !g_es3_configs.load() || !ok || count < 1) {
    RLOG(kZelLogInfo, "EGL attr version 2");
    const EGLint attrs[] = {EGL_RED_SIZE,        8, EGL_GREEN_SIZE,   8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                            EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_WINDOW_BIT | EGL_PBUFFER_BIT,
                            EGL_NONE};
    count = 0;
    ok = eglChooseConfig(display_, attrs, &config, 1, &count);
    config_version_ = 2;
  }
  RLOG(kZelLogInfo, "EGL config num %d", count);
  if (!ok || count < 1) {
    config_version_ = 0;
    return nullptr;
  }
  config_ = config;
  return config;
}

int EGLContext::Create(void* shared_context, bool create_own) {
  if (display_) Destroy();
  thread_.Bind();
  LoadPresentationTime();
  if (!shared_context) RLOG(kZelLogDebug, "EGLContext sharedContext nullptr");
  display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display_ == EGL_NO_DISPLAY) {
    display_ = nullptr;
    RLOG(kZelLogError, "EGLContext get display failed");
    return -1;
  }
  EGLint major = 0, minor = 0;
  {
    // Initialise and count in one hold: a last user terminating the display in between would
    // leave this context on a terminated display.
    MutexLock lock(&g_display_mutex);
    // Mesa's X11 display, initialised again after a terminate, now and then refuses once with
    // EGL_NOT_INITIALIZED and takes the next try: a few tries before giving up.
    bool initialised = eglInitialize(display_, &major, &minor) == EGL_TRUE;
    for (int attempt = 1; attempt < kInitializeAttempts && !initialised; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      initialised = eglInitialize(display_, &major, &minor) == EGL_TRUE;
    }
    if (!initialised) {
      RLOG(kZelLogError, "EGLContext eglInitialize failed");
      return -1;
    }
    ++DisplayUsers()[display_];
    display_counted_ = true;
  }
  major_ = major;
  minor_ = minor;
  RLOG(kZelLogInfo, "EGL client major %d minor %d", major_, minor_);
  const char* ext = eglQueryString(display_, EGL_EXTENSIONS);
  extensions_ = ext ? ext : "";
  RLOG(kZelLogInfo, "EGL extension %s", extensions_.c_str());
  RLOG(kZelLogInfo, "EGL choose version 3 config");
  if (!ChooseConfig(3)) {
    RLOG(kZelLogError, "not found a suitable config");
    return -1;
  }
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, client_version_, EGL_NONE};
  RLOG(kZelLogInfo, "EGLContext client version %d", client_version_);
  if (!shared_context || create_own) {
    ::EGLContext c = eglCreateContext(display_, config_, shared_context ? shared_context : kNoContext,
                                      context_attrs);
    if (c == kNoContext) {
      RLOG(kZelLogError, "eglCreateContext: 0x%X", eglGetError());
      return -1;
    }
    context_ = c;
    owns_context_ = true;
  } else {
    context_ = shared_context;
    owns_context_ = false;
  }
  const EGLint pbuffer_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLSurface pbuffer = eglCreatePbufferSurface(display_, config_, pbuffer_attrs);
  if (pbuffer == EGL_NO_SURFACE) {
    RLOG(kZelLogError, "eglCreatePbufferSurface: 0x%X", eglGetError());
    return -1;
  }
  pbuffer_ = pbuffer;
  if (eglMakeCurrent(display_, pbuffer_, pbuffer_, context_)) {
    RLOG(kZelLogInfo, "eglMakeCurrent: display(%p) surface(%p) context(%p)", display_, pbuffer_, context_);
    return 0;
  }
  RLOG(kZelLogError, "eglMakeCurrent: 0x%x", eglGetError());
  return -1;
}

void EGLContext::ReleaseDisplay() {
  if (!display_counted_) return;
  display_counted_ = false;
  MutexLock lock(&g_display_mutex);
  auto it = DisplayUsers().find(display_);
  if (it == DisplayUsers().end()) return;
  if (--it->second > 0) return;
  DisplayUsers().erase(it);
  eglTerminate(display_);
}

void EGLContext::Destroy() {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(thread_) << "EGLContext::Destroy";
  if (context_ && display_) {
    // Only this context's binding is released; another context current on the thread stays.
    if (eglGetCurrentContext() == context_) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, kNoContext);
    if (pbuffer_ && !eglDestroySurface(display_, pbuffer_))
      RLOG(kZelLogError, "eglDestroySurface: 0x%x", eglGetError());
    pbuffer_ = nullptr;
    if (owns_context_) eglDestroyContext(display_, context_);
    if ((major_ > 1 || minor_ >= 2) && eglGetCurrentContext() == kNoContext) eglReleaseThread();
    ReleaseDisplay();
  } else if (display_) {
    if (pbuffer_) eglDestroySurface(display_, pbuffer_);
    pbuffer_ = nullptr;
    ReleaseDisplay();
  }
  context_ = nullptr;
  display_ = nullptr;
  config_ = nullptr;
}

void EGLContext::MakeCurrent(const SurfaceRecord& record) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(thread_) << "EGLContext::MakeCurrent";
  EGLSurface surface = record.surface ? record.surface : pbuffer_;
  if (!eglMakeCurrent(display_, surface, surface, context_))
    RLOG(kZelLogError, "renderEngine eglMakeCurrent: 0x%x", eglGetError());
  if (record.window) {
    width_ = record.window->GetWidth();
    height_ = record.window->GetHeight();
  }
}

int EGLContext::SwapBuffers(const SurfaceRecord& record) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(thread_) << "EGLContext::SwapBuffers";
  if (record.surface) {
    if (eglSwapBuffers(display_, record.surface)) return 0;
    RLOG(kZelLogError, "EGLContext eglSwapBuffers failed: 0x%x", eglGetError());
    return -1;
  }
  Gl().glFlush();
  RLOG(kZelLogWarn, "EGLContext eglSwapBuffers default windowSurface");
  return -1;
}

void EGLContext::SetPresentationTime(const SurfaceRecord& record, int64_t time_us) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(thread_) << "EGLContext::SetPresentationTime";
  if (!record.surface) {
    RLOG(kZelLogError, "Output surface is null, not rendering!");
    return;
  }
  PresentationTimeFn fn = g_pts_fn.load();
  if (!fn) {
    RLOG(kZelLogError, "Egl .so load failed!Cannot use eglPresentationTimeANDROID");
    return;
  }
  fn(display_, record.surface, time_us * 1000);
}

SurfaceRecord EGLContext::CreateWindowSurface(ANativeWindowHolder* window) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(thread_) << "EGLContext::CreateWindowSurface";
  if (!window) {
    RLOG(kZelLogError, "eglCreateWindowSurface failed!");
    return SurfaceRecord();
  }
  RLOG(kZelLogInfo, "EGLContext CreateSurface mDisplay %p mConfig %p windowSurface %p ", display_, config_,
       static_cast<void*>(window));
  EGLSurface surface = eglCreateWindowSurface(display_, config_, NativeWindowOf(window->Get()), nullptr);
  if (surface == EGL_NO_SURFACE) {
    RLOG(kZelLogError, "eglCreateWindowSurface: 0x%x", eglGetError());
    return SurfaceRecord();
  }
  width_ = window->GetWidth();
  height_ = window->GetHeight();
  SurfaceRecord record;
  record.surface = surface;
  record.window = window;
  return record;
}

void EGLContext::DestroySurface(const SurfaceRecord& record) {
  PXNE_DCHECK_CALLED_ON_VALID_THREAD(thread_) << "EGLContext::DestroySurface";
  if (!record.surface) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, kNoContext);
  RLOG(kZelLogInfo, "EGLContext eglDestroySurface eglSurface %p", record.surface);
  if (!eglDestroySurface(display_, record.surface)) RLOG(kZelLogError, "eglDestroySurface: 0x%x", eglGetError());
  if (!eglMakeCurrent(display_, pbuffer_, pbuffer_, context_))
    RLOG(kZelLogError, "eglMakeCurrent: 0x%x", eglGetError());
}

}  // namespace renderer
