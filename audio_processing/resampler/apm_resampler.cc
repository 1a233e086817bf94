#include "audio_processing/resampler/apm_resampler.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "audio_processing/common/filter_sections.h"
#include "audio_processing/resampler/apm_resampler_tables.h"

namespace {

constexpr int32_t kMagic = 123456789;
constexpr int kHistory = kApmResamplerMaxTaps;  // samples kept before a core buffer
constexpr int kCoreMaxBatch = 480;   // core input per call
constexpr int kWorkMax = 2 * kCoreMaxBatch;
constexpr int kFirShift = 40;

// All-pass coefficients (unsigned Q16) of the 2x stages.
constexpr int32_t kDown2[2] = {9872, 39809};
constexpr int32_t kUp2Low[2] = {8102, 36783};
constexpr int32_t kUp2High[2][2] = {{4280, 33727}, {16295, 54015}};
// Notch after the high-quality doubling, as given: a2, a1 (Q14), b1, b0.
constexpr int32_t kNotch[4] = {7864, -3604, 13107, 28508};

struct AllPass {
  int32_t x1;
  int32_t y1;
};

// First order, y[n] = x[n-1] + a (x[n] - y[n-1]), on Q10 samples.
inline int32_t AllPassStep(AllPass* s, int32_t a, int32_t x) {
  int32_t y = s->x1 + static_cast<int32_t>((static_cast<int64_t>(a) * (x - s->y1)) >> 16);
  s->x1 = x;
  s->y1 = y;
  return y;
}

inline int16_t Sat16(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

inline int16_t FromQ10(int32_t v) { return Sat16((static_cast<int64_t>(v) + 512) >> 10); }

struct Down2State {
  AllPass branch[2];
  int16_t pending;
  int32_t has_pending;
};

struct Up2LowState {
  AllPass branch[2];
};

struct Up2HighState {
  AllPass branch[2][2];
  int32_t nx[2];  // notch input history (Q10)
  int32_t ny[2];  // notch output history (Q10)
};

// Pairs of input samples to one output; an odd sample waits for its partner.
int Down2(Down2State* s, const int16_t* in, int n, int16_t* out) {
  int m = 0;
  int i = 0;
  int16_t first = 0;
  if (s->has_pending && n > 0) {
    first = s->pending;
    int32_t a = AllPassStep(&s->branch[0], kDown2[0], in[0] * 1024);
    int32_t b = AllPassStep(&s->branch[1], kDown2[1], first * 1024);
    out[m++] = FromQ10((a + b) >> 1);
    s->has_pending = 0;
    i = 1;
  }
  for (; i + 1 < n; i += 2) {
    int32_t a = AllPassStep(&s->branch[0], kDown2[0], in[i + 1] * 1024);
    int32_t b = AllPassStep(&s->branch[1], kDown2[1], in[i] * 1024);
    out[m++] = FromQ10((a + b) >> 1);
  }
  if (i < n) {
    s->pending = in[i];
    s->has_pending = 1;
  }
  return m;
}

// Sums pairs first, then halves the rate again.
int Down4(Down2State* pairs, Down2State* s, const int16_t* in, int n, int16_t* out, int16_t* tmp) {
  int m = 0;
  int i = 0;
  if (pairs->has_pending && n > 0) {
    tmp[m++] = static_cast<int16_t>((pairs->pending + in[0]) >> 1);
    pairs->has_pending = 0;
    i = 1;
  }
  for (; i + 1 < n; i += 2) tmp[m++] = static_cast<int16_t>((in[i] + in[i + 1]) >> 1);
  if (i < n) {
    pairs->pending = in[i];
    pairs->has_pending = 1;
  }
  return Down2(s, tmp, m, out);
}

void Up2Low(Up2LowState* s, const int16_t* in, int n, int16_t* out) {
  for (int i = 0; i < n; ++i) {
    int32_t x = in[i] * 1024;
    out[2 * i] = FromQ10(AllPassStep(&s->branch[0], kUp2Low[0], x));
    out[2 * i + 1] = FromQ10(AllPassStep(&s->branch[1], kUp2Low[1], x));
  }
}

struct NotchCoeffs {
  int32_t b0, b1, a1, a2;  // Q14; the numerator scaled for unit gain at 0 Hz
};

NotchCoeffs MakeNotch() {
  const double a2 = kNotch[0], a1 = kNotch[1], b1 = kNotch[2], b0 = kNotch[3];
  const double g = (16384.0 + a1 + a2) / (2 * b0 + b1);
  return {static_cast<int32_t>(b0 * g + 0.5), static_cast<int32_t>(b1 * g + 0.5), kNotch[1], kNotch[0]};
}

const NotchCoeffs kNotchQ14 = MakeNotch();

inline int32_t NotchStep(Up2HighState* s, int32_t x) {
  const NotchCoeffs& c = kNotchQ14;
  int64_t acc = static_cast<int64_t>(c.b0) * (x + s->nx[1]) + static_cast<int64_t>(c.b1) * s->nx[0] -
                static_cast<int64_t>(c.a1) * s->ny[0] - static_cast<int64_t>(c.a2) * s->ny[1];
  int32_t y = static_cast<int32_t>(acc >> 14);
  s->nx[1] = s->nx[0];
  s->nx[0] = x;
  s->ny[1] = s->ny[0];
  s->ny[0] = y;
  return y;
}

void Up2High(Up2HighState* s, const int16_t* in, int n, int16_t* out) {
  for (int i = 0; i < n; ++i) {
    int32_t x = in[i] * 1024;
    int32_t e = AllPassStep(&s->branch[0][1], kUp2High[0][1], AllPassStep(&s->branch[0][0], kUp2High[0][0], x));
    int32_t o = AllPassStep(&s->branch[1][1], kUp2High[1][1], AllPassStep(&s->branch[1][0], kUp2High[1][0], x));
    out[2 * i] = FromQ10(NotchStep(s, e));
    out[2 * i + 1] = FromQ10(NotchStep(s, o));
  }
}

int Gcd(int a, int b) {
  while (b) {
    int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

struct ApmResampler {
  int32_t magic;
  int32_t in_rate;
  int32_t out_rate;
  int32_t core;
  int32_t n_pre;
  int32_t n_post;
  int32_t pre_post_batch;
  uint32_t ratio_q16;
  uint32_t core_ratio_q16;
  int32_t core_fin;
  int32_t core_fout;
  int32_t core_batch;
  int32_t up2;
  int32_t up2_high;
  int32_t down2;
  int32_t phases;
  int32_t table_id;
  const int16_t* table;  // down FIR: AR2 pair and phases; ARMA4: seven values
  int32_t taps;          // down FIR: per phase
  int32_t arma;
  const int16_t* aa;     // IIR/FIR: the linear-phase low-pass used in place of the ARMA4 section
  int32_t aa_taps;
  int32_t aa_zero_stuff;  // doubled by zeros in front of the low-pass
  int64_t fir_norm;
  int64_t aa_norm;

  // Exact stepping of the core: output k sits at input time k x step_in / step_out (reduced).
  int32_t step_in;
  int32_t step_out;
  int64_t consumed;
  int64_t produced;

  Down2State pre_pairs;
  Down2State pre;
  Down2State core_down2;
  Up2LowState post[2];
  Up2LowState up_low;
  Up2HighState up_high;
  Ar2State ar2;
  Arma4State arma4;

  int32_t fir_buf[kHistory + kWorkMax];
  int16_t int_buf[kHistory + kWorkMax];
  int16_t aa_buf[kHistory + kWorkMax];
  int16_t stage[kWorkMax];
  int16_t pre_out[kWorkMax];
  int16_t core_out[4 * kWorkMax];
  int16_t scratch[kApmResamplerMaxInPlace];
};

ApmResampler* ApmResampler_Create() { return static_cast<ApmResampler*>(calloc(1, sizeof(ApmResampler))); }

void ApmResampler_Free(ApmResampler* resampler) { free(resampler); }

int ApmResampler_Init(ApmResampler* r, int fin, int fout) {
  if (!r) return -1;
  memset(r, 0, sizeof(*r));
  if (fin < 8000 || fin > 192000 || fout < 8000 || fout > 192000) return -1;
  r->in_rate = fin;
  r->out_rate = fout;
  // Equal rates copy, also above 48 kHz: a down and up pair around a copy would only filter.
  r->n_pre = fin == fout ? 0 : (fin > 96000 ? 2 : (fin > 48000 ? 1 : 0));
  r->n_post = fin == fout ? 0 : (fout > 96000 ? 2 : (fout > 48000 ? 1 : 0));
  if (r->n_pre || r->n_post) {
    uint32_t ratio = static_cast<uint32_t>((static_cast<int64_t>(fout) << 13) / fin) << 3;
    while (((static_cast<int64_t>(ratio) * fin) >> 16) < fout) ++ratio;
    r->ratio_q16 = ratio;
    r->pre_post_batch = fin / 100;
    fin >>= r->n_pre;
    fout >>= r->n_post;
  }
  r->core_fin = fin;
  r->core_fout = fout;
  r->core_batch = fin / 100;
  if (fin % 100 != 0) {
    int cycle = fin / Gcd(fin, fout);
    r->core_batch = (kCoreMaxBatch / cycle) * cycle;
    if (r->core_batch == 0) r->core_batch = kCoreMaxBatch;
  }
  if (r->core_batch > kCoreMaxBatch) r->core_batch = kCoreMaxBatch;

  auto iir_fir_doubling = [r, fin]() {
    r->core = kApmRsIirFir;
    r->up2 = 1;
    r->up2_high = fin <= 24000 ? 1 : 0;
  };
  if (fout > fin) {
    if (fout == 2 * fin) {
      r->core = kApmRsUp2;
    } else {
      iir_fir_doubling();
    }
  } else if (fout < fin) {
    struct Down {
      int num, den;  // fout x den == fin x num
      int down2;
      int table;
    } downs[] = {{3, 4, 0, 304}, {2, 3, 0, 203}, {1, 2, 0, 102}, {3, 8, 0, 308},
                 {1, 3, 0, 103}, {1, 4, 1, 102}, {1, 6, 1, 103}};
    bool found = false;
    for (const Down& d : downs) {
      if (static_cast<int64_t>(fout) * d.den == static_cast<int64_t>(fin) * d.num) {
        r->core = kApmRsDownFir;
        r->down2 = d.down2;
        r->table_id = d.table;
        r->table = ApmResamplerDownTable(d.table, &r->phases, &r->taps);
        found = true;
        break;
      }
    }
    if (!found) {
      for (int num : {80, 120, 160, 240, 320}) {
        if (static_cast<int64_t>(fout) * 441 == static_cast<int64_t>(fin) * num) {
          r->core = kApmRsIirFir;
          r->arma = 1;
          r->table_id = num;
          r->table = ApmResamplerArmaTable(num);
          // 320/441 from a low rate (22.05 to 16 kHz) is doubled first and then takes the
          // 160/441 low-pass: the interpolation kernel keeps images out only well above the band.
          // The doubling inserts zeros; the low-pass removes their image and restores the level.
          if (num == 320 && fin <= 24000) {
            r->up2 = 1;
            r->aa_zero_stuff = 1;
            r->table_id = 160;
          }
          r->aa = ApmResamplerAntiAliasTable(r->table_id, &r->aa_taps);
          found = true;
          break;
        }
      }
    }
    if (!found) iir_fir_doubling();
  } else {
    r->core = kApmRsCopy;
  }

  if (r->core != kApmRsCopy && r->core != kApmRsUp2) {
    uint32_t ratio = static_cast<uint32_t>((static_cast<int64_t>(fin) << (14 + r->up2 - r->down2)) / fout) << 2;
    while (((static_cast<int64_t>(ratio) * (static_cast<int64_t>(fout) << r->down2)) >> 16) <
           (static_cast<int64_t>(fin) << r->up2)) {
      ++ratio;
    }
    r->core_ratio_q16 = ratio;
    const int in_eff = (fin << r->up2) >> r->down2;
    const int g = Gcd(in_eff, fout);
    r->step_in = in_eff / g;
    r->step_out = fout / g;
  }
  if (r->aa) {
    double sum = 0;
    for (int i = 0; i < r->aa_taps; ++i) sum += r->aa[i];
    if (r->aa_zero_stuff) sum /= 2;
    r->aa_norm = static_cast<int64_t>(static_cast<double>(int64_t{1} << kFirShift) / sum + 0.5);
  }
  if (r->core == kApmRsDownFir) {
    // Unit gain at 0 Hz: the AR2's gain times the mean tap sum of the phases, on Q8 samples.
    const double a0 = r->table[0] / 16384.0, a1 = r->table[1] / 16384.0;
    double sum = 0;
    for (int i = 0; i < r->taps * r->phases; ++i) sum += r->table[2 + i];
    const double dc = 256.0 / (1.0 - a0 - a1) * sum / r->phases;
    r->fir_norm = static_cast<int64_t>(static_cast<double>(int64_t{1} << kFirShift) / dc + 0.5);
  }
  r->magic = kMagic;
  return 0;
}

namespace {

// Outputs of the samples consumed so far that are not yet written, for the stepping of the core.
int PendingOutputs(const ApmResampler* r) {
  // Output k is due once floor(k step_in / step_out) < consumed.
  int64_t due = (r->consumed * r->step_out + r->step_in - 1) / r->step_in;
  return static_cast<int>(due - r->produced);
}

// Keeps the counters small: whole cycles are dropped from both.
void ReduceCounters(ApmResampler* r) {
  int64_t cycles = r->produced / r->step_out;
  if (cycles > 0 && r->consumed >= cycles * r->step_in) {
    r->produced -= cycles * r->step_out;
    r->consumed -= cycles * r->step_in;
  }
}

// buf holds kHistory samples before the n new ones; returns the outputs written.
int DownFirCore(ApmResampler* r, int n, int16_t* out) {
  const int L = r->phases;
  const int16_t* taps = r->table + 2;
  const int64_t base = r->consumed;  // input time of buf[kHistory]
  r->consumed += n;
  const int count = PendingOutputs(r);
  for (int j = 0; j < count; ++j) {
    const int64_t k = r->produced + j;
    const int64_t t = k * r->step_in;
    const int64_t pos = t / r->step_out;
    const int phase = static_cast<int>(t % r->step_out);  // step_out == L for these ratios
    const int T = r->taps;
    const int32_t* y = r->fir_buf + kHistory + (pos - base) - (T - 1);
    const int16_t* c = taps + T * (phase % L);
    int64_t acc = 0;
    for (int i = 0; i < T; ++i) acc += static_cast<int64_t>(c[i]) * y[i];
    out[j] = Sat16((acc * r->fir_norm + (int64_t{1} << (kFirShift - 1))) >> kFirShift);
  }
  r->produced += count;
  memmove(r->fir_buf, r->fir_buf + n, sizeof(int32_t) * kHistory);
  ReduceCounters(r);
  return count;
}

// The anti-alias low-pass on n samples at aa_buf + kHistory, into out.
void AntiAlias(ApmResampler* r, int n, int16_t* out) {
  const int T = r->aa_taps;
  const int16_t* x = r->aa_buf + kHistory - (T - 1);
  for (int j = 0; j < n; ++j) {
    int64_t acc = 0;
    for (int i = 0; i < T; ++i) acc += static_cast<int64_t>(r->aa[i]) * x[j + i];
    out[j] = Sat16((acc * r->aa_norm + (int64_t{1} << (kFirShift - 1))) >> kFirShift);
  }
  memmove(r->aa_buf, r->aa_buf + n, sizeof(int16_t) * kHistory);
}

int InterpCore(ApmResampler* r, int n, int16_t* out) {
  const int64_t base = r->consumed;
  r->consumed += n;
  const int count = PendingOutputs(r);
  for (int j = 0; j < count; ++j) {
    const int64_t k = r->produced + j;
    const int64_t t = k * r->step_in;
    const int64_t pos = t / r->step_out;
    // The point lies between two of the kernel's phases (phase p sits at (p + 0.5) / 144): both are
    // applied and their results interpolated, so the rounding of the point to a phase leaves no
    // jitter in the output.
    const int64_t u = (t % r->step_out) * kApmInterpPhases * 16384 / r->step_out - 8192;  // Q14
    int p0 = static_cast<int>(u >> 14);
    int64_t w = u - static_cast<int64_t>(p0) * 16384;
    if (p0 < 0) {
      p0 = 0;
      w = 0;
    } else if (p0 >= kApmInterpPhases - 1) {
      p0 = kApmInterpPhases - 2;
      w = 16384;
    }
    const int16_t* x = r->int_buf + kHistory + (pos - base) - 5;
    int32_t acc[2];
    for (int k = 0; k < 2; ++k) {
      const int16_t* a = kApmInterpKernel[p0 + k];
      const int16_t* b = kApmInterpKernel[kApmInterpPhases - 1 - (p0 + k)];
      acc[k] = a[0] * x[0] + a[1] * x[1] + a[2] * x[2] + b[2] * x[3] + b[1] * x[4] + b[0] * x[5];
    }
    const int64_t v = static_cast<int64_t>(acc[0]) * 16384 + (static_cast<int64_t>(acc[1]) - acc[0]) * w;
    out[j] = Sat16((v + (int64_t{1} << 27)) >> 28);
  }
  r->produced += count;
  memmove(r->int_buf, r->int_buf + n, sizeof(int16_t) * kHistory);
  ReduceCounters(r);
  return count;
}

// One core call on at most kCoreMaxBatch samples.
int RunCore(ApmResampler* r, const int16_t* in, int n, int16_t* out) {
  switch (r->core) {
    case kApmRsCopy:
      memmove(out, in, sizeof(int16_t) * n);
      return n;
    case kApmRsUp2:
      Up2High(&r->up_high, in, n, out);
      return 2 * n;
    case kApmRsDownFir: {
      const int16_t* src = in;
      int m = n;
      if (r->down2) {
        m = Down2(&r->core_down2, in, n, r->stage);
        src = r->stage;
      }
      Ar2_Step(&r->ar2, r->fir_buf + kHistory, src, r->table, m);
      return DownFirCore(r, m, out);
    }
    default: {
      int16_t* dst = r->int_buf + kHistory;
      int m = n;
      if (r->aa) {
        int16_t* src = r->aa_buf + kHistory;
        if (r->aa_zero_stuff) {
          for (int i = 0; i < n; ++i) {
            src[2 * i] = in[i];
            src[2 * i + 1] = 0;
          }
          m = 2 * n;
        } else {
          memcpy(src, in, sizeof(int16_t) * n);
        }
        AntiAlias(r, m, dst);
      } else if (r->arma) {
        Arma4_Step(&r->arma4, dst, in, r->table, n);
      } else {
        if (r->up2_high) {
          Up2High(&r->up_high, in, n, dst);
        } else {
          Up2Low(&r->up_low, in, n, dst);
        }
        m = 2 * n;
      }
      return InterpCore(r, m, out);
    }
  }
}

int RunCoreAll(ApmResampler* r, const int16_t* in, int n, int16_t* out) {
  int written = 0;
  for (int done = 0; done < n;) {
    int chunk = n - done < r->core_batch ? n - done : r->core_batch;
    written += RunCore(r, in + done, chunk, out + written);
    done += chunk;
  }
  return written;
}

}  // namespace

int ApmResampler_Process(ApmResampler* r, int16_t* out, const int16_t* in, int in_length) {
  if (!r || r->magic != kMagic || !out || !in || in_length < 0) return -1;
  if (out == in) {
    if (in_length > kApmResamplerMaxInPlace) return -1;
    memcpy(r->scratch, in, sizeof(int16_t) * in_length);
    in = r->scratch;
  }
  if (!r->n_pre && !r->n_post) {
    RunCoreAll(r, in, in_length, out);
    return 0;
  }
  int written = 0;
  for (int done = 0; done < in_length;) {
    int n = in_length - done < r->pre_post_batch ? in_length - done : r->pre_post_batch;
    if (n > 4 * kCoreMaxBatch) n = 4 * kCoreMaxBatch;
    const int16_t* src = in + done;
    int m = n;
    if (r->n_pre == 1) {
      m = Down2(&r->pre, src, n, r->pre_out);
      src = r->pre_out;
    } else if (r->n_pre == 2) {
      m = Down4(&r->pre_pairs, &r->pre, src, n, r->pre_out, r->stage);
      src = r->pre_out;
    }
    int16_t* core_dst = r->n_post ? r->core_out : out + written;
    int c = RunCoreAll(r, src, m, core_dst);
    if (r->n_post == 1) {
      Up2Low(&r->post[0], r->core_out, c, out + written);
      c *= 2;
    } else if (r->n_post == 2) {
      Up2Low(&r->post[0], r->core_out, c, r->core_out + 2 * kWorkMax);
      Up2Low(&r->post[1], r->core_out + 2 * kWorkMax, 2 * c, out + written);
      c *= 4;
    }
    written += c;
    done += n;
  }
  return 0;
}

int ApmResampler_GetLayout(const ApmResampler* r, ApmResamplerLayout* l) {
  if (!r || !l || r->magic != kMagic) return -1;
  l->core = r->core;
  l->n_pre = r->n_pre;
  l->n_post = r->n_post;
  l->core_batch = r->core_batch;
  l->pre_post_batch = r->pre_post_batch;
  l->up2 = r->up2;
  l->up2_high_quality = r->up2_high;
  l->down2 = r->down2;
  l->phases = r->phases;
  l->table = r->table_id;
  l->ratio_q16 = r->ratio_q16;
  l->core_ratio_q16 = r->core_ratio_q16;
  return 0;
}
