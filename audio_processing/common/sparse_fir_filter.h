// FIR filter whose nonzero taps lie every `sparsity` samples after an `offset` delay.
#pragma once

#include <stddef.h>

struct SparseFirFilter;

// Coefficients are copied. The sizes are the caller's constants: a count or sparsity of 0 is a
// programming error and fails a check.
SparseFirFilter* SparseFir_Create(const float* coefficients, size_t count, size_t sparsity, size_t offset);
void SparseFir_Destroy(SparseFirFilter* filter);
// out[i] = sum_j c[j] * x(i - offset - j * sparsity), earlier samples from the kept state.
void SparseFir_Filter(SparseFirFilter* filter, const float* in, size_t length, float* out);

// The two forms behind SparseFir_Filter; they give equal results. The one in use is chosen once.
void SparseFir_FilterPlain(SparseFirFilter* filter, const float* in, size_t length, float* out);
void SparseFir_FilterVector(SparseFirFilter* filter, const float* in, size_t length, float* out);
