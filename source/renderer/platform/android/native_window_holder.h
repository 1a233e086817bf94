// Carries one native window, with one acquired reference when owned.
#pragma once

#include <android/native_window.h>
#include <stdint.h>

class ANativeWindowHolder {
 public:
  ANativeWindowHolder() = default;
  ~ANativeWindowHolder() { Release(); }
  ANativeWindowHolder(const ANativeWindowHolder&) = delete;
  ANativeWindowHolder& operator=(const ANativeWindowHolder&) = delete;

  // Takes over the caller's reference.
  void Set(ANativeWindow* window) {
    window_ = window;
    owned_ = true;
  }
  // Gives the reference back; the pointer stays.
  void Release() {
    if (window_ && owned_) ANativeWindow_release(window_);
    owned_ = false;
  }
  ANativeWindow* Get() const { return window_; }
  int32_t GetWidth() const { return window_ ? ANativeWindow_getWidth(window_) : 0; }
  int32_t GetHeight() const { return window_ ? ANativeWindow_getHeight(window_) : 0; }

 private:
  ANativeWindow* window_ = nullptr;
  bool owned_ = false;
};
