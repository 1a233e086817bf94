// Fixed sample stores of the DSP code: a linear FIFO and a ring of 16-bit samples, and a FIFO of
// 32-bit values. No locks, no allocation: callers own and serialise them.
#pragma once

#include <stdint.h>

constexpr int kSampleFifoSlots = 52810;
constexpr int kIntFifoSlots = 500;

// Held samples always start at slot 0. The owner empties it by setting count to 0.
struct SampleFifo {
  int16_t samples[kSampleFifoSlots];
  int32_t count;
};

// Empty when read == write; a write first advances the write index, so at most 52809 samples
// are held. The owner empties it by setting both indexes to 0.
struct SampleRing {
  int16_t slots[kSampleFifoSlots];
  int32_t read;
  int32_t write;
};

struct IntFifo {
  int32_t values[kIntFifoSlots];
  int32_t count;
};

// Zeroes the sample slots; count and indexes stay.
void SampleFifo_Clear(SampleFifo* fifo);
void SampleFifo_Clear(SampleRing* ring);

// Appends up to n samples while there is room; the rest is dropped.
void SampleFifo_Write(SampleFifo* fifo, const int16_t* samples, int n);
// out[i] = held sample i, 0 past the held ones; removes n. Returns the number of zeros given.
int SampleFifo_Read(SampleFifo* fifo, int16_t* out, int n);
// 1 and the n oldest out when at least n are held; else 0 and nothing changes.
int SampleFifo_ReadExact(SampleFifo* fifo, int16_t* out, int n);

void SampleRing_Write(SampleRing* ring, const int16_t* samples, int n);
// Returns the number of missing samples (given as 0).
int SampleRing_Read(SampleRing* ring, int16_t* out, int n);
int SampleRing_ReadExact(SampleRing* ring, int16_t* out, int n);
// As ReadExact, but with too few samples out receives n zeros (result 0).
int SampleRing_ReadOrSilence(SampleRing* ring, int16_t* out, int n);
int SampleRing_Held(const SampleRing* ring);

void IntFifo_Clear(IntFifo* fifo);
void IntFifo_Write(IntFifo* fifo, const int32_t* values, int n);
void IntFifo_Consume(IntFifo* fifo, int n);
