// Native window stand-in over X11 windows. A Java surface maps to one window for as long as
// references to it are held; its size comes from the surface's getWidth() and getHeight().
#include <X11/Xlib.h>
#include <android/log.h>
#include <android/native_window.h>
#include <android/native_window_jni.h>

#include <atomic>
#include <mutex>
#include <vector>

#include <android/host_native_window.h>

struct ANativeWindow {
  Window xid = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::atomic<int32_t> refs{1};
  JavaVM* vm = nullptr;
  jobject surface = nullptr;  // global reference, when made from a Java surface
};

namespace {

std::mutex g_mutex;
Display* g_display = nullptr;
std::vector<ANativeWindow*>* g_surface_windows = nullptr;
std::atomic<int32_t> g_live{0};

int OnXError(Display* display, XErrorEvent* e) {
  char text[128] = {0};
  XGetErrorText(display, e->error_code, text, sizeof(text) - 1);
  __android_log_print(ANDROID_LOG_WARN, "HostNativeWindow", "X error %d (%s) request %d", e->error_code, text,
                      e->request_code);
  return 0;
}

Display* DisplayLocked() {
  if (!g_display) {
    XInitThreads();
    g_display = XOpenDisplay(nullptr);
    if (g_display) XSetErrorHandler(OnXError);
  }
  return g_display;
}

ANativeWindow* CreateLocked(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  Display* d = DisplayLocked();
  if (!d) return nullptr;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
  if (!w) return nullptr;
  XMapWindow(d, w);
  // EGL talks to the server over its own connection: the window must exist there first.
  XSync(d, False);
  ANativeWindow* win = new ANativeWindow;
  win->xid = w;
  win->width = width;
  win->height = height;
  g_live.fetch_add(1);
  return win;
}

}  // namespace

extern "C" {

ANativeWindow* HostNativeWindowCreate(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return CreateLocked(width, height);
}

unsigned long HostNativeWindowHandle(ANativeWindow* window) { return window ? window->xid : 0; }

int32_t HostNativeWindowRefCount(ANativeWindow* window) { return window ? window->refs.load() : 0; }

int32_t HostNativeWindowLiveCount(void) { return g_live.load(); }

void ANativeWindow_acquire(ANativeWindow* window) {
  if (window) window->refs.fetch_add(1);
}

void ANativeWindow_release(ANativeWindow* window) {
  if (!window) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (window->refs.fetch_sub(1) != 1) return;
  if (g_surface_windows) {
    for (auto it = g_surface_windows->begin(); it != g_surface_windows->end(); ++it) {
      if (*it == window) {
        g_surface_windows->erase(it);
        break;
      }
    }
  }
  if (window->surface && window->vm) {
    JNIEnv* env = nullptr;
    if (window->vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK && env)
      env->DeleteGlobalRef(window->surface);
  }
  if (g_display && window->xid) {
    XDestroyWindow(g_display, window->xid);
    XSync(g_display, False);
  }
  g_live.fetch_sub(1);
  delete window;
}

int32_t ANativeWindow_getWidth(ANativeWindow* window) { return window ? window->width : -1; }

int32_t ANativeWindow_getHeight(ANativeWindow* window) { return window ? window->height : -1; }

ANativeWindow* ANativeWindow_fromSurface(JNIEnv* env, jobject surface) {
  if (!env || !surface) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_surface_windows) g_surface_windows = new std::vector<ANativeWindow*>;
  for (ANativeWindow* w : *g_surface_windows) {
    if (env->IsSameObject(w->surface, surface)) {
      w->refs.fetch_add(1);
      return w;
    }
  }
  jclass cls = env->GetObjectClass(surface);
  jmethodID get_w = env->GetMethodID(cls, "getWidth", "()I");
  jmethodID get_h = get_w ? env->GetMethodID(cls, "getHeight", "()I") : nullptr;
  env->DeleteLocalRef(cls);
  if (!get_w || !get_h) {
    env->ExceptionClear();
    return nullptr;
  }
  jint width = env->CallIntMethod(surface, get_w);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  jint height = env->CallIntMethod(surface, get_h);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  ANativeWindow* w = CreateLocked(width, height);
  if (!w) return nullptr;
  env->GetJavaVM(&w->vm);
  w->surface = env->NewGlobalRef(surface);
  g_surface_windows->push_back(w);
  return w;
}

}  // extern "C"
