/*
 * Removes a slowly tracked mean from audio blocks and runs two fixed-point recursive filters. Each
 * routine reads its state from the caller's record and writes it back, so blocks of one stream
 * must go through the same record in order. The filters use wrapping 32-bit sums, and only the
 * 16-bit outputs are saturated.
 */
#include "audio_processing/common/filter_sections.h"

namespace {

// The range is tested before the cast, because converting a float outside the target range is
// undefined. The fraction is dropped towards zero: 1.9 gives 1 and -1.9 gives -1.
int16_t SaturateTruncate(float v) {
  if (v < -32768.0f) return -32768;
  if (v >= 32767.0f) return 32767;
  return static_cast<int16_t>(v);
}

int32_t Shl(int32_t v, int bits) { return static_cast<int32_t>(static_cast<uint32_t>(v) << bits); }

}  // namespace

// The means are left alone, so a new stream also needs DcRemover_Reset.
void DcRemover_Setup(DcRemover* dc, int channels, int sample_rate) {
  dc->channels = channels;
  dc->sample_rate = sample_rate;
}

void DcRemover_Reset(DcRemover* dc) {
  dc->mean[0] = 0.0f;
  dc->mean[1] = 0.0f;
}

void DcRemover_Process(DcRemover* dc, const int16_t* in, int n, int16_t* out) {
  // Two samples are the least for which n - 1 can divide. A block that fits neither branch leaves
  // both out and the means untouched.
  if (dc->channels == 1 && n >= 2) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += in[i];
    float m0 = dc->mean[0];
    // From a mean of 0, eleven samples of 100 give m1 = 10 and a slope of 1 per sample, so the
    // output runs 100, 99, down to 90. The next block starts its glide at 10, without a step.
    float m1 = 0.1f * (sum / n) + 0.9f * m0;
    dc->mean[0] = m1;
    float d = (m1 - m0) / (n - 1);
    for (int i = 0; i < n; ++i) out[i] = SaturateTruncate(in[i] - (m0 + d * i));
  } else if (dc->channels == 2 && n >= 4) {
    int frames = n / 2;
    for (int c = 0; c < 2; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < frames; ++k) sum += in[2 * k + c];
      float m0 = dc->mean[c];
      float m1 = 0.1f * (sum / frames) + 0.9f * m0;
      dc->mean[c] = m1;
      // Positions count interleaved samples, so with an even n the last frame sits at n - 2 and
      // reaches the new mean.
      float d = (m1 - m0) / (n - 2);
      for (int k = 0; k < frames; ++k) out[2 * k + c] = SaturateTruncate(in[2 * k + c] - (m0 + d * (2 * k)));
    }
  }
}

void DcRemover_ProcessFloat(DcRemover* dc, const float* in, int n, float* out) {
  if (dc->channels == 1 && n >= 2) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += in[i];
    float old_mean = dc->mean[0];
    float new_mean = 0.1f * (sum / n) + 0.9f * old_mean;
    dc->mean[0] = new_mean;
    for (int i = 0; i < n; ++i) out[i] = in[i] - (old_mean + (new_mean - old_mean) * i / (n - 1));
  } else if (dc->channels == 2 && n >= 4) {
    int frames = n / 2;
    for (int c = 0; c < 2; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < frames; ++k) sum += in[2 * k + c];
      float old_mean = dc->mean[c];
      float new_mean = 0.1f * (sum / frames) + 0.9f * old_mean;
      dc->mean[c] = new_mean;
      for (int m = c; m < n; m += 2) {
        int pos = m - c;
        out[m] = in[m] - (old_mean + (new_mean - old_mean) * pos / (n - 2));
      }
    }
  }
}

void Ar2_Step(Ar2State* state, int32_t* out, const int16_t* in, const int16_t a[2], int n) {
  for (int k = 0; k < n; ++k) {
    int32_t y = static_cast<int32_t>(static_cast<uint32_t>(state->s[0]) + static_cast<uint32_t>(Shl(in[k], 8)));
    out[k] = y;
    // s[0] takes the old s[1], so it has to be updated first. The shift by 2 and the 16 bits
    // dropped by Smlawb amount to a division by 16384, the one of Q14.
    state->s[0] = Smlawb(state->s[1], Shl(y, 2), a[0]);
    state->s[1] = Smulwb(Shl(y, 2), a[1]);
  }
}

void Arma4_Step(Arma4State* state, int16_t* out, const int16_t* in, const int16_t c[7], int n) {
  int32_t* s = state->s;
  for (int k = 0; k < n; ++k) {
    int32_t in8 = Shl(in[k], 8);
    // Two second-order sections in a row: o1 leaves the first and feeds the second, which gives
    // o2. The state is kept in Q6, hence the shift by 2 to meet the Q8 signal.
    int32_t o1 = static_cast<int32_t>(static_cast<uint32_t>(in8) + static_cast<uint32_t>(Shl(s[0], 2)));
    int32_t o2 = static_cast<int32_t>(static_cast<uint32_t>(o1) + static_cast<uint32_t>(Shl(s[2], 2)));
    int32_t s0 = Smlawb(Smlawb(s[1], in8, c[0]), o1, c[2]);
    int32_t s2 = Smlawb(Smlawb(s[3], o1, c[1]), o2, c[4]);
    int32_t s1 = Smlawb(in8 >> 2, o1, c[3]);
    int32_t s3 = Smlawb(o1 >> 2, o2, c[5]);
    s[0] = s0;
    s[1] = s1;
    s[2] = s2;
    s[3] = s3;
    // Smulwb takes c[6] as a fraction of 65536: with o2 = 25600 (100 in Q8) and c[6] = 16384 it
    // gives 6400, and the rounded shift gives 25.
    int32_t v = (Smulwb(o2, c[6]) + 128) >> 8;
    out[k] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
  }
}
