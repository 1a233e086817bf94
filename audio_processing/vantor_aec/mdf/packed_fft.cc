/*
 * Adapts two FFT routines to one packed spectrum, so callers can swap them without changing index
 * arithmetic or gain. The radix-4 wrapper reorders bins, flips the sign of the imaginary parts and
 * works inside its own scratch and tables, so an object serves one transform at a time and needs a
 * successful Init first. The mixed-radix wrapper owns a config per direction and adds the 1/N
 * scale to the forward result.
 */
#include "audio_processing/vantor_aec/mdf/packed_fft.h"

#include <stdlib.h>
#include <string.h>

int PackedFftRadix4_Init(PackedFftRadix4* fft, int n) {
  // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 96 & 95 is 64.
  if (!fft || n < 4 || n > kRadix4MaxLength || (n & (n - 1))) return -1;
  Radix4Fft_SelectStages();
  memset(fft, 0, sizeof(*fft));
  fft->n = n;
  // The first transform builds the tables.
  return Radix4RealFft(n, 1, fft->scratch, fft->work, fft->tables);
}

void PackedFftRadix4_Forward(PackedFftRadix4* fft, const float* in, float* out) {
  const int n = fft->n;
  float* a = fft->scratch;
  memcpy(a, in, sizeof(float) * static_cast<size_t>(n));
  Radix4RealFft(n, 1, a, fft->work, fft->tables);
  const float scale = 1.0f / static_cast<float>(n);
  out[0] = a[0] * scale;
  // The routine keeps the real N/2 bin in a[1]. With n = 8 it moves to out[7], and k = 1 to 3 fill
  // out[1] to out[6].
  out[n - 1] = a[1] * scale;
  for (int k = 1; k < n / 2; ++k) {
    out[2 * k - 1] = a[2 * k] * scale;
    out[2 * k] = -a[2 * k + 1] * scale;
  }
}

void PackedFftRadix4_Inverse(PackedFftRadix4* fft, const float* s, float* out) {
  const int n = fft->n;
  const float fn = static_cast<float>(n);
  float* b = fft->scratch;
  b[0] = s[0] * fn;
  b[1] = s[n - 1] * fn;
  for (int k = 1; k < n / 2; ++k) {
    b[2 * k] = s[2 * k - 1] * fn;
    b[2 * k + 1] = -s[2 * k] * fn;
  }
  Radix4RealFft(n, -1, b, fft->work, fft->tables);
  // Multiplying by n above undid the forward scale; the routine's own inverse gain of n/2 is
  // removed here.
  const float scale = 2.0f / fn;
  for (int i = 0; i < n; ++i) out[i] = b[i] * scale;
}

PackedFftMixed* PackedFftMixed_Init(int n) {
  PackedFftMixed* fft = static_cast<PackedFftMixed*>(calloc(1, sizeof(PackedFftMixed)));
  if (!fft) return nullptr;
  fft->n = n;
  fft->forward = CFftReal_Alloc(n, 0, nullptr, nullptr);
  fft->inverse = CFftReal_Alloc(n, 1, nullptr, nullptr);
  if (!fft->forward || !fft->inverse) {
    PackedFftMixed_Free(fft);
    return nullptr;
  }
  return fft;
}

void PackedFftMixed_Free(PackedFftMixed* fft) {
  if (!fft) return;
  CFft_Free(fft->forward);
  CFft_Free(fft->inverse);
  free(fft);
}

void PackedFftMixed_Forward(PackedFftMixed* fft, const float* in, float* out) {
  CFftReal_Forward(fft->forward, in, out);
  const float scale = 1.0f / static_cast<float>(fft->n);
  for (int i = 0; i < fft->n; ++i) out[i] *= scale;
}

void PackedFftMixed_Inverse(PackedFftMixed* fft, const float* spectrum, float* out) {
  CFftReal_Inverse(fft->inverse, spectrum, out);
}
