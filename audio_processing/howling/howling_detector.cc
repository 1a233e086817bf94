/*
 * Decides whether a microphone signal is caught in a feedback loop and, in mode 2, cancels it. 10
 * ms blocks are paired into 20 ms buffers, whose level floor, pitch, match against earlier capture
 * and persistent spectral peaks lead to a decision; a pitch that moves like speech holds it back.
 * Outside mode 1 a positive decision lasts until the next setup, and later blocks go through the
 * echo canceller (mode 2) or stay unchanged, with the sample ring supplying the delayed reference.
 * Setup must succeed before the first block.
 */
#include "audio_processing/howling/howling_detector.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "audio/dsp/sample_fifo.h"
#include "audio_processing/common/level_meter.h"
#include "audio_processing/resampler/apm_resampler.h"
#include "audio_processing/vantor_aec/fingerprint.h"

namespace {

constexpr int kLoopDelayBiasMs = 120;
constexpr int kMaxBlock = 160;
constexpr int kFloorHistory = 40;
constexpr int kMaxDistinct = 200;
constexpr int kPeakBands = 16;
constexpr int kBandHistory = 150;
// Flags a band needs in its history to count as persistent: 91 buffers of 20 ms, or 1.82 s out of
// about 3 s.
constexpr int kPersistentFlags = 91;
constexpr int kPitchBlock = 160;  // 20 ms at 8000 Hz
constexpr int kPitchHistory = 6;
constexpr int kStableHistory = 50;

int16_t Saturate(float v) {
  if (v >= 32767.f) return 32767;
  if (v <= -32768.f) return -32768;
  return static_cast<int16_t>(v);
}

// Fifth-order low-pass, a nine-sample moving average, then the normalised autocorrelation of the
// newest 20 ms over three lag ranges.
struct Periodicity {
  float x[5];
  float y[5];
  float ma[9];
  int ma_pos;
  float ma_sum;
  // The previous block followed by the newest, so that lags up to 147 can reach back from the
  // newest 160 samples.
  float blocks[2 * kPitchBlock];
};

constexpr float kLpB[6] = {0.008233f, -0.004879f, 0.007632f, 0.007632f, -0.004879f, 0.008233f};
constexpr float kLpA[6] = {1.f, -3.6868f, 5.8926f, -5.0085f, 2.2518f, -0.4271f};

// Each correlation is divided by the energies of both windows, so r does not depend on level. A
// silent window gives 0, and on a tie the shorter lag stays because only a larger r replaces the
// best.
void BestInRange(const float* x, int lo, int hi, float* best, int* lag) {
  *best = -2.f;
  *lag = lo;
  for (int l = lo; l <= hi; ++l) {
    double xy = 0, xx = 0, yy = 0;
    for (int i = kPitchBlock; i < 2 * kPitchBlock; ++i) {
      xy += static_cast<double>(x[i]) * x[i - l];
      xx += static_cast<double>(x[i]) * x[i];
      yy += static_cast<double>(x[i - l]) * x[i - l];
    }
    const float r = xx > 0 && yy > 0 ? static_cast<float>(xy / sqrt(xx * yy)) : 0.f;
    if (r > *best) {
      *best = r;
      *lag = l;
    }
  }
}

int Periodicity_Process(Periodicity* p, const int16_t* in) {
  float mean = 0.f;
  for (int i = 0; i < kPitchBlock; ++i) mean += in[i];
  mean /= kPitchBlock;
  memmove(p->blocks, p->blocks + kPitchBlock, sizeof(float) * kPitchBlock);
  float* out = p->blocks + kPitchBlock;
  for (int i = 0; i < kPitchBlock; ++i) {
    const float v = Saturate(in[i] - mean);
    float y = kLpB[0] * v;
    for (int k = 0; k < 5; ++k) y += kLpB[k + 1] * p->x[k] - kLpA[k + 1] * p->y[k];
    memmove(p->x + 1, p->x, sizeof(float) * 4);
    memmove(p->y + 1, p->y, sizeof(float) * 4);
    p->x[0] = v;
    p->y[0] = fabsf(y) < 0.000001f ? 0.f : y;
    const float s = Saturate(y);
    // s holds whole 16-bit values, so this running sum stays exact in float and does not drift
    // from the nine stored samples.
    p->ma_sum += s - p->ma[p->ma_pos];
    p->ma[p->ma_pos] = s;
    p->ma_pos = (p->ma_pos + 1) % 9;
    out[i] = p->ma_sum / 9.f;
  }
  double energy = 0;
  for (int i = 0; i < kPitchBlock; ++i) energy += static_cast<double>(out[i]) * out[i];
  // A mean square of 1000 or less (an RMS of about 32) counts as no pitch. The filter and history
  // have already moved on, so the next block continues without a gap.
  if (10.0 * log10(energy / kPitchBlock + 1e-20) <= 30.0) return 0;
  float best_long, best_mid, best_short;
  int lag_long, lag_mid, lag_short;
  BestInRange(p->blocks, 80, 147, &best_long, &lag_long);
  BestInRange(p->blocks, 40, 79, &best_mid, &lag_mid);
  BestInRange(p->blocks, 20, 39, &best_short, &lag_short);
  float preferred = best_long;
  int lag = lag_long;
  // A signal of period 40 also repeats at 80, so a shorter lag wins when it comes within 4 % of
  // the one chosen so far. With 0.90, 0.88 and 0.50 the middle range is taken (0.88 >= 0.864), and
  // the score is 0.76 + 0.88 = 1.64.
  if (best_mid >= 0.96f * best_long) {
    preferred = best_mid;
    lag = lag_mid;
  }
  if (best_short >= 0.96f * preferred) {
    preferred = best_short;
    lag = lag_short;
  }
  const float score = (best_long + best_mid + best_short) / 3.f + preferred;
  return score > 1.0f ? lag : 0;
}

// A lag counts once it agrees with its neighbours and has done so for more than two blocks.
struct PitchTracker {
  int h[kPitchHistory];
  // Set when neighbouring lags disagree, cleared by a gap in the last three lags; while set, only
  // the two newest have to agree.
  int jump;
  int stable[kStableHistory];
  int run;
  float mean;
  int mean_count;
};

int PitchTracker_Process(PitchTracker* t, int lag) {
  memmove(t->h, t->h + 1, sizeof(int) * (kPitchHistory - 1));
  t->h[kPitchHistory - 1] = lag;
  const int h3 = t->h[3], h4 = t->h[4], h5 = t->h[5];
  int stable = 0;
  if (h3 && h4 && h5) {
    // Lags 60, 62, 90 end the run and set jump; a following 92 makes 90 stable, as the two are 2
    // apart. The middle lag is reported, so the answer trails by one block.
    if (abs(h4 - h5) <= 20 && (t->jump || abs(h4 - h3) <= 20)) stable = h4;
    else t->jump = 1;
  } else {
    t->jump = 0;
  }
  memmove(t->stable, t->stable + 1, sizeof(int) * (kStableHistory - 1));
  t->stable[kStableHistory - 1] = stable;
  t->run = stable ? t->run + 1 : 0;
  if (t->run <= 2) return 0;
  t->mean = (t->mean * t->mean_count + stable) / static_cast<float>(t->mean_count + 1);
  t->mean_count++;
  return stable;
}

}  // namespace

struct HowlingDetector {
  int rate;
  int mode;
  int num_bands;
  VantorAec* aec;
  ApmResampler* resampler;
  PeakLevelMeter meter;
  FingerprintMatcher matcher;
  int matcher_hangover;
  Periodicity periodicity;
  PitchTracker tracker;
  SampleRing ring;

  int16_t pair[2 * kMaxBlock];
  int phase;
  int last_result;

  float floor;
  float floor_history[kFloorHistory];
  int floor_count;

  int pitch_blocks;
  int prev_pitch;
  int rise;
  int fall;
  int changes;
  int distinct[kMaxDistinct];
  int distinct_count;
  float change_ratio;
  int loud_hangover;
  int countdown;

  int loud_ms;
  int quiet_ms;
  int loud_2s;
  int loud_9s;
  int loud_blocks;
  int score;

  uint8_t bands[kPeakBands][kBandHistory];
  int state;
  int reported;
};

namespace {

// floor_history and distinct need no clearing because their counts go to 0. The matcher, meter and
// canceller are prepared by setup itself.
void Reset(HowlingDetector* d) {
  d->phase = 0;
  d->last_result = 0;
  memset(d->pair, 0, sizeof(d->pair));
  d->ring.read = d->ring.write = 0;
  SampleFifo_Clear(&d->ring);
  d->floor = 0.f;
  d->floor_count = 0;
  d->pitch_blocks = d->prev_pitch = d->rise = d->fall = d->changes = 0;
  d->distinct_count = 0;
  d->change_ratio = 0.f;
  d->loud_hangover = d->countdown = 0;
  d->loud_ms = d->quiet_ms = 0;
  d->loud_2s = d->loud_9s = 0;
  d->loud_blocks = d->score = 0;
  memset(d->bands, 0, sizeof(d->bands));
  memset(&d->periodicity, 0, sizeof(d->periodicity));
  memset(&d->tracker, 0, sizeof(d->tracker));
  d->matcher_hangover = 0;
  d->state = 0;
  d->reported = 0;
}

// The matcher's own step: the probe is the capture signal, the reference what was captured
// before, so a confident match says the signal repeats itself.
int MatchStep(HowlingDetector* d, const int16_t* reference, const int16_t* probe, int n) {
  FingerprintMatcher* m = &d->matcher;
  FingerprintMatcher_ReferenceStep(m, reference, n);
  FingerprintMatcher_AddProbe(m, probe, n);
  m->accepted = 0;
  m->confident = 0;
  const float activity = m->activity_fraction;
  const float peak = std::max(m->peak_level, -90.f);
  const int L = m->window;
  const int hops = m->max_delay_hops;
  if (m->ref_hist.count != L + hops || m->probe_hist.count < L) return 0;
  int u = 1 << 30, t = 0, second = 1 << 30, o = 0;
  for (int i = 0; i <= hops; ++i) {
    const int dist = FingerprintMatcher_Distance(m, i);
    if (dist < u) {
      second = u;
      o = t;
      u = dist;
      t = i;
    } else if (dist < second) {
      second = dist;
      o = i;
    }
  }
  m->best_distance = u;
  // A peak above -45 keeps matches eligible for this step and the next 23, 480 ms in all.
  d->matcher_hangover = peak > -45.f ? 24 : std::max(d->matcher_hangover - 1, 0);
  if (u < m->strict_limit && d->matcher_hangover > 0 && activity > m->cfg.activity_floor) {
    m->confident = 1;
    m->confident_delay = hops - t;
  }
  if (u < m->relaxed_limit && peak > m->cfg.level_floor_db && activity > 0.9f * m->cfg.activity_floor) {
    m->accepted = 1;
    const int cand = hops - t;
    const float bits = 32.f * L;
    // The stored delay is kept over a longer candidate when the two best offsets are at most one
    // hop apart and differ by no more than 1.3 % of the compared bits, so a near tie does not
    // lengthen it.
    const bool keep = m->delay_hops != -123 && abs(o - t) <= 1 && m->delay_hops < cand &&
                      (second - u) / bits <= 0.013f;
    if (!keep) m->delay_hops = cand;
  }
  FingerprintMatcher_Smooth(m);
  return m->confident;
}

void UpdateTone(HowlingDetector* d, int p, float level) {
  if (p == 0) {
    d->change_ratio = 0.f;
    d->pitch_blocks = d->rise = d->fall = d->changes = 0;
    d->prev_pitch = 0;
    d->distinct_count = 0;
    return;
  }
  const int k = d->pitch_blocks++;
  if (p != d->prev_pitch) {
    bool known = false;
    for (int i = 0; i < d->distinct_count; ++i) known = known || d->distinct[i] == p;
    if (!known && d->distinct_count < kMaxDistinct) d->distinct[d->distinct_count++] = p;
    // The first pitch counts as a rise from 0, so lags 40, 41, 42, 43 already make four rises in a
    // row. Repeats of the same pitch leave the counts of rises and falls alone.
    if (d->prev_pitch < p) {
      d->rise++;
      d->fall = 0;
    } else {
      d->fall++;
      d->rise = 0;
    }
    d->prev_pitch = p;
    d->changes++;
  }
  const bool tone = d->rise > 3 || d->fall >= 4;
  d->change_ratio = static_cast<float>(d->changes) / static_cast<float>(k + 1);
  const int distinct = d->distinct_count;
  d->loud_hangover = level > -35.f ? 9 : std::max(d->loud_hangover - 1, 0);
  // Speech glides and changes its pitch; the countdown holds the score down meanwhile.
  if ((distinct > 5 || (distinct > 4 && d->loud_blocks > 350) || tone ||
       (distinct > 4 && (d->change_ratio > 0.6f || k < 7))) &&
      d->loud_hangover >= 1)
    d->countdown = 30;
}

// Peak band of the probe's latest spectrum: 16 bands of 8 bins. P and Q in dB.
int PeakBand(const float* spectrum, float* p, float* q) {
  float power[kFpFrame / 2 + 1];
  Radix4Fft_PowerSpectrum(spectrum, kFpFrame / 2 + 1, power);
  double energy[kPeakBands];
  double total = 0;
  int peak = 0;
  for (int b = 0; b < kPeakBands; ++b) {
    energy[b] = 0;
    for (int k = 8 * b; k < 8 * b + 8; ++k) energy[b] += power[k];
    total += energy[b];
    if (energy[b] >= energy[peak]) peak = b;
  }
  const double scale = 256.0 * 1073741824.0 * 256.0 * 0.5;
  const double others = total - energy[peak];
  if (total <= 0) {
    *p = -150.f;
    *q = 0.f;
  } else if (others <= 0) {
    *p = static_cast<float>(10.0 * log10(energy[peak]));
    *q = 150.f;
  } else {
    *p = static_cast<float>(10.0 * log10(energy[peak] / scale));
    *q = *p - static_cast<float>(10.0 * log10(others / (kPeakBands - 1) / scale));
  }
  return peak;
}

// One 20 ms buffer of n samples at the detector's rate: 1 when howling is decided.
int Detect(HowlingDetector* d, const int16_t* x, int n) {
  float levels[2 * kMaxBlock];
  PeakMeter_Process(&d->meter, x, n, levels);
  float e = 0.f;
  for (int i = 0; i < n; ++i) e += levels[i];
  e /= static_cast<float>(n);

  // The floor follows a quieter buffer at once but rises only after 40 buffers in a row, 800 ms,
  // that are not below it, and then to the smallest of them. A short pause thus pulls it down,
  // while a steady loud signal holds it up.
  if (d->floor > e) {
    d->floor = e;
    d->floor_count = 0;
  } else {
    d->floor_history[d->floor_count++] = e;
    if (d->floor_count == kFloorHistory) {
      d->floor = std::min(0.f, *std::min_element(d->floor_history, d->floor_history + kFloorHistory));
      d->floor_count = 0;
    }
  }

  int16_t narrow[kPitchBlock];
  if (d->rate == 8000) memcpy(narrow, x, sizeof(int16_t) * kPitchBlock);
  else ApmResampler_Process(d->resampler, narrow, x, n);
  const int lag = PitchTracker_Process(&d->tracker, Periodicity_Process(&d->periodicity, narrow));
  const int p = lag * 100;
  UpdateTone(d, p, e);
  if (d->countdown > 0) d->countdown--;

  if (d->floor > -24.f) {
    if (d->loud_ms <= 49999) d->loud_ms += 20;
    d->quiet_ms = 0;
  } else {
    // Loud time drains five times faster than it builds, 100 against 20 ms per buffer, and is
    // dropped after 3 s of quiet. Counts move in steps of 20, so 2981 is first met at 3000 and
    // 2001 at 2020.
    d->loud_ms = std::max(d->loud_ms - 100, 0);
    if (d->quiet_ms <= 9999) d->quiet_ms += 20;
    if (d->quiet_ms >= 2981) d->loud_ms = 0;
  }
  if (d->loud_ms >= 2001) d->loud_2s = 1;
  if (d->loud_ms >= 9001) d->loud_9s = 1;
  if (d->quiet_ms >= 6001) d->loud_2s = 0;
  if (d->quiet_ms >= 9001) d->loud_9s = 0;

  int16_t reference[2 * kMaxBlock];
  // Read before this buffer is written below, so the reference holds earlier capture only and the
  // signal cannot match itself at zero delay.
  SampleRing_Read(&d->ring, reference, n);
  int16_t probe_in[2 * kMaxBlock], probe[2 * kMaxBlock];
  // Positive samples are scaled by 1.45 and negative ones by 0.55 (1000 becomes 1450, -1000
  // becomes -550). The ring receives the same shaped signal, so reference and probe stay
  // comparable.
  for (int i = 0; i < n; ++i) probe_in[i] = Saturate(x[i] + 0.45f * fabsf(static_cast<float>(x[i])));
  FingerprintMatcher_Dither(&d->matcher, probe_in, probe, n);
  // After more than 350 loud buffers, 7 s, earlier loudness no longer carries a match: the peak
  // must be above -45 at this very step.
  if (d->loud_blocks > 350) d->matcher_hangover = 0;
  const int confident = MatchStep(d, reference, probe, n);

  float peak_db, ratio_db;
  const int peak_band = PeakBand(d->matcher.probe.spectrum, &peak_db, &ratio_db);
  int persistent = -1;
  for (int b = 0; b < kPeakBands; ++b) {
    int set = 0;
    for (int i = 0; i < kBandHistory - 1; ++i) set += d->bands[b][i];
    if (set >= kPersistentFlags) persistent = b;
    memmove(d->bands[b], d->bands[b] + 1, kBandHistory - 1);
    d->bands[b][kBandHistory - 1] = 0;
  }
  if (ratio_db > 10.f && peak_db > -36.f && peak_band > 1) d->bands[peak_band][kBandHistory - 1] = 1;
  // countdown falls below 10 twenty buffers after the latest speech-like pitch, so persistent
  // peaks cannot decide for 400 ms.
  if (persistent > 0 && d->countdown < 10) return 1;

  SampleRing_Write(&d->ring, probe_in, n);
  if (e > -25.f && d->loud_blocks <= 999) d->loud_blocks++;
  if (confident) {
    if (d->loud_ms <= 99999) d->score += 3;
  } else {
    d->score = std::max(d->score - 2, 0);
  }
  if (d->countdown > 0) d->score = std::max(d->score - 60, 0);
  // The longer and louder the signal has been, the more evidence is needed. At 3 points per
  // confident buffer, a score above 30 takes at least 11 buffers (220 ms), above 360 takes 121
  // (2.42 s) and above 750 takes 251 (5.02 s).
  if (d->loud_9s) return d->score > 750;
  if (d->loud_2s) return d->score > 360;
  if (d->floor > -32.f) return d->score > 120;
  if (d->floor > -40.f) return d->score > 48;
  return d->score > 30;
}

// Two 10 ms blocks make one detection; the result of the pair is returned on its second block.
int PairAndDetect(HowlingDetector* d, const int16_t* block, int m) {
  if (d->phase == 0) {
    memcpy(d->pair, block, sizeof(int16_t) * static_cast<size_t>(m));
    d->phase = 1;
  } else {
    memcpy(d->pair + m, block, sizeof(int16_t) * static_cast<size_t>(m));
    d->last_result = Detect(d, d->pair, 2 * m);
    d->phase = 0;
  }
  return d->last_result;
}

}  // namespace

HowlingDetector* Howling_Create() {
  // Zeroed memory lets Howling_Free release a half-built detector and leaves rate at 0, so
  // processing refuses blocks until setup.
  HowlingDetector* d = static_cast<HowlingDetector*>(calloc(1, sizeof(HowlingDetector)));
  if (!d) return nullptr;
  d->aec = Aec_Create();
  d->resampler = ApmResampler_Create();
  if (!d->aec || !d->resampler) {
    Howling_Free(d);
    return nullptr;
  }
  d->mode = 2;
  return d;
}

void Howling_Free(HowlingDetector* detector) {
  if (!detector) return;
  if (detector->aec) Aec_Destory(detector->aec);
  if (detector->resampler) ApmResampler_Free(detector->resampler);
  free(detector);
}

int Howling_Setup(HowlingDetector* detector, int sample_rate, int mode, int num_bands) {
  if (!detector || num_bands < 1 || num_bands > 3) return -1;
  // Higher rates are capped: 48000 becomes 16000, and the caller then passes 160 samples per band.
  const int rate = std::min(sample_rate, 16000);
  if (rate != 8000 && rate != 16000) return -1;
  HowlingDetector* d = detector;
  Reset(d);
  d->rate = rate;
  d->mode = mode;
  d->num_bands = num_bands;
  if (Aec_Init(d->aec, rate, 5, 1) != 0) return -1;
  Aec_SetDelayProfile(d->aec, 1);
  Aec_EnableMdf(d->aec, 1);
  Aec_SetExtendedFilter(d->aec, 1);
  Aec_SetDelayAgnostic(d->aec, 3);
  Aec_EnableAudioDump(d->aec, 0);
  Aec_SetHardAecUsed(d->aec, 0);
  if (rate != 8000 && ApmResampler_Init(d->resampler, rate, 8000) != 0) return -1;
  const FingerprintConfig cfg = {45, 45, 45, 0.61f, 0.61f, -50.f, -50.f, 0.4f, 1400,
                                 static_cast<int>(kLoopDelayBiasMs * 0.92)};
  FingerprintMatcher_Setup(&d->matcher, &cfg, rate);
  PeakMeter_Reset(&d->meter);
  d->meter.mode = 1;
  d->meter.sample_rate = rate;
  d->meter.release_time_ms = 300.f;
  PeakMeter_Setup(&d->meter);
  return 0;
}

void Howling_SetMode(HowlingDetector* detector, int mode) {
  if (detector) detector->mode = mode;
}

int Howling_Process(HowlingDetector* detector, float* const* bands, int samples_per_band) {
  HowlingDetector* d = detector;
  if (!d || !bands || !bands[0] || d->rate == 0) return -1;
  const int m = samples_per_band;
  // Exactly 10 ms per call, 80 samples at 8000 Hz or 160 at 16000 Hz, which also keeps within the
  // fixed arrays.
  if (m != d->rate / 100) return -1;
  int16_t block[kMaxBlock];
  for (int i = 0; i < m; ++i) block[i] = Saturate(bands[0][i]);
  // Mode 1 only detects: the bands stay as they are, and the first block of a pair repeats the
  // previous pair's result.
  if (d->mode == 1) {
    const int result = PairAndDetect(d, block, m);
    if (result == 1) d->reported = 1;
    return result;
  }
  if (d->state == 0) {
    // The deciding block still returns 0 and is passed on unchanged; the path below starts with
    // the next one.
    if (PairAndDetect(d, block, m) == 1) {
      d->state = 1;
      d->reported = 1;
    }
    return 0;
  }
  int16_t reference[kMaxBlock];
  SampleRing_Read(&d->ring, reference, m);
  int16_t processed[kMaxBlock];
  if (d->mode == 2) {
    float far[kMaxBlock];
    for (int i = 0; i < m; ++i) far[i] = reference[i];
    Aec_BufferFarend(d->aec, far, m);
    // The canceller runs at the detector's rate on band 0; higher bands keep their signal.
    float* low[1] = {bands[0]};
    Aec_Process(d->aec, low, 1, low, m, 0, 0);
    for (int i = 0; i < m; ++i) processed[i] = Saturate(bands[0][i]);
  } else {
    memcpy(processed, block, sizeof(int16_t) * static_cast<size_t>(m));
  }
  SampleRing_Write(&d->ring, processed, m);
  // state is 1 here, so the return value is the mode itself, 2 while cancelling.
  return d->state * d->mode;
}

float Howling_LoopDelayMs(const HowlingDetector* detector) {
  if (!detector) return 0.f;
  return detector->matcher.smoothed_ms + kLoopDelayBiasMs;
}

int Howling_Reported(const HowlingDetector* detector) { return detector ? detector->reported : 0; }

int Howling_GetAecStatus(HowlingDetector* detector, AecStatus* status) {
  if (!detector || !status) return -1;
  return Aec_GetStatus(detector->aec, status);
}
