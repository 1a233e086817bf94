// The OpenGL ES context of one render thread, made with EGL: a config, a context (own or
// adopted), a 1x1 pixel buffer to be current on without a window, window surfaces, swaps and
// presentation times.
#pragma once

#include <stdint.h>

#include <string>

#include "base/thread/thread_checker.h"
#include "source/renderer/platform/android/native_window_holder.h"
#include "source/renderer/render_hardware_interface/graphics_context.h"

// EGL's own headers take the global name EGLContext for their handle type.
namespace renderer {

// Made, made current, swapped and destroyed on one thread: the one Create runs on (debug builds
// check it).
class EGLContext : public GraphicsContext {
 public:
  EGLContext() = default;
  ~EGLContext() override;

  // 0 on success, -1 at the first failure (what was obtained stays for Destroy).
  int Create(void* shared_context, bool create_own) override;
  void Destroy() override;
  void MakeCurrent(const SurfaceRecord& surface) override;
  int SwapBuffers(const SurfaceRecord& surface) override;
  void SetPresentationTime(const SurfaceRecord& surface, int64_t time_us) override;
  SurfaceRecord CreateWindowSurface(ANativeWindowHolder* window) override;
  void DestroySurface(const SurfaceRecord& surface) override;
  int32_t GetWidth() const override { return width_; }
  int32_t GetHeight() const override { return height_; }
  void* GetNativeContext() const override { return context_; }

  void* GetDisplay() const { return display_; }
  void* GetConfig() const { return config_; }
  void* GetPbufferSurface() const { return pbuffer_; }
  const std::string& GetExtensions() const { return extensions_; }
  int32_t GetClientVersion() const { return client_version_; }
  // The ES version of the chosen config's attribute list: 3, or 2 after the fallback.
  int32_t GetConfigVersion() const { return config_version_; }

  // Process-wide presentation-time support: -1 not tried, 0 failed, 1 loaded.
  static int PresentationTimeLoadState();
  static int PresentationTimeLoadAttempts();
  // Contexts of this library that hold an initialised display.
  static int DisplayUserCount(void* display);
  // Asks the ES 2 attribute list only, as on a device without ES 3 configs.
  static void SetES3ConfigsEnabledForTest(bool enabled);

 protected:
  // An attached context is destroyed on its device's context thread, wherever it was let go of.
  void OnLastRef() override;

 private:
  void* ChooseConfig(int version);
  void ReleaseDisplay();

  void* context_ = nullptr;
  void* display_ = nullptr;
  void* config_ = nullptr;
  void* pbuffer_ = nullptr;
  std::string extensions_;
  int32_t client_version_ = 2;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t major_ = 0;
  int32_t minor_ = 0;
  int32_t config_version_ = 0;
  bool display_counted_ = false;
  ThreadChecker thread_;
};

}  // namespace renderer
