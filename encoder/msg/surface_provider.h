// The input surface of a hardware encoder, which the render thread draws into.
#pragma once

#include <stdint.h>

struct ANativeWindow;

class SurfaceProvider {
 public:
  virtual ~SurfaceProvider() = default;
  virtual ANativeWindow* GetWindow() = 0;
  // Around each frame drawn into the window.
  virtual void BeginFrame(int32_t flag) = 0;
  virtual void EndFrame() = 0;
};
