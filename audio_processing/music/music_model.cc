#include "audio_processing/music/music_model.h"

#include <string.h>

// The models are small and hand-set rather than trained (fitted by hand to synthetic voices,
// voices in noise, chords, tunes and noise): eight dense units carry a score of tonality and
// activity less spectral variability and stationarity (sustained tones that do not pause; speech
// changes its spectral envelope from syllable to syllable even when a voice is as tonal as a tune,
// and steady noise under a voice is stationary but not tonal), eight more a constant that holds
// the recurrent update gate open by a fixed amount, so the recurrent units smooth the score over a
// few frames; the output unit reads that smoothed score. Model 1 (the gain control's) smooths longer.
namespace {

constexpr int kScoreUnits = 8;
constexpr int kConstUnits = 8;
constexpr int kOutUnits = 4;

struct Variant {
  int8_t tonality_weight;
  int8_t activity_weight;
  int8_t stationarity_weight;
  int8_t variability_weight;
  int8_t score_bias;
  int8_t update_bias;   // with two constant inputs: sigmoid((2 * 0.758 * 127 + bias) / 128)
  int8_t candidate_bias;
  int8_t out_bias;
};

constexpr Variant kVariants[2] = {
    {127, 64, -64, -127, -64, 0, 0, 0},
    {127, 64, -64, -127, -64, 64, 0, 0},
};

struct Builder {
  MusicModel m;
  explicit Builder(int variant) {
    memset(&m, 0, sizeof(m));
    const Variant& v = kVariants[variant];
    for (int i = 0; i < kScoreUnits; ++i) {
      m.dense_bias[i] = v.score_bias;
      m.dense_weights[kFeatureTonality * kMusicDense + i] = v.tonality_weight;
      m.dense_weights[kFeatureActivity * kMusicDense + i] = v.activity_weight;
      m.dense_weights[kFeatureStationarity * kMusicDense + i] = v.stationarity_weight;
      m.dense_weights[kFeatureVariability * kMusicDense + i] = v.variability_weight;
    }
    for (int i = kScoreUnits; i < kScoreUnits + kConstUnits; ++i) m.dense_bias[i] = 127;
    const int stride = 3 * kMusicUnits;
    for (int u = 0; u < kMusicUnits; ++u) {
      m.gru_bias[u] = v.update_bias;
      m.gru_bias[kMusicUnits + u] = 127;
      m.gru_bias[2 * kMusicUnits + u] = v.candidate_bias;
      for (int j = kScoreUnits; j < kScoreUnits + 2; ++j) m.gru_input[j * stride + u] = 127;
      for (int j = 0; j < kScoreUnits; ++j) m.gru_input[j * stride + 2 * kMusicUnits + u] = 127;
    }
    m.out_bias[0] = v.out_bias;
    for (int u = 0; u < kOutUnits; ++u) m.out_weights[u] = 127;
  }
};

}  // namespace

const MusicModel& MusicModelFor(int model_flag) {
  static const Builder model0(0);
  static const Builder model1(1);
  return model_flag == 1 ? model1.m : model0.m;
}
