/*
 * Copies 16-bit samples between interleaved and planar buffers, all of them supplied by the
 * caller.
 */
#include "audio/dsp/channel_layout.h"

void ConvertInterleave(int x, int y, int n, const int16_t* a, const int16_t* b, int16_t* out1, int16_t* out2) {
  // n counts the samples of both channels, so an odd last one is ignored.
  const int frames = n / 2;
  if (x < y) {
    for (int i = 0; i < frames; ++i) {
      out1[i] = a[2 * i];
      out2[i] = a[2 * i + 1];
    }
    return;
  }
  for (int i = 0; i < frames; ++i) {
    out1[2 * i] = a[i];
    out1[2 * i + 1] = b[i];
  }
}

const int16_t* DeinterleaveChannels(const int16_t* interleaved, int total, int16_t* const* planes, int channels) {
  if (channels <= 0 || total <= 0) return interleaved;
  const int frames = total / channels;
  for (int i = 0; i < frames; ++i) {
    for (int j = 0; j < channels; ++j) planes[j][i] = interleaved[i * channels + j];
  }
  // 10 samples in 3 channels make 3 frames, so the result points at the leftover sample 9.
  return interleaved + frames * channels;
}
