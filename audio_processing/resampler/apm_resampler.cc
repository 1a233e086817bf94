#include "audio_processing/resampler/apm_resampler.h"

#include <stdlib.h>
#include <string.h>

// Linear interpolation between neighbouring input samples, carrying the last sample of each call
// into the next. The polyphase design replaces it behind the same interface.
struct ApmResampler {
  int in_rate;
  int out_rate;
  int initialised;
  int16_t last;
  int16_t scratch[kApmResamplerMaxInPlace];
};

ApmResampler* ApmResampler_Create() { return static_cast<ApmResampler*>(calloc(1, sizeof(ApmResampler))); }

void ApmResampler_Free(ApmResampler* resampler) { free(resampler); }

int ApmResampler_Init(ApmResampler* resampler, int in_rate, int out_rate) {
  if (!resampler) return -1;
  memset(resampler, 0, sizeof(*resampler));
  if (in_rate < 8000 || in_rate > 192000 || out_rate < 8000 || out_rate > 192000) return -1;
  resampler->in_rate = in_rate;
  resampler->out_rate = out_rate;
  resampler->initialised = 1;
  return 0;
}

int ApmResampler_Process(ApmResampler* r, int16_t* out, const int16_t* in, int in_length) {
  if (!r || !r->initialised || in_length < 0) return -1;
  if (out == in) {
    if (in_length > kApmResamplerMaxInPlace) return -1;
    memcpy(r->scratch, in, sizeof(int16_t) * static_cast<size_t>(in_length));
    in = r->scratch;
  }
  int64_t out_length = static_cast<int64_t>(in_length) * r->out_rate / r->in_rate;
  if (r->in_rate == r->out_rate) {
    if (out != in) memmove(out, in, sizeof(int16_t) * static_cast<size_t>(in_length));
  } else {
    for (int64_t j = 0; j < out_length; ++j) {
      // Position of output j in input samples, one sample behind so that the previous call's last
      // sample joins the two calls.
      int64_t num = j * r->in_rate;
      int64_t i = num / r->out_rate;
      int64_t frac = num % r->out_rate;
      int32_t a = i == 0 ? r->last : in[i - 1];
      int32_t b = in[i];
      out[j] = static_cast<int16_t>(a + (b - a) * frac / r->out_rate);
    }
  }
  if (in_length > 0) r->last = in[in_length - 1];
  return 0;
}
