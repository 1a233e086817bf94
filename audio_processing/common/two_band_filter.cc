/*
 * Splits 16-bit audio into a low and a high half-rate band and joins them again. Even and odd
 * samples pass separate all-pass cascades, whose sum gives the low band and whose difference gives
 * the high band; synthesis recovers the two halves and interleaves them. Filter memory lives in
 * the caller's states, so each stream needs its own pair for each direction.
 */
#include "audio_processing/common/two_band_filter.h"

#include <limits>

namespace {

const uint16_t kSetA[3] = {6418, 36982, 57261};
const uint16_t kSetB[3] = {21333, 49062, 63010};

// Floor of c * d / 65536, built from the halves of d: c = 36982 and d = -1 give -36982 + 36981 =
// -1.
int32_t Mul(uint16_t c, int32_t d) {
  int64_t high = static_cast<int64_t>(c) * (d >> 16);
  uint32_t low = (static_cast<uint32_t>(c) * (static_cast<uint32_t>(d) & 0xFFFFu)) >> 16;
  return static_cast<int32_t>(static_cast<uint32_t>(high) + low);
}

int32_t SubSat(int32_t a, int32_t b) {
  int64_t d = static_cast<int64_t>(a) - b;
  if (d > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (d < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

// Unsigned arithmetic makes an overflow wrap instead of being undefined.
int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// One first-order section from src into dst; s_in keeps the last input, s_out the last output.
void Section(const int32_t* src, int32_t* dst, int n, uint16_t c, int32_t* s_in, int32_t* s_out) {
  // src and dst must be different arrays, because src[k - 1] is still needed after dst[k - 1] is
  // written.
  dst[0] = Add(*s_in, Mul(c, SubSat(src[0], *s_out)));
  for (int k = 1; k < n; ++k) dst[k] = Add(src[k - 1], Mul(c, SubSat(src[k], dst[k - 1])));
  *s_in = src[n - 1];
  *s_out = dst[n - 1];
}

// x is used as scratch; the result is in y.
void AllPassCascade(int32_t* x, int32_t* y, int n, const uint16_t* c, TwoBandState* st) {
  Section(x, y, n, c[0], &st->s[0], &st->s[1]);
  Section(y, x, n, c[1], &st->s[2], &st->s[3]);
  Section(x, y, n, c[2], &st->s[4], &st->s[5]);
}

int16_t Sat16(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

void TwoBand_Analysis(const int16_t* in, int n, int16_t* low, int16_t* high, TwoBandState* state1,
                      TwoBandState* state2) {
  if (n <= 0 || n > kTwoBandMaxHalf) return;
  int32_t odd[kTwoBandMaxHalf], even[kTwoBandMaxHalf], a[kTwoBandMaxHalf], b[kTwoBandMaxHalf];
  for (int i = 0; i < n; ++i) {
    even[i] = static_cast<int32_t>(in[2 * i]) * 1024;
    odd[i] = static_cast<int32_t>(in[2 * i + 1]) * 1024;
  }
  AllPassCascade(odd, a, n, kSetA, state1);
  AllPassCascade(even, b, n, kSetB, state2);
  for (int i = 0; i < n; ++i) {
    // One rounded shift halves the sum and removes the 1024 scale: a = b = 1024000 gives low 1000
    // and high 0.
    low[i] = Sat16((a[i] + b[i] + 1024) >> 11);
    high[i] = Sat16((a[i] - b[i] + 1024) >> 11);
  }
}

void TwoBand_Synthesis(const int16_t* low, const int16_t* high, int n, int16_t* out, TwoBandState* state1,
                       TwoBandState* state2) {
  if (n <= 0 || n > kTwoBandMaxHalf) return;
  int32_t u[kTwoBandMaxHalf], v[kTwoBandMaxHalf], uo[kTwoBandMaxHalf], vo[kTwoBandMaxHalf];
  for (int i = 0; i < n; ++i) {
    u[i] = (static_cast<int32_t>(low[i]) + high[i]) * 1024;
    v[i] = (static_cast<int32_t>(low[i]) - high[i]) * 1024;
  }
  // The coefficient sets swap places against analysis, so each half has passed both sets and the
  // two stay in phase.
  AllPassCascade(u, uo, n, kSetB, state1);
  AllPassCascade(v, vo, n, kSetA, state2);
  for (int i = 0; i < n; ++i) {
    out[2 * i] = Sat16((vo[i] + 512) >> 10);
    out[2 * i + 1] = Sat16((uo[i] + 512) >> 10);
  }
}
