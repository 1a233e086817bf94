// The video engine of a recording: owns the render thread's GL context and the canvas, takes
// render requests as messages, frames from its input link, composes them on one of three
// schedules (timed, frame-driven, frame by frame) and hands rendered frames to its output
// link, the video encoder. Everything runs on the plugin's own thread.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

#include "framework/core/tarzo_plugin.h"
#include "framework/task/serial_task_queue.h"
#include "render/canvas/canvas.h"
#include "render/core/frame_requester.h"
#include "render/core/output_sink.h"
#include "render/core/texture_loader.h"
#include "render/plugin/render_msgs.h"

class ScopedJniEnv;
class RHITexture;

class RenderPlugin : public TarzoPlugin, public FrameRequester, public OutputSink {
 public:
  static constexpr int32_t kPluginId = 10;
  // Codes of the synchronous entry points and the frame intake.
  static constexpr int32_t kErrSceneBeforeInit = -10007009;
  // The render context cannot be made: no EGL display or no graphics context.
  static constexpr int32_t kErrEngineStart = -10007003;
  static constexpr int32_t kErrOptionWithoutInfo = -10007008;
  static constexpr int32_t kErrNoLoaderManager = -10000007;
  // A draw slower than this is reported.
  static constexpr int64_t kSlowDrawMs = 80;
  static constexpr int32_t kSlowDrawEvent = 10302;

  explicit RenderPlugin(MicroCoreHandler* micro_core);
  ~RenderPlugin() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;

  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>& link) override;
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnInit() override;
  int32_t OnUninit() override;
  void OnClockMsg(int64_t time) override;
  int32_t OnPlay() override;
  int32_t OnPause() override;
  int32_t OnStop() override;

  // FrameRequester and OutputSink.
  void RequestFrame(int32_t source_id, int32_t part_index, int64_t part_pts, int64_t tag) override;
  OutputSink* GetSink() override;
  bool IsAccepting() override;
  bool OnFrame(VideoFrame* frame) override;

  // The handlers, on the render thread.
  int32_t HandleInit(const RenderInitMsg& msg);
  int32_t HandleUnInit();
  int32_t HandleScene(const RenderReqSceneMsg& msg);
  int32_t HandleOption(const RenderReqOptionMsg& msg);
  int32_t HandleCreateTexture();

  // Render-thread steps of the schedules.
  int64_t GetCurrentPts();
  void SetComposeMode(int32_t mode);
  void ComposeLoop();
  void Compose();
  bool ShouldSkipFrame(int64_t pts);
  void DrawFrameDriven(int64_t request_pts, int64_t frame_pts);

  // The wall clock (µs) and the sleep of the timed schedule; tests set their own.
  void SetTimeSource(std::function<int64_t()> now_us, std::function<void(int64_t)> sleep_us) {
    now_us_ = std::move(now_us);
    sleep_us_ = std::move(sleep_us);
  }

  Canvas& GetCanvas() { return canvas_; }
  bool IsInitialised() const { return initialised_; }
  int32_t GetComposeMode() const { return compose_mode_; }
  int32_t GetRenderMode() const { return render_mode_; }
  int64_t GetRenderInterval() const { return render_interval_; }
  int64_t GetOutputInterval() const { return output_interval_; }
  int64_t GetSkipBudget() const { return skip_budget_; }
  int64_t GetRequestedPts() const { return requested_pts_; }
  int64_t GetLastDrawnPts() const { return last_drawn_pts_; }
  int64_t GetLostMs() const { return lost_ms_; }
  bool IsLastComposeOk() const { return last_compose_ok_; }
  bool IsProducerAllowed() const { return producer_allowed_; }
  bool IsInBackground() const { return in_background_; }
  bool HasLooperTask() const { return looper_task_ != nullptr; }
  int64_t GetSyntheticClock() const { return synthetic_clock_; }

 private:
  // Fills the class's message registry, once per process.
  static void AddMessageHandlers();
  void DrawRoots(int64_t pts);
  void SetPluginClock(int64_t pts);
  void PostCompose();
  int64_t NowMs() const { return now_us_() / 1000; }

  Canvas canvas_;
  std::shared_ptr<PluginLink> input_link_;
  std::shared_ptr<PluginLink> output_link_;
  int64_t pending_frame_pts_ = 0;
  bool pending_frame_ = false;
  int32_t render_mode_ = 0;
  int32_t compose_mode_ = 1;
  bool last_compose_ok_ = true;
  int64_t synthetic_clock_ = 0;
  int64_t render_interval_ = 40000;
  int64_t requested_pts_ = -1;
  int64_t last_drawn_pts_ = -1;
  int64_t compose_pts_ = 0;
  int64_t output_interval_ = 0;
  int64_t skip_budget_ = 0;
  int64_t loop_entry_ms_ = -1;
  int64_t draw_start_ms_ = 0;
  bool in_background_ = false;
  bool draw_requested_ = false;
  bool initialised_ = false;
  std::vector<RefPtr<RHITexture>> created_textures_;
  int64_t lost_ms_ = 0;
  ScopedJniEnv* jni_ = nullptr;
  std::shared_ptr<LoadPtsSignal> load_pts_promise_;
  int64_t current_stream_id_ = 0;
  TextureLoader::PreTextureHook pre_texture_hook_;
  TextureLoader::HandleTextureHook handle_texture_hook_;
  TextureLoader::HandlePixelsHook handle_pixels_hook_;
  std::function<void()> destroy_callback_;
  std::function<void()> init_callback_;
  bool producer_allowed_ = true;
  LoopHandle looper_task_;
  std::function<int64_t()> now_us_;
  std::function<void(int64_t)> sleep_us_;
};

// The synchronous entry points: each runs its handler on the render thread and returns its
// result (the queue's code when it no longer runs).
int32_t RenderInit(RenderPlugin* plugin, const int64_t* event_report_id);
int32_t RenderReqScene(RenderPlugin* plugin, const std::shared_ptr<SceneDescription>& scene);
int32_t RenderReqOption(RenderPlugin* plugin, int32_t node_id, const std::shared_ptr<ActionInfo>& info);
int32_t RenderCreateTexture(RenderPlugin* plugin, int32_t unused);
