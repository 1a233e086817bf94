// The decoding schedule of one file track: runs of forward parts that continue each other in
// the file become one task decoded front to back; a reversed part becomes one task per group
// of pictures, from its end back to its start, so its frames can be handed out backwards.
// All task times are file times (the track's source start plus the part's source times).
#pragma once

#include <stdint.h>

#include <vector>

#include "framework/frame/track_def.h"

struct GopTask {
  bool forward = false;
  int32_t partBegin = -1;
  int32_t partEnd = -1;
  int64_t ptsBegin = 0;
  int64_t ptsEnd = 0;  // exclusive
};

constexpr int32_t kGopTaskBuildFailed = -10008004;

class DecodeGopTaskManager {
 public:
  DecodeGopTaskManager() = default;
  virtual ~DecodeGopTaskManager();

  // 0, or kGopTaskBuildFailed (logged) when a reversed part's file cannot be opened.
  int32_t Build(const TrackDef& track);
  // Selects the task holding (part, pts); seek_pts is where decoding has to start. -1 (logged,
  // no current task) when none holds it.
  int32_t Seek(int32_t part, int64_t pts, int64_t* seek_pts);
  // The request can be served from the current task without a new seek.
  bool IsReachable(int32_t part, int64_t pts) const;
  // 0, or -1 once past the last task.
  int32_t Next();
  void SetPosition(int64_t pts, bool force);
  int32_t SetEndPosition();
  GopTask CurrentTask() const;
  int32_t CurrentIndex() const { return current_; }
  int64_t Position() const { return position_; }
  bool AllDone() const { return current_ < 0 || current_ >= task_count_; }
  bool IsLastTask() const { return current_ == task_count_ - 1; }
  void Reset();
  const std::vector<GopTask>& Tasks() const { return tasks_; }

 private:
  int32_t ScanParts();

  int32_t current_ = -1;
  int64_t position_ = 0;
  int64_t task_count_ = 0;
  std::vector<GopTask> tasks_;
  TrackDef track_;
};
