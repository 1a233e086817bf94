// Which thread an object belongs to, and the debug checks that say so. An object states in its
// header which thread may call it; in debug builds a call from another thread stops the process.
#pragma once

#include <atomic>
#include <thread>

#include "base/rtc/rtc_log.h"

#if !defined(NDEBUG) || defined(PXNE_ENABLE_DCHECKS)
#define PXNE_DCHECK_IS_ON 1
#else
#define PXNE_DCHECK_IS_ON 0
#endif

// PXNE_DCHECK(cond) << message: RTC_CHECK in debug builds; compiled but never run otherwise.
#if PXNE_DCHECK_IS_ON
#define PXNE_DCHECK(cond) RTC_CHECK(cond)
#else
#define PXNE_DCHECK(cond) \
  while (false) RTC_CHECK(cond)
#endif

class ThreadChecker {
 public:
  ThreadChecker() = default;
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  // Binds to the calling thread, replacing any earlier one.
  void Bind() { thread_.store(std::this_thread::get_id()); }
  // Free again: the next Bind decides.
  void Detach() { thread_.store(std::thread::id()); }
  bool IsBound() const { return thread_.load() != std::thread::id(); }
  // Bound to the calling thread.
  bool IsCurrent() const { return thread_.load() == std::this_thread::get_id(); }
  // What a debug check asks: not bound yet, or bound to the calling thread.
  bool CalledOnValidThread() const { return !IsBound() || IsCurrent(); }

 private:
  std::atomic<std::thread::id> thread_{};
};

#define PXNE_DCHECK_CALLED_ON_VALID_THREAD(checker) \
  PXNE_DCHECK((checker).CalledOnValidThread()) << "called off its thread "
