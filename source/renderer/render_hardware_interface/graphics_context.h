// The context a render thread draws with: made current on a window surface or an off-screen
// one, swapped and stamped with presentation times.
#pragma once

#include <stdint.h>

#include "source/renderer/render_hardware_interface/ref_object.h"

class ANativeWindowHolder;

// A window surface and the window it was made from; both null when there is none.
struct SurfaceRecord {
  void* surface = nullptr;
  ANativeWindowHolder* window = nullptr;
};

class GraphicsContext : public RefObject {
 public:
  virtual int Create(void* shared_context, bool create_own) = 0;
  virtual void Destroy() = 0;
  virtual void MakeCurrent(const SurfaceRecord& surface) = 0;
  virtual void ReservedA() {}
  virtual int SwapBuffers(const SurfaceRecord& surface) = 0;
  virtual int ReservedB() { return -1; }
  virtual void SetPresentationTime(const SurfaceRecord& surface, int64_t time_us) = 0;
  virtual SurfaceRecord CreateWindowSurface(ANativeWindowHolder* window) = 0;
  virtual void DestroySurface(const SurfaceRecord& surface) = 0;
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  virtual void* GetNativeContext() const = 0;
  virtual void ReservedC() {}

  bool OwnsContext() const { return owns_context_; }

 protected:
  bool owns_context_ = true;
};
