/*
 * Attenuates residual echo in 16-bit frames, in place, with optional gain control and a speech
 * decision. PreprocessState_Create allocates the buffers and PreprocessState_Run takes one frame
 * at a time through a windowed transform of two frames, band gains, and overlap-add. Spectral
 * arrays hold N bins followed by M Bark bands, and the filter bank converts between the two
 * halves. Noise, echo and gain history carries over between calls, so frames must arrive in order.
 * preprocess_ctl attaches the echo canceller state whose residual estimate drives the gains, and
 * sets or reads parameters by number.
 */
#include "audio_processing/vantor_aec/mdf/preprocess.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kBands = 24;

// Zeroed memory; a count of 0 still asks for one float, so a null result means the allocation
// failed.
float* Floats(size_t n) { return static_cast<float*>(calloc(n ? n : 1, sizeof(float))); }

// Maps hertz to the Bark scale, where 8000 Hz comes out at about 21.1.
float Bark(float f) { return 13.1f * atanf(0.00074f * f) + 2.24f * atanf(1.85e-8f * f * f) + 0.0001f * f; }

// Gain correction read from a table with steps of 0.5 in theta and linear interpolation. For theta
// = 1.25, xx is 2.5, so entries 2 and 3 average to 1.290, and dividing by sqrt(1.2501) gives about
// 1.154. Index 19 still needs entry 20, the last one; from theta = 10 the closed form takes over.
// The 0.0001 keeps theta = 0 finite.
float Hypergeom(float theta) {
  static const float kTable[21] = {0.82157f, 1.02017f, 1.20461f, 1.37534f, 1.53363f, 1.68092f, 1.81865f,
                                   1.94811f, 2.07038f, 2.18638f, 2.29688f, 2.40255f, 2.50391f, 2.60144f,
                                   2.69551f, 2.78647f, 2.87458f, 2.96015f, 3.04333f, 3.12431f, 3.20326f};
  const float xx = 2.0f * theta;
  const int i = static_cast<int>(floorf(xx));
  if (i < 0) return 1.0f;
  if (i > 19) return 1.0f + 0.1296f / theta;
  const float d = xx - i;
  return ((1.0f - d) * kTable[i] + d * kTable[i + 1]) / sqrtf(theta + 0.0001f);
}

}  // namespace

FilterBank* FilterBank_Create(int banks, int len, float rate) {
  // Two banks are the minimum because the spacing below divides by banks - 1.
  if (banks < 2 || len < 1 || rate <= 0.0f) return nullptr;
  FilterBank* bank = static_cast<FilterBank*>(calloc(1, sizeof(FilterBank)));
  if (!bank) return nullptr;
  bank->nb_banks = banks;
  bank->len = len;
  bank->bank_left = static_cast<int*>(calloc(len, sizeof(int)));
  bank->bank_right = static_cast<int*>(calloc(len, sizeof(int)));
  bank->filter_left = Floats(len);
  bank->filter_right = Floats(len);
  if (!bank->bank_left || !bank->bank_right || !bank->filter_left || !bank->filter_right) {
    FilterBank_Destroy(bank);
    return nullptr;
  }
  const float max_bark = Bark(rate / 2.0f);
  // Band centres lie evenly in Bark from 0 to half the sampling rate. At 16000 Hz with 24 banks
  // and 160 bins, bin 20 is 1000 Hz, or 8.49 Bark; divided by the 0.919 spacing that is 9.24, so
  // band 9 gets weight 0.76 and band 10 gets 0.24.
  const float interval = max_bark / (banks - 1);
  for (int i = 0; i < len; ++i) {
    const float f = i * rate / (2.0f * len);
    const float b = Bark(f);
    if (b > max_bark) continue;
    int left = static_cast<int>(floorf(b / interval));
    float right_w = (b - left * interval) / interval;
    // Keeps left + 1 a valid band: with 24 banks left stops at 22, and the full weight goes to
    // band 23.
    if (left > banks - 2) {
      left = banks - 2;
      right_w = 1.0f;
    }
    bank->bank_left[i] = left;
    bank->bank_right[i] = left + 1;
    bank->filter_left[i] = 1.0f - right_w;
    bank->filter_right[i] = right_w;
  }
  return bank;
}

void FilterBank_Destroy(FilterBank* bank) {
  if (!bank) return;
  free(bank->bank_left);
  free(bank->bank_right);
  free(bank->filter_left);
  free(bank->filter_right);
  free(bank);
}

// Adds up bin power per band, a sum and not a mean. The bands are cleared first, so mel must not
// overlap ps; callers pass the region just past the bins.
void FilterBank_ToBands(const FilterBank* bank, const float* ps, float* mel) {
  for (int i = 0; i < bank->nb_banks; ++i) mel[i] = 0.0f;
  for (int i = 0; i < bank->len; ++i) {
    mel[bank->bank_left[i]] += bank->filter_left[i] * ps[i];
    mel[bank->bank_right[i]] += bank->filter_right[i] * ps[i];
  }
}

// Interpolates band values back to bins. The two weights of a mapped bin add up to 1, so equal
// band gains pass through unchanged.
void FilterBank_ToBins(const FilterBank* bank, const float* mel, float* ps) {
  for (int i = 0; i < bank->len; ++i) {
    ps[i] = bank->filter_left[i] * mel[bank->bank_left[i]] + bank->filter_right[i] * mel[bank->bank_right[i]];
  }
}

PreprocessState* PreprocessState_Create(int frame_size, int rate) {
  if (frame_size < 2 || rate <= 0) return nullptr;
  PreprocessState* st = static_cast<PreprocessState*>(calloc(1, sizeof(PreprocessState)));
  if (!st) return nullptr;
  const int F = frame_size, N = frame_size, M = kBands;
  st->frame_size = F;
  st->ps_size = N;
  st->sampling_rate = rate;
  st->nbands = M;
  st->denoise_enabled = 1;
  st->speech_prob_start = 0.35f;
  st->speech_prob_continue = 0.2f;
  st->noise_suppress = 0;
  st->echo_suppress = -90;
  st->echo_suppress_active = -90;
  st->bank = FilterBank_Create(M, N, static_cast<float>(rate));
  st->frame = Floats(2 * N);
  st->ft = Floats(2 * N);
  st->window = Floats(2 * N);
  float** nm[] = {&st->ps, &st->gain2, &st->noise, &st->reverb_estimate, &st->old_ps, &st->gain, &st->prior,
                  &st->post, &st->zeta, &st->echo_noise, &st->residual_echo};
  // One block holds both resolutions: bins at 0 to N - 1, bands from N on.
  for (float** p : nm) *p = Floats(N + M);
  float** n1[] = {&st->S, &st->Smin, &st->Stmp, &st->inbuf, &st->outbuf, &st->loudness_weight};
  for (float** p : n1) *p = Floats(N);
  st->update_prob = static_cast<int*>(calloc(N, sizeof(int)));
  st->fft = PackedFftMixed_Init(2 * F);
  if (!st->bank || !st->fft || !st->update_prob || !st->loudness_weight || !st->residual_echo || !st->window) {
    PreprocessState_Destroy(st);
    return nullptr;
  }
  Mdf_Window(st->window, 2 * N);
  for (int i = 0; i < N + M; ++i) {
    st->noise[i] = 1.0f;
    st->old_ps[i] = 1.0f;
    st->gain[i] = 1.0f;
    st->post[i] = 1.0f;
    st->prior[i] = 1.0f;
  }
  for (int i = 0; i < N; ++i) st->update_prob[i] = 1;
  for (int i = 0; i < N; ++i) {
    const float f = 0.5f * i * rate / N;
    // Weight peaks near 3800 Hz at about 1 and falls with frequency; at 16000 Hz it would reach 0,
    // so the floor of 0.01 applies. It is squared because it multiplies power.
    float w = 0.35f - 0.35f * f / 16000.0f + 0.73f * expf(-0.5f * (f - 3800.0f) * (f - 3800.0f) / 900000.0f);
    if (w < 0.01f) w = 0.01f;
    st->loudness_weight[i] = w * w;
  }
  st->agc_level = 8000.0f;
  st->loudness = 1e-15f;
  st->agc_gain = 1.0f;
  st->max_gain = 30.0f;
  // The factor 0.11513 turns decibels into a natural logarithm of amplitude. Rising 12 dB per
  // second with 160 samples at 16000 Hz is 0.12 dB a frame, a factor of about 1.014; falling at 40
  // dB per second gives about 0.955.
  st->max_increase_step = expf(0.11513f * 12.0f * F / rate);
  st->max_decrease_step = expf(-0.11513f * 40.0f * F / rate);
  st->prev_loudness = 1.0f;
  st->init_max = 1.0f;
  return st;
}

// Accepts null and a partly built state, since Create starts from zeroed memory. The attached
// echo_state is not freed, as it belongs to the caller.
void PreprocessState_Destroy(PreprocessState* st) {
  if (!st) return;
  FilterBank_Destroy(st->bank);
  float* all[] = {st->frame, st->ft, st->window, st->ps, st->gain2, st->noise, st->reverb_estimate, st->old_ps,
                  st->gain, st->prior, st->post, st->zeta, st->echo_noise, st->residual_echo, st->S, st->Smin,
                  st->Stmp, st->inbuf, st->outbuf, st->loudness_weight};
  for (float* p : all) free(p);
  free(st->update_prob);
  PackedFftMixed_Free(st->fft);
  free(st);
}

// Processes frame_size samples in place and returns 1 for speech, 0 for none. The output lags the
// input by one frame, because a sample is complete only after two overlapping windows have covered
// it.
int PreprocessState_Run(PreprocessState* st, int16_t* x) {
  const int F = st->frame_size, N = st->ps_size, M = st->nbands;
  // The count is 1 on the first frame, which triggers the one-time setup below, and it stops at
  // 20000 so it cannot overflow.
  if (st->nb_adapt < 20000) st->nb_adapt++;
  st->min_count++;

  // 2. Residual echo.
  if (st->echo_state) {
    const int mode = st->residual_mode;
    if (mode == 0 || mode == 3 || mode == 5) {
      // This must run before x is overwritten, and the noise passed in is the estimate left by the
      // previous frame. Modes not listed keep the last residual_echo.
      MdfState_ResidualCoherence(st->echo_state, st->residual_echo, x, st->noise);
    } else if (mode == 6) {
      MdfState_ResidualBasic(st->echo_state, st->residual_echo);
    }
    // Written as a negated range so that NaN in bin 0, which fails both comparisons, also clears
    // the whole estimate.
    if (!(st->residual_echo[0] >= 0.0f && st->residual_echo[0] < N * 1e9f)) {
      for (int i = 0; i < N; ++i) st->residual_echo[i] = 0.0f;
    }
    for (int i = 0; i < N; ++i) {
      // Echo noise jumps up at once but falls by at most 40 percent a frame: 100 can drop to 60,
      // then 36.
      const float v = 0.6f * st->echo_noise[i];
      st->echo_noise[i] = v > st->residual_echo[i] ? v : st->residual_echo[i];
    }
    FilterBank_ToBands(st->bank, st->echo_noise, st->echo_noise + N);
  } else {
    for (int i = 0; i < N + M; ++i) st->echo_noise[i] = 0.0f;
  }

  // 3. Analysis.
  for (int i = 0; i < F; ++i) {
    st->frame[i] = st->inbuf[i];
    st->frame[F + i] = x[i];
    st->inbuf[i] = x[i];
  }
  for (int i = 0; i < 2 * N; ++i) st->frame[i] *= st->window[i];
  PackedFftMixed_Forward(st->fft, st->frame, st->ft);
  st->ps[0] = st->ft[0] * st->ft[0];
  // Real and imaginary parts sit at 2i - 1 and 2i. The bin at half the sampling rate, ft[2N - 1],
  // has no entry in ps.
  for (int i = 1; i < N; ++i) st->ps[i] = st->ft[2 * i - 1] * st->ft[2 * i - 1] + st->ft[2 * i] * st->ft[2 * i];
  FilterBank_ToBands(st->bank, st->ps, st->ps + N);

  // 4. Noise probability by minimum statistics.
  for (int i = 1; i < N - 1; ++i) st->S[i] = 0.8f * st->S[i] + 0.05f * st->ps[i - 1] + 0.1f * st->ps[i] + 0.05f * st->ps[i + 1];
  st->S[0] = 0.8f * st->S[0] + 0.2f * st->ps[0];
  st->S[N - 1] = 0.8f * st->S[N - 1] + 0.2f * st->ps[N - 1];
  if (st->nb_adapt == 1) {
    for (int i = 0; i < N; ++i) st->Smin[i] = st->Stmp[i] = 0.0f;
  }
  const int win = st->nb_adapt < 100 ? 15 : (st->nb_adapt < 1000 ? 50 : (st->nb_adapt < 10000 ? 150 : 300));
  // Two minima run side by side. At the end of a window Smin takes over Stmp and Stmp restarts
  // from the current value, so old minima expire after at most two windows. Both start at 0, so
  // Smin stays 0 until the second swap, on frame 32.
  if (st->min_count > win) {
    st->min_count = 0;
    for (int i = 0; i < N; ++i) {
      st->Smin[i] = st->Stmp[i] < st->S[i] ? st->Stmp[i] : st->S[i];
      st->Stmp[i] = st->S[i];
    }
  } else {
    for (int i = 0; i < N; ++i) {
      st->Smin[i] = st->Smin[i] < st->S[i] ? st->Smin[i] : st->S[i];
      st->Stmp[i] = st->Stmp[i] < st->S[i] ? st->Stmp[i] : st->S[i];
    }
  }
  // 1 marks a bin more than 2.5 times above its minimum, taken as speech. With a minimum of 10, S
  // = 26 is marked and S = 24 is not.
  for (int i = 0; i < N; ++i) st->update_prob[i] = 0.4f * st->S[i] > st->Smin[i] ? 1 : 0;

  // 5. Noise estimate.
  const float beta = 1.0f / st->nb_adapt > 0.03f ? 1.0f / st->nb_adapt : 0.03f;
  for (int i = 0; i < N; ++i) {
    // Marked bins are held, except that a power below the estimate may still pull it down.
    if (!st->update_prob[i] || st->ps[i] < st->noise[i]) {
      const float v = (1.0f - beta) * st->noise[i] + beta * st->ps[i];
      st->noise[i] = v > 0.0f ? v : 0.0f;
    }
  }
  FilterBank_ToBands(st->bank, st->noise, st->noise + N);

  // 6.
  if (st->nb_adapt == 1) {
    for (int i = 0; i < N + M; ++i) st->old_ps[i] = st->ps[i];
  }

  // 7. SNRs against the echo noise alone.
  for (int i = 0; i < N + M; ++i) {
    const float en = st->echo_noise[i];
    // Without echo the ratio is undefined, so both SNRs take their ceiling. The band gain then
    // comes out at about 0.99.
    if (en == 0.0f) {
      st->post[i] = 100.0f;
      st->prior[i] = 100.0f;
      continue;
    }
    // For ps = 300, en = 100 and old_ps = 100, post is 2, r is 0.5 and gamma is 0.3225, so prior
    // is 0.3225 * 2 + 0.6775 * 1 = 1.3225. The prior mixes the current frame with the cleaned
    // power of the last one, and trusts the current frame more when old_ps is high.
    float post = st->ps[i] / en - 1.0f;
    if (post > 100.0f) post = 100.0f;
    st->post[i] = post;
    const float r = st->old_ps[i] / (st->old_ps[i] + en);
    const float gamma = 0.1f + 0.89f * r * r;
    float prior = gamma * (post > 0.0f ? post : 0.0f) + (1.0f - gamma) * st->old_ps[i] / en;
    if (prior > 100.0f) prior = 100.0f;
    st->prior[i] = prior;
  }

  // 8. Smoothed prior.
  st->zeta[0] = 0.7f * st->zeta[0] + 0.3f * st->prior[0];
  for (int i = 1; i < N - 1; ++i)
    st->zeta[i] = 0.7f * st->zeta[i] + 0.15f * st->prior[i] + 0.075f * st->prior[i - 1] + 0.075f * st->prior[i + 1];
  // The last bin and the bands are smoothed over time alone, since the entry after the last bin is
  // already a band.
  for (int i = N - 1; i < N + M; ++i) st->zeta[i] = 0.7f * st->zeta[i] + 0.3f * st->prior[i];

  // 9. Frame speech probability.
  float zframe = 0.0f;
  for (int i = N; i < N + M; ++i) zframe += st->zeta[i];
  zframe /= M;
  // P runs from 0.1 when the bands show nothing above the echo up to just under 1; a mean of 0.15
  // gives about 0.55.
  const float P = 0.1f + 0.899f * (1.0f / (1.0f + 0.15f / zframe));

  // 10. Band gains.
  for (int i = N; i < N + M; ++i) {
    const float r = st->prior[i] / (st->prior[i] + 1.0f);
    const float theta = r * (1.0f + st->post[i]);
    // Continuing the example with prior 1.3225 and post 2: r is 0.569, theta 1.708 and the
    // correction 1.103, so G is about 0.63. The cap stops the correction from amplifying.
    float G = r * Hypergeom(theta);
    if (G > 1.0f) G = 1.0f;
    st->gain[i] = G;
    st->old_ps[i] = 0.2f * st->old_ps[i] + 0.8f * G * G * st->ps[i];
  }

  // 11. Per-bin gains.
  for (int i = N; i < N + M; ++i) st->gain2[i] = st->gain[i] * st->gain[i];
  FilterBank_ToBins(st->bank, st->gain2 + N, st->gain2);
  // Gains are replaced after old_ps was updated, so the tracking goes on while suppression is off.
  if (!st->denoise_enabled) {
    for (int i = 0; i < N + M; ++i) st->gain2[i] = 1.0f;
  }

  // 12. Apply.
  for (int i = 1; i < N; ++i) {
    st->ft[2 * i - 1] *= st->gain2[i];
    st->ft[2 * i] *= st->gain2[i];
  }
  st->ft[0] *= st->gain2[0];
  // The bin at half the sampling rate has no gain of its own and borrows that of the last bin.
  st->ft[2 * N - 1] *= st->gain2[N - 1];

  // 13. Gain control.
  if (st->agc_enabled) {
    float loud = 1.0f;
    for (int i = 2; i < N; ++i) loud += 2.0f * N * st->ps[i] * st->loudness_weight[i];
    loud = sqrtf(loud);
    if (P > 0.3f) {
      const float a = 0.03f * P * P;
      // Loudness is averaged as a fifth power during likely speech. Dividing by loudness_accum,
      // the sum of the weights so far, removes the bias of the early frames, and the power of -0.2
      // undoes the fifth: a steady loud of 4000 with agc_level 8000 gives a target near 2.
      st->loudness = (1.0f - a) * st->loudness + a * powf(0.001f * loud, 5.0f);
      st->loudness_accum = (1.0f - a) * st->loudness_accum + a;
      if (st->init_max < st->max_gain && st->nb_adapt > 20) st->init_max *= 1.0f + 0.1f * P * P;
    }
    float target = 0.001f * st->agc_level * powf(st->loudness / (st->loudness_accum + 0.0001f), -0.2f);
    // Raising the gain needs likely speech and more than 20 frames; lowering it is allowed at
    // once.
    if ((P > 0.5f && st->nb_adapt > 20) || target < st->agc_gain) {
      if (target > st->max_increase_step * st->agc_gain) target = st->max_increase_step * st->agc_gain;
      // The limit on falling is lifted when loudness jumps tenfold, so a sudden loud sound is
      // turned down immediately.
      if (target < st->max_decrease_step * st->agc_gain && loud < 10.0f * st->prev_loudness)
        target = st->max_decrease_step * st->agc_gain;
      if (target > st->max_gain) target = st->max_gain;
      if (target > st->init_max) target = st->init_max;
      st->agc_gain = target;
    }
    for (int i = 0; i < 2 * N; ++i) st->ft[i] *= st->agc_gain;
    st->prev_loudness = loud;
  }

  // 14. Synthesis.
  PackedFftMixed_Inverse(st->fft, st->ft, st->frame);
  if (st->agc_enabled) {
    float peak = 0.0f;
    // Scaling the whole frame by one factor keeps its shape, where clipping samples would distort
    // it.
    for (int i = 0; i < 2 * N; ++i) peak = fabsf(st->frame[i]) > peak ? fabsf(st->frame[i]) : peak;
    if (peak > 28000.0f) {
      const float s = 28000.0f / peak;
      for (int i = 0; i < 2 * N; ++i) st->frame[i] *= s;
    }
  }

  // 15. Overlap-add.
  for (int i = 0; i < 2 * N; ++i) st->frame[i] *= st->window[i];
  for (int i = 0; i < F; ++i) {
    // The first half completes the tail saved last time. Clamping comes before the cast, which
    // could not represent larger values.
    float v = st->outbuf[i] + st->frame[i];
    if (v > 32767.0f) v = 32767.0f;
    if (v < -32767.0f) v = -32767.0f;
    x[i] = static_cast<int16_t>(v);
  }
  for (int i = 0; i < F; ++i) st->outbuf[i] = st->frame[F + i];

  // 16. Decision.
  st->speech_prob = P;
  if (st->vad_enabled) {
    // Two thresholds stop flicker: by default P must pass 0.35 to start speech but only 0.2 to
    // continue it.
    if (P > st->speech_prob_start || (st->was_speech && P > st->speech_prob_continue)) {
      st->was_speech = 1;
      return 1;
    }
    st->was_speech = 0;
    return 0;
  }
  return 1;
}

// Returns 0, or -1 for a null state, a missing argument or an unknown request. The type behind ptr
// depends on the request: mostly int, float for 6 and 7, an array of N ints for 39 and 43, and the
// MdfState itself for 24.
int preprocess_ctl(PreprocessState* st, int request, void* ptr) {
  if (!st) return -1;
  const int F = st->frame_size, N = st->ps_size;
  // Request 24 may pass null, which detaches the echo state; 10 to 13 do nothing and need no
  // argument.
  if (!ptr && request != 24 && !(request >= 10 && request <= 13)) {
    fprintf(stderr, "warning: %s %d\n", "Null argument to preprocess_ctl request: ", request);
    return -1;
  }
  int* ip = static_cast<int*>(ptr);
  float* fp = static_cast<float*>(ptr);
  switch (request) {
    case 0: st->denoise_enabled = *ip ? 1 : 0; break;
    case 1: *ip = st->denoise_enabled; break;
    case 2: st->agc_enabled = *ip ? 1 : 0; break;
    case 3: *ip = st->agc_enabled; break;
    case 4:
      fprintf(stderr, "warning: %s\n", "The voice activity detector is a placeholder");
      st->vad_enabled = *ip ? 1 : 0;
      break;
    case 5: *ip = st->vad_enabled; break;
    case 6:
      st->agc_level = *fp;
      // The negated test also turns NaN into 1.
      if (!(st->agc_level >= 1.0f)) st->agc_level = 1.0f;
      if (st->agc_level > 32768.0f) st->agc_level = 32768.0f;
      break;
    case 7: *fp = st->agc_level; break;
    case 8:
      st->dereverb_enabled = *ip ? 1 : 0;
      for (int i = 0; i < N; ++i) st->reverb_estimate[i] = 0.0f;
      break;
    case 9: *ip = st->dereverb_enabled; break;
    case 10: case 11: case 12: case 13: break;
    case 14: case 16: {
      int v = *ip;
      // The percentage is clamped and the value used is written back to the caller: 130 becomes
      // 100.
      v = v < 0 ? 0 : (v > 100 ? 100 : v);
      *ip = v;
      if (request == 14) st->speech_prob_start = v / 100.0f;
      else st->speech_prob_continue = v / 100.0f;
      break;
    }
    case 15: *ip = static_cast<int>(st->speech_prob_start * 100); break;
    case 17: *ip = static_cast<int>(st->speech_prob_continue * 100); break;
    // Stored as an attenuation, so 15 and -15 both give -15.
    case 18: st->noise_suppress = -abs(*ip); break;
    case 19: *ip = st->noise_suppress; break;
    case 20: st->echo_suppress = -abs(*ip); break;
    case 21: *ip = st->echo_suppress; break;
    case 22: st->echo_suppress_active = -abs(*ip); break;
    case 23: *ip = st->echo_suppress_active; break;
    case 24: st->echo_state = static_cast<MdfState*>(ptr); break;
    case 25: *static_cast<MdfState**>(ptr) = st->echo_state; break;
    case 26: st->max_increase_step = expf(0.11513f * *ip * F / st->sampling_rate); break;
    // Inverse of request 26: 8.6858 is 1 / 0.11513, and adding 0.5 before floorf rounds to the
    // nearest decibel.
    case 27: *ip = static_cast<int>(floorf(8.6858f * logf(st->max_increase_step) * st->sampling_rate / F + 0.5f)); break;
    case 28: st->max_decrease_step = expf(-0.11513f * *ip * F / st->sampling_rate); break;
    case 29: *ip = static_cast<int>(floorf(-8.6858f * logf(st->max_decrease_step) * st->sampling_rate / F + 0.5f)); break;
    case 30: st->max_gain = expf(0.11513f * *ip); break;
    case 31: *ip = static_cast<int>(floorf(8.6858f * logf(st->max_gain) + 0.5f)); break;
    // The fifth root undoes the fifth power that loudness is averaged in.
    case 33: *ip = static_cast<int>(powf(st->loudness, 0.2f)); break;
    case 35: *ip = static_cast<int>(floorf(8.6858f * logf(st->agc_gain) + 0.5f)); break;
    case 37: case 41: *ip = N; break;
    case 39: for (int i = 0; i < N; ++i) ip[i] = static_cast<int>(st->ps[i]); break;
    case 43: for (int i = 0; i < N; ++i) ip[i] = static_cast<int>(st->noise[i]); break;
    case 45: *ip = static_cast<int>(st->speech_prob * 100); break;
    case 46: {
      int v = *ip;
      st->agc_level = static_cast<float>(v < 1 ? 1 : (v > 32768 ? 32768 : v));
      break;
    }
    case 47: *ip = static_cast<int>(st->agc_level); break;
    // Hands out the address of the live gains as an integer. It is valid until
    // PreprocessState_Destroy, and the next Run overwrites the contents.
    case 48: *static_cast<int64_t*>(ptr) = reinterpret_cast<intptr_t>(st->gain2); break;
    case 49: st->residual_mode = *ip; break;
    default:
      fprintf(stderr, "warning: %s %d\n", "Unknown preprocess_ctl request: ", request);
      return -1;
  }
  return 0;
}
