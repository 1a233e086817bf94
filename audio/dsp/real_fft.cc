/*
 * Computes the FFT of real signals of power-of-two length through an in-place Hartley transform,
 * which needs only real arithmetic. Forward copies the input to the work buffer, transforms it and
 * combines bins k and n - k; Inverse rebuilds the Hartley values from the spectrum, runs the same
 * transform and scales. Both overwrite that one buffer, so a RealFft must not be used by two
 * threads at once.
 */
#include "audio/dsp/real_fft.h"

#include <math.h>

#include <new>

namespace {

// Discrete Hartley transform of fft->work in place: bit reversal, then radix-2 butterflies.
void Hartley(RealFft* fft) {
  float* x = fft->work;
  const int n = fft->n;
  // j is i with its bits reversed, counted up by carrying from the top bit down: for n = 8 it runs
  // 4, 2, 6, 1, 5, 3, 7.
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    // Swaps each pair once; without the test the second visit would undo the first.
    if (i < j) {
      float t = x[i];
      x[i] = x[j];
      x[j] = t;
    }
  }
  for (int half = 1; half < n; half <<= 1) {
    const int len = half * 2;
    // The tables are built for length n, so shorter stages skip entries: with n = 8 and len = 4, k
    // = 1 reads entry 2.
    const int stride = n / len;
    for (int s = 0; s < n; s += len) {
      float* e = x + s;         // transform of the even samples
      float* o = x + s + half;  // transform of the odd samples
      // k = 0 and, when present, k = half / 2 pair with themselves.
      {
        float a = e[0], t = o[0];
        e[0] = a + t;
        o[0] = a - t;
      }
      if (half >= 2) {
        const int q = half / 2;
        // A quarter turn, where the cosine is 0 and the sine 1, so o[q] needs no table.
        float a = e[q], t = o[q];
        e[q] = a + t;
        o[q] = a - t;
      }
      // The other k pair with half - k.
      for (int k = 1; k < half - k; ++k) {
        const int kk = half - k;
        const float c = fft->cos_table[k * stride];
        const float sn = fft->sin_table[k * stride];
        // All four values are read before any is written, because bins k and half - k each need
        // both odd values.
        const float ok = o[k], okk = o[kk];
        const float t1 = c * ok + sn * okk;
        const float t2 = -c * okk + sn * ok;
        const float ek = e[k], ekk = e[kk];
        e[k] = ek + t1;
        o[k] = ek - t1;
        e[kk] = ekk + t2;
        o[kk] = ekk - t2;
      }
    }
  }
}

}  // namespace

RealFft* RealFft_Create(int n) {
  if (n < 2 || (n & (n - 1)) != 0) return nullptr;
  auto* fft = new (std::nothrow) RealFft();
  if (!fft) return nullptr;
  fft->n = n;
  fft->half = n / 2 + 1;
  fft->work = new (std::nothrow) float[n];
  fft->cos_table = new (std::nothrow) float[n / 2];
  fft->sin_table = new (std::nothrow) float[n / 2];
  if (!fft->work || !fft->cos_table || !fft->sin_table) {
    // Each pointer is an array or null by now, and delete[] accepts null, so a partial allocation
    // is released too.
    RealFft_Free(fft);
    return nullptr;
  }
  for (int k = 0; k < n / 2; ++k) {
    fft->cos_table[k] = static_cast<float>(cos(2 * M_PI * k / n));
    fft->sin_table[k] = static_cast<float>(sin(2 * M_PI * k / n));
  }
  return fft;
}

void RealFft_Free(RealFft* fft) {
  if (!fft) return;
  delete[] fft->work;
  delete[] fft->cos_table;
  delete[] fft->sin_table;
  delete fft;
}

void RealFft_Forward(RealFft* fft, const float* in, float* re, float* im) {
  const int n = fft->n;
  for (int i = 0; i < n; ++i) fft->work[i] = in[i];
  Hartley(fft);
  // X[k] = (H[k] + H[n-k]) / 2 - i (H[k] - H[n-k]) / 2.
  const float* h = fft->work;
  re[0] = h[0];
  im[0] = 0;
  for (int k = 1; k < n / 2; ++k) {
    re[k] = 0.5f * (h[k] + h[n - k]);
    im[k] = 0.5f * (h[n - k] - h[k]);
  }
  re[n / 2] = h[n / 2];
  im[n / 2] = 0;
}

void RealFft_Inverse(RealFft* fft, const float* re, const float* im, float* out) {
  const int n = fft->n;
  float* h = fft->work;
  // These two bins are purely real for a real signal, so im[0] and im[n / 2] are ignored.
  h[0] = re[0];
  h[n / 2] = re[n / 2];
  for (int k = 1; k < n / 2; ++k) {
    h[k] = re[k] - im[k];
    h[n - k] = re[k] + im[k];
  }
  Hartley(fft);
  // Applying the Hartley transform twice gives the input times n.
  const float scale = 1.0f / n;
  for (int i = 0; i < n; ++i) out[i] = h[i] * scale;
}
