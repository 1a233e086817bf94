/*
 * Gates and times output frames from two records, each behind its own mutex: the sets of source
 * ids, and the times in microseconds. Register, MarkDelivered and their opposites end in
 * UpdateLocked, which publishes whether the set is complete and picks a lead. NotePts moves the
 * newest time, ShouldRender compares it with the last output, and MarkRendered must follow a drawn
 * frame to set the next threshold. No method holds both mutexes at once.
 */
#include "record/source/video_frame_pacer.h"

#include <math.h>

bool VideoFramePacer::SetFrameRate(int32_t fps) {
  if (fps < 1) return false;
  frame_rate_.store(fps);
  Reset();
  return true;
}

void VideoFramePacer::Reset() {
  const int32_t fps = frame_rate_.load();
  MutexLock lock(&timing_mutex_);
  newest_pts_ = 0;
  last_output_ = -1;
  // The rate never holds 0 (refused above, 30 at construction).
  interval_ = static_cast<int64_t>(trunc(1000000.0 / static_cast<double>(fps)));
  threshold_ = interval_;
}

// With nothing registered the flag becomes true, so the gate stays open. The lead is left until
// the next UpdateLocked.
void VideoFramePacer::ClearDelivered() {
  MutexLock lock(&set_mutex_);
  delivered_.clear();
  all_delivered_.store(registered_.empty());
}

void VideoFramePacer::Register(uint64_t id) {
  MutexLock lock(&set_mutex_);
  registered_.insert(id);
  UpdateLocked(id);
}

void VideoFramePacer::Unregister(uint64_t id) {
  MutexLock lock(&set_mutex_);
  registered_.erase(id);
  UpdateLocked(id);
}

void VideoFramePacer::NotePts(int64_t pts) {
  MutexLock lock(&timing_mutex_);
  if (pts > newest_pts_) newest_pts_ = pts;
}

bool VideoFramePacer::HasDelivered(uint64_t id) {
  MutexLock lock(&set_mutex_);
  return delivered_.count(id) != 0;
}

void VideoFramePacer::MarkDelivered(uint64_t id) {
  MutexLock lock(&set_mutex_);
  delivered_.insert(id);
  UpdateLocked(id);
}

void VideoFramePacer::UnmarkDelivered(uint64_t id) {
  MutexLock lock(&set_mutex_);
  delivered_.erase(id);
  UpdateLocked(id);
}

// The lead is the id whose call completed the set. It stays while the set is complete; a gap sets
// it back to 0.
void VideoFramePacer::UpdateLocked(uint64_t id) {
  bool all = true;
  for (uint64_t r : registered_) {
    if (!delivered_.count(r)) {
      all = false;
      break;
    }
  }
  all_delivered_.store(all);
  if (!all) {
    lead_source_ = 0;
  } else if (lead_source_ == 0) {
    lead_source_ = id;
  }
}

bool VideoFramePacer::ShouldRender(uint64_t id) {
  if (enabled_.load() && !all_delivered_.load()) return false;
  uint64_t lead;
  size_t registered;
  {
    MutexLock lock(&set_mutex_);
    lead = lead_source_;
    registered = registered_.size();
  }
  MutexLock lock(&timing_mutex_);
  if (last_output_ < 1 || interval_ < 1 || registered == 1) return true;
  // At a threshold of 33,333 the lead gets 16,666 off and passes from 16,667; another id needs the
  // full 33,333.
  const int64_t half =
      id == lead ? static_cast<int64_t>(trunc(static_cast<double>(threshold_) * 0.5)) : 0;
  return newest_pts_ - last_output_ >= threshold_ - half;
}

void VideoFramePacer::MarkRendered() {
  MutexLock lock(&timing_mutex_);
  if (last_output_ >= 1) {
    // Carries the timing error over: a gap of 40,000 at 33,333 leaves 26,666, so the next frame
    // may come sooner.
    const int64_t x = last_output_ - newest_pts_ + interval_ + threshold_;
    threshold_ = x >= 1 ? x : interval_;
  }
  last_output_ = newest_pts_;
}

int64_t VideoFramePacer::interval() {
  MutexLock lock(&timing_mutex_);
  return interval_;
}

int64_t VideoFramePacer::threshold() {
  MutexLock lock(&timing_mutex_);
  return threshold_;
}

int64_t VideoFramePacer::last_output() {
  MutexLock lock(&timing_mutex_);
  return last_output_;
}

uint64_t VideoFramePacer::lead_source() {
  MutexLock lock(&set_mutex_);
  return lead_source_;
}
