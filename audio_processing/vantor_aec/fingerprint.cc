/*
 * Turns audio into 32-bit prints, one per hop, and finds the delay between a reference and a probe
 * by sliding the newest probe prints along the stored reference prints and counting differing
 * bits. A matcher owns two extractors, their print histories and the rules for accepting a delay.
 * The leak detector matches the far end against the output. The delay finder matches it against
 * the near end and returns a far-end block aligned to it, using one matcher fed as blocks enter
 * the history and a second fed as they arrive. Reference audio must come in before a probe step
 * can match.
 */
#include "audio_processing/vantor_aec/fingerprint.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr float kNoDelay = -123.f;
constexpr float kNoEstimate = -2345.6f;

int Gcd(int a, int b) {
  while (b) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

int16_t Truncate16(float v) {
  if (v >= 32767.f) return 32767;
  if (v <= -32768.f) return -32768;
  return static_cast<int16_t>(v);
}

// The frame is the stored history followed by the new hop; the history then shifts by one hop,
// ready for the next call. Hops must therefore arrive in order and without gaps.
void Step(FingerprintExtractor* fx, const int16_t* hop) {
  float frame[kFpFrame];
  const int keep = kFpFrame - kFpHop;
  memcpy(frame, fx->history, sizeof(float) * keep);
  for (int i = 0; i < kFpHop; ++i) frame[keep + i] = hop[i];
  memmove(fx->history, fx->history + kFpHop, sizeof(float) * (keep - kFpHop));
  for (int i = 0; i < kFpHop; ++i) fx->history[keep - kFpHop + i] = hop[i];

  // Level of the hop: a peak envelope falling 80000 / (300 * 5535) dB per sample.
  const float fall = 80000.f / (300.f * kFpRate);
  float sum = 0.f;
  for (int i = 0; i < kFpHop; ++i) {
    const int mag = std::min(abs(static_cast<int>(hop[i])), 32768);
    fx->envelope = std::max(PeakMeter_Db(mag), fx->envelope - fall);
    sum += fx->envelope;
  }
  const float level = sum / kFpHop;

  // The first three hops feed the history and the envelope but give no print. The fourth is
  // compared with the zeros that FingerprintExtractor_Init left in prev_energy.
  if (++fx->frames <= 3) return;
  for (int i = 0; i < kFpFrame; ++i)
    frame[i] *= static_cast<float>(0.5 - 0.5 * cos(2.0 * M_PI * i / (kFpFrame - 1)));
  Radix4FftTable_Forward(&fx->fft, frame, kFpFrame);
  memcpy(fx->spectrum, frame, sizeof(frame));
  float power[kFpFrame / 2 + 1];
  Radix4Fft_PowerSpectrum(frame, kFpFrame / 2 + 1, power);
  float energy[kFpBands];
  for (int j = 0; j < kFpBands; ++j) {
    float e = 0.f;
    // The band edges reach 5500 Hz, above half of kFpRate, while power ends at bin kFpFrame / 2.
    // Higher bins are read at their mirror image.
    for (int k = fx->band_edges[j]; k < fx->band_edges[j + 1]; ++k) e += power[k <= kFpFrame / 2 ? k : kFpFrame - k];
    energy[j] = e;
  }
  uint32_t print = 0;
  for (int j = 0; j < 32; ++j) {
    // Bit j is set when the drop from band j to band j + 1 exceeds that of the previous hop:
    // energies 9 and 4 after 7 and 5 give 5 > 2. A constant gain scales both sides alike and
    // leaves the bit as it is.
    if (energy[j] - energy[j + 1] > fx->prev_energy[j] - fx->prev_energy[j + 1]) print |= 1u << j;
  }
  memcpy(fx->prev_energy, energy, sizeof(energy));
  if (fx->count < kFpMaxHops) {
    fx->prints[fx->count] = print;
    fx->levels[fx->count] = level;
    fx->count++;
  }
}

}  // namespace

void FingerprintExtractor_Init(FingerprintExtractor* fx, int input_rate) {
  // Clears input_rate too. It arrives by value, so FingerprintMatcher_Reset can pass the
  // extractor's own rate.
  memset(fx, 0, sizeof(*fx));
  fx->input_rate = input_rate;
  // For 48000 Hz and 5535 Hz the divisor is 15, giving up 369 and down 3200. Whole-number steps
  // keep the resampling position free of rounding drift.
  const int g = Gcd(input_rate, kFpRate);
  fx->up = kFpRate / g;
  fx->down = input_rate / g;
  fx->envelope = -100.f;
  Radix4FftTable_Init(&fx->fft, kFpFrame);
  for (int i = 0; i <= kFpBands; ++i) {
    const double f = exp(log(5500.0 / 300.0) * i / kFpBands + log(300.0));
    fx->band_edges[i] = static_cast<int>(static_cast<float>(f) * kFpFrame / kFpRate + 0.5f);
  }
}

int FingerprintExtractor_Process(FingerprintExtractor* fx, const int16_t* samples, int n) {
  fx->count = 0;
  if (n <= 0) return 0;
  // Linear interpolation to the fingerprint rate; index -1 is the carried sample.
  while (true) {
    // position counts in units of 1 / up input samples. With up 369 and down 3200 the second
    // output has position 3200: index 8, remainder 248, so it lies 0.67 of the way from samples[7]
    // to samples[8].
    const int64_t i = fx->position / fx->up;
    if (i >= n) break;
    const float f = static_cast<float>(fx->position % fx->up) / static_cast<float>(fx->up);
    const float prev = i == 0 ? fx->carried : samples[i - 1];
    const float v = (1.f - f) * prev + f * samples[i];
    if (fx->pending_count < static_cast<int>(sizeof(fx->pending) / sizeof(fx->pending[0])))
      fx->pending[fx->pending_count++] = Truncate16(v);
    fx->position += fx->down;
  }
  // Rebased to the start of the next call's samples; together with carried this joins calls of
  // different lengths seamlessly.
  fx->position -= static_cast<int64_t>(n) * fx->up;
  fx->carried = samples[n - 1];
  int used = 0;
  while (fx->pending_count - used >= kFpHop) {
    Step(fx, fx->pending + used);
    used += kFpHop;
  }
  memmove(fx->pending, fx->pending + used, sizeof(int16_t) * static_cast<size_t>(fx->pending_count - used));
  fx->pending_count -= used;
  return fx->count;
}

namespace {

void SetWindow(FingerprintMatcher* m, int target) {
  // The activity ring wraps at the window length, so a new length has to start with an empty ring.
  if (target != m->window) {
    m->window = target;
    m->activity_pos = 0;
    m->activity_count = 0;
    m->activity_fill = 0;
    memset(m->activity, 0, sizeof(m->activity));
  }
}

// Uses l1 until a delay is matched, then l0, or l2 once 51 quiet hops have built up. The limits
// count differing bits: a window of 25 hops has 800, and a strict value of 0.6 puts the limit at
// about 320.
void ChooseWindow(FingerprintMatcher* m) {
  const int bits = 32;
  if (!m->matched) {
    SetWindow(m, m->cfg.l1);
    m->threshold = 0.665f;
    m->relaxed_limit = static_cast<int>(0.335f * bits * m->window);
  } else if (m->quiet_hops < 51) {
    SetWindow(m, m->cfg.l0);
    m->threshold = m->cfg.relaxed;
    m->relaxed_limit = static_cast<int>((1.f - m->cfg.relaxed) * bits * m->window);
  } else {
    SetWindow(m, m->cfg.l2);
    m->threshold = 0.67f;
    m->relaxed_limit = static_cast<int>(0.33f * bits * m->window);
  }
  m->strict_limit = static_cast<int>((1.f - m->cfg.strict) * bits * m->window);
}

// Compares the newest window of probe prints with the reference window at offset, 0 being the
// oldest. The caller must ensure offset + window <= ref_hist.count and at least window probe
// prints.
int Distance(const FingerprintMatcher* m, int offset) {
  const int probe_base = m->probe_hist.count - m->window;
  int d = 0;
  for (int k = 0; k < m->window; ++k)
    d += __builtin_popcount(static_cast<uint32_t>(m->ref_hist.values[offset + k] ^ m->probe_hist.values[probe_base + k]));
  return d;
}

}  // namespace

void FingerprintMatcher_Reset(FingerprintMatcher* m) {
  FingerprintExtractor_Init(&m->ref, m->ref.input_rate);
  FingerprintExtractor_Init(&m->probe, m->probe.input_rate);
  m->ref_hist.count = 0;
  m->probe_hist.count = 0;
  // Zero makes the ChooseWindow call below see a new length, which clears the activity ring.
  m->window = 0;
  m->activity_fraction = -1.f;
  m->peak_level = -100.f;
  m->quiet_hops = 0;
  m->loud_hops = 0;
  m->best_distance = 8192;
  m->delay_hops = -123;
  m->matched = 0;
  m->accepted = 0;
  m->confident = 0;
  m->confident_delay = 0;
  for (float& s : m->best_similarity) s = 0.f;
  m->smoothed_ms = kNoDelay;
  m->hold = 0;
  ChooseWindow(m);
  DspBlock_Reset(&m->dither);
  m->dither.type = kSignalUniformNoise;
  m->dither.level_db = -85.f;
  m->dither.sample_rate = m->ref.input_rate;
  m->dither.channels = 1;
  SignalGen_Setup(&m->dither);
}

void FingerprintMatcher_Setup(FingerprintMatcher* m, const FingerprintConfig* cfg, int rate) {
  memset(m, 0, sizeof(*m));
  m->cfg = *cfg;
  // Both rates must be in place before the reset, which reads them back from the extractors.
  m->ref.input_rate = rate;
  m->probe.input_rate = rate;
  m->max_delay_hops = static_cast<int>(cfg->max_delay_ms * kFpRate / 1000.0 / kFpHop);
  FingerprintMatcher_Reset(m);
}

void FingerprintMatcher_Dither(FingerprintMatcher* m, const int16_t* in, int16_t* out, int n) {
  SignalGen_Process(&m->dither, in, n, out);
}

void FingerprintMatcher_ReferenceStep(FingerprintMatcher* m, const int16_t* samples, int n) {
  FingerprintExtractor_Process(&m->ref, samples, n);
  float peak = -1000.f;
  for (int h = 0; h < m->ref.count; ++h) {
    const int32_t print = static_cast<int32_t>(m->ref.prints[h]);
    IntFifo_Write(&m->ref_hist, &print, 1);
    // Room for an l0 window plus the longest delay; older prints drop out, which bounds the search
    // in FingerprintMatcher_ProbeStep.
    const int limit = std::min(m->cfg.l0 + m->max_delay_hops, kIntFifoSlots);
    if (m->ref_hist.count > limit) IntFifo_Consume(&m->ref_hist, m->ref_hist.count - limit);
    const float level = m->ref.levels[h];
    const uint8_t active = level > m->cfg.activity_threshold_db ? 1 : 0;
    // In a full ring the value about to be overwritten leaves the sum first, so activity_count
    // stays the number of active hops in the window.
    if (m->activity_fill == m->window) m->activity_count -= m->activity[m->activity_pos];
    else m->activity_fill++;
    m->activity[m->activity_pos] = active;
    m->activity_count += active;
    m->activity_pos = (m->activity_pos + 1) % m->window;
    m->activity_fraction = static_cast<float>(m->activity_count) / static_cast<float>(m->window);
    if (level > -90.f) peak = std::max(peak, level);
    if (level > -45.f) {
      // quiet_hops is cleared from the 12th loud hop on, so a short burst does not end a quiet
      // phase. loud_hops outlasts pauses of up to 60 hops, after which the next loud hop clears
      // quiet_hops at once.
      if (m->loud_hops < 11) {
        m->loud_hops++;
      } else {
        m->quiet_hops = 0;
        m->loud_hops = std::min(m->loud_hops + 1, 10000);
      }
    } else {
      if (m->quiet_hops >= 60) m->loud_hops = 0;
      m->quiet_hops = std::min(m->quiet_hops + 1, 100000);
    }
    ChooseWindow(m);
  }
  if (peak > -1000.f) m->peak_level = peak;
}

void FingerprintMatcher_AddProbe(FingerprintMatcher* m, const int16_t* samples, int n) {
  FingerprintExtractor_Process(&m->probe, samples, n);
  for (int h = 0; h < m->probe.count; ++h) {
    const int32_t print = static_cast<int32_t>(m->probe.prints[h]);
    IntFifo_Write(&m->probe_hist, &print, 1);
    // Keeps l0 prints at most, so a window longer than l0 would not find enough probe prints to
    // search.
    if (m->probe_hist.count > m->cfg.l0) IntFifo_Consume(&m->probe_hist, m->probe_hist.count - m->cfg.l0);
  }
}

int FingerprintMatcher_Distance(const FingerprintMatcher* m, int offset) { return Distance(m, offset); }

int FingerprintMatcher_ProbeStep(FingerprintMatcher* m, const int16_t* samples, int n, int first_match) {
  FingerprintMatcher_AddProbe(m, samples, n);
  m->accepted = 0;
  m->confident = 0;
  const int L = m->window;
  if (m->ref_hist.count < L + 2 || m->probe_hist.count < L) return 0;
  const int cnt = m->ref_hist.count - L;
  int u = 1 << 30, t = 0, second = 1 << 30, o = 0;
  int dist[kIntFifoSlots];
  // Offset cnt means no delay, offset t a delay of cnt - t hops. u at t is the smallest distance
  // and second at o the runner-up: distances 300, 250, 240 end as 240 at 2 and 250 at 1. On a tie
  // the lower offset, hence the longer delay, wins.
  for (int i = 0; i <= cnt; ++i) {
    dist[i] = Distance(m, i);
    if (dist[i] < u) {
      second = u;
      o = t;
      u = dist[i];
      t = i;
    } else if (dist[i] < second) {
      second = dist[i];
      o = i;
    }
  }
  m->best_distance = u;
  const float bits = 32.f * L;
  // Judged apart from the acceptance below: it sets its own delay and leaves delay_hops alone.
  if (u < m->strict_limit && m->peak_level > -33.f && m->activity_fraction > 0.45f) {
    m->confident = 1;
    m->confident_delay = cnt - t;
  }
  const float s = 1.f - u / bits;
  const int which = L == m->cfg.l1 ? 0 : L == m->cfg.l2 ? 1 : 2;
  m->best_similarity[which] = std::max(m->best_similarity[which], s);
  float threshold = m->threshold;
  // Until this window length has once reached its regular threshold, a lower one applies: with
  // 0.665 and a best of 0.62 so far, 0.62 still passes.
  if (m->best_similarity[which] < threshold) threshold = which == 2 ? 0.59f : 0.6f;
  if (s > threshold && m->peak_level > m->cfg.level_floor_db && m->activity_fraction > 0.9f * m->cfg.activity_floor) {
    m->accepted = 1;
    const int cand = cnt - t;
    if (m->delay_hops == -123) {
      m->delay_hops = cand;
      // A first_match of 1 leaves matched at 0, which keeps the matcher on its l1 window.
      if (first_match != 1) m->matched = 1;
    } else {
      const float g = s - (1.f - second / bits);
      const int hd = m->delay_hops;
      bool take;
      // Best and runner-up being neighbours, a move needs a clear margin, or the delay would
      // flicker between them. With 800 bits, distances 240 and 250 give g = 0.0125: too little for
      // a move to a longer delay.
      if (abs(o - t) <= 1) {
        if (hd == cnt - o) take = hd < cand ? g > 0.055f : g > 0.045f;
        else take = hd >= cand || g > 0.013f;
      } else if (abs(hd - (cnt - o)) < 2) {
        take = g > 0.02f;
      } else {
        // A current delay outside the offsets searched counts as no similarity at all.
        const int at = cnt - hd;
        const float sh = at >= 0 && at <= cnt ? 1.f - dist[at] / bits : 0.f;
        // A current delay that still passes the threshold gives way only to a gain above 0.025;
        // one that fails it, to a gain above 0.009.
        take = s - sh > (sh > threshold ? 0.025f : 0.009f);
      }
      if (take) m->delay_hops = cand;
    }
  }
  return m->confident;
}

float FingerprintMatcher_Smooth(FingerprintMatcher* m) {
  if (m->delay_hops != -123) {
    const float d = m->delay_hops * kFpHop * 1000.f / kFpRate;
    // A shorter delay is taken at once, and so is a rise below tolerance_ms. A larger rise has to
    // wait for the fifth accepted call; calls without acceptance in between do not reset hold.
    if (d >= 0.f && (m->smoothed_ms == kNoDelay || d < m->smoothed_ms || d - m->smoothed_ms < m->cfg.tolerance_ms)) {
      m->smoothed_ms = d;
      m->hold = 0;
    } else if (m->accepted && ++m->hold >= 5) {
      m->smoothed_ms = d;
      m->hold = 0;
    }
  }
  return m->smoothed_ms == kNoDelay ? kNoEstimate : m->smoothed_ms;
}

void EchoLeakDetector_Configure(EchoLeakDetector* d, int rate) {
  const FingerprintConfig cfg = {10, 10, 10, 0.65f, 0.68f, -36.f, -75.f, 0.45f, 1000, 5000};
  d->rate = rate;
  d->block = rate / 100;
  FingerprintMatcher_Setup(&d->matcher, &cfg, rate);
  memset(&d->vad, 0, sizeof(d->vad));
  d->vad.mode = 1;
  d->vad.sample_rate = rate;
  Activity_PresetMinus56(&d->vad);
  EchoLeakDetector_Reset(d);
}

void EchoLeakDetector_Reset(EchoLeakDetector* d) {
  FingerprintMatcher_Reset(&d->matcher);
  Activity_Reset(&d->vad);
  d->leak_ms = 0.f;
  d->far_active_ms = 0.f;
}

int EchoLeakDetector_Far(EchoLeakDetector* d, const int16_t* far, int n) {
  int16_t dithered[960];
  n = std::min(n, 960);
  FingerprintMatcher_Dither(&d->matcher, far, dithered, n);
  FingerprintMatcher_ReferenceStep(&d->matcher, dithered, n);
  // The activity decision uses the far end without dither; the dithered copy serves the
  // fingerprints.
  const int decision = Activity_Decide(&d->vad, far, n);
  if (d->vad.prev_raw) d->far_active_ms += n * 1000.f / d->rate;
  return decision;
}

int EchoLeakDetector_Output(EchoLeakDetector* d, const int16_t* out, int n) {
  FingerprintMatcher_ProbeStep(&d->matcher, out, n, 0);
  for (int i = 0; i < n; ++i) {
    // The first sample above 600 in magnitude triggers a single check for the whole block. A block
    // without one returns 0, though its prints have been added.
    if (static_cast<int32_t>(out[i]) * out[i] > 360000) {
      const float s = 1.f - d->matcher.best_distance / (32.f * d->matcher.window);
      // With this detector's window of 10 hops, 320 bits, at most 99 may differ. Before the first
      // search best_distance is 8192, which makes s negative.
      if (s > 0.69f) {
        d->leak_ms += n * 1000.f / d->rate;
        return 1;
      }
      return 0;
    }
  }
  return 0;
}

namespace {

FingerprintConfig ProfileConfig(int profile) {
  if (profile == 1 || profile == 3) return {25, 25, 25, 0.59f, 0.59f, -50.f, -75.f, 0.45f, 1800, 5000};
  return {20, 25, 30, 0.65f, 0.60f, -46.f, -75.f, 0.45f, 1000, 5000};
}

void DropFront(SampleFifo* fifo, int n) {
  n = std::min(n, static_cast<int>(fifo->count));
  if (n <= 0) return;
  memmove(fifo->samples, fifo->samples + n, sizeof(int16_t) * static_cast<size_t>(fifo->count - n));
  fifo->count -= n;
}

// The oldest pending block into the history, fingerprinted on the way. Returns the samples
// trimmed from the front of the history.
int MoveBlock(EchoDelayFinder* f) {
  int16_t blk[960], dithered[960];
  const int b = f->block;
  // The callers make sure that pending holds a full block.
  memcpy(blk, f->pending.samples, sizeof(int16_t) * static_cast<size_t>(b));
  DropFront(&f->pending, b);
  FingerprintMatcher_Dither(&f->m1, blk, dithered, b);
  FingerprintMatcher_ReferenceStep(&f->m1, dithered, b);
  SampleFifo_Write(&f->history, blk, b);
  const int over = f->history.count - f->history_limit;
  if (over > 0) {
    DropFront(&f->history, over);
    // Trimming shifts the samples, so the offset moves along to stay on the same audio. It may
    // drop below 0 here; EchoDelayFinder_Near clamps it before reading.
    f->read_offset -= over;
  }
  f->new_far = 1;
  f->m1_active = 1;
  return over > 0 ? over : 0;
}

}  // namespace

void EchoDelayFinder_Configure(EchoDelayFinder* f, int profile, int rate, int block) {
  f->profile = profile;
  f->rate = rate;
  // The local sample buffers of the methods below and of MoveBlock hold 960 samples.
  f->block = std::min(block, 960);
  const FingerprintConfig cfg = ProfileConfig(profile);
  FingerprintMatcher_Setup(&f->m1, &cfg, rate);
  FingerprintMatcher_Setup(&f->m2, &cfg, rate);
  f->history_limit = static_cast<int>((cfg.max_delay_ms + 100) / 1000.0 * rate);
  // margin_ms is an input as well, so it must be set or zero beforehand: 0 selects 30, other
  // values are clamped to 0 to 50.
  f->margin_ms = std::max(0, std::min(f->margin_ms ? f->margin_ms : 30, 50));
}

void EchoDelayFinder_Reset(EchoDelayFinder* f) {
  FingerprintMatcher_Reset(&f->m1);
  FingerprintMatcher_Reset(&f->m2);
  SampleFifo_Clear(&f->pending);
  SampleFifo_Clear(&f->history);
  // One block counts as pending from the start, so the first near-end call can move a block and
  // activate m1. EchoDelayFinder_Configure must have set block by then.
  f->pending.count = f->block;
  f->history.count = std::min(51850, kSampleFifoSlots);
  f->read_offset = f->history.count - f->block;
  f->far_seen = f->near_seen = f->new_far = f->m1_active = 0;
  f->change = 0;
  f->far_blocks = f->near_blocks = f->changes = 0;
  f->applied_ms = 0.f;
}

void EchoDelayFinder_Far(EchoDelayFinder* f, const int16_t* far) {
  const int b = f->block;
  f->far_seen = 1;
  // Far-end audio ahead of the first near-end call goes to m2 alone, so no backlog builds up in
  // pending.
  if (f->near_seen) {
    f->far_blocks++;
    SampleFifo_Write(&f->pending, far, b);
    // The near end has fallen behind by more than the history can hold, so the whole blocks are
    // moved over at once.
    if (f->pending.count > f->history_limit) {
      while (f->pending.count >= b) MoveBlock(f);
      f->change = 3;
    }
  }
  int16_t dithered[960];
  FingerprintMatcher_Dither(&f->m2, far, dithered, b);
  FingerprintMatcher_ReferenceStep(&f->m2, dithered, b);
}

float EchoDelayFinder_Near(EchoDelayFinder* f, const int16_t* near, int16_t* aligned) {
  const int b = f->block;
  f->near_seen = 1;
  if (f->far_seen) f->near_blocks++;
  if (f->pending.count >= b) MoveBlock(f);
  float e1 = -123.f;
  if (!f->m1_active) {
    memset(aligned, 0, sizeof(int16_t) * static_cast<size_t>(b));
  } else {
    FingerprintMatcher_ProbeStep(&f->m1, near, b, f->profile);
    e1 = FingerprintMatcher_Smooth(&f->m1);
    f->change = 0;
    const bool have = e1 != -2345.6f;
    if (have) {
      // Follows the near end by one block. With a full history MoveBlock has just taken b off the
      // offset, so the sum stays constant.
      f->read_offset += b;
      if (f->m1.accepted && f->new_far) {
        // The margin makes the far end lead. An estimate of 130 ms with a margin of 30 gives 100
        // ms, or 1600 samples at 16000 Hz; with 17600 samples of history and blocks of 160 the
        // target is 15840. Differences up to 12 ms, here 192 samples, are left alone.
        const float d = std::max(e1 - f->margin_ms, 0.f);
        const int target = f->history.count - static_cast<int>(d / 1000.f * f->rate) - b;
        if (abs(target - f->read_offset) > 0.012f * f->rate) {
          f->read_offset = target;
          f->applied_ms = d;
          f->change = 1;
        }
        f->new_far = 0;
      }
    } else {
      f->read_offset = f->history.count - b;
    }
    f->read_offset = std::max(0, std::min(f->read_offset, static_cast<int>(f->history.count) - b));
    if (have) {
      memcpy(aligned, f->history.samples + f->read_offset, sizeof(int16_t) * static_cast<size_t>(b));
    } else if (f->pending.count >= b) {
      memcpy(aligned, f->pending.samples + f->pending.count - b, sizeof(int16_t) * static_cast<size_t>(b));
    } else {
      memset(aligned, 0, sizeof(int16_t) * static_cast<size_t>(b));
    }
  }
  FingerprintMatcher_ProbeStep(&f->m2, near, b, f->profile);
  const float e2 = FingerprintMatcher_Smooth(&f->m2);
  const int g = f->pending.count;
  // A delay from m2 shorter than the backlog means that the matching far end is still in pending,
  // where m1 has not seen it. This block then replaces the one chosen above.
  if (f->m2.accepted && e2 >= 0.f && static_cast<int>(e2 / 1000.f * f->rate) < g && g >= b) {
    const int h = static_cast<int>(e2 / 1000.f * f->rate);
    const int position =
        std::max(0, std::min(static_cast<int>(f->margin_ms / 1000.f * f->rate + (g - h - b)), g - b));
    // Copied before the loop below drains pending. With g 1120, h 800, blocks of 160 and a margin
    // of 480 samples the position is 640; after the move it lies 480 samples before the end of the
    // history.
    memcpy(aligned, f->pending.samples + position, sizeof(int16_t) * static_cast<size_t>(b));
    // The queue's samples keep their order at the end of the history: map the position across.
    const int moved = (g / b) * b;
    while (f->pending.count >= b) MoveBlock(f);
    f->read_offset = std::max(0, std::min(static_cast<int>(f->history.count) - moved + position,
                                          static_cast<int>(f->history.count) - b));
    f->change = 2;
  }
  if (f->change != 0) f->changes++;
  // The result is the m1 estimate in milliseconds, even when m2 chose the block; -2345.6 stands
  // for no estimate yet.
  return e1;
}
