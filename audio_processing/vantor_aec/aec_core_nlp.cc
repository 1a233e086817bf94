// The suppression stage behind the linear echo filter: the preprocessor path (NLP modes 0, 3, 5,
// 6), the spectral-ratio path (4) and the coherence path (1, 2).
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "audio_processing/vantor_aec/aec_core_vantor.h"

namespace {

// Exponents of e, indexed by the clamped mode. AecNlp_Coherence divides them by the natural log of
// fb_min, and fb_min raised to that quotient is e^target: -6.9 takes a bin at the tracked minimum
// down to about 0.001.
constexpr float kTargetSupp[4] = {-6.9f, -11.5f, -18.4f, -30.4f};
// Lower bounds for that quotient, so that a shallow minimum still gets some overdrive. This table
// serves the extended filter, the next one the plain filter.
constexpr float kMinOverdriveExt[4] = {3.0f, 6.0f, 15.0f, 30.0f};
constexpr float kMinOverdrive[4] = {1.0f, 2.0f, 5.0f, 5.0f};

struct Curves {
  float wc[kAecPart1];
  float odc[kAecPart1];
  Curves() {
    wc[0] = 0.0f;
    for (int k = 1; k < kAecPart1; ++k) wc[k] = static_cast<float>(0.1 + 0.3 * sqrt((k - 1) / 127.0));
    for (int k = 0; k < kAecPart1; ++k) odc[k] = static_cast<float>(1.0 + sqrt(k / 128.0));
  }
};

// Double talk in the spectral-ratio path: the filter's output over its echo estimate, and over the
// microphone, summed across the low bins.
constexpr float kNearOverEcho = 1.5f;
constexpr float kNearShareOfMic = 0.35f;

// Built on the first call and read-only afterwards, so the square roots are taken once.
const Curves& Shapes() {
  static const Curves c;
  return c;
}

// Has to come before a cast to int16_t, since converting an out-of-range float to an integer is
// undefined.
float Limit16(float v) { return v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v); }

// The falling half mirrors the rising one: sample 128 takes w[128] and sample 255 takes w[1], so
// the window table needs 129 readable entries and v needs 256.
void Windowed(AecCore* aec, const float* v, float* re, float* im) {
  const float* w = AecCore_Window();
  float b[kAecPart2];
  for (int n = 0; n < kAecPart; ++n) b[n] = v[n] * w[n];
  for (int n = kAecPart; n < kAecPart2; ++n) b[n] = v[n] * w[kAecPart2 - n];
  AecCore_Fft(aec, b, re, im);
}

// The added 1 keeps silence from giving zero, so two silent spectra compare as 1 to 1 and not as 0
// to 0.
void Magnitude(const float* re, const float* im, float* m) {
  for (int k = 0; k < kAecPart1; ++k) m[k] = sqrtf(re[k] * re[k] + im[k] * im[k]) + 1.0f;
}

const float* EchoHistory(AecCore* aec, float* a) {
  MdfState_GetEchoHistories(aec->mdf, a, nullptr);
  return a;
}

// The level follows a rise with weight 0.9 and a fall with 0.1: from 0, one block at 1000 gives
// 900, and a silent block after it still leaves 810.
void LevelStep(AecCore* aec, float v) {
  aec->block_level = v > aec->block_level ? 0.9f * v + 0.1f * aec->block_level : 0.1f * v + 0.9f * aec->block_level;
  // Loud blocks restart the hold only while loud_countdown runs. The block that takes it to zero
  // sets suppress_flag, and after that the hold just runs out.
  if (aec->block_level > 500.0f && aec->loud_countdown > 0) {
    aec->hold = 125 / aec->mult;
    if (--aec->loud_countdown == 0) aec->suppress_flag = 1;
  }
}

// Takes the larger magnitude at each sample before averaging: {3, -1} and {-2, 4} give (3 + 4) / 2
// = 3.5. n must be above zero.
float MeanMaxAbs(const float* a, const float* b, int n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s += fabsf(a[i]) > fabsf(b[i]) ? fabsf(a[i]) : fabsf(b[i]);
  return s / n;
}

// The upper bound is exclusive and must lie above from; Mean(h, 64, 128) leaves bin 128 out.
float Mean(const float* v, int from, int to) {
  float s = 0.0f;
  for (int k = from; k < to; ++k) s += v[k];
  return s / (to - from);
}

// Output spectrum, comfort noise, synthesis and high bands of the spectral paths.
void Finish(AecCore* aec, float* re, float* im, const float* h, float* const* out) {
  float hb_re[kAecPart1], hb_im[kAecPart1];
  AecCore_ComfortNoise(aec, re, im, h, hb_re, hb_im);
  aec->mean_nlp_gain = Mean(h, 64, 128);
  AecCore_Synthesize(aec, re, im, hb_re, hb_im, out);
  // Moves this block's filter output to the front half. The next call writes its own block behind
  // it, which makes successive analysis windows overlap by half.
  memcpy(aec->e_hist, aec->e_hist + kAecPart, sizeof(float) * kAecPart);
}

// Compares instead of subtracting: 0.2 - 0.7 cast to int would be 0, and qsort would take the two
// as equal.
int CompareFloat(const void* a, const void* b) {
  const float x = *static_cast<const float*>(a), y = *static_cast<const float*>(b);
  return (x > y) - (x < y);
}

}  // namespace

float AecNlp_HighBandGain(float mean_gain, int device_mode) {
  if (device_mode == 2) return 0.0f;
  return mean_gain < 0.3f ? mean_gain * mean_gain * mean_gain : mean_gain;
}

// Time-domain path: the preprocessor changes the 16-bit copy of the filter output in place, and
// its own gains are read back afterwards to scale the high bands. Those are taken from prev_near,
// one partition behind, which is why d is not read.
void AecNlp_Preprocessor(AecCore* aec, const float* x, const float* const* d, const float* e, float* const* out) {
  (void)d;
  float A[kAecPart2];
  EchoHistory(aec, A);
  LevelStep(aec, MeanMaxAbs(A, x, kAecPart));
  if (aec->hold > 0) aec->hold--;

  int16_t s[kAecPart];
  for (int i = 0; i < kAecPart; ++i) s[i] = static_cast<int16_t>(Limit16(e[i]));
  PreprocessState_Run(aec->pre, s);
  for (int i = 0; i < kAecPart; ++i) out[0][i] = s[i];

  // The control call returns an address as an integer. It must point to at least 128 floats,
  // because the two means below read bins 0 to 127; nothing here frees it.
  int64_t address = 0;
  preprocess_ctl(aec->pre, 48, &address);
  const float* g = reinterpret_cast<const float*>(static_cast<intptr_t>(address));
  aec->mean_nlp_gain = Mean(g, 0, 64);
  if (aec->num_bands > 1) {
    const float G = AecNlp_HighBandGain(Mean(g, 64, 128), aec->device_mode);
    for (int b = 1; b < aec->num_bands; ++b) {
      for (int i = 0; i < kAecPart; ++i) out[b][i] = Limit16(G * aec->prev_near[b][i]);
    }
  }
}

// Compares three smoothed magnitude spectra: s_d from the microphone, s_y from the echo estimate,
// s_e from the linear filter's output. A bin's gain grows with q = s_e / s_y - 1 as (q / (div +
// q)) squared. With s_e twice s_y, q is 1: div 100 gives about 0.0001, div 1 gives 0.25.
void AecNlp_SpectralRatio(AecCore* aec, const float* x, const float* const* d, const float* e, float* const* out) {
  float nb[kAecPart2], re[kAecPart1], im[kAecPart1], mag[kAecPart1];
  memcpy(nb, aec->prev_near[0], sizeof(float) * kAecPart);
  memcpy(nb + kAecPart, d[0], sizeof(float) * kAecPart);
  Windowed(aec, nb, re, im);
  Magnitude(re, im, mag);
  for (int k = 0; k < kAecPart1; ++k) aec->s_d[k] = 0.6f * aec->s_d[k] + 0.4f * mag[k];

  float A[kAecPart2];
  EchoHistory(aec, A);
  int16_t U = 0;
  float leak = 0.0f;
  int64_t address = 0;
  mdf_echo_ctl(aec->mdf, 32, &U);
  mdf_echo_ctl(aec->mdf, 30, &leak);
  mdf_echo_ctl(aec->mdf, 35, &address);
  const float* B = reinterpret_cast<const float*>(static_cast<intptr_t>(address));

  float sa = 0.0f;
  for (int i = 0; i < kAecPart; ++i) sa += fabsf(A[i]);
  aec->echo_level = 0.9f * aec->echo_level + 0.1f * sa / kAecPart;

  if (aec->resid_level <= 499 && aec->echo_level > 500.0f) {
    float sum = 0.0f;
    for (int k = 0; k < 64; ++k) {
      float r = aec->s_e[k] / (aec->s_d[k] + 0.001f);
      r = r < 0.1f ? 0.1f : (r > 1.0f ? 1.0f : r);
      // The ratio falls ten times faster than it rises: from 1.0 an r of 0.1 gives 0.91, from 0.1
      // an r of 1.0 gives 0.109.
      aec->ratio[k] = aec->ratio[k] < r ? 0.99f * aec->ratio[k] + 0.01f * r : 0.9f * aec->ratio[k] + 0.1f * r;
      sum += aec->ratio[k];
    }
    aec->mean_ratio = (aec->mean_ratio + sum) / 64.0f;
  }

  float peak = 0.0f;
  for (int i = 0; i < kAecPart; ++i) peak = fabsf(A[i]) > peak ? fabsf(A[i]) : peak;
  // Leak values from 0.035 to 0.1 map onto 0.35 to 1; outside that range the clamp decides.
  float lk = 10.0f * leak;
  lk = lk < 0.35f ? 0.35f : (lk > 1.0f ? 1.0f : lk);

  // Runs before hold is read, so a loud block that starts a hold is already treated as held.
  LevelStep(aec, MeanMaxAbs(A, x, kAecPart));

  const bool holding = aec->hold >= 1;
  if (holding) aec->hold--;
  float c;
  float Ap[kAecPart2];
  // Early phase, until enough loud blocks have been counted. The echo estimate is mixed from both
  // histories, or takes the larger sample of the two when U is 0, and c = 100 suppresses harder
  // than 30: q = 10 gives 0.09 against 0.25 before squaring.
  if (aec->loud_countdown > 0 && (holding || U == 0)) {
    c = 100.0f;
    for (int i = 0; i < kAecPart2; ++i) {
      if (U == 0) Ap[i] = fabsf(A[i]) > fabsf(B[i]) ? A[i] : B[i];
      else Ap[i] = 0.9f * A[i] + 0.1f * B[i];
    }
  } else {
    c = 30.0f;
    for (int i = 0; i < kAecPart2; ++i) Ap[i] = lk * A[i] + (peak > 32000.0f ? fabsf(0.5f * A[i]) : 0.0f);
  }

  Windowed(aec, Ap, re, im);
  Magnitude(re, im, mag);
  for (int k = 0; k < kAecPart1; ++k) {
    // Outside a hold the estimate is smoothed evenly. During a hold, or with U at 0, it rises with
    // weight 0.7 and falls with 0.3, so it stays high between echo bursts and keeps the gains
    // down.
    if (!holding && U != 0) aec->s_y[k] = 0.6f * aec->s_y[k] + 0.4f * mag[k];
    else if (mag[k] > aec->s_y[k]) aec->s_y[k] = 0.3f * aec->s_y[k] + 0.7f * mag[k];
    else aec->s_y[k] = 0.7f * aec->s_y[k] + 0.3f * mag[k];
  }

  // Completes the window that Finish began on the previous block; it has to happen before the
  // transform.
  memcpy(aec->e_hist + kAecPart, e, sizeof(float) * kAecPart);
  float Ere[kAecPart1], Eim[kAecPart1];
  Windowed(aec, aec->e_hist, Ere, Eim);
  Magnitude(Ere, Eim, mag);
  for (int k = 0; k < kAecPart1; ++k) aec->s_e[k] = 0.6f * aec->s_e[k] + 0.4f * mag[k];

  float R1[kAecPart1], W[kAecPart1];
  for (int k = 0; k < kAecPart1; ++k) {
    R1[k] = aec->s_y[k] / (aec->s_e[k] + 1.0f);
    float q = aec->s_e[k] / (aec->s_y[k] + 1e-6f) - 1.0f;
    // q cannot drop below -1 and c is 30 or 100, so the divisor stays positive.
    q = q / (c + q);
    // Gains close at once but open with weight 0.8 per block.
    aec->g1[k] = q > aec->g1[k] ? 0.2f * aec->g1[k] + 0.8f * q : q;
    W[k] = aec->g1[k] * aec->g1[k];
  }

  // With mult 1 (8000 Hz) m is 64 and n is 32, with mult 2 (16000 Hz) 32 and 16: in both cases the
  // bins below 2000 and 1000 Hz.
  const int m = kAecPart1 / (2 * aec->mult);
  const int n = m / 2;
  float acc = 0.0f;
  for (int k = 0; k < n; ++k) {
    const float pr = Ere[k] * W[k], pi = Eim[k] * W[k];
    acc += pr * pr + pi * pi;
  }
  const float a = sqrtf(acc / n) / 10.0f;
  // The provisional gains W serve to measure what would remain after suppression. The store drops
  // the fraction, so a rise needs a to lie about 20 above the level: 100 and 110 give 100.5, kept
  // as 100.
  const float lam = a > aec->resid_level ? 0.05f * a + 0.95f * aec->resid_level : 0.1f * a + 0.9f * aec->resid_level;
  aec->resid_level = static_cast<int16_t>(lam > 32767.0f ? 32767.0f : lam);

  // Maps a bin to 0 up to just under 1; div is the q at which the result is one half. The floor at
  // 0 gives bins below the echo estimate no gain.
  auto ratio_q = [&](int k, float div) {
    float q = aec->s_e[k] / (aec->s_y[k] + 0.01f) - 1.0f;
    if (q < 0.0f) q = 0.0f;
    return q / (div + q);
  };
  auto track = [](float* g, float q) { *g = q > *g ? 0.2f * *g + 0.8f * q : q; };
  // Keeps the low bins of g2 moving in the branch that shapes its output with g3. In the other
  // branch they take a second step, with divisor 10.
  for (int k = 0; k < m; ++k) track(&aec->g2[k], ratio_q(k, c));

  float H[kAecPart1];
  // A low residual or an unfinished countdown means full suppression. Otherwise the divisors
  // shrink to 10 and 20: at q = 10 the squared gain is 0.25 or 0.11 instead of 0.008.
  if (aec->resid_level < 1001 || aec->loud_countdown != 0) {
    for (int k = 0; k < kAecPart1; ++k) {
      track(&aec->g3[k], ratio_q(k, 100.0f));
      H[k] = aec->g3[k] * aec->g3[k];
      if (k < n && U != 0 && R1[k] < 0.01f && aec->resid_level > 400) H[k] = 1.0f;
    }
    // This path reports 1000, 500 or 0 here, while the coherence path writes 1 or 0 to the same
    // field.
    aec->echo_state = 1000;
  } else {
    for (int k = 0; k < m; ++k) {
      track(&aec->g2[k], ratio_q(k, 10.0f));
      H[k] = (U != 0 && R1[k] < 0.05f) ? 1.0f : aec->g2[k] * aec->g2[k];
    }
    for (int k = m; k < kAecPart1; ++k) {
      track(&aec->g2[k], ratio_q(k, 20.0f));
      H[k] = aec->g2[k] * aec->g2[k];
    }
    aec->echo_state = aec->block_level > 500.0f ? 500 : 0;
  }
  // Double talk: while the output of the linear filter stands above its echo estimate across the
  // low bins and keeps much of the microphone's level (a filter that removes the echo leaves a
  // small part of it), a near talker is speaking over the echo. The gains above rest on a
  // residual level that rises only slowly after a pause, and for tens of milliseconds at a time
  // took that talker's onsets 40 dB and more down; here a bin passes as far as it stands above
  // the estimate, so what echo the filter left lies under the talker's voice.
  float se = 0.0f, sy = 0.0f, sd = 0.0f;
  for (int k = 0; k < m; ++k) {
    se += aec->s_e[k];
    sy += aec->s_y[k];
    sd += aec->s_d[k];
  }
  // The added 1 keeps a near-silent echo estimate from passing the test on its own. With sy = 99,
  // se must exceed 150 and also 35 % of sd.
  if (aec->loud_countdown == 0 && U != 0 && se > kNearOverEcho * (sy + 1.0f) && se > kNearShareOfMic * sd) {
    for (int k = 0; k < kAecPart1; ++k) {
      // Can raise a gain but not lower it, and leaves g2 and g3 untouched. A bin at three times
      // its estimate has q = 2 and passes at 0.44, about -7 dB.
      const float g = ratio_q(k, 1.0f);
      if (g * g > H[k]) H[k] = g * g;
    }
  }
  // With practically no far end and no echo estimate the near end passes unchanged, whatever the
  // trackers hold.
  if (aec->block_level < 2.0f) {
    for (int k = 0; k < kAecPart1; ++k) H[k] = 1.0f;
  }
  for (int k = 0; k < kAecPart1; ++k) {
    Ere[k] *= H[k];
    Eim[k] *= H[k];
  }
  Finish(aec, Ere, Eim, H, out);
}

// Builds its gains from two coherences: cde between microphone and filter output, high where the
// filter removed little, and cxd between microphone and the delayed far end, high where there is
// echo. Three copies of the gain curve get different overdrives, and the residual levels decide
// which one shapes the output.
void AecNlp_Coherence(AecCore* aec, const float* x, const float* const* d, const float* e, float* const* out) {
  const Curves& cv = Shapes();
  const int mult = aec->mult;
  float A[kAecPart2], re[kAecPart1], im[kAecPart1], mag[kAecPart1];
  EchoHistory(aec, A);
  int16_t U = 0;
  mdf_echo_ctl(aec->mdf, 32, &U);
  Windowed(aec, A, re, im);
  Magnitude(re, im, mag);
  for (int k = 0; k < kAecPart1; ++k) {
    if (U != 0) aec->s_y[k] = 0.6f * aec->s_y[k] + 0.4f * mag[k];
    else if (mag[k] > aec->s_y[k]) aec->s_y[k] = 0.1f * aec->s_y[k] + 0.9f * mag[k];
    else aec->s_y[k] = 0.95f * aec->s_y[k] + 0.05f * mag[k];
  }

  float nb[kAecPart2], Dre[kAecPart1], Dim[kAecPart1], Ere[kAecPart1], Eim[kAecPart1];
  memcpy(nb, aec->prev_near[0], sizeof(float) * kAecPart);
  memcpy(nb + kAecPart, d[0], sizeof(float) * kAecPart);
  Windowed(aec, nb, Dre, Dim);
  memcpy(aec->e_hist + kAecPart, e, sizeof(float) * kAecPart);
  Windowed(aec, aec->e_hist, Ere, Eim);
  Magnitude(Ere, Eim, mag);
  float R2[kAecPart1];
  for (int k = 0; k < kAecPart1; ++k) {
    aec->s_e[k] = 0.6f * aec->s_e[k] + 0.4f * mag[k];
    R2[k] = aec->s_y[k] / (aec->s_e[k] + 1.0f);
  }

  float Xre[kAecPart1], Xim[kAecPart1];
  Windowed(aec, x, Xre, Xim);
  // Slot 0 takes the current far spectrum; the shift at the end of the function makes slot p the
  // spectrum from p blocks ago.
  memcpy(aec->xfw_hist[0], Xre, sizeof(Xre));
  memcpy(aec->xfw_hist[1], Xim, sizeof(Xim));

  if (++aec->delay_block_counter >= 10 * mult) {
    aec->delay_block_counter = 0;
    if (!aec->mdf_filter) {
      // Starting at -1 lets partition 0 win even when the weights are all zero, and the strict
      // comparison keeps the earliest partition on a tie.
      float best = -1.0f;
      int idx = 0;
      for (int p = 0; p < aec->num_partitions; ++p) {
        float s = 0.0f;
        for (int k = 0; k < kAecPart1; ++k) {
          const float wr = aec->wf[0][p * kAecPart1 + k], wi = aec->wf[1][p * kAecPart1 + k];
          s += wr * wr + wi * wi;
        }
        if (s > best) {
          best = s;
          idx = p;
        }
      }
      aec->delay_index = static_cast<int16_t>(idx);
    }
  }
  // Keeps the copy below inside the history whatever delay_index holds. From here Xre and Xim are
  // the far end as it was di blocks ago.
  int di = aec->delay_index < 0 ? 0 : aec->delay_index;
  if (di >= kAecMaxPartitions) di = kAecMaxPartitions - 1;
  memcpy(Xre, aec->xfw_hist[0] + di * kAecPart1, sizeof(Xre));
  memcpy(Xim, aec->xfw_hist[1] + di * kAecPart1, sizeof(Xim));

  float c0 = 0.9f, c1 = 0.1f;
  if (!aec->extended_filter && mult == 2) {
    c0 = 0.93f;
    c1 = 0.07f;
  }
  float sum_d = 0.0f, sum_e = 0.0f;
  for (int k = 0; k < kAecPart1; ++k) {
    const float pd = Dre[k] * Dre[k] + Dim[k] * Dim[k];
    const float pe = Ere[k] * Ere[k] + Eim[k] * Eim[k];
    float px = Xre[k] * Xre[k] + Xim[k] * Xim[k];
    // The floor keeps the far power above zero, so a silent far end reads as incoherent and not as
    // a division of two tiny numbers.
    if (px < 15.0f) px = 15.0f;
    aec->sd[k] = c0 * aec->sd[k] + c1 * pd;
    aec->se[k] = c0 * aec->se[k] + c1 * pe;
    aec->sx[k] = c0 * aec->sx[k] + c1 * px;
    aec->sde[k][0] = c0 * aec->sde[k][0] + c1 * (Dre[k] * Ere[k] + Dim[k] * Eim[k]);
    aec->sde[k][1] = c0 * aec->sde[k][1] + c1 * (Dre[k] * Eim[k] - Dim[k] * Ere[k]);
    aec->sxd[k][0] = c0 * aec->sxd[k][0] + c1 * (Dre[k] * Xre[k] + Dim[k] * Xim[k]);
    aec->sxd[k][1] = c0 * aec->sxd[k][1] + c1 * (Dre[k] * Xim[k] - Dim[k] * Xre[k]);
    sum_d += aec->sd[k];
    sum_e += aec->se[k];
  }
  // Hysteresis: the state sets once the filter output carries more power than the microphone, and
  // clears only when 1.05 times the output is no longer above it.
  aec->divergence_state = ((aec->divergence_state ? 1.05f : 1.0f) * sum_e > sum_d) ? 1 : 0;
  aec->extreme_divergence = sum_e > 19.95f * sum_d ? 1 : 0;

  float cde[kAecPart1], cxd[kAecPart1];
  for (int k = 0; k < kAecPart1; ++k) {
    cde[k] = (aec->sde[k][0] * aec->sde[k][0] + aec->sde[k][1] * aec->sde[k][1]) / (aec->sd[k] * aec->se[k] + 1e-10f);
    cxd[k] = (aec->sxd[k][0] * aec->sxd[k][0] + aec->sxd[k][1] * aec->sxd[k][1]) / (aec->sx[k] * aec->sd[k] + 1e-10f);
  }
  // A diverged filter adds energy, so the gains are applied to the microphone spectrum instead.
  // The coherences above were taken from the filter output before this swap.
  if (aec->divergence_state) {
    memcpy(Ere, Dre, sizeof(Ere));
    memcpy(Eim, Dim, sizeof(Eim));
  }

  // Bins 16 to 127 with mult 1, 8 to 63 with mult 2: in both cases from 500 Hz to just under 4000
  // Hz.
  const int b0 = 16 / mult, nbins = 112 / mult;
  float xd_avg = 0.0f, de_avg = 0.0f;
  for (int k = b0; k < b0 + nbins; ++k) {
    xd_avg += cxd[k];
    de_avg += cde[k];
  }
  // Inverted, so both averages are near 1 when only the near end is heard.
  xd_avg = 1.0f - xd_avg / nbins;
  de_avg /= nbins;
  if (xd_avg < 0.75f && xd_avg < aec->out_coh_min) aec->out_coh_min = xd_avg;
  // Between the two pairs of thresholds near_only keeps its value, which stops it from flickering.
  if (de_avg > 0.98f && xd_avg > 0.9f) aec->near_only = 1;
  else if (de_avg < 0.95f || xd_avg < 0.8f) aec->near_only = 0;

  const int mode = aec->nlp_mode < 0 ? 0 : (aec->nlp_mode > 3 ? 3 : aec->nlp_mode);
  const float* min_od = aec->extended_filter ? kMinOverdriveExt : kMinOverdrive;
  float h[kAecPart1];
  float F, F_low, T = 0.0f;
  // out_coh_min reaches exactly 1 through its cap below, so the comparison with 1.0f is exact and
  // means that no far-end coherence was noticed for a while.
  if (aec->out_coh_min != 1.0f && !aec->near_only) {
    aec->echo_state = 1;
    for (int k = 0; k < kAecPart1; ++k) h[k] = cde[k] < 1.0f - cxd[k] ? cde[k] : 1.0f - cxd[k];
    float sorted[kAecPart1];
    memcpy(sorted, h + b0, sizeof(float) * nbins);
    qsort(sorted, nbins, sizeof(float), CompareFloat);
    // The order is ascending, so F is the upper quartile and F_low the median: with 56 bins,
    // indexes 41 and 27.
    F = sorted[static_cast<int>(floorf(0.75f * (nbins - 1)))];
    F_low = sorted[static_cast<int>(floorf(0.5f * (nbins - 1)))];
    // The next band ends at the last bin: at 8000 Hz it holds bin 128 alone.
    int hi = b0 + 2 * nbins - 1;
    if (hi > kAecPart) hi = kAecPart;
    const int count = hi - (b0 + nbins) + 1;
    memcpy(sorted, h + b0 + nbins, sizeof(float) * count);
    qsort(sorted, count, sizeof(float), CompareFloat);
    T = sorted[static_cast<int>(floorf(0.75f * (count - 1)))];
  } else if (aec->out_coh_min != 1.0f) {
    aec->echo_state = 0;
    for (int k = 0; k < kAecPart1; ++k) {
      h[k] = cde[k];
      // Even with the near end alone, a bin that is clearly coherent with the far end takes the
      // lower value: cxd 0.7 and cde 0.9 give 0.3.
      if (cxd[k] > 0.5f && 1.0f - cxd[k] < h[k]) h[k] = 1.0f - cxd[k];
    }
    F = F_low = de_avg;
  } else {
    aec->echo_state = 0;
    aec->overdrive[0] = min_od[mode];
    aec->overdrive[1] = min_od[0];
    aec->overdrive[2] = min_od[1];
    if (!aec->near_only) {
      for (int k = 0; k < kAecPart1; ++k) h[k] = 1.0f - cxd[k];
      F = F_low = xd_avg;
    } else {
      memcpy(h, cde, sizeof(h));
      F = F_low = de_avg;
    }
  }
  float hs[3][kAecPart1];
  for (int i = 0; i < 3; ++i) memcpy(hs[i], h, sizeof(h));

  // A new minimum restarts the count. The counter becomes 1 in the same block and 2 in the next
  // one, so the overdrives are derived one block after the last new minimum.
  if (F_low < 0.6f && F_low < aec->local_min) {
    aec->local_min = aec->fb_min = F_low;
    aec->new_min = 1;
    aec->min_counter = 0;
  }
  aec->local_min = aec->local_min + 0.0008f / mult < 1.0f ? aec->local_min + 0.0008f / mult : 1.0f;
  // The minimum drifts back to 1 if nothing renews it: from 0.7 with mult 2 that takes about 1000
  // blocks, 8 seconds at 16000 Hz.
  aec->out_coh_min = aec->out_coh_min + 0.0006f / mult < 1.0f ? aec->out_coh_min + 0.0006f / mult : 1.0f;
  if (aec->new_min && ++aec->min_counter == 2) {
    aec->new_min = 0;
    aec->min_counter = 0;
    const float l = logf(aec->fb_min + 1e-10f) + 1e-10f;
    const float targets[3] = {kTargetSupp[mode], kTargetSupp[0], kTargetSupp[1]};
    const float mins[3] = {min_od[mode], min_od[0], min_od[1]};
    // fb_min is below 0.6 here, so its log is negative like the targets and the quotient positive.
    // In mode 1, 0.1 gives -11.5 / -2.3 = 5, which beats the plain minimum of 2 but not the
    // extended one of 6.
    for (int i = 0; i < 3; ++i) aec->overdrive[i] = targets[i] / l > mins[i] ? targets[i] / l : mins[i];
  }
  for (int i = 0; i < 3; ++i) {
    float& s = aec->overdrive_scaling[i];
    const float o = aec->overdrive[i];
    // Overdrive builds up with weight 0.1 and relaxes with 0.01.
    s = o < s ? 0.99f * s + 0.01f * o : 0.9f * s + 0.1f * o;
  }
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < kAecPart1; ++k) {
      float& v = hs[i][k];
      const float limit = k < 64 ? F : T;
      if (v > limit) v = cv.wc[k] * F + (1.0f - cv.wc[k]) * v;
      // The floor at 0 avoids a NaN from a fractional power of a negative number. With scaling 3,
      // a gain of 0.5 becomes 0.125 at bin 0 and 0.016 at bin 128.
      v = powf(v > 0.0f ? v : 0.0f, aec->overdrive_scaling[i] * cv.odc[k]);
    }
  }
  for (int k = kAecPart1 / (2 * mult); k < kAecPart1; ++k) {
    const float v = 0.9f * hs[2][k] + 0.1f * hs[1][k];
    // The upper bins of the second curve are mostly the third curve, with a floor of 0.0025, about
    // -52 dB.
    hs[1][k] = v > 0.0025f ? v : 0.0025f;
  }
  if (aec->delay_agnostic && U == 0) {
    float v = 0.0f;
    for (int i = 0; i < kAecPart2; ++i) v += fabsf(x[i]);
    v /= kAecPart2;
    aec->block_level = v > aec->block_level ? 0.9f * v + 0.1f * aec->block_level : 0.1f * v + 0.9f * aec->block_level;
    if (aec->block_level > 500.0f && aec->loud_countdown > 0) {
      aec->hold = 125 / mult;
      if (--aec->loud_countdown == 0) aec->suppress_flag = 1;
    }
    if (aec->hold > 0) {
      // During a hold both candidate curves become the cubed first one, so the choice below cannot
      // weaken the suppression: 0.5 turns into 0.125.
      for (int k = 0; k < kAecPart1; ++k) hs[0][k] = hs[0][k] * hs[0][k] * hs[0][k];
      aec->hold--;
      memcpy(hs[1], hs[0], sizeof(hs[0]));
    }
  }

  const int nr = kAecPart1 / (4 * mult);
  float acc = 0.0f;
  for (int k = 0; k < nr; ++k) {
    const float pr = Ere[k] * hs[2][k], pi = Eim[k] * hs[2][k];
    acc += pr * pr + pi * pi;
  }
  const float a = sqrtf(acc / nr) / 10.0f;
  aec->resid_level = static_cast<int16_t>(0.05f * a + 0.95f * aec->resid_level);
  aec->resid_level2 = static_cast<int16_t>(0.05f * a + 0.95f * aec->resid_level2);
  float ore[kAecPart1], oim[kAecPart1];
  // Once both residual levels are high the second curve is used, with clearly echo-free low bins
  // fully open. It is copied into hs[0] because Finish derives the comfort noise and the mean gain
  // from the curve that was applied.
  if (aec->resid_level > 400 && aec->resid_level2 >= 400) {
    for (int k = 0; k < 64; ++k) {
      if (U != 0 && R2[k] < 0.05f) hs[1][k] = 1.0f;
    }
    for (int k = 0; k < kAecPart1; ++k) {
      ore[k] = Ere[k] * hs[1][k];
      oim[k] = Eim[k] * hs[1][k];
    }
    memcpy(hs[0], hs[1], sizeof(hs[0]));
  } else {
    float s = a;
    for (int k = 0; k < kAecPart1; ++k) {
      ore[k] = Ere[k] * hs[0][k];
      oim[k] = Eim[k] * hs[0][k];
      if (k < nr) s += ore[k] * ore[k] + oim[k] * oim[k];
    }
    aec->resid_level2 = static_cast<int16_t>(0.05f * sqrtf(s / nr) / 10.0f + 0.95f * aec->resid_level2);
  }
  Finish(aec, ore, oim, hs[0], out);
  // The ranges overlap, so this needs memmove. The oldest spectrum drops out, and slot 0 is
  // overwritten by the next call.
  memmove(aec->xfw_hist[0] + kAecPart1, aec->xfw_hist[0], sizeof(float) * (kAecMaxPartitions - 1) * kAecPart1);
  memmove(aec->xfw_hist[1] + kAecPart1, aec->xfw_hist[1], sizeof(float) * (kAecMaxPartitions - 1) * kAecPart1);
}
