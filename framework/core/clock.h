// Media time (microseconds) from the plugin that drives it to the plugins that follow it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/thread/mutex.h"

class ClockHandler {
 public:
  virtual void OnClock(int64_t time) = 0;
  virtual ~ClockHandler() = default;
};

// A clock broadcasts the time it is set to, to its handlers, and passes the time it receives to
// its downstream. Being a handler itself, clocks chain; chains must not form a cycle, since each
// clock calls on under its own lock.
class MediaClock : public ClockHandler {
 public:
  MediaClock() = default;
  MediaClock(const MediaClock&) = delete;
  MediaClock& operator=(const MediaClock&) = delete;
  ~MediaClock() override;

  virtual void SetTime(int64_t time);
  virtual void AdvanceTime(int64_t delta);
  // Stores the time as received and passes it to the downstream.
  void OnClock(int64_t time) override;

  // 0, or -1 (logged) for an empty handler. Handlers are held weakly, and a handler registered
  // twice is called twice.
  int32_t RegisterClockHandler(const std::shared_ptr<ClockHandler>& handler);
  // The last time received.
  int64_t GetTime() const { return received_time_.load(std::memory_order_acquire); }
  // The last time set.
  int64_t GetBroadcastTime() const { return broadcast_time_.load(std::memory_order_acquire); }
  // Set by the owning plugin.
  void SetDownstream(const std::weak_ptr<ClockHandler>& downstream);

 private:
  std::atomic<int64_t> broadcast_time_{0};
  std::atomic<int64_t> received_time_{0};
  std::vector<std::weak_ptr<ClockHandler>> handlers_ PXNE_GUARDED_BY(mutex_);
  std::weak_ptr<ClockHandler> downstream_ PXNE_GUARDED_BY(mutex_);
  Mutex mutex_;
};

std::shared_ptr<MediaClock> MakeMediaClock();
