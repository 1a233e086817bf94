/*
 * Matches each picture leaving a decoder with the input that carried the same timestamp, and sums
 * up how long it was inside and how far apart the outputs came. Inputs wait in a list with their
 * arrival time until an output claims them. Input, output and flush calls may come from different
 * threads, so one mutex covers the counters, the list and the dump, which is therefore a
 * consistent snapshot.
 */
#include "decoder/video/monitor_info.h"

#include <time.h>

#include <algorithm>
#include <sstream>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "decoder/decoder_log.h"
#include "encoder/bitstream/key_value_writer.h"

MonitorInfo::MonitorInfo() = default;
MonitorInfo::~MonitorInfo() = default;

// Truncates to whole milliseconds: 5 s and 7,900,000 ns are 5,007,900 microseconds, giving 5007.
// It reads clock_ without the mutex, so a test clock has to be set before other threads start.
int64_t MonitorInfo::NowMs() const {
  if (clock_) return clock_();
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000) / 1000;
}

void MonitorInfo::OnInput(int64_t pts) {
  // Read before locking, so a wait for the mutex does not shift the recorded arrival.
  int64_t now = NowMs();
  MutexLock lock(&mutex_);
  ++input_count_;
  pending_.emplace_back(pts, now);
}

int MonitorInfo::OnOutput(int64_t pts, int64_t send_time_ms, int64_t format_change_time_ms) {
  int64_t now = NowMs();
  MutexLock lock(&mutex_);
  // A search rather than taking the front, since B-frames leave in another order than they
  // entered. Of equal timestamps the oldest entry is taken.
  auto it = std::find_if(pending_.begin(), pending_.end(), [pts](const auto& e) { return e.first == pts; });
  if (it == pending_.end()) {
    DECODER_LOG(kZelLogWarn, "video_decoder", "can not find pts %p %ld", static_cast<void*>(this),
                static_cast<long>(pts));
    // Leaves before any counter changes, so an unmatched output does not distort the averages.
    return -1;
  }
  ++output_count_;
  int64_t d = now - it->second;
  total_dec_ += d;
  max_dec_ = std::max(max_dec_, d);
  // The first output has no predecessor and counts as a gap of 0. Outputs at 1000, 1040 and 1100
  // give 0, 40 and 60.
  int64_t s = last_output_ == 0 ? 0 : now - last_output_;
  total_seq_ += s;
  max_seq_ = std::max(max_seq_, s);
  last_output_ = now;
  pending_.erase(it);
  total_send_ += send_time_ms;
  total_format_change_ += format_change_time_ms;
  return 0;
}

void MonitorInfo::OnFlush(int64_t duration_ms) {
  MutexLock lock(&mutex_);
  ++flush_times_;
  flush_max_ = std::max(flush_max_, duration_ms);
  flush_total_ += duration_ms;
}

void MonitorInfo::SetPictureInfo(int32_t width, int32_t height, int32_t format) {
  MutexLock lock(&mutex_);
  // A non-zero width marks the values as set, so later sizes are ignored.
  if (width_ != 0) return;
  width_ = width;
  height_ = height;
  format_ = format;
}

std::string MonitorInfo::Dump() {
  MutexLock lock(&mutex_);
  // Gives 0 instead of dividing by zero before the first output or flush.
  auto avg = [](int64_t total, int64_t n) -> int64_t { return n > 0 ? total / n : 0; };
  std::ostringstream out;
  const char* s = "&";
  const char* a = "=";
  WriteKeyValueInt(out, s, a, "decoderType", decoderType);
  WriteKeyValueInt(out, s, a, "useSurface", useSurface);
  WriteKeyValueInt(out, s, a, "useNdk", useNdk);
  WriteKeyValueInt(out, s, a, "width", width_);
  WriteKeyValueInt(out, s, a, "height", height_);
  WriteKeyValueInt(out, s, a, "format", format_);
  WriteKeyValueInt(out, s, a, "inputFrameCount", input_count_);
  WriteKeyValueInt(out, s, a, "outputFrameCount", output_count_);
  WriteKeyValueLong(out, s, a, "totalDecTime", total_dec_);
  WriteKeyValueLong(out, s, a, "avgDecTime", avg(total_dec_, output_count_));
  WriteKeyValueLong(out, s, a, "maxDecTime", max_dec_);
  WriteKeyValueLong(out, s, a, "totalDecTimeSequence", total_seq_);
  // n outputs have n - 1 gaps: a total of 100 over three outputs averages 50.
  WriteKeyValueLong(out, s, a, "avgDecTimeSequence", output_count_ >= 2 ? total_seq_ / (output_count_ - 1) : 0);
  WriteKeyValueLong(out, s, a, "maxDecTimeSequence", max_seq_);
  WriteKeyValueLong(out, s, a, "totalSendTime", total_send_);
  WriteKeyValueLong(out, s, a, "avgSendTime", avg(total_send_, output_count_));
  WriteKeyValueLong(out, s, a, "totalFormatChangeTime", total_format_change_);
  WriteKeyValueLong(out, s, a, "avgFormatChangeTime", avg(total_format_change_, output_count_));
  WriteKeyValueInt(out, s, a, "flushTimes", flush_times_);
  WriteKeyValueLong(out, s, a, "flushTotalTime", flush_total_);
  WriteKeyValueLong(out, s, a, "flushMaxTime", flush_max_);
  WriteKeyValueLong(out, s, a, "flushAvgUseTime", avg(flush_total_, flush_times_));
  return out.str();
}
