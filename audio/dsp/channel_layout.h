// Moving between interleaved stereo and separate planes.
#pragma once

#include <stdint.h>

// x < y: the interleaved stereo block a of n samples is split into out1 (even samples) and out2
// (odd samples). Otherwise planes a and b (n / 2 samples each) are interleaved into out1.
void ConvertInterleave(int x, int y, int n, const int16_t* a, const int16_t* b, int16_t* out1, int16_t* out2);
// Sample j of frame i goes to planes[j][i], for total / channels frames. Returns the position
// after the frames read.
const int16_t* DeinterleaveChannels(const int16_t* interleaved, int total, int16_t* const* planes, int channels);
