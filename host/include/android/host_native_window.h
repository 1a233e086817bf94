// What the native window stand-in offers tests and the EGL platform code on the host: each
// window is an X11 window on the server named by DISPLAY, known to the server before it is
// handed out, so another connection (EGL's) can use it at once.
#pragma once
#include <android/native_window.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new window with one reference, or null when no X server can be reached.
ANativeWindow* HostNativeWindowCreate(int32_t width, int32_t height);
// The X11 window id behind a window (what EGL takes as the native window here).
unsigned long HostNativeWindowHandle(ANativeWindow* window);
int32_t HostNativeWindowRefCount(ANativeWindow* window);
// Resizes the X11 window; ANativeWindow_getWidth and _getHeight report the new size at once.
int32_t HostNativeWindowResize(ANativeWindow* window, int32_t width, int32_t height);
// Moves the X11 window. Windows start just right of the screen, each drawing into a pixmap of its
// own (where the server has the composite extension), so none hides or repaints another; without
// that extension they start at the screen's top left, where a later one hides an earlier one.
int32_t HostNativeWindowMove(ANativeWindow* window, int32_t x, int32_t y);
// What the window holds, as RGBA rows top row first (width x height x 4
// bytes, alpha 255). 0 on success, -1 when the window or its picture cannot be had.
int32_t HostNativeWindowReadPixels(ANativeWindow* window, uint8_t* out, int32_t width, int32_t height);
// A window made from a Java surface that feeds a surface texture has no X11 window (its handle
// is 0): the codec stand-in hands each rendered picture to that texture, with its layout
// {width, height, stride, slice height, colour format}. 0 when queued, -1 otherwise.
int32_t HostNativeWindowQueuePicture(ANativeWindow* window, const uint8_t* data, size_t size, int64_t pts_us,
                                     const int32_t layout[5]);
// Windows made and not yet destroyed.
int32_t HostNativeWindowLiveCount(void);
// A device's buffer queue holds the producer of a codec's input surface back until the codec
// has room; the host's codec reads the window's pictures instead, so it says when it starts and
// stops reading one (attached 1 or 0) and when it took a picture, and the producer waits for
// that. An unknown window counts 0 pictures.
void HostNativeWindowSetConsumer(ANativeWindow* window, int32_t attached);
void HostNativeWindowPictureTaken(ANativeWindow* window);
int64_t HostNativeWindowPicturesTaken(ANativeWindow* window);
// Until more than `since` pictures were taken: 0; 1 at once when nothing reads the window (or
// its reader went); -1 after timeout_ms, with a warning in the log.
int32_t HostNativeWindowAwaitPictureTaken(ANativeWindow* window, int64_t since, int32_t timeout_ms);

#ifdef __cplusplus
}
#endif
