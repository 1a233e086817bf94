#include "logger/producer/log_queue.h"

#include <chrono>

#include "base/thread/mutex.h"

namespace {

void* PopLocked(producer_queue* q) PXNE_REQUIRES(q->mutex) {
  if (q->pushed == q->popped) return nullptr;
  void* item = q->data[static_cast<size_t>(q->popped % q->capacity)];
  ++q->popped;
  return item;
}

}  // namespace

// Not shared yet: nothing else can hold its lock.
producer_queue* log_queue_create(int32_t capacity) PXNE_NO_THREAD_SAFETY_ANALYSIS {
  auto* q = new producer_queue();
  q->capacity = capacity > 0 ? capacity : 1;
  q->data.assign(static_cast<size_t>(q->capacity), nullptr);
  return q;
}

void log_queue_destroy(producer_queue* queue) { delete queue; }

int32_t log_queue_push(producer_queue* queue, void* item) {
  MutexLock lock(&queue->mutex);
  if (queue->pushed - queue->popped == queue->capacity) return -1;
  queue->data[static_cast<size_t>(queue->pushed % queue->capacity)] = item;
  ++queue->pushed;
  queue->cond.NotifyOne();
  return 0;
}

void* log_queue_pop(producer_queue* queue) {
  MutexLock lock(&queue->mutex);
  return PopLocked(queue);
}

void* log_queue_trypop(producer_queue* queue, int32_t wait_ms) {
  MutexLock lock(&queue->mutex);
  if (queue->pushed == queue->popped) queue->cond.WaitFor(&lock, std::chrono::milliseconds(wait_ms));
  return PopLocked(queue);
}

int64_t log_queue_size(producer_queue* queue) {
  MutexLock lock(&queue->mutex);
  return queue->pushed - queue->popped;
}

bool log_queue_isfull(producer_queue* queue) {
  MutexLock lock(&queue->mutex);
  return queue->pushed - queue->popped == queue->capacity;
}
