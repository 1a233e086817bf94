#include "framework/core/clock.h"

#include "base/log/zel_log.h"

MediaClock::~MediaClock() = default;

std::shared_ptr<MediaClock> MakeMediaClock() { return std::make_shared<MediaClock>(); }

int32_t MediaClock::RegisterClockHandler(const std::shared_ptr<ClockHandler>& handler) {
  if (!handler) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, 13, "mdf",
                 "register clock handler is null");
    return -1;
  }
  MutexLock lock(&mutex_);
  handlers_.push_back(handler);
  return 0;
}

void MediaClock::SetTime(int64_t time) {
  broadcast_time_.store(time, std::memory_order_release);
  MutexLock lock(&mutex_);
  for (const auto& weak : handlers_) {
    if (std::shared_ptr<ClockHandler> handler = weak.lock()) {
      handler->OnClock(broadcast_time_.load(std::memory_order_acquire));
    }
  }
}

void MediaClock::AdvanceTime(int64_t delta) {
  SetTime(broadcast_time_.load(std::memory_order_acquire) + delta);
}

void MediaClock::OnClock(int64_t time) {
  received_time_.store(time, std::memory_order_release);
  MutexLock lock(&mutex_);
  if (std::shared_ptr<ClockHandler> downstream = downstream_.lock()) downstream->OnClock(time);
}

void MediaClock::SetDownstream(const std::weak_ptr<ClockHandler>& downstream) {
  MutexLock lock(&mutex_);
  downstream_ = downstream;
}
