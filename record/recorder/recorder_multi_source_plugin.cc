#include "record/recorder/recorder_multi_source_plugin.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "audio/engine/audio_engine_service.h"
#include "encoder/audio/audio_encoder_plugin.h"
#include "event/tarzo_event_report.h"
#include "framework/core/class_id.h"
#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/core/plugin_helper.h"
#include "framework/frame/pixel_format.h"
#include "muxer/muxer_plugin.h"
#include "record/recorder/recorder_log.h"
#include "record/recorder/timeline_plugin.h"
#include "record/recorder/video_encoder_service.h"
#include "record/recorder_records/effect_actions.h"
#include "record/recorder_records/sticker_manager_model.h"
#include "record/source/audio_layout_model.h"
#include "record/source/media_source_msg.h"
#include "record/source/media_source_service.h"
#include "record/source/source_settings.h"
#include "record/source/video_layout_model.h"
#include "render/plugin/render_msgs.h"
#include "render/plugin/render_plugin.h"
#include "sdk/hw_codec_models.h"

namespace {

constexpr const char* kTag = "recorder_multi_source_p";

using Registry = MsgHandlerRegistry<RecorderMultiSourcePlugin>;

template <typename T>
std::string Named(const char* text, const char* name) {
  return std::string(text) + LogValueFormat<T>(name);
}

void RegisterHandlers() {
  Registry::RegisterOnce([] {
    Registry::AddMessageHandler([](RecorderMultiSourcePlugin* r, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kAudioEncoderProgressMsgType) return false;
      const auto& m = static_cast<const AudioEncoderProgressMsg&>(*msg);
      *result = r->OnAudioProgress(m.flag, m.end_time);
      return true;
    });
    Registry::AddMessageHandler([](RecorderMultiSourcePlugin* r, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      bool valid = false;
      int64_t end = 0;
      if (!ReadVideoEncoderProgress(*msg, &valid, &end)) return false;
      *result = r->OnVideoProgress(valid, end);
      return true;
    });
    Registry::AddMessageHandler([](RecorderMultiSourcePlugin* r, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kMediaSourceProgressMsgType) return false;
      const auto& m = static_cast<const MediaSourceProgressMsg&>(*msg);
      if (!m.audio) r->OnSourceVideoProgress(m.time);
      *result = 0;
      return true;
    });
    Registry::AddMessageHandler([](RecorderMultiSourcePlugin* r, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kMediaSourceErrorMsgType) return false;
      const auto& m = static_cast<const MediaSourceErrorMsg&>(*msg);
      *result = r->OnSourceError(m.source_id, m.code);
      return true;
    });
    Registry::AddMessageHandler([](RecorderMultiSourcePlugin* r, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kMuxerErrorMsgType) return false;
      *result = r->OnMuxerError(static_cast<const MuxerErrorMsg&>(*msg).code);
      return true;
    });
    Registry::AddMessageHandler([](RecorderMultiSourcePlugin* r, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != RenderScreenCaptureRsp::kType) return false;
      *result = r->DeliverScreenshot(msg);
      return true;
    });
  });
}

// Creation, clock, init, prepare (posted) and ownership: the same for every service.
template <typename P>
std::shared_ptr<P> StartService(std::shared_ptr<P> service) {
  service->SetClock(MakeMediaClock());
  service->CommonInit();
  PluginHelper::Prepare(service, false);
  service->SetOwnerId(RecorderMultiSourcePlugin::kPluginId);
  return service;
}

// Unprepare (posted), uninit (waits for it) and drop.
template <typename P>
void ReleaseService(std::shared_ptr<P>* service) {
  if (!*service) return;
  PluginHelper::Unprepare(*service, false);
  (*service)->CommonUninit();
  service->reset();
}

// Bytes a file at path may grow to: the free space of its file system (found through the
// nearest existing directory, as the muxer makes missing ones) within the process's file-size
// limit. -1 when unknown.
int64_t RoomForFile(const std::string& path) {
  std::string dir = path;
  struct statvfs fs;
  for (;;) {
    const size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    if (statvfs(dir.c_str(), &fs) == 0) break;
    if (errno != ENOENT || dir == "/" || dir == ".") return -1;
  }
  int64_t room = static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    room = std::min(room, static_cast<int64_t>(limit.rlim_cur));
  }
  return room;
}

}  // namespace

RecorderMultiSourcePlugin::RecorderMultiSourcePlugin(MicroCoreHandler* micro_core, int64_t report_id)
    : MediaBasePlugin(micro_core, kPluginId, "recorder_multi_source_plugin", kTag, nullptr, kTaskQueueThreadFixed),
      report_id_(report_id),
      reporter_(TarzoPylonReporter::Create(report_id)) {
  render_requests_.scene = [](RenderPlugin* p, const std::shared_ptr<SceneDescription>& scene) {
    return RenderReqScene(p, scene);
  };
  render_requests_.option = [](RenderPlugin* p, int32_t id, const std::shared_ptr<ActionInfo>& info) {
    return RenderReqOption(p, id, info);
  };
  RegisterHandlers();
  SetObserver(std::make_shared<RegistryObserver<RecorderMultiSourcePlugin>>());
}

RecorderMultiSourcePlugin::~RecorderMultiSourcePlugin() = default;

PXNE_DEFINE_TYPE_ID(RecorderMultiSourcePlugin)

TarzoPlugin* RecorderMultiSourcePlugin::QueryInterface(int64_t class_id) {
  if (class_id == TypeId()) return this;
  return MediaBasePlugin::QueryInterface(class_id);
}

// ---- Prepare and teardown ----

int32_t RecorderMultiSourcePlugin::OnPrepare() {
  MediaBasePlugin::OnPrepare();
  state_value_ = kRecorderPrepared;
  params_ = std::make_shared<RecordParams>();
  video_layout_ = std::make_shared<VideoLayoutModel>();
  audio_layout_ = std::make_shared<AudioLayoutModel>();

  MicroCoreHandler* core = GetMicroCore();
  mTimelineService = StartService(std::make_shared<TimelinePlugin>(core));
  mMediaSourceService = StartService(std::make_shared<MediaSourceService>(core, nullptr));
  mVideoEngineService = StartService(std::make_shared<RenderPlugin>(core));
  mAudioEngineService = StartService(std::make_shared<AudioEngineService>(core, kAudioEngineServiceType, nullptr));
  mVideoEncoderService = StartService(CreateVideoEncoderService(core));
  mAudioEncoderService = StartService(std::make_shared<AudioEncoderPlugin>(core));
  mMuxerService = StartService(std::make_shared<MuxerPlugin>(core, 1));

  const int64_t render_value = -1;
  render_error_ = RenderInit(mVideoEngineService.get(), &render_value);
  if (render_error_ != 0) {
    RECORDER_LOG(kZelLogError, kTag, Named<int32_t>("VideoEngineService init failed", "ret").c_str(), render_error_);
  }

  const auto empty = std::shared_ptr<LinkConf>();
  Link(mMediaSourceService, kLinkAll);
  mMediaSourceService->Link(mAudioEngineService, kLinkAudio);
  mMediaSourceService->Link(mVideoEngineService, kLinkVideo);
  mAudioEngineService->Link(mAudioEncoderService, kLinkAudio);
  core->LinkSourceDest(mVideoEngineService, mVideoEncoderService, empty);
  core->LinkSourceDest(mAudioEncoderService, mMuxerService, empty);
  core->LinkSourceDest(mVideoEncoderService, mMuxerService, empty);

  mTimelineService->GetClock()->RegisterClockHandler(mMediaSourceService->GetClock());
  mMediaSourceService->SetTimeline(mTimelineService->GetTimelineClock());
  return 0;
}

int32_t RecorderMultiSourcePlugin::OnStop() {
  MediaBasePlugin::OnStop();
  Teardown();
  return 0;
}

int32_t RecorderMultiSourcePlugin::OnUnprepare() {
  MediaBasePlugin::OnUnprepare();
  Teardown();
  return 0;
}

void RecorderMultiSourcePlugin::Teardown() {
  // A part still being written is finished as a cancel, so its file gets its trailer; the
  // output stops first, as at a cancel (a stopping part still renders into the encoder).
  if (state_value_ == kRecorderStopping || state_value_ == kRecorderRecording) {
    if (video_layout_) {
      video_layout_->SetRecording(false);
      UpdateLayout();
    }
    FinishRecord(true);
  }
  ReleaseService(&mMuxerService);
  ReleaseService(&mAudioEncoderService);
  ReleaseService(&mVideoEncoderService);
  ReleaseService(&mAudioEngineService);
  ReleaseService(&mVideoEngineService);
  ReleaseService(&mMediaSourceService);
  ReleaseService(&mTimelineService);
  params_.reset();
  video_layout_.reset();
  audio_layout_.reset();
  state_value_ = kRecorderInited;
}

// ---- Idle pass ----

int32_t RecorderMultiSourcePlugin::IdleProcess() {
  if (state_value_ >= kRecorderPrepared) {
    UpdateLayout();
    RebuildAudioLayout();
  }
  // A stopping part whose audio no longer comes is finished with what arrived.
  if (state_value_ == kRecorderStopping) {
    const int64_t left = stop_progress_at_ + stop_wait_ms_ - NowMs();
    if (left > 0) return static_cast<int32_t>(left);
    FinishStop(true);
  }
  return -1;
}

void RecorderMultiSourcePlugin::UpdateLayout() {
  if (!video_layout_ || !mVideoEngineService) return;
  const std::shared_ptr<SceneChangeList> changes = video_layout_->GetSceneChanges();
  if (!changes || !changes->HasChanges()) return;
  if (changes->NeedsFullUpdate()) {
    std::shared_ptr<SceneDescription> scene = video_layout_->BuildScene();
    if (!scene) return;
    scene->compose_mode = 1;
    scene->event_report_id = report_id_;
    // The render engine stamps each output picture's duration from the scene's rate: the
    // recording's, not the scene's own default.
    if (params_ && params_->frame_rate > 0) scene->fps = scene->output_fps = params_->frame_rate;
    if (render_requests_.scene(mVideoEngineService.get(), scene) == 0) video_layout_->TakeSceneChanges();
    return;
  }
  bool failed = false;
  // A copy: the requests may not change the pending list, but the list must outlive them.
  const std::map<int64_t, std::shared_ptr<ActionInfo>> options = changes->GetOptions();
  for (const auto& [id, info] : options) {
    if (render_requests_.option(mVideoEngineService.get(), static_cast<int32_t>(id), info) != 0) {
      RECORDER_LOG(kZelLogError, kTag, Named<uint32_t>("update layout option fail", "req.id").c_str(),
                   static_cast<uint32_t>(id));
      failed = true;
    }
  }
  if (!failed) video_layout_->TakeSceneChanges();
}

void RecorderMultiSourcePlugin::RebuildAudioLayout() {
  if (state_value_ != kRecorderRecording || !audio_layout_ || !mAudioEngineService) return;
  const std::shared_ptr<AudioLayoutChanges> changes = audio_layout_->GetPendingChanges();
  if (!changes || !changes->HasChanges()) return;
  if (changes->NeedRebuild()) {
    RECORDER_LOG(kZelLogError, kTag, "rebuild need restart record");
    return;
  }
  const std::vector<std::shared_ptr<GraphVertex>> nodes = changes->GetChangedNodes();
  if (!nodes.empty() && mAudioEngineService->Update(nodes) != 0) {
    RECORDER_LOG(kZelLogWarn, kTag, "Update Audio Layout error in recording");
    return;
  }
  audio_layout_->TakeChanges();
}

void RecorderMultiSourcePlugin::SetRenderRequestsForTesting(RenderRequests requests) {
  ReceiveSyncTask([this, &requests] {
    render_requests_ = std::move(requests);
    return 0;
  });
}

// ---- Operations ----

int32_t RecorderMultiSourcePlugin::StartPreview() {
  return RunTask(kRecorderPrepared | kRecorderPreviewing, [this] {
    // An engine that could not start at the prepare is tried once more: the display may be
    // there by now. Without it there is neither preview nor pictures to record.
    if (render_error_ != 0) {
      const int64_t render_value = -1;
      render_error_ = RenderInit(mVideoEngineService.get(), &render_value);
      if (render_error_ != 0) {
        RECORDER_LOG(kZelLogError, kTag, Named<int32_t>("StartPreview without a render engine", "ret").c_str(),
                     render_error_);
        return render_error_;
      }
    }
    state_value_ = kRecorderPreviewing;
    return 0;
  });
}

int32_t RecorderMultiSourcePlugin::RenderEngineError() {
  return ReceiveSyncTask([this] { return state_value_ >= kRecorderPrepared ? render_error_ : 0; });
}

int32_t RecorderMultiSourcePlugin::SetParam(int32_t key, int32_t value) {
  return RunTask(kRecorderPrepared | kRecorderPreviewing, [this, key, value] {
    SetEncodeParam(params_.get(), key, value);
    return 0;
  });
}

int32_t RecorderMultiSourcePlugin::SetVideoSize(int32_t width, int32_t height) {
  return RunTask(kRecorderPrepared | kRecorderPreviewing, [this, width, height] {
    if (params_->width != width || params_->height != height) {
      params_->width = width;
      params_->height = height;
      video_layout_->SetOutputSize(width, height);
    }
    return 0;
  });
}

int32_t RecorderMultiSourcePlugin::SetVideoTempo(float rate) {
  return RunTask(kRecorderPrepared | kRecorderPreviewing, [this, rate]() mutable {
    // A negative, NaN, tiny or huge rate would run the timeline backwards, stall it or take
    // its times past 64 bits.
    if (!(rate == 0.0f || (rate >= kMinVideoTempo && rate <= kMaxVideoTempo))) {
      const std::string format = std::string("SetVideoTempo refused") + LogValueFormat<int32_t>("rate*1000");
      RECORDER_LOG(kZelLogError, "recorder_multi_source_p", format.c_str(),
                   rate == rate && rate < 1e6f && rate > -1e6f ? static_cast<int32_t>(rate * 1000) : -1);
      return kRecorderErrArgument;
    }
    const int32_t ret = mMediaSourceService->SetRate(rate);
    if (ret != 0) return ret;
    // The service takes 0 as 1.0; so does the recorder.
    if (rate == 0.0f) rate = 1.0f;
    rate_ = rate;
    audio_layout_->SetRate(rate);
    if (reporter_) reporter_->Report(2010, false, "rate=%f", static_cast<double>(rate));
    return 0;
  });
}

void RecorderMultiSourcePlugin::SetCallback(const std::shared_ptr<RecorderListener>& listener) {
  MutexLock lock(&callback_mutex_);
  listener_ = listener;
}

void RecorderMultiSourcePlugin::SetScreenshotCallback(const std::shared_ptr<ScreenshotListener>& callback) {
  MutexLock lock(&callback_mutex_);
  photo_callback_ = callback;
}

std::shared_ptr<RecorderListener> RecorderMultiSourcePlugin::Listener() {
  MutexLock lock(&callback_mutex_);
  return listener_.lock();
}

std::shared_ptr<ScreenshotListener> RecorderMultiSourcePlugin::Screenshot() {
  MutexLock lock(&callback_mutex_);
  return photo_callback_.lock();
}

// ---- Encoder and muxer set-up ----

RecordAudioFormat RecorderMultiSourcePlugin::AudioFormat() const {
  RecordAudioFormat format;
  if (audio_layout_) {
    if (std::shared_ptr<AudioSourceInfo> info = audio_layout_->GetOutputFormat()) {
      format.channels = info->GetChannels();
      format.sample_rate = info->GetSampleRate();
      format.sample_format = info->GetSampleFormat();
    }
  }
  return format;
}

int32_t RecorderMultiSourcePlugin::InitAudioEncoder() {
  return ReceiveSyncTask([this]() -> int32_t {
    if (!params_ || !mAudioEncoderService) return kRecorderErrState;
    const AudioEncoderParams p = MakeAudioEncoderParams(*params_, AudioFormat());
    const int32_t ret = mAudioEncoderService->Init(&p);
    if (ret != 0)
      RECORDER_LOG(kZelLogError, kTag, Named<int32_t>("AudioEncoderService init failed", "ret").c_str(), ret);
    return ret;
  });
}

int32_t RecorderMultiSourcePlugin::InitVideoEncoder() {
  return ReceiveSyncTask([this]() -> int32_t {
    if (!params_ || !mVideoEncoderService) return kRecorderErrState;
    const bool surface_input = IsDeviceModelUnlisted();
    if (!surface_input) RECORDER_LOG(kZelLogWarn, kTag, "Recorder use enc buffer mode");
    const VideoEncoderConfig config = MakeVideoEncoderConfig(*params_, report_id_, surface_input);
    const int32_t ret = VideoEncoderServiceInit(mVideoEncoderService, config);
    if (ret != 0) return ret;
    SurfaceProvider* surface = VideoEncoderServiceSurface(mVideoEncoderService);
    OutputOption option;
    option.width = params_->width;
    option.height = params_->height;
    option.frame_rate = static_cast<uint16_t>(params_->frame_rate);
    option.second = static_cast<uint16_t>(params_->rotation);
    option.pixel_format = kPixelFormatI420;
    option.has_surface = surface != nullptr;
    option.surface = surface;
    video_layout_->SetLayoutOption(option);
    return 0;
  });
}

int32_t RecorderMultiSourcePlugin::InitMuxer(const std::string& path) {
  return ReceiveSyncTask([this, &path]() -> int32_t {
    if (!params_ || !mMuxerService) return kRecorderErrState;
    // A full disk takes the file but not its packets: refuse the part before it starts.
    const int64_t room = RoomForFile(path);
    if (room >= 0 && room < kMinPartBytes) {
      RECORDER_LOG(kZelLogError, kTag, Named<long>("no room for the output file", "bytes").c_str(),
                   static_cast<long>(room));
      return kRecorderErrDiskFull;
    }
    // What was at the path before is not ours to remove, whatever becomes of the part.
    struct stat st;
    const bool existed = lstat(path.c_str(), &st) == 0;
    const int32_t ret = mMuxerService->Init(MakeMuxerInitParam(*params_, AudioFormat(), path));
    if (ret != 0) RECORDER_LOG(kZelLogError, kTag, Named<int32_t>("MuxerPlugin init failed", "ret").c_str(), ret);
    part_path_ = ret == 0 && !existed ? path : std::string();
    part_error_ = 0;
    return ret;
  });
}

// ---- Events and the finish of a part ----

// While stopping, progress towards the part's end holds off the bounded wait; progress past it
// (audio that keeps coming, say) does not.
int32_t RecorderMultiSourcePlugin::OnAudioProgress(bool valid, int64_t end_time) {
  if (!valid) return 0;
  audio_time_ = std::max(audio_time_, end_time);
  if (state_value_ == kRecorderStopping && end_time < final_duration_) stop_progress_at_ = NowMs();
  OnEncoderEvent();
  return 0;
}

int32_t RecorderMultiSourcePlugin::OnVideoProgress(bool valid, int64_t end_time) {
  if (!valid) return 0;
  video_time_ = std::max(video_time_, end_time);
  if (state_value_ == kRecorderStopping && end_time < final_duration_) stop_progress_at_ = NowMs();
  OnEncoderEvent();
  return 0;
}

int32_t RecorderMultiSourcePlugin::OnMuxerError(int32_t code) {
  // A late report of a part already finished was already given with its exit.
  if (!InState(kRecorderRecording | kRecorderStopping)) return 0;
  ReportPartError(code);
  return 0;
}

int32_t RecorderMultiSourcePlugin::OnSourceError(int64_t source_id, int32_t code) {
  // Only a source's own failure ends the part; outside a part there is nothing to end.
  if (source_id < 0 || code >= 0 || !InState(kRecorderRecording | kRecorderStopping)) return 0;
  RECORDER_LOG(kZelLogError, kTag, Named<long>("file source failed", "sourceId").c_str(), static_cast<long>(source_id));
  ReportPartError(code);
  // What the source would have given is lost, so the part cannot be whole: it ends now, and its
  // file goes.
  video_layout_->SetRecording(false);
  UpdateLayout();
  FinishRecord(true);
  state_value_ = kRecorderPreviewing;
  return 0;
}

void RecorderMultiSourcePlugin::ReportPartError(int32_t code) {
  if (code >= 0 || part_error_ != 0) return;
  part_error_ = code;
  RECORDER_LOG(kZelLogError, kTag, Named<int32_t>("recording part failed", "ret").c_str(), code);
  if (std::shared_ptr<RecorderListener> listener = Listener()) listener->on_error(code);
}

void RecorderMultiSourcePlugin::OnSourceVideoProgress(int64_t end_time) {
  if (state_value_ == kRecorderRecording) source_video_time_ = std::max(source_video_time_, end_time);
}

int32_t RecorderMultiSourcePlugin::OnEncoderEvent() {
  if (state_value_ == kRecorderRecording) {
    int64_t t = video_time_;
    if (duration_limit_ >= 0) {
      // Frame times are whole microseconds, so at 30 fps each picture ends a third of a
      // microsecond early and the last one before the cap falls just short of it: a picture that
      // ends within half a frame of the cap has reached it.
      t = video_time_ + FrameUs() / 2 >= duration_limit_ ? duration_limit_ : video_time_;
    }
    // Before the video encoder has reported there is no duration to give.
    if (t >= 0) SendEvent(kRecorderEventDuration, t, 0, 0, 0, 0);
    return 0;
  }
  if (state_value_ == kRecorderStopping) {
    // Both streams run to the part's end: the pictures on their way at the stop are in it too.
    if (audio_time_ >= final_duration_ && StopVideoDone()) FinishStop(false);
    return 0;
  }
  return -4;
}

void RecorderMultiSourcePlugin::SendEvent(int32_t code, int64_t p1, int64_t p2, int64_t p3, int64_t p4, int64_t p5) {
  std::shared_ptr<RecorderListener> listener = Listener();
  if (!listener) return;
  switch (code) {
    case kRecorderEventEncoderInfo:
      listener->on_info_back(static_cast<int32_t>(p1), p2, p3, p4, p5);
      break;
    case kRecorderEventDuration:
      listener->on_duration(p1);
      break;
    case kRecorderEventExit:
      listener->on_exit(static_cast<int32_t>(p3), p1, p2);
      break;
    default: {
      std::string format = "sendEvent error, unknown type";
      for (const char* name : {"type", "p1", "p2", "p3", "p4", "p5"}) format += LogValueFormat<long>(name);
      RECORDER_LOG(kZelLogWarn, kTag, format.c_str(), static_cast<long>(code), static_cast<long>(p1),
                   static_cast<long>(p2), static_cast<long>(p3), static_cast<long>(p4), static_cast<long>(p5));
    }
  }
}

void RecorderMultiSourcePlugin::StopService(const std::shared_ptr<TarzoPlugin>& service) {
  if (!service) return;
  const int32_t ret = PluginHelper::Pause(service, true);
  if (ret != 0 && service->GetState() == kStatePlaying) {
    const std::string format = std::string("StopServiceError!") + LogValueFormat<const char*>("PluginInfo(service)") +
                               LogValueFormat<int32_t>("ret");
    RECORDER_LOG(kZelLogError, kTag, format.c_str(), PluginInfo(service.get()).c_str(), ret);
  }
}

void RecorderMultiSourcePlugin::StopServices() {
  StopService(mTimelineService);
  StopService(mMediaSourceService);
  StopService(mAudioEngineService);
  StopService(mVideoEngineService);
  StopService(mVideoEncoderService);
  StopService(mAudioEncoderService);
  StopService(mMuxerService);
}

int64_t RecorderMultiSourcePlugin::CloseMuxer(bool flag, int32_t* missing, bool cancel) {
  if (!mMuxerService) return 0;
  // A stopped part ends where the stop put its end; anything else where its video got to.
  const int64_t end = state_value_ == kRecorderStopping ? final_duration_ : video_time_;
  mMuxerService->PushMessage(std::make_shared<MuxerTimeLimitMsg>(end), false);
  mMuxerService->Flush();
  const int32_t closed = mMuxerService->UnInit(flag);
  // A cancelled part keeps what it holds: sound that had not come yet is no fault of its file,
  // while a file that could not be written whole is.
  if (!(cancel && closed != 0 && mMuxerService->ClosedWithoutAudio())) ReportPartError(closed);
  if (!flag) return 0;
  int64_t video = 0;
  int64_t audio = 0;
  mMuxerService->GetDuration(&video, &audio);
  if (missing) *missing = video < 1 ? kRecorderErrNoVideo : audio < 1 ? kRecorderErrNoAudio : 0;
  if (video < 1 || audio < 1) return 0;
  // The muxer ends the file at the limit it closed with: the last picture is cut there and no
  // sound that starts past it is written.
  int64_t d = std::max(video, audio);
  if (end >= 1) d = std::min(d, end);
  if (duration_limit_ >= 1) d = std::min(d, duration_limit_);
  return d;
}

void RecorderMultiSourcePlugin::DropPartFile() {
  if (!part_path_.empty() && unlink(part_path_.c_str()) != 0 && errno != ENOENT) {
    RECORDER_LOG(kZelLogError, kTag, Named<int32_t>("part file not removed", "errno").c_str(), errno);
  }
  part_path_.clear();
}

int32_t RecorderMultiSourcePlugin::FinishRecord(bool cancel) {
  StopServices();
  if (mAudioEngineService) mAudioEngineService->Remove();
  if (mAudioEncoderService) {
    const int32_t ret = mAudioEncoderService->UnInit(true);
    if (ret != 0)
      RECORDER_LOG(kZelLogWarn, kTag, Named<int32_t>("AudioEncoderPlugin unInit failed", "ret").c_str(), ret);
  }
  if (mVideoEncoderService) VideoEncoderServiceUnInit(mVideoEncoderService);
  int32_t missing = 0;
  int64_t d = CloseMuxer(true, &missing, cancel);
  // A finished part whose file lacks the pictures or the sound it was given is no recording
  // either (its source gave nothing, or the encoder could not take the size).
  if (!cancel && missing != 0) ReportPartError(missing);
  // A part whose file could not be written whole is no recording: its file goes, and the
  // timeline stays where the part began.
  const int32_t failed = part_error_;
  if (failed != 0) {
    DropPartFile();
    cancel = true;
  }
  part_path_.clear();
  part_error_ = 0;
  if (cancel) d = 0;
  SendEvent(kRecorderEventDuration, d, 0, 0, 0, 0);
  SendEvent(kRecorderEventExit, d, d, failed, 0, 0);
  recorded_end_ = part_start_ + d;
  if (!cancel) {
    part_start_ = recorded_end_;
    if (mMediaSourceService) {
      mMediaSourceService->SetTimeOffset(static_cast<int64_t>(static_cast<double>(rate_) * recorded_end_), true);
    }
  }
  return 0;
}

int32_t RecorderMultiSourcePlugin::DeliverScreenshot(const std::shared_ptr<PluginMsg>& msg) {
  std::shared_ptr<ScreenshotListener> callback = Screenshot();
  if (!callback) return -4;
  const auto& rsp = static_cast<const RenderScreenCaptureRsp&>(*msg);
  if (!rsp.buffer || rsp.width <= 0 || rsp.height <= 0) return -2;
  const size_t size = static_cast<size_t>(rsp.width) * static_cast<size_t>(rsp.height) * 4;
  if (rsp.buffer->size() < size) return -2;
  callback->on_screenshot(rsp.width, rsp.height, rsp.buffer->data(), static_cast<int32_t>(size));
  return 0;
}

// ---- Views ----

int32_t RecorderMultiSourcePlugin::GetRecorderState() {
  return ReceiveSyncTask([this] { return state_value_; });
}

float RecorderMultiSourcePlugin::GetRate() {
  float rate = 0;
  ReceiveSyncTask([this, &rate] {
    rate = rate_;
    return 0;
  });
  return rate;
}

RecordParams RecorderMultiSourcePlugin::GetRecordParams() {
  RecordParams params;
  ReceiveSyncTask([this, &params] {
    if (params_) params = *params_;
    return 0;
  });
  return params;
}

#define PXNE_RECORDER_VIEW(Type, Name, member) \
  std::shared_ptr<Type> RecorderMultiSourcePlugin::Name() { \
    std::shared_ptr<Type> out;                               \
    ReceiveSyncTask([this, &out] {                           \
      out = member;                                          \
      return 0;                                              \
    });                                                      \
    return out;                                              \
  }
PXNE_RECORDER_VIEW(TimelinePlugin, GetTimelineService, mTimelineService)
PXNE_RECORDER_VIEW(MediaSourceService, GetMediaSourceService, mMediaSourceService)
PXNE_RECORDER_VIEW(RenderPlugin, GetVideoEngineService, mVideoEngineService)
PXNE_RECORDER_VIEW(AudioEngineService, GetAudioEngineService, mAudioEngineService)
PXNE_RECORDER_VIEW(TarzoPlugin, GetVideoEncoderService, mVideoEncoderService)
PXNE_RECORDER_VIEW(AudioEncoderPlugin, GetAudioEncoderService, mAudioEncoderService)
PXNE_RECORDER_VIEW(MuxerPlugin, GetMuxerService, mMuxerService)
PXNE_RECORDER_VIEW(VideoLayoutModel, GetVideoLayoutModel, video_layout_)
PXNE_RECORDER_VIEW(AudioLayoutModel, GetAudioLayoutModel, audio_layout_)
#undef PXNE_RECORDER_VIEW

// ---- Settings and outputs of the preview ----

int32_t RecorderMultiSourcePlugin::SetBackground(const BackgroundAction& background) {
  return RunTask(kRecorderPrepared | kRecorderPreviewing, [this, &background] {
    video_layout_->SetBackground(background);
    return 0;
  });
}

int32_t RecorderMultiSourcePlugin::UpdateGlobalStickers(const std::shared_ptr<StickerManagerModel>& stickers) {
  return RunTask(kRecorderPrepared | kRecorderPreviewing, [this, &stickers] {
    video_layout_->SetGlobalStickers(stickers);
    return 0;
  });
}

int32_t RecorderMultiSourcePlugin::TakePhoto(int64_t source_id) {
  return RunTask(kRecorderPreviewing, [this, source_id] {
    const int32_t node = video_layout_->FindItemNode(source_id);
    // Node 0 is no node: nothing would come back, so the photo fails here.
    if (node == 0) {
      const std::string format = std::string("TakePhoto without a layout item") + LogValueFormat<long>("sourceId");  // NOLINT
      RECORDER_LOG(kZelLogError, "recorder_multi_source_p", format.c_str(),
                   static_cast<long>(source_id));  // NOLINT
      return kRecorderErrArgument;
    }
    if (!mVideoEngineService) return -1;
    auto capture = std::make_shared<RenderScreenCapture>();
    capture->nodeId = node;
    return mVideoEngineService->PushMessage(capture, false);
  });
}

int32_t RecorderMultiSourcePlugin::CreateTexture() {
  return RunTask(kRecorderPrepared, [this] {
    if (!mVideoEngineService) return -1;
    return ::RenderCreateTexture(mVideoEngineService.get(), 22);
  });
}

void RecorderMultiSourcePlugin::SetTextureCallback(const std::shared_ptr<TextureHook>& hook,
                                                   const std::shared_ptr<VideoSourceSettings>& settings) {
  if (!settings) return;  // a source without video settings has no camera texture to hook
  int64_t id = settings->GetSourceId();
  if (!texture_hooks_.Set(id, hook)) return;
  TextureHookSlots::Functors functors = texture_hooks_.Get();
  TextureHookAction item;
  if (hook) {
    item.set = true;
    item.setting.on_post_texture = functors.post;
  } else {
    id = 0;
  }
  settings->SetTextureCallback(item);
  // The layout model is the recorder thread's (made and dropped there): looked at only there.
  if (settings->IsChanged(kVideoChangeTextureHook)) {
    ReceiveSyncTask([this, &settings] {
      if (video_layout_) video_layout_->AddOrUpdateSource(settings);
      return 0;
    });
  }
  std::shared_ptr<RenderPlugin> render;
  ReceiveSyncTask([this, &render] {
    render = mVideoEngineService;
    return 0;
  });
  if (!render) return;
  auto request = std::make_shared<RenderReqCallback>();
  request->streamId = id;
  request->preTextureHook = functors.pre;
  request->handleTextureHook = functors.inspect;
  request->handlePixelsHook = functors.transform;
  request->destroyCallback = functors.destroy;
  render->PushMessage(request, false);
}
