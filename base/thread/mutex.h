// A mutex and its guard that clang's thread-safety analysis understands, and a condition
// variable that waits on the guard. Members a mutex protects say so with PXNE_GUARDED_BY.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/thread/thread_annotations.h"

// A process copied from one thread of a threaded process without fork's hand-over (the crash
// dump's sub-process) inherits every lock as it was at the copy: a lock another thread held is
// held for ever. With one thread there is nothing to exclude, so once the copy says so no lock
// below is taken or waited for any more. The copy calls Enter first thing; nothing
// leaves that state.
class SoleThread {
 public:
  static void Enter() { flag().store(true, std::memory_order_relaxed); }
  static bool Active() { return flag().load(std::memory_order_relaxed); }

 private:
  static std::atomic<bool>& flag() {
    static std::atomic<bool> sole{false};
    return sole;
  }
};

class PXNE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() PXNE_ACQUIRE() {
    if (!SoleThread::Active()) mutex_.lock();
  }
  void Unlock() PXNE_RELEASE() {
    if (!SoleThread::Active()) mutex_.unlock();
  }
  bool TryLock() PXNE_TRY_ACQUIRE(true) { return SoleThread::Active() || mutex_.try_lock(); }
  // Tells the analysis the caller holds it (where it cannot see that, as in callbacks).
  void AssertHeld() const PXNE_ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; may let go early and take it again.
class PXNE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) PXNE_ACQUIRE(mutex) : lock_(mutex->mutex_, std::defer_lock) {
    if (!SoleThread::Active()) lock_.lock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() PXNE_RELEASE() {}

  void Unlock() PXNE_RELEASE() {
    if (lock_.owns_lock()) lock_.unlock();
  }
  void Lock() PXNE_ACQUIRE() {
    if (!SoleThread::Active()) lock_.lock();
  }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// For the few locks whose owner really calls back into itself while holding them; say where at
// the declaration. Everything else takes Mutex.
class PXNE_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() PXNE_ACQUIRE() {
    if (!SoleThread::Active()) mutex_.lock();
  }
  void Unlock() PXNE_RELEASE() {
    if (!SoleThread::Active()) mutex_.unlock();
  }
  void AssertHeld() const PXNE_ASSERT_CAPABILITY(this) {}

 private:
  friend class RecursiveMutexLock;
  std::recursive_mutex mutex_;
};

class PXNE_SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex* mutex) PXNE_ACQUIRE(mutex)
      : lock_(mutex->mutex_, std::defer_lock) {
    if (!SoleThread::Active()) lock_.lock();
  }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;
  ~RecursiveMutexLock() PXNE_RELEASE() {}

  void Unlock() PXNE_RELEASE() {
    if (lock_.owns_lock()) lock_.unlock();
  }
  void Lock() PXNE_ACQUIRE() {
    if (!SoleThread::Active()) lock_.lock();
  }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Waits release the guard's mutex and hold it again on return, as std::condition_variable does.
// Test the condition in a loop around the wait, where the analysis sees the mutex held.
// A lone thread has nobody to wake it: its waits only let the time run out.
class CondVar {
 public:
  void Wait(MutexLock* lock) {
    if (!lock->lock_.owns_lock()) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    cond_.wait(lock->lock_);
  }
  // False when the time ran out.
  template <class Rep, class Period>
  bool WaitFor(MutexLock* lock, const std::chrono::duration<Rep, Period>& timeout) {
    if (!lock->lock_.owns_lock()) {
      std::this_thread::sleep_for(timeout);
      return false;
    }
    return cond_.wait_for(lock->lock_, timeout) == std::cv_status::no_timeout;
  }
  template <class Clock, class Duration>
  bool WaitUntil(MutexLock* lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    if (!lock->lock_.owns_lock()) {
      std::this_thread::sleep_until(deadline);
      return false;
    }
    return cond_.wait_until(lock->lock_, deadline) == std::cv_status::no_timeout;
  }
  void NotifyOne() { cond_.notify_one(); }
  void NotifyAll() { cond_.notify_all(); }

 private:
  std::condition_variable cond_;
};
