/*
 * Runs echo cancellation on 160-sample frames by recutting them into 128-sample blocks. Far-end
 * blocks wait in a ring buffer; AecCore_ProcessFrames pairs each near block with the two latest
 * far ones and hands them to ProcessBlock, which updates the power and noise estimates, subtracts
 * the linear echo estimate and lets one suppression path write the output. That output is queued
 * until a whole frame can be returned. All state, including the FFT scratch buffer, sits in
 * AecCore and no lock guards it, so calls on one core must not overlap. AecCore_Init must succeed
 * between AecCore_Create and the first frame.
 */
#include "audio_processing/vantor_aec/aec_core_vantor.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio_processing/apm_dump.h"
#include "audio_processing/common/apm_log.h"
#include "audio_processing/common/signal_util.h"
#include "base/rtc/rtc_util.h"

namespace {

// Numbers the inner dump files of all cores; never reused, so no core's files replace another's.
std::atomic<int> g_inner_dump_counter{0};

// A rising quarter of a sine whose squares at i and 128 - i add up to 1; at i = 64 both are about
// 0.5. Reading it backwards therefore gives the matching fade-out, which is how AecCore_Synthesize
// uses it.
struct WindowTable {
  float w[kAecPart1];
  WindowTable() {
    for (int i = 0; i < kAecPart1; ++i) w[i] = static_cast<float>(sin(M_PI * i / 256.0));
    w[128] = 1.0f;
  }
};

// Pointers go back to null because ProcessBlock and AecCore_EnableDump take null to mean that no
// file is open.
void CloseDumps(AecCore* aec) {
  FILE** files[] = {&aec->dump_near, &aec->dump_far, &aec->dump_out};
  for (FILE** f : files) {
    if (*f) fclose(*f);
    *f = nullptr;
  }
}

// The three names share one number so that the files of one opening can be matched: 4 gives
// near_inner_4.pcm, far_inner_4.pcm and out_inner_4.pcm.
void OpenDumps(AecCore* aec, int number) {
  const char* patterns[] = {"near_inner_%d.pcm", "far_inner_%d.pcm", "out_inner_%d.pcm"};
  FILE** files[] = {&aec->dump_near, &aec->dump_far, &aec->dump_out};
  for (int i = 0; i < 3; ++i) {
    char name[64];
    snprintf(name, sizeof(name), patterns[i], number);
    *files[i] = ApmDump_CreateNamed(name);
  }
}

// Depends on sample_rate and both filter flags, so it must run again when one of them changes. The
// refined flag wins over the extended one for mu and takes much smaller steps: 0.05 against 0.4 to
// 0.6.
void SetFilterParams(AecCore* aec) {
  const bool nb = aec->sample_rate == 8000;
  if (aec->refined_filter) {
    aec->mu = 0.05f;
    aec->err_thresh = aec->extended_filter ? 1e-6f : (nb ? 2e-6f : 1.5e-6f);
  } else if (aec->extended_filter) {
    aec->mu = 0.4f;
    aec->err_thresh = 1e-6f;
  } else {
    aec->mu = nb ? 0.6f : 0.5f;
    aec->err_thresh = nb ? 2e-6f : 1.5e-6f;
  }
}

void InitLevel(AecLevelTracker* l) {
  memset(l, 0, sizeof(*l));
  // Far above the mean square of full-scale 16-bit audio (about 1.1e9), so the first nonzero group
  // mean replaces it.
  l->minlevel = 1e17f;
}

// True when the 5-block mean completed with this value.
bool UpdateLevel(AecLevelTracker* l, float v) {
  l->sfrsum += v;
  if (++l->sfrcounter < 5) return false;
  l->framelevel = l->sfrsum / 5.0f;
  l->sfrsum = 0.0f;
  l->sfrcounter = 0;
  // A silent group must not set the minimum: at 0 the factor 1.001 could never raise it again.
  // Otherwise the minimum drops at once and creeps up 0.1% per group, which lets it follow a
  // rising noise floor.
  if (l->framelevel > 0.0f) {
    l->minlevel = l->framelevel < l->minlevel ? l->framelevel : l->minlevel * 1.001f;
  }
  // Silent groups do count here. 51 groups of 5 blocks make 255 blocks, about 2 s at a band rate
  // of 16 kHz.
  l->frsum += l->framelevel;
  if (++l->frcounter >= 51) {
    l->averagelevel = l->frsum / 51.0f;
    l->frsum = 0.0f;
    l->frcounter = 0;
  }
  return true;
}

// All four trackers restart together and are each fed once per block, so their groups end on the
// same block. UpdateMetrics needs this, as it compares their levels directly.
void ResetMetrics(AecCore* aec) {
  InitLevel(&aec->far_level);
  InitLevel(&aec->near_level);
  InitLevel(&aec->linout_level);
  InitLevel(&aec->nlpout_level);
  AecCore_ResetStatistic(&aec->erl);
  AecCore_ResetStatistic(&aec->erle);
  AecCore_ResetStatistic(&aec->a_nlp);
  AecCore_ResetStatistic(&aec->rerl);
  aec->state_counter = 0;
  // Stays -1 until 50 groups have been observed, so a reader can tell "no value yet" from a
  // fraction of 0.
  aec->divergent_fraction = -1.0f;
  aec->div_occurrences = 0;
  aec->div_observations = 0;
}

float Energy(const float* v, int n) {
  float s = 0.0f;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return s;
}

// Must run after all four levels have taken in the current block. The far flags say whether the
// 5-block and the 51-group means ended with it.
void UpdateMetrics(AecCore* aec, bool linout_done, bool far_done_5, bool far_done_51) {
  if (aec->echo_state != 0) aec->state_counter++;
  if (linout_done) {
    const float n = aec->near_level.framelevel;
    const float l = aec->linout_level.framelevel;
    const float q = aec->nlpout_level.framelevel;
    // The linear output must exceed the near level by 1%, and by at least 1, to count as
    // divergence. With a near level of 1000 the margin is 10, so 1011 counts and 1009 doesn't;
    // with 50 the margin is 1.
    const float margin = 0.01f * n > 1.0f ? 0.01f * n : 1.0f;
    if (q > 40.0f * aec->nlpout_level.minlevel && l - n > margin) aec->div_occurrences++;
    if (++aec->div_observations >= 50) {
      aec->divergent_fraction = static_cast<float>(aec->div_occurrences) / 50.0f;
      aec->div_occurrences = 0;
      aec->div_observations = 0;
    }
  }
  if (far_done_51) {
    const float F = aec->far_level.averagelevel;
    // A quiet far-end floor demands a larger rise above it: a minimum of 1000 needs an average
    // above 40000, a minimum of 400000 one above 3.2 million. More than 100 blocks of the interval
    // must also have had echo_state set.
    const float threshold = aec->far_level.minlevel < 300000.0f ? 40.0f : 8.0f;
    if (aec->state_counter > 100 && far_done_5 && F > threshold * aec->far_level.minlevel) {
      AecCore_UpdateStatistic(&aec->erl, F, aec->near_level.averagelevel);
      AecCore_UpdateStatistic(&aec->a_nlp, aec->near_level.averagelevel, aec->linout_level.averagelevel);
      AecCore_UpdateStatistic(&aec->erle, aec->near_level.averagelevel, aec->nlpout_level.averagelevel);
    }
    aec->state_counter = 0;
  }
}

// Partitioned frequency-domain filter: multiplies the stored far spectra by the weights, subtracts
// the result from d0 into e, then corrects the weights with that error. far_pow must already be up
// to date, since it scales the step.
void NlmsFilter(AecCore* aec, const float* xre, const float* xim, const float* d0, float* e) {
  const int num = aec->num_partitions;
  // The history is a ring written backwards, so xf_pos is the newest spectrum and xf_pos + p the
  // one p blocks older. With 12 partitions, position 0 is followed by 11, and partition 1 then
  // reads slot 0.
  aec->xf_pos = aec->xf_pos - 1 < 0 ? num - 1 : aec->xf_pos - 1;
  if (aec->xf_pos >= num) aec->xf_pos = 0;
  float* hre = aec->xf_hist[0];
  float* him = aec->xf_hist[1];
  memcpy(hre + aec->xf_pos * kAecPart1, xre, sizeof(float) * kAecPart1);
  memcpy(him + aec->xf_pos * kAecPart1, xim, sizeof(float) * kAecPart1);
  // Zero weights predict no echo, so e equals d0 for this block and adaptation starts afresh. The
  // flag is cleared to make this happen once per request; the extended filter leaves it alone.
  if (!aec->extended_filter && aec->extreme_divergence) {
    memset(aec->wf, 0, sizeof(aec->wf));
    aec->extreme_divergence = 0;
  }
  float sre[kAecPart1] = {0}, sim[kAecPart1] = {0};
  for (int p = 0; p < num; ++p) {
    const int xp = ((aec->xf_pos + p) % num) * kAecPart1;
    const float* wr = aec->wf[0] + p * kAecPart1;
    const float* wi = aec->wf[1] + p * kAecPart1;
    for (int k = 0; k < kAecPart1; ++k) {
      sre[k] += hre[xp + k] * wr[k] - him[xp + k] * wi[k];
      sim[k] += hre[xp + k] * wi[k] + him[xp + k] * wr[k];
    }
  }
  float s[kAecPart2];
  AecCore_Ifft(aec, sre, sim, s);
  // Overlap-save: only the second half of the inverse is a true linear convolution, as the first
  // half holds wrapped-around products.
  for (int i = 0; i < kAecPart; ++i) e[i] = d0[i] - s[kAecPart + i];

  // The error goes behind 128 zeros so that it lines up with the current half of the 256-sample
  // far window.
  float buf[kAecPart2] = {0};
  memcpy(buf + kAecPart, e, sizeof(float) * kAecPart);
  float ere[kAecPart1], eim[kAecPart1];
  AecCore_Fft(aec, buf, ere, eim);
  for (int k = 0; k < kAecPart1; ++k) {
    // The small constant keeps the division finite while far_pow is 0, as it is after
    // AecCore_Init.
    ere[k] /= aec->far_pow[k] + 1e-10f;
    eim[k] /= aec->far_pow[k] + 1e-10f;
    const float mag = sqrtf(ere[k] * ere[k] + eim[k] * eim[k]);
    // Limits the magnitude and keeps the phase, so one loud bin can't throw the weights off. A
    // magnitude of 3e-6 with a threshold of 1.5e-6 gives a factor of about 0.5 on both parts.
    if (mag > aec->err_thresh) {
      const float f = aec->err_thresh / (mag + 1e-10f);
      ere[k] *= f;
      eim[k] *= f;
    }
    ere[k] *= aec->mu;
    eim[k] *= aec->mu;
  }
  for (int p = 0; p < num; ++p) {
    const int xp = ((aec->xf_pos + p) % num) * kAecPart1;
    float gre[kAecPart1], gim[kAecPart1];
    for (int k = 0; k < kAecPart1; ++k) {
      // The conjugate of the far spectrum times the error, that is, their correlation for
      // partition p.
      gre[k] = hre[xp + k] * ere[k] + him[xp + k] * eim[k];
      gim[k] = hre[xp + k] * eim[k] - him[xp + k] * ere[k];
    }
    gim[0] = gim[128] = 0.0f;
    float g[kAecPart2];
    AecCore_Ifft(aec, gre, gim, g);
    // Each partition may hold only 128 taps. Clearing the second half in the time domain removes
    // the circular part of the correlation, which would otherwise leak into the weights.
    for (int i = kAecPart; i < kAecPart2; ++i) g[i] = 0.0f;
    AecCore_Fft(aec, g, gre, gim);
    float* wr = aec->wf[0] + p * kAecPart1;
    float* wi = aec->wf[1] + p * kAecPart1;
    for (int k = 0; k < kAecPart1; ++k) {
      wr[k] += gre[k];
      wi[k] += gim[k];
    }
  }
}

// x holds the previous and the current far block, d and out one block per band. The order of steps
// matters: the filter needs the powers, the suppression path needs e, and prev_near must still
// hold the last block until that path is done.
void ProcessBlock(AecCore* aec, const float* x, const float* const* d, float* const* out) {
  if (aec->dump) {
    int16_t s[kAecPart];
    if (aec->dump_far) {
      FloatToS16Block(x + kAecPart, kAecPart, s);
      fwrite(s, sizeof(int16_t), kAecPart, aec->dump_far);
    }
    if (aec->dump_near) {
      FloatToS16Block(d[0], kAecPart, s);
      fwrite(s, sizeof(int16_t), kAecPart, aec->dump_near);
    }
  }
  bool far5 = false, far51 = false;
  if (aec->metrics_mode) {
    // Taken before the update because frcounter is 0 both after a wrap and after a reset; only a
    // step from 50 to 0 marks a finished 51-group mean.
    const int before = aec->far_level.frcounter;
    far5 = UpdateLevel(&aec->far_level, Energy(x + kAecPart, kAecPart) / kAecPart);
    far51 = far5 && aec->far_level.frcounter == 0 && before == 50;
    UpdateLevel(&aec->near_level, Energy(d[0], kAecPart) / kAecPart);
  }

  float xre[kAecPart1], xim[kAecPart1], dre[kAecPart1], dim[kAecPart1];
  AecCore_Fft(aec, x, xre, xim);
  float nb[kAecPart2];
  memcpy(nb, aec->prev_near[0], sizeof(float) * kAecPart);
  memcpy(nb + kAecPart, d[0], sizeof(float) * kAecPart);
  AecCore_Fft(aec, nb, dre, dim);

  // Far and near power.
  if (aec->refined_filter) {
    // Sums the power over all partitions. The smoothed branch multiplies by num_partitions to
    // reach the same scale: for a steady power P and 12 partitions it settles at 12P.
    for (int k = 0; k < kAecPart1; ++k) {
      float s = 0.0f;
      for (int p = 0; p < aec->num_partitions; ++p) {
        const float re = aec->xf_hist[0][p * kAecPart1 + k], im = aec->xf_hist[1][p * kAecPart1 + k];
        s += re * re + im * im;
      }
      aec->far_pow[k] = s;
    }
  } else {
    for (int k = 0; k < kAecPart1; ++k)
      aec->far_pow[k] = 0.9f * aec->far_pow[k] + 0.1f * aec->num_partitions * (xre[k] * xre[k] + xim[k] * xim[k]);
  }
  for (int k = 0; k < kAecPart1; ++k) aec->near_pow[k] = 0.9f * aec->near_pow[k] + 0.1f * (dre[k] * dre[k] + dim[k] * dim[k]);

  // Noise estimate.
  if (aec->noise_est_counter > 50) {
    // Tracks the floor of the near power: falls nine tenths of the way at once, rises 0.02% per
    // block. From 2000 with a near power of 1000 it goes to 1100 * 1.0002, about 1100.2. The cap
    // of 20000 keeps lasting loud sound from being taken for noise.
    for (int k = 0; k < kAecPart1; ++k) {
      float m = aec->min_near_pow[k];
      m = m > aec->near_pow[k] ? (aec->near_pow[k] + 0.1f * (m - aec->near_pow[k])) * 1.0002f : m * 1.0002f;
      aec->min_near_pow[k] = m < 20000.0f ? m : 20000.0f;
    }
  }
  // Start-up lasts 500 blocks at 8 kHz and 1000 at 16 kHz, 8 s in both cases. Meanwhile a second
  // estimate climbs from 0 by 0.1% of the gap per block (for a floor of 2000: 2, then about 4), so
  // comfort noise fades in.
  if (aec->noise_est_counter < 500 * aec->mult) {
    aec->noise_est_counter++;
    for (int k = 0; k < kAecPart1; ++k) {
      if (aec->min_near_pow[k] > aec->init_min_near_pow[k])
        aec->init_min_near_pow[k] = 0.999f * aec->init_min_near_pow[k] + 0.001f * aec->min_near_pow[k];
      else
        aec->init_min_near_pow[k] = aec->min_near_pow[k];
    }
    // Points into this same struct, so a bytewise copy of an AecCore would go on reading the
    // original's noise.
    aec->noise_pow = aec->init_min_near_pow;
  } else {
    aec->noise_pow = aec->min_near_pow;
  }

  // Linear filter.
  float e[kAecPart];
  if (aec->mdf_filter) {
    // The multidelay filter works on 16-bit samples, hence the conversion both ways. NlmsFilter
    // doesn't run in this mode, so its history and weights stand still.
    int16_t n16[kAecPart], f16[kAecPart], o16[kAecPart];
    FloatToS16Block(d[0], kAecPart, n16);
    FloatToS16Block(x + kAecPart, kAecPart, f16);
    int dominant = -1;
    MdfState_Cancel(aec->mdf, n16, f16, o16, &dominant);
    aec->delay_index = static_cast<int16_t>(dominant);
    S16ToFloatBlock(o16, kAecPart, e);
    int16_t reset = 0;
    mdf_echo_ctl(aec->mdf, 31, &reset);
    if (reset) aec->loud_countdown = 150;
  } else {
    NlmsFilter(aec, xre, xim, d[0], e);
  }
  bool lin5 = false;
  if (aec->metrics_mode) lin5 = UpdateLevel(&aec->linout_level, Energy(e, kAecPart) / kAecPart);

  switch (aec->nlp_mode) {
    case 0:
    case 3:
    case 5:
    case 6:
      AecNlp_Preprocessor(aec, x, d, e, out);
      break;
    case 4:
      AecNlp_SpectralRatio(aec, x, d, e, out);
      break;
    // Takes modes 1 and 2, as AecCore_SetConfig lets in only 0 to 6.
    default:
      AecNlp_Coherence(aec, x, d, e, out);
      break;
  }

  if (aec->metrics_mode) {
    UpdateLevel(&aec->nlpout_level, Energy(out[0], kAecPart) / kAecPart);
    UpdateMetrics(aec, lin5, far5, far51);
  }
  // Has to follow the suppression path: AecCore_Synthesize builds the high bands from the block
  // before this one.
  for (int b = 0; b < aec->num_bands; ++b) memcpy(aec->prev_near[b], d[b], sizeof(float) * kAecPart);
  if (aec->dump && aec->dump_out) {
    int16_t s[kAecPart];
    FloatToS16Block(out[0], kAecPart, s);
    fwrite(s, sizeof(int16_t), kAecPart, aec->dump_out);
  }
}

// Fills x with the previous and the next far block. One step back and two reads move the position
// on by one: with B last read and C next, it reads B and C and stops after C. On an empty buffer
// the extra step back repeats the last pair.
void ExtractFar(AecCore* aec, float* x) {
  if (RingBufferAvailableRead(aec->far_buf) == 0) RingBufferMoveReadPtr(aec->far_buf, -1);
  RingBufferMoveReadPtr(aec->far_buf, -1);
  RingBufferRead(aec->far_buf, nullptr, x, 1);
  RingBufferRead(aec->far_buf, nullptr, x + kAecPart, 1);
}

// Joins first_len leftover samples with the start of the new input, beginning at j + from, into
// one full block per band. The result is appended at out_fill, so blocks must be processed in time
// order.
void ProcessNearBlock(AecCore* aec, const float* const* near, int j, int first_len, int from, float* far_x) {
  float blocks[kAecMaxBands][kAecPart];
  float outs[kAecMaxBands][kAecPart];
  const float* d[kAecMaxBands];
  float* o[kAecMaxBands];
  for (int b = 0; b < aec->num_bands; ++b) {
    if (first_len > 0) memcpy(blocks[b], aec->near_buf[b], sizeof(float) * first_len);
    memcpy(blocks[b] + first_len, near[b] + j + from, sizeof(float) * (kAecPart - first_len));
    d[b] = blocks[b];
    o[b] = outs[b];
  }
  ProcessBlock(aec, far_x, d, o);
  for (int b = 0; b < aec->num_bands; ++b) memcpy(aec->out_buf[b] + aec->out_fill, outs[b], sizeof(float) * kAecPart);
  aec->out_fill += kAecPart;
}

}  // namespace

const float* AecCore_Window() {
  static const WindowTable table;
  return table.w;
}

// Unpacks the real transform, which keeps the two purely real bins 0 and 128 in a[0] and a[1]. The
// sign flip on the imaginary parts turns its convention into the usual one; AecCore_Ifft flips it
// back.
void AecCore_Fft(AecCore* aec, const float* in, float* re, float* im) {
  float* a = aec->fft_buf;
  memcpy(a, in, sizeof(float) * kAecPart2);
  Radix4RealFft(kAecPart2, 1, a, aec->fft_work, aec->fft_tables);
  re[0] = a[0];
  im[0] = 0.0f;
  re[128] = a[1];
  im[128] = 0.0f;
  for (int k = 1; k < kAecPart; ++k) {
    re[k] = a[2 * k];
    im[k] = -a[2 * k + 1];
  }
}

void AecCore_Ifft(AecCore* aec, const float* re, const float* im, float* out) {
  float* a = aec->fft_buf;
  a[0] = re[0];
  a[1] = re[128];
  for (int k = 1; k < kAecPart; ++k) {
    a[2 * k] = re[k];
    a[2 * k + 1] = -im[k];
  }
  Radix4RealFft(kAecPart2, -1, a, aec->fft_work, aec->fft_tables);
  // The unscaled inverse returns the signal times 128, so 2 / 256 restores it.
  for (int i = 0; i < kAecPart2; ++i) out[i] = a[i] * (2.0f / kAecPart2);
}

// Adds noise of random phase where the gains took signal away. Each call draws 128 phases from the
// core's seed, so the sequence repeats exactly after AecCore_Init.
void AecCore_ComfortNoise(AecCore* aec, float* re, float* im, const float* h, float* hb_re, float* hb_im) {
  float c[kAecPart], s[kAecPart];
  for (int i = 0; i < kAecPart; ++i) {
    aec->seed = static_cast<uint32_t>((static_cast<uint64_t>(aec->seed) * 69069u + 1u) & 0x7fffffffu);
    // The upper 15 of the seed's 31 bits pick one of 32768 angles. Seed 777 becomes 53666614,
    // whose upper bits are 818, an angle of about 0.157.
    const float theta = 2.0f * static_cast<float>(M_PI) * static_cast<float>(aec->seed >> 16) / 32768.0f;
    c[i] = cosf(theta);
    s[i] = sinf(theta);
  }
  const float* N = aec->noise_pow;
  float u[kAecPart1];
  for (int k = 1; k < kAecPart1; ++k) {
    // The noise fills up the power that was removed: a gain of 0.6 leaves 0.36, so noise comes in
    // at sqrt(0.64) = 0.8 of its amplitude. Gains above 1 would make the root negative and are cut
    // to 0.
    const float g = 1.0f - h[k] * h[k];
    u[k] = sqrtf(g > 0.0f ? g : 0.0f);
    const float a = u[k] * sqrtf(N[k] > 0.0f ? N[k] : 0.0f);
    re[k] += a * c[k - 1];
    if (k < kAecPart) im[k] += -a * s[k - 1];
  }
  if (!hb_re) return;
  if (aec->num_bands > 1) {
    float a = 0.0f, b = 0.0f;
    // The high bands have no noise estimate of their own, so the averages over the upper 65 bins
    // (64 to 128) set one flat level for them.
    for (int k = 64; k < kAecPart1; ++k) {
      a += sqrtf(N[k] > 0.0f ? N[k] : 0.0f);
      b += u[k];
    }
    a /= 65.0f;
    b /= 65.0f;
    hb_re[0] = hb_im[0] = 0.0f;
    for (int k = 1; k < kAecPart1; ++k) {
      hb_re[k] = a * b * c[k - 1];
      hb_im[k] = -a * b * s[k - 1];
    }
    hb_im[128] = 0.0f;
  } else {
    // With a single band the arrays are still written, so the caller never reads undefined values.
    memset(hb_re, 0, sizeof(float) * kAecPart1);
    memset(hb_im, 0, sizeof(float) * kAecPart1);
  }
}

static float Limit16(float v) { return v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v); }

void AecCore_Synthesize(AecCore* aec, const float* re, const float* im, const float* hb_re, const float* hb_im,
                        float* const* out) {
  const float* w = AecCore_Window();
  float o[kAecPart2];
  AecCore_Ifft(aec, re, im, o);
  // Fades the first half of this window in while the saved second half of the last one fades out.
  // The low band therefore trails the input by one block.
  for (int i = 0; i < kAecPart; ++i) out[0][i] = Limit16(o[i] * w[i] + aec->out_overlap[i] * w[kAecPart - i]);
  memcpy(aec->out_overlap, o + kAecPart, sizeof(float) * kAecPart);
  if (aec->num_bands > 1) {
    float c[kAecPart2];
    AecCore_Ifft(aec, hb_re, hb_im, c);
    const float g = aec->mean_nlp_gain;
    // High bands get a single gain and no transform. They use prev_near because it has the same
    // one-block lag as the low band; the current block would put the bands out of step.
    for (int b = 1; b < aec->num_bands; ++b) {
      for (int i = 0; i < kAecPart; ++i) {
        float v = g * aec->prev_near[b][i];
        if (b == 1) v += 0.4f * c[i];
        out[b][i] = Limit16(v);
      }
    }
  }
}

// min starts high and max low so that a first value between -100 and 100 dB sets both.
void AecCore_ResetStatistic(AecStatistic* s) {
  s->instant = -100.0f;
  s->average = -100.0f;
  s->min = 100.0f;
  s->max = -100.0f;
  s->sum = 0.0f;
  s->hisum = 0.0f;
  s->himean = -100.0f;
  s->counter = 0;
  s->hicounter = 0;
}

void AecCore_UpdateStatistic(AecStatistic* s, float a, float b) {
  // Energies are never negative; anything else (a diverged filter) is not a measurement.
  if (!(a >= 0.0f) || !(b >= 0.0f)) return;
  // Ratio in dB: a = 1000 and b = 10 give 20. The small constant keeps the logarithm finite at
  // zero energy, and two zeros give 0 dB.
  s->instant = 10.0f * (log10f(a + 1e-10f) - log10f(b + 1e-10f));
  if (s->instant > s->max) s->max = s->instant;
  if (s->instant < s->min) s->min = s->instant;
  // A counter about to wrap is halved with its sum: the mean is kept and counting goes on.
  if (s->counter == UINT32_MAX) {
    s->counter /= 2;
    s->sum *= 0.5f;
  }
  s->counter++;
  s->sum += s->instant;
  s->average = s->sum / static_cast<float>(s->counter);
  // himean averages the values that lie above the running mean at their arrival. For 10, 20, 30
  // the means are 10, 15 and 20, so 20 and 30 qualify and himean is 25.
  if (s->instant > s->average) {
    if (s->hicounter == UINT32_MAX) {
      s->hicounter /= 2;
      s->hisum *= 0.5f;
    }
    s->hicounter++;
    s->hisum += s->instant;
    s->himean = s->hisum / static_cast<float>(s->hicounter);
  }
}

// The core isn't ready for frames yet: out_fill is still 0, and a first frame would take 160
// samples from a queue of 128. AecCore_Init sets the starting fill.
AecCore* AecCore_Create() {
  AecCore* aec = static_cast<AecCore*>(calloc(1, sizeof(AecCore)));
  if (!aec) return nullptr;
  aec->far_buf = RingBufferCreate(kAecFarBlocks, sizeof(float) * kAecPart);
  aec->mdf = MdfState_Create(kAecPart, kAecPart * kAecMaxPartitions, 1, 1);
  aec->pre = PreprocessState_Create(kAecPart, 16000);
  if (!aec->far_buf || !aec->mdf || !aec->pre) {
    // Allocation failure is reported to the caller, not fatal to the app.
    AecCore_Free(aec);
    return nullptr;
  }
  preprocess_ctl(aec->pre, 24, aec->mdf);
  aec->nlp_mode = 1;
  // Both helper states are told the mode here, in AecCore_Init and in AecCore_SetConfig; a new
  // place that changes nlp_mode has to do the same.
  preprocess_ctl(aec->pre, 49, &aec->nlp_mode);
  mdf_echo_ctl(aec->mdf, 39, &aec->nlp_mode);
  AecCore_Window();
  aec->extended_filter = 1;
  aec->refined_filter = 0;
  aec->num_partitions = kAecMaxPartitions;
  aec->sample_rate = 16000;
  aec->num_bands = 1;
  aec->mult = 2;
  aec->noise_pow = aec->init_min_near_pow;
  return aec;
}

void AecCore_Free(AecCore* aec) {
  if (!aec) return;
  if (aec->dump_near || aec->dump_far || aec->dump_out) {
    CloseDumps(aec);
    APM_LOG("[core] dump files are closed, inner, %0x.\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(aec)));
  }
  MdfState_Destroy(aec->mdf);
  PreprocessState_Destroy(aec->pre);
  RingBufferFree(aec->far_buf);
  free(aec);
}

// Puts the signal state back to its start and returns mode, metrics and the multidelay switch to
// defaults, so AecCore_SetConfig and AecCore_EnableMdf must come after it. The extended, refined,
// delay-agnostic and dump settings survive. A bad rate returns -1 before anything changes.
int AecCore_Init(AecCore* aec, int sample_rate) {
  if (!aec) return -1;
  if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000) return -1;
  // Above 16 kHz the input comes as bands of 16 kHz each: 48000 gives three, 32000 two. Filters
  // and timing then work at the band rate.
  aec->num_bands = sample_rate == 48000 ? 3 : (sample_rate == 32000 ? 2 : 1);
  aec->sample_rate = sample_rate > 16000 ? 16000 : sample_rate;
  aec->mult = aec->num_bands == 1 ? aec->sample_rate / 8000 : 2;
  aec->nlp_mode = 1;
  aec->metrics_mode = 0;
  aec->delay_logging = 1;
  aec->num_partitions = aec->extended_filter ? kAecMaxPartitions : kAecNormalPartitions;
  SetFilterParams(aec);
  // 96 zeros of head start keep the output queue from running dry. Before each frame out_fill +
  // near_fill is 96, so the four fills 0, 32, 64, 96 always leave at least 160 samples to hand
  // out.
  aec->out_fill = 96;
  aec->near_fill = 0;
  memset(aec->near_buf, 0, sizeof(aec->near_buf));
  memset(aec->out_buf, 0, sizeof(aec->out_buf));
  RingBufferInit(aec->far_buf);
  aec->system_delay = 0;
  aec->known_delay = 0;
  aec->far_free_space = kAecFarBlocks;
  aec->frame_count = 0;
  memset(aec->prev_near, 0, sizeof(aec->prev_near));
  memset(aec->e_hist, 0, sizeof(aec->e_hist));
  memset(aec->out_overlap, 0, sizeof(aec->out_overlap));
  memset(aec->xf_hist, 0, sizeof(aec->xf_hist));
  memset(aec->wf, 0, sizeof(aec->wf));
  memset(aec->xfw_hist, 0, sizeof(aec->xfw_hist));
  aec->xf_pos = 0;
  memset(aec->sde, 0, sizeof(aec->sde));
  memset(aec->sxd, 0, sizeof(aec->sxd));
  memset(aec->se, 0, sizeof(aec->se));
  for (int k = 0; k < kAecPart1; ++k) {
    aec->sx[k] = 1.0f;
    aec->sd[k] = 1.0f;
    aec->far_pow[k] = 0.0f;
    aec->near_pow[k] = 0.0f;
    aec->min_near_pow[k] = 2000.0f;
    aec->init_min_near_pow[k] = 0.0f;
    aec->ratio[k] = 1.0f;
  }
  aec->noise_pow = aec->init_min_near_pow;
  aec->noise_est_counter = 0;

  aec->loud_countdown = 150;
  aec->hold = 0;
  aec->suppress_flag = 0;
  aec->block_level = 0.0f;
  aec->echo_level = 0.0f;
  aec->resid_level = 0;
  aec->resid_level2 = 0;
  aec->mean_ratio = 1.0f;
  memset(aec->s_y, 0, sizeof(aec->s_y));
  memset(aec->s_d, 0, sizeof(aec->s_d));
  memset(aec->s_e, 0, sizeof(aec->s_e));
  memset(aec->g1, 0, sizeof(aec->g1));
  memset(aec->g2, 0, sizeof(aec->g2));
  memset(aec->g3, 0, sizeof(aec->g3));
  aec->mean_nlp_gain = 0.0f;
  aec->delay_index = -1;
  aec->delay_block_counter = 0;
  aec->near_only = 0;
  aec->echo_state = 0;
  aec->divergence_state = 0;
  aec->extreme_divergence = 0;
  aec->fb_min = aec->local_min = aec->out_coh_min = 1.0f;
  aec->new_min = 0;
  aec->min_counter = 0;
  for (int i = 0; i < 3; ++i) aec->overdrive[i] = aec->overdrive_scaling[i] = 2.0f;
  aec->seed = 777;
  ResetMetrics(aec);
  aec->mdf_filter = 0;
  MdfState_Reset(aec->mdf);
  preprocess_ctl(aec->pre, 49, &aec->nlp_mode);
  mdf_echo_ctl(aec->mdf, 39, &aec->nlp_mode);
  return 0;
}

// A mode outside 0 to 6 rejects the whole call, metrics and delay settings included. Passing a
// nonzero metrics_mode clears the statistics even if metrics were already on.
void AecCore_SetConfig(AecCore* aec, int nlp_mode, int metrics_mode, int delay_logging) {
  if (!aec || nlp_mode < 0 || nlp_mode > 6) return;
  aec->nlp_mode = nlp_mode;
  aec->metrics_mode = metrics_mode;
  aec->delay_logging = delay_logging;
  if (metrics_mode) ResetMetrics(aec);
  preprocess_ctl(aec->pre, 49, &aec->nlp_mode);
  mdf_echo_ctl(aec->mdf, 39, &aec->nlp_mode);
}

void AecCore_EnableMdf(AecCore* aec, int enable) { aec->mdf_filter = enable ? 1 : 0; }

void AecCore_SetExtendedFilter(AecCore* aec, int enable) {
  aec->extended_filter = enable ? 1 : 0;
  aec->num_partitions = enable ? kAecMaxPartitions : kAecNormalPartitions;
  // The write position must stay below the partition count: going from 42 to 12 partitions with
  // xf_pos at 30 restarts it at 0.
  if (aec->xf_pos >= aec->num_partitions) aec->xf_pos = 0;
  SetFilterParams(aec);
}

void AecCore_SetRefinedFilter(AecCore* aec, int enable) {
  aec->refined_filter = enable ? 1 : 0;
  SetFilterParams(aec);
}

void AecCore_SetDelayAgnostic(AecCore* aec, int enable) { aec->delay_agnostic = enable ? 1 : 0; }

void AecCore_SetDeviceMode(AecCore* aec, int mode) {
  aec->device_mode = mode;
  mdf_echo_ctl(aec->mdf, 40, &mode);
}

// Restarts the same 150-block countdown that AecCore_Init sets and passes an equal budget to the
// multidelay filter.
void AecCore_HoldRequest(AecCore* aec) {
  aec->loud_countdown = 150;
  int budget = 150;
  mdf_echo_ctl(aec->mdf, 37, &budget);
}

void AecCore_SetActiveBlocks(AecCore* aec, int blocks) { mdf_echo_ctl(aec->mdf, 36, &blocks); }

void AecCore_EnableDump(AecCore* aec, int on, int reinit) {
  if (!aec) return;
  aec->dump = on ? 1 : 0;
  // Switching off only stops the writing. The files stay open, so switching on again without
  // reinit continues them.
  if (!on) return;
  const unsigned self = static_cast<unsigned>(reinterpret_cast<uintptr_t>(aec));
  if (reinit && aec->dump_near && aec->dump_far && aec->dump_out) {
    CloseDumps(aec);
    const int number = g_inner_dump_counter.fetch_add(1);
    OpenDumps(aec, number);
    APM_LOG("[core] dump files are reset, inner, %d, %0x.\n", number, self);
  } else if (!aec->dump_near && !aec->dump_far && !aec->dump_out) {
    const int number = g_inner_dump_counter.fetch_add(1);
    OpenDumps(aec, number);
    APM_LOG("[core] dump files are created, inner, %d, %0x.\n", number, self);
  }
}

// A full buffer is emptied rather than overwritten block by block: the 100 waiting blocks go and
// only the new one remains. far_free_space keeps the count from before the write, and system_delay
// isn't changed here.
void AecCore_BufferFarendBlock(AecCore* aec, const float* block) {
  aec->far_free_space = static_cast<int>(RingBufferAvailableWrite(aec->far_buf));
  if (aec->far_free_space == 0) RingBufferInit(aec->far_buf);
  RingBufferWrite(aec->far_buf, block, 1);
}

// Positive skips far blocks, negative replays them. The delay follows the number really moved, not
// the number asked for: a move of -3 adds 384 samples to system_delay.
int AecCore_MoveFarReadPosition(AecCore* aec, int blocks) {
  const int moved = RingBufferMoveReadPtr(aec->far_buf, blocks);
  aec->system_delay -= moved * kAecPart;
  return moved;
}

int AecCore_FarBlocksAvailable(const AecCore* aec) { return static_cast<int>(RingBufferAvailableRead(aec->far_buf)); }

void AecCore_EmptyFarBuffer(AecCore* aec) { RingBufferInit(aec->far_buf); }

int AecCore_ProcessFrames(AecCore* aec, const float* const* near, int num_bands, int samples, int known_delay,
                          float* const* out) {
  // Everything is checked before any state changes, so a rejected call leaves the stream intact.
  // Zero samples is valid and does nothing.
  if (!aec || !near || !out || num_bands != aec->num_bands || samples < 0 || samples % kAecFrame != 0) return -1;
  for (int b = 0; b < num_bands; ++b) {
    if (!near[b] || !out[b]) return -1;
  }
  for (int j = 0; j + kAecFrame <= samples; j += kAecFrame) {
    aec->frame_count++;
    // Less than one frame of far audio is left, so the reader steps back 2 blocks at 8 kHz or 3 at
    // higher rates and replays old audio.
    if (aec->system_delay < kAecFrame) AecCore_MoveFarReadPosition(aec, -(aec->mult + 1));
    if (!aec->delay_agnostic) {
      // Whole blocks only, rounded toward zero, which gives hysteresis. From a stored 0, a
      // reported 95 moves nothing, while 96 gives -128 / 128 = -1; the stored value becomes 128
      // and then holds for reports from -31 to 223.
      const int move_elements = (aec->known_delay - known_delay - 32) / kAecPart;
      const int moved = AecCore_MoveFarReadPosition(aec, move_elements);
      if (move_elements != 0) {
        APM_LOG("[core] knownDelay = %d, knownDelay = %d, move_elements = %d, moved_elements = %d\n", aec->known_delay,
                known_delay, move_elements, moved);
      }
      aec->known_delay -= moved * kAecPart;
    }
    float x[kAecPart2];
    ExtractFar(aec, x);
    const int f = aec->near_fill;
    ProcessNearBlock(aec, near, j, f, 0, x);
    // 96 leftover samples need only 32 new ones, and the other 128 make a second block with its
    // own far pair. So every fourth frame runs two blocks: 5 blocks for 640 samples.
    if (f == 96) {
      ExtractFar(aec, x);
      ProcessNearBlock(aec, near, j, 0, 32, x);
      aec->near_fill = 0;
    } else {
      // Keeps the tail that didn't fit. With f = 32 the block took 96 new samples, so 64 remain
      // from offset 96.
      for (int b = 0; b < aec->num_bands; ++b)
        memcpy(aec->near_buf[b], near[b] + j + kAecPart - f, sizeof(float) * (32 + f));
      aec->near_fill = f + 32;
    }
    aec->system_delay -= kAecFrame;
    for (int b = 0; b < aec->num_bands; ++b) {
      // Hands out the oldest 160 samples and shifts the rest to the front; memmove is needed as
      // the ranges can overlap.
      memcpy(out[b] + j, aec->out_buf[b], sizeof(float) * kAecFrame);
      memmove(aec->out_buf[b], aec->out_buf[b] + kAecFrame, sizeof(float) * (aec->out_fill - kAecFrame));
    }
    aec->out_fill -= kAecFrame;
  }
  return 0;
}

void AecCore_GetMetrics(const AecCore* aec, AecCoreMetrics* m) {
  m->erl = aec->erl;
  m->erle = aec->erle;
  m->a_nlp = aec->a_nlp;
  m->divergent_fraction = aec->divergent_fraction;
}
