// Sample-rate converter of one continuous 16-bit signal (one per path and channel): a
// fixed-point polyphase design. Rates above 48 kHz pass a 2x or 4x all-pass pre-downsampler or
// post-upsampler around the core; the core copies, doubles with a high-quality all-pass
// half-band, low-passes (AR2 pre-filter and a long linear-phase polyphase FIR) and decimates, or
// interpolates with a 6-tap fractional kernel after an ARMA4 low-pass (for 44.1 and 22.05 to
// 16 kHz a linear-phase FIR low-pass) or a 2x up stage. Filter history carries over between calls.
#pragma once

#include <stdint.h>

struct ApmResampler;

ApmResampler* ApmResampler_Create();
void ApmResampler_Free(ApmResampler* resampler);
// 0, or -1 for a rate outside 8000..192000 Hz.
int ApmResampler_Init(ApmResampler* resampler, int in_rate, int out_rate);
// Writes in_length x out_rate / in_rate samples for whole 10 ms steps (the count is cumulative
// for other lengths); out may equal in (at most 1922 samples then). 0, or -1 when the resampler
// was not initialised or an in-place call is longer than the scratch area.
int ApmResampler_Process(ApmResampler* resampler, int16_t* out, const int16_t* in, int in_length);

constexpr int kApmResamplerMaxInPlace = 1922;

enum ApmResamplerCore {
  kApmRsCopy = 0,
  kApmRsUp2 = 1,     // 2x up, high quality
  kApmRsIirFir = 2,  // ARMA4 or 2x up, then fractional interpolation
  kApmRsDownFir = 3, // AR2 and polyphase FIR
};

// Which stages init chose, for tests and logs.
struct ApmResamplerLayout {
  int core;
  int n_pre;          // 0 none, 1 2x, 2 4x
  int n_post;
  int core_batch;     // input samples per core call
  int pre_post_batch; // input samples per pre/post loop step (0 without such a stage)
  int up2;            // IIR/FIR: doubling first (by zeros in front of a FIR low-pass)
  int up2_high_quality;
  int down2;          // down FIR: 2x down first
  int phases;         // down FIR phases
  int table;          // down FIR: numerator over denominator as 100 x L + M (304 for 3/4);
                      // ARMA4: the ratio's numerator over 441 (80..320); else 0
  uint32_t ratio_q16;     // pre/post loop output over input
  uint32_t core_ratio_q16; // core input over output
};
int ApmResampler_GetLayout(const ApmResampler* resampler, ApmResamplerLayout* layout);
