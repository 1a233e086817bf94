// Element-agnostic ring buffer of the echo canceller. A null buffer answers 0 everywhere.
#pragma once

#include <stddef.h>

struct ApmRingBuffer;

// Null for a zero argument or a failed allocation.
ApmRingBuffer* ApmRing_Create(size_t element_count, size_t element_size);
// Positions 0, same wrap, data zeroed.
void ApmRing_Init(ApmRingBuffer* ring);
void ApmRing_Free(ApmRingBuffer* ring);
// Reads up to count elements. With data_ptr, contiguous elements are not copied: *data_ptr points
// into the buffer; elements that wrap are copied to dest and *data_ptr points at dest.
size_t ApmRing_Read(ApmRingBuffer* ring, void** data_ptr, void* dest, size_t count);
size_t ApmRing_Write(ApmRingBuffer* ring, const void* src, size_t count);
// Moves the read position by count (clamped to what can be stepped over); returns the move.
long ApmRing_MoveReadPos(ApmRingBuffer* ring, long count);
size_t ApmRing_AvailableRead(const ApmRingBuffer* ring);
size_t ApmRing_AvailableWrite(const ApmRingBuffer* ring);
