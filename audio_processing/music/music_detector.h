// Music/speech analysis of 10 ms blocks of 16-bit mono audio: tonality and spectral features of
// 20 ms frames at 24 kHz, a small recurrent network per frame, and a held music decision.
#pragma once

#include <stdint.h>

constexpr int kMusicBands = 19;

// One analysed frame; the record handed back to the caller has the same layout.
struct MusicInfo {
  int valid;
  float tonality;
  float tonality_slope;
  float noisiness;
  float activity;
  float music_prob0;  // network output of model 0
  float music_prob1;  // network output of model 1
  float max_music_prob;
  float reserved_float;
  int bandwidth;
  float activity_probability;
  float max_pitch_ratio;
  uint8_t leak_boost[kMusicBands];  // Q6
  int reserved;
  int music_held;  // the music decision: music now, or within the hold
  int music_now;
};

struct MusicDetector;

// model_flag 0: the pipeline's model, which decides music; 1: the gain control's model, whose
// per-frame probability is read on its own. Null when memory is short.
MusicDetector* MusicDetector_Create(int sample_rate, int model_flag);
void MusicDetector_Release(MusicDetector* detector);
// One block of analysis_length samples (frame_length must match) at sample_rate (16000, 24000 or
// 48000; other rates feed nothing and the decision runs on what was analysed). 0, or -1 for bad
// arguments.
int MusicDetector_Analyse(MusicDetector* detector, const int16_t* samples, int analysis_length, int frame_length,
                          int sample_rate, MusicInfo* info);
// Frames analysed so far.
int MusicDetector_FrameCount(const MusicDetector* detector);
