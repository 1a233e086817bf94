/*
 * Runs a sparse FIR filter over consecutive blocks as if they were one stream. Creation sizes a
 * history for the longest delay; a filter call reads it for samples before the block, then
 * refreshes it from the block's end. Both filter forms share that history, so either may follow
 * the other. Input and output must not overlap, because the history is taken from the input after
 * the output is written.
 */
#include "audio_processing/common/sparse_fir_filter.h"

#include <stdlib.h>
#include <string.h>

#include "audio_processing/checks/checks.h"

struct SparseFirFilter {
  size_t sparsity;
  size_t offset;
  size_t count;
  float* coefficients;
  size_t state_length;
  float* state;
};

SparseFirFilter* SparseFir_Create(const float* coefficients, size_t count, size_t sparsity, size_t offset) {
  size_t num_nonzero_coeffs = count;
  APM_CHECK_GE(num_nonzero_coeffs, 1u);
  APM_CHECK_GE(sparsity, 1u);
  SparseFirFilter* f = static_cast<SparseFirFilter*>(calloc(1, sizeof(SparseFirFilter)));
  if (!f) return nullptr;
  f->sparsity = sparsity;
  f->offset = offset;
  f->count = count;
  // The oldest sample needed lies this far before the current one: 3 taps, sparsity 4 and offset 2
  // keep 10 samples.
  f->state_length = sparsity * (count - 1) + offset;
  f->coefficients = static_cast<float*>(malloc(count * sizeof(float)));
  // A single tap without offset needs no history; one element is still allocated so that null can
  // only mean failure.
  f->state = static_cast<float*>(calloc(f->state_length ? f->state_length : 1, sizeof(float)));
  if (!f->coefficients || !f->state) {
    // calloc left unset pointers null, so a half-built filter can be freed here.
    SparseFir_Destroy(f);
    return nullptr;
  }
  memcpy(f->coefficients, coefficients, count * sizeof(float));
  return f;
}

void SparseFir_Destroy(SparseFirFilter* filter) {
  if (!filter) return;
  free(filter->coefficients);
  free(filter->state);
  free(filter);
}

namespace {

inline float Sample(const SparseFirFilter* f, const float* in, long k) {
  // Negative k counts back from the block start: with 10 kept samples, k = -1 reads state[9] and k
  // = -10 reads state[0].
  return k >= 0 ? in[k] : f->state[static_cast<long>(f->state_length) + k];
}

void KeepState(SparseFirFilter* f, const float* in, size_t length) {
  size_t s = f->state_length;
  if (s == 0) return;
  if (length >= s) {
    memcpy(f->state, in + length - s, s * sizeof(float));
  } else {
    // A short block pushes out only the oldest samples: with 10 kept and 4 new, entries 4 to 9
    // move to 0 and the new ones start at 6.
    memmove(f->state, f->state + length, (s - length) * sizeof(float));
    memcpy(f->state + s - length, in, length * sizeof(float));
  }
}

using FilterFn = void (*)(SparseFirFilter*, const float*, size_t, float*);

FilterFn ChosenFilter() {
  // Chosen once for the process; the vector form is taken where the CPU has wide registers.
#if defined(__aarch64__) || defined(__SSE2__)
  return &SparseFir_FilterVector;
#else
  return &SparseFir_FilterPlain;
#endif
}

}  // namespace

void SparseFir_FilterPlain(SparseFirFilter* f, const float* in, size_t length, float* out) {
  for (size_t i = 0; i < length; ++i) {
    float acc = 0.0f;
    for (size_t j = 0; j < f->count; ++j) {
      long k = static_cast<long>(i) - static_cast<long>(f->offset) - static_cast<long>(j * f->sparsity);
      acc += f->coefficients[j] * Sample(f, in, k);
    }
    out[i] = acc;
  }
  KeepState(f, in, length);
}

// Four outputs at a time, each summed over the taps in the same order as the plain form, so the
// results are equal to the bit.
void SparseFir_FilterVector(SparseFirFilter* f, const float* in, size_t length, float* out) {
  typedef float v4 __attribute__((vector_size(16)));
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    v4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
    for (size_t j = 0; j < f->count; ++j) {
      long k = static_cast<long>(i) - static_cast<long>(f->offset) - static_cast<long>(j * f->sparsity);
      v4 x = {Sample(f, in, k), Sample(f, in, k + 1), Sample(f, in, k + 2), Sample(f, in, k + 3)};
      float c = f->coefficients[j];
      v4 cv = {c, c, c, c};
      acc += cv * x;
    }
    memcpy(out + i, &acc, sizeof(acc));
  }
  // The last length % 4 outputs go singly, since a full vector would run past the block's end.
  for (; i < length; ++i) {
    float acc = 0.0f;
    for (size_t j = 0; j < f->count; ++j) {
      long k = static_cast<long>(i) - static_cast<long>(f->offset) - static_cast<long>(j * f->sparsity);
      acc += f->coefficients[j] * Sample(f, in, k);
    }
    out[i] = acc;
  }
  KeepState(f, in, length);
}

void SparseFir_Filter(SparseFirFilter* filter, const float* in, size_t length, float* out) {
  static const FilterFn fn = ChosenFilter();
  fn(filter, in, length, out);
}
