// Monotonic and wall-clock time, cost counters, raw frame sizes and weak-reference flags.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include "base/memory/ref_counted.h"
#include "base/memory/ref_ptr.h"

int64_t RtcMonotonicNanos();
int64_t RtcMonotonicMillis();
int64_t RtcTimeNanos();
int64_t RtcTimeMillis();
int64_t RtcTimeMicros();

// NTP timestamp (seconds since 1900 high, fraction low) of a time of day.
uint64_t RtcNtpTimeFromTimeOfDay(int64_t seconds, int64_t micros);
uint64_t RtcNtpTimeMsFromTimeOfDay(int64_t seconds, int64_t micros);

class RtcClock {
 public:
  static RtcClock* GetInstance();
  virtual ~RtcClock() = default;
  virtual int64_t TimeMillis();
  virtual int64_t TimeMicros();
  virtual uint64_t CurrentNtpTime();
  virtual uint64_t CurrentNtpTimeMs();
  // Wall-clock time of day.
  virtual void CurrentTime(int64_t* seconds, int64_t* micros);
};

// Sums how long an operation takes; reports every ten seconds through the stream log.
class TimeCostCounter {
 public:
  TimeCostCounter() = default;
  void SetName(const std::string& name) { name_ = name; }
  void Add(int64_t start_ms, int64_t end_ms);

  int64_t sum() const { return sum_; }
  int64_t max() const { return max_; }
  int64_t min() const { return min_; }
  int64_t count() const { return count_; }

 private:
  int64_t window_start_ = 0;
  int64_t sum_ = 0;
  int64_t max_ = 0;
  int64_t min_ = 0;
  int64_t count_ = 0;
  bool started_ = false;
  bool have_min_ = false;
  std::string name_;
};

class ScopedTimeCost {
 public:
  explicit ScopedTimeCost(TimeCostCounter* counter);
  void Stop();

 private:
  TimeCostCounter* counter_;
  int64_t start_ms_;
};

// Wall-clock milliseconds, as the cost counters measure.
int64_t RtcWallClockMillis();

// Bytes of one raw frame by the encoders' type code; 0 for unknown codes.
int64_t VideoBufferSize(int type, int width, int height);

// Born without a reference; AddRef answers the new count, Release the count left.
class RtcRefCountedFlag : protected RefCounted {
 public:
  RtcRefCountedFlag() = default;
  virtual int AddRef();
  virtual int Release();
  ~RtcRefCountedFlag() override = default;
  virtual bool HasOneRef() const { return RefCount() == 1; }

  bool IsValid() const { return valid_; }
  void Invalidate() { valid_ = false; }

 private:
  bool valid_ = true;
};

// Holds an intrusively counted object (AddRef/Release): the base reference.
template <typename T>
using RtcScopedRef = RefPtr<T>;

class RtcWeakRef {
 public:
  RtcWeakRef() = default;
  explicit RtcWeakRef(RtcRefCountedFlag* flag) : flag_(flag) {}
  bool IsValid() const { return flag_ && flag_->IsValid(); }

 private:
  RtcScopedRef<RtcRefCountedFlag> flag_;
};

class RtcWeakRefOwner {
 public:
  ~RtcWeakRefOwner() { Invalidate(); }
  RtcWeakRef GetRef();
  void Invalidate();
  void Reset();
  void Clear() { flag_ = RtcScopedRef<RtcRefCountedFlag>(); }

 private:
  RtcScopedRef<RtcRefCountedFlag> flag_;
};
