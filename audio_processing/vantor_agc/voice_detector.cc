#include "audio_processing/vantor_agc/voice_detector.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kBlock = 160;
constexpr int kRate = 16000;
constexpr int kOrder = 10;
constexpr int kLpcStart = 448;
constexpr int kLpcLength = 224;
constexpr int kTaper = 32;
constexpr int kWhitenStart = 160;
constexpr int kWhitenLength = 512;
constexpr int kFrameInWhite = 320;  // the frame's first sample in the whitened buffer
constexpr int kMinLag = 32;         // 2 ms
constexpr int kMaxLag = 288;        // 18 ms
constexpr float kFirstThreshold = 0.740005f;

void DesignBand(BandFilter* f, float low, float high) {
  float center = sqrtf(low * high);
  float q = center / (high - low);
  float w0 = 2.0f * static_cast<float>(M_PI) * center / kRate;
  float alpha = sinf(w0) / (2.0f * q);
  float a0 = 1.0f + alpha;
  f->b0 = alpha / a0;
  f->b2 = -alpha / a0;
  f->a1 = -2.0f * cosf(w0) / a0;
  f->a2 = (1.0f - alpha) / a0;
  f->x1 = f->x2 = f->y1 = f->y2 = 0.0f;
}

float BandEnergy(BandFilter* f, const float* x, int n) {
  float e = 0.0f;
  for (int i = 0; i < n; ++i) {
    float y = f->b0 * x[i] + f->b2 * f->x2 - f->a1 * f->y1 - f->a2 * f->y2;
    f->x2 = f->x1;
    f->x1 = x[i];
    f->y2 = f->y1;
    f->y1 = y;
    e += y * y;
  }
  return e / static_cast<float>(n);
}

// Speech activity (Q8) and tilt (Q15) of one block; the noise of each band follows the energy
// down at once and up slowly, so speech pauses reveal it.
void RunVad(FourBandVad* vad, const float* x, int* activity, int* tilt) {
  float e[kVoiceBands];
  for (int b = 0; b < kVoiceBands; ++b) e[b] = BandEnergy(&vad->filters[b], x, kBlock);
  static const float kWeights[kVoiceBands] = {1.0f, 1.0f, 1.0f, 0.5f};
  float snr_sum = 0.0f;
  float weight_sum = 0.0f;
  for (int b = 0; b < kVoiceBands; ++b) {
    float n = vad->noise[b];
    float snr = 10.0f * log10f((e[b] + vad->bias[b]) / (n + vad->bias[b]));
    if (snr < 0.0f) snr = 0.0f;
    snr_sum += kWeights[b] * snr;
    weight_sum += kWeights[b];
    if (vad->counter > 0) {
      n = 0.5f * n + 0.5f * e[b];
    } else if (e[b] < n) {
      n = 0.6f * n + 0.4f * e[b];
    } else {
      n *= 1.004f;  // about 1.7 dB/s
      if (n > e[b]) n = e[b];
    }
    vad->noise[b] = n;
  }
  if (vad->counter > 0) vad->counter--;
  float snr_db = snr_sum / weight_sum;
  vad->smoothed_snr = 0.7f * vad->smoothed_snr + 0.3f * snr_db * 256.0f;
  float s = vad->smoothed_snr / 256.0f;
  float sa = 256.0f / (1.0f + expf(-(s - 5.0f) / 1.5f));
  *activity = sa > 255.0f ? 255 : static_cast<int>(sa);
  float low = e[0] + e[1];
  float high = e[2] + e[3];
  float t = (low - high) / (low + high + 1.0f);
  *tilt = static_cast<int>(t * 32767.0f);
}

// Levinson-Durbin; a[1..order], a[0] = 1.
void Lpc(const float* r, float* a, int order) {
  float err = r[0];
  a[0] = 1.0f;
  for (int i = 1; i <= order; ++i) a[i] = 0.0f;
  for (int i = 1; i <= order; ++i) {
    float acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    float k = err > 0.0f ? -acc / err : 0.0f;
    float tmp[kOrder + 1];
    for (int j = 1; j < i; ++j) tmp[j] = a[j] + k * a[i - j];
    for (int j = 1; j < i; ++j) a[j] = tmp[j];
    a[i] = k;
    err *= (1.0f - k * k);
    if (err <= 0.0f) break;
  }
}

float NormCorr(const float* x, int n, int lag) {
  float xy = 0.0f, xx = 0.0f, yy = 0.0f;
  for (int i = 0; i < n; ++i) {
    xy += x[i] * x[i - lag];
    xx += x[i] * x[i];
    yy += x[i - lag] * x[i - lag];
  }
  float d = sqrtf(xx * yy);
  return d > 0.0f ? xy / d : 0.0f;
}

constexpr int kLowPassTaps = 31;

// Windowed-sinc low-pass, 1 kHz at 16 kHz.
struct LowPass {
  float h[kLowPassTaps];
  LowPass() {
    for (int k = 0; k < kLowPassTaps; ++k) {
      double m = k - (kLowPassTaps - 1) / 2.0;
      double fc = 1000.0 / kRate;
      double sinc = m == 0 ? 2 * fc : sin(2 * M_PI * fc * m) / (M_PI * m);
      double w = 0.54 - 0.46 * cos(2 * M_PI * k / (kLowPassTaps - 1));
      h[k] = static_cast<float>(sinc * w);
    }
  }
};

// Lag search on the residual: a coarse pass at 4 kHz over the whole frame picks the shortest lag
// near the best correlation (no octave jumps), a fine pass at 16 kHz places it per subframe.
// Returns the voicing strength; lags are written for both subframes.
float PitchSearch(const float* white, float threshold, int prev_lag, int lags[2]) {
  // 4 kHz low-passed copy of the whitened buffer.
  // Below 1 kHz the harmonics of voiced speech stand out of broadband noise even after the
  // whitening, so the search runs on a low-passed copy decimated to 4 kHz.
  static const LowPass kLowPass;
  float dec[kWhitenLength / 4];
  for (int i = 0; i < kWhitenLength / 4; ++i) {
    float acc = 0.0f;
    for (int k = 0; k < kLowPassTaps; ++k) {
      int j = 4 * i + 3 - k;
      if (j >= 0) acc += kLowPass.h[k] * white[j];
    }
    dec[i] = acc;
  }
  // The frame, the look-ahead and as much of the past as the longest lag leaves.
  const int start = kMaxLag / 4;
  const int n = kWhitenLength / 4 - start;
  float corr[kMaxLag / 4 + 1];
  float best = -1.0f;
  for (int lag = kMinLag / 4; lag <= kMaxLag / 4; ++lag) {
    corr[lag] = NormCorr(dec + start, n, lag);
    if (corr[lag] > best) best = corr[lag];
  }
  int coarse = 0;
  for (int lag = kMinLag / 4; lag <= kMaxLag / 4; ++lag) {
    bool peak = (lag == kMinLag / 4 || corr[lag] >= corr[lag - 1]) && (lag == kMaxLag / 4 || corr[lag] >= corr[lag + 1]);
    // A lag close to the previous one wins a tie.
    float bias = (prev_lag > 0 && abs(4 * lag - prev_lag) < 16) ? 0.03f : 0.0f;
    if (peak && corr[lag] + bias >= kFirstThreshold * best) {
      coarse = lag;
      break;
    }
  }
  if (coarse == 0) coarse = kMinLag / 4;
  float strength = corr[coarse];
  for (int sf = 0; sf < 2; ++sf) {
    const float* x = white + kFrameInWhite + sf * (kBlock / 2);
    int best_lag = 4 * coarse;
    float best_c = -2.0f;
    for (int lag = 4 * coarse - 4; lag <= 4 * coarse + 4; ++lag) {
      if (lag < kMinLag || lag > kMaxLag) continue;
      float c = NormCorr(x, kBlock / 2, lag);
      if (c > best_c) {
        best_c = c;
        best_lag = lag;
      }
    }
    lags[sf] = best_lag;
  }
  (void)threshold;
  return strength;
}

}  // namespace

void AgcVoiceDetector_Init(AgcVoiceDetector* vd) {
  memset(vd, 0, sizeof(*vd));
  static const float kEdges[kVoiceBands + 1] = {100.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f};
  static const float kBias[kVoiceBands] = {50.0f, 25.0f, 16.0f, 12.0f};
  for (int b = 0; b < kVoiceBands; ++b) {
    DesignBand(&vd->vad.filters[b], kEdges[b], kEdges[b + 1]);
    vd->vad.bias[b] = kBias[b];
    vd->vad.noise[b] = 100.0f * kBias[b];
  }
  vd->vad.counter = 15;
  vd->vad.smoothed_snr = 100.0f * 256.0f;
}

float AgcVoiceDetector_Process(AgcVoiceDetector* vd, const int16_t* samples) {
  // Newest 160 samples at the end: frame and look-ahead are contiguous.
  memmove(vd->history, vd->history + kBlock, sizeof(float) * (kVoiceHistory - kBlock));
  float* in = vd->history + kVoiceHistory - kBlock;
  for (int i = 0; i < kBlock; ++i) in[i] = samples[i];

  int sa = 0;
  int tilt = 0;
  RunVad(&vd->vad, in, &sa, &tilt);
  vd->speech_activity = sa;
  vd->tilt = tilt;
  float t = 0.596f - 0.1f * sa / 256.0f - 0.15f * (vd->prev_voiced ? 1.0f : 0.0f) - 0.1f * tilt / 32768.0f;
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;

  // LPC over the tapered window.
  float w[kLpcLength];
  for (int i = 0; i < kLpcLength; ++i) {
    float g = 1.0f;
    if (i < kTaper) g = sinf(static_cast<float>(M_PI) * 0.5f * (i + 0.5f) / kTaper);
    if (i >= kLpcLength - kTaper) g = sinf(static_cast<float>(M_PI) * 0.5f * (kLpcLength - i - 0.5f) / kTaper);
    w[i] = g * vd->history[kLpcStart + i];
  }
  float r[kOrder + 1];
  for (int k = 0; k <= kOrder; ++k) {
    float acc = 0.0f;
    for (int i = k; i < kLpcLength; ++i) acc += w[i] * w[i - k];
    r[k] = acc;
  }
  r[0] = r[0] * 1.001f + 1.0f;
  float a[kOrder + 1];
  Lpc(r, a, kOrder);
  float g = 1.0f;
  for (int k = 1; k <= kOrder; ++k) {
    g *= 0.99f;
    a[k] *= g;
  }
  float white[kWhitenLength];
  const float* x = vd->history + kWhitenStart;
  for (int i = 0; i < kOrder; ++i) white[i] = 0.0f;
  for (int i = kOrder; i < kWhitenLength; ++i) {
    float acc = x[i];
    for (int k = 1; k <= kOrder; ++k) acc += a[k] * x[i - k];
    white[i] = acc;
  }

  int lags[2] = {0, 0};
  float strength = PitchSearch(white, t, 10 * vd->contour_index, lags);
  vd->correlation = strength;
  int voiced = strength > t ? 1 : 0;
  vd->prev_voiced = voiced;
  vd->contour_index = 0;
  return voiced ? static_cast<float>(lags[0]) / 16.0f : 0.0f;
}
