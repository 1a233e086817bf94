// A bounded FIFO of pointers with its own lock and condition.
#pragma once

#include <stdint.h>

#include <vector>

#include "base/thread/mutex.h"

struct producer_queue {
  Mutex mutex;
  CondVar cond;
  int64_t capacity = 0;  // fixed once made
  std::vector<void*> data PXNE_GUARDED_BY(mutex);
  int64_t pushed PXNE_GUARDED_BY(mutex) = 0;
  int64_t popped PXNE_GUARDED_BY(mutex) = 0;
};

producer_queue* log_queue_create(int32_t capacity);
void log_queue_destroy(producer_queue* queue);
// -1 when full.
int32_t log_queue_push(producer_queue* queue, void* item);
void* log_queue_pop(producer_queue* queue);
// Waits up to wait_ms while empty.
void* log_queue_trypop(producer_queue* queue, int32_t wait_ms);
int64_t log_queue_size(producer_queue* queue);
bool log_queue_isfull(producer_queue* queue);
