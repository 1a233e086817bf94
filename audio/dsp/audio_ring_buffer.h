// A ring of fixed-size elements (PCM records, sample planes, speaker bytes). Not thread-safe:
// owners hold their own lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct AudioRingBuffer {
  size_t read_pos;
  size_t write_pos;
  size_t element_count;
  size_t element_size;
  // 0: the writer is in the reader's lap; 1: one lap ahead.
  int wrap;
  uint8_t* data;
};

// -1 when handle is missing, a size is 0 or memory runs out; else 0 and *handle set (not yet
// initialised: call AudioRingBuffer_Init).
int AudioRingBuffer_Create(AudioRingBuffer** handle, size_t element_count, size_t element_size);
// Positions 0, wrap 0, data zeroed; -1 without a ring.
int AudioRingBuffer_Init(AudioRingBuffer* ring);
int AudioRingBuffer_Free(AudioRingBuffer* ring);

// Takes up to count elements. *data_ptr points into the ring when they lie contiguously, else
// into copy_buffer (room for count elements) where they were gathered. Returns the number taken;
// 0 when an argument is missing.
size_t AudioRingBuffer_Read(AudioRingBuffer* ring, void** data_ptr, void* copy_buffer, size_t count);
// Moves the read position by n, clamped to -(available to write)..(available to read); returns
// the distance moved.
int AudioRingBuffer_MoveReadPtr(AudioRingBuffer* ring, int n);
// Copies in up to count elements; returns the number taken (0 without ring or data).
size_t AudioRingBuffer_Write(AudioRingBuffer* ring, const void* data, size_t count);
size_t AudioRingBuffer_AvailableRead(const AudioRingBuffer* ring);
size_t AudioRingBuffer_AvailableWrite(const AudioRingBuffer* ring);
// Overwrites n elements from index start on, wrapping at the element count; positions stay.
// Returns the number written (0 on a bad argument).
size_t AudioRingBuffer_WriteAt(AudioRingBuffer* ring, size_t start, size_t n, const void* data);
