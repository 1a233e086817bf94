// The recorder's recording control: start with its undo list, stop, cancel, seek and the finish
// of a stopped part. Every public operation here is a synchronous recorder task.
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "audio/engine/audio_engine_service.h"
#include "encoder/audio/audio_encoder_plugin.h"
#include "encoder/video/video_encoder_config.h"
#include "event/tarzo_event_report.h"
#include "framework/core/plugin_helper.h"
#include "muxer/muxer_plugin.h"
#include "record/recorder/recorder_log.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "record/recorder/timeline_plugin.h"
#include "record/recorder/video_encoder_service.h"
#include "record/source/audio_layout_model.h"
#include "record/source/media_source_msg.h"
#include "record/source/media_source_service.h"
#include "record/source/video_layout_model.h"
#include "render/plugin/render_plugin.h"

namespace {

constexpr const char* kTag = "recorder_multi_source_p";

int64_t WallMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int64_t RecorderMultiSourcePlugin::NowMs() const {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- Recording control ----

int32_t RecorderMultiSourcePlugin::StartRecord(const std::string& path, int64_t max_duration) {
  // Without a render engine a part would hold no pictures: that, not the state, is the answer.
  if (const int32_t engine = RenderEngineError(); engine != 0) return engine;
  return RunTask(kRecorderPreviewing, [this, &path, max_duration]() -> int32_t {
    // A cap shorter than one picture leaves nothing to record.
    if (max_duration >= 0 && max_duration < FrameUs()) {
      RECORDER_LOG(kZelLogError, kTag, "StartRecord refused: maximum duration %lld",
                   static_cast<long long>(max_duration));
      return kRecorderErrDuration;
    }
    // A size the encoder cannot take would record a part without pictures.
    if (!IsEncodableVideoSize(params_->width, params_->height)) {
      RECORDER_LOG(kZelLogError, kTag, "StartRecord refused: output size %dx%d", params_->width, params_->height);
      return kRecorderErrVideoSize;
    }
    std::vector<std::function<void()>> undo;
    auto rollback = [&undo](int32_t code) {
      for (auto& step : undo) step();
      return code;
    };
    mMediaSourceService->SetFrameRate(params_->frame_rate);

    struct Step {
      const char* failure;
      std::function<int32_t()> run;
      std::function<void()> undo;
    };
    const Step steps[] = {
        {"Failed with code(%d); addVirtualAudioSourceIfNeed()", [this] { return AddVirtualAudioSourceIfNeed(); },
         [this] { RemoveVirtualAudioSource(); }},
        {"Failed with code(%d); initAudioEngine()", [this] { return InitAudioEngine(); },
         [this] { mAudioEngineService->Remove(); }},
        {"Failed with code(%d); initAudioEncoder()", [this] { return InitAudioEncoder(); },
         [this] { mAudioEncoderService->UnInit(true); }},
        {"Failed with code(%d); initVideoEncoder()", [this] { return InitVideoEncoder(); },
         [this] { VideoEncoderServiceUnInit(mVideoEncoderService); }},
        {"Failed with code(%d); initMuxer(outputPath)", [this, &path] { return InitMuxer(path); },
         [this] {
           CloseMuxer(true);
           DropPartFile();
         }},
    };
    for (const Step& step : steps) {
      const int32_t ret = step.run();
      if (ret < 0) {
        RECORDER_LOG(kZelLogWarn, kTag, step.failure, ret);
        return rollback(ret);
      }
      undo.push_back(step.undo);
    }

    // The file holds nothing past the cap, from its first packet on.
    if (max_duration >= 1) mMuxerService->PushMessage(std::make_shared<MuxerTimeLimitMsg>(max_duration), false);
    mVideoEngineService->Flush();
    video_layout_->SetRecording(true);
    UpdateLayout();
    undo.push_back([this] {
      video_layout_->SetRecording(false);
      UpdateLayout();
    });
    const int32_t before = state_value_;
    state_value_ = kRecorderRecording;
    RebuildAudioLayout();
    undo.push_back([this, before] { state_value_ = before; });

    int32_t ret = mAudioEngineService->Setup();
    if (ret != 0) {
      RECORDER_LOG(kZelLogError, kTag, "Start Record fail: AudioEnginService Setup error");
      return rollback(ret);
    }
    ret = PlayServices();
    if (ret < 0) {
      RECORDER_LOG(kZelLogWarn, kTag, "Failed with code(%d); playServices()", ret);
      return rollback(ret);
    }
    duration_limit_ = max_duration;
    // The play time stops one second past the limit, so a part never runs far beyond it.
    if (duration_limit_ > 0) mTimelineService->PushMessage(std::make_shared<TimelineDurationMsg>(duration_limit_), false);
    sid_ = WallMs();
    if (reporter_) {
      reporter_->Report(2001, false, "output_path=%s&sid=%ld", path.c_str(), static_cast<long>(sid_));
      reporter_->Report(2002, false, "width=%u&height=%u&sid=%ld", static_cast<unsigned>(params_->width),
                        static_cast<unsigned>(params_->height), static_cast<long>(sid_));
    }
    video_time_ = -1;
    audio_time_ = -1;
    source_video_time_ = -1;
    return 0;
  });
}

int32_t RecorderMultiSourcePlugin::PlayServices() {
  const std::pair<std::shared_ptr<TarzoPlugin>, const char*> services[] = {
      {mMuxerService, "Failed with code(%d); PluginHelper::Play(mMuxerService, true)"},
      {mVideoEncoderService, "Failed with code(%d); PluginHelper::Play(mVideoEncoderService, true)"},
      {mAudioEncoderService, "Failed with code(%d); PluginHelper::Play(mAudioEncoderService, true)"},
      {mVideoEngineService, "Failed with code(%d); PluginHelper::Play(mVideoEngineService, true)"},
      {mAudioEngineService, "Failed with code(%d); PluginHelper::Play(mAudioEngineService, true)"},
      {mMediaSourceService, "Failed with code(%d); PluginHelper::Play(mMediaSourceService, true)"},
      {mTimelineService, "Failed with code(%d); PluginHelper::Play(mTimelineService, true)"},
  };
  std::vector<std::shared_ptr<TarzoPlugin>> started;
  for (const auto& [service, failure] : services) {
    const int32_t ret = PluginHelper::Play(service, true);
    if (ret < 0) {
      RECORDER_LOG(kZelLogWarn, kTag, failure, ret);
      for (const auto& s : started) PluginHelper::Pause(s, false);
      return ret;
    }
    started.push_back(service);
  }
  return 0;
}

int32_t RecorderMultiSourcePlugin::InitAudioEngine() {
  const auto inputs = audio_layout_->GetInputNodes();
  if (inputs.empty()) {
    RECORDER_LOG(kZelLogError, kTag, "InitAudioEngine error sources is empty!!");
    return -2;
  }
  const auto& output = audio_layout_->GetOutputNode();
  if (!output) {
    RECORDER_LOG(kZelLogError, kTag, "InitAudioEngine error output is nullptr!");
    return -2;
  }
  const int32_t ret = mAudioEngineService->Init(inputs, output);
  if (ret == 0) audio_layout_->TakeChanges();
  return ret;
}

int32_t RecorderMultiSourcePlugin::StopRecord() {
  return RunTask(kRecorderRecording, [this] {
    state_value_ = kRecorderStopping;
    // The output keeps rendering until the part is finished: the pictures already on their way
    // (asked of the pools, waiting at the render engine or the encoder) belong to the part. Its
    // end is where the pictures sent so far end, not where the encoder has got to with them,
    // and the part is finished once both streams reach it.
    // Sound pushed ahead of the pictures (one large buffer, say) does not lengthen the part.
    const int64_t sent = std::max(video_time_, source_video_time_);
    stop_waits_for_video_ = sent >= 0;
    const int64_t end = sent >= 0 ? sent : audio_time_;
    final_duration_ = duration_limit_ >= 0 ? std::min(end, duration_limit_) : end;
    // Without any time the part is finished by the next progress; its duration comes from the
    // muxer, and -1 never reaches Java or the media source as a duration.
    final_duration_ = std::max<int64_t>(final_duration_, 0);
    mMediaSourceService->SetStopDuration(final_duration_);
    // The pictures the source still gives past the end are not drawn or encoded for the file
    // that would cut them.
    video_layout_->SetRecordingEnd(final_duration_);
    UpdateLayout();
    // Nothing past the end goes into the file while the rest arrives.
    if (final_duration_ > 0) mMuxerService->PushMessage(std::make_shared<MuxerTimeLimitMsg>(final_duration_), false);
    SendEvent(kRecorderEventEncoderInfo, params_->encoder_strategy, 0, 0, 0, 0);
    if (reporter_) reporter_->Report(2003, false, "sid=%ld", static_cast<long>(sid_));
    stop_progress_at_ = NowMs();
    return 0;
  });
}

int32_t RecorderMultiSourcePlugin::CancelRecord() {
  return RunTask(kRecorderRecording, [this] {
    // The render stops feeding the encoder first, as at a stop: a frame drawn during the
    // teardown would otherwise wait at the encoder for the next part.
    video_layout_->SetRecording(false);
    UpdateLayout();
    FinishRecord(true);
    if (reporter_) reporter_->Report(2013, false, "sid=%ld", static_cast<long>(sid_));
    state_value_ = kRecorderPreviewing;
    return 0;
  });
}

int32_t RecorderMultiSourcePlugin::Seek(int64_t time) {
  return RunTask(kRecorderPrepared | kRecorderPreviewing, [this, time]() mutable {
    // The media source takes the time times the rate: no time whose product leaves 64 bits.
    constexpr int64_t kBound = INT64_MAX / static_cast<int64_t>(kMaxVideoTempo);
    if (time < -kBound || time > kBound) {
      RECORDER_LOG(kZelLogError, kTag, "Seek refused: time %lld", static_cast<long long>(time));
      return kRecorderErrArgument;
    }
    const int64_t diff = time - recorded_end_;
    if (diff >= -999 && diff <= 999) time = recorded_end_;
    part_start_ = time;
    return mMediaSourceService->SetTimeOffset(static_cast<int64_t>(static_cast<double>(rate_) * time), false);
  });
}

void RecorderMultiSourcePlugin::SetStopWaitForTesting(int64_t ms) {
  ReceiveSyncTask([this, ms] {
    stop_wait_ms_ = ms;
    return 0;
  });
}

int64_t RecorderMultiSourcePlugin::FrameUs() const {
  return params_ && params_->frame_rate > 0 ? 1000000 / params_->frame_rate : 0;
}

bool RecorderMultiSourcePlugin::StopVideoDone() const {
  // Frame times are whole microseconds: at 30 fps the picture that ends the part may end a
  // microsecond short of it.
  return !stop_waits_for_video_ || video_time_ + FrameUs() / 2 >= final_duration_;
}

void RecorderMultiSourcePlugin::FinishStop(bool timed_out) {
  if (timed_out) {
    // Says which stream the stop waited for in vain.
    const bool video = !StopVideoDone();
    const std::string format = std::string("stop finished before the ") + (video ? "video" : "audio") +
                               " reached the final duration" + LogValueFormat<long>(video ? "videoTime" : "audioTime") +
                               LogValueFormat<long>("finalDuration") + LogValueFormat<long>("waitMs");
    RECORDER_LOG(kZelLogWarn, kTag, format.c_str(), static_cast<long>(video ? video_time_ : audio_time_),
                 static_cast<long>(final_duration_), static_cast<long>(stop_wait_ms_));
  }
  // Output rendering off first: the scene change waits for the pictures ahead of it, which then
  // reach the encoder before its flush.
  video_layout_->SetRecording(false);
  UpdateLayout();
  mAudioEncoderService->Flush();
  VideoEncoderServiceFlush(mVideoEncoderService);
  FinishRecord(false);
  state_value_ = kRecorderPreviewing;
}

