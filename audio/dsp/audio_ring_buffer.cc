/*
 * A queue of fixed-size elements in circular storage, with a read position, a write position and a
 * wrap flag. Equal positions mean empty when wrap is 0 and full when it is 1, so the whole
 * capacity is usable. Write sets the flag on passing the end and MoveReadPtr clears it when
 * reading does the same. Nothing here locks, so callers on different threads must synchronise
 * themselves.
 */
#include "audio/dsp/audio_ring_buffer.h"

#include <stdlib.h>
#include <string.h>

#include <new>

int AudioRingBuffer_Create(AudioRingBuffer** handle, size_t element_count, size_t element_size) {
  if (!handle) return -1;
  *handle = nullptr;
  // The division catches sizes whose product would overflow and make malloc return too small a
  // block.
  if (element_count == 0 || element_size == 0 || element_count > SIZE_MAX / element_size) return -1;
  auto* ring = new (std::nothrow) AudioRingBuffer();
  if (!ring) return -1;
  ring->data = static_cast<uint8_t*>(malloc(element_count * element_size));
  if (!ring->data) {
    delete ring;
    return -1;
  }
  ring->element_count = element_count;
  ring->element_size = element_size;
  *handle = ring;
  return 0;
}

// Create leaves the allocated storage uncleared; this zeroes it and makes the ring empty.
int AudioRingBuffer_Init(AudioRingBuffer* ring) {
  if (!ring) return -1;
  ring->read_pos = 0;
  ring->write_pos = 0;
  ring->wrap = 0;
  memset(ring->data, 0, ring->element_count * ring->element_size);
  return 0;
}

int AudioRingBuffer_Free(AudioRingBuffer* ring) {
  if (!ring) return -1;
  free(ring->data);
  delete ring;
  return 0;
}

size_t AudioRingBuffer_AvailableRead(const AudioRingBuffer* ring) {
  if (!ring) return 0;
  // With 8 elements, write_pos 2, read_pos 6 and wrap set, this gives 4; the unsigned difference
  // wraps below zero and the added count brings it back.
  return ring->write_pos - ring->read_pos + (ring->wrap ? ring->element_count : 0);
}

size_t AudioRingBuffer_AvailableWrite(const AudioRingBuffer* ring) {
  if (!ring) return 0;
  return ring->element_count - AudioRingBuffer_AvailableRead(ring);
}

// A negative n steps back over elements already read, at most as many as are writable, so it
// cannot pass the write position. The step actually taken is returned.
int AudioRingBuffer_MoveReadPtr(AudioRingBuffer* ring, int n) {
  if (!ring) return 0;
  const long readable = static_cast<long>(AudioRingBuffer_AvailableRead(ring));
  const long writable = static_cast<long>(AudioRingBuffer_AvailableWrite(ring));
  long step = n;
  if (step > readable) step = readable;
  if (step < -writable) step = -writable;
  const long count = static_cast<long>(ring->element_count);
  long pos = static_cast<long>(ring->read_pos) + step;
  if (pos >= count) {
    pos -= count;
    ring->wrap = 0;
  } else if (pos < 0) {
    pos += count;
    ring->wrap = 1;
  }
  ring->read_pos = static_cast<size_t>(pos);
  return static_cast<int>(step);
}

size_t AudioRingBuffer_Read(AudioRingBuffer* ring, void** data_ptr, void* copy_buffer, size_t count) {
  if (!ring || !data_ptr || !copy_buffer) return 0;
  const size_t n = count < AudioRingBuffer_AvailableRead(ring) ? count : AudioRingBuffer_AvailableRead(ring);
  const size_t size = ring->element_size;
  const size_t margin = ring->element_count - ring->read_pos;
  // A run that does not cross the end is handed out in place, without a copy. Its elements count
  // as writable once the read position moves, so a later Write may overwrite them.
  if (n <= margin) {
    *data_ptr = ring->data + ring->read_pos * size;
  } else {
    auto* out = static_cast<uint8_t*>(copy_buffer);
    memcpy(out, ring->data + ring->read_pos * size, margin * size);
    memcpy(out + margin * size, ring->data, (n - margin) * size);
    *data_ptr = copy_buffer;
  }
  AudioRingBuffer_MoveReadPtr(ring, static_cast<int>(n));
  return n;
}

size_t AudioRingBuffer_Write(AudioRingBuffer* ring, const void* data, size_t count) {
  if (!ring || !data) return 0;
  const size_t writable = AudioRingBuffer_AvailableWrite(ring);
  const size_t n = count < writable ? count : writable;
  const size_t size = ring->element_size;
  const size_t margin = ring->element_count - ring->write_pos;
  const auto* in = static_cast<const uint8_t*>(data);
  // Reaching the end exactly also wraps: with 8 elements, write_pos 6 and n = 2, the second copy
  // is empty, write_pos becomes 0 and wrap 1.
  if (n >= margin) {
    memcpy(ring->data + ring->write_pos * size, in, margin * size);
    memcpy(ring->data, in + margin * size, (n - margin) * size);
    ring->write_pos = n - margin;
    ring->wrap = 1;
  } else {
    memcpy(ring->data + ring->write_pos * size, in, n * size);
    ring->write_pos += n;
  }
  return n;
}

// Overwrites storage at an absolute index and leaves both positions and the flag alone, so the
// readable amount does not change. With 8 elements, start 6 and n = 4, two go to the end and two
// to the front.
size_t AudioRingBuffer_WriteAt(AudioRingBuffer* ring, size_t start, size_t n, const void* data) {
  if (!ring || !data || start >= ring->element_count || n > ring->element_count) return 0;
  const size_t size = ring->element_size;
  const auto* in = static_cast<const uint8_t*>(data);
  const size_t first = n < ring->element_count - start ? n : ring->element_count - start;
  memcpy(ring->data + start * size, in, first * size);
  memcpy(ring->data, in + first * size, (n - first) * size);
  return n;
}
