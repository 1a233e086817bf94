// The render engine's per-thread root: the RHI instance, the device and its command queue, the
// default quad, the viewport size and the render targets that follow it. One per render thread,
// found with GetCurrent; everything made through it is used on that thread only.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/thread/thread_checker.h"
#include "source/renderer/render_hardware_interface/rhi_device.h"

class FileSystem;
class ImageCacheManager;
class RenderContext;

// What render objects and node renderers keep of their context.
class RenderContextHolder {
 public:
  virtual ~RenderContextHolder() = default;
  virtual void SetRenderContext(RenderContext* context) { render_context_ = context; }
  virtual RenderContextHolder* GetHolder() { return this; }
  RenderContext* GetRenderContext() const { return render_context_; }

 protected:
  RenderContext* render_context_ = nullptr;
};

struct ViewportRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Belongs to the thread it was made for (GetCurrent) or initialised on; only that thread calls it.
class RenderContext : public RefObject, public RenderOwner {
 public:
  RenderContext();
  ~RenderContext() override;

  // The calling thread's context, made (not initialised) on first use.
  static RenderContext* GetCurrent();
  // Deletes the calling thread's context, when there is one.
  static void DestroyCurrent();

  // Makes the instance, the device (with its graphics context when asked) and the command
  // queue. False when the device cannot be made; the context then stays without one.
  virtual bool Init(bool make_graphics_context);
  RefPtr<RHIDevice>& GetDevice() override { return device_; }
  virtual std::shared_ptr<FileSystem>& GetFileSystem() { return file_system_; }
  std::shared_ptr<FileSystem>& GetFileService() override { return file_system_; }
  virtual void PushViewport(const ViewportRect& rect, bool force);
  virtual void PopViewport(uint16_t count);

  const RefPtr<RHICommandQueue>& GetCommandQueue() const { return command_queue_; }
  // 20 floats: four {x, y, z, u, v} vertices, top left, bottom left, top right, bottom right.
  const float* GetDefaultVertexData() const { return default_quad_; }
  uint32_t GetWidth() const { return width_; }
  uint32_t GetHeight() const { return height_; }
  void SetViewportSize(uint32_t width, uint32_t height);
  // Followed by weak reference: resized on size changes while it lives.
  void TrackObject(const RefPtr<RenderTarget>& target);
  size_t GetTrackedCount() const { return tracked_.size(); }
  bool IsGLES3() const;
  // Made on first use; it reads through this context's file-system service.
  ImageCacheManager* GetImageCache();
  // Replaces the cache (tests give one with their own decoder and clock).
  void SetImageCache(const RefPtr<ImageCacheManager>& cache);

  void SetContextFlag(bool flag) { context_flag_ = flag; }
  void SetShaderVersionOption(bool enabled);
  void SetDeviceOption(bool enabled);
  void SetEventReportId(int64_t id) { event_report_id_ = id; }
  int64_t GetEventReportId() const { return event_report_id_; }
  double GetFrameRate() const { return frame_rate_; }
  // A rate that is not above 0 is refused: it would be divided by.
  bool SetFrameRate(double fps);

 private:
  bool IsGLFamily() const;

  ThreadChecker thread_;
  RefPtr<RHIInstance> instance_;
  RefPtr<RHIDevice> device_;
  RefPtr<RHICommandQueue> command_queue_;
  std::shared_ptr<FileSystem> file_system_;
  double frame_rate_ = 25.0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  float default_quad_[20];
  std::vector<WeakRefPtr<RenderTarget>> tracked_;
  RefPtr<ImageCacheManager> image_cache_;
  int64_t event_report_id_ = -1;
  bool context_flag_ = true;
  bool device_option_ = false;
};
