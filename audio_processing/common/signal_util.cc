/*
 * Converts sample blocks between float and 16-bit without scaling, so both forms span
 * -32768..32767, and reads a monotonic clock in microseconds.
 */
#include "audio_processing/common/signal_util.h"

#include <time.h>

void FloatToS16Block(const float* in, int count, int16_t* out) {
  for (int i = 0; i < count; ++i) out[i] = FloatToS16(in[i]);
}

void S16ToFloatBlock(const int16_t* in, int count, float* out) {
  for (int i = 0; i < count; ++i) out[i] = in[i];
}

int64_t ApmNowMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
