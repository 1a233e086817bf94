// Weights of the music networks: dense 25 -> 32 (tanh), gated recurrent 32 -> 24, dense 24 -> 1
// (sigmoid); 8-bit values scaled by 1/128.
#pragma once

#include <stdint.h>

constexpr int kMusicFeatures = 25;
constexpr int kMusicDense = 32;
constexpr int kMusicUnits = 24;

struct MusicModel {
  int8_t dense_bias[kMusicDense];
  int8_t dense_weights[kMusicFeatures * kMusicDense];
  int8_t gru_bias[3 * kMusicUnits];
  int8_t gru_input[kMusicDense * 3 * kMusicUnits];
  int8_t gru_recurrent[kMusicUnits * 3 * kMusicUnits];
  int8_t out_bias[1];
  int8_t out_weights[kMusicUnits];
};

// Model 0 decides music for the pipeline; model 1 is the gain control's.
const MusicModel& MusicModelFor(int model_flag);

// Feature slots the models read.
constexpr int kFeatureVariability = 18;
constexpr int kFeatureTonality = 19;
constexpr int kFeatureActivity = 20;
constexpr int kFeatureStationarity = 21;

// The activations of the networks: tanh from a table of 0.04 steps, sigmoid through it.
float MusicTanh(float x);
float MusicSigmoid(float x);
