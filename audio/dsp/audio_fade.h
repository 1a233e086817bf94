// A gain table for linear or sine fade-ins and fade-outs of 16-bit samples.
#pragma once

#include <stdint.h>

enum AudioFadeType {
  kAudioFadeLinearIn = 0,
  kAudioFadeLinearOut = 1,
  kAudioFadeSineIn = 2,
  kAudioFadeSineOut = 3,
};

constexpr int kAudioFadeMaxLength = 192000;

struct AudioFade {
  int32_t requested_length;
  int32_t active;
  // Table length n.
  int32_t length;
  double step;
  int32_t position;
  int32_t type;
  double* table;
  // Doubles the table has room for; a re-arm within it allocates nothing.
  int32_t capacity;
};

// A zeroed, unarmed fade; nullptr when memory runs out.
AudioFade* AudioFade_Create();
// -1 without a fade; an unknown type: 0 and nothing changes; a length <= 0 or above 192000, or a
// scale <= 0: -2. Otherwise a table of (int)(length * scale) gains from position 0 (-3 when the
// table cannot be allocated); 0.
int AudioFade_Init(AudioFade* fade, int length, int type, double scale);
// -1 without a fade. Once the table is used up the input passes unchanged and 1 is returned;
// otherwise 0. input and output may be the same buffer.
int AudioFade_Apply(AudioFade* fade, const int16_t* input, int count, int16_t* output);
void AudioFade_Free(AudioFade* fade);
