// Native window stand-in over X11 windows. A Java surface maps to one window for as long as
// references to it are held; its size comes from the surface's getWidth() and getHeight().
// The handle given out is the X11 window id itself, which is what EGL's X11 platform takes as a
// native window: the library hands it to EGL as it would hand an Android window. A surface
// that feeds a surface texture (a decoder's output) gets a window without an X11 window, under
// a handle outside the X server's id range, through which pictures reach the texture.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <android/log.h>
#include <android/native_window.h>
#include <android/native_window_jni.h>

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <map>

#include <android/host_native_window.h>

#include "base/thread/mutex.h"

namespace {

struct WindowRecord {
  Window xid = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::atomic<int32_t> refs{1};
  JavaVM* vm = nullptr;
  jobject surface = nullptr;  // global reference, when made from a Java surface
  bool texture_backed = false;
  // A reader of the window's pictures (the codec stand-in's input surface), and what it took.
  int32_t consumers = 0;
  int64_t taken = 0;
};

// X resource ids stay below 2^29: these cannot collide with a window's.
uintptr_t g_next_texture_handle = 0x70000000u;

Mutex g_mutex;
Display* g_display PXNE_GUARDED_BY(g_mutex) = nullptr;
// Whether windows get pixmaps of their own (the server's composite extension).
bool g_redirect PXNE_GUARDED_BY(g_mutex) = false;
CondVar g_taken_cv;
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

Display* DisplayLocked() PXNE_REQUIRES(g_mutex) {
  if (!g_display) {
    XInitThreads();
    g_display = XOpenDisplay(nullptr);
    if (g_display) {
      XSetErrorHandler(OnXError);
      int event_base = 0, error_base = 0, major = 0, minor = 2;
      g_redirect = XCompositeQueryExtension(g_display, &event_base, &error_base) &&
                   XCompositeQueryVersion(g_display, &major, &minor) && (major > 0 || minor >= 2);
      if (!g_redirect) {
        __android_log_print(ANDROID_LOG_WARN, "HostNativeWindow",
                            "no composite extension: windows share the screen and hide each other");
      }
    }
  }
  return g_display;
}

WindowRecord* CreateLocked(int32_t width, int32_t height) PXNE_REQUIRES(g_mutex) {
  if (width <= 0 || height <= 0) return nullptr;
  Display* d = DisplayLocked();
  if (!d) return nullptr;
  // A device's surface keeps every picture drawn into it. On the screen a window keeps only what
  // nothing covers, and one over it going away repaints it (a picture to a reader that never
  // was drawn). Redirected, a window draws into a pixmap of its own, whole whatever lies over
  // it; right of the screen, no window's coming or going touches another's.
  const int x = g_redirect ? DisplayWidth(d, DefaultScreen(d)) : 0;
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
  if (!w) return nullptr;
  if (g_redirect) XCompositeRedirectWindow(d, w, CompositeRedirectAutomatic);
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

// Whether the Java surface feeds a surface texture (the host's Surface.surfaceTexture()).
bool HasSurfaceTexture(JNIEnv* env, jobject surface) {
  jclass cls = env->GetObjectClass(surface);
  jmethodID get = env->GetMethodID(cls, "surfaceTexture", "()Landroid/graphics/SurfaceTexture;");
  env->DeleteLocalRef(cls);
  if (!get) {
    env->ExceptionClear();
    return false;
  }
  jobject texture = env->CallObjectMethod(surface, get);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return false;
  }
  const bool has = texture != nullptr;
  if (texture) env->DeleteLocalRef(texture);
  return has;
}

}  // namespace

extern "C" {

ANativeWindow* HostNativeWindowCreate(int32_t width, int32_t height) {
  MutexLock lock(&g_mutex);
  WindowRecord* rec = CreateLocked(width, height);
  return rec ? HandleOf(rec) : nullptr;
}

unsigned long HostNativeWindowHandle(ANativeWindow* window) {
  MutexLock lock(&g_mutex);
  WindowRecord* rec = FindLocked(window);
  return rec && !rec->texture_backed ? rec->xid : 0;
}

int32_t HostNativeWindowRefCount(ANativeWindow* window) {
  MutexLock lock(&g_mutex);
  WindowRecord* rec = FindLocked(window);
  return rec ? rec->refs.load() : 0;
}

int32_t HostNativeWindowLiveCount(void) { return g_live.load(); }

void HostNativeWindowSetConsumer(ANativeWindow* window, int32_t attached) {
  {
    MutexLock lock(&g_mutex);
    WindowRecord* rec = FindLocked(window);
    if (!rec) return;
    rec->consumers += attached ? 1 : -1;
    if (rec->consumers < 0) rec->consumers = 0;
  }
  g_taken_cv.NotifyAll();
}

void HostNativeWindowPictureTaken(ANativeWindow* window) {
  {
    MutexLock lock(&g_mutex);
    WindowRecord* rec = FindLocked(window);
    if (!rec) return;
    ++rec->taken;
  }
  g_taken_cv.NotifyAll();
}

int64_t HostNativeWindowPicturesTaken(ANativeWindow* window) {
  MutexLock lock(&g_mutex);
  WindowRecord* rec = FindLocked(window);
  return rec ? rec->taken : 0;
}

int32_t HostNativeWindowAwaitPictureTaken(ANativeWindow* window, int64_t since, int32_t timeout_ms) {
  MutexLock lock(&g_mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    WindowRecord* rec = FindLocked(window);
    if (!rec || rec->consumers == 0) return 1;
    if (rec->taken > since) return 0;
    if (!g_taken_cv.WaitUntil(&lock, deadline)) {
      // The producer goes on and draws over it: said, so that a missing picture has a cause.
      __android_log_print(ANDROID_LOG_WARN, "HostNativeWindow", "window %lx: picture %lld not taken in %d ms",
                          static_cast<unsigned long>(rec->xid), static_cast<long long>(since + 1), timeout_ms);
      return -1;
    }
  }
}

int32_t HostNativeWindowResize(ANativeWindow* window, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return -1;
  MutexLock lock(&g_mutex);
  WindowRecord* rec = FindLocked(window);
  if (!rec || !g_display) return -1;
  XResizeWindow(g_display, rec->xid, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(g_display, False);
  rec->width = width;
  rec->height = height;
  return 0;
}

int32_t HostNativeWindowMove(ANativeWindow* window, int32_t x, int32_t y) {
  MutexLock lock(&g_mutex);
  WindowRecord* rec = FindLocked(window);
  if (!rec || !g_display) return -1;
  XMoveWindow(g_display, rec->xid, x, y);
  XSync(g_display, False);
  return 0;
}

int32_t HostNativeWindowReadPixels(ANativeWindow* window, uint8_t* out, int32_t width, int32_t height) {
  if (!out || width <= 0 || height <= 0) return -1;
  MutexLock lock(&g_mutex);
  WindowRecord* rec = FindLocked(window);
  if (!rec || !g_display || width > rec->width || height > rec->height) return -1;
  XSync(g_display, False);
  XImage* image = XGetImage(g_display, rec->xid, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return -1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      uint8_t* o = out + (static_cast<size_t>(y) * width + x) * 4;
      o[0] = static_cast<uint8_t>((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
      o[1] = static_cast<uint8_t>((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
      o[2] = static_cast<uint8_t>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
      o[3] = 255;
    }
  }
  XDestroyImage(image);
  return 0;
}

void ANativeWindow_acquire(ANativeWindow* window) {
  MutexLock lock(&g_mutex);
  if (WindowRecord* rec = FindLocked(window)) rec->refs.fetch_add(1);
}

void ANativeWindow_release(ANativeWindow* window) {
  MutexLock lock(&g_mutex);
  WindowRecord* rec = FindLocked(window);
  if (!rec || rec->refs.fetch_sub(1) != 1) return;
  g_windows->erase(rec->xid);
  if (rec->surface && rec->vm) {
    JNIEnv* env = nullptr;
    if (rec->vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) == JNI_OK && env)
      env->DeleteGlobalRef(rec->surface);
  }
  if (g_display && rec->xid && !rec->texture_backed) {
    XDestroyWindow(g_display, rec->xid);
    XSync(g_display, False);
  }
  g_live.fetch_sub(1);
  delete rec;
}

int32_t ANativeWindow_getWidth(ANativeWindow* window) {
  MutexLock lock(&g_mutex);
  WindowRecord* rec = FindLocked(window);
  return rec ? rec->width : -1;
}

int32_t ANativeWindow_getHeight(ANativeWindow* window) {
  MutexLock lock(&g_mutex);
  WindowRecord* rec = FindLocked(window);
  return rec ? rec->height : -1;
}

int32_t HostNativeWindowQueuePicture(ANativeWindow* window, const uint8_t* data, size_t size, int64_t pts_us,
                                     const int32_t layout[5]) {
  if (!data || !layout || size > 0x7fffffff) return -1;
  JavaVM* vm = nullptr;
  {
    MutexLock lock(&g_mutex);
    WindowRecord* rec = FindLocked(window);
    if (!rec || !rec->texture_backed || !rec->vm || !rec->surface) return -1;
    vm = rec->vm;
  }
  // The codec's output thread may not be known to the VM: attached for this call only.
  JNIEnv* env = nullptr;
  bool attached = false;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    JavaVMAttachArgs args{JNI_VERSION_1_6, const_cast<char*>("HostNativeWindow"), nullptr};
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), &args) != JNI_OK || !env) return -1;
    attached = true;
  }
  jobject surface = nullptr;
  {
    // A reference of our own, so that a release meanwhile cannot pull it away.
    MutexLock lock(&g_mutex);
    WindowRecord* rec = FindLocked(window);
    if (rec && rec->surface) surface = env->NewLocalRef(rec->surface);
  }
  int32_t rc = -1;
  jobject texture = nullptr;
  if (surface) {
    jclass cls = env->GetObjectClass(surface);
    jmethodID get = env->GetMethodID(cls, "surfaceTexture", "()Landroid/graphics/SurfaceTexture;");
    env->DeleteLocalRef(cls);
    texture = get ? env->CallObjectMethod(surface, get) : nullptr;
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      texture = nullptr;
    }
  }
  if (texture) {
    jclass tcls = env->GetObjectClass(texture);
    jmethodID queue = env->GetMethodID(tcls, "queueFrame", "([BJ[I)V");
    env->DeleteLocalRef(tcls);
    jbyteArray bytes = queue ? env->NewByteArray(static_cast<jsize>(size)) : nullptr;
    jintArray shape = bytes ? env->NewIntArray(5) : nullptr;
    if (shape) {
      env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(data));
      env->SetIntArrayRegion(shape, 0, 5, reinterpret_cast<const jint*>(layout));
      env->CallVoidMethod(texture, queue, bytes, static_cast<jlong>(pts_us), shape);
      rc = env->ExceptionCheck() ? -1 : 0;
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (shape) env->DeleteLocalRef(shape);
    if (bytes) env->DeleteLocalRef(bytes);
    env->DeleteLocalRef(texture);
  }
  if (surface) env->DeleteLocalRef(surface);
  if (attached) vm->DetachCurrentThread();
  return rc;
}

ANativeWindow* ANativeWindow_fromSurface(JNIEnv* env, jobject surface) {
  if (!env || !surface) return nullptr;
  MutexLock lock(&g_mutex);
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
  WindowRecord* rec = nullptr;
  if (width == 0 && height == 0 && HasSurfaceTexture(env, surface)) {
    rec = new WindowRecord;
    rec->xid = static_cast<Window>(g_next_texture_handle++);
    rec->texture_backed = true;
    (*g_windows)[rec->xid] = rec;
    g_live.fetch_add(1);
  } else {
    rec = CreateLocked(width, height);
  }
  if (!rec) return nullptr;
  env->GetJavaVM(&rec->vm);
  rec->surface = env->NewGlobalRef(surface);
  return HandleOf(rec);
}

}  // extern "C"
