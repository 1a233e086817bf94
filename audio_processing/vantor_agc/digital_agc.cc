/*
 * Fixed-point gain control for 10 ms blocks: a table built once turns the signal level into a
 * gain, and each block is scaled by gains that ramp smoothly between ten 1 ms steps.
 * DigitalAgc_CalculateGainTable must fill the table and DigitalAgc_Init the state before
 * DigitalAgc_Process runs. Far-end blocks go through DigitalAgc_AddFarend, which only updates
 * activity statistics; processing then weighs them against the near end's to decide how fast the
 * gain may recover. The lowest band alone determines the gain, which is applied to all bands.
 * Envelopes, activity statistics and the last gain carry over from block to block, so blocks must
 * arrive in order.
 */
#include "audio_processing/vantor_agc/digital_agc.h"

#include <string.h>

// Entry k = round(256 log2(1 + e^k)), Q8.
const uint16_t kAgcGenerator[128] = {
    256, 485, 786, 1126, 1484, 1849, 2217, 2586, 2955, 3324, 3693, 4063,
    4432, 4801, 5171, 5540, 5909, 6279, 6648, 7017, 7387, 7756, 8125, 8495,
    8864, 9233, 9603, 9972, 10341, 10711, 11080, 11449, 11819, 12188, 12557, 12927,
    13296, 13665, 14035, 14404, 14773, 15143, 15512, 15881, 16251, 16620, 16989, 17359,
    17728, 18097, 18466, 18836, 19205, 19574, 19944, 20313, 20682, 21052, 21421, 21790,
    22160, 22529, 22898, 23268, 23637, 24006, 24376, 24745, 25114, 25484, 25853, 26222,
    26592, 26961, 27330, 27700, 28069, 28438, 28808, 29177, 29546, 29916, 30285, 30654,
    31024, 31393, 31762, 32132, 32501, 32870, 33240, 33609, 33978, 34348, 34717, 35086,
    35456, 35825, 36194, 36564, 36933, 37302, 37672, 38041, 38410, 38780, 39149, 39518,
    39888, 40257, 40626, 40996, 41365, 41734, 42104, 42473, 42842, 43212, 43581, 43950,
    44320, 44689, 45058, 45428, 45797, 46166, 46536, 46905,
};

namespace {

constexpr int32_t kLog10 = 54426;    // log2(10), Q14
constexpr int32_t kLog10_2 = 49321;  // 10 log10(2), Q14
constexpr int32_t kLogE = 23637;     // log2(e), Q14
constexpr int32_t kLinApprox = 22817;

// __builtin_clz is undefined for zero, so zero counts as 31, the same as for 1. This also keeps
// the result a valid index into the 32-entry gain table.
int LeadingZeros(uint32_t v) { return v == 0 ? 31 : __builtin_clz(v); }

// Keeps the low 32 bits, giving modulo arithmetic where a plain signed overflow would be
// undefined.
int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// A positive shift multiplies, because shifting a negative number left is troublesome; a negative
// shift moves right and rounds downward, so ShiftBy(-1, -3) is still -1.
int32_t ShiftBy(int32_t v, int shift) {
  return shift >= 0 ? Wrap(static_cast<int64_t>(v) * (int64_t{1} << shift)) : (v >> -shift);
}

int16_t Sat16(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return static_cast<int16_t>(v);
}

// Half-band decimator: two all-pass branches of three first-order sections (Q16 coefficients).
void Downsample(const int16_t* in, int n, int16_t* out, int32_t* state) {
  static const uint16_t kA1[3] = {12199, 37471, 60255};
  static const uint16_t kA2[3] = {3284, 24441, 49528};
  for (int i = 0; i < n / 2; ++i) {
    // Branch 1 takes the first sample of each pair.
    int32_t x = in[2 * i] * 1024;
    int32_t y;
    // Each section computes y = previous input + coefficient * (x - previous output). The product
    // is split into high and low halves of d. One state word serves two neighbours: state[1] is
    // the last output of section one and the last input of section two, so it has to be read here
    // before section two overwrites it.
    int64_t d = x - state[1];
    y = Wrap(state[0] + ((d >> 16) * kA1[0]) + (((d & 0xFFFF) * kA1[0]) >> 16));
    state[0] = x;
    x = y;
    d = x - state[2];
    y = Wrap(state[1] + ((d >> 16) * kA1[1]) + (((d & 0xFFFF) * kA1[1]) >> 16));
    state[1] = x;
    x = y;
    d = x - state[3];
    y = Wrap(state[2] + ((d >> 16) * kA1[2]) + (((d & 0xFFFF) * kA1[2]) >> 16));
    state[2] = x;
    state[3] = y;
    int32_t out1 = y;

    x = in[2 * i + 1] * 1024;
    d = x - state[5];
    y = Wrap(state[4] + ((d >> 16) * kA2[0]) + (((d & 0xFFFF) * kA2[0]) >> 16));
    state[4] = x;
    x = y;
    d = x - state[6];
    y = Wrap(state[5] + ((d >> 16) * kA2[1]) + (((d & 0xFFFF) * kA2[1]) >> 16));
    state[5] = x;
    x = y;
    d = x - state[7];
    y = Wrap(state[6] + ((d >> 16) * kA2[2]) + (((d & 0xFFFF) * kA2[2]) >> 16));
    state[6] = x;
    state[7] = y;
    int32_t out2 = y;

    // Inputs were scaled by 1024 and two branches are added, so a shift by 11 yields their
    // average; 1024 rounds it. A steady input therefore settles at the same value.
    out[i] = Sat16(static_cast<int32_t>((static_cast<int64_t>(out1) + out2 + 1024) >> 11));
  }
}

}  // namespace

// Number of left shifts that bring the value up to the sign bit without changing it: 1 gives 30.
// The `| 1u` keeps the count defined for -1, whose complement is zero.
int AgcNorm32(int32_t value) {
  if (value == 0) return 0;
  uint32_t a = static_cast<uint32_t>(value < 0 ? ~value : value);
  return __builtin_clz(a | 1u) - 1;
}

// The divisor is cut to 16 bits, so callers must keep it within that range. A zero divisor gives
// the largest result instead of trapping, and the quotient is rounded toward zero.
int32_t AgcDiv32By16(int32_t num, int32_t den) {
  int16_t d = static_cast<int16_t>(den);
  if (d == 0) return 2147483647;
  return num / d;
}

int16_t AgcDiv16(int32_t num, int32_t den) {
  int16_t d = static_cast<int16_t>(den);
  if (d == 0) return 32767;
  return static_cast<int16_t>(num / d);
}

// sqrt(1 + y) for the normalised value by its Taylor series in x = y / 2 (Q15), then scaled back
// by the normalisation shift.
int32_t AgcSqrt(int32_t value) {
  if (value == 0) return 0;
  // Works on the magnitude, so -4 gives the same root as 4. Widening first lets the most negative
  // value be negated and then capped.
  int64_t a = value < 0 ? -static_cast<int64_t>(value) : value;
  if (a > 2147483647) a = 2147483647;
  int sh = AgcNorm32(static_cast<int32_t>(a));
  a <<= sh;
  a = a < 2147483647 - 32767 ? a + 32768 : 2147483647;
  int32_t top = static_cast<int32_t>(a >> 16);  // Q15 of the normalised value, 16384..32767
  int64_t x = (static_cast<int64_t>(top) - 32768) / 2;  // y / 2 in Q15, -8192..0
  // Powers of x in Q15.
  int64_t x2 = (x * x) >> 15;
  int64_t x3 = (x2 * x) >> 15;
  int64_t x4 = (x3 * x) >> 15;
  int64_t x5 = (x4 * x) >> 15;
  // For the value 4 the shift is 28, top is 16384 and x is -8192, so s becomes 23188. The sqrt(2)
  // step makes it 32793, and the final shift by 14 returns 2.
  int64_t s = 32768 + x - x2 / 2 + x3 / 2 - (x4 * 5) / 8 + (x5 * 7) / 8;  // Q15
  if ((sh & 1) == 0) s = (s * 46341 + 16384) >> 15;  // an even shift leaves a factor sqrt(2)
  return static_cast<int32_t>(s >> (sh / 2));
}

int DigitalAgc_CalculateGainTable(int32_t* table, int16_t compression_gain_db, int16_t target_db,
                                  uint8_t limiter_enable, int16_t analog_target_db) {
  const int32_t d = compression_gain_db;
  const int32_t t = target_db;
  const int32_t a = analog_target_db;
  int32_t max_gain = a - t + AgcDiv16((d - a) * 2 + 1, 3);
  if (max_gain < a - t) max_gain = a - t;
  int32_t diff = AgcDiv16(2 * d + 1, 3);
  // Entries diff and diff + 1 bracket the table lookup, so diff is bounded before its first use.
  // Gains from -1 to 191 pass; on failure the caller's table is left untouched.
  if (diff < 0 || diff > 127) return -1;
  const int32_t limiter_index = 2 + AgcDiv16(a * 8192, 24660);
  const int32_t limiter_level = t;
  const int32_t c = kAgcGenerator[diff];
  const int32_t den = 20 * c;  // Q8
  for (int i = 0; i < 32; ++i) {
    // Entry i stands for an input about 3.01 * (i - 1) dB below full scale, and level is two
    // thirds of that distance subtracted from diff. With diff = 6, entry 1 gives 98304 and entry 4
    // is the first negative one, at -338.
    int32_t level = diff * 16384 - AgcDiv32By16(2 * (i - 1) * kLog10_2 + 1, 3);  // Q14
    uint32_t abs_level = static_cast<uint32_t>(level < 0 ? -level : level);
    uint32_t p = abs_level >> 14;
    uint32_t f = abs_level & 0x3FFF;
    if (p > 126) p = 126;  // the generator ends at entry 127
    // Unsigned 32-bit, as the Q22 products need the full range.
    uint32_t v = static_cast<uint32_t>(kAgcGenerator[p]) * 16384u +
                 static_cast<uint32_t>(kAgcGenerator[p + 1] - kAgcGenerator[p]) * f;
    int32_t approx;
    if (level < 0) {
      // The generator covers non-negative arguments. For negative ones log2(1 + e^-x) = log2(1 +
      // e^x) - x * log2(e) is used, with w as the subtracted term. abs_level is shortened to 17
      // bits first so the product fits 32 bits, and then w and v are brought to the same scale.
      int z = LeadingZeros(abs_level);
      int s = 0;
      uint32_t w;
      if (z < 15) {
        w = (abs_level >> (15 - z)) * static_cast<uint32_t>(kLogE);
        if (z < 9) {
          s = 9 - z;
          v >>= s;
        } else {
          w >>= (z - 9);
        }
      } else {
        w = (abs_level * static_cast<uint32_t>(kLogE)) >> 6;
      }
      // The terms are unsigned, so a w that rounding has pushed to v or above must give zero
      // rather than wrap to a huge number.
      approx = w < v ? static_cast<int32_t>((v - w) >> (8 - s)) : 0;
    } else {
      approx = static_cast<int32_t>(v >> 8);
    }
    // The gain in dB is max_gain - diff * log2(1 + e^level) / log2(1 + e^diff). Quiet input
    // approaches max_gain; at level = diff it is max_gain - diff. The fraction is kept over the
    // common denominator c, and the 20 in den turns dB into log10 of the gain.
    int32_t num = Wrap(static_cast<int64_t>(max_gain) * c * 64 - static_cast<int64_t>(approx) * diff);  // Q14
    int zeros;
    int32_t abs_num = num < 0 ? -num : num;
    // Both operands are shifted up for precision. The larger numerator sets the shift; a tiny one
    // would allow a shift that overflows the denominator, so there the denominator sets it.
    if (abs_num > (den >> 8)) {
      zeros = AgcNorm32(num);
    } else {
      zeros = AgcNorm32(den) + 8;
    }
    int32_t shifted_num = ShiftBy(num, zeros);
    int32_t shifted_den = ShiftBy(den, zeros - 9);
    int32_t y;
    if (shifted_den == 0) {
      y = 0;
    } else {
      int32_t q = shifted_num / shifted_den;  // Q15
      y = q >= 0 ? (q + 1) >> 1 : -((-q + 1) >> 1);
    }
    if (limiter_enable && i < limiter_index) {
      // The gain becomes 3.01 * (i - 1) - target dB, which cancels the input level and holds the
      // output at the target below full scale. For i = 1 and a target of 3, y is -2457, or -3 dB.
      y = AgcDiv32By16((i - 1) * kLog10_2 - limiter_level * 16384 + 10, 20);
    }
    int32_t e;
    if (y <= 39000) {
      e = Wrap((static_cast<int64_t>(y) * kLog10 + 8192) >> 14);
    } else {
      e = Wrap(((static_cast<int64_t>(y >> 1)) * kLog10 + 4096) >> 13);
    }
    // e is log2 of the gain; adding 16 makes it the exponent of a Q16 number. A negative sum means
    // a gain below one Q16 step, stored as zero.
    e += 16 << 14;
    if (e < 0) {
      table[i] = 0;
      continue;
    }
    int32_t k = e >> 14;
    int32_t frac = e & 0x3FFF;
    int32_t fp;
    // 2^frac is approximated by two straight lines that meet at frac = 8192, where both give 6433.
    // For e = 256703, k is 15 and frac 10943, so fp is 9775 and the entry 52318, about 0.8 or -2
    // dB.
    if (frac >= 8192) {
      fp = 16384 - (((16384 - frac) * (32768 - kLinApprox)) >> 13);
    } else {
      fp = (frac * (kLinApprox - 16384)) >> 13;
    }
    if (k > 30) k = 30;  // gains beyond 2^14 are not representable in Q16
    table[i] = (1 << k) + ShiftBy(fp, k - 14);
  }
  return 0;
}

void AgcActivity_Init(AgcActivity* state) {
  memset(state, 0, sizeof(*state));
  // The count is raised before its first use, so the starting values weigh 4 to 1 against the
  // first block and fade as blocks arrive.
  state->counter = 3;
  state->mean_long_term = 15 << 10;
  state->variance_long_term = 500 << 8;
  state->mean_short_term = 15 << 10;
  state->variance_short_term = 500 << 8;
}

int DigitalAgc_Init(DigitalAgc* agc) {
  agc->slow_envelope = 134217728;  // 0 dB
  agc->fast_envelope = 0;
  agc->gain = 65536;
  agc->prev_gate = 0;
  AgcActivity_Init(&agc->near_activity);
  AgcActivity_Init(&agc->far_activity);
  return 0;
}

int16_t AgcActivity_Process(AgcActivity* state, const int16_t* in, int n) {
  int16_t buf1[8];
  int16_t buf2[4];
  uint32_t energy = 0;
  const int sub = n / 10;  // 8 or 16
  for (int k = 0; k < 10; ++k) {
    const int16_t* x = in + k * sub;
    if (sub == 16) {
      // 16 kHz input is averaged in pairs, so both rates feed the decimator eight samples per
      // millisecond.
      for (int i = 0; i < 8; ++i) buf1[i] = static_cast<int16_t>((x[2 * i] + x[2 * i + 1]) >> 1);
    } else {
      memcpy(buf1, x, sizeof(buf1));
    }
    Downsample(buf1, 8, buf2, state->downsample_state);
    for (int i = 0; i < 4; ++i) {
      // High-pass: each output is the input minus the previous input plus 600/1024 of the previous
      // output, which removes a constant offset from the energy.
      int32_t out = buf2[i] + state->hp_state;
      int32_t h = ((600 * out) >> 10) - buf2[i];
      state->hp_state = Sat16(h);
      energy += static_cast<uint32_t>(static_cast<int64_t>(out) * out) >> 6;
    }
  }
  int z = energy == 0 ? 32 : __builtin_clz(energy);
  // Each doubling of the energy adds 2048: 65536 has 15 leading zeros and gives 0, while silence
  // gives -34816.
  int32_t db = (15 - z) * 2048;  // Q10

  // Up to the cap the long-term values are close to plain averages; from then on a new block
  // weighs 1/251, so they slowly forget.
  if (state->counter < 250) state->counter++;
  // Short-term statistics.
  state->mean_short_term = static_cast<int16_t>((state->mean_short_term * 15 + db) >> 4);
  // Despite its name this field holds the mean of the squares. The variance appears only when the
  // squared mean is subtracted under the root, so mean and squares must be updated before the
  // deviation.
  state->variance_short_term = (((db * db) >> 12) + state->variance_short_term * 15) / 16;
  state->std_short_term = static_cast<int16_t>(
      AgcSqrt(Wrap(static_cast<int64_t>(state->variance_short_term) * 4096 -
                   state->mean_short_term * state->mean_short_term)));
  // Long-term statistics.
  state->mean_long_term = AgcDiv16(state->mean_long_term * state->counter + db, state->counter + 1);
  state->variance_long_term =
      AgcDiv32By16(((db * db) >> 12) + state->variance_long_term * state->counter, state->counter + 1);
  state->std_long_term = static_cast<int16_t>(
      AgcSqrt(Wrap(static_cast<int64_t>(state->variance_long_term) * 4096 -
                   state->mean_long_term * state->mean_long_term)));

  // The new ratio is 192 times the distance from the long-term mean in deviations, plus 52/64 of
  // the old ratio. Staying one deviation above the mean settles at 1024, the point where the
  // envelope decay is fastest. A zero deviation yields the largest quotient and ends at the 2048
  // limit.
  int64_t r = AgcDiv32By16(3 * 4096 * static_cast<int16_t>(db - state->mean_long_term), state->std_long_term);
  r += (state->log_ratio * 13 * 4096) >> 10;
  r >>= 6;
  if (r > 2048) r = 2048;
  if (r < -2048) r = -2048;
  state->log_ratio = static_cast<int16_t>(r);
  return state->log_ratio;
}

int DigitalAgc_AddFarend(DigitalAgc* agc, const int16_t* far, int n) {
  AgcActivity_Process(&agc->far_activity, far, n);
  return 0;
}

int DigitalAgc_Process(DigitalAgc* agc, const int16_t* const* in, int num_bands, int16_t* const* out,
                       int sample_rate) {
  int l;
  int s;
  if (sample_rate == 8000) {
    l = 8;
    s = 1;
  } else if (sample_rate == 16000 || sample_rate == 32000 || sample_rate == 48000) {
    l = 16;
    s = 0;
  } else {
    return -1;
  }
  const int n = 10 * l;
  // From here on the work is done in place on the output. Bands that already share a buffer are
  // skipped, as memcpy must not be given overlapping memory.
  for (int b = 0; b < num_bands; ++b) {
    if (in[b] != out[b]) memcpy(out[b], in[b], sizeof(int16_t) * static_cast<size_t>(n));
  }

  int32_t r = AgcActivity_Process(&agc->near_activity, out[0], n);
  // The far end counts after eight blocks, since its counter starts at 3. Far-end activity lowers
  // r, so echo is less likely to be taken for near speech.
  if (agc->far_activity.counter > 10) r = (3 * r - agc->far_activity.log_ratio) >> 2;

  int16_t decay;
  if (r > 1024) {
    decay = -65;
  } else if (r < 0) {
    // Without speech the slow envelope does not fall, so the gain does not creep up in pauses.
    // Between the limits the decay is proportional: r = 512 gives -32.
    decay = 0;
  } else {
    decay = static_cast<int16_t>(-((65 * r) >> 10));
  }

  int32_t env[10];
  for (int k = 0; k < 10; ++k) {
    int32_t m = 0;
    for (int i = 0; i < l; ++i) {
      int32_t v = out[0][k * l + i];
      int32_t sq = v * v;
      if (sq > m) m = sq;
    }
    env[k] = m;
  }

  int32_t gains[11];
  gains[0] = agc->gain;
  int z = 0;
  int32_t frac = 0;
  const int32_t* table = agc->gain_table;
  for (int k = 0; k < 10; ++k) {
    int32_t fast = agc->fast_envelope;
    // The fast envelope loses about 1.5 percent per millisecond and jumps straight to a higher
    // peak; the slow one closes under 1 percent of the gap when rising.
    fast += Wrap(-1000 * static_cast<int64_t>(fast >> 16) + ((-1000 * static_cast<int64_t>(fast & 0xFFFF)) >> 16));
    if (fast < env[k]) fast = env[k];
    agc->fast_envelope = fast;
    int32_t slow = agc->slow_envelope;
    if (env[k] > slow) {
      int32_t d = env[k] - slow;
      slow += Wrap(500 * static_cast<int64_t>(d >> 16) + ((500 * static_cast<int64_t>(d & 0xFFFF)) >> 16));
    } else {
      slow += Wrap(decay * static_cast<int64_t>(slow >> 16) + ((decay * static_cast<int64_t>(slow & 0xFFFF)) >> 16));
    }
    agc->slow_envelope = slow;
    int32_t level = fast > slow ? fast : slow;
    z = LeadingZeros(static_cast<uint32_t>(level));
    if (z < 1) z = 1;
    // z selects the power of two and frac holds the 12 bits below the leading one. A level of 2^27
    // gives z = 4, frac = 0 and exactly table[4]; 1.5 times that lies halfway to table[3].
    frac = static_cast<int32_t>((static_cast<uint32_t>(level) << z) & 0x7FFFFFFF) >> 19;
    gains[k + 1] = table[z] + Wrap((static_cast<int64_t>(table[z - 1] - table[z]) * frac) >> 12);
  }

  // Gate: pulls the gain toward the loud-end gain while the level stays near its floor.
  {
    // z and frac still belong to the last sub-block. a and b are negated log2 levels with 512 per
    // doubling, so b - a tells how far the fast envelope has dropped below the level in use. A
    // steady signal, with its small deviation, raises the gate further.
    int32_t a = (z << 9) - (frac >> 3);
    int zf = LeadingZeros(static_cast<uint32_t>(agc->fast_envelope));
    int32_t b = (zf << 9) -
                static_cast<int32_t>(((static_cast<uint32_t>(agc->fast_envelope) << zf) & 0x7FFFFFFF) >> 22);
    int32_t gate = 1000 + b - a - agc->near_activity.std_short_term;
    if (gate < 0) {
      agc->prev_gate = 0;
    } else {
      gate = (gate + 7 * agc->prev_gate) >> 3;
      agc->prev_gate = static_cast<int16_t>(gate);
    }
    if (gate > 0) {
      // Keeps (178 + adj) / 256 of the distance to table[0]: all of it when the gate has just
      // opened, about 70 percent from 2500 on, with no jump between.
      int32_t adj = gate < 2500 ? (2500 - gate) >> 5 : 0;
      for (int k = 0; k < 10; ++k) {
        int32_t diff = gains[k + 1] - table[0];
        int32_t scaled;
        if (diff > 8388608) {
          scaled = Wrap(static_cast<int64_t>(diff >> 8) * (178 + adj));
        } else {
          scaled = Wrap((static_cast<int64_t>(diff) * (178 + adj)) >> 8);
        }
        gains[k + 1] = table[0] + scaled;
      }
    }
  }

  // Limiter: no sub-block's peak may exceed full scale after the gain.
  for (int k = 0; k < 10; ++k) {
    int shift = 10;
    if (gains[k + 1] >= 47453133) shift = 16 - AgcNorm32(gains[k + 1]);
    const int64_t e = (env[k] >> 12) + 1;
    const int64_t limit = (2 * (11 - shift)) >= 0 ? (int64_t{32767} << (2 * (11 - shift)))
                                                  : (int64_t{32767} >> -(2 * (11 - shift)));
    for (;;) {
      // Compares squared peak times squared gain with full scale squared; the added ones round up
      // to the cautious side. A 32767 peak at gain 65536 gives 135192 against 131068, so the gain
      // drops once to 64768, which gives 131064 and passes.
      int64_t q = (static_cast<int64_t>(gains[k + 1] >> shift) + 1);
      q *= q;
      int64_t prod = (q >> 13) * e + (((q & 0x1FFF) * e) >> 13);
      if (prod <= limit || gains[k + 1] <= 0) break;
      // Large gains are divided before multiplying, because gain * 253 would exceed 32 bits.
      if (gains[k + 1] > 8388607) {
        gains[k + 1] = (gains[k + 1] >> 8) * 253;
      } else {
        gains[k + 1] = (gains[k + 1] * 253) >> 8;
      }
    }
  }

  // Reductions take effect one sub-block early. The first sub-block starts from the previous
  // block's gain, so a loud onset there would meet that gain before the limited one: it starts
  // from the limited gain instead and cannot overshoot full scale.
  for (int k = 0; k < 10; ++k) {
    // Going upward moves a drop by one step only: 4, 4, 2 becomes 4, 2, 2.
    if (gains[k + 1] < gains[k]) gains[k] = gains[k + 1];
  }
  agc->gain = gains[10];

  for (int k = 0; k < 10; ++k) {
    // g carries four more fractional bits than the gains, so 16 steps of the plain difference
    // reach the next gain. At 8 kHz there are 8 samples, hence the doubled step.
    int32_t delta = ShiftBy(gains[k + 1] - gains[k], s);
    int32_t g = ShiftBy(gains[k], 4);
    for (int i = 0; i < l; ++i) {
      int pos = k * l + i;
      for (int b = 0; b < num_bands; ++b) {
        int32_t x = out[b][pos];
        if (k == 0) {
          // A coarse product tests for overflow first: t >> 16 is about one eighth of the output,
          // so values above 4095 mean 32768 or more and are clipped.
          int64_t t = static_cast<int64_t>(x) * ((g + 127) >> 7);
          if ((t >> 16) > 4095) {
            out[b][pos] = 32767;
          } else if ((t >> 16) < -4096) {
            out[b][pos] = -32768;
          } else {
            out[b][pos] = Sat16(static_cast<int32_t>((static_cast<int64_t>(x) * (g >> 4)) >> 16));
          }
        } else {
          int64_t v = (static_cast<int64_t>(x) * (g >> 4)) >> 16;
          out[b][pos] = Sat16(v > 32767 ? 32767 : (v < -32768 ? -32768 : static_cast<int32_t>(v)));
        }
      }
      g += delta;
    }
  }
  return 0;
}
