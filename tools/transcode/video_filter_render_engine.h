// The transcoder's video filter: draws each decoded frame cropped, turned upright, over the
// background colour and scaled to the output size, on a worker thread that owns the renderer
// and its GL context. Decoded frames come in from the decoder's thread, drawn frames go out to
// the encode thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/thread/mutex.h"
#include "render/core/output_sink.h"
#include "tools/transcode/transcode_filter.h"

class RendererForTranscoder;
class SurfaceProvider;
class VideoFilterRenderEngine;

struct CropRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const CropRect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

// An upright crop rectangle in the coordinates of a frame stored turned by rotation (clockwise
// degrees for display), of stored size width x height.
CropRect MapCropToFrame(const CropRect& upright, int32_t rotation, int32_t width, int32_t height);

// 0xRRGGBB as red, green, blue.
void SplitBackgroundColor(int32_t color, int32_t rgb[3]);

class VideoFilterRendererListener : public OutputSink {
 public:
  explicit VideoFilterRendererListener(VideoFilterRenderEngine* engine) : engine_(engine) {}
  bool IsAccepting() override { return engine_ != nullptr; }
  bool OnFrame(VideoFrame* frame) override;
  OutputSink* GetSink() override { return this; }

 private:
  VideoFilterRenderEngine* engine_;
};

class VideoFilterRenderEngine : public QueuedTranscodeFilter {
 public:
  VideoFilterRenderEngine();
  ~VideoFilterRenderEngine() override;

  void* QueryInterface(int64_t type_id) override;
  static int64_t TypeId();

  // Starts the worker and waits for its renderer: 0, or the code of what failed there (no
  // renderer, no GL context, no texture).
  int32_t Init(const TranscodeFilterConfig* config) override;
  int32_t Start() override;
  void Pause() override;
  void Stop() override;
  void Uninit() override;

  void SetOutputDepth(int64_t depth) { output_depth_ = depth; }
  int64_t GetOutputDepth() const { return output_depth_; }
  // The encoder's input surface; the worker hands it to the renderer before its next draw.
  void SetOutputSurface(SurfaceProvider* surface);
  // The external texture a decoder may render into; 0 when none was made.
  int32_t GetTextureId() const { return texture_id_; }
  int32_t GetState() const { return state_; }

 private:
  friend class VideoFilterRendererListener;
  enum Command : int32_t { kCommandIdle = 0, kCommandDraw = 1, kCommandStop = 2 };

  void Worker();
  int32_t WorkerInit();
  bool CanDraw();
  void AcknowledgeStop();
  void DrawOne();
  void TakeDrawnFrame(VideoFrame* frame);
  void Wake();
  void WakeWorker() override { Wake(); }

  TranscodeFilterConfig config_;
  std::atomic<int64_t> output_depth_{0};
  std::thread worker_;
  Mutex draw_mutex_;
  Mutex wait_mutex_;
  CondVar wait_cv_;
  std::atomic<int32_t> alive_{kAliveEnd};
  std::atomic<int32_t> state_{kTranscodeUninited};
  std::atomic<int32_t> command_{kCommandIdle};
  Mutex init_mutex_;
  CondVar init_cv_;
  int32_t init_result_ PXNE_GUARDED_BY(init_mutex_) = -1;
  bool init_known_ PXNE_GUARDED_BY(init_mutex_) = false;
  bool stop_acknowledged_ PXNE_GUARDED_BY(init_mutex_) = true;
  bool worker_ended_ PXNE_GUARDED_BY(init_mutex_) = true;
  // Worker thread only.
  std::unique_ptr<RendererForTranscoder> renderer_;
  std::unique_ptr<VideoFilterRendererListener> renderer_listener_;
  std::atomic<int32_t> texture_id_{0};
  Mutex surface_mutex_;
  SurfaceProvider* surface_ PXNE_GUARDED_BY(surface_mutex_) = nullptr;
  bool surface_changed_ PXNE_GUARDED_BY(surface_mutex_) = false;
};
