// Sample-rate converter of one continuous 16-bit signal (one per path and channel).
#pragma once

#include <stdint.h>

struct ApmResampler;

ApmResampler* ApmResampler_Create();
void ApmResampler_Free(ApmResampler* resampler);
// 0, or -1 for a rate outside 8000..192000 Hz.
int ApmResampler_Init(ApmResampler* resampler, int in_rate, int out_rate);
// Writes in_length x out_rate / in_rate samples; out may equal in (at most 1922 samples then).
// 0, or -1 when the resampler was not initialised.
int ApmResampler_Process(ApmResampler* resampler, int16_t* out, const int16_t* in, int in_length);

constexpr int kApmResamplerMaxInPlace = 1922;
