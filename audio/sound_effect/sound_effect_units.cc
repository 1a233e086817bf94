/*
 * Allocates and sets up the effect units: SoundTouch objects, delay lines, windows, transform
 * plans, and the gains and delays derived from the sample rate. Units made by the create functions
 * start zero-filled, so a destroy function can take one that is only half built when a later
 * allocation fails. The file's own allocations use nothrow new, and a shortage there is reported
 * by a null pointer or an error code. The voice changer works differently: it is set up in storage
 * the caller owns, and its release frees only the buffers and plans. Rates must be positive,
 * because several functions divide by them.
 */
#include "audio/sound_effect/sound_effect_units.h"

#include <SoundTouch.h>
#include <kiss_fftr.h>
#include <math.h>
#include <string.h>

#include <new>

#include "audio/sound_effect/sound_effect_log.h"

namespace {

constexpr int kStretchRingElements = 4096;

// Shared by the time-stretch and pitch-shift units so that both run with the same settings. Fixed
// sequence and seek-window lengths also stop SoundTouch from choosing them from the tempo.
void ApplyStretchSettings(soundtouch::SoundTouch* st) {
  st->setSetting(SETTING_USE_QUICKSEEK, 0);
  st->setSetting(SETTING_USE_AA_FILTER, 1);
  st->setSetting(SETTING_SEQUENCE_MS, 40);
  st->setSetting(SETTING_SEEKWINDOW_MS, 15);
  st->setSetting(SETTING_OVERLAP_MS, 8);
}

// Returns zeroed memory, so delay lines start silent. A length of 0 or less becomes 1, which means
// that null can only stand for a lack of memory. Free the result with delete[].
float* NewFloats(int n) {
  if (n <= 0) n = 1;
  return new (std::nothrow) float[n]();
}

// The periodic form: it divides by n, not n - 1, so w[0] is 0, w[n / 2] is 1 and the last value is
// above 0. Two copies shifted by n / 2 add up to 1 at every sample where they overlap.
void Hann(float* w, int n) {
  for (int i = 0; i < n; ++i) w[i] = static_cast<float>(0.5 - 0.5 * cos(2 * M_PI * i / n));
}

}  // namespace

// Time stretching.

TimeStretchUnit* TimeStretch_Create(int sample_rate) {
  auto* unit = new (std::nothrow) TimeStretchUnit();
  if (!unit) return nullptr;
  unit->stretch = new (std::nothrow) soundtouch::SoundTouch();
  // The ring is created only if the SoundTouch object exists. Otherwise its pointer is still null
  // from the zero fill, and TimeStretch_Destroy skips it.
  if (!unit->stretch || AudioRingBuffer_Create(&unit->ring, kStretchRingElements, 2) != 0) {
    TimeStretch_Destroy(unit);
    return nullptr;
  }
  AudioRingBuffer_Init(unit->ring);
  unit->sample_rate = sample_rate;
  unit->stretch->setSampleRate(static_cast<unsigned>(sample_rate));
  // One channel, because each audio channel gets its own units.
  unit->stretch->setChannels(1);
  unit->stretch->setTempoChange(0);
  unit->stretch->setPitch(1.0);
  unit->stretch->setRateChange(0);
  ApplyStretchSettings(unit->stretch);
  unit->pitch = 1.0;
  return unit;
}

void TimeStretch_Destroy(TimeStretchUnit* unit) {
  if (!unit) return;
  delete unit->stretch;
  if (unit->ring) AudioRingBuffer_Free(unit->ring);
  delete unit;
}

void TimeStretch_SetPitchSemiTones(TimeStretchUnit* unit, double semitones) {
  unit->pitch_semitones = semitones;
  unit->stretch->setPitchSemiTones(semitones);
}

// SoundTouch takes a percentage change here, not a factor: 25 means 1.25 times the tempo, and 0
// means no change. The unit keeps a copy of the value, as the pitch and rate setters do.
void TimeStretch_SetTempoChange(TimeStretchUnit* unit, double percent) {
  unit->tempo_change = percent;
  unit->stretch->setTempoChange(percent);
}

void TimeStretch_SetRateChange(TimeStretchUnit* unit, double percent) {
  unit->rate_change = percent;
  unit->stretch->setRateChange(percent);
}

// Reverb.

const float kReverbPresets[8][9] = {
    {70, 20, 40, 99, 100, 50, -12, -5, 70}, {50, 0, 50, 99, 50, 100, -6, -5, 70},
    {16, 8, 80, 0, 0, 100, -6, -5, 100},    {30, 10, 50, 50, 50, 100, -1, -5, 100},
    {30, 10, 50, 50, 100, 0, -1, -5, 100},  {75, 10, 40, 50, 100, 70, -1, -5, 70},
    {85, 10, 40, 50, 100, 80, 0, -6, 90},   {90, 32, 60, 50, 100, 50, 0, -12, 100},
};
const int kReverbCombTunings[kReverbCombs] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
const int kReverbAllpassTunings[kReverbAllpasses] = {225, 341, 441, 556};

// Turns a preset into sample counts and coefficients, then allocates all the lines. A mode outside
// 1 to 8 returns before the table is read. Null has two causes, and only *out_of_memory tells them
// apart.
ReverbUnit* Reverb_Create(int sample_rate, int mode, bool* out_of_memory) {
  *out_of_memory = false;
  if (mode < 1 || mode > 8) {
    SE_LOG("Reverb Create:mode is erro!!! mode %d \n", mode);
    return nullptr;
  }
  auto* unit = new (std::nothrow) ReverbUnit();
  if (!unit) {
    *out_of_memory = true;
    return nullptr;
  }
  unit->mode = mode;
  unit->sample_rate = sample_rate;
  memcpy(unit->params, kReverbPresets[mode - 1], sizeof(unit->params));
  const float* p = unit->params;
  unit->pre_delay_samples = static_cast<int32_t>(lround(sample_rate * p[1] / 1000.0));
  // Maps reverberance 0..100 to about 0.3..0.98, so the feedback stays below 1. Preset 1 with 40
  // gives about 0.831.
  unit->feedback = 1 - exp((p[2] + 10.032065) / -28.12663);
  // Maps 0..100 percent to 0.2..0.5. 99 percent gives 0.497.
  unit->damping = p[3] / 100.0 * 0.3 + 0.2;
  // Decibels become an amplitude factor, scaled by 0.015: -12 dB is about 0.251, which gives about
  // 0.0038.
  unit->wet_gain = pow(10.0, p[6] / 20.0) * 0.015;
  // The tunings are sample counts for 44100 and a room size of 100 percent. At 48000 with 70
  // percent the scale is about 0.762, so 1116 becomes 850.
  const double scale = sample_rate / 44100.0 * (p[0] / 100.0);
  const int spread = static_cast<int>(lround(kReverbStereoSpread * scale));
  bool ok = true;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kReverbCombs; ++i) {
      // The left channel uses the plain delays. On the right, even lines get longer and odd lines
      // shorter by the spread, so the two sides differ.
      int offset = c == 0 ? 0 : (i % 2 ? -spread : spread);
      int d = static_cast<int>(lround(kReverbCombTunings[i] * scale)) + offset;
      // At very low rates a scaled delay can round to 0. At a rate of 50, preset 1 turns 225 into
      // 0, and this raises it to one sample.
      unit->comb_delay[c][i] = d < 1 ? 1 : d;
      // After the first failure ok stays false and no further line is allocated. The remaining
      // pointers stay null, which delete[] accepts in Reverb_Destroy.
      ok = ok && (unit->comb_lines[c][i] = NewFloats(unit->comb_delay[c][i]));
    }
    for (int i = 0; i < kReverbAllpasses; ++i) {
      int offset = c == 0 ? 0 : (i % 2 ? -spread : spread);
      int d = static_cast<int>(lround(kReverbAllpassTunings[i] * scale)) + offset;
      unit->allpass_delay[c][i] = d < 1 ? 1 : d;
      ok = ok && (unit->allpass_lines[c][i] = NewFloats(unit->allpass_delay[c][i]));
    }
    ok = ok && (unit->out_buffer[c] = NewFloats(kReverbBufferSamples));
  }
  ok = ok && (unit->in_buffer = NewFloats(kReverbBufferSamples));
  // The extra element keeps the line from being empty when a preset has no pre-delay, as preset 2
  // does.
  ok = ok && (unit->pre_delay_line = NewFloats(unit->pre_delay_samples + 1));
  if (!ok) {
    Reverb_Destroy(unit);
    *out_of_memory = true;
    return nullptr;
  }
  return unit;
}

void Reverb_Destroy(ReverbUnit* unit) {
  if (!unit) return;
  for (int c = 0; c < 2; ++c) {
    for (float* line : unit->comb_lines[c]) delete[] line;
    for (float* line : unit->allpass_lines[c]) delete[] line;
    delete[] unit->out_buffer[c];
  }
  delete[] unit->in_buffer;
  delete[] unit->pre_delay_line;
  delete unit;
}

// Spectral filter.

SpectralFilterUnit* SpectralFilter_Create(int sample_rate, int bands) {
  auto* unit = new (std::nothrow) SpectralFilterUnit();
  if (!unit) return nullptr;
  unit->sample_rate = sample_rate;
  unit->bands = bands;
  unit->frame = kSpectralFrame;
  unit->hop = kSpectralHop;
  for (float& g : unit->bin_gains) g = 1.0f;
  for (float& g : unit->band_gains) g = 1.0f;
  Hann(unit->window, kSpectralFrame);
  // The second argument selects the direction: 0 for forward, 1 for inverse. KISS FFT needs a
  // separate plan for each.
  unit->forward = kiss_fftr_alloc(kSpectralFrame, 0, nullptr, nullptr);
  unit->inverse = kiss_fftr_alloc(kSpectralFrame, 1, nullptr, nullptr);
  // The distance between neighbouring bins in Hz: 44100 / 2048 is about 21.5.
  unit->frequency_step = static_cast<float>(sample_rate) / kSpectralFrame;
  if (!unit->forward || !unit->inverse) {
    SpectralFilter_Destroy(unit);
    return nullptr;
  }
  return unit;
}

void SpectralFilter_Destroy(SpectralFilterUnit* unit) {
  if (!unit) return;
  kiss_fftr_free(unit->forward);
  kiss_fftr_free(unit->inverse);
  delete unit;
}

// Phaser.

const float kPhaserBandGains[kSpectralBands] = {0.25f, 0.25f, 0.25f, 0.125f, 0.5f, 0.5f, 1.f, 0.5f, 1.f, 1.f};

PhaserUnit* Phaser_Create(int sample_rate, int* error) {
  *error = 0;
  const int base = static_cast<int>(lround(sample_rate * 0.013));
  const int depth = static_cast<int>(lround(sample_rate * 0.0));
  if (base < depth) {
    SE_LOG("delay greater than basic delay !!!");
    *error = -1;
    return nullptr;
  }
  auto* unit = new (std::nothrow) PhaserUnit();
  if (!unit) {
    *error = -2;
    return nullptr;
  }
  unit->base_delay = base;
  unit->depth = depth;
  // Two cycles a second: at 44100 one cycle lasts 22050 samples.
  unit->speed = 2.0 / sample_rate;
  unit->feedback = 0.8f;
  unit->line_length = base + 2 * depth + 2;
  unit->line = NewFloats(unit->line_length);
  unit->filter = SpectralFilter_Create(44100, kSpectralBands);
  if (!unit->line || !unit->filter) {
    Phaser_Destroy(unit);
    *error = -2;
    return nullptr;
  }
  // Replaces the unity band gains that SpectralFilter_Create has set, so it must come after that
  // call.
  memcpy(unit->filter->band_gains, kPhaserBandGains, sizeof(kPhaserBandGains));
  return unit;
}

void Phaser_Destroy(PhaserUnit* unit) {
  if (!unit) return;
  delete[] unit->line;
  SpectralFilter_Destroy(unit->filter);
  delete unit;
}

// Echo.

EchoUnit* Echo_Create() {
  auto* unit = new (std::nothrow) EchoUnit();
  if (!unit) return nullptr;
  unit->line = NewFloats(kEchoLine);
  if (!unit->line) {
    delete unit;
    return nullptr;
  }
  unit->sample_rate = 44100;
  unit->gain = 0.5f;
  unit->value_a = 13231;
  unit->value_b = 87175;
  return unit;
}

void Echo_Destroy(EchoUnit* unit) {
  if (!unit) return;
  delete[] unit->line;
  delete unit;
}

// Graphic equaliser.

EqualizerUnit* Equalizer_Create(int sample_rate, int* error) {
  *error = 0;
  // Below 100 the integer division for the window length would give 0.
  if (sample_rate < 100) {
    *error = -1;
    return nullptr;
  }
  auto* unit = new (std::nothrow) EqualizerUnit();
  if (!unit) {
    *error = -2;
    return nullptr;
  }
  unit->sample_rate = sample_rate;
  static const float kBase[8] = {30, 60, 125, 250, 500, 1000, 2000, 3999};
  int count = 0;
  // Each added centre needs a rate high enough to hold it: 3999 lies just under half of 8000, 7999
  // under half of 16000 and 15999 under half of 32000. Other rates below 32000, such as 22050, get
  // a unit with no bands.
  if (sample_rate == 8000 || sample_rate == 16000 || sample_rate >= 32000) {
    for (float f : kBase) unit->band_frequency[count++] = f;
    if (sample_rate >= 16000) unit->band_frequency[count++] = 7999;
    if (sample_rate >= 32000) unit->band_frequency[count++] = 15999;
  }
  unit->window_length = 2 * (sample_rate / 100);
  unit->window = NewFloats(unit->window_length);
  bool ok = unit->window != nullptr;
  for (int i = 0; i < count && ok; ++i) {
    unit->bands[i] = Biquad_Create(sample_rate, 1, kBiquadPeaking, unit->band_frequency[i], 2, 0.01);
    ok = unit->bands[i] != nullptr;
    // Counts only the filters that exist, so Equalizer_Destroy frees exactly those when a later
    // one fails.
    if (ok) unit->band_count = i + 1;
  }
  if (!ok) {
    Equalizer_Destroy(unit);
    *error = -2;
    return nullptr;
  }
  return unit;
}

void Equalizer_Destroy(EqualizerUnit* unit) {
  if (!unit) return;
  for (int i = 0; i < unit->band_count; ++i) Biquad_Free(unit->bands[i]);
  delete[] unit->window;
  delete unit;
}

// Pitch shift.

PitchShiftUnit* PitchShift_Create(int sample_rate, int channels, int* error) {
  *error = 0;
  if (channels != 1 && channels != 2) {
    *error = 3;
    return nullptr;
  }
  auto* unit = new (std::nothrow) PitchShiftUnit();
  if (unit) unit->stretch = new (std::nothrow) soundtouch::SoundTouch();
  if (!unit || !unit->stretch) {
    delete unit;
    *error = -2;
    return nullptr;
  }
  unit->channels = channels;
  unit->sample_rate = sample_rate;
  // Only the listed rates are configured. For another rate, such as 22050, the unit is still
  // returned with *error 0, and configured stays 0 to show that SoundTouch was not set up.
  switch (sample_rate) {
    case 8000:
    case 16000:
    case 24000:
    case 32000:
    case 44100:
    case 48000:
      unit->stretch->setChannels(static_cast<unsigned>(channels));
      unit->stretch->setSampleRate(static_cast<unsigned>(sample_rate));
      unit->stretch->setPitchSemiTones(-7);
      unit->stretch->setTempoChange(0);
      unit->stretch->setRateChange(0);
      ApplyStretchSettings(unit->stretch);
      unit->pitch_semitones = -7;
      unit->configured = 1;
      break;
    default:
      break;
  }
  return unit;
}

void PitchShift_Destroy(PitchShiftUnit* unit) {
  if (!unit) return;
  delete unit->stretch;
  delete unit;
}

// Pitch tuner.

PitchTunerUnit* PitchTuner_Create(int sample_rate, int preset) {
  auto* unit = new (std::nothrow) PitchTunerUnit();
  if (!unit) return nullptr;
  unit->sample_rate = sample_rate;
  unit->reference_hz = 440.0f;
  int frame;
  // The frame does not grow steadily with the rate: 44100 falls in the branch below 88200 and gets
  // 512, while 32000 gets 1024 and 48000 gets 2048.
  if (sample_rate == 16000 || sample_rate == 32000) {
    frame = 1024;
  } else if (sample_rate == 48000) {
    frame = 2048;
  } else if (sample_rate < 88200) {
    frame = 512;
  } else {
    frame = 4096;
  }
  unit->frame = frame;
  unit->window = NewFloats(frame);
  // The zero fill matters here, because only the middle half is written afterwards and the outer
  // quarters must stay 0.
  unit->middle_window = NewFloats(frame);
  unit->fft = RealFft_Create(frame);
  if (!unit->window || !unit->middle_window || !unit->fft) {
    PitchTuner_Destroy(unit);
    return nullptr;
  }
  Hann(unit->window, frame);
  // A Hann window over the middle half, zero outside.
  Hann(unit->middle_window + frame / 4, frame / 2);
  // Each factor reaches 0.001, or -60 dB, after a fixed time when raised to the number of samples:
  // 1/80 s, 1/10 s and 1 s.
  unit->decay[0] = pow(0.001, 80.0 / sample_rate);
  unit->decay[1] = pow(0.001, 10.0 / sample_rate);
  unit->decay[2] = pow(0.001, 1.0 / sample_rate);
  PitchTuner_SetPreset(unit, preset);
  return unit;
}

void PitchTuner_Destroy(PitchTunerUnit* unit) {
  if (!unit) return;
  delete[] unit->window;
  delete[] unit->middle_window;
  RealFft_Free(unit->fft);
  delete unit;
}

int PitchTuner_SetPreset(PitchTunerUnit* unit, int preset) {
  if (!((preset >= 0 && preset <= 9) || preset == 16)) {
    SE_LOG("electroinic sound do not support %d \n", preset);
    return -1;
  }
  unit->preset = preset;
  // Preset 0 is the chromatic scale; the other presets' scales are not configured here.
  if (preset == 0) memset(unit->notes, 1, sizeof(unit->notes));
  return 0;
}

// Voice changer.

int VoiceChanger_Init(VoiceChangerUnit* unit, int sample_rate, int hop) {
  if (!unit) {
    SE_LOG("[audio]::voice changer handle is null.\n");
    return -1;
  }
  // Overwrites any pointers the unit already holds without freeing them, so release a unit before
  // setting it up again.
  memset(unit, 0, sizeof(*unit));
  unit->sample_rate = sample_rate;
  switch (sample_rate) {
    case 8000:
    case 16000:
    case 32000:
      unit->frame = 1024;
      break;
    case 44100:
    case 48000:
      unit->frame = 2048;
      break;
    default:
      SE_LOG("[audio]::Wrong audio samplerate.");
      unit->error = -2;
      return -2;
  }
  unit->hop = hop;
  const int n = unit->frame;
  unit->window = NewFloats(n);
  unit->dct = NewFloats(kVoiceChangerDct * kVoiceChangerDct);
  // Room for n / 2 + 1 complex values of two floats each: 2050 floats for a frame of 2048.
  unit->work = NewFloats(n + 2);
  unit->forward = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  unit->inverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
  if (!unit->window || !unit->dct || !unit->work || !unit->forward || !unit->inverse) {
    VoiceChanger_Release(unit);
    // Set after the release, which leaves this field alone, so the code remains readable in the
    // emptied unit.
    unit->error = -3;
    return -3;
  }
  Hann(unit->window, n);
  for (int i = 0; i < kVoiceChangerDct; ++i) {
    for (int j = 0; j < kVoiceChangerDct; ++j) {
      double v = cos((i + 0.5) * j * M_PI / kVoiceChangerDct);
      // Column 0 is all ones before scaling, so its squares would add up to 32 against 16 for the
      // other columns. The factor brings it down to 16 as well.
      if (j == 0) v *= M_SQRT1_2;
      unit->dct[i * kVoiceChangerDct + j] = static_cast<float>(v);
    }
  }
  return 0;
}

// Does not free the unit itself, which belongs to the caller. The pointers are cleared so that a
// second release finds nothing left to free.
void VoiceChanger_Release(VoiceChangerUnit* unit) {
  if (!unit) return;
  delete[] unit->window;
  delete[] unit->dct;
  delete[] unit->work;
  kiss_fftr_free(unit->forward);
  kiss_fftr_free(unit->inverse);
  unit->window = unit->dct = unit->work = nullptr;
  unit->forward = unit->inverse = nullptr;
}
