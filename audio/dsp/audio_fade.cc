/*
 * Scales 16-bit samples by a precomputed gain table, one entry per sample. Init builds the table
 * and rewinds the position; each Apply continues where the last one stopped, so a fade can span
 * many blocks. Past the last entry samples pass at full level, even after a fade-out.
 */
#include "audio/dsp/audio_fade.h"

#include <math.h>
#include <string.h>

#include <new>

AudioFade* AudioFade_Create() { return new (std::nothrow) AudioFade(); }

int AudioFade_Init(AudioFade* fade, int length, int type, double scale) {
  if (!fade) return -1;
  if (type < kAudioFadeLinearIn || type > kAudioFadeSineOut) return 0;
  // The negated comparison also refuses a NaN scale.
  if (length <= 0 || length > kAudioFadeMaxLength || !(scale > 0)) return -2;
  double scaled = length * scale;
  // A scale far above 1 would ask for a table beyond any fade the channels make.
  if (scaled > 2147483647.0) return -2;
  // This can be 0, as for length 100 and scale 0.001; Apply then copies from the first call.
  const int n = static_cast<int>(scaled);
  if (n > fade->capacity) {
    // Allocating before freeing the old table leaves the previous fade intact on failure.
    auto* table = new (std::nothrow) double[n];
    if (!table) return -3;
    delete[] fade->table;
    fade->table = table;
    fade->capacity = n;
  }
  fade->requested_length = length;
  fade->active = 1;
  fade->length = n;
  fade->position = 0;
  fade->type = type;
  const bool sine = type == kAudioFadeSineIn || type == kAudioFadeSineOut;
  fade->step = n > 0 ? (sine ? (M_PI / 2) / n : 1.0 / n) : 0.0;
  for (int i = 0; i < n; ++i) {
    switch (type) {
      case kAudioFadeLinearIn:
        fade->table[i] = static_cast<double>(i) / n;
        break;
      case kAudioFadeLinearOut:
        // With n = 4 the gains are 0.75, 0.5, 0.25 and 0.
        fade->table[i] = static_cast<double>(n - 1 - i) / n;
        break;
      case kAudioFadeSineIn:
        fade->table[i] = sin(i * (M_PI / 2) / n);
        break;
      default:
        fade->table[i] = sin((n - 1 - i) * (M_PI / 2) / n);
        break;
    }
  }
  return 0;
}

int AudioFade_Apply(AudioFade* fade, const int16_t* input, int count, int16_t* output) {
  if (!fade) return -1;
  if (count <= 0) return fade->position >= fade->length ? 1 : 0;
  if (!input || !output) return -1;
  if (fade->position >= fade->length) {
    if (input != output) memmove(output, input, static_cast<size_t>(count) * sizeof(int16_t));
    return 1;
  }
  int i = 0;
  // The block that uses up the table still returns 0; the next call returns 1.
  for (; i < count && fade->position < fade->length; ++i, ++fade->position) {
    output[i] = static_cast<int16_t>(input[i] * fade->table[fade->position]);
  }
  if (i < count && input != output) {
    memmove(output + i, input + i, static_cast<size_t>(count - i) * sizeof(int16_t));
  }
  return 0;
}

void AudioFade_Free(AudioFade* fade) {
  if (!fade) return;
  delete[] fade->table;
  delete fade;
}
