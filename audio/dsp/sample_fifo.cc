/*
 * Linear FIFOs append at count and, on removal, shift what is left back to slot 0, so a read also
 * pays for moving the remainder. The ring moves only its indexes: both advance before the slot is
 * touched, so read names the last slot taken and write the last one filled. Short reads either pad
 * with zeros or refuse and leave the held samples alone.
 */
#include "audio/dsp/sample_fifo.h"

#include <string.h>

namespace {

// Callers have already turned away n <= 0. With 5 held and n = 2, slots 2 to 4 move to 0 to 2 and
// count becomes 3; n = 5 or more just empties the store.
template <typename T>
void DropFront(T* values, int32_t* count, int n) {
  if (n >= *count) {
    *count = 0;
    return;
  }
  memmove(values, values + n, static_cast<size_t>(*count - n) * sizeof(T));
  *count -= n;
}

}  // namespace

void SampleFifo_Clear(SampleFifo* fifo) { memset(fifo->samples, 0, sizeof(fifo->samples)); }
void SampleFifo_Clear(SampleRing* ring) { memset(ring->slots, 0, sizeof(ring->slots)); }

void SampleFifo_Write(SampleFifo* fifo, const int16_t* samples, int n) {
  if (n <= 0) return;
  int room = kSampleFifoSlots - fifo->count;
  int take = n < room ? n : room;
  if (take <= 0) return;
  memcpy(fifo->samples + fifo->count, samples, static_cast<size_t>(take) * sizeof(int16_t));
  fifo->count += take;
}

int SampleFifo_Read(SampleFifo* fifo, int16_t* out, int n) {
  if (n <= 0) return 0;
  int held = fifo->count < n ? fifo->count : n;
  memcpy(out, fifo->samples, static_cast<size_t>(held) * sizeof(int16_t));
  memset(out + held, 0, static_cast<size_t>(n - held) * sizeof(int16_t));
  DropFront(fifo->samples, &fifo->count, n);
  return n - held;
}

int SampleFifo_ReadExact(SampleFifo* fifo, int16_t* out, int n) {
  if (n <= 0) return 1;
  if (fifo->count < n) return 0;
  memcpy(out, fifo->samples, static_cast<size_t>(n) * sizeof(int16_t));
  DropFront(fifo->samples, &fifo->count, n);
  return 1;
}

void SampleRing_Write(SampleRing* ring, const int16_t* samples, int n) {
  for (int i = 0; i < n; ++i) {
    // Write may not catch up with read, since equal indexes mean empty: with read at 0 and write
    // at 52809, next wraps to 0 and the remaining samples are dropped.
    int next = (ring->write + 1) % kSampleFifoSlots;
    if (next == ring->read) return;
    ring->write = next;
    ring->slots[next] = samples[i];
  }
}

int SampleRing_Held(const SampleRing* ring) {
  // The added size keeps the dividend from going negative after a wrap: read 52800 and write 5
  // give 15.
  return (ring->write - ring->read + kSampleFifoSlots) % kSampleFifoSlots;
}

int SampleRing_Read(SampleRing* ring, int16_t* out, int n) {
  int missing = 0;
  for (int i = 0; i < n; ++i) {
    if (ring->read == ring->write) {
      out[i] = 0;
      ++missing;
      continue;
    }
    ring->read = (ring->read + 1) % kSampleFifoSlots;
    out[i] = ring->slots[ring->read];
  }
  return missing;
}

int SampleRing_ReadExact(SampleRing* ring, int16_t* out, int n) {
  if (n <= 0) return 1;
  if (SampleRing_Held(ring) < n) return 0;
  SampleRing_Read(ring, out, n);
  return 1;
}

int SampleRing_ReadOrSilence(SampleRing* ring, int16_t* out, int n) {
  if (n <= 0) return 1;
  // Tested before reading, so too few samples stay in the ring for a later call.
  if (SampleRing_Held(ring) < n) {
    memset(out, 0, static_cast<size_t>(n) * sizeof(int16_t));
    return 0;
  }
  SampleRing_Read(ring, out, n);
  return 1;
}

void IntFifo_Clear(IntFifo* fifo) { memset(fifo->values, 0, sizeof(fifo->values)); }

void IntFifo_Write(IntFifo* fifo, const int32_t* values, int n) {
  if (n <= 0) return;
  int room = kIntFifoSlots - fifo->count;
  int take = n < room ? n : room;
  if (take <= 0) return;
  memcpy(fifo->values + fifo->count, values, static_cast<size_t>(take) * sizeof(int32_t));
  fifo->count += take;
}

void IntFifo_Consume(IntFifo* fifo, int n) {
  if (n <= 0) return;
  DropFront(fifo->values, &fifo->count, n);
}
