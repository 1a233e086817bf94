#include "audio_processing/common/sample_ring.h"

#include <string.h>

void SampleRing_Reset(SampleRing* ring) {
  memset(ring->slots, 0, sizeof(ring->slots));
  ring->read = 0;
  ring->write = 0;
}

int SampleRing_Held(const SampleRing* ring) {
  return (ring->write - ring->read + kSampleRingSlots) % kSampleRingSlots;
}

void SampleRing_Write(SampleRing* ring, const int16_t* samples, int n) {
  for (int i = 0; i < n; ++i) {
    int next = (ring->write + 1) % kSampleRingSlots;
    if (next == ring->read) return;
    ring->write = next;
    ring->slots[next] = samples[i];
  }
}

int SampleRing_ReadExact(SampleRing* ring, int16_t* out, int n) {
  if (n <= 0) return 1;
  if (SampleRing_Held(ring) < n) return 0;
  for (int i = 0; i < n; ++i) {
    ring->read = (ring->read + 1) % kSampleRingSlots;
    out[i] = ring->slots[ring->read];
  }
  return 1;
}

int SampleRing_ReadOrSilence(SampleRing* ring, int16_t* out, int n) {
  if (SampleRing_ReadExact(ring, out, n)) return 1;
  memset(out, 0, sizeof(int16_t) * static_cast<size_t>(n));
  return 0;
}
