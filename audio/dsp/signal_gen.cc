/*
 * Turns a level in dB and a signal type into samples. Setup derives amplitude and step, which
 * Process then uses to draw one value per mono sample or stereo pair, the same for both channels.
 * Noise state, phase and counter live in the block, so successive Process calls continue the
 * signal.
 */
#include "audio/dsp/signal_gen.h"

#include <math.h>
#include <string.h>

namespace {

double Uniform(SignalGen* gen) {
  // Unsigned arithmetic, so the product can't overflow as a signed one would; the mask keeps 20
  // bits. Seed 13579 gives 506080, returned as about 0.483; results stay in [0, 1).
  gen->noise_state = static_cast<int32_t>((2045u * static_cast<uint32_t>(gen->noise_state) + 1u) & 0xFFFFFu);
  return gen->noise_state * (1.0 / 1048576.0);
}

double NextValue(SignalGen* gen) {
  switch (gen->type) {
    case kSignalGaussianNoise: {
      double sum = 0;
      // Twelve uniform values have mean 6 and variance 1, so amplitude acts as the standard
      // deviation.
      for (int k = 0; k < 12; ++k) sum += Uniform(gen);
      return (sum - 6.0) * gen->amplitude;
    }
    case kSignalUniformNoise:
      return gen->amplitude * (2.0 * Uniform(gen) - 1.0);
    case kSignalSine:
      gen->phase = static_cast<float>(gen->phase + gen->step);
      return gen->amplitude * sin(gen->phase);
    default: {
      double k = gen->counter;
      // The phase grows with k squared: at k = param * sample_rate it advances by pi per sample,
      // half the sample rate. Past that, one 0 is given and the sweep restarts.
      if (gen->sample_rate > 0 && k / gen->sample_rate <= gen->param) {
        ++gen->counter;
        return gen->amplitude * sin(gen->step * k * k);
      }
      gen->counter = 0;
      return 0.0;
    }
  }
}

int16_t Truncate(double v) {
  // Limits are tested first because casting an out-of-range double is undefined.
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

void DspBlock_Reset(SignalGen* block) {
  memset(block, 0, sizeof(*block));
  block->noise_state = 13579;
}

void SignalGen_Setup(SignalGen* gen) {
  switch (gen->type) {
    case kSignalGaussianNoise:
      gen->amplitude = static_cast<float>(pow(10.0, (gen->level_db - 10.0) / 20.0) * 32768.0);
      break;
    case kSignalUniformNoise:
      gen->amplitude = static_cast<float>(pow(10.0, gen->level_db / 20.0) * 32768.0);
      break;
    case kSignalSine:
      gen->amplitude = static_cast<float>(pow(10.0, gen->level_db / 20.0) * 32768.0);
      gen->step = gen->sample_rate > 0 ? 2 * M_PI * gen->frequency / gen->sample_rate : 0.0;
      break;
    case kSignalChirp:
      gen->amplitude = static_cast<float>(pow(10.0, gen->level_db / 20.0) * 32768.0);
      gen->step = gen->sample_rate > 0 && gen->param > 0 ? (M_PI / 2) / gen->param / gen->sample_rate : 0.0;
      break;
    default:
      break;
  }
}

void SignalGen_Process(SignalGen* gen, const int16_t* input, int total, int16_t* output) {
  const int t = gen->type;
  if (t != kSignalGaussianNoise && t != kSignalUniformNoise && t != kSignalSine && t != kSignalChirp) return;
  // The start phase is taken once; later changes to param don't move a running sine.
  if (t == kSignalSine && !gen->phase_initialised) {
    gen->phase = gen->param;
    gen->phase_initialised = 1;
  }
  const int per_value = gen->channels == 1 ? 1 : 2;
  // In stereo an odd last sample is left unwritten: total = 5 fills 0 to 3.
  for (int i = 0; i + per_value <= total; i += per_value) {
    const double v = NextValue(gen);
    for (int c = 0; c < per_value; ++c) {
      // Truncated toward zero; values beyond 16 bits saturate rather than wrap.
      output[i + c] = Truncate(input ? input[i + c] + v : v);
    }
  }
}
