// The producer's wall clock and its sleeps. Tests install a clock of their own, so that
// package ages, retry waits and the destroy drain run on simulated time.
#pragma once

#include <stdint.h>

class LogProducerClock {
 public:
  virtual ~LogProducerClock() = default;
  virtual int64_t NowMs();
  virtual void SleepMs(int32_t ms);
};

LogProducerClock* log_producer_clock();
// Null restores the system clock. Not owned.
void log_producer_set_clock(LogProducerClock* clock);
inline int64_t log_producer_now_sec() { return log_producer_clock()->NowMs() / 1000; }
