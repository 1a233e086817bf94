// A mutex and its guard that clang's thread-safety analysis understands, and a condition
// variable that waits on the guard. Members a mutex protects say so with PXNE_GUARDED_BY.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread/thread_annotations.h"

class PXNE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() PXNE_ACQUIRE() { mutex_.lock(); }
  void Unlock() PXNE_RELEASE() { mutex_.unlock(); }
  bool TryLock() PXNE_TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // Tells the analysis the caller holds it (where it cannot see that, as in callbacks).
  void AssertHeld() const PXNE_ASSERT_CAPABILITY(this) {}

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; may let go early and take it again.
class PXNE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) PXNE_ACQUIRE(mutex) : lock_(mutex->mutex_) {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() PXNE_RELEASE() {}

  void Unlock() PXNE_RELEASE() { lock_.unlock(); }
  void Lock() PXNE_ACQUIRE() { lock_.lock(); }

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

  void Lock() PXNE_ACQUIRE() { mutex_.lock(); }
  void Unlock() PXNE_RELEASE() { mutex_.unlock(); }
  void AssertHeld() const PXNE_ASSERT_CAPABILITY(this) {}

 private:
  friend class RecursiveMutexLock;
  std::recursive_mutex mutex_;
};

class PXNE_SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex* mutex) PXNE_ACQUIRE(mutex)
      : lock_(mutex->mutex_) {}
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;
  ~RecursiveMutexLock() PXNE_RELEASE() {}

  void Unlock() PXNE_RELEASE() { lock_.unlock(); }
  void Lock() PXNE_ACQUIRE() { lock_.lock(); }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Waits release the guard's mutex and hold it again on return, as std::condition_variable does.
// Test the condition in a loop around the wait, where the analysis sees the mutex held.
class CondVar {
 public:
  void Wait(MutexLock* lock) { cond_.wait(lock->lock_); }
  // False when the time ran out.
  template <class Rep, class Period>
  bool WaitFor(MutexLock* lock, const std::chrono::duration<Rep, Period>& timeout) {
    return cond_.wait_for(lock->lock_, timeout) == std::cv_status::no_timeout;
  }
  template <class Clock, class Duration>
  bool WaitUntil(MutexLock* lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return cond_.wait_until(lock->lock_, deadline) == std::cv_status::no_timeout;
  }
  void NotifyOne() { cond_.notify_one(); }
  void NotifyAll() { cond_.notify_all(); }

 private:
  std::condition_variable cond_;
};
