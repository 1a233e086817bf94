#include "audio_processing/common/mixed_radix_fft.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

inline CFftComplex Mul(CFftComplex a, CFftComplex b) { return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r}; }
inline CFftComplex Add(CFftComplex a, CFftComplex b) { return {a.r + b.r, a.i + b.i}; }
inline CFftComplex Sub(CFftComplex a, CFftComplex b) { return {a.r - b.r, a.i - b.i}; }

void Warn(const char* text) { fprintf(stderr, "warning: %s\n", text); }

size_t Align(size_t v) { return (v + 15) & ~static_cast<size_t>(15); }

// Fours first, then twos, then odd candidates; a remainder with no factor up to its root (or past
// 32000) is the last factor. False when the table would overflow or a radix exceeds the largest
// butterfly.
bool Factor(int n, int32_t* factors) {
  int p = 4;
  int count = 0;
  do {
    while (n % p) {
      if (p == 4) {
        p = 2;
      } else if (p == 2) {
        p = 3;
      } else {
        p += 2;
      }
      if (p > 32000 || p * p > n) p = n;
    }
    n /= p;
    if (count >= kCFftMaxFactors || p > kCFftMaxRadix) return false;
    factors[2 * count] = p;
    factors[2 * count + 1] = n;
    ++count;
  } while (n > 1);
  return true;
}

void Butterfly2(CFftComplex* out, size_t stride, const CFftConfig* cfg, int m) {
  CFftComplex* b = out + m;
  const CFftComplex* tw = cfg->twiddles;
  for (int k = 0; k < m; ++k) {
    CFftComplex t = Mul(b[k], tw[k * stride]);
    b[k] = Sub(out[k], t);
    out[k] = Add(out[k], t);
  }
}

void Butterfly4(CFftComplex* out, size_t stride, const CFftConfig* cfg, int m) {
  const CFftComplex* tw = cfg->twiddles;
  for (int k = 0; k < m; ++k) {
    CFftComplex a0 = out[k];
    CFftComplex a1 = Mul(out[k + m], tw[k * stride]);
    CFftComplex a2 = Mul(out[k + 2 * m], tw[2 * k * stride]);
    CFftComplex a3 = Mul(out[k + 3 * m], tw[3 * k * stride]);
    CFftComplex s0 = Add(a0, a2), s1 = Sub(a0, a2);
    CFftComplex s2 = Add(a1, a3), s3 = Sub(a1, a3);
    // -i (a1 - a3) forward, +i inverse.
    CFftComplex rot = cfg->inverse ? CFftComplex{-s3.i, s3.r} : CFftComplex{s3.i, -s3.r};
    out[k] = Add(s0, s2);
    out[k + 2 * m] = Sub(s0, s2);
    out[k + m] = Add(s1, rot);
    out[k + 3 * m] = Sub(s1, rot);
  }
}

// Any radix up to 17 as a direct DFT of the p twiddled values.
void ButterflyGeneric(CFftComplex* out, size_t stride, const CFftConfig* cfg, int m, int p) {
  const CFftComplex* tw = cfg->twiddles;
  const int n = cfg->nfft;
  CFftComplex scratch[kCFftMaxRadix];
  for (int u = 0; u < m; ++u) {
    for (int q = 0; q < p; ++q) scratch[q] = out[u + q * m];
    for (int q1 = 0; q1 < p; ++q1) {
      const int k = u + q1 * m;
      CFftComplex acc = scratch[0];
      long idx = 0;
      for (int q = 1; q < p; ++q) {
        idx += static_cast<long>(stride) * k;
        idx %= n;
        acc = Add(acc, Mul(scratch[q], tw[idx]));
      }
      out[k] = acc;
    }
  }
}

// Decimation in time: the p interleaved sub-sequences are transformed into consecutive runs of m
// values, then combined by one butterfly stage.
void Work(const CFftConfig* cfg, CFftComplex* out, const CFftComplex* in, size_t stride, const int32_t* f) {
  const int p = f[0];
  const int m = f[1];
  if (m == 1) {
    for (int q = 0; q < p; ++q) out[q] = in[q * stride];
  } else {
    for (int q = 0; q < p; ++q) Work(cfg, out + q * m, in + q * stride, stride * p, f + 2);
  }
  switch (p) {
    case 2: Butterfly2(out, stride, cfg, m); break;
    case 4: Butterfly4(out, stride, cfg, m); break;
    default: ButterflyGeneric(out, stride, cfg, m, p); break;
  }
}

}  // namespace

CFftConfig* CFft_Alloc(int nfft, int inverse, void* memory, size_t* size) {
  int32_t factors[2 * kCFftMaxFactors];
  if (nfft < 1 || !Factor(nfft, factors)) {
    Warn("cfft: max radix supported is 17");
    return nullptr;
  }
  const size_t need = Align(sizeof(CFftConfig)) + sizeof(CFftComplex) * static_cast<size_t>(nfft);
  CFftConfig* cfg = nullptr;
  if (!size) {
    cfg = static_cast<CFftConfig*>(calloc(1, need));
  } else {
    if (memory && *size >= need) cfg = static_cast<CFftConfig*>(memory);
    *size = need;
  }
  if (!cfg) return nullptr;
  cfg->nfft = nfft;
  cfg->inverse = inverse ? 1 : 0;
  memcpy(cfg->factors, factors, sizeof(factors));
  cfg->twiddles = reinterpret_cast<CFftComplex*>(reinterpret_cast<char*>(cfg) + Align(sizeof(CFftConfig)));
  for (int i = 0; i < nfft; ++i) {
    double phase = (inverse ? 2.0 : -2.0) * M_PI * i / nfft;
    cfg->twiddles[i] = {static_cast<float>(cos(phase)), static_cast<float>(sin(phase))};
  }
  return cfg;
}

void CFft_Free(void* config) { free(config); }

int CFft_Transform(const CFftConfig* cfg, const CFftComplex* in, CFftComplex* out) {
  if (!cfg || !in || !out) return -1;
  if (in == out) {
    Warn("In-place FFT not supported");
    return -1;
  }
  Work(cfg, out, in, 1, cfg->factors);
  return 0;
}

CFftRealConfig* CFftReal_Alloc(int n, int inverse, void* memory, size_t* size) {
  if (n < 2 || (n & 1)) {
    Warn("Real FFT optimization must be even.\n");
    return nullptr;
  }
  const int half = n / 2;
  // The need of the half-length configuration; it stays 0 when that length is refused.
  size_t sub_size = 0;
  CFft_Alloc(half, inverse, nullptr, &sub_size);
  if (sub_size == 0) return nullptr;
  const size_t head = Align(sizeof(CFftRealConfig));
  const size_t need = head + Align(sub_size) + 2 * sizeof(CFftComplex) * static_cast<size_t>(half);
  CFftRealConfig* cfg = nullptr;
  if (!size) {
    cfg = static_cast<CFftRealConfig*>(calloc(1, need));
  } else {
    if (memory && *size >= need) cfg = static_cast<CFftRealConfig*>(memory);
    *size = need;
  }
  if (!cfg) return nullptr;
  char* base = reinterpret_cast<char*>(cfg);
  size_t room = sub_size;
  cfg->sub = CFft_Alloc(half, inverse, base + head, &room);
  cfg->scratch = reinterpret_cast<CFftComplex*>(base + head + Align(sub_size));
  cfg->split_twiddles = cfg->scratch + half;
  cfg->n = n;
  for (int i = 0; i < half; ++i) {
    double phase = M_PI * (static_cast<double>(i) / half + 0.5);
    if (!inverse) phase = -phase;
    cfg->split_twiddles[i] = {static_cast<float>(cos(phase)), static_cast<float>(sin(phase))};
  }
  return cfg;
}

int CFftReal_Forward(const CFftRealConfig* cfg, const float* in, float* out) {
  if (!cfg || !in || !out) return -1;
  if (cfg->sub->inverse) {
    Warn("cfft usage error: improper alloc\n");
    return -1;
  }
  const int n = cfg->n;
  const int half = n / 2;
  CFftComplex* t = cfg->scratch;
  CFft_Transform(cfg->sub, reinterpret_cast<const CFftComplex*>(in), t);
  out[0] = t[0].r + t[0].i;
  out[n - 1] = t[0].r - t[0].i;
  for (int k = 1; k <= half / 2; ++k) {
    CFftComplex a = t[k];
    CFftComplex b = t[half - k];
    CFftComplex f2k = {a.r - b.r, a.i + b.i};
    CFftComplex f1k = {a.r + b.r, a.i - b.i};
    CFftComplex tw = Mul(f2k, cfg->split_twiddles[k]);
    out[2 * k - 1] = 0.5f * (f1k.r + tw.r);
    out[2 * k] = 0.5f * (f1k.i + tw.i);
    out[n - 2 * k - 1] = 0.5f * (f1k.r - tw.r);
    out[n - 2 * k] = 0.5f * (tw.i - f1k.i);
  }
  return 0;
}

int CFftReal_Inverse(const CFftRealConfig* cfg, const float* in, float* out) {
  if (!cfg || !in || !out) return -1;
  if (!cfg->sub->inverse) {
    Warn("cfft usage error: improper alloc\n");
    return -1;
  }
  const int n = cfg->n;
  const int half = n / 2;
  CFftComplex* t = cfg->scratch;
  t[0] = {in[0] + in[n - 1], in[0] - in[n - 1]};
  for (int k = 1; k <= half / 2; ++k) {
    CFftComplex fk = {in[2 * k - 1], in[2 * k]};
    CFftComplex fnkc = {in[n - 2 * k - 1], -in[n - 2 * k]};
    CFftComplex fek = Add(fk, fnkc);
    CFftComplex fok = Mul(Sub(fk, fnkc), cfg->split_twiddles[k]);
    t[k] = Add(fek, fok);
    CFftComplex d = Sub(fek, fok);
    t[half - k] = {d.r, -d.i};
  }
  CFft_Transform(cfg->sub, t, reinterpret_cast<CFftComplex*>(out));
  return 0;
}
