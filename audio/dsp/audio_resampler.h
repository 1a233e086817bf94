// A 4-tap cubic (Keys, a = -0.75) sample-rate converter for 16-bit mono blocks, with 33 fixed
// rate pairs. One state per plane; blocks are processed strictly in order.
#pragma once

#include <stdint.h>

// Input kHz -> output kHz.
enum ResampleMode {
  kResample8To48 = 1,
  kResample48To8 = 2,
  kResample16To48 = 3,
  kResample48To16 = 4,
  kResample32To48 = 5,
  kResample48To32 = 6,
  kResample44To48 = 7,
  kResample48To44 = 8,
  kResample24To48 = 9,
  kResample48To24 = 10,
  kResampleCopy = 11,
  kResample8To44 = 12,
  kResample44To8 = 13,
  kResample11To44 = 14,
  kResample44To11 = 15,
  kResample12To44 = 16,
  kResample44To12 = 17,
  kResample16To44 = 18,
  kResample44To16 = 19,
  kResample24To44 = 20,
  kResample44To24 = 21,
  kResample32To44 = 22,
  kResample44To32 = 23,
  kResample22To44 = 24,
  kResample44To22 = 25,
  kResample64To44 = 26,
  kResample44To64 = 27,
  kResample88To44 = 28,
  kResample44To88 = 29,
  kResample96To44 = 30,
  kResample44To96 = 31,
  kResample16To32 = 32,
  kResample32To16 = 33,
};

constexpr int kResamplerKeep = 8;
constexpr int kResamplerHistory = 2048;
constexpr int kResamplerMaxInput = kResamplerHistory - kResamplerKeep;
constexpr int kResamplerMaxOutput = 1024;

struct AudioResampler {
  int32_t last_input_count;
  int32_t table_valid;
  // The last kResamplerKeep samples of the previous block, then the current block.
  int16_t history[kResamplerHistory];
  // Per output sample: the input index d, then the four Q13 weights.
  int16_t table[kResamplerMaxOutput * 5];
  float in_khz;
  float out_khz;
  int32_t mode;
};

// A mode above 33 is logged and replaced by 11 (copy). Returns a zeroed state, or nullptr when
// memory runs out.
AudioResampler* AudioResampler_Init(int mode);
// The same mode check; zeroes the state and sets the mode. -1 without a state.
int AudioResampler_Reset(AudioResampler* state, int mode);
void AudioResampler_Release(AudioResampler* state);
// Converts in_count samples; *out_count receives the number written. Mode 11 copies. An unknown
// mode is logged and leaves *out_count as it was. A block longer than kResamplerMaxInput, or one
// that would give more than kResamplerMaxOutput samples, is logged and gives 0 samples. Returns 0
// (-1 without a state or pointers).
int AudioResampler_Process(AudioResampler* state, const int16_t* in, int16_t* out, int in_count,
                           int* out_count);

// The rate pair of a mode in kHz; false for copy and unknown modes.
bool AudioResampler_ModeRates(int mode, float* in_khz, float* out_khz);
