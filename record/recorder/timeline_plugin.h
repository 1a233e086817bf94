// The time source of a recording: while it plays it publishes the time since its start (µs) on
// its clock every 10 ms, and lends its time record to the media source service, which reads the
// play time when a pushed camera frame arrives.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>

#include "base/thread/mutex.h"
#include "framework/core/msg_type.h"
#include "framework/core/tarzo_plugin.h"
#include "framework/task/serial_task_queue.h"
#include "record/source/media_source_service.h"

constexpr int64_t kTimelineDurationMsgType = MsgTypeNumber(kMsgFamilyTimeline, 1);

// The recording's duration (µs); the play time is capped one second past it.
class TimelineDurationMsg : public PluginMsg {
 public:
  explicit TimelineDurationMsg(int64_t d) : PluginMsg(kTimelineDurationMsgType), duration(d) {}
  int64_t duration;
};

// Start time and cap, read on the timeline's and the media source's threads.
class TimelineClock : public MediaSourceTimeline {
 public:
  // Monotonic nanoseconds; tests give their own.
  using NowNs = std::function<int64_t()>;
  explicit TimelineClock(NowNs now_ns = nullptr);

  // µs since the last start, capped by a positive duration.
  int64_t GetPlayTime() override;
  // Restarts the play time at 0 and clears the cap.
  void Start();
  void SetDuration(int64_t duration);
  int64_t GetDuration();

 private:
  const NowNs now_ns_;
  Mutex mutex_;
  int64_t duration_ PXNE_GUARDED_BY(mutex_) = -1;
  int64_t start_ PXNE_GUARDED_BY(mutex_) = 0;
};

class TimelinePlugin : public TarzoPlugin {
 public:
  static constexpr int32_t kPluginId = 7;
  static constexpr uint32_t kTickMs = 10;

  explicit TimelinePlugin(MicroCoreHandler* micro_core, TimelineClock::NowNs now_ns = nullptr);
  ~TimelinePlugin() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;

  const std::shared_ptr<TimelineClock>& GetTimelineClock() const { return clock_record_; }

  // A TimelineDurationMsg's duration: -2 for a duration of 0 or less, else 0.
  int32_t HandleDuration(int64_t duration);
  int32_t OnInit() override;
  int32_t OnUninit() override;
  int32_t OnPlay() override;
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }

  // One tick of the loop task, on the plugin's thread.
  void Tick();

 private:
  const std::shared_ptr<TimelineClock> clock_record_;
  // Plugin thread only.
  LoopHandle loop_;
};
