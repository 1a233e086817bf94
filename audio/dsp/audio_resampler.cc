/*
 * Converts 16-bit blocks between fixed rates by weighting four neighbouring input samples for each
 * output. Init or Reset picks the rate pair; Process places the block behind eight kept samples,
 * rebuilds the table of positions and weights when the block length changes, and runs the filter.
 * Output positions restart with each block, so blocks of equal length share one table. The history
 * carries over, so one state must serve one stream.
 */
#include "audio/dsp/audio_resampler.h"

#include <math.h>
#include <string.h>

#include <new>

#include "audio/dsp/conf_log.h"

namespace {

struct RatePair {
  float in_khz;
  float out_khz;
};

// Indexed by mode; mode 11 (copy) and 0 have no pair.
const RatePair kRates[34] = {
    {0.f, 0.f},     {8.f, 48.f},     {48.f, 8.f},     {16.f, 48.f},    {48.f, 16.f},
    {32.f, 48.f},   {48.f, 32.f},    {44.1f, 48.f},   {48.f, 44.1f},   {24.f, 48.f},
    {48.f, 24.f},   {0.f, 0.f},      {8.f, 44.1f},    {44.1f, 8.f},    {11.025f, 44.1f},
    {44.1f, 11.025f}, {12.f, 44.1f}, {44.1f, 12.f},   {16.f, 44.1f},   {44.1f, 16.f},
    {24.f, 44.1f},  {44.1f, 24.f},   {32.f, 44.1f},   {44.1f, 32.f},   {22.05f, 44.1f},
    {44.1f, 22.05f}, {64.f, 44.1f},  {44.1f, 64.f},   {88.2f, 44.1f},  {44.1f, 88.2f},
    {96.f, 44.1f},  {44.1f, 96.f},   {16.f, 32.f},    {32.f, 16.f},
};

// Only modes above 33 become copy; 0 and negative modes are kept and are reported later by
// Process.
int CheckedMode(int mode) {
  if (mode > 33) {
    ConfLog("[audio]:[rasample] do not support iMode %d \n", mode);
    return kResampleCopy;
  }
  return mode;
}

void SetMode(AudioResampler* state, int mode) {
  state->mode = mode;
  RatePair pair = (mode >= 0 && mode <= 33) ? kRates[mode] : RatePair{0.f, 0.f};
  state->in_khz = pair.in_khz;
  state->out_khz = pair.out_khz;
}

// Keys' cubic convolution kernel with a = -0.75, for 0 <= x < 2.
float Kernel(float x) {
  if (x < 1.f) return 1.25f * x * x * x - 2.25f * x * x + 1.f;
  return -0.75f * x * x * x + 3.75f * x * x - 6.f * x + 3.f;
}

int16_t ToQ13(float w) { return static_cast<int16_t>(lroundf(w * 8192.f)); }

void BuildTable(AudioResampler* state, float r, int out_count) {
  for (int j = 0; j < out_count; ++j) {
    // Sample centres are aligned: from 16 to 32 kHz r is 0.5, so j = 0 gives p = -0.25, d = -1 and
    // f = 0.75.
    float p = r * (static_cast<float>(j) + 0.5f) - 0.5f;
    float d = floorf(p);
    float f = p - d;
    float w1 = Kernel(1.f + f);
    float w2 = Kernel(f);
    float w3 = Kernel(1.f - f);
    // Taking the remainder makes the weights sum to 1 before rounding, so a constant signal keeps
    // its level.
    float w4 = 1.f - w1 - w2 - w3;
    int16_t* row = state->table + j * 5;
    row[0] = static_cast<int16_t>(d);
    row[1] = ToQ13(w1);
    row[2] = ToQ13(w2);
    row[3] = ToQ13(w3);
    row[4] = ToQ13(w4);
  }
  state->table_valid = 1;
}

}  // namespace

bool AudioResampler_ModeRates(int mode, float* in_khz, float* out_khz) {
  if (mode < 1 || mode > 33 || mode == kResampleCopy) return false;
  *in_khz = kRates[mode].in_khz;
  *out_khz = kRates[mode].out_khz;
  return true;
}

AudioResampler* AudioResampler_Init(int mode) {
  mode = CheckedMode(mode);
  auto* state = new (std::nothrow) AudioResampler();
  if (!state) return nullptr;
  SetMode(state, mode);
  return state;
}

int AudioResampler_Reset(AudioResampler* state, int mode) {
  if (!state) return -1;
  mode = CheckedMode(mode);
  // This also clears table_valid; otherwise a table for the old rates would be reused when the
  // block length stayed the same.
  memset(state, 0, sizeof(*state));
  SetMode(state, mode);
  return 0;
}

void AudioResampler_Release(AudioResampler* state) { delete state; }

int AudioResampler_Process(AudioResampler* state, const int16_t* in, int16_t* out, int in_count,
                           int* out_count) {
  if (!state || !out_count || (in_count > 0 && (!in || !out))) return -1;
  const int mode = state->mode;
  if (mode == kResampleCopy) {
    if (in_count < 0) in_count = 0;
    if (in_count > 0 && in != out) memmove(out, in, static_cast<size_t>(in_count) * sizeof(int16_t));
    *out_count = in_count;
    return 0;
  }
  if (mode < 1 || mode > 33) {
    ConfLog("[audio]:[resample]not support this resample mode %d,\n", mode);
    return 0;
  }
  const float r = state->in_khz / state->out_khz;
  const int n = in_count;
  const int m = n > 0 ? static_cast<int>(static_cast<float>(n) / r) : 0;
  // Checked before the history changes, so a refused block leaves the stream's state as it was.
  if (n < 0 || n > kResamplerMaxInput || m > kResamplerMaxOutput) {
    // Larger blocks would run past the history or the table.
    ConfLog("[audio]:[resample] block of %d samples is too long for mode %d\n", n, mode);
    *out_count = 0;
    return 0;
  }
  // Keep the last samples of the previous block in front of the new one.
  const int prev = state->last_input_count > 0 ? state->last_input_count : 0;
  // After 480 samples this moves history[480..487], the block's last eight, to the front. After 3
  // it moves history[3..10], older kept samples plus the new ones; those ranges overlap, hence
  // memmove.
  memmove(state->history, state->history + prev, kResamplerKeep * sizeof(int16_t));
  if (n > 0) memcpy(state->history + kResamplerKeep, in, static_cast<size_t>(n) * sizeof(int16_t));

  if (n != state->last_input_count) {
    state->table_valid = 0;
    state->last_input_count = n;
  }
  if (!state->table_valid) BuildTable(state, r, m);

  const int16_t* x = state->history + kResamplerKeep;
  for (int j = 0; j < m; ++j) {
    const int16_t* row = state->table + j * 5;
    const int d = row[0];
    // The taps read four samples late, which keeps them within received input. The lowest d is -1,
    // so the earliest read is x[-6], inside the kept eight. Adding 4096, half of 8192, rounds the
    // shift.
    int32_t sum = row[1] * x[d - 5] + row[2] * x[d - 4] + row[3] * x[d - 3] + row[4] * x[d - 2] + 4096;
    int16_t v;
    // The bound is -32768 * 8192. The upper side is clamped after the shift: a sum of 268435456
    // gives 32768 and becomes 32767.
    if (sum < -268435456) {
      v = -32768;
    } else {
      int32_t s = sum >> 13;
      v = static_cast<int16_t>(s > 32767 ? 32767 : s);
    }
    out[j] = v;
  }
  *out_count = m;
  return 0;
}
