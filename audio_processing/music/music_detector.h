// Music/speech analysis of 10 ms blocks of 16-bit mono audio.
#pragma once

#include <stdint.h>

struct MusicDetector;

struct MusicInfo {
  int music_now;
  int music_held;  // music now, or music seen within the hold time
};

// model_flag selects the model variant of the owner.
MusicDetector* MusicDetector_Create(int sample_rate, int model_flag);
void MusicDetector_Release(MusicDetector* detector);
int MusicDetector_Analyse(MusicDetector* detector, const int16_t* samples, int analysis_length, int frame_length,
                          int sample_rate, MusicInfo* info);
