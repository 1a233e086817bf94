// Voice score of the gain control: a four-band activity detector steers the voicing threshold of
// a pitch analysis on the whitened signal. One 10 ms block of 160 samples at 16 kHz per call.
#pragma once

#include <stdint.h>

constexpr int kVoiceBands = 4;
constexpr int kVoiceHistory = 672;  // 320 before the frame, 160 of frame, 32 after, and 160 for the LPC

struct BandFilter {
  float b0, b2, a1, a2;  // band-pass biquad, b1 = 0
  float x1, x2, y1, y2;
};

struct FourBandVad {
  BandFilter filters[kVoiceBands];
  float bias[kVoiceBands];
  float noise[kVoiceBands];
  int counter;          // blocks of fast noise learning left
  float smoothed_snr;   // Q8, dB
};

struct AgcVoiceDetector {
  FourBandVad vad;
  float history[kVoiceHistory];
  int prev_voiced;
  int contour_index;
  int speech_activity;  // Q8 of the last block
  int tilt;             // Q15 of the last block
  float correlation;    // voicing strength of the last block
};

void AgcVoiceDetector_Init(AgcVoiceDetector* vd);
// Pitch period in ms of the block's first half, 0 when unvoiced.
float AgcVoiceDetector_Process(AgcVoiceDetector* vd, const int16_t* samples);
