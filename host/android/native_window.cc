// Native window stand-in over X11 windows. A Java surface maps to one window for as long as
// references to it are held; its size comes from the surface's getWidth() and getHeight().
// The handle given out is the X11 window id itself, which is what EGL's X11 platform takes as a
// native window: the library hands it to EGL as it would hand an Android window.
#include <X11/Xlib.h>
#include <android/log.h>
#include <android/native_window.h>
#include <android/native_window_jni.h>

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>

#include <android/host_native_window.h>

namespace {

struct WindowRecord {
  Window xid = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::atomic<int32_t> refs{1};
  JavaVM* vm = nullptr;
  jobject surface = nullptr;  // global reference, when made from a Java surface
};

std::mutex g_mutex;
Display* g_display = nullptr;
// Never destroyed: windows may be released from threads still running at exit.
auto* g_windows = new std::map<Window, WindowRecord*>;
std::atomic<int32_t> g_live{0};

ANativeWindow* HandleOf(const WindowRecord* rec) {
  return reinterpret_cast<ANativeWindow*>(static_cast<uintptr_t>(rec->xid));
}

WindowRecord* FindLocked(ANativeWindow* window) {
  auto it = g_windows->find(static_cast<Window>(reinterpret_cast<uintptr_t>(window)));
  return it == g_windows->end() ? nullptr : it->second;
}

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

WindowRecord* CreateLocked(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  Display* d = DisplayLocked();
  if (!d) return nullptr;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
  if (!w) return nullptr;
  XMapWindow(d, w);
  // EGL talks to the server over its own connection: the window must exist there first.
  XSync(d, False);
  auto* rec = new WindowRecord;
  rec->xid = w;
  rec->width = width;
  rec->height = height;
  (*g_windows)[w] = rec;
  g_live.fetch_add(1);
  return rec;
}

}  // namespace

extern "C" {

ANativeWindow* HostNativeWindowCreate(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* rec = CreateLocked(width, height);
  return rec ? HandleOf(rec) : nullptr;
}

unsigned long HostNativeWindowHandle(ANativeWindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* rec = FindLocked(window);
  return rec ? rec->xid : 0;
}

int32_t HostNativeWindowRefCount(ANativeWindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* rec = FindLocked(window);
  return rec ? rec->refs.load() : 0;
}

int32_t HostNativeWindowLiveCount(void) { return g_live.load(); }

void ANativeWindow_acquire(ANativeWindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (WindowRecord* rec = FindLocked(window)) rec->refs.fetch_add(1);
}

void ANativeWindow_release(ANativeWindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* rec = FindLocked(window);
  if (!rec || rec->refs.fetch_sub(1) != 1) return;
  g_windows->erase(rec->xid);
  if (rec->surface && rec->vm) {
    JNIEnv* env = nullptr;
    if (rec->vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK && env)
      env->DeleteGlobalRef(rec->surface);
  }
  if (g_display && rec->xid) {
    XDestroyWindow(g_display, rec->xid);
    XSync(g_display, False);
  }
  g_live.fetch_sub(1);
  delete rec;
}

int32_t ANativeWindow_getWidth(ANativeWindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* rec = FindLocked(window);
  return rec ? rec->width : -1;
}

int32_t ANativeWindow_getHeight(ANativeWindow* window) {
  std::lock_guard<std::mutex> lock(g_mutex);
  WindowRecord* rec = FindLocked(window);
  return rec ? rec->height : -1;
}

ANativeWindow* ANativeWindow_fromSurface(JNIEnv* env, jobject surface) {
  if (!env || !surface) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& entry : *g_windows) {
    WindowRecord* rec = entry.second;
    if (rec->surface && env->IsSameObject(rec->surface, surface)) {
      rec->refs.fetch_add(1);
      return HandleOf(rec);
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
  WindowRecord* rec = CreateLocked(width, height);
  if (!rec) return nullptr;
  env->GetJavaVM(&rec->vm);
  rec->surface = env->NewGlobalRef(surface);
  return HandleOf(rec);
}

}  // extern "C"
