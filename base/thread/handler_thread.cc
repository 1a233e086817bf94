#include "base/thread/handler_thread.h"

#include <stdlib.h>

#include <vector>

#include "base/thread/delayed_task_timer.h"
#include "base/thread/mutex.h"

namespace {

int64_t ThreadKey(pthread_t t) { return static_cast<int64_t>(t); }

// The registry exists from load on, before any thread can ask for it.
const std::shared_ptr<LooperRegistry>& RegistrySlot() {
  static auto* slot = new std::shared_ptr<LooperRegistry>(LooperRegistry::Create());
  return *slot;
}
[[maybe_unused]] const bool g_registry_made = (RegistrySlot(), true);

}  // namespace

std::shared_ptr<HandlerTask> HandlerTask::Create(std::function<void()> body, bool synchronous) {
  auto task = std::make_shared<HandlerTask>();
  task->body = std::move(body);
  task->synchronous = synchronous;
  return task;
}

void HandlerTask::ReleaseWaiter(bool did_run) {
  MutexLock lock(&wait_mutex);
  if (did_run) ran = true;
  if (wait_state == kPosterWaits) wait_cond.NotifyAll();
  wait_state = kDone;
}

bool MessageQueue::Enqueue(const std::shared_ptr<HandlerTask>& task) {
  {
    MutexLock lock(&mutex_);
    if (!quit_) {
      sequence_ = (sequence_ + 1) & 0x7fffffffu;
      task->sequence_id = sequence_;
      bool was_empty = tasks_.empty();
      tasks_.push_back(task);
      if (was_empty) cond_.NotifyOne();
      return true;
    }
  }
  if (task->synchronous) task->ReleaseWaiter(false);
  return false;
}

std::shared_ptr<HandlerTask> MessageQueue::Next() {
  MutexLock lock(&mutex_);
  for (;;) {
    if (quit_) return nullptr;
    if (tasks_.empty()) {
      cond_.Wait(&lock);
      continue;
    }
    std::shared_ptr<HandlerTask> task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
  }
}

bool MessageQueue::Remove(const std::shared_ptr<HandlerTask>& task) {
  if (!task) return false;
  std::shared_ptr<HandlerTask> removed;
  {
    MutexLock lock(&mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      // The object itself: ids wrap, and a never-posted task also carries id 0.
      if (*it == task && (*it)->sequence_id == task->sequence_id) {
        removed = std::move(*it);
        tasks_.erase(it);
        break;
      }
    }
  }
  // A removed synchronous task will never run; its poster must not wait for it.
  if (removed && removed->synchronous) removed->ReleaseWaiter(false);
  return removed != nullptr;
}

void MessageQueue::Quit() {
  std::list<std::shared_ptr<HandlerTask>> dropped;
  {
    MutexLock lock(&mutex_);
    quit_ = true;
    dropped.swap(tasks_);
    cond_.NotifyAll();
  }
  for (auto& task : dropped) {
    if (task->synchronous) task->ReleaseWaiter(false);
  }
}

size_t MessageQueue::Size() {
  MutexLock lock(&mutex_);
  return tasks_.size();
}

bool MessageQueue::HasQuit() {
  MutexLock lock(&mutex_);
  return quit_;
}

void MessageQueue::SetSequenceCounter(uint32_t counter) {
  MutexLock lock(&mutex_);
  sequence_ = counter & 0x7fffffffu;
}

Looper::Looper() : queue_(std::make_shared<MessageQueue>()), thread_(pthread_self()) {}

void Looper::Prepare(const std::shared_ptr<LooperRegistry>& registry) {
  if (!registry) return;
  int64_t key = ThreadKey(pthread_self());
  if (registry->Find(key)) return;
  registry->Insert(key, std::make_shared<Looper>());
}

std::shared_ptr<Looper> Looper::MyLooper(const std::shared_ptr<LooperRegistry>& registry) {
  if (!registry) return nullptr;
  return registry->Find(ThreadKey(pthread_self()));
}

void Looper::Release(const std::shared_ptr<LooperRegistry>& registry) {
  if (registry) registry->Erase(ThreadKey(pthread_self()));
}

void Looper::Loop() {
  for (;;) {
    {
      MutexLock lock(&mutex_);
      if (quit_requested_) break;
    }
    std::shared_ptr<HandlerTask> task = queue_->Next();
    if (task) Handler::Dispatch(task);
  }
  MutexLock lock(&mutex_);
  loop_ended_ = true;
  cond_.NotifyAll();
}

void Looper::Quit() {
  MutexLock lock(&mutex_);
  if (!quit_requested_) {
    quit_requested_ = true;
    queue_->Quit();
  }
  if (IsLoopThread()) return;
  while (!loop_ended_) cond_.Wait(&lock);
}

bool Looper::IsLoopThread() const { return pthread_equal(thread_, pthread_self()) != 0; }

bool Looper::HasEnded() {
  MutexLock lock(&mutex_);
  return loop_ended_;
}

std::shared_ptr<LooperRegistry> LooperRegistry::Create() { return std::make_shared<LooperRegistry>(); }

std::shared_ptr<LooperRegistry> LooperRegistry::Get() { return RegistrySlot(); }

std::shared_ptr<Looper> LooperRegistry::Find(int64_t thread_key) {
  MutexLock lock(&mutex_);
  auto it = loopers_.find(thread_key);
  return it == loopers_.end() ? nullptr : it->second;
}

std::shared_ptr<Looper> LooperRegistry::Insert(int64_t thread_key, const std::shared_ptr<Looper>& looper) {
  MutexLock lock(&mutex_);
  auto it = loopers_.emplace(thread_key, looper).first;
  return it->second;
}

void LooperRegistry::Erase(int64_t thread_key) {
  std::shared_ptr<Looper> gone;
  MutexLock lock(&mutex_);
  auto it = loopers_.find(thread_key);
  if (it != loopers_.end()) {
    gone = std::move(it->second);
    loopers_.erase(it);
  }
}

void Handler::Post(const std::shared_ptr<HandlerTask>& task) {
  if (!looper_ || !task) return;
  task->handler = weak_from_this();
  if (task->synchronous && looper_->IsLoopThread()) {
    Dispatch(task);
    return;
  }
  if (!looper_->queue()->Enqueue(task)) return;
  if (!task->synchronous) return;
  MutexLock lock(&task->wait_mutex);
  if (task->wait_state == HandlerTask::kNobodyWaits) {
    task->wait_state = HandlerTask::kPosterWaits;
    while (task->wait_state != HandlerTask::kDone) task->wait_cond.Wait(&lock);
  }
}

void Handler::PostDelayed(const std::shared_ptr<HandlerTask>& task, uint32_t delay_ms) {
  std::shared_ptr<Handler> self = weak_from_this().lock();
  if (!self || !task) return;
  DelayedTaskTimer::GetInstance()->Schedule(delay_ms, self, task);
}

bool Handler::Remove(const std::shared_ptr<HandlerTask>& task) {
  return looper_ && looper_->queue()->Remove(task);
}

void Handler::Dispatch(const std::shared_ptr<HandlerTask>& task) {
  if (task->body) task->body();
  if (task->synchronous) task->ReleaseWaiter(true);
}

HandlerThread::HandlerThread(bool detach, const std::string& name) : shared_(std::make_shared<Shared>()) {
  // A thread that cannot start leaves the process without its loop: fatal, as the callers
  // have no other way to run their work.
  try {
    thread_ = std::thread(&HandlerThread::Run, shared_, name);
  } catch (...) {
    abort();
  }
  if (detach) thread_.detach();
}

HandlerThread::~HandlerThread() {
  // Waiting for the looper first: a thread that has not published it yet would otherwise
  // run on with nothing to stop it.
  std::shared_ptr<Looper> looper = WaitLooper();
  if (looper) looper->Quit();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  MutexLock lock(&shared_->mutex);
  shared_->looper.reset();
}

std::shared_ptr<Looper> HandlerThread::WaitLooper() {
  MutexLock lock(&shared_->mutex);
  while (shared_->looper == nullptr) shared_->cond.Wait(&lock);
  return shared_->looper;
}

std::shared_ptr<Looper> HandlerThread::PeekLooper() {
  MutexLock lock(&shared_->mutex);
  return shared_->looper;
}

void HandlerThread::Run(std::shared_ptr<Shared> shared, std::string name) {
  if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  std::shared_ptr<LooperRegistry> registry = LooperRegistry::Get();
  Looper::Prepare(registry);
  std::shared_ptr<Looper> looper = Looper::MyLooper(registry);
  {
    MutexLock lock(&shared->mutex);
    shared->looper = looper;
    shared->cond.NotifyAll();
  }
  looper->Loop();
  Looper::Release(registry);
}

std::shared_ptr<Handler> TaskRunner::GetHandler() {
  MutexLock lock(&mutex_);
  if (!handler_) handler_ = std::make_shared<Handler>(thread_->WaitLooper());
  return handler_;
}

std::shared_ptr<Looper> TaskRunner::GetLooper() { return thread_->WaitLooper(); }

pthread_t GetPthreadSelf() { return pthread_self(); }
