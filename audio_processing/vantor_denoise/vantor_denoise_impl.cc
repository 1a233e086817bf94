/*
 * Reduces background noise in 10 ms frames of up to three bands, working on overlapping windowed
 * spectra of the lowest band. CoreAnalyze maintains a noise spectrum and a speech probability;
 * CoreProcess turns them into gains per bin, rebuilds band 0 by overlap-add and scales the higher
 * bands by one averaged gain. State flows both ways, since the gains CoreProcess stores feed the
 * next analysis. The VantorNs_ functions wrap this core, join two frames when a block needs them,
 * and set the strength from policy, voice activity and music flags. VantorNs_Init must succeed
 * before frames are accepted.
 */
#include "audio_processing/vantor_denoise/vantor_denoise_impl.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "audio_processing/common/apm_log.h"
#include "audio_processing/common/level_meter.h"
#include "audio_processing/common/radix4_fft.h"
#include "audio_processing/common/signal_util.h"

namespace {

constexpr int kMaxAnalysis = 512;
constexpr int kMaxMagn = kMaxAnalysis / 2 + 1;
constexpr int kEstimates = 3;
constexpr int kHistBins = 1000;
constexpr int kStartupShort = 25;
constexpr int kStartupLong = 50;
constexpr int kModelWindow = 500;
constexpr int kBypassLimit = 125;
constexpr int kMaxFrame = 160;
constexpr int kMaxBands = 3;
constexpr float kSmoothPrior = 0.98f;

// Flat-top windows with sine ramps: 96 + 64 + 96 for 160-sample blocks, 192 + 128 + 192 for 320.
struct Windows {
  float w256[256];
  float w512[512];
  Windows() {
    // The window is applied twice, before the forward and after the inverse transform, so the
    // squares of overlapping ramps must add up to 1. They do: 48 samples into the 96-sample
    // overlap both ramps are sin(pi/4), and 0.5 + 0.5 = 1. Changing a ramp length without the
    // block shift breaks this and modulates the output.
    for (int i = 0; i < 256; ++i) {
      w256[i] = i < 96 ? static_cast<float>(sin(M_PI * i / 192.0))
                       : (i < 160 ? 1.0f : static_cast<float>(sin(M_PI * (256 - i) / 192.0)));
    }
    for (int i = 0; i < 512; ++i) {
      w512[i] = i < 192 ? static_cast<float>(sin(M_PI * i / 384.0))
                        : (i < 320 ? 1.0f : static_cast<float>(sin(M_PI * (512 - i) / 384.0)));
    }
  }
};
const Windows kWindows;

struct FeatureParams {
  float bin_size_lrt, bin_size_flat, bin_size_diff;
  float range_avg_hist_lrt;
  float factor1_model_pars;  // peak scale of likelihood ratio and difference
  float factor2_model_pars;  // peak scale of flatness
  float thres_pos_spec_flat;
  float lim_peak_space_flat, lim_peak_space_diff;
  float lim_peak_weight_flat, lim_peak_weight_diff;
  float thres_fluct_lrt;
  float max_lrt, min_lrt;
  float max_flat, min_flat;
  float max_diff, min_diff;
  int thres_weight_flat, thres_weight_diff;
};

// Indices into NsCore::features. The first three are compared with learned thresholds in
// SpeechProbability; kNormEnergy is the divisor of the difference feature, and kEnergyAcc is the
// running sum that refreshes it once per kModelWindow analysed blocks.
enum Feature { kFlatness = 0, kAvgLrt = 1, kDifference = 2, kNormEnergy = 3, kEnergyAcc = 4 };

struct NsCore {
  int sample_rate;
  int block_len;
  int window_shift;
  int ana_len;
  int magn_len;
  int level;
  const float* window;
  float analysis_buf[kMaxAnalysis];
  float data_buf[kMaxAnalysis];
  float synth_buf[kMaxAnalysis];
  int init_flag;

  // One row per estimate with a fixed stride of kMaxMagn, so the rows start at the same place
  // whether a block has 129 or 257 bins.
  float density[kEstimates * kMaxMagn];
  float lquantile[kEstimates * kMaxMagn];
  float quantile[kMaxMagn];
  // Quantile noise captured at a refresh without voice activity; it replaces the live quantile in
  // music mode.
  float quiet_noise[kMaxMagn];
  int counter[kEstimates];
  int updates;

  // Gains of the latest CoreProcess call. Both halves of the core use them to judge how much of
  // the previous block was kept.
  float smooth[kMaxMagn];
  float overdrive;
  float gain_floor;
  int gain_map;

  intptr_t fft_work[kRadix4WorkWords];
  float fft_tables[kRadix4TableFloats];

  int music_mode;

  int block_index;
  int model_update[4];  // flag, window, spare, countdown
  float prior_model[7];  // lrt threshold, flatness threshold, flatness sign, diff threshold, 3 weights

  float noise[kMaxMagn];
  float noise_prev[kMaxMagn];
  float magn_prev_analyze[kMaxMagn];
  float magn_prev_process[kMaxMagn];
  float log_lrt_avg[kMaxMagn];

  float prior_speech_prob;
  float features[5];

  float magn_avg_pause[kMaxMagn];
  float signal_energy;
  float sum_magn;
  float white_noise_level;
  // A sum over the startup blocks, not a mean. parametric_noise is scaled up by the same block
  // count, which makes the two comparable in CoreProcess.
  float init_magn_est[kMaxMagn];
  float pink_numerator;
  float pink_exp;
  float parametric_noise[kMaxMagn];

  FeatureParams fp;
  int hist_lrt[kHistBins];
  int hist_flat[kHistBins];
  int hist_diff[kHistBins];
  float speech_prob[kMaxMagn];

  float hb_buf[kMaxBands - 1][kMaxAnalysis];

  int bypass_counter;
};

// Block, transform length, window and bin count have to change together. A block of 160 gives 256
// points and 129 bins; other values select 320 samples, 512 points and 257 bins. The output lags
// the input by ana_len - block_len, so 96 or 192 samples.
void CoreSetBlock(NsCore* c, int block) {
  if (block == 160) {
    c->block_len = 160;
    c->ana_len = 256;
    c->window = kWindows.w256;
  } else {
    c->block_len = 320;
    c->ana_len = 512;
    c->window = kWindows.w512;
  }
  c->magn_len = c->ana_len / 2 + 1;
}

// A larger overdrive lowers the gain for the same signal-to-noise ratio: at a ratio of 1, level 0
// gives 1 / 2.5 = 0.4 and level 1 gives 1 / 2 = 0.5. Level 3 shares its numbers with level 0, but
// VantorNs_Process switches to music mode by itself only under policy 0. An unknown level returns
// -1 and changes nothing.
int CoreApplyLevel(NsCore* c, int level) {
  switch (level) {
    case 0: case 3: c->overdrive = 1.5f; c->gain_floor = 0.045f; break;
    case 1: c->overdrive = 1.0f; c->gain_floor = 0.25f; break;
    case 2: c->overdrive = 1.1f; c->gain_floor = 0.125f; break;
    default: return -1;
  }
  c->gain_map = 1;
  c->music_mode = level == 2 ? 1 : 0;
  c->level = level;
  return 0;
}

int CoreInit(NsCore* c, int rate) {
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return -1;
  memset(c, 0, sizeof(*c));
  c->sample_rate = rate;
  CoreSetBlock(c, rate == 8000 ? 160 : 320);
  c->window_shift = 0;
  // One forward transform of zeros builds the tables.
  c->fft_work[0] = 0;
  Radix4RealFft(c->ana_len, 1, c->data_buf, c->fft_work, c->fft_tables);
  for (int i = 0; i < kEstimates * kMaxMagn; ++i) {
    c->lquantile[i] = 0.0f;
    c->density[i] = 0.0f;
  }
  // The staggered starts spread the restarts of the three estimates over the 50-block cycle, so
  // once startup is over a fresh quantile arrives about every 17 blocks instead of three at once.
  c->counter[0] = 16;
  c->counter[1] = 33;
  c->counter[2] = 50;
  c->updates = 0;
  for (int i = 0; i < kMaxMagn; ++i) {
    c->smooth[i] = 1.0f;
    c->log_lrt_avg[i] = 0.5f;
  }
  c->prior_speech_prob = 0.5f;
  c->features[kFlatness] = 0.5f;
  c->features[kAvgLrt] = 0.5f;
  c->features[kDifference] = 0.5f;
  c->prior_model[0] = 0.5f;
  c->prior_model[1] = 0.5f;
  c->prior_model[2] = 1.0f;
  c->prior_model[3] = 0.5f;
  // Until the first histogram window ends, the likelihood ratio carries the whole weight and the
  // other two features have none.
  c->prior_model[4] = 1.0f;
  c->prior_model[5] = 0.0f;
  c->prior_model[6] = 0.0f;
  c->model_update[0] = 2;
  c->model_update[1] = kModelWindow;
  c->model_update[2] = 0;
  c->model_update[3] = kModelWindow;
  // CoreAnalyze increments before use, so the first block that is not silent gets index 0.
  c->block_index = -1;
  FeatureParams& f = c->fp;
  f.bin_size_lrt = 0.1f;
  f.bin_size_flat = 0.05f;
  f.bin_size_diff = 0.1f;
  f.range_avg_hist_lrt = 1.0f;
  f.factor1_model_pars = 1.2f;
  f.factor2_model_pars = 0.9f;
  f.thres_pos_spec_flat = 0.6f;
  f.lim_peak_space_flat = 0.1f;
  f.lim_peak_space_diff = 0.2f;
  f.lim_peak_weight_flat = 0.5f;
  f.lim_peak_weight_diff = 0.5f;
  f.thres_fluct_lrt = 0.05f;
  f.max_lrt = 1.0f;
  f.min_lrt = 0.2f;
  f.max_flat = 0.95f;
  f.min_flat = 0.1f;
  f.max_diff = 1.0f;
  f.min_diff = 0.16f;
  f.thres_weight_flat = 150;
  f.thres_weight_diff = 150;
  CoreApplyLevel(c, 0);
  c->init_flag = 1;
  return 0;
}

// Windowed block to magnitudes; false (nothing computed) when the windowed block is silent.
bool Spectrum(NsCore* c, const float* buf, float* winbuf, float* re, float* im, float* magn, float* energy) {
  const int n = c->ana_len;
  const int m = c->magn_len;
  float e = 0.0f;
  for (int i = 0; i < n; ++i) {
    winbuf[i] = c->window[i] * buf[i];
    e += winbuf[i] * winbuf[i];
  }
  *energy = e;
  if (e == 0.0f) return false;
  Radix4RealFft(n, 1, winbuf, c->fft_work, c->fft_tables);
  // The packed real transform keeps the two purely real bins, DC and Nyquist, in slots 0 and 1;
  // the other bins follow as real and imaginary pairs. CoreProcess packs them the same way before
  // the inverse.
  re[0] = winbuf[0];
  im[0] = 0.0f;
  re[m - 1] = winbuf[1];
  im[m - 1] = 0.0f;
  for (int k = 1; k < m - 1; ++k) {
    re[k] = winbuf[2 * k];
    im[k] = winbuf[2 * k + 1];
  }
  // Adding 1 keeps the magnitude at 1 or above, so the logarithms taken later are finite and not
  // negative.
  for (int k = 0; k < m; ++k) magn[k] = sqrtf(re[k] * re[k] + im[k] * im[k]) + 1.0f;
  return true;
}

void QuantileStep(NsCore* c, const float* lmagn, int s) {
  const int m = c->magn_len;
  const float cnt = static_cast<float>(c->counter[s]);
  float* lq = c->lquantile + s * kMaxMagn;
  float* dens = c->density + s * kMaxMagn;
  for (int k = 0; k < m; ++k) {
    const float delta = dens[k] > 1.0f ? 40.0f / dens[k] : 40.0f;
    if (lmagn[k] > lq[k]) {
      lq[k] += 0.25f * delta / (cnt + 1.0f);
    } else {
      lq[k] -= 0.75f * delta / (cnt + 1.0f);
    }
    if (fabsf(lmagn[k] - lq[k]) < 0.01f) dens[k] = (dens[k] * cnt + 50.0f) / (cnt + 1.0f);
  }
}

// Fills c->noise with the first guess for this block, which CoreAnalyze uses for its
// signal-to-noise ratios before NoiseUpdate overwrites it. Outside music mode the guess is the
// current quantile; in music mode it is the last quiet one.
void NoiseEstimate(NsCore* c, const float* magn, int activity, int music_held) {
  const int m = c->magn_len;
  float lmagn[kMaxMagn];
  if (c->music_mode && (activity || music_held)) {
    // The estimate stands still while anything but quiet is heard.
  } else {
    for (int k = 0; k < m; ++k) lmagn[k] = logf(magn[k]);
    for (int s = 0; s < kEstimates; ++s) {
      QuantileStep(c, lmagn, s);
      // A finished estimate publishes its quantile and restarts its count, which makes its next
      // steps large again. The first 49 analysed blocks publish nothing here, because updates has
      // not yet reached kStartupLong.
      if (c->counter[s] >= kStartupLong) {
        c->counter[s] = 0;
        if (c->updates >= kStartupLong) {
          const float* lq = c->lquantile + s * kMaxMagn;
          for (int k = 0; k < m; ++k) c->quantile[k] = expf(lq[k]);
          if (activity == 0) memcpy(c->quiet_noise, c->quantile, sizeof(float) * m);
        }
      }
      c->counter[s]++;
    }
    // No estimate has completed a full cycle yet, so the last one, which restarted on the first
    // block, is read out on each block.
    if (!c->music_mode && c->updates < kStartupLong) {
      const float* lq = c->lquantile + (kEstimates - 1) * kMaxMagn;
      for (int k = 0; k < m; ++k) c->quantile[k] = expf(lq[k]);
    }
  }
  if (!c->music_mode) {
    memcpy(c->noise, c->quantile, sizeof(float) * m);
  } else {
    memcpy(c->noise, c->quiet_noise, sizeof(float) * m);
    // The minimum over three neighbouring bins removes peaks one or two bins wide, such as held
    // tones, from the noise. It reads quiet_noise and writes noise, so a lowered bin does not pull
    // down the next one.
    for (int k = 3; k < 100 && k + 1 < m; ++k) {
      float v = c->quiet_noise[k - 1];
      if (c->quiet_noise[k] < v) v = c->quiet_noise[k];
      if (c->quiet_noise[k + 1] < v) v = c->quiet_noise[k + 1];
      c->noise[k] = v;
    }
  }
}

// Fits log magnitude against log bin number by least squares, giving noise of the form A / k^e,
// and mixes it into the quantile noise while that is still unsettled. s1 and s3 are the sums of
// log bin and log magnitude, s2 the squared log bins and s4 the products, over bins 5 and up. It
// relies on block_index being below kStartupShort.
void ParametricBlend(NsCore* c, float s1, float s2, float s3, float s4) {
  const int m = c->magn_len;
  const int i = c->block_index;
  c->white_noise_level += c->sum_magn / m * c->overdrive;
  const float kept = static_cast<float>(m - 5);
  const float d = s2 * kept - s1 * s1;
  float num = (s2 * s3 - s1 * s4) / d;
  if (num < 0.0f) num = 0.0f;
  c->pink_numerator += num;
  float e = (s1 * s3 - kept * s4) / d;
  // Limits the slope to between flat noise (0) and noise falling as 1 / k (1).
  e = e < 0.0f ? 0.0f : (e > 1.0f ? 1.0f : e);
  c->pink_exp += e;
  const float blocks = static_cast<float>(i + 1);
  for (int k = 0; k < m; ++k) {
    if (c->pink_exp > 0.0f) {
      // The fit is averaged over the blocks so far and then multiplied by their count, to match
      // the summed init_magn_est; the blend below divides the count out again.
      const float pnum = expf(c->pink_numerator / blocks) * blocks;
      const float pexp = c->pink_exp / blocks;
      // The fit left out the bins below 5, so they take the value of bin 5. This also avoids a
      // division by zero at bin 0.
      const float band = static_cast<float>(k < 5 ? 5 : k);
      c->parametric_noise[k] = pnum / powf(band, pexp);
    } else {
      c->parametric_noise[k] = c->white_noise_level;
    }
    // The weight moves from the model to the quantile: block 0 uses the model alone, block 10 uses
    // 10/25 quantile and 15/25 model, and block 24 just 1/25 model.
    c->noise[k] = (c->noise[k] * i + c->parametric_noise[k] * (kStartupShort - i) / blocks) / kStartupShort;
  }
}

// Turns one window of histograms into the thresholds and weights SpeechProbability uses, then
// clears the histograms for the next window.
void ExtractParameters(NsCore* c) {
  const FeatureParams& f = c->fp;
  // Likelihood ratio.
  float avg = 0.0f, avg_compl = 0.0f, avg_sq = 0.0f;
  int count = 0;
  for (int j = 0; j < kHistBins; ++j) {
    const float centre = (j + 0.5f) * f.bin_size_lrt;
    if (centre <= f.range_avg_hist_lrt) {
      avg += c->hist_lrt[j] * centre;
      count += c->hist_lrt[j];
    }
  }
  if (count > 0) avg /= count;
  for (int j = 0; j < kHistBins; ++j) {
    const float centre = (j + 0.5f) * f.bin_size_lrt;
    avg_sq += c->hist_lrt[j] * centre * centre;
    avg_compl += c->hist_lrt[j] * centre;
  }
  avg_sq /= kModelWindow;
  avg_compl /= kModelWindow;
  const float fluct = avg_sq - avg * avg_compl;
  // A ratio that hardly varied over the window gives no sign of speech coming and going, so its
  // threshold goes to the maximum and speech becomes harder to declare. Otherwise it is 1.2 times
  // the mean of the low bins, limited to 0.2 to 1.0: a mean of 0.5 gives 0.6.
  if (fluct < f.thres_fluct_lrt) {
    c->prior_model[0] = f.max_lrt;
  } else {
    float t = f.factor1_model_pars * avg;
    c->prior_model[0] = t < f.min_lrt ? f.min_lrt : (t > f.max_lrt ? f.max_lrt : t);
  }

  // The two highest bins of a histogram, with their centres.
  auto peaks = [](const int* hist, float bin, float* pos1, int* w1, float* pos2, int* w2) {
    *pos1 = *pos2 = 0.0f;
    *w1 = *w2 = 0;
    for (int j = 0; j < kHistBins; ++j) {
      const float centre = (j + 0.5f) * bin;
      if (hist[j] > *w1) {
        *w2 = *w1;
        *pos2 = *pos1;
        *w1 = hist[j];
        *pos1 = centre;
      } else if (hist[j] > *w2) {
        *w2 = hist[j];
        *pos2 = centre;
      }
    }
  };
  float fp1, fp2, dp1, dp2;
  int fw1, fw2, dw1, dw2;
  peaks(c->hist_flat, f.bin_size_flat, &fp1, &fw1, &fp2, &fw2);
  peaks(c->hist_diff, f.bin_size_diff, &dp1, &dw1, &dp2, &dw2);

  int use_flat = 1;
  // Two close peaks are treated as one that was split across bins. With peaks at 0.725 (200 hits)
  // and 0.775 (120 hits), the distance is below 0.1 and 120 exceeds half of 200, so they merge
  // into 0.75 with 320 hits and the threshold becomes 0.9 * 0.75 = 0.675.
  if (fabsf(fp2 - fp1) < f.lim_peak_space_flat && fw2 > f.lim_peak_weight_flat * fw1) {
    fw1 += fw2;
    fp1 = 0.5f * (fp1 + fp2);
  }
  // A weak peak, or one at low flatness, drops the feature for the next window. Its old threshold
  // stays in place but gets weight 0.
  if (fw1 < f.thres_weight_flat || fp1 < f.thres_pos_spec_flat) use_flat = 0;
  if (use_flat) {
    float t = f.factor2_model_pars * fp1;
    c->prior_model[1] = t < f.min_flat ? f.min_flat : (t > f.max_flat ? f.max_flat : t);
  }

  int use_diff = 1;
  if (fabsf(dp2 - dp1) < f.lim_peak_space_diff && dw2 > f.lim_peak_weight_diff * dw1) {
    dw1 += dw2;
    dp1 = 0.5f * (dp1 + dp2);
  }
  float t = f.factor1_model_pars * dp1;
  c->prior_model[3] = t < f.min_diff ? f.min_diff : (t > f.max_diff ? f.max_diff : t);
  // The difference feature also depends on the fluctuation of the likelihood ratio, so a window
  // without clear changes leaves it out even if its peak is strong.
  if (dw1 < f.thres_weight_diff || fluct < f.thres_fluct_lrt) use_diff = 0;

  // The weights add up to 1, which keeps the combined indicator within 0 to 1. With one extra
  // feature in use n is 2 and the weights are 0.5 and 0.5. n is a float, so the divisions below
  // keep their fractions.
  const float n = 1.0f + use_flat + use_diff;
  c->prior_model[4] = 1.0f / n;
  c->prior_model[5] = use_flat / n;
  c->prior_model[6] = use_diff / n;
  memset(c->hist_lrt, 0, sizeof(c->hist_lrt));
  memset(c->hist_flat, 0, sizeof(c->hist_flat));
  memset(c->hist_diff, 0, sizeof(c->hist_diff));
}

// Values outside the histogram, and NaN, are dropped rather than pushed into an end bin. With a
// bin of 0.1 the range is 0 to 100, and 0.25 lands in bin 2. The second check covers a quotient
// that rounds up to kHistBins.
void AddToHistogram(int* hist, float v, float bin) {
  if (v >= 0.0f && v < kHistBins * bin) {
    int j = static_cast<int>(v / bin);
    if (j >= 0 && j < kHistBins) hist[j]++;
  }
}

// Updates flatness and difference and collects the histograms. It runs before SpeechProbability,
// so the likelihood ratio it records is that of the previous analysed block.
void Features(NsCore* c, const float* magn) {
  const int m = c->magn_len;
  // Spectral flatness: geometric over arithmetic mean, bins 1 and up.
  bool positive = true;
  float sum_log = 0.0f;
  for (int k = 1; k < m; ++k) {
    if (magn[k] > 0.0f) {
      sum_log += logf(magn[k]);
    } else {
      positive = false;
      break;
    }
  }
  if (!positive) {
    c->features[kFlatness] -= 0.3f * c->features[kFlatness];
  } else {
    const float arith = (c->sum_magn - magn[0]) / m;
    const float geo = expf(sum_log / m);
    c->features[kFlatness] += 0.3f * (geo / arith - c->features[kFlatness]);
  }

  // Spectral difference against the conservative noise spectrum.
  float avg_pause = 0.0f;
  for (int k = 0; k < m; ++k) avg_pause += c->magn_avg_pause[k];
  avg_pause /= m;
  const float avg_magn = c->sum_magn / m;
  float cov = 0.0f, var_pause = 0.0f, var_magn = 0.0f;
  for (int k = 0; k < m; ++k) {
    const float dm = magn[k] - avg_magn;
    const float dp = c->magn_avg_pause[k] - avg_pause;
    cov += dm * dp;
    var_pause += dp * dp;
    var_magn += dm * dm;
  }
  cov /= m;
  var_pause /= m;
  var_magn /= m;
  c->features[kEnergyAcc] += c->signal_energy;
  // The part of the spectrum's variance that the pause spectrum cannot explain, relative to the
  // normal energy. A block shaped like the noise scores near 0 whatever its loudness; the small
  // constants keep the divisions defined while the statistics are still zero.
  const float d = (var_magn - cov * cov / (var_pause + 0.0001f)) / (c->features[kNormEnergy] + 0.0001f);
  c->features[kDifference] += 0.3f * (d - c->features[kDifference]);

  if (c->model_update[0] >= 1) {
    c->model_update[3]--;
    if (c->model_update[3] > 0) {
      AddToHistogram(c->hist_lrt, c->features[kAvgLrt], c->fp.bin_size_lrt);
      AddToHistogram(c->hist_flat, c->features[kFlatness], c->fp.bin_size_flat);
      AddToHistogram(c->hist_diff, c->features[kDifference], c->fp.bin_size_diff);
    }
    if (c->model_update[3] == 0) {
      ExtractParameters(c);
      c->model_update[3] = kModelWindow;
      if (c->model_update[0] == 2) {
        const float acc = c->features[kEnergyAcc] / kModelWindow;
        // Averages the old normal energy with the mean of the finished window, so one loud window
        // moves it just halfway.
        c->features[kNormEnergy] = 0.5f * (acc + c->features[kNormEnergy]);
        c->features[kEnergyAcc] = 0.0f;
      }
    }
  }
}

void SpeechProbability(NsCore* c, const float* post, const float* prior) {
  const int m = c->magn_len;
  float sum = 0.0f;
  for (int k = 0; k < m; ++k) {
    const float t1 = 1.0f + 2.0f * prior[k];
    const float t2 = 2.0f * prior[k] / (t1 + 0.0001f);
    // Log likelihood ratio of speech against noise for this bin, averaged half and half with its
    // history.
    c->log_lrt_avg[k] += 0.5f * ((post[k] + 1.0f) * t2 - logf(t1) - c->log_lrt_avg[k]);
    sum += c->log_lrt_avg[k];
  }
  c->features[kAvgLrt] = sum / m;

  const float* pm = c->prior_model;
  const float lrt = c->features[kAvgLrt];
  // Each indicator maps a feature to 0 to 1, with 0.5 at its threshold, and the slope is twice as
  // steep on the noise side. With a threshold of 0.5, a ratio of 0.75 gives about 0.88 and 0.25
  // gives about 0.02. Flatness is subtracted the other way round, because a flat spectrum points
  // to noise.
  float w = lrt < pm[0] ? 8.0f : 4.0f;
  const float i0 = 0.5f * (tanhf(w * (lrt - pm[0])) + 1.0f);
  const float flat = c->features[kFlatness];
  w = flat > pm[1] ? 8.0f : 4.0f;
  const float i1 = 0.5f * (tanhf(w * (pm[1] - flat)) + 1.0f);
  const float diff = c->features[kDifference];
  w = diff < pm[3] ? 8.0f : 4.0f;
  const float i2 = 0.5f * (tanhf(w * (diff - pm[3])) + 1.0f);

  float p = c->prior_speech_prob + 0.1f * (pm[4] * i0 + pm[5] * i1 + pm[6] * i2 - c->prior_speech_prob);
  // The floor of 0.01 limits g to about 98, so a strong likelihood ratio can still mark a bin as
  // speech after a long pause.
  p = p < 0.01f ? 0.01f : (p > 1.0f ? 1.0f : p);
  c->prior_speech_prob = p;
  const float g = (1.0f - p) / (p + 0.0001f);
  for (int k = 0; k < m; ++k) c->speech_prob[k] = 1.0f / (1.0f + g * expf(-c->log_lrt_avg[k]));
}

// Replaces the first guess in c->noise with a recursive average that starts from noise_prev.
// Likely speech pulls the target back to the old noise and slows the update. With old noise 100
// and magnitude 200, a bin with probability 0 after another noise bin moves to 110.
void NoiseUpdate(NsCore* c, const float* magn) {
  const int m = c->magn_len;
  float gamma_old = 0.9f;
  for (int k = 0; k < m; ++k) {
    const float p = c->speech_prob[k];
    const float prev = c->noise_prev[k];
    const float target = (1.0f - p) * magn[k] + p * prev;
    const float u = gamma_old * prev + (1.0f - gamma_old) * target;
    const float gamma = p > 0.2f ? 0.99f : 0.9f;
    if (p < 0.2f) c->magn_avg_pause[k] += 0.05f * (magn[k] - c->magn_avg_pause[k]);
    // gamma_old belongs to the bin below. Where the rate changes between neighbours, both rates
    // are tried and the lower noise wins, which avoids overestimating at the edge of speech.
    // Comparing floats exactly works because both come from the same two constants.
    if (gamma == gamma_old) {
      c->noise[k] = u;
    } else {
      float v = gamma * prev + (1.0f - gamma) * target;
      c->noise[k] = u < v ? u : v;
    }
    gamma_old = gamma;
  }
}

// Runs one block of band 0 through the noise model and leaves the result in c->noise for
// CoreProcess. The steps depend on each other: the first noise guess gives the ratios, these give
// the speech probability, and that controls the final noise update.
void CoreAnalyze(NsCore* c, const float* block, int activity, int music_held, int music_now) {
  const int b = c->block_len;
  const int n = c->ana_len;
  const int m = c->magn_len;
  memmove(c->analysis_buf, c->analysis_buf + b, sizeof(float) * (n - b));
  if (block) {
    memcpy(c->analysis_buf + n - b, block, sizeof(float) * b);
  } else {
    memset(c->analysis_buf + n - b, 0, sizeof(float) * b);
  }
  float win[kMaxAnalysis], re[kMaxMagn], im[kMaxMagn], magn[kMaxMagn];
  float energy;
  // Silence leaves every statistic as it was.
  float windowed_energy = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float v = c->window[i] * c->analysis_buf[i];
    windowed_energy += v * v;
  }
  // Returning before the increment means silent blocks do not use up the startup phase. The sample
  // history has already moved on, so the overlap stays correct.
  if (windowed_energy == 0.0f) return;
  c->block_index++;
  Spectrum(c, c->analysis_buf, win, re, im, magn, &energy);

  float sig = 0.0f, sum_magn = 0.0f;
  float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
  for (int k = 0; k < m; ++k) {
    sig += re[k] * re[k] + im[k] * im[k];
    sum_magn += magn[k];
  }
  // These sums are needed just for the startup fit in ParametricBlend.
  if (c->block_index < kStartupShort) {
    for (int k = 5; k < m; ++k) {
      const float lk = logf(static_cast<float>(k));
      const float lm = logf(magn[k]);
      s1 += lk;
      s2 += lk * lk;
      s3 += lm;
      s4 += lk * lm;
    }
  }
  c->signal_energy = sig / m;
  c->sum_magn = sum_magn;
  if (c->updates < kStartupLong) c->updates++;

  NoiseEstimate(c, magn, activity, music_held);
  if (!c->music_mode && c->block_index < kStartupShort) ParametricBlend(c, s1, s2, s3, s4);
  // A running mean over the first 50 analysed blocks: block_index equals the number of blocks
  // already averaged. Later changes come from Features.
  if (c->block_index < kStartupLong) {
    c->features[kNormEnergy] =
        (c->features[kNormEnergy] * c->block_index + c->signal_energy) / (c->block_index + 1);
  }

  float post[kMaxMagn], prior[kMaxMagn];
  for (int k = 0; k < m; ++k) {
    post[k] = magn[k] > c->noise[k] ? magn[k] / (c->noise[k] + 0.0001f) - 1.0f : 0.0f;
    // The prior ratio leans 98% on what the previous block kept after its gain and 2% on the
    // present block, which damps the rapid gain changes heard as musical noise.
    prior[k] = kSmoothPrior * c->magn_prev_analyze[k] / (c->noise_prev[k] + 0.0001f) * c->smooth[k] +
               (1.0f - kSmoothPrior) * post[k];
  }
  Features(c, magn);
  SpeechProbability(c, post, prior);
  NoiseUpdate(c, magn);

  if (c->level == 1) {
    // Counts up on music blocks and down on others, so suppression stops after a net 125 blocks:
    // 2.5 s with 20 ms blocks. The cap lets the first block without music bring it back below the
    // limit.
    if (music_now) {
      c->bypass_counter++;
    } else if (c->bypass_counter <= 0) {
      c->bypass_counter = 0;
    } else {
      c->bypass_counter--;
    }
    if (c->bypass_counter >= kBypassLimit) {
      c->bypass_counter = kBypassLimit;
      // With zero noise the ratio in CoreProcess becomes huge and, after startup, the gain comes
      // close to 1.
      memset(c->noise, 0, sizeof(float) * m);
    }
  }
  memcpy(c->noise_prev, c->noise, sizeof(float) * m);
  memcpy(c->magn_prev_analyze, magn, sizeof(float) * m);
}

inline float Saturate(float v) { return v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v); }

// Filters one block using the noise from the latest CoreAnalyze. Output samples come from the
// start of the synthesis buffer, and the higher bands are read from the start of their own
// history, so the bands share the same delay.
void CoreProcess(NsCore* c, const float* const* in, int bands, float* const* out) {
  const int b = c->block_len;
  const int n = c->ana_len;
  const int m = c->magn_len;
  memmove(c->data_buf, c->data_buf + b, sizeof(float) * (n - b));
  memcpy(c->data_buf + n - b, in[0], sizeof(float) * b);
  for (int h = 1; h < bands; ++h) {
    memmove(c->hb_buf[h - 1], c->hb_buf[h - 1] + b, sizeof(float) * (n - b));
    memcpy(c->hb_buf[h - 1] + n - b, in[h], sizeof(float) * b);
  }

  float win[kMaxAnalysis], re[kMaxMagn], im[kMaxMagn], magn[kMaxMagn];
  float energy1;
  // A silent window has no spectrum to filter, but the tail of earlier blocks still has to be
  // played out and the buffer shifted.
  if (!Spectrum(c, c->data_buf, win, re, im, magn, &energy1)) {
    for (int i = 0; i < b; ++i) out[0][i] = Saturate(c->synth_buf[i]);
    memmove(c->synth_buf, c->synth_buf + b, sizeof(float) * (n - b));
    memset(c->synth_buf + n - b, 0, sizeof(float) * b);
    for (int h = 1; h < bands; ++h) {
      for (int i = 0; i < b; ++i) out[h][i] = Saturate(c->hb_buf[h - 1][i]);
    }
    return;
  }
  if (c->block_index < kStartupShort) {
    for (int k = 0; k < m; ++k) c->init_magn_est[k] += magn[k];
  }

  float gain[kMaxMagn];
  const int i = c->block_index;
  for (int k = 0; k < m; ++k) {
    // This must read the gain and magnitude of the previous block, so both are overwritten only
    // after the loop.
    const float previous = c->magn_prev_process[k] / (c->noise_prev[k] + 0.0001f) * c->smooth[k];
    const float current = magn[k] > c->noise[k] ? magn[k] / (c->noise[k] + 0.0001f) - 1.0f : 0.0f;
    const float snr = kSmoothPrior * previous + (1.0f - kSmoothPrior) * current;
    float g = snr / (c->overdrive + snr);
    g = g < c->gain_floor ? c->gain_floor : (g > 1.0f ? 1.0f : g);
    if (i < kStartupShort) {
      // Startup gain by spectral subtraction on summed magnitudes. It is blended out with the same
      // 25-block weights as in ParametricBlend.
      float t = (c->init_magn_est[k] - c->overdrive * c->parametric_noise[k]) / (c->init_magn_est[k] + 0.0001f);
      t = t < c->gain_floor ? c->gain_floor : (t > 1.0f ? 1.0f : t);
      g = (g * i + t * (kStartupShort - i)) / kStartupShort;
    }
    gain[k] = g;
  }
  for (int k = 0; k < m; ++k) {
    c->smooth[k] = gain[k];
    re[k] *= gain[k];
    im[k] *= gain[k];
  }
  memcpy(c->magn_prev_process, magn, sizeof(float) * m);
  memcpy(c->noise_prev, c->noise, sizeof(float) * m);

  win[0] = re[0];
  win[1] = re[m - 1];
  for (int k = 1; k < m - 1; ++k) {
    win[2 * k] = re[k];
    win[2 * k + 1] = im[k];
  }
  Radix4RealFft(n, -1, win, c->fft_work, c->fft_tables);
  // The inverse transform is not normalised; 2 / n restores the original level.
  const float scale = 2.0f / n;
  float energy2 = 0.0f;
  for (int j = 0; j < n; ++j) {
    win[j] *= scale;
    energy2 += win[j] * win[j];
  }

  float factor = 1.0f;
  // Evens out the level after filtering, once the statistics have settled. g is the amplitude
  // kept: at 0.8, f1 starts at 1.39 but is cut to 1.25 so the block does not exceed its input
  // level; at 0.3, f2 is 0.94. The speech probability then mixes the boost for speech with the cut
  // for noise.
  if (c->gain_map && c->block_index > kStartupLong) {
    const float g = sqrtf(energy2 / (energy1 + 1.0f));
    float f1 = 1.0f;
    if (g > 0.5f) {
      f1 = 1.0f + 1.3f * (g - 0.5f);
      if (g * f1 > 1.0f) f1 = 1.0f / g;
    }
    float f2 = 1.0f;
    if (g < 0.5f) f2 = 1.0f - 0.3f * (0.5f - (g > c->gain_floor ? g : c->gain_floor));
    factor = c->prior_speech_prob * f1 + (1.0f - c->prior_speech_prob) * f2;
  }
  for (int j = 0; j < n; ++j) c->synth_buf[j] += factor * c->window[j] * win[j];
  for (int j = 0; j < b; ++j) out[0][j] = Saturate(c->synth_buf[j]);
  memmove(c->synth_buf, c->synth_buf + b, sizeof(float) * (n - b));
  memset(c->synth_buf + n - b, 0, sizeof(float) * b);

  if (bands > 1) {
    // The higher bands have no spectrum of their own and follow the mean gain of the upper quarter
    // of band 0, without the Nyquist bin. With 257 bins that is bins 192 to 255, 64 in all.
    const int d = m / 4;
    float hg = 0.0f;
    for (int k = m - d - 1; k <= m - 2; ++k) hg += c->smooth[k];
    hg /= d;
    for (int h = 1; h < bands; ++h) {
      for (int j = 0; j < b; ++j) out[h][j] = Saturate(hg * c->hb_buf[h - 1][j]);
    }
  }
}

}  // namespace

struct VantorNsHandle {
  NsCore* core;
  int policy;
  int16_t bands;
  int sample_rate;
  int frame_length;
  int frame_mode;
  int process_phase;
  int analysis_phase;
  float core_in[kMaxBands][2 * kMaxFrame];
  float core_out[kMaxBands][2 * kMaxFrame];
  float staging[kMaxBands][2 * kMaxFrame];
  float analysis_buf[2 * kMaxFrame];
  uint8_t music_held;
  uint8_t music_now;
  ActivityDetector vad;
  int last_activity;
};

namespace {

// The core runs on pairs of frames whenever its block holds two of them: 20 ms blocks, and at
// 8 kHz (80-sample frames, 160-sample blocks) in either frame mode.
bool Paired(const VantorNsHandle* ns) { return ns->core->block_len == 2 * ns->frame_length; }

}  // namespace

// Returns a zeroed handle, or null if either allocation fails. Its init_flag is 0, so analysis and
// processing refuse frames until VantorNs_Init has run.
VantorNsHandle* VantorNs_Create() {
  VantorNsHandle* ns = static_cast<VantorNsHandle*>(calloc(1, sizeof(VantorNsHandle)));
  if (!ns) return nullptr;
  ns->core = static_cast<NsCore*>(calloc(1, sizeof(NsCore)));
  if (!ns->core) {
    free(ns);
    return nullptr;
  }
  APM_LOG("[VanorApm]::VantorNs_Create.\n");
  return ns;
}

void VantorNs_Free(VantorNsHandle* ns) {
  if (!ns) return;
  free(ns->core);
  free(ns);
  APM_LOG("[VanorApm]::VantorNs_Free.\n");
}

// Frames are 10 ms: 80 samples at 8 kHz, otherwise 160 per band, with one band for each 16 kHz of
// sample rate. The rate is checked before anything is written, so -2 leaves the handle as it was.
int VantorNs_Init(VantorNsHandle* ns, int sample_rate) {
  if (!ns) return -1;
  int bands, frame;
  switch (sample_rate) {
    case 8000: bands = 1; frame = 80; break;
    case 16000: bands = 1; frame = 160; break;
    case 32000: bands = 2; frame = 160; break;
    case 48000: bands = 3; frame = 160; break;
    default: return -2;
  }
  ns->bands = static_cast<int16_t>(bands);
  ns->frame_length = frame;
  ns->sample_rate = sample_rate;
  ns->process_phase = 0;
  ns->analysis_phase = 0;
  memset(&ns->vad, 0, sizeof(ns->vad));
  ns->vad.mode = 1;
  ns->vad.sample_rate = sample_rate;
  Activity_PresetMinus36(&ns->vad);
  Activity_Reset(&ns->vad);
  CoreInit(ns->core, sample_rate);
  memset(ns->core_in, 0, sizeof(ns->core_in));
  memset(ns->core_out, 0, sizeof(ns->core_out));
  memset(ns->staging, 0, sizeof(ns->staging));
  memset(ns->analysis_buf, 0, sizeof(ns->analysis_buf));
  // Matches no valid level, so the first VantorNs_set_policy call is applied even for level 0,
  // which the core already runs.
  ns->policy = -1;
  APM_LOG("[VanorApm]::VantorNs_Init.\n");
  return 0;
}

int VantorNs_set_policy(VantorNsHandle* ns, int level, float weight) {
  if (!ns) return -1;
  if (level == ns->policy) return 0;
  if (CoreApplyLevel(ns->core, level) != 0) return -1;
  APM_LOG("VantorNs_set_policy, set mode: %d, %d.\n", level, static_cast<int>(weight));
  ns->policy = level;
  return 0;
}

// Chooses between one-frame blocks (mode 0) and two-frame blocks. It takes effect only after
// VantorNs_Init, which itself starts with 320. At 8 kHz the block stays at 160 samples, two
// frames.
void VantorNs_set_frame_mode(VantorNsHandle* ns, int mode) {
  if (!ns) return;
  ns->frame_mode = mode;
  if (ns->sample_rate == 8000 || !ns->core->init_flag) return;
  CoreSetBlock(ns->core, mode == 0 ? 160 : 320);
}

int VantorNs_set_music_flags(VantorNsHandle* ns, int music_held, int music_now) {
  if (!ns) return 0;
  ns->music_held = static_cast<uint8_t>(music_held & 1);
  ns->music_now = static_cast<uint8_t>(music_now & 1);
  return 0;
}

// With paired frames the first call just stores its half and the second runs the analysis. The
// activity passed on is the one found by the latest VantorNs_Process call.
void VantorNs_Analyze(VantorNsHandle* ns, const float* band0) {
  if (!ns || !band0 || !ns->core->init_flag) return;
  const int f = ns->frame_length;
  if (!Paired(ns)) {
    memcpy(ns->analysis_buf, band0, sizeof(float) * f);
  } else if (!ns->analysis_phase) {
    memcpy(ns->analysis_buf, band0, sizeof(float) * f);
    ns->analysis_phase = 1;
    return;
  } else {
    memcpy(ns->analysis_buf + f, band0, sizeof(float) * f);
    ns->analysis_phase = 0;
  }
  CoreAnalyze(ns->core, ns->analysis_buf, ns->last_activity, ns->music_held, ns->music_now);
}

int VantorNs_Process(VantorNsHandle* ns, const float* const* in, int num_bands, float* const* out) {
  if (!ns) {
    APM_LOG("[VanorApm]::VantorNs_Process handle id null.\n");
    return -1;
  }
  // The init check also catches a handle that was never initialised, whose bands value of 0 would
  // match num_bands 0.
  if (num_bands != ns->bands || !ns->core->init_flag) {
    APM_LOG("[VanorApm]::VantorNs_Process num bands error: %d.\n", ns->bands);
    return -2;
  }
  const int f = ns->frame_length;
  int16_t low[kMaxFrame];
  FloatToS16Block(in[0], f, low);
  ns->last_activity = Activity_Decide(&ns->vad, low, f);
  NsCore* c = ns->core;
  // Voice activity during held music moves policy 0 to the music level. ns->policy keeps 0, so
  // asking for 0 again returns early; the core stays at level 2 until another level or a new init.
  if (ns->last_activity && ns->policy == 0 && ns->music_held && c->level != 2) {
    CoreApplyLevel(c, 2);
    APM_LOG("VantorNs_Process, change to musicmode：%d=》2, \n", ns->policy);
  }

  float* core_in[kMaxBands] = {nullptr, nullptr, nullptr};
  float* core_out[kMaxBands] = {nullptr, nullptr, nullptr};
  for (int b = 0; b < num_bands; ++b) {
    core_in[b] = ns->core_in[b];
    core_out[b] = ns->core_out[b];
  }
  if (!Paired(ns)) {
    for (int b = 0; b < num_bands; ++b) memcpy(ns->core_in[b], in[b], sizeof(float) * f);
    CoreProcess(c, core_in, num_bands, core_out);
    for (int b = 0; b < num_bands; ++b) memcpy(ns->staging[b], ns->core_out[b], sizeof(float) * f);
  } else if (ns->process_phase) {
    for (int b = 0; b < num_bands; ++b) memcpy(ns->core_in[b] + f, in[b], sizeof(float) * f);
    CoreProcess(c, core_in, num_bands, core_out);
    for (int b = 0; b < num_bands; ++b) memcpy(ns->staging[b], ns->core_out[b], sizeof(float) * f);
    ns->process_phase = 0;
  } else {
    // With frames A and B, this call stores A and returns the second half of the previous block;
    // the next one processes AB and returns its first half. Pairing thus adds one frame of delay,
    // and the first output after init is zeros.
    for (int b = 0; b < num_bands; ++b) {
      memcpy(ns->core_in[b], in[b], sizeof(float) * f);
      memcpy(ns->staging[b], ns->core_out[b] + f, sizeof(float) * f);
    }
    ns->process_phase = 1;
  }
  // By now the input has been copied, so out may point to the same buffers as in.
  for (int b = 0; b < num_bands; ++b) memcpy(out[b], ns->staging[b], sizeof(float) * f);
  return 0;
}

// policy is what the caller asked for and core_level what the core runs; they differ after init
// and after the automatic change to music mode.
int VantorNs_GetInfo(const VantorNsHandle* ns, VantorNsInfo* info) {
  if (!ns || !info) return -1;
  const NsCore* c = ns->core;
  info->policy = ns->policy;
  info->core_level = c->level;
  info->music_mode = c->music_mode;
  info->block_length = c->block_len;
  info->analysis_length = c->ana_len;
  info->block_index = c->block_index;
  info->overdrive = c->overdrive;
  info->gain_floor = c->gain_floor;
  info->bypass_counter = c->bypass_counter;
  info->last_activity = ns->last_activity;
  return 0;
}

// Returns the number of bins copied, 129 or 257 unless max_bins is smaller. The values are
// magnitudes, and they read as zero while the music bypass at level 1 is active.
int VantorNs_NoiseSpectrum(const VantorNsHandle* ns, float* out, int max_bins) {
  if (!ns || !out) return 0;
  const int m = ns->core->magn_len < max_bins ? ns->core->magn_len : max_bins;
  memcpy(out, ns->core->noise, sizeof(float) * m);
  return m;
}
