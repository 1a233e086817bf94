/*
 * Reads the monotonic and wall clocks, converts wall time to NTP form, and keeps windowed duration
 * statistics. It also sizes raw frames and hands out weak references that share one validity flag
 * with their owner. Elapsed-time readings come from the monotonic clock, while NTP values and the
 * cost timer use the wall clock, so values from the two groups cannot be compared.
 */
#include "base/rtc/rtc_time.h"

#include <sys/time.h>
#include <time.h>

#include "base/rtc/rtc_log.h"

int64_t RtcMonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying, so the product is computed in 64 bits.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
int64_t RtcMonotonicMillis() { return RtcMonotonicNanos() / 1000000; }
int64_t RtcTimeNanos() { return RtcMonotonicNanos(); }
int64_t RtcTimeMillis() { return RtcTimeNanos() / 1000000; }
int64_t RtcTimeMicros() { return RtcTimeNanos() / 1000; }

int64_t RtcWallClockMillis() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

namespace {
constexpr uint64_t kNtpEpochOffset = 2208988800ULL;
}

uint64_t RtcNtpTimeFromTimeOfDay(int64_t seconds, int64_t micros) {
  uint32_t ntp_seconds = static_cast<uint32_t>(seconds + kNtpEpochOffset);
  double fraction = micros / 1000000.0;
  // Scales the fraction to units of 1/2^32 second and rounds: 500000 microseconds give 2147483648.
  // micros must stay below 1000000 for the result to fit 32 bits.
  uint32_t frac = static_cast<uint32_t>(fraction * 4294967296.0 + 0.5);
  return (static_cast<uint64_t>(ntp_seconds) << 32) | frac;
}

uint64_t RtcNtpTimeMsFromTimeOfDay(int64_t seconds, int64_t micros) {
  uint32_t ntp_seconds = static_cast<uint32_t>(seconds + kNtpEpochOffset);
  double fraction = micros / 1000000.0;
  // Rounding may reach 1000 (999600 microseconds do); the addition then carries it into the next
  // second.
  return static_cast<uint64_t>(ntp_seconds) * 1000 + static_cast<int64_t>(fraction * 1000 + 0.5);
}

RtcClock* RtcClock::GetInstance() {
  static RtcClock* clock = new RtcClock;
  return clock;
}

int64_t RtcClock::TimeMillis() { return RtcTimeMillis(); }
int64_t RtcClock::TimeMicros() { return RtcTimeMicros(); }

void RtcClock::CurrentTime(int64_t* seconds, int64_t* micros) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  *seconds = tv.tv_sec;
  *micros = tv.tv_usec;
}

uint64_t RtcClock::CurrentNtpTime() {
  int64_t s, u;
  // A virtual call, so a subclass that overrides CurrentTime also changes the NTP time.
  CurrentTime(&s, &u);
  return RtcNtpTimeFromTimeOfDay(s, u);
}

uint64_t RtcClock::CurrentNtpTimeMs() {
  int64_t s, u;
  CurrentTime(&s, &u);
  return RtcNtpTimeMsFromTimeOfDay(s, u);
}

// No timer is involved: a window closes only when a call arrives whose end is at least 10000 ms
// after the window's start. Samples 1000-1005, 2000-2003 and 10990-11000 close it at 11000 with
// sum 18, count 3 and average 6.
void TimeCostCounter::Add(int64_t start, int64_t end) {
  if (!started_) {
    started_ = true;
    window_start_ = start;
  }
  const int64_t d = end - start;
  sum_ += d;
  if (d > max_) max_ = d;
  // The flag marks whether a minimum exists, since 0 is itself a possible duration.
  if (!have_min_ || d < min_) {
    min_ = d;
    have_min_ = true;
  }
  ++count_;
  if (end - window_start_ < 10000) return;
  if (3 >= RtcLogCallSiteMinSeverity()) {
    RtcLogMessage("time_cost_counter", 33, 3).stream()
        << name_ << " du:" << (end - window_start_) << " cnt:" << count_ << " sum:" << sum_
        << " avg:" << (sum_ / count_) << " max:" << max_ << " min:" << min_;
  }
  // Cleared even when the report is below the minimum severity, so windows keep their length
  // whatever the log setting.
  sum_ = 0;
  max_ = 0;
  count_ = 0;
  min_ = 0;
  have_min_ = false;
  window_start_ = end;
}

ScopedTimeCost::ScopedTimeCost(TimeCostCounter* counter) : counter_(counter), start_ms_(RtcWallClockMillis()) {}

// The sample is recorded here, not on destruction, and the counter must still exist at this point.
void ScopedTimeCost::Stop() { counter_->Add(start_ms_, RtcWallClockMillis()); }

int64_t VideoBufferSize(int type, int width, int height) {
  // As unsigned, a negative type becomes a large number and falls to the default.
  const unsigned t = static_cast<unsigned>(type);
  const int64_t w = width, h = height;
  switch (t) {
    case 1: case 2: case 10: case 13: case 14:
      // Width and height are rounded up to even for the second part: 3x3 gives 9 + 4 * 2 = 17
      // bytes.
      return w * h + ((w + 1) & ~int64_t{1}) * ((h + 1) >> 1);
    case 3:
      return w * h * 3;
    case 4: case 5: case 15: case 16:
      return w * h * 4;
    case 6: case 7: case 8: case 9: case 11:
      return w * h * 2;
    default:
      return 0;
  }
}

int RtcRefCountedFlag::AddRef() { return RefCounted::AddRef(); }

int RtcRefCountedFlag::Release() { return RefCounted::Release(); }

RtcWeakRef RtcWeakRefOwner::GetRef() {
  // A count of one means only the owner holds the flag, so a fresh one replaces it. While a weak
  // reference is alive, later calls share its flag.
  if (!flag_ || flag_->HasOneRef()) flag_ = new RtcRefCountedFlag;
  return RtcWeakRef(flag_.get());
}

void RtcWeakRefOwner::Invalidate() {
  if (flag_) {
    // Marked before the owner lets go, so remaining weak references see it. The next GetRef starts
    // a new flag and cannot revive them.
    flag_->Invalidate();
    flag_ = RtcScopedRef<RtcRefCountedFlag>();
  }
}

void RtcWeakRefOwner::Reset() { Invalidate(); }
