// Decides which video frames of a recording make the render engine draw an output frame, so that
// output frames follow the record frame rate, and none is drawn before every video source has
// delivered one.
#pragma once

#include <stdint.h>

#include <atomic>
#include <set>

#include "base/thread/mutex.h"

class VideoFramePacer {
 public:
  VideoFramePacer() = default;
  VideoFramePacer(const VideoFramePacer&) = delete;
  VideoFramePacer& operator=(const VideoFramePacer&) = delete;

  // Stores the rate and resets. A rate below 1 is refused (false, nothing changes): the
  // interval would not be finite.
  bool SetFrameRate(int32_t fps);
  // Forgets the times; the interval and threshold become 1,000,000 / frame rate.
  void Reset();
  void ClearDelivered();
  void Register(uint64_t id);
  void Unregister(uint64_t id);
  void NotePts(int64_t pts);
  bool HasDelivered(uint64_t id);
  void MarkDelivered(uint64_t id);
  void UnmarkDelivered(uint64_t id);
  bool ShouldRender(uint64_t id);
  // After a frame with the render flag was accepted.
  void MarkRendered();
  void SetEnabled(bool enabled) { enabled_.store(enabled); }

  int32_t frame_rate() const { return frame_rate_.load(); }
  int64_t interval();
  int64_t threshold();
  int64_t last_output();
  uint64_t lead_source();
  bool all_delivered() const { return all_delivered_.load(); }

 private:
  void UpdateLocked(uint64_t id) PXNE_REQUIRES(set_mutex_);

  std::atomic<int32_t> frame_rate_{30};
  Mutex timing_mutex_;
  int64_t newest_pts_ PXNE_GUARDED_BY(timing_mutex_) = 0;
  int64_t last_output_ PXNE_GUARDED_BY(timing_mutex_) = -1;
  int64_t interval_ PXNE_GUARDED_BY(timing_mutex_) = 0;
  int64_t threshold_ PXNE_GUARDED_BY(timing_mutex_) = 0;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> all_delivered_{true};
  Mutex set_mutex_;
  std::set<uint64_t> registered_ PXNE_GUARDED_BY(set_mutex_);
  std::set<uint64_t> delivered_ PXNE_GUARDED_BY(set_mutex_);
  uint64_t lead_source_ PXNE_GUARDED_BY(set_mutex_) = 0;
};
