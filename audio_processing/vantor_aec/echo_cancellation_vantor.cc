/*
 * Feeds far-end audio to the echo canceller core in overlapping blocks and hands it near-end
 * frames with a smoothed delay. After creation and initialisation the caller alternates far-end
 * and near-end calls; the init mark rejects audio before that. Both directions meet in
 * core->system_delay, which the far-end call raises by the samples it queues and the near-end call
 * compares with the reported delay. A core flag picks the extended or the normal path for each
 * frame. The skew runs the other way: the normal path estimates it and later far-end calls stretch
 * their audio by it.
 */
#include "audio_processing/vantor_aec/echo_cancellation_vantor.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "audio_processing/common/apm_log.h"
#include "base/rtc/rtc_util.h"

namespace {

constexpr int kPreBufferSize = 256 + 640;
constexpr int kNbRing = 480;
constexpr int kInitMark = 42;
constexpr int kPeakCalls = 500;

// Shared by every instance: the peak of all outputs since the last 500th call of any of them.
int g_output_peak = 0;

// A plain float ring for the 8000 Hz framing.
struct FloatRing {
  float data[kNbRing];
  int read;
  int count;
};

void RingClear(FloatRing* r) {
  r->read = 0;
  r->count = 0;
}

// All or nothing: with fewer than n free slots nothing is stored. The write position is derived as
// read + count. RingRead has no such test, so its caller must have seen count >= n.
bool RingWrite(FloatRing* r, const float* src, int n) {
  if (kNbRing - r->count < n) return false;
  for (int i = 0; i < n; ++i) r->data[(r->read + r->count + i) % kNbRing] = src[i];
  r->count += n;
  return true;
}

void RingRead(FloatRing* r, float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = r->data[(r->read + i) % kNbRing];
  r->read = (r->read + n) % kNbRing;
  r->count -= n;
}

constexpr int kSkewStartCalls = 25;
constexpr int kSkewValues = 400;

// Clock-skew compensation of the far end: the estimator turns the caller's raw skew values into
// one skew, the linear resampler stretches the far end by it.
struct SkewState {
  int raw[kSkewValues];
  int raw_count;
  int done;
  float estimate;
  int calls;
  float skew;
  float position;  // of the next output, in input samples from the block start
  float carried;   // the previous block's last sample
};

void SkewReset(SkewState* s) { memset(s, 0, sizeof(*s)); }

// 0 and the estimate (sound-card samples per call), or -1 once when no value is usable.
int SkewEstimate(SkewState* s, int raw, int sound_card_rate, float* estimate) {
  *estimate = s->estimate;
  // The estimate stays 0 until 400 values are in and is final after that, until SkewReset. Because
  // done is set before the usability checks, a failed evaluation gives one -1 and then 0 with an
  // estimate of 0.
  if (s->done) return 0;
  s->raw[s->raw_count++] = raw;
  if (s->raw_count < kSkewValues) return 0;
  s->done = 1;
  double sum = 0;
  int n = 0;
  for (int i = 0; i < kSkewValues; ++i) {
    // Gross outliers are left out of mean and deviation: at 48000 Hz, values of 1920 or more in
    // magnitude.
    if (fabs(static_cast<double>(s->raw[i])) < 0.04 * sound_card_rate) {
      sum += s->raw[i];
      ++n;
    }
  }
  if (n == 0) return -1;
  const double mean = sum / n;
  double dev = 0;
  for (int i = 0; i < kSkewValues; ++i) {
    if (fabs(static_cast<double>(s->raw[i])) < 0.04 * sound_card_rate) dev += fabs(s->raw[i] - mean);
  }
  dev /= n;
  // Least-squares slope of the running sum of the kept values over their index.
  double acc = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  int kept = 0;
  for (int i = 0; i < kSkewValues; ++i) {
    const double v = s->raw[i];
    if (fabs(v) >= 0.04 * sound_card_rate) continue;
    // Small values, below 120 at 48000 Hz, stay whatever their deviation; larger ones must lie
    // within five mean deviations of the mean.
    if (fabs(v) >= 0.0025 * sound_card_rate && fabs(v - mean) >= 5 * dev) continue;
    acc += v;
    sx += kept;
    sy += acc;
    sxx += static_cast<double>(kept) * kept;
    sxy += kept * acc;
    ++kept;
  }
  if (kept < 2) return -1;
  // Kept values 3, 3, 3 give running sums 3, 6, 9 at indices 0, 1, 2, hence (3 * 24 - 3 * 18) / (3
  // * 5 - 3 * 3) = 3 per call.
  const double den = kept * sxx - sx * sx;
  s->estimate = den != 0 ? static_cast<float>((kept * sxy - sx * sy) / den) : 0.f;
  *estimate = s->estimate;
  return 0;
}

// Linear interpolation with step 1 + skew across calls; returns the output count.
int SkewResample(SkewState* s, const float* in, int n, float* out, int capacity) {
  const float step = 1.f + s->skew;
  int count = 0;
  float pos = s->position;
  // A position between -1 and 0 lies between the previous block's last sample and in[0]; -0.5
  // averages the two. Leaving the loop with pos beyond n - 1 keeps the next start above -1.
  while (pos <= n - 1 && count < capacity) {
    const int i = static_cast<int>(floorf(pos));
    const float f = pos - i;
    const float a = i < 0 ? s->carried : in[i];
    const float b = in[i + 1 < n ? i + 1 : n - 1];
    out[count++] = (1.f - f) * a + f * b;
    pos += step;
  }
  s->position = pos - n;
  s->carried = in[n - 1];
  return count;
}

}  // namespace

struct EchoCancellation {
  AecCore* core;
  RingBuffer* pre_buf;
  int sample_rate;
  int core_rate;
  int sound_card_rate;
  float sample_rate_factor;
  int rate_factor;
  int init_mark;
  int skew_mode;
  int resample;
  int far_started;

  int reported_delay;
  // -1 until the first update; afterwards both paths floor it at 0.
  int filtered_delay;
  // The delay handed to the core, in samples. It moves in steps, through UpdateKnownDelay, while
  // filtered_delay follows the measurements.
  int known_delay;
  int last_diff;
  int change_counter;
  int startup;
  int measuring;
  int start_size;
  int stable_count;
  int delay_sum;
  int first_delay;
  int startup_calls;

  SkewState skew;

  FloatRing in_ring;
  FloatRing out_ring;

  int output_peak;
  int call_counter;
  int far_calls;
  int extended_calls;
  int prev_diff;
};

// calloc leaves init_mark at 0, so the calls that check it return kEcNotInitialised until
// EchoCancellation_Init has succeeded.
EchoCancellation* EchoCancellation_Create() {
  EchoCancellation* ec = static_cast<EchoCancellation*>(calloc(1, sizeof(EchoCancellation)));
  if (!ec) return nullptr;
  ec->core = AecCore_Create();
  ec->pre_buf = RingBufferCreate(kPreBufferSize, sizeof(float));
  if (!ec->core || !ec->pre_buf) {
    EchoCancellation_Free(ec);
    return nullptr;
  }
  return ec;
}

void EchoCancellation_Free(EchoCancellation* ec) {
  if (!ec) return;
  if (ec->core) AecCore_Free(ec->core);
  if (ec->pre_buf) RingBufferFree(ec->pre_buf);
  free(ec);
}

int EchoCancellation_Init(EchoCancellation* ec, int sample_rate, int sound_card_rate) {
  if (!ec) return kEcNullPointer;
  if ((sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000) ||
      sound_card_rate < 1 || sound_card_rate > 96000)
    return kEcBadParameter;
  if (AecCore_Init(ec->core, sample_rate) != 0) return kEcInitFailed;
  RingBufferInit(ec->pre_buf);
  // Steps back by kAecPart so that the first kAecPart2 read already has its overlap part in front
  // of the new audio.
  RingBufferMoveReadPtr(ec->pre_buf, -kAecPart);
  ec->init_mark = kInitMark;
  ec->sample_rate = sample_rate;
  // The core runs at 16000 Hz for the two upper rates, so rate_factor is 1 at 8000 Hz and 2
  // otherwise; rate_factor * 8 converts milliseconds to core samples.
  ec->core_rate = sample_rate >= 32000 ? 16000 : sample_rate;
  ec->rate_factor = ec->core_rate / 8000;
  ec->sound_card_rate = sound_card_rate;
  ec->sample_rate_factor = static_cast<float>(sound_card_rate) / static_cast<float>(sample_rate);
  // The core's flags are sampled here for the start-up phase. With delay_agnostic set and
  // extended_filter clear, processing begins without one.
  ec->startup = (ec->core->extended_filter || !ec->core->delay_agnostic) ? 1 : 0;
  ec->measuring = 1;
  ec->start_size = 0;
  ec->stable_count = 0;
  ec->delay_sum = 0;
  ec->first_delay = 0;
  ec->startup_calls = 0;
  ec->filtered_delay = -1;
  ec->known_delay = 0;
  ec->last_diff = 0;
  ec->change_counter = 0;
  ec->reported_delay = 0;
  ec->far_started = 0;
  ec->skew_mode = 0;
  ec->resample = 0;
  SkewReset(&ec->skew);
  AecCore_SetConfig(ec->core, 2, 0, 1);
  RingClear(&ec->in_ring);
  RingClear(&ec->out_ring);
  ec->output_peak = 0;
  ec->call_counter = 0;
  ec->far_calls = 0;
  ec->extended_calls = 0;
  ec->prev_diff = 0;
  return 0;
}

// Call it after EchoCancellation_Init, which sets skew_mode back to 0 and gives the core its
// default configuration.
int EchoCancellation_SetConfig(EchoCancellation* ec, int nlp_mode, int skew_mode, int metrics_mode,
                               int delay_logging) {
  if (!ec) return kEcNullPointer;
  if (ec->init_mark != kInitMark) return kEcNotInitialised;
  if (skew_mode < 0 || skew_mode >= 2) return kEcBadParameter;
  ec->skew_mode = skew_mode;
  if (nlp_mode < 0 || nlp_mode >= 7 || metrics_mode < 0 || metrics_mode >= 2 || delay_logging < 0 ||
      delay_logging >= 2)
    return kEcBadParameter;
  AecCore_SetConfig(ec->core, nlp_mode, metrics_mode, delay_logging);
  return 0;
}

int EchoCancellation_BufferFarend(EchoCancellation* ec, const float* far, int count) {
  if (!ec || !far) return kEcNullPointer;
  if (ec->init_mark != kInitMark) return kEcNotInitialised;
  if (count != 80 && count != 160) return kEcBadParameter;
  // Sized for the smallest resampler step: 160 samples read in steps of 0.5 from a start above -1
  // give at most 320 outputs, under the capacity of 322. The -0.5 clamp on the skew in
  // ProcessNormal guarantees that step.
  float stretched[2 * kAecFrame + 2];
  if (ec->skew_mode == 1 && ec->resample) {
    count = SkewResample(&ec->skew, far, count, stretched, static_cast<int>(sizeof(stretched) / sizeof(float)));
    far = stretched;
  }
  ec->far_started = 1;
  // Counted after stretching, since the stretched samples are what enters the core.
  ec->core->system_delay += count;
  RingBufferWrite(ec->pre_buf, far, static_cast<size_t>(count));
  // Each round reads kAecPart2 samples and then steps back by kAecPart, so successive reads
  // overlap. A remainder too short for a read waits for the next call.
  while (RingBufferAvailableRead(ec->pre_buf) >= static_cast<size_t>(kAecPart2)) {
    float block[kAecPart2];
    void* ptr = nullptr;
    RingBufferRead(ec->pre_buf, &ptr, block, kAecPart2);
    const float* data = ptr ? static_cast<const float*>(ptr) : block;
    AecCore_BufferFarendBlock(ec->core, data + kAecPart);
    RingBufferMoveReadPtr(ec->pre_buf, -kAecPart);
  }
  ec->far_calls++;
  return 0;
}

namespace {

void CopyBands(const float* const* near, float* const* out, int num_bands, int n) {
  for (int b = 0; b < num_bands; ++b) {
    if (out[b] != near[b]) memcpy(out[b], near[b], sizeof(float) * static_cast<size_t>(n));
  }
}

// Changes known_delay only after more than 25 counted updates on one side of the low to high band;
// re-entering the band or jumping across it restarts the count. With the normal path's 224, 96 and
// 160, a filtered delay steady at 400 from a fresh start sets known_delay to 240 on the 27th
// update. The difference is then 160, inside the band.
void UpdateKnownDelay(EchoCancellation* ec, int high, int low, int back_off) {
  const int difference = ec->filtered_delay - ec->known_delay;
  if (difference > high) {
    ec->change_counter = ec->last_diff < low ? 0 : ec->change_counter + 1;
  } else if (difference < low && ec->known_delay > 0) {
    ec->change_counter = ec->last_diff > high ? 0 : ec->change_counter + 1;
  } else {
    ec->change_counter = 0;
  }
  ec->last_diff = difference;
  if (ec->change_counter > 25) ec->known_delay = std::max(ec->filtered_delay - back_off, 0);
}

void ProcessExtended(EchoCancellation* ec, const float* const* near, int num_bands, float* const* out, int n,
                     int r) {
  if (r < 0) r = 0;
  // Long delays are replaced by 10 ms here, whereas the normal path caps them at 500.
  if (r >= 500) r = 10;
  ec->reported_delay = r;
  if (!ec->far_started) {
    CopyBands(near, out, num_bands, n);
    return;
  }
  ec->extended_calls++;
  AecCore* core = ec->core;
  // One-time alignment of the far-end read position to the reported delay, with 10 ms as the
  // minimum. At 40 ms and rate_factor 2 the target is 640 samples; the difference is moved in
  // whole units of kAecPart.
  if (ec->startup) {
    const int startup_size_ms = std::max(r, 10);
    const int target_delay = startup_size_ms * ec->rate_factor * 8;
    const int overhead_elements = (core->system_delay - target_delay) / kAecPart;
    APM_LOG("[core] target_delay = %d, startup_size_ms = %d, self->rate_factor = %d, sysdelay = %d, "
            "overhead_elements = %d\n",
            target_delay, startup_size_ms, ec->rate_factor, core->system_delay, overhead_elements);
    AecCore_MoveFarReadPosition(core, overhead_elements);
    ec->startup = 0;
  }
  // Reported delay in samples minus what system_delay already covers. When less than kAecPart is
  // left, the filter rests and the last known_delay stays in use.
  int current = r * 8 * ec->rate_factor - core->system_delay;
  if (current >= kAecPart) {
    current += kAecFrame * ec->rate_factor;
    if (ec->skew_mode && ec->resample) current -= 1;
    const float filtered = ec->filtered_delay == -1 ? 0.5f * current
                                                    : 0.95f * ec->filtered_delay + 0.05f * current;
    ec->filtered_delay = static_cast<int16_t>(std::max(0, static_cast<int>(filtered)));
    UpdateKnownDelay(ec, 384, 128, 256);
  }
  AecCore_ProcessFrames(core, near, num_bands, n, std::max(ec->known_delay, 0), out);
}

int ProcessNormal(EchoCancellation* ec, const float* const* near, int num_bands, float* const* out, int n,
                  int r, int raw_skew) {
  AecCore* core = ec->core;
  const int d = std::min(r, 500) + 10;
  int result = 0;
  if (ec->skew_mode == 1) {
    // 25 calls are skipped and SkewEstimate needs 400 values, so a non-zero skew can first appear
    // on call 425.
    if (ec->skew.calls < kSkewStartCalls) {
      ec->skew.calls++;
    } else {
      float skew = 0.f;
      if (SkewEstimate(&ec->skew, raw_skew, ec->sound_card_rate, &skew) != 0) {
        skew = 0.f;
        result = kEcWarning;
      }
      // Converts sound-card samples per call to a ratio: with a 48000 Hz card and a 16000 Hz
      // stream, 160 samples span 480 card samples, so an estimate of 4.8 becomes 0.01.
      skew /= ec->sample_rate_factor * n;
      ec->resample = fabsf(skew) >= 0.001f ? 1 : 0;
      ec->skew.skew = std::max(-0.5f, std::min(skew, 1.0f));
    }
  }
  // One core frame per call at every rate: n counts band samples, 160 per frame.
  const int blocks = std::max(1, n / kAecFrame);
  // The near end passes through unchanged during start-up, including the call that ends it;
  // cancelling begins with the next one.
  if (ec->startup) {
    CopyBands(near, out, num_bands, n);
    if (ec->measuring) {
      ec->startup_calls++;
      if (ec->stable_count == 0) {
        ec->first_delay = d;
        ec->delay_sum = 0;
      }
      // The tolerance is 20 percent of the current delay, at least 8 ms: after a first delay of
      // 100, 85 extends the run and 75 breaks it. A broken run starts afresh on the next call.
      if (abs(ec->first_delay - d) < std::max(static_cast<int>(0.2f * d), 8)) {
        ec->delay_sum += d;
        ec->stable_count++;
      } else {
        ec->stable_count = 0;
      }
      if (ec->stable_count * blocks >= 6) {
        // Three quarters of the mean delay, in units of kAecPart. Six calls at 100 ms with
        // rate_factor 2 give 1200 of 1600 samples before the division by kAecPart.
        ec->start_size = std::min(3 * ec->delay_sum * ec->rate_factor * 8 / (4 * ec->stable_count * kAecPart), 62);
        ec->measuring = 0;
      } else if (ec->startup_calls * blocks > 50) {
        // Without a stable run in 50 calls the latest delay decides alone: 100 ms at rate_factor 2
        // gives 100 * 2 * 3 / 40 = 15.
        ec->start_size = std::min(d * ec->rate_factor * 3 / 40, 62);
        ec->measuring = 0;
      }
    }
    if (!ec->measuring) {
      // A negative value means too little far end is buffered: startup stays set and the test
      // repeats on the next call.
      const int overhead = core->system_delay / kAecPart - ec->start_size;
      if (overhead == 0) {
        ec->startup = 0;
      } else if (overhead > 0) {
        AecCore_MoveFarReadPosition(core, overhead);
        ec->startup = 0;
      }
    }
    return result;
  }
  int current = d * 8 * ec->rate_factor - core->system_delay + kAecFrame * ec->rate_factor;
  if (ec->skew_mode && ec->resample) current -= 1;
  // With less than one kAecPart of delay left, the read position is asked to go back one block,
  // and the reported movement corrects the measurement.
  if (current < kAecPart) current += kAecPart * -AecCore_MoveFarReadPosition(core, -1);
  const float filtered = 0.8f * std::max(ec->filtered_delay, 0) + 0.2f * current;
  ec->filtered_delay = std::max(0, static_cast<int>(filtered));
  UpdateKnownDelay(ec, 224, 96, 160);
  AecCore_ProcessFrames(core, near, num_bands, n, ec->known_delay, out);
  return result;
}

int ProcessFrame(EchoCancellation* ec, const float* const* near, int num_bands, float* const* out, int n, int r,
                 int raw_skew) {
  // The extended path takes no raw skew, so the skew estimate stands still while this flag is set.
  if (ec->core->extended_filter) {
    ProcessExtended(ec, near, num_bands, out, n, r);
    return 0;
  }
  return ProcessNormal(ec, near, num_bands, out, n, r, raw_skew);
}

}  // namespace

int EchoCancellation_Process(EchoCancellation* ec, const float* const* near, int num_bands, float* const* out,
                             int count, int reported_delay_ms, int skew) {
  if (!ec || !out || !near) return kEcNullPointer;
  if (ec->init_mark != kInitMark) return kEcNotInitialised;
  if (count != 80 && count != 160) return kEcBadParameter;
  if (num_bands != ec->core->num_bands) return kEcBadParameter;
  for (int b = 0; b < num_bands; ++b) {
    if (!near[b] || !out[b]) return kEcNullPointer;
  }
  int result = 0;
  int delay = static_cast<int16_t>(reported_delay_ms);
  // A warning does not stop processing: the output is still written, unlike with the other error
  // codes. Delays above 500 pass on unchanged for the chosen path to limit.
  if (delay > 500 || delay < 0) {
    result = kEcWarning;
    if (delay < 0) delay = 0;
  }
  if (ec->sample_rate == 8000) {
    if (count != 80) return kEcBadParameter;
    // A frame takes two calls of 80 samples. The first call outputs silence, the second runs the
    // frame and returns its first half, the third returns the rest, so the output lags by one
    // call. Neither ring holds more than 160 samples, so the writes fit.
    RingWrite(&ec->in_ring, near[0], count);
    if (ec->in_ring.count >= kAecFrame) {
      float in[kAecFrame];
      float processed[kAecFrame];
      RingRead(&ec->in_ring, in, kAecFrame);
      const float* in_bands[1] = {in};
      float* out_bands[1] = {processed};
      const int r = ProcessFrame(ec, in_bands, 1, out_bands, kAecFrame, delay, skew);
      if (r != 0) result = r;
      RingWrite(&ec->out_ring, processed, kAecFrame);
    }
    if (ec->out_ring.count >= count) RingRead(&ec->out_ring, out[0], count);
    else memset(out[0], 0, sizeof(float) * static_cast<size_t>(count));
  } else {
    if (count != kAecFrame) return kEcBadParameter;
    const int r = ProcessFrame(ec, near, num_bands, out, count, delay, skew);
    if (r != 0) result = r;
  }

  int peak = 0;
  for (int i = 0; i < count; ++i) {
    const float v = out[0][i];
    int s = v >= 32767.f ? 32767 : v <= -32768.f ? -32768 : static_cast<int>(v);
    peak = std::max(peak, std::min(abs(s), 32767));
  }
  g_output_peak = std::max(g_output_peak, peak);
  if (++ec->call_counter >= kPeakCalls) {
    ec->call_counter = 0;
    ec->output_peak = g_output_peak;
    g_output_peak = 0;
    const int d = ec->far_calls - ec->extended_calls;
    // Growth of the far-end surplus since the last check, 500 calls earlier, decides; the buffer
    // is emptied only if the core also has at least 21 blocks waiting.
    if (d - ec->prev_diff >= 21 && AecCore_FarBlocksAvailable(ec->core) >= 21) {
      EchoCancellation_ResetFarBuffer(ec);
      ec->far_calls = 0;
      ec->extended_calls = 0;
      APM_LOG("there is bigger diff far buffer reset");
    }
    ec->prev_diff = d;
  }
  return result;
}

// With far_started at 0 the extended path copies near to out until the next
// EchoCancellation_BufferFarend call.
void EchoCancellation_ResetFarBuffer(EchoCancellation* ec) {
  ec->far_started = 0;
  AecCore_EmptyFarBuffer(ec->core);
}

AecCore* EchoCancellation_Core(EchoCancellation* ec) { return ec->core; }
int EchoCancellation_OutputPeak(const EchoCancellation* ec) { return ec->output_peak; }
int EchoCancellation_CallDifference(const EchoCancellation* ec) { return ec->far_calls - ec->extended_calls; }

// The skew can be non-zero while *resampling is 0, because values below 0.001 are stored but not
// applied. resampling may be null.
float EchoCancellation_Skew(const EchoCancellation* ec, int* resampling) {
  if (resampling) *resampling = ec->resample;
  return ec->skew.skew;
}
