// A native window of the host stand-in in a new holder, as the SDK hands windows to the renderer.
#pragma once

#include <android/host_native_window.h>

#include "source/renderer/platform/android/native_window_holder.h"

namespace rendertest {

// The holder owns the window; raw, when given, gets the window too.
inline ANativeWindowHolder* NewWindow(int w, int h, ANativeWindow** raw = nullptr) {
  ANativeWindow* window = HostNativeWindowCreate(w, h);
  if (raw) *raw = window;
  auto* holder = new ANativeWindowHolder;
  holder->Set(window);
  return holder;
}

}  // namespace rendertest
