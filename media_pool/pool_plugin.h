// What the audio and the video pool plugins share: the output link, the loop task and its
// speed-up and frame-arrival kicks, stopping, the private core, track lists and the error
// reported once until the next request.
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>
#include <vector>
#include <memory>

#include "base/thread/mutex.h"
#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/core/tarzo_plugin.h"
#include "framework/task/serial_task_queue.h"
#include "media_pool/media_pool_base.h"
#include "record/source/media_source_msg.h"

// The message of the given type as M, or null.
template <typename M>
const M* MsgAs(const std::shared_ptr<PluginMsg>& msg, int64_t type) {
  return msg->type() == type ? static_cast<const M*>(msg.get()) : nullptr;
}

class PoolPlugin : public MediaPoolBase, public TarzoPlugin, public TrackFrameReceiver {
 public:
  static constexpr int32_t kErrBadTrack = -10008001;
  static constexpr int32_t kErrNotPrepared = -4;
  static constexpr int32_t kErrNoTrack = -2;

  ~PoolPlugin() override;

  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnStop() override;
  // Leaves the private core, whose strong reference would otherwise keep the pool alive.
  int32_t OnUninit() override;
  virtual int32_t LooperProcess() = 0;

  void HandleTrackList(const std::list<TrackDef>& tracks);
  // Once until the next frame request: stops every track and tells the owner.
  void ReportError(int32_t code);
  // Synchronous, on the pool's thread.
  int32_t Init(const MediaPoolInitParams& params);

 protected:
  // Task names of the loop's kicks, as the two pools name them.
  struct LoopNames {
    uint32_t period_ms;
    const char* frame_task;
    const char* speed_up_task;
  };
  PoolPlugin(MicroCoreHandler* micro_core, int32_t id, const char* long_name, const char* short_name,
             const LoopNames& names);

  // The handlers both pools have, in the registry of the pool class P: the track list, the
  // option string and the pool's own error message (relayed from a track process to the owner).
  template <typename P, typename ErrorMsg>
  static void AddSharedHandlers(int64_t track_list_type, int64_t option_type, int64_t error_type) {
    using Registry = MsgHandlerRegistry<P>;
    Registry::AddMessageHandler([track_list_type](P* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = MsgAs<MediaPoolTrackListMsg>(msg, track_list_type);
      if (!m) return false;
      p->HandleTrackList(m->tracks);
      return true;
    });
    Registry::AddMessageHandler([option_type](P* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = MsgAs<MediaPoolOptionStringMsg>(msg, option_type);
      if (!m) return false;
      p->SetOptionString(m->text);
      return true;
    });
    Registry::AddMessageHandler([error_type](P* p, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      auto m = MsgAs<ErrorMsg>(msg, error_type);
      if (!m) return false;
      p->SendMsgToOwner(std::make_shared<ErrorMsg>(m->code, m->source_id));
      return true;
    });
  }

  // The pool's own error message for the owner.
  virtual std::shared_ptr<PluginMsg> MakeErrorMsg(int32_t code) = 0;
  // The start of a frame request: null with *code set when the pool is not prepared or has no
  // such track (reported as a bad track when report_missing is set). A request after a
  // reported error builds the track processes again.
  std::shared_ptr<MediaTrackProcess> RequestedTrack(int32_t track_id, bool report_missing, int32_t* code);
  // The link an answer to the request goes out on, or null; posts a loop step first when the
  // track's cache has room.
  std::shared_ptr<PluginLink> AnswerLink(MediaTrackProcess* track, const FrameRequest& request);
  // One process step of the loop; false, doing nothing, outside the prepared and playing
  // states. *result (when given) is the step's result.
  bool StepTracks(int32_t* result);
  // The output link to the requester; the last added one when the requester is not known or
  // not linked, which is the only link while one plugin asks.
  std::shared_ptr<PluginLink> OutputLink(int32_t requester);
  // A loop step soon, after a frame came back.
  void PostLoopTask(const Location& location);
  // One extra step when the tracks ask for it, at most one pending at a time.
  void ScheduleSpeedUp();
  void StartLoop();

  std::shared_ptr<MicroCoreHandler> private_core_;

 private:
  const LoopNames names_;
  std::atomic<bool> speed_up_pending_{false};
  LoopHandle loop_task_;
  Mutex link_mutex_;
  // In the order they were added.
  std::vector<std::shared_ptr<PluginLink>> output_links_ PXNE_GUARDED_BY(link_mutex_);
};
