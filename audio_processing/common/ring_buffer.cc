#include "audio_processing/common/ring_buffer.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {
enum Wrap { kSameWrap, kDiffWrap };
}  // namespace

struct ApmRingBuffer {
  size_t read_pos;
  size_t write_pos;
  size_t element_count;
  size_t element_size;
  Wrap rw_wrap;
  uint8_t* data;
};

ApmRingBuffer* ApmRing_Create(size_t element_count, size_t element_size) {
  if (element_count == 0 || element_size == 0) return nullptr;
  if (element_count > SIZE_MAX / element_size) return nullptr;
  ApmRingBuffer* ring = static_cast<ApmRingBuffer*>(malloc(sizeof(ApmRingBuffer)));
  if (!ring) return nullptr;
  ring->data = static_cast<uint8_t*>(malloc(element_count * element_size));
  if (!ring->data) {
    free(ring);
    return nullptr;
  }
  ring->element_count = element_count;
  ring->element_size = element_size;
  ApmRing_Init(ring);
  return ring;
}

void ApmRing_Init(ApmRingBuffer* ring) {
  if (!ring) return;
  ring->read_pos = 0;
  ring->write_pos = 0;
  ring->rw_wrap = kSameWrap;
  memset(ring->data, 0, ring->element_count * ring->element_size);
}

void ApmRing_Free(ApmRingBuffer* ring) {
  if (!ring) return;
  free(ring->data);
  free(ring);
}

size_t ApmRing_AvailableRead(const ApmRingBuffer* ring) {
  if (!ring) return 0;
  if (ring->rw_wrap == kSameWrap) return ring->write_pos - ring->read_pos;
  return ring->element_count - ring->read_pos + ring->write_pos;
}

size_t ApmRing_AvailableWrite(const ApmRingBuffer* ring) {
  if (!ring) return 0;
  return ring->element_count - ApmRing_AvailableRead(ring);
}

size_t ApmRing_Write(ApmRingBuffer* ring, const void* src, size_t count) {
  if (!ring || !src) return 0;
  size_t free_elements = ApmRing_AvailableWrite(ring);
  size_t n = count < free_elements ? count : free_elements;
  const uint8_t* bytes = static_cast<const uint8_t*>(src);
  size_t first = n;
  if (ring->write_pos + n >= ring->element_count) {
    first = ring->element_count - ring->write_pos;
    memcpy(ring->data + ring->write_pos * ring->element_size, bytes, first * ring->element_size);
    ring->write_pos = 0;
    ring->rw_wrap = kDiffWrap;
  } else {
    memcpy(ring->data + ring->write_pos * ring->element_size, bytes, first * ring->element_size);
    ring->write_pos += first;
    return n;
  }
  memcpy(ring->data, bytes + first * ring->element_size, (n - first) * ring->element_size);
  ring->write_pos = n - first;
  return n;
}

size_t ApmRing_Read(ApmRingBuffer* ring, void** data_ptr, void* dest, size_t count) {
  if (!ring) return 0;
  size_t avail = ApmRing_AvailableRead(ring);
  size_t n = count < avail ? count : avail;
  size_t first = n;
  size_t second = 0;
  if (ring->read_pos + n > ring->element_count) {
    first = ring->element_count - ring->read_pos;
    second = n - first;
  }
  uint8_t* at = ring->data + ring->read_pos * ring->element_size;
  if (second > 0) {
    if (dest) {
      memcpy(dest, at, first * ring->element_size);
      memcpy(static_cast<uint8_t*>(dest) + first * ring->element_size, ring->data, second * ring->element_size);
    }
    if (data_ptr) *data_ptr = dest;
  } else if (data_ptr) {
    *data_ptr = at;
  } else if (dest) {
    memcpy(dest, at, n * ring->element_size);
  }
  ApmRing_MoveReadPos(ring, static_cast<long>(n));
  return n;
}

long ApmRing_MoveReadPos(ApmRingBuffer* ring, long count) {
  if (!ring) return 0;
  long free_elements = static_cast<long>(ApmRing_AvailableWrite(ring));
  long readable = static_cast<long>(ApmRing_AvailableRead(ring));
  if (count > readable) count = readable;
  if (count < -free_elements) count = -free_elements;
  long pos = static_cast<long>(ring->read_pos) + count;
  long size = static_cast<long>(ring->element_count);
  if (pos > size) {
    pos -= size;
    ring->rw_wrap = kSameWrap;
  }
  if (pos < 0) {
    pos += size;
    ring->rw_wrap = kDiffWrap;
  }
  ring->read_pos = static_cast<size_t>(pos);
  return count;
}
