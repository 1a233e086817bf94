#include "logger/producer/log_queue.h"

#include <chrono>

namespace {

void* PopLocked(producer_queue* q) {
  if (q->pushed == q->popped) return nullptr;
  void* item = q->data[static_cast<size_t>(q->popped % q->capacity)];
  ++q->popped;
  return item;
}

}  // namespace

producer_queue* log_queue_create(int32_t capacity) {
  auto* q = new producer_queue();
  q->capacity = capacity > 0 ? capacity : 1;
  q->data.assign(static_cast<size_t>(q->capacity), nullptr);
  return q;
}

void log_queue_destroy(producer_queue* queue) { delete queue; }

int32_t log_queue_push(producer_queue* queue, void* item) {
  std::lock_guard<std::mutex> lock(queue->mutex);
  if (queue->pushed - queue->popped == queue->capacity) return -1;
  queue->data[static_cast<size_t>(queue->pushed % queue->capacity)] = item;
  ++queue->pushed;
  queue->cond.notify_one();
  return 0;
}

void* log_queue_pop(producer_queue* queue) {
  std::lock_guard<std::mutex> lock(queue->mutex);
  return PopLocked(queue);
}

void* log_queue_trypop(producer_queue* queue, int32_t wait_ms) {
  std::unique_lock<std::mutex> lock(queue->mutex);
  if (queue->pushed == queue->popped) queue->cond.wait_for(lock, std::chrono::milliseconds(wait_ms));
  return PopLocked(queue);
}

int64_t log_queue_size(producer_queue* queue) {
  std::lock_guard<std::mutex> lock(queue->mutex);
  return queue->pushed - queue->popped;
}

bool log_queue_isfull(producer_queue* queue) {
  std::lock_guard<std::mutex> lock(queue->mutex);
  return queue->pushed - queue->popped == queue->capacity;
}
