/*
 * Removes the echo of one or more far channels from one or more near channels with a
 * block-partitioned adaptive filter working on spectra of 2F samples, F being the frame size.
 * MdfState_Cancel is called once per frame: it corrects the weights with the error spectrum and
 * learning rates left by the previous call, predicts and subtracts the echo, then derives the leak
 * estimate and the rates that the next call will use. MdfState_Create must come first and sizes
 * the arrays; MdfState_Reset drops what was learned but keeps the allocation. The control function
 * and the getters read or set fields of the same state between frames.
 */
#include "audio_processing/vantor_aec/mdf/mdf.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "audio_processing/common/apm_log.h"

namespace {

// A count of zero still allocates one float, so a null result can only mean failure. Release with
// free.
float* Floats(size_t n) { return static_cast<float*>(calloc(n ? n : 1, sizeof(float))); }

// Spectral routines, process-wide as the plain forms; a vectorised form would compute the same.
struct MdfKernels {
  void (*accum_product)(const float* x, const float* y, float* acc, int n);
  void (*weighted_conj_product)(const float* w, float p, const float* x, const float* y, float* prod, int n);
  float (*block_energy)(const float* w, int n);
};

// acc += x * y (packed complex products).
void AccumProductPlain(const float* x, const float* y, float* acc, int n) {
  // Packed layout: index 0 is the real DC bin, n - 1 the real Nyquist bin, and the pairs between
  // hold real and imaginary parts. For n = 8 that is 0 | 1,2 | 3,4 | 5,6 | 7, five bins in eight
  // floats.
  acc[0] += x[0] * y[0];
  for (int j = 1; j < n - 1; j += 2) {
    acc[j] += x[j] * y[j] - x[j + 1] * y[j + 1];
    acc[j + 1] += x[j + 1] * y[j] + x[j] * y[j + 1];
  }
  acc[n - 1] += x[n - 1] * y[n - 1];
}

// prod = w p conj(x) y, w per bin.
void WeightedConjProductPlain(const float* w, float p, const float* x, const float* y, float* prod, int n) {
  // Overwrites prod instead of adding to it. The weights have one entry per bin, so k steps by one
  // while j steps by two, and the Nyquist weight sits at n / 2.
  prod[0] = p * w[0] * x[0] * y[0];
  for (int j = 1, k = 1; j < n - 1; j += 2, ++k) {
    const float f = p * w[k];
    prod[j] = f * (x[j] * y[j] + x[j + 1] * y[j + 1]);
    prod[j + 1] = f * (x[j] * y[j + 1] - x[j + 1] * y[j]);
  }
  prod[n - 1] = p * w[n / 2] * x[n - 1] * y[n - 1];
}

float BlockEnergyPlain(const float* w, int n) {
  float s = 0.0f;
  for (int j = 0; j < n; ++j) s += w[j] * w[j];
  return s;
}

// Chosen once for the process (a thread-safe static): only plain forms on this build, and two
// filters created on different threads never race on the pointers.
const MdfKernels& Kernels() {
  static const MdfKernels kernels = {&AccumProductPlain, &WeightedConjProductPlain, &BlockEnergyPlain};
  return kernels;
}

// Power per bin of a packed spectrum, added to out (F + 1 bins).
void AddPower(const float* X, float* out, int n) {
  // Adding lets several channels share one sum; MdfState_Cancel zeroes Rf, Yf and Xf before its
  // calls.
  out[0] += X[0] * X[0];
  for (int j = 1, k = 1; j < n - 1; j += 2, ++k) out[k] += X[j] * X[j] + X[j + 1] * X[j + 1];
  out[n / 2] += X[n - 1] * X[n - 1];
}

int16_t RoundClamp(float v) {
  // Halves round upwards: 2.5 gives 3 and -2.5 gives -2.
  float r = floorf(v + 0.5f);
  if (!(r > -32768.0f)) return -32768;  // NaN too
  if (r > 32767.0f) return 32767;
  return static_cast<int16_t>(r);
}

// Shares the step size among the blocks by the root of their weight energy over all mic and
// speaker pairs, so blocks that carry much of the echo path adapt faster. With two blocks of
// energy 0 and 99 the roots are 1 and 10, the floor makes them 2 and 11, the sum is 14 and the
// shares are 0.14 and 0.78. With all weights at zero the dominant block is 0.
void Proportions(MdfState* st) {
  const int M = st->blocks, N = st->window_size;
  const int CK = st->mics * st->speakers;
  float max_norm = 1.0f;
  int dominant = 0;
  for (int i = 0; i < M; ++i) {
    float s = 1.0f;
    // The stride is blocks_created, not blocks: control request 36 can lower the number in use,
    // while the array layout stays as allocated.
    for (int ck = 0; ck < CK; ++ck) s += Kernels().block_energy(st->W + (static_cast<size_t>(ck) * st->blocks_created + i) * N, N);
    st->prop[i] = sqrtf(s);
    if (st->prop[i] > max_norm) {
      max_norm = st->prop[i];
      dominant = i;
    }
  }
  float sum = 1.0f;
  for (int i = 0; i < M; ++i) {
    // A tenth of the largest norm is added so that a block with no weights yet can still learn.
    st->prop[i] += 0.1f * max_norm;
    sum += st->prop[i];
  }
  for (int i = 0; i < M; ++i) st->prop[i] = 0.99f * st->prop[i] / sum;
  st->dominant = dominant;
}

// Weights are ordered by mic, then speaker, then block.
float* WBlock(MdfState* st, int mic, int spk, int block) {
  return st->W + ((static_cast<size_t>(mic) * st->speakers + spk) * st->blocks_created + block) * st->window_size;
}
// Block 0 is the newest spectrum. There is one slot more per speaker than there are weight blocks,
// for the gradient in step 5 of MdfState_Cancel.
float* XBlock(MdfState* st, int spk, int block) {
  return st->X + (static_cast<size_t>(spk) * (st->blocks_created + 1) + block) * st->window_size;
}

// Reads sampling_rate, so MdfState_Create sets that before calling here.
void ResidualSetup(MdfState* st) {
  MdfResidualState* r = &st->res;
  r->far_level.mode = 1;
  r->far_level.sample_rate = st->sampling_rate;
  r->far_level.release_time_ms = 100.0f;
  PeakMeter_Setup(&r->far_level);
  PeakMeter_Reset(&r->far_level);
  r->far_vad.mode = 1;
  r->far_vad.sample_rate = st->sampling_rate;
  Activity_PresetMinus56(&r->far_vad);
  Activity_Reset(&r->far_vad);
  r->budget = 150;
  r->level_db = -40.0f;
}

}  // namespace

// Builds a window that rises from 0 to 1 at n / 2 and falls again, by folding four quarters onto
// one curve. The squares of two points n / 2 apart add up to 1, since one takes t and the other 1
// - t.
void Mdf_Window(float* w, int n) {
  for (int i = 0; i < n; ++i) {
    float x = 4.0f * static_cast<float>(i) / static_cast<float>(n);
    int inv = 0;
    if (x >= 1.0f && x < 2.0f) {
      x = 2.0f - x;
      inv = 1;
    } else if (x >= 2.0f && x < 3.0f) {
      x = x - 2.0f;
      inv = 1;
    } else if (x >= 3.0f) {
      x = 4.0f - x;
    }
    // This scale brings t to 0.5 at x = 1, so the plain and the inverted quarter meet without a
    // step, at a window value of about 0.707.
    x *= 1.271903f;
    float t = 0.5f - 0.5f * cosf(0.5f * static_cast<float>(M_PI) * x);
    t *= t;
    if (inv) t = 1.0f - t;
    w[i] = sqrtf(t);
  }
}

MdfState* MdfState_Create(int frame_size, int filter_length, int mics, int speakers) {
  if (frame_size < 2 || filter_length < 1 || mics < 1 || speakers < 1) return nullptr;
  // Zeroed memory gives the counters and smoothed values not set below their starting value.
  MdfState* st = static_cast<MdfState*>(calloc(1, sizeof(MdfState)));
  if (!st) return nullptr;
  const int F = frame_size, N = 2 * F, C = mics, K = speakers;
  // The length is in samples and rounds up to whole blocks: 1000 samples with F = 160 make 7
  // blocks, or 1120 samples.
  const int M = (filter_length + F - 1) / F;
  st->frame_size = F;
  st->window_size = N;
  st->blocks = st->blocks_created = M;
  st->mics = C;
  st->speakers = K;
  st->sampling_rate = 16000;
  // The smoothing constants scale with the frame duration. F = 160 gives 0.01 here, 0.02 for beta0
  // and 0.005 for beta_max; control request 24 recomputes all three for another rate.
  st->spectrum_average = static_cast<float>(F) / 16000.0f;
  st->beta0 = 2.0f * F / 16000.0f;
  st->beta_max = 0.5f * F / 16000.0f;
  st->leak_estimate = 0.0f;

  st->near_hist = Floats(N);
  st->far_hist = Floats(N);
  st->echo_hist = Floats(N);
  st->echo_deemph_hist = Floats(N);
  st->out_hist = Floats(N);
  st->resid_mag_hist = Floats(N);
  st->x = Floats(static_cast<size_t>(K) * N);
  st->X = Floats(static_cast<size_t>(K) * (M + 1) * N);
  st->input = Floats(static_cast<size_t>(C) * F);
  st->y = Floats(static_cast<size_t>(C) * N);
  st->Y = Floats(static_cast<size_t>(C) * N);
  st->e = Floats(static_cast<size_t>(C) * N);
  st->E = Floats(static_cast<size_t>(C) * N);
  st->W = Floats(static_cast<size_t>(C) * K * M * N);
  st->phi = Floats(N);
  st->wtmp = Floats(N);
  st->far_power = Floats(F + 1);
  st->inv_rate = Floats(F + 1);
  st->Rf = Floats(F + 1);
  st->Yf = Floats(F + 1);
  st->Xf = Floats(F + 1);
  st->Eh = Floats(F + 1);
  st->Yh = Floats(F + 1);
  st->window = Floats(N);
  st->prop = Floats(M);
  st->far_mem = Floats(K);
  st->near_mem = Floats(C);
  st->out_mem = Floats(C);
  MdfResidualState* r = &st->res;
  r->mag_hist = Floats(N);
  // Arrays are freed by name, so one added to this list also needs an entry in MdfState_Destroy,
  // and in MdfState_Reset if it accumulates over frames.
  float** bins[] = {&r->s_dd, &r->s_oo, &r->s_rr, &r->s_dr_re, &r->s_dr_im, &r->s_or_re, &r->s_or_im, &r->s_o2o2,
                    &r->s_rr2, &r->s_o2r_re, &r->s_o2r_im, &r->a1, &r->b1, &r->a2, &r->b2, &r->first_pass,
                    &r->echo_floor, &r->p_r, &r->p_h, &r->p_o, &r->p_d, &r->thr};
  for (float** b : bins) *b = Floats(F + 1);
  float** full[] = {&r->ref, &r->work, &r->spectrum_r, &r->spectrum_h, &r->spectrum_o, &r->spectrum_d};
  for (float** b : full) *b = Floats(N);
  st->fft = static_cast<PackedFftRadix4*>(calloc(1, sizeof(PackedFftRadix4)));
  st->mixed = PackedFftMixed_Init(N);
  bool ok = st->fft && st->mixed && st->W && st->X && st->res.thr && st->res.spectrum_d && st->prop;
  // A nonzero return from the FFT set-up fails the creation as well, and the state built so far is
  // released.
  if (ok && PackedFftRadix4_Init(st->fft, N) != 0) ok = false;
  if (!ok) {
    MdfState_Destroy(st);
    return nullptr;
  }
  for (int k = 0; k <= F; ++k) st->inv_rate[k] = 1.0f;
  for (int i = 0; i < M; ++i) st->prop[i] = 0.9f;
  Mdf_Window(st->window, N);
  st->Pey = st->Pyy = 1.0f;
  st->preemph = 0.9f;
  // Control request 33 reports -1 until the first frame has been processed.
  st->dominant = -1;
  ResidualSetup(st);
  // Initialises the static table now, so that the first frame does not have to.
  Kernels();
  return st;
}

// Clears the learned filter, the far spectra and the emphasis memories. The sample histories, the
// sampling rate, the echo indicator and reset_count survive. Uses blocks_created, so weights of
// blocks currently out of use are cleared too.
void MdfState_Reset(MdfState* st) {
  if (!st) return;
  const int F = st->frame_size, N = st->window_size, C = st->mics, K = st->speakers, M = st->blocks_created;
  st->cancel_count = 0;
  st->malfunction = 0;
  st->adapted = 0;
  st->sum_adapt = 0.0f;
  memset(st->W, 0, sizeof(float) * static_cast<size_t>(C) * K * M * N);
  memset(st->X, 0, sizeof(float) * static_cast<size_t>(K) * (M + 1) * N);
  for (int k = 0; k <= F; ++k) {
    st->far_power[k] = 0.0f;
    st->inv_rate[k] = 1.0f;
    st->Eh[k] = 0.0f;
    st->Yh[k] = 0.0f;
  }
  // With the error and the older far spectra at zero, the first gradient after a reset is zero,
  // although inv_rate is 1.
  memset(st->E, 0, sizeof(float) * static_cast<size_t>(C) * N);
  memset(st->x, 0, sizeof(float) * static_cast<size_t>(K) * N);
  memset(st->far_mem, 0, sizeof(float) * K);
  memset(st->near_mem, 0, sizeof(float) * C);
  memset(st->out_mem, 0, sizeof(float) * C);
  st->echo_mem = 0.0f;
  st->Pey = st->Pyy = 1.0f;
  st->leak_estimate = 1.0f;
  MdfResidualState* r = &st->res;
  r->c_in = 0.0f;
  float* cleared[] = {r->s_dd, r->s_oo, r->s_rr, r->s_dr_re, r->s_dr_im, r->s_or_re, r->s_or_im,
                      r->s_o2o2, r->s_rr2, r->s_o2r_re, r->s_o2r_im};
  for (float* b : cleared) memset(b, 0, sizeof(float) * (F + 1));
}

// Also called by MdfState_Create on a partly built state; free ignores the arrays that are still
// null.
void MdfState_Destroy(MdfState* st) {
  if (!st) return;
  float* all[] = {st->near_hist, st->far_hist, st->echo_hist, st->echo_deemph_hist, st->out_hist, st->resid_mag_hist,
                  st->x, st->X, st->input, st->y, st->Y, st->e, st->E, st->W, st->phi, st->wtmp, st->far_power,
                  st->inv_rate, st->Rf, st->Yf, st->Xf, st->Eh, st->Yh, st->window, st->prop, st->far_mem,
                  st->near_mem, st->out_mem};
  for (float* b : all) free(b);
  MdfResidualState* r = &st->res;
  float* res[] = {r->mag_hist, r->s_dd, r->s_oo, r->s_rr, r->s_dr_re, r->s_dr_im, r->s_or_re, r->s_or_im,
                  r->s_o2o2, r->s_rr2, r->s_o2r_re, r->s_o2r_im, r->a1, r->b1, r->a2, r->b2, r->first_pass,
                  r->echo_floor, r->p_r, r->p_h, r->p_o, r->p_d, r->thr, r->ref, r->work, r->spectrum_r, r->spectrum_h,
                  r->spectrum_o, r->spectrum_d};
  for (float* b : res) free(b);
  PackedFftMixed_Free(st->mixed);
  free(st->fft);
  free(st);
}

// near and out hold F interleaved samples per mic, far F per speaker; dominant_out may be null.
// Both inputs are read completely in steps 1 and 2, before the first write to out in step 8, so
// out may be the same buffer as near.
void MdfState_Cancel(MdfState* st, const int16_t* near, const int16_t* far, int16_t* out, int* dominant_out) {
  const int F = st->frame_size, N = st->window_size, M = st->blocks, C = st->mics, K = st->speakers;
  // Kept for the log line of step 9, because step 4 overwrites the field.
  const int prev_dominant = st->dominant;

  // 1. Histories (first mic and speaker).
  memmove(st->near_hist, st->near_hist + F, sizeof(float) * F);
  memmove(st->far_hist, st->far_hist + F, sizeof(float) * F);
  for (int i = 0; i < F; ++i) {
    st->near_hist[F + i] = near[i * C];
    st->far_hist[F + i] = far[i * K];
  }
  // Also selects the block that step 6 constrains.
  st->cancel_count++;

  // 2. Pre-emphasis.
  for (int c = 0; c < C; ++c) {
    for (int i = 0; i < F; ++i) {
      const float d = near[i * C + c];
      // Subtracting 0.9 of the previous sample weakens the low frequencies: a constant 1000
      // becomes 100. The memory holds the raw sample, so the filter runs on across frames, and
      // step 8 undoes it.
      st->input[c * F + i] = d - st->preemph * st->near_mem[c];
      st->near_mem[c] = d;
    }
  }
  for (int k = 0; k < K; ++k) {
    float* x = st->x + k * N;
    for (int i = 0; i < F; ++i) {
      const float f = far[i * K + k];
      // The window keeps the previous frame in its first half and the new one in its second, as
      // overlap-save filtering needs.
      x[i] = x[F + i];
      x[F + i] = f - st->preemph * st->far_mem[k];
      st->far_mem[k] = f;
    }
  }

  // 3. Far spectra, newest first.
  for (int k = 0; k < K; ++k) {
    // The shift must come before the transform, which overwrites slot 0. The ranges overlap, hence
    // memmove.
    memmove(XBlock(st, k, 1), XBlock(st, k, 0), sizeof(float) * static_cast<size_t>(M) * N);
    PackedFftRadix4_Forward(st->fft, st->x + k * N, XBlock(st, k, 0));
  }

  // 4. Block proportions and the dominant block.
  Proportions(st);
  if (dominant_out) *dominant_out = st->dominant;

  // 5. Gradient from the previous frame's error.
  for (int c = 0; c < C; ++c) {
    for (int k = 0; k < K; ++k) {
      for (int j = M - 1; j >= 0; --j) {
        // E still belongs to the previous frame, while step 3 has moved the far spectra on by one.
        // What block j was multiplied with then is now in slot j + 1.
        Kernels().weighted_conj_product(st->inv_rate, st->prop[j], XBlock(st, k, j + 1), st->E + c * N, st->phi, N);
        float* w = WBlock(st, c, k, j);
        for (int i = 0; i < N; ++i) w[i] += st->phi[i];
      }
    }
  }

  // 6. Constraint, one block at a time besides block 0.
  for (int c = 0; c < C; ++c) {
    for (int k = 0; k < K; ++k) {
      for (int j = 0; j < M; ++j) {
        // Block 0 is done in each call and the others take turns, which saves transforms. With M =
        // 4, counts 1, 2 and 3 pick blocks 2, 3 and 1.
        if (!(j == 0 || (M > 1 && st->cancel_count % (M - 1) == j - 1))) continue;
        float* w = WBlock(st, c, k, j);
        PackedFftRadix4_Inverse(st->fft, w, st->wtmp);
        // A block may only have F taps. Longer responses would wrap around in the 2F-point product
        // and spoil the second half of the echo estimate.
        for (int i = F; i < N; ++i) st->wtmp[i] = 0.0f;
        PackedFftRadix4_Forward(st->fft, st->wtmp, w);
      }
    }
  }

  // 7. Echo estimate and error.
  for (int b = 0; b <= F; ++b) st->Rf[b] = st->Yf[b] = st->Xf[b] = 0.0f;
  float See = 0.0f, Sey = 0.0f, Syy = 0.0f, Sdd = 0.0f;
  for (int c = 0; c < C; ++c) {
    float* Y = st->Y + c * N;
    float* y = st->y + c * N;
    float* e = st->e + c * N;
    memset(Y, 0, sizeof(float) * N);
    for (int j = 0; j < M; ++j) {
      for (int k = 0; k < K; ++k) Kernels().accum_product(XBlock(st, k, j), WBlock(st, c, k, j), Y, N);
    }
    // Only the second half of y is a valid linear convolution; the first contains wrapped samples
    // and is not read.
    PackedFftRadix4_Inverse(st->fft, Y, y);
    // Three frames in a row that fail the first test of step 9 reach 150 and switch this limit on;
    // two reach just 100.
    if (st->malfunction >= 101) {
      for (int i = F; i < N; ++i) y[i] = y[i] > 32767.0f ? 32767.0f : (y[i] < -32767.0f ? -32767.0f : y[i]);
    }
    for (int i = 0; i < F; ++i) {
      if (c == 0) {
        // For the first mic, echo_hist keeps the pre-emphasised estimate and echo_deemph_hist the
        // de-emphasised one, rounded to the 16-bit range.
        const float v = y[F + i] + st->preemph * st->echo_mem;
        st->echo_mem = v;
        st->echo_hist[i] = st->echo_hist[F + i];
        st->echo_hist[F + i] = y[F + i];
        st->echo_deemph_hist[i] = st->echo_deemph_hist[F + i];
        st->echo_deemph_hist[F + i] = RoundClamp(v);
      }
      e[i] = st->input[c * F + i] - y[F + i];
      See += e[i] * e[i];
    }
  }

  // 8. Output with de-emphasis, then the error spectrum.
  memmove(st->out_hist, st->out_hist + F, sizeof(float) * F);
  for (int c = 0; c < C; ++c) {
    float* y = st->y + c * N;
    float* e = st->e + c * N;
    for (int i = 0; i < F; ++i) {
      // The memory takes the unclamped value, so clipping in the output does not feed back into
      // the recursion.
      const float s = e[i] + st->preemph * st->out_mem[c];
      out[i * C + c] = RoundClamp(s);
      st->out_mem[c] = s;
      if (c == 0) st->out_hist[F + i] = out[i * C];
    }
    for (int i = 0; i < F; ++i) {
      // The error moves behind F zeros, and y gets the same shape below. This lines E up with the
      // far windows, so that the next gradient correlates only valid samples.
      e[F + i] = e[i];
      e[i] = 0.0f;
      Sey += e[F + i] * y[F + i];
      Syy += y[F + i] * y[F + i];
      Sdd += st->input[c * F + i] * st->input[c * F + i];
    }
    PackedFftRadix4_Forward(st->fft, e, st->E + c * N);
    for (int i = 0; i < F; ++i) y[i] = 0.0f;
    PackedFftRadix4_Forward(st->fft, y, st->Y + c * N);
    AddPower(st->E + c * N, st->Rf, N);
    AddPower(st->Y + c * N, st->Yf, N);
  }

  // 9. Sanity.
  if (!(See >= 0.0f && Syy >= 0.0f && See < N * 1e9f && Syy < N * 1e9f)) {
    st->malfunction += 50;
    memset(out, 0, sizeof(int16_t) * static_cast<size_t>(F) * C);
  } else if (See > Sdd + N * 10000.0f) {
    st->malfunction += 1;
  } else {
    st->malfunction = 0;
  }
  st->reset_flag = 0;
  // Reached after 40 unusable frames in a row, or 2000 that are merely too loud. Returning here
  // keeps this frame's energies out of the freshly reset statistics; reset_flag stays 1 until the
  // next call.
  if (st->malfunction >= 2000) {
    APM_LOG("[audio] The echo canceller diverged and was reset. index %d\n", prev_dominant);
    MdfState_Reset(st);
    st->reset_flag = 1;
    st->reset_count++;
    return;
  }

  // 10. Far power.
  See = See > 100.0f * N ? See : 100.0f * N;
  float Sxx = 0.0f;
  for (int k = 0; k < K; ++k) {
    const float* x = st->x + k * N;
    for (int i = 0; i < F; ++i) Sxx += x[F + i] * x[F + i];
    AddPower(XBlock(st, k, 0), st->Xf, N);
  }
  // Longer filters average the far power over more frames: M = 7 gives 0.05. The constant 1 added
  // per frame makes the power settle at 1 / 0.05 = 20 in silence, not at zero.
  const float ss = 0.35f / static_cast<float>(M);
  for (int b = 0; b <= F; ++b) st->far_power[b] = (1.0f - ss) * st->far_power[b] + 1.0f + ss * st->Xf[b];

  // 11. Correlation of the error and echo power fluctuations.
  float Pey_f = 1.0f, Pyy_f = 1.0f;
  for (int b = F; b >= 0; --b) {
    // Both differences are taken against the running means before those are updated. Starting the
    // sums at 1 keeps the root and the division in step 12 away from zero.
    const float Eh = st->Rf[b] - st->Eh[b];
    const float Yh = st->Yf[b] - st->Yh[b];
    Pey_f += Eh * Yh;
    Pyy_f += Yh * Yh;
    st->Eh[b] += st->spectrum_average * (st->Rf[b] - st->Eh[b]);
    st->Yh[b] += st->spectrum_average * (st->Yf[b] - st->Yh[b]);
  }

  // 12. Leak.
  Pyy_f = sqrtf(Pyy_f);
  // The averaging step grows with the echo estimate's energy relative to the error and is capped
  // at beta_max. Without any estimated echo it is zero and the leak stays as it was.
  float alpha = st->beta0 * Syy < st->beta_max * See ? st->beta0 * Syy : st->beta_max * See;
  alpha /= See;
  st->Pey = (1.0f - alpha) * st->Pey + alpha * Pey_f / Pyy_f;
  st->Pyy = (1.0f - alpha) * st->Pyy + alpha * Pyy_f;
  // Pyy is limited first because both bounds of Pey derive from it. The leak estimate thus lies
  // between 0.005 and 1.
  if (st->Pyy < 1.0f) st->Pyy = 1.0f;
  if (st->Pey < 0.005f * st->Pyy) st->Pey = 0.005f * st->Pyy;
  if (st->Pey > st->Pyy) st->Pey = st->Pyy;
  st->leak_estimate = st->Pey / st->Pyy;

  // 13. Residual-to-error ratio and the echo indicator.
  float rer = Sey * Sey / (See * Syy + 1.0f);
  const float rer2 = (0.0001f * Sxx + 3.0f * st->leak_estimate * Syy) / See;
  if (rer2 > rer) rer = rer2;
  // s1 follows the amplitude ratio of estimated echo to mic signal, s2 the residual ratio limited
  // to 1. The curves below map them to 0..1 around 0.7 and 0.5, with a steeper slope above the
  // centre than below.
  st->s1 = 0.9f * st->s1 + 0.1f * sqrtf(Syy / (Sdd + 0.0001f) + 1e-9f);
  st->s2 = 0.9f * st->s2 + 0.1f * (rer < 1.0f ? rer : 1.0f);
  const float k2 = st->s2 > 0.5f ? 9.6f : 4.8f;
  const float k1 = st->s1 > 0.7f ? 9.6f : 4.8f;
  const float a = ((tanhf((st->s2 - 0.5f) * k2) + 1.0f) / 2.0f + (tanhf((st->s1 - 0.7f) * k1) + 1.0f) / 2.0f) / 2.0f;
  // Leans towards the larger value: s2 = 0.2 and a = 0.6 give 0.04 + 0.48 = 0.52.
  st->echo_indicator = a > st->s2 ? 0.2f * st->s2 + 0.8f * a : 0.9f * st->s2 + 0.1f * a;
  // The cap is for the learning rates only, so it follows the update of s2, which uses values up
  // to 1.
  if (rer > 0.3f) rer = 0.3f;

  // 14. Learning rates.
  if (!st->adapted && st->sum_adapt > M && st->leak_estimate * Syy > 0.03f * Syy) st->adapted = 1;
  if (st->adapted) {
    for (int b = 0; b <= F; ++b) {
      const float ek = st->Rf[b] + 1.0f;
      const float ly = st->leak_estimate * st->Yf[b];
      // The rate mixes the broadband ratio with the leak in this bin, both capped at 0.3, and
      // divides by the far power. The added 1 and 10 prevent a division by zero in silent bins.
      st->inv_rate[b] = (0.3f * rer * ek + 0.7f * (ly < 0.3f * ek ? ly : 0.3f * ek)) / (ek * (st->far_power[b] + 10.0f));
    }
  } else {
    float adapt = 0.0f;
    // With N = 320 and one speaker this asks for a mean square of 2000 in the new pre-emphasised
    // far frame, so near silence does not count as learning time.
    if (Sxx > N * 1000.0f) {
      adapt = (0.25f * Sxx < 0.25f * See ? 0.25f * Sxx : 0.25f * See) / See;
    }
    st->sum_adapt += adapt;
    for (int b = 0; b <= F; ++b) {
      const float ek = st->Rf[b] + 1.0f;
      const float ly = 2.0f * st->leak_estimate * st->Yf[b];
      // Until the filter has adapted, the leak counts double and its cap is 0.5, which allows a
      // numerator of up to 0.44 ek instead of 0.3 ek.
      st->inv_rate[b] = (0.3f * rer * ek + 0.7f * (0.5f * ek < ly ? 0.5f * ek : ly)) / (ek * (st->far_power[b] + 10.0f));
    }
    // Steps 5 and 6 have changed the weights since step 4, so the reported dominant block is
    // brought up to date.
    Proportions(st);
    if (dominant_out) *dominant_out = st->dominant;
  }
}

// Returns 0, or -1 for a null state, an unknown request or a rejected value. The type behind ptr
// depends on the request: float for 30, int16_t for 31 and 32, int64_t for 35, int for the rest.
// Only request 40 accepts a null ptr.
int mdf_echo_ctl(MdfState* st, int request, void* ptr) {
  if (!st) return -1;
  const int F = st->frame_size;
  int* ip = static_cast<int*>(ptr);
  if (!ptr && request != 40) {
    fprintf(stderr, "warning: %s %d\n", "Null argument to mdf_echo_ctl request: ", request);
    return -1;
  }
  switch (request) {
    case 3:
      *ip = F;
      break;
    case 24:
      if (*ip <= 0) return -1;  // a rate of zero would make every step infinite
      st->sampling_rate = *ip;
      st->spectrum_average = static_cast<float>(F) / st->sampling_rate;
      st->beta0 = 2.0f * F / st->sampling_rate;
      st->beta_max = 0.5f * F / st->sampling_rate;
      break;
    case 25:
      *ip = st->sampling_rate;
      break;
    case 27:
      *ip = st->blocks * F;
      break;
    case 29: {
      // Writes the impulse response of the first mic and speaker, F ints per block, so the caller
      // needs room for the count that request 27 returns. Overwrites the scratch buffer of step 6.
      for (int b = 0; b < st->blocks; ++b) {
        PackedFftMixed_Inverse(st->mixed, WBlock(st, 0, 0, b), st->wtmp);
        for (int j = 0; j < F; ++j) ip[b * F + j] = static_cast<int>(32767.0f * st->wtmp[j]);
      }
      break;
    }
    case 30:
      *static_cast<float*>(ptr) = st->leak_estimate;
      break;
    case 31:
      *static_cast<int16_t*>(ptr) = st->reset_flag;
      break;
    case 32:
      *static_cast<int16_t*>(ptr) = static_cast<int16_t>(st->adapted);
      break;
    case 33:
      *ip = st->dominant;
      break;
    case 34:
      *ip = st->reset_count;
      break;
    // Hands out the address of the far window, which the state still owns; it is valid until
    // MdfState_Destroy.
    case 35:
      *static_cast<int64_t*>(ptr) = reinterpret_cast<intptr_t>(st->x);
      break;
    case 36:
      // The filter can be shortened and lengthened again within its allocation. Weights of blocks
      // taken out of use stay in memory.
      if (*ip < 1 || *ip > st->blocks_created) return -1;
      st->blocks = *ip;
      break;
    case 37:
      st->res.budget = *ip;
      break;
    case 38:
      *ip = st->res.budget_exhausted;
      break;
    case 39:
      st->residual_mode = *ip;
      break;
    case 40:
      if (ip) st->stored_value = *ip;
      break;
    default:
      fprintf(stderr, "warning: %s %d\n", "Unknown mdf_echo_ctl request: ", request);
      return -1;
  }
  return 0;
}

// Each buffer takes window_size floats, two frames with the older first; pass null for one that is
// not wanted. A null state leaves both untouched.
void MdfState_GetEchoHistories(MdfState* st, float* raw, float* deemph) {
  if (!st) return;
  if (raw) memcpy(raw, st->echo_hist, sizeof(float) * st->window_size);
  if (deemph) memcpy(deemph, st->echo_deemph_hist, sizeof(float) * st->window_size);
}

float MdfState_GetEchoIndicator(const MdfState* st) { return st ? st->echo_indicator : 0.0f; }
