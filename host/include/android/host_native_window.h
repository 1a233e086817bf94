// What the native window stand-in offers tests and the EGL platform code on the host: each
// window is an X11 window on the server named by DISPLAY, known to the server before it is
// handed out, so another connection (EGL's) can use it at once.
#pragma once
#include <android/native_window.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new window with one reference, or null when no X server can be reached.
ANativeWindow* HostNativeWindowCreate(int32_t width, int32_t height);
// The X11 window id behind a window (what EGL takes as the native window here).
unsigned long HostNativeWindowHandle(ANativeWindow* window);
int32_t HostNativeWindowRefCount(ANativeWindow* window);
// Windows made and not yet destroyed.
int32_t HostNativeWindowLiveCount(void);

#ifdef __cplusplus
}
#endif
