/*
 * Detects music in 16-bit audio by bringing it to 24 kHz, computing spectral features for each 20
 * ms frame and running them through a small recurrent network. MusicDetector_Analyse converts a
 * block and hands it to Feed, which collects samples until AnalyseFrame can run and write a record
 * into a ring. The caller then gets the newest record, plus a decision averaged over recent
 * records and held for a while. Phases, band energies, cepstrum and network state carry over
 * between frames, so one detector needs one continuous stream, fed in order.
 */
#include "audio_processing/music/music_detector.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "audio_processing/common/mixed_radix_fft.h"
#include "audio_processing/music/music_model.h"

namespace {

constexpr int kFft = 480;
constexpr int kHalf = 240;
// Two 480-sample windows that start 240 samples apart span 480 + 240 = 720 samples.
constexpr int kBuffer = 720;
constexpr int kRecords = 100;
// Each record covers 20 ms of new audio, so 25 of them average over half a second.
constexpr int kAverageFrames = 25;
// Counted in calls to MusicDetector_Analyse, not in analysed frames.
constexpr int kHold = 300;
constexpr int kHistory = 8;
constexpr int kBands = 18;
constexpr int kCepstrum = 8;

// Band edges in 50 Hz bins of the 480-point transform at 24 kHz.
const int kBandEdges[kBands + 1] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 68, 80, 120};

// tanh at steps of 0.04 from 0 to 8, rounded to six decimals; MusicTanh interpolates between the
// entries.
struct Tanh {
  float t[201];
  Tanh() {
    for (int i = 0; i <= 200; ++i) t[i] = static_cast<float>(round(tanh(0.04 * i) * 1e6) / 1e6);
  }
};

const Tanh& TanhTable() {
  static const Tanh table;
  return table;
}

}  // namespace

// Table lookup with a second-order Taylor correction around the nearest entry. For x = 1.01, i is
// 25 and d is 0.01; y = 0.761594 is corrected to about 0.76576. NaN gives 0, so it can't become a
// table index.
float MusicTanh(float x) {
  if (x != x) return 0.0f;
  float sign = 1.0f;
  if (x < 0) {
    x = -x;
    sign = -1.0f;
  }
  // Must precede the lookup: just below 8 the rounded index is still 200, the last entry.
  if (x >= 8.0f) return sign;
  int i = static_cast<int>(floorf(25.0f * x + 0.5f));
  float d = x - 0.04f * i;
  float y = TanhTable().t[i];
  return sign * (y + d * (1.0f - y * y) * (1.0f - y * d));
}

// Uses the identity sigmoid(x) = 0.5 + 0.5 * tanh(x / 2), so both activations share one table.
float MusicSigmoid(float x) {
  if (x != x) return 0.5f;
  return 0.5f + 0.5f * MusicTanh(0.5f * x);
}

// Plain data allocated with calloc, so zero has to be a valid start value for any field that
// MusicDetector_Create doesn't set.
struct MusicDetector {
  int sample_rate;
  int model_flag;
  CFftConfig* fft;
  float window[kFft];
  float in[kBuffer];
  int fill;
  float hp_energy;
  // All-pass memories: even branch, odd branch, and odd branch on the negated input.
  float resample[3];
  // Phase of the later window in the last frame, and the phase step between that frame's two
  // windows, per bin.
  float angle[kHalf];
  float d_angle[kHalf];
  float energy[kHistory][kBands];
  int energy_pos;
  float cepstrum_mem[2][kCepstrum];
  float prev_tonality;
  float prev_stationarity;
  float noise_floor_db;
  float peak_db;
  float variability;
  float rnn[kMusicUnits];
  int analysed;
  MusicInfo records[kRecords];
  int write_pos;
  int hold;
  float features[kMusicFeatures];
};

namespace {

// One decimation by two: all-pass branch pair, low band out, high band energy accumulated.
int Decimate(MusicDetector* d, const float* x, int n, float* out) {
  const float a_even = 0.6074371f;
  const float a_odd = 0.15063f;
  int m = 0;
  // Works on pairs, so an odd last sample is dropped and the even and odd branches keep their
  // roles across calls.
  for (int i = 0; i + 1 < n; i += 2) {
    float xe = x[i];
    float ye = d->resample[0] + a_even * xe;
    d->resample[0] = xe - a_even * ye;
    float xo = x[i + 1];
    float yo = d->resample[1] + a_odd * xo;
    d->resample[1] = xo - a_odd * yo;
    // The same section on the negated odd input gives the high-pass branch.
    float yh = d->resample[2] + a_odd * (-xo);
    d->resample[2] = -xo - a_odd * yh;
    out[m++] = 0.5f * (ye + yo);
    float hp = 0.5f * (ye + yh);
    d->hp_energy += hp * hp;
  }
  return m;
}

// One dense layer, one gated recurrent layer and a sigmoid output. Weights are stored input by
// input, and the sums are divided by 128 before each activation. The call advances d->rnn, so it
// must run once per frame.
void RunNetwork(MusicDetector* d, const float* features, float* prob) {
  const MusicModel& m = MusicModelFor(d->model_flag);
  float dense[kMusicDense];
  for (int i = 0; i < kMusicDense; ++i) {
    float sum = m.dense_bias[i];
    for (int j = 0; j < kMusicFeatures; ++j) sum += m.dense_weights[j * kMusicDense + i] * features[j];
    dense[i] = MusicTanh(sum / 128.0f);
  }
  float z[kMusicUnits], r[kMusicUnits], h[kMusicUnits];
  // Each input's row holds the weights for the update gate, the reset gate and the candidate, in
  // that order.
  const int stride = 3 * kMusicUnits;
  for (int i = 0; i < kMusicUnits; ++i) {
    float sz = m.gru_bias[i];
    float sr = m.gru_bias[kMusicUnits + i];
    for (int j = 0; j < kMusicDense; ++j) {
      sz += m.gru_input[j * stride + i] * dense[j];
      sr += m.gru_input[j * stride + kMusicUnits + i] * dense[j];
    }
    for (int j = 0; j < kMusicUnits; ++j) {
      sz += m.gru_recurrent[j * stride + i] * d->rnn[j];
      sr += m.gru_recurrent[j * stride + kMusicUnits + i] * d->rnn[j];
    }
    z[i] = MusicSigmoid(sz / 128.0f);
    r[i] = MusicSigmoid(sr / 128.0f);
  }
  for (int i = 0; i < kMusicUnits; ++i) {
    float sc = m.gru_bias[2 * kMusicUnits + i];
    for (int j = 0; j < kMusicDense; ++j) sc += m.gru_input[j * stride + 2 * kMusicUnits + i] * dense[j];
    for (int j = 0; j < kMusicUnits; ++j) sc += m.gru_recurrent[j * stride + 2 * kMusicUnits + i] * d->rnn[j] * r[j];
    float c = MusicTanh(sc / 128.0f);
    // z near 1 keeps the old state, near 0 takes the candidate. The result goes to h because the
    // remaining units still read the previous d->rnn.
    h[i] = z[i] * d->rnn[i] + (1.0f - z[i]) * c;
  }
  memcpy(d->rnn, h, sizeof(h));
  float out = m.out_bias[0];
  for (int j = 0; j < kMusicUnits; ++j) out += m.out_weights[j] * d->rnn[j];
  *prob = MusicSigmoid(out / 128.0f);
}

// Brings a phase difference into -pi to pi, so that whole turns between windows don't count as
// change.
float Wrap(float a) {
  while (a > static_cast<float>(M_PI)) a -= 2.0f * static_cast<float>(M_PI);
  while (a < -static_cast<float>(M_PI)) a += 2.0f * static_cast<float>(M_PI);
  return a;
}

// Two overlapping 20 ms windows, 10 ms apart, share one complex transform (real and imaginary
// part); with the later window of the previous frame they give three spectra 10 ms apart, whose
// phase second difference is near zero for a steady tone.
void AnalyseFrame(MusicDetector* d) {
  MusicInfo rec;
  memset(&rec, 0, sizeof(rec));
  CFftComplex z[kFft];
  CFftComplex bins[kFft];
  for (int i = 0; i < kFft; ++i) {
    z[i].r = d->window[i] * d->in[i];
    z[i].i = d->window[i] * d->in[i + kHalf];
  }
  CFft_Transform(d->fft, z, bins);
  const float scale = 1.0f / kFft;
  for (int i = 0; i < kFft; ++i) {
    bins[i].r *= scale;
    bins[i].i *= scale;
  }
  // Bin 0 sums all windowed samples, so a NaN in the input shows up here. Returning now keeps it
  // out of the phase, cepstrum and network state; the record is stored as invalid and not counted
  // in analysed.
  if (bins[0].r != bins[0].r) {
    rec.valid = 0;
    d->records[d->write_pos] = rec;
    d->write_pos = (d->write_pos + 1) % kRecords;
    return;
  }
  float e_bin[kHalf];
  float tonal_sum = 0.0f;
  float weight_sum = 0.0f;
  // Starts at 1 because the mirror of bin 0 would be bins[480], one past the end.
  for (int k = 1; k < kHalf; ++k) {
    CFftComplex a = bins[k];
    CFftComplex b = bins[kFft - k];
    // First window X1 = (Z[k] + conj(Z[N-k])) / 2, second X2 = (Z[k] - conj(Z[N-k])) / 2j.
    float x1r = 0.5f * (a.r + b.r), x1i = 0.5f * (a.i - b.i);
    float x2r = 0.5f * (a.i + b.i), x2i = 0.5f * (b.r - a.r);
    float p1 = atan2f(x1i, x1r);
    float p2 = atan2f(x2i, x2r);
    float d1 = Wrap(p2 - p1);
    float dd = Wrap(d1 - d->d_angle[k]);
    // Compares the step from the last frame's later window to this frame's first with the step
    // before it. A steady 1025 Hz tone advances 10.25 turns per 10 ms, so each step wraps to pi/2
    // and the differences are near zero.
    float dd_prev = Wrap(p1 - d->angle[k] - d->d_angle[k]);
    d->angle[k] = p2;
    d->d_angle[k] = d1;
    float e = x1r * x1r + x1i * x1i + x2r * x2r + x2i * x2i;
    e_bin[k] = e;
    if (k >= 2 && k < 120) {
      float err = 0.5f * (fabsf(dd) + fabsf(dd_prev));
      // Maps phase error to 0..1: no error gives 1, 0.25 rad gives 1 / (1 + 16 * 0.0625) = 0.5.
      float t = 1.0f / (1.0f + 16.0f * err * err);
      float w = sqrtf(e);  // loud low bins (a kick drum) must not rule the mean
      tonal_sum += t * w;
      weight_sum += w;
    }
  }
  float tonality = weight_sum > 0.0f ? tonal_sum / weight_sum : 0.0f;

  float band[kBands];
  float log_band[kBands];
  float frame_e = 0.0f;
  for (int b = 0; b < kBands; ++b) {
    float s = 0.0f;
    // e_bin[0] is never written, so the first band starts at bin 1.
    for (int k = kBandEdges[b] < 1 ? 1 : kBandEdges[b]; k < kBandEdges[b + 1]; ++k) s += e_bin[k];
    band[b] = s;
    frame_e += s;
    log_band[b] = log10f(s + 1e-10f);
  }
  float* slot = d->energy[d->energy_pos];
  memcpy(slot, band, sizeof(band));
  d->energy_pos = (d->energy_pos + 1) % kHistory;

  // Stationarity: mean of sqrt against root of the mean over 8 frames, per band.
  float stationarity = 0.0f;
  for (int b = 0; b < kBands; ++b) {
    float s1 = 0.0f, s2 = 0.0f;
    for (int f = 0; f < kHistory; ++f) {
      s1 += sqrtf(d->energy[f][b]);
      s2 += d->energy[f][b];
    }
    // Equal energy in all 8 frames gives 1; energy in just one of them gives 1 / sqrt(8), about
    // 0.35.
    stationarity += s2 > 1e-12f ? s1 / sqrtf(kHistory * s2) : 0.0f;
  }
  stationarity /= kBands;
  // Digital silence tells nothing about how steady the sound is: the steadiness and the spectral
  // change of the sound before it stand, so a pause is not taken for a held tone.
  const bool silent = frame_e < 1e-12f;
  if (silent) {
    stationarity = d->prev_stationarity;
  } else {
    d->prev_stationarity = stationarity;
  }

  // Activity from the frame level against the tracked floor and peak.
  float level = 10.0f * log10f(frame_e + 1e-12f);
  // Without this seed the peak would start at 0 dB from calloc, and quiet input would look
  // inactive until it had decayed.
  if (d->analysed == 0) {
    d->noise_floor_db = level;
    d->peak_db = level;
  }
  d->noise_floor_db = level < d->noise_floor_db ? level : d->noise_floor_db + 0.05f;
  d->peak_db = level > d->peak_db ? level : d->peak_db - 0.1f;
  // Near the recent peak counts as active: music plays on, speech pauses between syllables.
  float activity = (level - d->peak_db + 12.0f) / 8.0f;
  activity = activity < 0.0f ? 0.0f : (activity > 1.0f ? 1.0f : activity);

  // Cepstrum of the band log energies and its change since the previous frames.
  float cep[kCepstrum];
  float change = 0.0f;
  for (int i = 0; i < kCepstrum; ++i) {
    float s = 0.0f;
    for (int b = 0; b < kBands; ++b) s += log_band[b] * cosf(static_cast<float>(M_PI) * i * (b + 0.5f) / kBands);
    cep[i] = s * sqrtf(2.0f / kBands);
    float dlt = cep[i] - d->cepstrum_mem[0][i];
    change += dlt * dlt;
  }
  // Shift only after the change has been summed against slot 0. From here slot 1 holds the
  // previous frame, which the difference features below rely on.
  memcpy(d->cepstrum_mem[1], d->cepstrum_mem[0], sizeof(cep));
  memcpy(d->cepstrum_mem[0], cep, sizeof(cep));
  float variability = sqrtf(change / kCepstrum);
  if (!silent) d->variability = 0.8f * d->variability + 0.2f * variability;

  int bandwidth = 0;
  for (int b = 0; b < kBands; ++b) {
    // The highest band above about 1e-5 of the frame energy sets the bandwidth, even if bands
    // below it are weaker.
    if (band[b] > 1e-7f * (frame_e + 1e-12f) * 100.0f && band[b] > 1e-9f) bandwidth = b + 1;
  }
  float noisiness = 1.0f - tonality;
  float hp_ratio = d->hp_energy / (d->hp_energy + frame_e * kFft + 1e-9f);
  // Restarts the sum that Decimate builds up; 24 kHz input skips Decimate, so its ratio stays 0.
  d->hp_energy = 0.0f;

  // The order and offsets here have to match what the model's weights expect; moving an entry
  // changes the result without any error.
  float* f = d->features;
  for (int i = 0; i < kCepstrum; ++i) f[i] = 0.25f * (cep[i] - (i == 0 ? -4.0f : 0.0f));
  for (int i = 0; i < kCepstrum; ++i) f[8 + i] = cep[i] - d->cepstrum_mem[1][i];
  f[16] = bandwidth / static_cast<float>(kBands);
  f[17] = noisiness;
  f[kFeatureVariability] = d->variability - 0.78f;
  f[kFeatureTonality] = tonality - 0.154723f;
  f[kFeatureActivity] = activity - 0.724643f;
  f[kFeatureStationarity] = stationarity - 0.743717f;
  f[22] = tonality - d->prev_tonality - 0.069216f;
  f[23] = hp_ratio - 0.06793f;
  f[24] = (level + 40.0f) / 40.0f;
  d->prev_tonality = tonality;

  float prob = 0.0f;
  RunNetwork(d, f, &prob);
  rec.valid = 1;
  rec.tonality = tonality;
  // Adds the feature's offset back, so the record holds the plain change in tonality.
  rec.tonality_slope = f[22] + 0.069216f;
  rec.noisiness = noisiness;
  rec.activity = activity;
  rec.music_prob0 = d->model_flag == 0 ? prob : 0.0f;
  rec.music_prob1 = d->model_flag == 1 ? prob : 0.0f;
  rec.max_music_prob = prob;
  rec.reserved_float = stationarity;
  rec.bandwidth = bandwidth;
  rec.activity_probability = activity;
  rec.max_pitch_ratio = 0.0f;
  for (int b = 0; b < kMusicBands; ++b) rec.leak_boost[b] = 0;
  d->records[d->write_pos] = rec;
  d->write_pos = (d->write_pos + 1) % kRecords;
  d->analysed++;
}

// Accepts any block size and may analyse several frames in one call. With 10 ms blocks (240
// samples at 24 kHz) a frame completes on every second call.
void Feed(MusicDetector* d, const float* x, int n) {
  while (n > 0) {
    int take = kBuffer - d->fill < n ? kBuffer - d->fill : n;
    memcpy(d->in + d->fill, x, sizeof(float) * static_cast<size_t>(take));
    d->fill += take;
    x += take;
    n -= take;
    if (d->fill == kBuffer) {
      AnalyseFrame(d);
      // The last 240 samples become the start of the next first window, which keeps successive
      // windows 10 ms apart across frames.
      memmove(d->in, d->in + kBuffer - kHalf, sizeof(float) * kHalf);
      d->fill = kHalf;
    }
  }
}

}  // namespace

MusicDetector* MusicDetector_Create(int sample_rate, int model_flag) {
  MusicDetector* d = static_cast<MusicDetector*>(calloc(1, sizeof(MusicDetector)));
  if (!d) return nullptr;
  // The transform is owned by the detector and freed in MusicDetector_Release.
  d->fft = CFft_Alloc(kFft, 0, nullptr, nullptr);
  if (!d->fft) {
    free(d);
    return nullptr;
  }
  d->sample_rate = sample_rate;
  d->model_flag = model_flag;
  d->fill = kHalf;  // starts with 240 zero samples
  for (int i = 0; i < kFft; ++i) d->window[i] = 0.5f - 0.5f * cosf(2.0f * static_cast<float>(M_PI) * (i + 0.5f) / kFft);
  d->hold = 0;
  // Builds the table now, so the first analysed frame doesn't have to.
  TanhTable();
  return d;
}

void MusicDetector_Release(MusicDetector* detector) {
  if (!detector) return;
  CFft_Free(detector->fft);
  free(detector);
}

int MusicDetector_FrameCount(const MusicDetector* detector) { return detector ? detector->analysed : 0; }

int MusicDetector_Analyse(MusicDetector* d, const int16_t* samples, int analysis_length, int frame_length,
                          int sample_rate, MusicInfo* info) {
  // The limit of 480 fits the local arrays: at 16 kHz, 480 samples become 1440 in up and 720 in
  // out. On -1, info and the hold counter are left as they were.
  if (!d || !samples || !info || analysis_length <= 0 || analysis_length > 480 || frame_length != analysis_length) {
    return -1;
  }
  float x[480];
  float up[1440];
  float out[720];
  for (int i = 0; i < analysis_length; ++i) x[i] = samples[i] / 32768.0f;
  if (sample_rate == 16000) {
    // Repeats each sample three times to reach 48 kHz, so both rates go through the same
    // decimator.
    for (int i = 0; i < analysis_length; ++i) up[3 * i] = up[3 * i + 1] = up[3 * i + 2] = x[i];
    Feed(d, out, Decimate(d, up, 3 * analysis_length, out));
  } else if (sample_rate == 48000) {
    Feed(d, out, Decimate(d, x, analysis_length, out));
  } else if (sample_rate == 24000) {
    Feed(d, x, analysis_length);
  }
  // Any other rate feeds nothing: the fill level stays true and no stale frame is analysed.

  memset(info, 0, sizeof(*info));
  // If no frame completed in this call, this is the previous record again; before the first frame
  // it is all zero. Adding kRecords keeps the index from going negative.
  int newest = (d->write_pos + kRecords - 1) % kRecords;
  const MusicInfo& latest = d->records[newest];
  *info = latest;
  info->music_prob0 = 0.0f;
  info->music_prob1 = 0.0f;
  if (d->model_flag == 0) {
    info->music_prob0 = latest.music_prob0;
  } else {
    info->music_prob1 = latest.music_prob1;
  }
  int records = d->analysed < kRecords ? d->analysed : kRecords;
  // Early on, only the records that exist are averaged, so empty slots don't pull the result down.
  int terms = records > kAverageFrames ? kAverageFrames : records;
  float sum = 0.0f;
  for (int i = 0; i < terms; ++i) sum += d->records[(d->write_pos + kRecords - 1 - i) % kRecords].music_prob0;
  float average = terms > 0 ? sum / terms : 0.0f;
  int now = average > 0.65f ? 1 : 0;
  if (now) {
    // After the last positive call, music_held stays 1 for 298 more calls, about 3 s with 10 ms
    // blocks.
    d->hold = kHold - 1;
  } else if (d->hold > 0) {
    d->hold--;
  }
  info->reserved = 0;
  info->music_now = now;
  info->music_held = (now || d->hold > 0) ? 1 : 0;
  return 0;
}
