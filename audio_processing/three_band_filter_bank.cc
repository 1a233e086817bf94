#include "audio_processing/three_band_filter_bank.h"

#include <stdlib.h>
#include <string.h>

// Hands the block over in three consecutive thirds, so that analysis followed by synthesis gives
// the block back; the cosine-modulated bank replaces it behind the same interface.
struct ThreeBandFilterBank {
  size_t length;
};

ThreeBandFilterBank* ThreeBand_Create(size_t length) {
  if (length == 0 || length % 3 != 0) return nullptr;
  ThreeBandFilterBank* bank = static_cast<ThreeBandFilterBank*>(calloc(1, sizeof(ThreeBandFilterBank)));
  if (bank) bank->length = length;
  return bank;
}

void ThreeBand_Destroy(ThreeBandFilterBank* bank) { free(bank); }

void ThreeBand_Analysis(ThreeBandFilterBank* bank, const float* in, size_t length, float* const* out) {
  if (!bank || length != bank->length) return;
  size_t split = length / 3;
  for (size_t b = 0; b < 3; ++b) memcpy(out[b], in + b * split, split * sizeof(float));
}

void ThreeBand_Synthesis(ThreeBandFilterBank* bank, const float* const* in, size_t split_length, float* out) {
  if (!bank || split_length * 3 != bank->length) return;
  for (size_t b = 0; b < 3; ++b) memcpy(out + b * split_length, in[b], split_length * sizeof(float));
}
