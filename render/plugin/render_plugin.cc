#include "render/plugin/render_plugin.h"

#include <time.h>

#include <chrono>
#include <thread>

#include "encoder/msg/encoder_msg.h"
#include "event/tarzo_event_report.h"
#include "framework/core/class_id.h"
#include "framework/core/micro_core.h"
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

int64_t WallClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepUs(int64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

template <typename T>
const T* As(const std::shared_ptr<PluginMsg>& msg) {
  return static_cast<const T*>(msg.get());
}

}  // namespace

RenderPlugin::RenderPlugin(MicroCoreHandler* micro_core)
    : TarzoPlugin(micro_core, kPluginId, "render_plugin", "render_p", kTaskQueueThreadFixed),
      now_us_(&WallClockUs),
      sleep_us_(&SleepUs) {}

RenderPlugin::~RenderPlugin() = default;

TarzoPlugin* RenderPlugin::QueryInterface(int64_t class_id) {
  if (class_id == TypeId()) return this;
  return TarzoPlugin::QueryInterface(class_id);
}

int32_t RenderPlugin::OnAddOutputLink(const std::shared_ptr<PluginLink>& link) {
  output_link_ = link;
  return 0;
}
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
  jni_ = new ScopedJniEnv;
  return TarzoPlugin::OnInit();
}

int32_t RenderPlugin::OnUninit() {
  HandleUnInit();
  delete jni_;
  jni_ = nullptr;
  return TarzoPlugin::OnUninit();
}

int32_t RenderPlugin::HandleInit(const RenderInitMsg& msg) {
  if (initialised_) return 0;
  canvas_.SetEventReportId(msg.eventReportId);
  if (canvas_.Init(1) != 0) {
    RENDER_LOG(kLog, kError, "render engine cannot start: no render context");
    return kErrEngineStart;
  }
  canvas_.SetFrameRequester(this);
  canvas_.SetOutputSink(this);
  synthetic_clock_ = 0;
  initialised_ = true;
  if (init_callback_) init_callback_();
  return 0;
}

int32_t RenderPlugin::HandleUnInit() {
  if (!initialised_) return 0;
  if (destroy_callback_) destroy_callback_();
  canvas_.SetOutputSink(nullptr);
  if (looper_task_) {
    GetTaskQueue()->StopLooperTask(looper_task_);
    looper_task_.reset();
  }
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
    output_interval_ = skip_budget_ = interval;
  } else {
    RENDER_LOG(kLog, kError, "scene output fps %f refused", scene.output_fps);
  }
  SetComposeMode(scene.compose_mode);
  RenderContext* context = canvas_.GetRenderContext();
  if (context) context->SetViewportSize(scene.width, scene.height);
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
  if (Node* node = canvas_.FindNode(msg.nodeId)) ApplySettingOption(node, msg.info, canvas_.GetRenderContext());
  return 0;
}

int32_t RenderPlugin::HandleCreateTexture() {
  RenderContext* context = canvas_.GetRenderContext();
  if (!context || !context->GetDevice()) return 0;
  RefPtr<RHITexture> texture = context->GetDevice()->CreateExternalTexture();
  if (!texture) return 0;
  created_textures_.push_back(texture);
  return texture->GetId();
}

int32_t RenderPlugin::HandleMessage(const std::shared_ptr<PluginMsg>& msg) {
  switch (msg->type()) {
    case RenderInitMsg::kType:
      return HandleInit(*As<RenderInitMsg>(msg));
    case RenderUnInit::kType:
      return HandleUnInit();
    case RenderReqSceneMsg::kType:
      return HandleScene(*As<RenderReqSceneMsg>(msg));
    case RenderReqOptionMsg::kType:
      return HandleOption(*As<RenderReqOptionMsg>(msg));
    case RenderReqAddFrameAnim::kType: {
      const auto* m = As<RenderReqAddFrameAnim>(msg);
      for (const auto& entry : m->animations) {
        Node* node = canvas_.FindNode(entry.first);
        if (!node) {
          RENDER_LOG(kLog, kWarn, "RenderRequestAddFrameAnimationReq not found node(%d)", entry.first);
          continue;
        }
        if (m->clearFirst) node->ClearAnimations();
        for (const auto& animation : entry.second) {
          if (animation) {
            node->AddAnimation(animation);
          } else {
            RENDER_LOG(kLog, kWarn, "RenderRequestAddFrameAnimationReq animation is null %d", entry.first);
          }
        }
      }
      return 0;
    }
    case RenderReqRmvFrameAnim::kType:
      for (const auto& pair : As<RenderReqRmvFrameAnim>(msg)->animations) {
        if (Node* node = canvas_.FindNode(pair.first)) {
          auto probe = std::make_shared<FrameAnimation>(0);
          probe->SetId(pair.second);
          node->RemoveAnimation(probe);
        }
      }
      return 0;
    case RenderReqClearFrameAnim::kType:
      for (int32_t id : As<RenderReqClearFrameAnim>(msg)->nodeIds)
        if (Node* node = canvas_.FindNode(id)) node->ClearAnimations();
      return 0;
    case RenderReqSceneByParam::kType: {
      const auto* m = As<RenderReqSceneByParam>(msg);
      if (!m->scene) {
        RENDER_LOG(kLog, kError, "scene from user is nullptr");
        return 0;
      }
      int64_t interval = 0;
      if (FrameIntervalUs(m->scene->fps, &interval)) render_interval_ = interval;
      if (FrameIntervalUs(m->scene->output_fps, &interval)) output_interval_ = skip_budget_ = interval;
      if (RenderContext* context = canvas_.GetRenderContext())
        context->SetViewportSize(m->scene->width, m->scene->height);
      canvas_.UpdateSceneOptions(*m->scene);
      return 0;
    }
    case RenderCreateTextureMsg::kType:
      return HandleCreateTexture();
    case RenderReleaseTexture::kType:
      created_textures_.clear();
      if (TextureLoaderManager* manager = canvas_.GetTextureLoaderManager()) manager->ReleaseExternalTextures();
      return 0;
    case RenderFileStreamList::kType:
      if (TextureLoaderManager* manager = canvas_.GetTextureLoaderManager())
        for (const TrackDef& track : As<RenderFileStreamList>(msg)->tracks) manager->SetTrack(track.mTrackId, track);
      last_compose_ok_ = true;
      return 0;
    case RenderReqRenderMode::kType:
      render_mode_ = As<RenderReqRenderMode>(msg)->mode;
      synthetic_clock_ = 0;
      return 0;
    case RenderReqRefreshForce::kType: {
      if (render_mode_ == 1) return 0;
      int64_t pts = GetCurrentPts();
      if (pts < 0) {
        RENDER_LOG(kLog, kWarn, "clock(%li) < 0, and correct set pts = 0", 0L);
        pts = 0;
      }
      TextureLoaderManager* manager = canvas_.GetTextureLoaderManager();
      if (manager && manager->IsReady()) {
        manager->HasTextures();
        DrawRoots(pts);
      }
      return 0;
    }
    case RenderEnterForeground::kType:
      in_background_ = false;
      return 0;
    case RenderEnterBackground::kType:
      if (initialised_) Gl().glFinish();
      in_background_ = true;
      return 0;
    case RenderClearScreen::kType:
      return 0;
    case RenderReqDraw::kType:
      requested_pts_ = As<RenderReqDraw>(msg)->pts;
      draw_requested_ = true;
      return 0;
    case RenderReqLoadPts::kType: {
      const auto* m = As<RenderReqLoadPts>(msg);
      load_pts_promise_ = m->signal;
      draw_requested_ = true;
      requested_pts_ = m->pts;
      ComposeLoop();
      return 0;
    }
    case RenderReqDrawToBuffer::kType: {
      const auto* m = As<RenderReqDrawToBuffer>(msg);
      int32_t result = -1;
      for (Node* root : std::vector<Node*>(canvas_.GetRoots())) {
        auto* display = dynamic_cast<DisplayNode*>(root);
        if (!display) continue;
        if (m->pts >= 0) canvas_.DrawRoot(display, m->pts);
        // A request without a buffer to fill is answered as a failed capture.
        if (!m->capture) {
          result = -1;
          continue;
        }
        result = display->Capture(&m->capture->buffer, &m->capture->width, &m->capture->height);
      }
      return result;
    }
    case RenderAsyncScreenCapture::kType: {
      const auto* m = As<RenderAsyncScreenCapture>(msg);
      for (Node* root : canvas_.GetRoots()) {
        if (auto* display = dynamic_cast<DisplayNode*>(root)) {
          display->CaptureAsync(m->callback, m->pts, m->tolerance);
          return 0;
        }
      }
      return -1;
    }
    case RenderScreenCapture::kType: {
      int32_t id = As<RenderScreenCapture>(msg)->nodeId;
      Node* node = canvas_.FindNode(id);
      if (!node) {
        RENDER_LOG(kLog, kWarn, "Node is nullptr during RenderScreenCaptureReq");
        return 0;
      }
      auto* display = dynamic_cast<DisplayNode2*>(node);
      if (!display) return 0;
      auto rsp = std::make_shared<RenderScreenCaptureRsp>();
      if (display->Capture(&rsp->buffer, &rsp->width, &rsp->height) == 0) SendMsgToOwner(rsp);
      return 0;
    }
    case RenderReqCallback::kType: {
      const auto* m = As<RenderReqCallback>(msg);
      if (m->streamId != current_stream_id_) {
        TextureLoaderManager* manager = canvas_.GetTextureLoaderManager();
        if (TextureLoader* old = manager ? manager->FindLoader(static_cast<int32_t>(current_stream_id_)) : nullptr) {
          old->SetPreTextureHook(nullptr);
          old->SetHandleTextureHook(nullptr);
          old->SetHandlePixelsHook(nullptr);
        }
        current_stream_id_ = m->streamId;
      }
      pre_texture_hook_ = m->preTextureHook;
      handle_texture_hook_ = m->handleTextureHook;
      handle_pixels_hook_ = m->handlePixelsHook;
      init_callback_ = m->initCallback;
      destroy_callback_ = m->destroyCallback;
      if (initialised_ && init_callback_) init_callback_();
      return 0;
    }
    case RenderForceDestroyCallback::kType:
      if (destroy_callback_) destroy_callback_();
      return 0;
    case kEncoderProduceStartMsgType:
      producer_allowed_ = true;
      if (render_mode_ == 1) Compose();
      return 0;
    case kEncoderProduceStopMsgType:
      producer_allowed_ = false;
      return 0;
    default:
      return 0;
  }
}

int32_t RenderPlugin::OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>& link) {
  auto* req = dynamic_cast<VideoFrameReq*>(data.get());
  if (!req) return TarzoPlugin::OnReceiveData(data, link);
  VideoFrame* frame = nullptr;
  if (req->payload && req->payload->data && req->payload->data->IsKindOf(VideoFrame::TypeId()))
    frame = static_cast<VideoFrame*>(req->payload->data.get());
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
  if (TextureLoader* loader = manager->FindLoader(static_cast<int32_t>(current_stream_id_))) {
    loader->SetPreTextureHook(pre_texture_hook_);
    loader->SetHandleTextureHook(handle_texture_hook_);
    loader->SetHandlePixelsHook(handle_pixels_hook_);
  }
  manager->PushFrame(req->source_id, frame);
  if (compose_mode_ == 1) {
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
        DrawRoots(compose_pts_);
        SetPluginClock(compose_pts_);
      }
      last_compose_ok_ = true;
      Compose();
    }
    return 0;
  }
  if (render_mode_ == 0 && frame && load_pts_promise_) {
    std::shared_ptr<LoadPtsSignal> signal = std::move(load_pts_promise_);
    load_pts_promise_.reset();
    if (*signal) (*signal)();
  }
  return 0;
}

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
  std::vector<Node*> roots = canvas_.GetRoots();
  for (Node* root : roots) canvas_.DrawRoot(root, pts);
}

void RenderPlugin::OnClockMsg(int64_t time) {
  int32_t state = GetState();
  if (state == kStatePrepared || state == kStatePlaying) requested_pts_ = time;
}

int32_t RenderPlugin::OnPlay() {
  if (render_mode_ == 1) Compose();
  return TarzoPlugin::OnPlay();
}

int32_t RenderPlugin::OnPause() {
  requested_pts_ = -2;
  return TarzoPlugin::OnPause();
}

int32_t RenderPlugin::OnStop() {
  synthetic_clock_ = 0;
  last_drawn_pts_ = -1;
  compose_pts_ = 0;
  requested_pts_ = -1;
  last_compose_ok_ = true;
  return TarzoPlugin::OnStop();
}

void RenderPlugin::SetComposeMode(int32_t mode) {
  if (mode == compose_mode_) return;
  compose_mode_ = mode;
  if (mode == 0) {
    std::weak_ptr<PluginInterface> weak = weak_from_this();
    looper_task_ = GetTaskQueue()->StartLooperTask(1, [weak] {
      std::shared_ptr<PluginInterface> self = weak.lock();
      if (!self) return;
      auto* plugin = static_cast<RenderPlugin*>(self.get());
      if (plugin->compose_mode_ != 1 && plugin->render_mode_ == 0) plugin->ComposeLoop();
    });
  } else if (looper_task_) {
    GetTaskQueue()->StopLooperTask(looper_task_);
    looper_task_.reset();
  }
}

bool RenderPlugin::ShouldSkipFrame(int64_t pts) {
  if (output_interval_ < 1 || last_drawn_pts_ < 1) return false;
  int64_t delta = pts - last_drawn_pts_;
  if (delta < 1) return false;
  if (skip_budget_ >= delta) return true;
  int64_t budget = skip_budget_ - delta + output_interval_;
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
  if (skip && last_compose_ok_ && !draw_requested_) return;
  int32_t state = GetState();
  bool draw = state == kStatePlaying ||
              (state == kStatePrepared && (pts != last_drawn_pts_ || !last_compose_ok_)) || draw_requested_;
  if (draw) {
    draw_requested_ = false;
    loop_entry_ms_ = ms;
    if (last_compose_ok_) {
      draw_start_ms_ = ms;
      last_drawn_pts_ = pts;
      manager->Load(pts);
      SetPluginClock(last_drawn_pts_);
    }
    if (!manager->IsReady()) {
      last_compose_ok_ = false;
      sleep_us_(2000);
    } else {
      if (manager->HasTextures()) DrawRoots(last_drawn_pts_);
      int64_t elapsed = NowMs() - draw_start_ms_;
      if (elapsed > kSlowDrawMs) {
        std::shared_ptr<TarzoEventReport> report =
            TarzoEventReportManager::GetInstance()->GetEventReportById(canvas_.GetEventReportId());
        if (report)
          report->SendEventFormat(kSlowDrawEvent, false, "playPts=%lims&interval=%lims", static_cast<long>(pts / 1000),
                                  static_cast<long>(elapsed));
      }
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
  SetPluginClock(request_pts);
}

void RenderPlugin::Compose() {
  if (!producer_allowed_ || GetState() != kStatePlaying) return;
  TextureLoaderManager* manager = canvas_.GetTextureLoaderManager();
  if (!manager) return;
  if (last_compose_ok_) {
    compose_pts_ = GetCurrentPts();
    manager->Load(compose_pts_);
  }
  if (manager->IsReady() && manager->HasTextures()) {
    DrawRoots(compose_pts_);
    SetPluginClock(compose_pts_);
    last_compose_ok_ = true;
    PostCompose();
  } else {
    last_compose_ok_ = false;
  }
}

void RenderPlugin::PostCompose() {
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  GetTaskQueue()->PostTask(CoreTask::create(Location("compose", "render_plugin.cc:compose"), "continue_compose",
                                            kCoreTaskData, [weak] {
                                              std::shared_ptr<PluginInterface> self = weak.lock();
                                              if (self) static_cast<RenderPlugin*>(self.get())->Compose();
                                            }));
}

bool RenderPlugin::IsAccepting() { return output_link_ != nullptr; }

OutputSink* RenderPlugin::GetSink() { return this; }

bool RenderPlugin::OnFrame(VideoFrame* frame) {
  if (!frame) return true;
  frame->mDuration = render_interval_;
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
  if (!link) return;
  std::shared_ptr<PluginInterface> source = link->GetSource();
  auto msg = std::make_shared<VideoPoolPluginGetVideoFrameMsg>();
  msg->source_id = source_id;
  msg->part_index = part_index;
  msg->part_pts = part_pts;
  msg->tag = tag;
  msg->requester_id = id();
  if (!source || GetMicroCore()->SendMsg(source->id(), msg) != 0)
    RENDER_LOG(kLog, kError, "Send VideoPoolPluginGetVideoFrameMsg failed, next link not found");
}

int32_t RenderInit(RenderPlugin* plugin, const int64_t* event_report_id) {
  int64_t id = event_report_id ? *event_report_id : -1;
  return plugin->ReceiveSyncTask([plugin, id] {
    RenderInitMsg msg;
    msg.eventReportId = id;
    return plugin->HandleInit(msg);
  });
}

int32_t RenderReqScene(RenderPlugin* plugin, const std::shared_ptr<SceneDescription>& scene) {
  return plugin->ReceiveSyncTask([plugin, scene] {
    RenderReqSceneMsg msg;
    msg.scene = scene;
    return plugin->HandleScene(msg);
  });
}

int32_t RenderReqOption(RenderPlugin* plugin, int32_t node_id, const std::shared_ptr<ActionInfo>& info) {
  return plugin->ReceiveSyncTask([plugin, node_id, info] {
    RenderReqOptionMsg msg;
    msg.nodeId = node_id;
    msg.info = info;
    return plugin->HandleOption(msg);
  });
}

int32_t RenderCreateTexture(RenderPlugin* plugin, int32_t) {
  return plugin->ReceiveSyncTask([plugin] { return plugin->HandleCreateTexture(); });
}
