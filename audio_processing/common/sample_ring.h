// Fixed ring of 16-bit samples that absorbs calls whose length differs from the block length.
#pragma once

#include <stdint.h>

constexpr int kSampleRingSlots = 52810;

// Empty when read == write; a write first advances the write index, so at most
// kSampleRingSlots - 1 samples are held.
struct SampleRing {
  int16_t slots[kSampleRingSlots];
  int32_t read;
  int32_t write;
};

void SampleRing_Reset(SampleRing* ring);
int SampleRing_Held(const SampleRing* ring);
// Stores up to n samples; those that do not fit are dropped.
void SampleRing_Write(SampleRing* ring, const int16_t* samples, int n);
// 1 with the n oldest samples in out when at least n are held; else 0 and nothing changes.
int SampleRing_ReadExact(SampleRing* ring, int16_t* out, int n);
// As ReadExact, but out receives n zeros when too few are held.
int SampleRing_ReadOrSilence(SampleRing* ring, int16_t* out, int n);
