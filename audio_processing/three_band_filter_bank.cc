/*
 * Splits a block into three bands at a third of its rate and merges them back, as a
 * cosine-modulated polyphase bank. Creation cuts the 48-tap prototype into twelve sparse four-tap
 * filters and tabulates a cosine factor per filter and band. Analysis deals the samples out to
 * three phases, filters each phase four ways and adds the weighted results into the bands;
 * synthesis weights the bands first, then filters and interleaves. Both directions share the
 * scratch buffers, so calls on one bank must not overlap, and the filters carry history, so a
 * stream's blocks must come in order.
 */
#include "audio_processing/three_band_filter_bank.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "audio_processing/checks/checks.h"
#include "audio_processing/common/sparse_fir_filter.h"

namespace {

constexpr size_t kNumBands = 3;
constexpr size_t kSparsity = 4;
constexpr size_t kNumCoeffs = 4;
// The modulating cosines repeat every 12 samples, so the four taps of a branch, 12 apart, share
// one factor per band.
constexpr size_t kNumBranches = kNumBands * kSparsity;

// Tap r + 12 c of a 48-tap Kaiser-windowed (beta 3.5) low-pass with its cut-off at pi / 6, taps
// summing to 1. Row 11 - r is row r reversed: the prototype has linear phase.
const float kLowpassCoeffs[kNumBranches][kNumCoeffs] = {
    {-0.00047749f, -0.00496888f, 0.16547118f, 0.00425496f},
    {-0.00173287f, -0.01585778f, 0.14989004f, 0.00994113f},
    {-0.00304815f, -0.02536082f, 0.12154542f, 0.01157993f},
    {-0.00383509f, -0.02982767f, 0.08543175f, 0.00983212f},
    {-0.00346946f, -0.02587886f, 0.04760441f, 0.00607594f},
    {-0.00154717f, -0.01136076f, 0.01387458f, 0.00186353f},
    {0.00186353f, 0.01387458f, -0.01136076f, -0.00154717f},
    {0.00607594f, 0.04760441f, -0.02587886f, -0.00346946f},
    {0.00983212f, 0.08543175f, -0.02982767f, -0.00383509f},
    {0.01157993f, 0.12154542f, -0.02536082f, -0.00304815f},
    {0.00994113f, 0.14989004f, -0.01585778f, -0.00173287f},
    {0.00425496f, 0.16547118f, -0.00496888f, -0.00047749f},
};

size_t CheckedDivExact(size_t a, size_t b) {
  if (a % b != 0) {
    // Two 20-digit numbers and the text take 71 characters, so the message is not cut.
    char values[96];
    snprintf(values, sizeof(values), "\n# %zu is not evenly divisible by %zu", a, b);
    ApmCheckFailed(__FILE__, __LINE__, "a % b == 0", values);
  }
  return a / b;
}

}  // namespace

// Both buffers hold split_length floats and are scratch, rewritten for each branch; what must
// survive between blocks lives in the filters, one set per direction.
struct ThreeBandFilterBank {
  size_t split_length;
  float* in_buffer;
  float* out_buffer;
  SparseFirFilter* analysis[kNumBranches];
  SparseFirFilter* synthesis[kNumBranches];
  float dct_modulation[kNumBranches][kNumBands];
};

const float* ThreeBand_PrototypeRow(size_t row) { return row < kNumBranches ? kLowpassCoeffs[row] : nullptr; }

ThreeBandFilterBank* ThreeBand_Create(size_t length) {
  size_t split = CheckedDivExact(length, kNumBands);
  // The parentheses zero the struct, so after a failure part-way ThreeBand_Destroy finds null, not
  // garbage, in the members not yet set.
  ThreeBandFilterBank* bank = new (std::nothrow) ThreeBandFilterBank();
  if (!bank) return nullptr;
  bank->split_length = split;
  bank->in_buffer = new (std::nothrow) float[split ? split : 1]();
  bank->out_buffer = new (std::nothrow) float[split ? split : 1]();
  bool ok = bank->in_buffer && bank->out_buffer;
  for (size_t i = 0; i < kSparsity && ok; ++i) {
    for (size_t j = 0; j < kNumBands && ok; ++j) {
      size_t n = i * kNumBands + j;
      // Branch n covers full-rate delays n + 12 c, which are 3 (i + 4 c) + j: i is the filter's
      // offset in split-rate samples and j the input phase. For n = 7, i is 2 and j is 1, and tap
      // c = 1 has delay 19 = 3 x 6 + 1.
      bank->analysis[n] = SparseFir_Create(kLowpassCoeffs[n], kNumCoeffs, kSparsity, i);
      bank->synthesis[n] = SparseFir_Create(kLowpassCoeffs[n], kNumCoeffs, kSparsity, i);
      ok = bank->analysis[n] && bank->synthesis[n];
    }
  }
  if (!ok) {
    ThreeBand_Destroy(bank);
    return nullptr;
  }
  // 6.2831852 rather than full-precision 2 pi: the bands' phases are defined by it.
  for (size_t k = 0; k < kNumBranches; ++k) {
    for (size_t b = 0; b < kNumBands; ++b) {
      // Shifts the low-pass to the odd multiples of pi / 6, the band centres: 4, 12 and 20 kHz at
      // 48 kHz. For k = 2 and b = 1 the angle is pi and the factor -2.
      bank->dct_modulation[k][b] =
          static_cast<float>(2.0 * cos(6.2831852 * static_cast<double>(k) * (2 * b + 1) / kNumBranches));
    }
  }
  return bank;
}

void ThreeBand_Destroy(ThreeBandFilterBank* bank) {
  if (!bank) return;
  for (size_t n = 0; n < kNumBranches; ++n) {
    SparseFir_Destroy(bank->analysis[n]);
    SparseFir_Destroy(bank->synthesis[n]);
  }
  delete[] bank->in_buffer;
  delete[] bank->out_buffer;
  delete bank;
}

void ThreeBand_Analysis(ThreeBandFilterBank* bank, const float* in, size_t length, float* const* out) {
  if (bank->split_length != CheckedDivExact(length, kNumBands)) {
    ApmCheckFailed(__FILE__, __LINE__, "in_buffer_.size() == vantor_apm::CheckedDivExact(length, kNumBands)", nullptr);
  }
  const size_t n_split = bank->split_length;
  // The branches add into the bands, so these start from zero; as this happens before the input is
  // read, out must not overlap in.
  for (size_t b = 0; b < kNumBands; ++b) memset(out[b], 0, n_split * sizeof(float));
  for (size_t i = 0; i < kNumBands; ++i) {
    // Phase 2 first: branch i sees the samples i places before the end of each group of three.
    for (size_t k = 0; k < n_split; ++k) bank->in_buffer[k] = in[kNumBands * k + kNumBands - 1 - i];
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t n = i + j * kNumBands;
      // Each filter runs once per block, since a run also moves its history on; the four filters
      // of a phase read the same in_buffer.
      SparseFir_Filter(bank->analysis[n], bank->in_buffer, n_split, bank->out_buffer);
      for (size_t b = 0; b < kNumBands; ++b) {
        const float m = bank->dct_modulation[n][b];
        float* dst = out[b];
        for (size_t k = 0; k < n_split; ++k) dst[k] += m * bank->out_buffer[k];
      }
    }
  }
}

// Mirrors the analysis with the same factors: the bands are combined before the filter, so twelve
// filter runs serve all three bands.
void ThreeBand_Synthesis(ThreeBandFilterBank* bank, const float* const* in, size_t split_length, float* out) {
  if (bank->split_length != split_length) {
    ApmCheckFailed(__FILE__, __LINE__, "in_buffer_.size() == split_length", nullptr);
  }
  memset(out, 0, kNumBands * split_length * sizeof(float));
  for (size_t i = 0; i < kNumBands; ++i) {
    for (size_t j = 0; j < kSparsity; ++j) {
      const size_t n = i + j * kNumBands;
      memset(bank->in_buffer, 0, split_length * sizeof(float));
      for (size_t b = 0; b < kNumBands; ++b) {
        const float m = bank->dct_modulation[n][b];
        const float* src = in[b];
        for (size_t k = 0; k < split_length; ++k) bank->in_buffer[k] += m * src[k];
      }
      SparseFir_Filter(bank->synthesis[n], bank->in_buffer, split_length, bank->out_buffer);
      // Phase i fills every third output sample from i on. The factor 3 restores the level, as
      // each phase gets only a third of the prototype's taps, which sum to 1 over all phases.
      for (size_t k = 0; k < split_length; ++k) out[kNumBands * k + i] += kNumBands * bank->out_buffer[k];
    }
  }
}
