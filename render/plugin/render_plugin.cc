/*
 * Turns scene messages, clock ticks and incoming video frames into drawn roots on one canvas.
 * Regular drawing has three drivers: a looper task runs ComposeLoop in render mode 0, Compose
 * posts itself again in render mode 1, and in compose mode 1 the arriving frames trigger the draw.
 * The first two load a pts, wait until the loader manager is ready and then draw; last_compose_ok_
 * is false while a loaded pts is still undrawn, so that a retry does not load again. RequestFrame
 * asks the input link for frames, OnReceiveData takes them in, and OnFrame hands rendered ones to
 * the output link. A scene is refused until HandleInit has succeeded.
 */
#include "render/plugin/render_plugin.h"

#include <time.h>

#include <chrono>
#include <thread>

#include "encoder/msg/encoder_msg.h"
#include "event/tarzo_event_report.h"
#include "framework/core/class_id.h"
#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/task/core_task.h"
#include "record/source/media_source_msg.h"
#include "render/core/display_node2.h"
#include "render/core/frame_async_loader.h"
#include "render/core/output_node.h"
#include "render/core/render_log.h"
#include "render/core/setting_option.h"
#include "render/nodes/display_custom_nodes.h"
#include "render/nodes/frame_animation.h"
#include "sdk/jni_env.h"
#include "source/renderer/render_hardware_interface/opengl/gl_api.h"

PXNE_DEFINE_TYPE_ID(RenderPlugin)

namespace {

constexpr char kLog[] = "render_plugin";
constexpr int kWarn = kZelLogWarn;
constexpr int kError = kZelLogError;

// Reads the steady clock, so differences between two values are not disturbed by changes of the
// system time, but a single value is no time of day.
int64_t WallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Blocks the calling thread, so while ComposeLoop sleeps through it nothing else runs on that
// thread.
void SleepUs(int64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

using Registry = MsgHandlerRegistry<RenderPlugin>;

// A handler for the messages of one type, as M, answering with the result of f. Types the
// registry has no handler for are taken by nobody and answered with 0.
template <typename M, typename F>
void AddHandler(int64_t type, F f) {
  Registry::AddMessageHandler([type, f](RenderPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
    // This comparison is the only guard for the static_cast below. On false the result is left
    // untouched.
    if (!msg || msg->type() != type) return false;
    *result = f(p, static_cast<const M&>(*msg));
    return true;
  });
}
// For messages that carry their own kType. The encoder messages are registered through the
// overload above, with their type constants given separately.
template <typename M, typename F>
void AddHandler(F f) {
  AddHandler<M>(M::kType, std::move(f));
}

}  // namespace

RenderPlugin::RenderPlugin(MicroCoreHandler* micro_core)
    : TarzoPlugin(micro_core, kPluginId, "render_plugin", "render_p", kTaskQueueThreadFixed),
      now_us_(&WallClockUs),
      sleep_us_(&SleepUs) {
  // The handlers belong to the class and not to one instance, which is why they receive the plugin
  // as an argument and capture none.
  Registry::RegisterOnce(&RenderPlugin::AddMessageHandlers);
  SetObserver(std::make_shared<RegistryObserver<RenderPlugin>>());
}

RenderPlugin::~RenderPlugin() = default;

TarzoPlugin* RenderPlugin::QueryInterface(int64_t class_id) {
  if (class_id == TypeId()) return this;
  return TarzoPlugin::QueryInterface(class_id);
}

int32_t RenderPlugin::OnAddOutputLink(const std::shared_ptr<PluginLink>& link) {
  output_link_ = link;
  return 0;
}
// The argument is not compared with the held link: whichever output link is held is dropped.
int32_t RenderPlugin::OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) {
  output_link_.reset();
  return 0;
}
int32_t RenderPlugin::OnAddInputLink(const std::shared_ptr<PluginLink>& link) {
  input_link_ = link;
  return 0;
}
int32_t RenderPlugin::OnRemoveInputLink(const std::shared_ptr<PluginLink>&) {
  input_link_.reset();
  return 0;
}

int32_t RenderPlugin::OnInit() {
  // Created before the rest of the set-up and deleted only after HandleUnInit, so the destroy
  // callback and the canvas teardown run while it exists.
  jni_ = new ScopedJniEnv;
  return TarzoPlugin::OnInit();
}

int32_t RenderPlugin::OnUninit() {
  // Covers a plugin that is closed without a RenderUnInit; after one, this returns at once.
  HandleUnInit();
  delete jni_;
  jni_ = nullptr;
  return TarzoPlugin::OnUninit();
}

int32_t RenderPlugin::HandleInit(const RenderInitMsg& msg) {
  if (initialised_) return 0;
  canvas_.SetEventReportId(msg.eventReportId);
  // On failure initialised_ stays false, so a later RenderInit can try again.
  if (canvas_.Init(1) != 0) {
    RENDER_LOG(kLog, kError, "render engine cannot start: no render context");
    return kErrEngineStart;
  }
  canvas_.SetFrameRequester(this);
  canvas_.SetOutputSink(this);
  synthetic_clock_ = 0;
  initialised_ = true;
  // Comes last so that the callback finds the engine running. A callback registered later is
  // called by the RenderReqCallback handler instead.
  if (init_callback_) init_callback_();
  return 0;
}

int32_t RenderPlugin::HandleUnInit() {
  if (!initialised_) return 0;
  // The callback runs before anything is taken down, so it can still use the engine's resources.
  if (destroy_callback_) destroy_callback_();
  // From here the canvas no longer has this plugin as its sink, so the teardown below does not
  // send frames to the output link.
  canvas_.SetOutputSink(nullptr);
  if (looper_task_) {
    GetTaskQueue()->StopLooperTask(looper_task_);
    looper_task_.reset();
  }
  // The textures came from the canvas's device, so these references are dropped before the canvas
  // is shut down.
  created_textures_.clear();
  canvas_.UnInit();
  initialised_ = false;
  return 0;
}

int32_t RenderPlugin::HandleScene(const RenderReqSceneMsg& msg) {
  if (!msg.scene) {
    RENDER_LOG(kLog, kWarn, "scene from user is nullptr");
    return 0;
  }
  // Without a registry the canvas has not been started. The check precedes the retiring of the old
  // scene, so a refused request changes nothing.
  if (!canvas_.GetRegistry()) return kErrSceneBeforeInit;
  const SceneDescription& scene = *msg.scene;
  canvas_.RetireAll();
  canvas_.ClearRoots();
  int64_t interval = 0;
  // A rate that is not above 0 would be divided by: the intervals stay as they were.
  if (FrameIntervalUs(scene.fps, &interval)) {
    render_interval_ = interval;
  } else {
    RENDER_LOG(kLog, kError, "scene fps %f refused", scene.fps);
  }
  if (FrameIntervalUs(scene.output_fps, &interval)) {
    // The budget of ShouldSkipFrame restarts at one full interval, so no remainder from the old
    // rate carries over.
    output_interval_ = skip_budget_ = interval;
  } else {
    RENDER_LOG(kLog, kError, "scene output fps %f refused", scene.output_fps);
  }
  SetComposeMode(scene.compose_mode);
  RenderContext* context = canvas_.GetRenderContext();
  if (context) context->SetViewportSize(scene.width, scene.height);
  // The canvas and the context each hold the id. ComposeLoop uses the canvas's one to find the
  // report for slow draws.
  canvas_.SetEventReportId(scene.event_report_id);
  if (context) context->SetEventReportId(scene.event_report_id);
  canvas_.BuildScene(scene);
  canvas_.DropRetired();
  return 0;
}

int32_t RenderPlugin::HandleOption(const RenderReqOptionMsg& msg) {
  if (!msg.info) {
    RENDER_LOG(kLog, kWarn, "set option nullptr");
    return kErrOptionWithoutInfo;
  }
  // An id that matches no node is passed over and still answered with 0; only missing info is an
  // error.
  if (Node* node = canvas_.FindNode(msg.nodeId)) ApplySettingOption(node, msg.info, canvas_.GetRenderContext());
  return 0;
}

int32_t RenderPlugin::HandleCreateTexture() {
  RenderContext* context = canvas_.GetRenderContext();
  if (!context || !context->GetDevice()) return 0;
  RefPtr<RHITexture> texture = context->GetDevice()->CreateExternalTexture();
  if (!texture) return 0;
  // The plugin keeps a reference, so the id handed out stays usable until RenderReleaseTexture or
  // HandleUnInit clears the list. The 0 returned on the failure paths names no texture in OpenGL.
  created_textures_.push_back(texture);
  return texture->GetId();
}

void RenderPlugin::AddMessageHandlers() {
  AddHandler<RenderInitMsg>([](RenderPlugin* p, const RenderInitMsg& m) { return p->HandleInit(m); });
  AddHandler<RenderUnInit>([](RenderPlugin* p, const RenderUnInit&) { return p->HandleUnInit(); });
  AddHandler<RenderReqSceneMsg>([](RenderPlugin* p, const RenderReqSceneMsg& m) { return p->HandleScene(m); });
  AddHandler<RenderReqOptionMsg>([](RenderPlugin* p, const RenderReqOptionMsg& m) { return p->HandleOption(m); });
  AddHandler<RenderReqAddFrameAnim>([](RenderPlugin* p, const RenderReqAddFrameAnim& m) {
    for (const auto& entry : m.animations) {
      Node* node = p->canvas_.FindNode(entry.first);
      if (!node) {
        RENDER_LOG(kLog, kWarn, "RenderRequestAddFrameAnimationReq not found node(%d)", entry.first);
        continue;
      }
      // Clearing is done per node found in the message; nodes it does not mention keep their
      // animations.
      if (m.clearFirst) node->ClearAnimations();
      for (const auto& animation : entry.second) {
        if (animation) {
          node->AddAnimation(animation);
        } else {
          RENDER_LOG(kLog, kWarn, "RenderRequestAddFrameAnimationReq animation is null %d", entry.first);
        }
      }
    }
    return 0;
  });
  AddHandler<RenderReqRmvFrameAnim>([](RenderPlugin* p, const RenderReqRmvFrameAnim& m) {
    for (const auto& pair : m.animations) {
      if (Node* node = p->canvas_.FindNode(pair.first)) {
        // The message carries only an id, while RemoveAnimation takes an animation, so a throwaway
        // one is made to carry that id.
        auto probe = std::make_shared<FrameAnimation>(0);
        probe->SetId(pair.second);
        node->RemoveAnimation(probe);
      }
    }
    return 0;
  });
  AddHandler<RenderReqClearFrameAnim>([](RenderPlugin* p, const RenderReqClearFrameAnim& m) {
    for (int32_t id : m.nodeIds)
      if (Node* node = p->canvas_.FindNode(id)) node->ClearAnimations();
    return 0;
  });
  AddHandler<RenderReqSceneByParam>([](RenderPlugin* p, const RenderReqSceneByParam& m) {
    if (!m.scene) {
      RENDER_LOG(kLog, kError, "scene from user is nullptr");
      return 0;
    }
    int64_t interval = 0;
    // A refused rate leaves the interval as it was, and the other rate is still applied.
    if (FrameIntervalUs(m.scene->fps, &interval)) p->render_interval_ = interval;
    if (FrameIntervalUs(m.scene->output_fps, &interval)) p->output_interval_ = p->skip_budget_ = interval;
    if (RenderContext* context = p->canvas_.GetRenderContext())
      context->SetViewportSize(m.scene->width, m.scene->height);
    p->canvas_.UpdateSceneOptions(*m.scene);
    return 0;
  });
  AddHandler<RenderCreateTextureMsg>(
      [](RenderPlugin* p, const RenderCreateTextureMsg&) { return p->HandleCreateTexture(); });
  AddHandler<RenderReleaseTexture>([](RenderPlugin* p, const RenderReleaseTexture&) {
    p->created_textures_.clear();
    if (TextureLoaderManager* manager = p->canvas_.GetTextureLoaderManager()) manager->ReleaseExternalTextures();
    return 0;
  });
  AddHandler<RenderFileStreamList>([](RenderPlugin* p, const RenderFileStreamList& m) {
    if (TextureLoaderManager* manager = p->canvas_.GetTextureLoaderManager())
      for (const TrackDef& track : m.tracks) manager->SetTrack(track.mTrackId, track);
    // Ends the wait for a pts loaded with the old tracks: the next compose pass loads afresh
    // instead of retrying.
    p->last_compose_ok_ = true;
    return 0;
  });
  AddHandler<RenderReqRenderMode>([](RenderPlugin* p, const RenderReqRenderMode& m) {
    p->render_mode_ = m.mode;
    // The synthetic time starts over at 0 with a mode request, even when the mode stays the same.
    p->synthetic_clock_ = 0;
    return 0;
  });
  AddHandler<RenderReqRefreshForce>([](RenderPlugin* p, const RenderReqRefreshForce&) {
    // In mode 1 GetCurrentPts would advance the synthetic clock, and the refresh would use up a
    // step that belongs to Compose.
    if (p->render_mode_ == 1) return 0;
    int64_t pts = p->GetCurrentPts();
    if (pts < 0) {
      RENDER_LOG(kLog, kWarn, "clock(%li) < 0, and correct set pts = 0", 0L);
      pts = 0;
    }
    TextureLoaderManager* manager = p->canvas_.GetTextureLoaderManager();
    if (manager && manager->IsReady()) {
      // The result does not decide here, unlike in ComposeLoop: a ready manager is enough for a
      // forced refresh to draw.
      manager->HasTextures();
      p->DrawRoots(pts);
    }
    return 0;
  });
  AddHandler<RenderEnterForeground>([](RenderPlugin* p, const RenderEnterForeground&) {
    p->in_background_ = false;
    return 0;
  });
  AddHandler<RenderEnterBackground>([](RenderPlugin* p, const RenderEnterBackground&) {
    // glFinish blocks until the GL commands issued so far are complete, so none are pending when
    // the background state begins. It needs a context, hence the test of initialised_.
    if (p->initialised_) Gl().glFinish();
    p->in_background_ = true;
    return 0;
  });
  AddHandler<RenderClearScreen>([](RenderPlugin*, const RenderClearScreen&) { return 0; });
  AddHandler<RenderReqDraw>([](RenderPlugin* p, const RenderReqDraw& m) {
    p->requested_pts_ = m.pts;
    // Nothing is drawn yet. The flag makes the next ComposeLoop draw this pts even when the plugin
    // is not playing or the frame would be skipped for the output rate.
    p->draw_requested_ = true;
    return 0;
  });
  AddHandler<RenderReqLoadPts>([](RenderPlugin* p, const RenderReqLoadPts& m) {
    // Set before ComposeLoop runs, because the frame that fulfils the signal is a consequence of
    // the load started there.
    p->load_pts_promise_ = m.signal;
    p->draw_requested_ = true;
    p->requested_pts_ = m.pts;
    // Called directly, so loading starts within this request and not at the looper's next turn. A
    // negative pts makes it return without loading.
    p->ComposeLoop();
    return 0;
  });
  AddHandler<RenderReqDrawToBuffer>([](RenderPlugin* p, const RenderReqDrawToBuffer& m) {
    int32_t result = -1;
    // Works on a copy, so a change to the canvas's list while drawing cannot invalidate the loop.
    // The answer is that of the last display root, or -1 if there is none.
    for (Node* root : std::vector<Node*>(p->canvas_.GetRoots())) {
      auto* display = dynamic_cast<DisplayNode*>(root);
      if (!display) continue;
      if (m.pts >= 0) p->canvas_.DrawRoot(display, m.pts);
      // A request without a buffer to fill is answered as a failed capture.
      if (!m.capture) {
        result = -1;
        continue;
      }
      result = display->Capture(&m.capture->buffer, &m.capture->width, &m.capture->height);
    }
    return result;
  });
  AddHandler<RenderAsyncScreenCapture>([](RenderPlugin* p, const RenderAsyncScreenCapture& m) {
    for (Node* root : p->canvas_.GetRoots()) {
      if (auto* display = dynamic_cast<DisplayNode*>(root)) {
        display->CaptureAsync(m.callback, m.pts, m.tolerance);
        return 0;
      }
    }
    return -1;
  });
  AddHandler<RenderScreenCapture>([](RenderPlugin* p, const RenderScreenCapture& m) {
    Node* node = p->canvas_.FindNode(m.nodeId);
    if (!node) {
      RENDER_LOG(kLog, kWarn, "Node is nullptr during RenderScreenCaptureReq");
      return 0;
    }
    auto* display = dynamic_cast<DisplayNode2*>(node);
    if (!display) return 0;
    auto rsp = std::make_shared<RenderScreenCaptureRsp>();
    // The owner hears of a successful capture only; a failed one sends nothing and is still
    // answered with 0.
    if (display->Capture(&rsp->buffer, &rsp->width, &rsp->height) == 0) p->SendMsgToOwner(rsp);
    return 0;
  });
  AddHandler<RenderReqCallback>([](RenderPlugin* p, const RenderReqCallback& m) {
    if (m.streamId != p->current_stream_id_) {
      TextureLoaderManager* manager = p->canvas_.GetTextureLoaderManager();
      // The hooks are taken off the previous stream's loader before the id changes, otherwise that
      // loader would go on calling them.
      if (TextureLoader* old = manager ? manager->FindLoader(static_cast<int32_t>(p->current_stream_id_)) : nullptr) {
        old->SetPreTextureHook(nullptr);
        old->SetHandleTextureHook(nullptr);
        old->SetHandlePixelsHook(nullptr);
      }
      p->current_stream_id_ = m.streamId;
    }
    // Only stored here. OnReceiveData puts the hooks on the current stream's loader when a frame
    // request arrives.
    p->pre_texture_hook_ = m.preTextureHook;
    p->handle_texture_hook_ = m.handleTextureHook;
    p->handle_pixels_hook_ = m.handlePixelsHook;
    p->init_callback_ = m.initCallback;
    p->destroy_callback_ = m.destroyCallback;
    // When the engine is already running, HandleInit has passed its own call, so the new callback
    // is called now.
    if (p->initialised_ && p->init_callback_) p->init_callback_();
    return 0;
  });
  AddHandler<RenderForceDestroyCallback>([](RenderPlugin* p, const RenderForceDestroyCallback&) {
    if (p->destroy_callback_) p->destroy_callback_();
    return 0;
  });
  AddHandler<EncoderProduceStartMsg>(kEncoderProduceStartMsgType, [](RenderPlugin* p, const EncoderProduceStartMsg&) {
    p->producer_allowed_ = true;
    // Starts the compose chain again, which ended at the first check of Compose while production
    // was not allowed.
    if (p->render_mode_ == 1) p->Compose();
    return 0;
  });
  AddHandler<EncoderProduceStopMsg>(kEncoderProduceStopMsgType, [](RenderPlugin* p, const EncoderProduceStopMsg&) {
    p->producer_allowed_ = false;
    return 0;
  });
}

int32_t RenderPlugin::OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>& link) {
  auto* req = dynamic_cast<VideoFrameReq*>(data.get());
  if (!req) return TarzoPlugin::OnReceiveData(data, link);
  VideoFrame* frame = nullptr;
  // A payload of another kind leaves frame null, and the request goes on without a picture.
  if (req->payload && req->payload->data && req->payload->data->IsKindOf(VideoFrame::TypeId()))
    frame = static_cast<VideoFrame*>(req->payload->data.get());
  // Takes the newest image into the texture and drops the transform; nothing is loaded or drawn.
  // It precedes the background test, so images are still consumed in the background.
  if (req->latch_only) {
    if (frame && frame->mTextureRef) {
      float transform[16];
      if (!frame->mTextureRef->UpdateTexImg(transform))
        RENDER_LOG(kLog, kError, "UpdateTexImg failed %ld", static_cast<long>(frame->mPts));
    }
    return 0;
  }
  if (in_background_) {
    RENDER_LOG(kLog, kWarn, "render engine in background app");
    return 0;
  }
  TextureLoaderManager* manager = canvas_.GetTextureLoaderManager();
  if (!manager) {
    RENDER_LOG(kLog, kWarn, "render engine mTextureLoaderManager is null");
    return kErrNoLoaderManager;
  }
  // Done per request, since the hooks may have been replaced and the loader may be new. It
  // precedes PushFrame so that this frame already meets the current hooks.
  if (TextureLoader* loader = manager->FindLoader(static_cast<int32_t>(current_stream_id_))) {
    loader->SetPreTextureHook(pre_texture_hook_);
    loader->SetHandleTextureHook(handle_texture_hook_);
    loader->SetHandlePixelsHook(handle_pixels_hook_);
  }
  manager->PushFrame(req->source_id, frame);
  if (compose_mode_ == 1) {
    // The request that asks for the draw need not carry the picture. A frame with pts 40000
    // followed by an empty request with draw_now and pts 50000 gives DrawFrameDriven(50000,
    // 40000).
    if (frame) {
      pending_frame_ = true;
      pending_frame_pts_ = frame->mPts;
    }
    if (req->draw_now && pending_frame_) {
      DrawFrameDriven(req->pts, pending_frame_pts_);
      pending_frame_ = false;
    }
    return 0;
  }
  if (render_mode_ == 1) {
    if (manager->IsReady()) {
      if (manager->HasTextures()) {
        // Uses the pts that Compose loaded, not the one in the request, since that is what the
        // manager became ready for.
        DrawRoots(compose_pts_);
        SetPluginClock(compose_pts_);
      }
      // Marks the loaded pts as done, so Compose moves on. With an interval of 40000, once 0 is
      // drawn it loads 40000.
      last_compose_ok_ = true;
      Compose();
    }
    return 0;
  }
  if (render_mode_ == 0 && frame && load_pts_promise_) {
    // Moved out before the call, so the signal runs once and may itself lead to a new load request
    // without that one being lost.
    std::shared_ptr<LoadPtsSignal> signal = std::move(load_pts_promise_);
    load_pts_promise_.reset();
    if (*signal) (*signal)();
  }
  return 0;
}

// Outside mode 0 a call has a side effect: it returns the synthetic time and moves it one interval
// on, giving 0, 40000, 80000 for an interval of 40000. Call it once per frame. In mode 0 a missing
// clock reads as 0.
int64_t RenderPlugin::GetCurrentPts() {
  if (render_mode_ != 0) {
    int64_t pts = synthetic_clock_;
    synthetic_clock_ += render_interval_;
    return pts;
  }
  return GetClock() ? GetClock()->GetTime() : 0;
}

void RenderPlugin::SetPluginClock(int64_t pts) {
  if (GetClock()) GetClock()->SetTime(pts);
}

void RenderPlugin::DrawRoots(int64_t pts) {
  // A copy, so the loop stays valid if drawing changes the canvas's roots.
  std::vector<Node*> roots = canvas_.GetRoots();
  for (Node* root : roots) canvas_.DrawRoot(root, pts);
}

void RenderPlugin::OnClockMsg(int64_t time) {
  int32_t state = GetState();
  // Ticks in other states are ignored; one arriving during a pause would overwrite the negative
  // value from OnPause and let ComposeLoop go on.
  if (state == kStatePrepared || state == kStatePlaying) requested_pts_ = time;
}

int32_t RenderPlugin::OnPlay() {
  if (render_mode_ == 1) Compose();
  return TarzoPlugin::OnPlay();
}

int32_t RenderPlugin::OnPause() {
  // A negative pts makes ComposeLoop return at once, until a clock tick or a draw request supplies
  // a new one.
  requested_pts_ = -2;
  return TarzoPlugin::OnPause();
}

int32_t RenderPlugin::OnStop() {
  synthetic_clock_ = 0;
  // A value below 1 also switches off the skipping, so the first frame after a stop is not dropped
  // for the output rate.
  last_drawn_pts_ = -1;
  compose_pts_ = 0;
  requested_pts_ = -1;
  last_compose_ok_ = true;
  return TarzoPlugin::OnStop();
}

void RenderPlugin::SetComposeMode(int32_t mode) {
  // Without this return, repeating mode 0 would start a second looper beside the first.
  if (mode == compose_mode_) return;
  compose_mode_ = mode;
  if (mode == 0) {
    // The looper holds only a weak reference, so it does not keep the plugin alive; once the
    // plugin is gone its runs do nothing.
    std::weak_ptr<PluginInterface> weak = weak_from_this();
    looper_task_ = GetTaskQueue()->StartLooperTask(1, [weak] {
      std::shared_ptr<PluginInterface> self = weak.lock();
      if (!self) return;
      auto* plugin = static_cast<RenderPlugin*>(self.get());
      // The looper keeps running when the render mode leaves 0, but without effect, so switching
      // back needs no restart.
      if (plugin->compose_mode_ != 1 && plugin->render_mode_ == 0) plugin->ComposeLoop();
    });
  } else if (looper_task_) {
    GetTaskQueue()->StopLooperTask(looper_task_);
    looper_task_.reset();
  }
}

// Thins frames to the output rate. With interval and budget 40000 and the last draw at 100000, pts
// 120000 and 140000 are skipped. At 160000 the delta is 60000: the frame passes and the budget
// becomes 40000 - 60000 + 40000 = 20000. Then 180000 is skipped and 200000 passes, so draws settle
// 40000 apart.
bool RenderPlugin::ShouldSkipFrame(int64_t pts) {
  if (output_interval_ < 1 || last_drawn_pts_ < 1) return false;
  int64_t delta = pts - last_drawn_pts_;
  // A repeated pts or a jump backwards is let through and leaves the budget alone.
  if (delta < 1) return false;
  if (skip_budget_ >= delta) return true;
  int64_t budget = skip_budget_ - delta + output_interval_;
  // After a long gap the budget would be negative, so it restarts at one interval: 40000 - 100000
  // + 40000 gives -20000 and becomes 40000.
  skip_budget_ = budget < 0 ? output_interval_ : budget;
  return false;
}

void RenderPlugin::ComposeLoop() {
  int64_t ms = NowMs();
  loop_entry_ms_ = ms;
  int64_t pts = requested_pts_;
  if (pts < 0) return;
  TextureLoaderManager* manager = canvas_.GetTextureLoaderManager();
  if (!manager) return;
  bool skip = ShouldSkipFrame(pts);
  // A skip is overruled by an unfinished pts, which must still be drawn, and by an explicit draw
  // request.
  if (skip && last_compose_ok_ && !draw_requested_) return;
  int32_t state = GetState();
  // When merely prepared, a pts is drawn once and then left alone until it changes; playing draws
  // without that test.
  bool draw = state == kStatePlaying ||
              (state == kStatePrepared && (pts != last_drawn_pts_ || !last_compose_ok_)) || draw_requested_;
  if (draw) {
    draw_requested_ = false;
    loop_entry_ms_ = ms;
    // On a retry the earlier load stands and draw_start_ms_ keeps its value, so the elapsed time
    // below includes the wait for frames.
    if (last_compose_ok_) {
      draw_start_ms_ = ms;
      last_drawn_pts_ = pts;
      manager->Load(pts);
      SetPluginClock(last_drawn_pts_);
    }
    if (!manager->IsReady()) {
      last_compose_ok_ = false;
      // Waits 2 ms and leaves the retry to a later pass instead of looping here, which gives
      // arriving frames a chance to be taken in.
      sleep_us_(2000);
    } else {
      // Draws the pts that was loaded. If 40000 was loaded and the clock has since reached 60000,
      // the roots are still drawn at 40000.
      if (manager->HasTextures()) DrawRoots(last_drawn_pts_);
      int64_t elapsed = NowMs() - draw_start_ms_;
      if (elapsed > kSlowDrawMs) {
        std::shared_ptr<TarzoEventReport> report =
            TarzoEventReportManager::GetInstance()->GetEventReportById(canvas_.GetEventReportId());
        if (report)
          report->SendEventFormat(kSlowDrawEvent, false, "playPts=%lims&interval=%lims", static_cast<long>(pts / 1000),
                                  static_cast<long>(elapsed));
      }
      // The interval is in microseconds and the measured times are in milliseconds. With an
      // interval of 40000, nothing lost and 12 ms elapsed, it sleeps 28000; from 40 ms on it does
      // not sleep.
      int64_t sleep = output_interval_ - (lost_ms_ + elapsed) * 1000;
      last_compose_ok_ = true;
      if (sleep >= 1) sleep_us_(sleep);
    }
  }
  if (!last_compose_ok_) lost_ms_ = NowMs() - loop_entry_ms_;
}

void RenderPlugin::DrawFrameDriven(int64_t request_pts, int64_t frame_pts) {
  TextureLoaderManager* manager = canvas_.GetTextureLoaderManager();
  if (!manager) return;
  manager->HasTextures();
  std::vector<Node*> roots = canvas_.GetRoots();
  for (Node* root : roots) {
    RenderObject* first = root->GetFirstChild();
    // An output named "encoder" may be the root's first child or the root itself. It is given the
    // pts of the source frame, while the scene is drawn at the requested pts. As first child it
    // gets it unconditionally, as root only if its pts is already fixed.
    if (first && first->GetNameRef() == NamedHash("encoder")) {
      if (RenderObject* out = first->IsKindOf(OutputNode::ClassTypeId()))
        static_cast<OutputNode*>(out)->SetFixedPts(frame_pts);
    } else if (root->GetNameRef() == NamedHash("encoder")) {
      if (RenderObject* out = root->IsKindOf(OutputNode::ClassTypeId())) {
        auto* output = static_cast<OutputNode*>(out);
        if (output->IsPtsFixed()) output->SetFixedPts(frame_pts);
      }
    }
    canvas_.DrawRoot(root, request_pts);
  }
  // The request sets the plugin clock here, because frames and not the clock drive this path.
  SetPluginClock(request_pts);
}

void RenderPlugin::Compose() {
  if (!producer_allowed_ || GetState() != kStatePlaying) return;
  TextureLoaderManager* manager = canvas_.GetTextureLoaderManager();
  if (!manager) return;
  // GetCurrentPts may advance the synthetic clock, so a new pts is taken only after the previous
  // one was drawn; otherwise a retry would lose a frame.
  if (last_compose_ok_) {
    compose_pts_ = GetCurrentPts();
    manager->Load(compose_pts_);
  }
  if (manager->IsReady() && manager->HasTextures()) {
    DrawRoots(compose_pts_);
    SetPluginClock(compose_pts_);
    last_compose_ok_ = true;
    // Posting a task instead of looping lets other work on the queue run between two frames.
    PostCompose();
  } else {
    // No task is posted here. The chain goes on when OnReceiveData takes in a frame and finds the
    // manager ready.
    last_compose_ok_ = false;
  }
}

void RenderPlugin::PostCompose() {
  // A queued task must not keep the plugin alive; if it is gone by then, the task does nothing.
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  GetTaskQueue()->PostTask(CoreTask::create(Location("compose", "render_plugin.cc:compose"), "continue_compose",
                                            kCoreTaskData, [weak] {
                                              std::shared_ptr<PluginInterface> self = weak.lock();
                                              if (self) static_cast<RenderPlugin*>(self.get())->Compose();
                                            }));
}

bool RenderPlugin::IsAccepting() { return output_link_ != nullptr; }

OutputSink* RenderPlugin::GetSink() { return this; }

// Takes over the caller's reference: a frame that is not null is released at the end, whether or
// not it was sent. A failed send is logged, and the answer is still true.
bool RenderPlugin::OnFrame(VideoFrame* frame) {
  if (!frame) return true;
  frame->mDuration = render_interval_;
  // The local copy keeps the link alive during the send, even if output_link_ is reset meanwhile.
  std::shared_ptr<PluginLink> link = output_link_;
  if (link) {
    auto msg = std::make_shared<EncoderFrameMsg>(false);
    msg->data = MakeSharedFrame(frame, true);
    std::shared_ptr<PluginInterface> destination = link->GetDestination();
    int32_t rv = destination ? GetMicroCore()->SendData(destination, msg) : -1;
    if (rv != 0) RENDER_LOG(kLog, kError, "Send Output Error");
  }
  frame->Release();
  return true;
}

void RenderPlugin::RequestFrame(int32_t source_id, int32_t part_index, int64_t part_pts, int64_t tag) {
  std::shared_ptr<PluginLink> link = input_link_;
  // Without an input link the request is dropped quietly; a missing source or a failed send is
  // logged.
  if (!link) return;
  std::shared_ptr<PluginInterface> source = link->GetSource();
  auto msg = std::make_shared<VideoPoolPluginGetVideoFrameMsg>();
  msg->source_id = source_id;
  msg->part_index = part_index;
  msg->part_pts = part_pts;
  msg->tag = tag;
  // Tells the source which plugin asked.
  msg->requester_id = id();
  if (!source || GetMicroCore()->SendMsg(source->id(), msg) != 0)
    RENDER_LOG(kLog, kError, "Send VideoPoolPluginGetVideoFrameMsg failed, next link not found");
}

// Runs the same HandleInit as the message, as a synchronous task, and returns its result. The id
// is copied before the task is made; a null pointer becomes -1. The plugin must not be null and
// must outlive the call.
int32_t RenderInit(RenderPlugin* plugin, const int64_t* event_report_id) {
  int64_t id = event_report_id ? *event_report_id : -1;
  return plugin->ReceiveSyncTask([plugin, id] {
    RenderInitMsg msg;
    msg.eventReportId = id;
    return plugin->HandleInit(msg);
  });
}

// The task holds its own reference to the scene. A null one is passed on, and HandleScene answers
// it with 0.
int32_t RenderReqScene(RenderPlugin* plugin, const std::shared_ptr<SceneDescription>& scene) {
  return plugin->ReceiveSyncTask([plugin, scene] {
    RenderReqSceneMsg msg;
    msg.scene = scene;
    return plugin->HandleScene(msg);
  });
}

// An unknown node gives 0 here too; missing info gives kErrOptionWithoutInfo.
int32_t RenderReqOption(RenderPlugin* plugin, int32_t node_id, const std::shared_ptr<ActionInfo>& info) {
  return plugin->ReceiveSyncTask([plugin, node_id, info] {
    RenderReqOptionMsg msg;
    msg.nodeId = node_id;
    msg.info = info;
    return plugin->HandleOption(msg);
  });
}

// The second argument is not used. The returned id belongs to a texture the plugin keeps, so the
// caller must not delete it.
int32_t RenderCreateTexture(RenderPlugin* plugin, int32_t) {
  return plugin->ReceiveSyncTask([plugin] { return plugin->HandleCreateTexture(); });
}
