#include "audio_processing/common/radix4_fft.h"

#include <math.h>
#include <string.h>

#include <atomic>

namespace {

// Tables hold cos(2 pi k / N) for k = 0..N/4 of the longest length N they were built for; the
// sines and the second quarter follow by symmetry, and a shorter length reads every stride-th.
inline void Twiddle(const float* c, int stride, int k, int n, float* cs, float* sn) {
  const int q = n / 4;
  if (k <= q) {
    *cs = c[k * stride];
    *sn = c[(q - k) * stride];
  } else {
    *cs = -c[(n / 2 - k) * stride];
    *sn = c[(k - q) * stride];
  }
}

void BuildTable(float* c, int n) {
  const int q = n / 4;
  for (int k = 0; k <= q; ++k) c[k] = static_cast<float>(cos(2.0 * M_PI * k / n));
  // Exact values where the double rounding would leave a trace.
  c[q] = 0.0f;
  if (q % 2 == 0) c[q / 2] = static_cast<float>(sqrt(0.5));
}

bool PowerOfTwo(int n) { return n >= 4 && (n & (n - 1)) == 0; }

// Bit-reversal of the n/2 complex values, then the first radix-2 pass (a twiddle of 1).
void FirstStagePlain(float* a, int n, const float*, int, int) {
  const int m = n / 2;
  for (int i = 1, j = 0; i < m; ++i) {
    int bit = m >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      float tr = a[2 * i], ti = a[2 * i + 1];
      a[2 * i] = a[2 * j];
      a[2 * i + 1] = a[2 * j + 1];
      a[2 * j] = tr;
      a[2 * j + 1] = ti;
    }
  }
  for (int i = 0; i + 1 < m; i += 2) {
    float xr = a[2 * i + 2], xi = a[2 * i + 3];
    a[2 * i + 2] = a[2 * i] - xr;
    a[2 * i + 3] = a[2 * i + 1] - xi;
    a[2 * i] += xr;
    a[2 * i + 1] += xi;
  }
}

// The remaining radix-2 passes over the m = n/2 complex values, negative exponent forward.
void MiddleStagesPlain(float* a, int n, const float* c, int stride, int inverse) {
  const int m = n / 2;
  for (int len = 4; len <= m; len <<= 1) {
    const int half = len / 2;
    const int step = n / len;  // twiddle exp(-2 pi i j / len) = exp(-2 pi i (j step) / n)
    for (int j = 0; j < half; ++j) {
      float wr, wi;
      Twiddle(c, stride, j * step, n, &wr, &wi);
      if (!inverse) wi = -wi;
      for (int s = j; s < m; s += len) {
        float* p = a + 2 * s;
        float* r = a + 2 * (s + half);
        float xr = r[0] * wr - r[1] * wi;
        float xi = r[0] * wi + r[1] * wr;
        r[0] = p[0] - xr;
        r[1] = p[1] - xi;
        p[0] += xr;
        p[1] += xi;
      }
    }
  }
}

// From the half-length spectrum Z of z[j] = x[2j] + i x[2j+1] to the packed real spectrum.
void ForwardSplitPlain(float* a, int n, const float* c, int stride) {
  const int m = n / 2;
  for (int k = 1; k < m - k; ++k) {
    const int l = m - k;
    float zr = a[2 * k], zi = a[2 * k + 1];
    float yr = a[2 * l], yi = a[2 * l + 1];
    // E = (Z[k] + conj Z[l]) / 2, O = (Z[k] - conj Z[l]) / 2i; X[k] = E + W^k O, X[l] = conj(E - W^k O).
    float er = 0.5f * (zr + yr), ei = 0.5f * (zi - yi);
    float orr = 0.5f * (zi + yi), oi = -0.5f * (zr - yr);
    float wr, wi;
    Twiddle(c, stride, k, n, &wr, &wi);
    wi = -wi;  // exp(-2 pi i k / n)
    float tr = wr * orr - wi * oi;
    float ti = wr * oi + wi * orr;
    // X[k] = E + tw; X[m-k] = conj(E - tw).
    a[2 * k] = er + tr;
    a[2 * k + 1] = -(ei + ti);
    a[2 * l] = er - tr;
    a[2 * l + 1] = -(ti - ei);
  }
  // Bin m/2: X = conj Z, which the packed layout's opposite sine sign stores as Z itself.
  float r0 = a[0], i0 = a[1];
  a[0] = r0 + i0;
  a[1] = r0 - i0;
}

void BackwardSplitPlain(float* a, int n, const float* c, int stride) {
  const int m = n / 2;
  float r0 = a[0], rn = a[1];
  a[0] = 0.5f * (r0 + rn);
  a[1] = 0.5f * (r0 - rn);
  for (int k = 1; k < m - k; ++k) {
    const int l = m - k;
    // X[k] = a[2k] - i a[2k+1]; conj X[l] = a[2l] + i a[2l+1].
    float xr = a[2 * k], xi = -a[2 * k + 1];
    float yr = a[2 * l], yi = a[2 * l + 1];
    float er = 0.5f * (xr + yr), ei = 0.5f * (xi + yi);
    float dr = 0.5f * (xr - yr), di = 0.5f * (xi - yi);
    float wr, wi;
    Twiddle(c, stride, k, n, &wr, &wi);  // exp(+2 pi i k / n)
    float orr = dr * wr - di * wi;
    float oi = dr * wi + di * wr;
    // Z[k] = E + i O; Z[l] = conj(E) + i conj(O).
    a[2 * k] = er - oi;
    a[2 * k + 1] = ei + orr;
    a[2 * l] = er + oi;
    a[2 * l + 1] = orr - ei;
  }
}

const Radix4Stages kPlainStages = {&FirstStagePlain, &MiddleStagesPlain, &ForwardSplitPlain, &BackwardSplitPlain};

std::atomic<const Radix4Stages*> g_stages{&kPlainStages};

void Transform(int n, int direction, float* a, const float* c, int stride) {
  const Radix4Stages* st = g_stages.load(std::memory_order_acquire);
  if (direction >= 0) {
    st->first_stage(a, n, c, stride, 0);
    st->middle_stages(a, n, c, stride, 0);
    st->forward_split(a, n, c, stride);
  } else {
    st->backward_split(a, n, c, stride);
    st->first_stage(a, n, c, stride, 1);
    st->middle_stages(a, n, c, stride, 1);
  }
}

}  // namespace

void Radix4Fft_SelectStages() {
  // No vectorised form is built for this target: the plain forms serve.
  g_stages.store(&kPlainStages, std::memory_order_release);
}

const Radix4Stages* Radix4Fft_Stages() { return g_stages.load(std::memory_order_acquire); }

int Radix4FftTable_Init(Radix4FftTable* table, int n) {
  if (!table || n > kRadix4MaxLength || !PowerOfTwo(n)) return -1;
  memset(table, 0, sizeof(*table));
  table->n = n;
  table->inverse_scale = 2.0f / static_cast<float>(n);
  table->work[0] = n / 4;
  table->work[1] = n;
  BuildTable(table->tables, n);
  return 0;
}

int Radix4FftTable_Forward(Radix4FftTable* table, float* data, int n) {
  if (!table || !data || n != table->n || table->n == 0) return -1;
  Transform(n, 1, data, table->tables, 1);
  return 0;
}

void Radix4Fft_PowerSpectrum(const float* a, int bins, float* out) {
  if (bins < 2) return;
  out[0] = a[0] * a[0];
  out[bins - 1] = a[1] * a[1];
  for (int k = 1; k < bins - 1; ++k) out[k] = a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
}

void Radix4Fft_Unpack(float* re, float* im, const float* a, int n) {
  const int h = n / 2;
  re[0] = a[0];
  im[0] = 0.0f;
  re[h] = a[1];
  im[h] = 0.0f;
  for (int k = 1; k < h; ++k) {
    re[k] = a[2 * k];
    im[k] = -a[2 * k + 1];
  }
  for (int k = h + 1; k < n; ++k) {
    re[k] = re[n - k];
    im[k] = -im[n - k];
  }
}

int Radix4RealFft(int n, int direction, float* data, intptr_t* work, float* tables) {
  if (!data || !work || !tables || n > kRadix4MaxLength || !PowerOfTwo(n)) return -1;
  // Word 0: quarter length of the table, word 1: the length it was built for.
  if (n > 4 * work[0]) {
    work[0] = n / 4;
    work[1] = n;
    BuildTable(tables, n);
  }
  const int built = static_cast<int>(work[1]);
  Transform(n, direction, data, tables, built / n);
  return 0;
}
