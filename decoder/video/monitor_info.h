// Per-decoder statistics: inputs and outputs, time inside the decoder, output spacing,
// delivery and conversion times, flushes. Fed from the decode, output and flush threads.
#pragma once

#include <stdint.h>

#include <list>
#include <string>
#include <utility>

#include "base/thread/mutex.h"

class MonitorInfo {
 public:
  MonitorInfo();
  virtual ~MonitorInfo();

  virtual void OnInput(int64_t pts);
  // 0, or -1 (logged) when no input with that pts is pending.
  virtual int OnOutput(int64_t pts, int64_t send_time_ms, int64_t format_change_time_ms);
  virtual void OnFlush(int64_t duration_ms);

  // The first frame that reached the output stage.
  void SetPictureInfo(int32_t width, int32_t height, int32_t format);
  // key=value pairs joined by "&".
  std::string Dump();

  // Wall-clock milliseconds; tests put a fake clock in.
  using Clock = int64_t (*)();
  void SetClock(Clock clock) { clock_ = clock; }
  int64_t NowMs() const;

  int32_t decoderType = 1;
  int32_t useSurface = 0;
  int32_t useNdk = 0;

 private:
  Mutex mutex_;
  int32_t width_ PXNE_GUARDED_BY(mutex_) = 0;
  int32_t height_ PXNE_GUARDED_BY(mutex_) = 0;
  int32_t format_ PXNE_GUARDED_BY(mutex_) = 0;
  int32_t input_count_ PXNE_GUARDED_BY(mutex_) = 0;
  int32_t output_count_ PXNE_GUARDED_BY(mutex_) = 0;
  int32_t flush_times_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t total_dec_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t max_dec_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t total_seq_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t max_seq_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t total_send_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t total_format_change_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t flush_max_ PXNE_GUARDED_BY(mutex_) = 0;
  int64_t flush_total_ PXNE_GUARDED_BY(mutex_) = 0;
  std::list<std::pair<int64_t, int64_t>> pending_ PXNE_GUARDED_BY(mutex_);  // (pts, input time)
  int64_t last_output_ PXNE_GUARDED_BY(mutex_) = 0;
  Clock clock_ = nullptr;
};
