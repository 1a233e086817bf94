// A small message loop: a HandlerThread runs a Looper, work reaches its MessageQueue as
// HandlerTasks posted through a Handler, and a TaskRunner binds a Handler to a thread on first
// use. Separate from the media framework's task queues; the logger and the statistics library
// run on it.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/thread/mutex.h"

class Handler;

// One piece of work. Fill in body (and synchronous) before posting; a synchronous post blocks
// the poster until the body has run, or until the task is dropped unrun (queue quit).
struct HandlerTask {
  static std::shared_ptr<HandlerTask> Create(std::function<void()> body, bool synchronous = false);

  std::weak_ptr<Handler> handler;  // set by Handler::Post
  std::function<void()> body;
  bool synchronous = false;

  enum WaitState : uint8_t { kNobodyWaits = 0, kPosterWaits = 1, kDone = 2 };
  uint8_t wait_state PXNE_GUARDED_BY(wait_mutex) = kNobodyWaits;
  bool ran PXNE_GUARDED_BY(wait_mutex) = false;  // the body was dispatched
  Mutex wait_mutex;
  CondVar wait_cond;
  uint64_t sequence_id = 0;  // 31 significant bits, given at enqueue

  // Ends a synchronous wait: the task ran (ran = true) or was dropped.
  void ReleaseWaiter(bool did_run);
};

class MessageQueue {
 public:
  // False when the queue has quit: the task is dropped (and a synchronous poster released).
  bool Enqueue(const std::shared_ptr<HandlerTask>& task);
  // Blocks until a task or quit; empty after quit, even when tasks remain.
  std::shared_ptr<HandlerTask> Next();
  // Takes the task out when it is still queued; true when it was.
  bool Remove(const std::shared_ptr<HandlerTask>& task);
  // Drops every queued task unrun and refuses later ones.
  void Quit();
  size_t Size();
  bool HasQuit();
  // The next id given is counter + 1 (31 bits). Lets tests reach the wrap quickly.
  void SetSequenceCounter(uint32_t counter);

 private:
  Mutex mutex_;
  CondVar cond_;
  std::list<std::shared_ptr<HandlerTask>> tasks_ PXNE_GUARDED_BY(mutex_);
  bool quit_ PXNE_GUARDED_BY(mutex_) = false;
  uint32_t sequence_ PXNE_GUARDED_BY(mutex_) = 0;
};

class LooperRegistry;

class Looper {
 public:
  Looper();

  // Creates the calling thread's looper unless it already has one.
  static void Prepare(const std::shared_ptr<LooperRegistry>& registry);
  static std::shared_ptr<Looper> MyLooper(const std::shared_ptr<LooperRegistry>& registry);
  static void Release(const std::shared_ptr<LooperRegistry>& registry);

  // Runs tasks on the calling thread until quit.
  void Loop();
  // Ends the loop and waits until it has ended. On the loop's own thread it only requests the
  // end (waiting there could never finish).
  void Quit();
  bool IsLoopThread() const;
  bool HasEnded();

  const std::shared_ptr<MessageQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<MessageQueue> queue_;
  Mutex mutex_;
  CondVar cond_;
  bool quit_requested_ PXNE_GUARDED_BY(mutex_) = false;
  bool loop_ended_ PXNE_GUARDED_BY(mutex_) = false;
  pthread_t thread_;
};

// Process-wide map from a thread to its looper.
class LooperRegistry {
 public:
  static std::shared_ptr<LooperRegistry> Create();
  // The process's registry (made at load, never destroyed).
  static std::shared_ptr<LooperRegistry> Get();

  std::shared_ptr<Looper> Find(int64_t thread_key);
  // Stores looper for the key unless one is there; returns the stored one.
  std::shared_ptr<Looper> Insert(int64_t thread_key, const std::shared_ptr<Looper>& looper);
  void Erase(int64_t thread_key);

 private:
  Mutex mutex_;
  std::map<int64_t, std::shared_ptr<Looper>> loopers_ PXNE_GUARDED_BY(mutex_);
};

// Posts to one looper. Make it with std::make_shared (PostDelayed needs a shared reference).
class Handler : public std::enable_shared_from_this<Handler> {
 public:
  explicit Handler(std::shared_ptr<Looper> looper) : looper_(std::move(looper)) {}

  // Queues the task; a synchronous task returns after it has run or has been dropped. A
  // synchronous post from the loop's own thread runs the task at once (it could never run
  // while its poster blocks the loop).
  void Post(const std::shared_ptr<HandlerTask>& task);
  // Hands the task to the delayed-task timer, which posts it here when due.
  void PostDelayed(const std::shared_ptr<HandlerTask>& task, uint32_t delay_ms);
  // Takes a still-queued task out (true when it was); tasks waiting in the delayed-task timer
  // are not reached.
  bool Remove(const std::shared_ptr<HandlerTask>& task);
  // Runs the task on the loop thread and releases a synchronous poster.
  static void Dispatch(const std::shared_ptr<HandlerTask>& task);

  const std::shared_ptr<Looper>& looper() const { return looper_; }

 private:
  std::shared_ptr<Looper> looper_;
};

// One thread running a Looper. Detached threads end on their own once their looper quits.
class HandlerThread {
 public:
  explicit HandlerThread(bool detach = true, const std::string& name = std::string());
  // Quits the looper (waiting until the loop has ended) and joins a joinable thread.
  ~HandlerThread();
  HandlerThread(const HandlerThread&) = delete;
  HandlerThread& operator=(const HandlerThread&) = delete;

  // Waits until the thread has made its looper.
  std::shared_ptr<Looper> WaitLooper();
  // The looper, or empty while the thread has not made it yet.
  std::shared_ptr<Looper> PeekLooper();

 private:
  struct Shared {
    Mutex mutex;
    CondVar cond;
    std::shared_ptr<Looper> looper PXNE_GUARDED_BY(mutex);
  };
  static void Run(std::shared_ptr<Shared> shared, std::string name);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

class TaskRunner {
 public:
  explicit TaskRunner(std::shared_ptr<HandlerThread> thread) : thread_(std::move(thread)) {}

  // The runner's handler, made on the first call (waiting for the thread's looper).
  std::shared_ptr<Handler> GetHandler();
  // The thread's looper (waiting until it exists). Owners stop the thread with Quit on it.
  std::shared_ptr<Looper> GetLooper();

 private:
  std::shared_ptr<HandlerThread> thread_;
  Mutex mutex_;
  std::shared_ptr<Handler> handler_ PXNE_GUARDED_BY(mutex_);
};

pthread_t GetPthreadSelf();
