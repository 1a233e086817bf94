/*
 * Drives a pool's track processes from the plugin's task queue and finds the link that each answer
 * goes out on. Steps come from a periodic loop task, from a task posted when an answer leaves
 * cache room, and from a speed-up task when tracks need to go faster. An error stops the tracks
 * and is reported once; the next request for a track rebuilds them from the stored list.
 */
#include "media_pool/pool_plugin.h"

#include <algorithm>

#include "framework/task/core_task.h"
#include "media_pool/media_pool_log.h"

PoolPlugin::PoolPlugin(MicroCoreHandler* micro_core, int32_t id, const char* long_name, const char* short_name,
                       const LoopNames& names)
    : TarzoPlugin(micro_core, id, long_name, short_name, kTaskQueueThreadFixed),
      private_core_(MakeMicroCoreHandler()),
      names_(names) {}

PoolPlugin::~PoolPlugin() { StopTracks(); }

int32_t PoolPlugin::OnAddOutputLink(const std::shared_ptr<PluginLink>& link) {
  if (link) {
    MutexLock lock(&link_mutex_);
    // Adding a link again moves it to the back, which makes it the default in OutputLink: A, B
    // plus A becomes B, A.
    output_links_.erase(std::remove(output_links_.begin(), output_links_.end(), link), output_links_.end());
    output_links_.push_back(link);
  }
  return 0;
}

int32_t PoolPlugin::OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) {
  if (link) {
    MutexLock lock(&link_mutex_);
    output_links_.erase(std::remove(output_links_.begin(), output_links_.end(), link), output_links_.end());
  }
  return 0;
}

// The newest link to the requester wins; with no match, or a requester of -1, the newest link of
// all is used.
std::shared_ptr<PluginLink> PoolPlugin::OutputLink(int32_t requester) {
  MutexLock lock(&link_mutex_);
  if (output_links_.empty()) return nullptr;
  if (requester >= 0) {
    for (auto it = output_links_.rbegin(); it != output_links_.rend(); ++it) {
      std::shared_ptr<PluginInterface> destination = (*it)->GetDestination();
      if (destination && destination->id() == requester) return *it;
    }
  }
  return output_links_.back();
}

void PoolPlugin::PostLoopTask(const Location& location) {
  // A weak pointer, so a queued task does not keep the plugin alive.
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  GetTaskQueue()->PostTask(CoreTask::create(location, names_.frame_task, kCoreTaskCommand, [weak] {
    if (auto self = weak.lock()) static_cast<PoolPlugin*>(self.get())->LooperProcess();
  }));
}

void PoolPlugin::ScheduleSpeedUp() {
  // The flag is taken only when a step is wanted, and it keeps at most one speed-up task queued.
  if (!(NeedSpeedUp() || WantsNextStep()) || speed_up_pending_.exchange(true)) return;
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  auto task = CoreTask::create(Location("LooperProcess", __FILE__), names_.speed_up_task, kCoreTaskCommand, [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto* pool = static_cast<PoolPlugin*>(self.get());
    // Cleared before the step, so that the step can schedule the next speed-up task.
    pool->speed_up_pending_ = false;
    pool->LooperProcess();
  });
  // A cancelled task never runs its body; without this the flag would stay set and block later
  // speed-ups.
  task->SetCancelHook([weak] {
    if (auto self = weak.lock()) static_cast<PoolPlugin*>(self.get())->speed_up_pending_ = false;
  });
  GetTaskQueue()->PostTask(task);
}

void PoolPlugin::StartLoop() {
  if (loop_task_) return;
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  loop_task_ = GetTaskQueue()->StartLooperTask(names_.period_ms, [weak] {
    if (auto self = weak.lock()) static_cast<PoolPlugin*>(self.get())->LooperProcess();
  });
}

int32_t PoolPlugin::OnStop() {
  if (create_on_prepare_) {
    StopTracks();
  } else {
    // The tracks are kept, but whoever waits for a frame still gets an empty answer.
    for (auto& entry : tracks_) entry.second->FlushPending();
  }
  if (loop_task_) {
    GetTaskQueue()->StopLooperTask(loop_task_);
    loop_task_.reset();
  }
  return TarzoPlugin::OnStop();
}

int32_t PoolPlugin::OnUninit() {
  StopTracks();
  private_core_->UnregisterPlugin(shared_from_this());
  return TarzoPlugin::OnUninit();
}

void PoolPlugin::HandleTrackList(const std::list<TrackDef>& tracks) {
  // Stored first, as a rebuild after an error starts from this list.
  track_list_ = tracks;
  ApplyTrackList(track_list_);
  GetTaskQueue()->ClearDataTasks();
}

void PoolPlugin::ReportError(int32_t code) {
  if (error_reported_) return;
  // Set before StopTracks, so an error raised while stopping is not reported again.
  error_reported_ = true;
  StopTracks();
  SendMsgToOwner(MakeErrorMsg(code));
}

int32_t PoolPlugin::Init(const MediaPoolInitParams& params) {
  return ReceiveSyncTask([this, &params] {
    // A second Init is refused through ReportError, which stops the tracks; the return value stays
    // 0.
    if (tracks_created_) {
      MEDIA_POOL_LOG(kZelLogError, "check", "CHECK(false)");
      ReportError(kErrBadTrack);
      return 0;
    }
    track_list_ = params.tracks;
    SetMemoryLimit(params.memoryLimit);
    report_id_ = params.reportId;
    CreateTrackProcesses(track_list_);
    private_core_->RegisterPlugin(shared_from_this());
    return 0;
  });
}

// Returns null with code set on failure; code is left untouched on success.
std::shared_ptr<MediaTrackProcess> PoolPlugin::RequestedTrack(int32_t track_id, bool report_missing, int32_t* code) {
  const int32_t state = GetState();
  if (state == kStateCreated || state == kStateInitialized) {
    *code = kErrNotPrepared;
    return nullptr;
  }
  if (error_reported_) {
    error_reported_ = false;
    CreateTrackProcesses(track_list_);
  }
  std::shared_ptr<MediaTrackProcess> track = FindTrack(track_id);
  if (!track) {
    if (report_missing) ReportError(kErrBadTrack);
    MEDIA_POOL_LOG(kZelLogError, "check", "CHECK(false)");
    *code = kErrNoTrack;
  }
  return track;
}

std::shared_ptr<PluginLink> PoolPlugin::AnswerLink(MediaTrackProcess* track, const FrameRequest& request) {
  // Room in the cache triggers another step at once, so delivered frames pace the decoding.
  if (track->HasCacheRoom()) PostLoopTask(Location("OnReceiveFrame", __FILE__));
  return OutputLink(request.requester);
}

bool PoolPlugin::StepTracks(int32_t* result) {
  const int32_t state = GetState();
  if (state != kStatePlaying && state != kStatePrepared) return false;
  const std::shared_ptr<MediaClock>& clock = GetClock();
  const int32_t r = ProcessTracks(clock ? clock->GetTime() : 0);
  // Results 0 and 1 are normal; the unsigned cast makes negative codes large, so -1 also counts as
  // an error.
  if (static_cast<uint32_t>(r) > 1) {
    ReportError(r);
  } else {
    ScheduleSpeedUp();
  }
  if (result) *result = r;
  return true;
}
