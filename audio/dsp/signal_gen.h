// A test-signal generator: Gaussian or uniform noise from a seeded 2^20 congruential generator,
// a sine or a chirp, written or added to 16-bit mono or interleaved stereo samples.
#pragma once

#include <stdint.h>

enum SignalGenType {
  kSignalGaussianNoise = 0,
  kSignalUniformNoise = 1,
  kSignalSine = 8,
  kSignalChirp = 9,
};

// A 200-byte state block (DspBlock_Reset clears exactly that much).
struct SignalGen {
  int32_t noise_state;
  int32_t counter;
  float phase;
  int32_t phase_initialised;
  float amplitude;
  double step;
  int32_t type;
  float level_db;
  float frequency;
  // Start phase for the sine; chirp length in seconds.
  float param;
  int32_t sample_rate;
  // 1 mono; anything else interleaved stereo.
  int32_t channels;
  uint8_t reserved[144];
};
static_assert(sizeof(SignalGen) == 200, "the generator is one 200-byte state block");

// Seed 13579, every other byte 0.
void DspBlock_Reset(SignalGen* block);
// Amplitude (and step) from type, level, frequency, param and rate; other types change nothing.
void SignalGen_Setup(SignalGen* gen);
// total samples (frames x channels); input may be null (then the signal alone is written).
void SignalGen_Process(SignalGen* gen, const int16_t* input, int total, int16_t* output);
