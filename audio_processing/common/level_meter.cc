/*
 * Tracks the peak level of 16-bit audio in decibels and decides block by block whether it holds
 * activity. PeakMeter_Process turns samples into a level that rises at once and falls at a fixed
 * rate; Activity_Decide averages those levels and compares them with a threshold above a tracked
 * noise floor. A detector needs its mode and sample rate, then a preset, then Activity_Reset
 * before the first decision. Meter level, noise floor and hangover carry over between blocks, so
 * these must arrive in order.
 */
#include "audio_processing/common/level_meter.h"

#include <math.h>
#include <string.h>

namespace {

// One entry for each magnitude from 0 to 32768, the last being that of the sample -32768.
constexpr int kTableSize = 32769;
constexpr int kMaxFrames = 960;

struct DbTable {
  float t[kTableSize];
  DbTable() {
    // Minus infinity loses against any finite level, so on silence the meter falls by its decay
    // alone.
    t[0] = -INFINITY;
    for (int i = 1; i < kTableSize; ++i) t[i] = static_cast<float>(20.0 * log10(i / 32768.0));
  }
};

// Filled once, at the first use, for the whole process (a thread-safe static).
const DbTable& Table() {
  static const DbTable table;
  return table;
}

int Magnitude(int16_t v) { return v < 0 ? -static_cast<int>(v) : v; }

void Preset(ActivityDetector* vad, float bound) {
  vad->history_length = 100;
  vad->level_bound = bound;
  vad->meter.mode = vad->mode;
  vad->meter.sample_rate = vad->sample_rate;
  vad->meter.release_time_ms = 300.0f;
  PeakMeter_Setup(&vad->meter);
}

void UpdateNoiseFloor(ActivityDetector* vad, float peak) {
  float floor = vad->noise_floor;
  if (peak < floor) {
    // With the floor already below -40, a sudden drop of more than 10 is ignored: from -50 a peak
    // of -65 changes nothing, while -58 becomes the new floor.
    if (floor < -40.0f && floor - 10.0f > peak) return;
    vad->noise_floor = peak > -80.0f ? peak : -80.0f;
    vad->history_count = 0;
    return;
  }
  // Loud blocks far above the floor are kept out of the history, so they can not pull it up. With
  // a bound of -56 and a floor of -50, a peak of -28 is skipped.
  if (vad->level_bound < floor && peak > -40.0f && floor + 21.0f < peak) return;
  if (vad->history_count < kActivityHistoryMax) vad->history[vad->history_count++] = peak;
  if (vad->history_count >= vad->history_length) {
    float m = 0.0f;
    for (int i = 0; i < vad->history_count; ++i) m = vad->history[i] < m ? vad->history[i] : m;
    // The floor rises to the lowest peak of a full history, by at most 7 at a time: from -60 with
    // a minimum of -45 it goes to -53.
    vad->noise_floor = (m - floor > 7.0f) ? floor + 7.0f : m;
    vad->history_count = 0;
  }
}

}  // namespace

// The magnitude indexes the table unchecked and must lie within 0 to 32768.
float PeakMeter_Db(int magnitude) { return Table().t[magnitude]; }

void PeakMeter_Reset(PeakLevelMeter* meter) { meter->level = -150.0f; }

void PeakMeter_Setup(PeakLevelMeter* meter) {
  if (meter->release_time_ms > 0.0f && meter->sample_rate > 0) {
    // Decibels per frame, chosen so that the level falls by 80 over the release time: 300 ms at
    // 16000 Hz give 1/60 per frame, and 4800 frames make 80.
    meter->decay = 80000.0f / (meter->release_time_ms * static_cast<float>(meter->sample_rate));
  } else {
    meter->decay = 0.0f;
  }
  // Builds the table during setup, so the first processed block does not have to.
  Table();
}

void PeakMeter_Process(PeakLevelMeter* meter, const int16_t* samples, int count, float* levels) {
  const float* t = Table().t;
  float level = meter->level;
  int step = meter->mode == 2 ? 2 : 1;
  int frames = count / step;
  for (int k = 0; k < frames; ++k) {
    int mag = Magnitude(samples[k * step]);
    if (step == 2) {
      int other = Magnitude(samples[k * step + 1]);
      mag = other > mag ? other : mag;
    }
    float decayed = level - meter->decay;
    level = t[mag] > decayed ? t[mag] : decayed;
    levels[k] = level;
  }
  meter->level = level;
}

float PeakMeter_ProcessAverage(PeakLevelMeter* meter, const int16_t* samples, int count) {
  float levels[kMaxFrames];
  int step = meter->mode == 2 ? 2 : 1;
  int frames = count / step;
  float sum = 0.0f;
  // The level is stored in the meter after each chunk, so splitting a long block does not change
  // the curve.
  for (int done = 0; done < frames;) {
    int chunk = frames - done < kMaxFrames ? frames - done : kMaxFrames;
    PeakMeter_Process(meter, samples + done * step, chunk * step, levels);
    for (int k = 0; k < chunk; ++k) sum += levels[k];
    done += chunk;
  }
  return frames > 0 ? sum / static_cast<float>(frames) : meter->level;
}

void Activity_PresetMinus56(ActivityDetector* vad) { Preset(vad, -56.0f); }
void Activity_PresetMinus36(ActivityDetector* vad) { Preset(vad, -36.0f); }

void Activity_Reset(ActivityDetector* vad) {
  PeakMeter_Reset(&vad->meter);
  vad->noise_floor = 0.0f;
  vad->history_count = 0;
  memset(vad->history, 0, sizeof(vad->history));
  vad->prev_raw = 1;
  vad->block_max = -95.0f;
  vad->block_mean = -95.0f;
  vad->hangover = 11;
  // Above 999999 the counter stands still, so inactive time is only counted once activity has been
  // seen.
  vad->inactive_ms = 1000000;
}

int Activity_Decide(ActivityDetector* vad, const int16_t* samples, int count) {
  float levels[kMaxFrames];
  int step = vad->meter.mode == 2 ? 2 : 1;
  int n = count / step;
  if (n > kMaxFrames) n = kMaxFrames;
  // Each half needs at least one frame to be averaged; a shorter block returns 0 and changes no
  // state.
  if (n < 2) return 0;
  PeakMeter_Process(&vad->meter, samples, n * step, levels);

  int half = n / 2;
  float s1 = 0.0f, s2 = 0.0f, peak = -140.0f;
  for (int k = 0; k < n; ++k) {
    if (k < half) s1 += levels[k]; else s2 += levels[k];
    if (levels[k] > peak) peak = levels[k];
  }
  float m1 = s1 / static_cast<float>(half);
  float m2 = s2 / static_cast<float>(n - half);
  float mean = (m1 + m2) / 2.0f;
  vad->block_mean = mean;
  vad->block_max = peak;

  UpdateNoiseFloor(vad, peak);
  float floor = vad->noise_floor;

  // Staying active is easier than becoming active. With a floor of -50 and a level that does not
  // rise, the threshold is -47.43 after an active block and -40.75 after an inactive one.
  float threshold = vad->prev_raw == 1 ? floor + 1.672f : floor + 8.7f - 0.35f;
  if (floor < -42.0f) threshold += (m1 >= m2) ? 0.9f : 0.7f;
  if (m1 < m2) threshold -= 0.37f;
  if (threshold < -50.0f) threshold = -50.0f;
  if (threshold > -15.0f) threshold = -15.0f;

  int raw = (mean > threshold || mean >= -22.0f) ? 1 : 0;
  vad->prev_raw = raw;

  int result;
  if (raw) {
    vad->hangover = 11;
    result = 1;
  } else if (vad->hangover < 1) {
    result = 0;
  } else {
    vad->hangover -= 1;
    if (vad->hangover == 0) {
      result = 0;
    } else {
      // The relaxed threshold starts near -54 and climbs back as the hangover runs out: for a
      // threshold of -40 it is -52.73 at 10 and -41.27 at 1. A rising level lowers it a little
      // further.
      float t2 = threshold + (-54.0f - threshold) / 11.0f * static_cast<float>(vad->hangover);
      if (m1 < m2) t2 -= 0.17f;
      if (m1 + 0.35f < m2) t2 -= 0.67f;
      result = (mean > t2 && mean > floor - 1.0f) ? 1 : 0;
    }
  }

  // Whole milliseconds only: 500 frames at 48000 Hz add 10.
  if (vad->inactive_ms <= 999999 && vad->sample_rate > 0) vad->inactive_ms += n * 1000 / vad->sample_rate;
  if (result == 1) vad->inactive_ms = 0;
  return result;
}
