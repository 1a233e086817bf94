// Sample conversions and the clock shared by the voice-processing stages.
#pragma once

#include <stdint.h>

// Saturates to -32768..32767, otherwise truncates toward zero.
inline int16_t FloatToS16(float v) {
  if (v != v) return 0;  // a stage that diverged must not make the conversion undefined
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  return static_cast<int16_t>(v);
}

void FloatToS16Block(const float* in, int count, int16_t* out);
void S16ToFloatBlock(const int16_t* in, int count, float* out);

// Microseconds of the monotonic clock.
int64_t ApmNowMicros();
