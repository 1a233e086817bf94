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
#include "framework/core/tarzo_plugin.h"
#include "framework/task/serial_task_queue.h"
#include "media_pool/media_pool_base.h"

class PoolPlugin : public MediaPoolBase, public TarzoPlugin, public TrackFrameReceiver {
 public:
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

 protected:
  // Task names of the loop's kicks, as the two pools name them.
  struct LoopNames {
    uint32_t period_ms;
    const char* frame_task;
    const char* speed_up_task;
  };
  PoolPlugin(MicroCoreHandler* micro_core, int32_t id, const char* long_name, const char* short_name,
             const LoopNames& names);

  // The pool's own error message for the owner.
  virtual std::shared_ptr<PluginMsg> MakeErrorMsg(int32_t code) = 0;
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
