// The units a sound-effect handle configures per channel. Only their set-up exists: no step of
// this system passes audio through them.
#pragma once

#include <stdint.h>

#include "audio/dsp/audio_ring_buffer.h"
#include "audio/dsp/biquad.h"
#include "audio/dsp/real_fft.h"

namespace soundtouch {
class SoundTouch;
}
struct kiss_fftr_state;

// SoundTouch time stretching with its input ring (4096 two-byte elements).
struct TimeStretchUnit {
  soundtouch::SoundTouch* stretch;
  AudioRingBuffer* ring;
  int32_t sample_rate;
  double tempo_change;  // percent
  double pitch;         // factor
  double pitch_semitones;
  double rate_change;  // percent
};
TimeStretchUnit* TimeStretch_Create(int sample_rate);
void TimeStretch_Destroy(TimeStretchUnit* unit);
void TimeStretch_SetPitchSemiTones(TimeStretchUnit* unit, double semitones);
void TimeStretch_SetTempoChange(TimeStretchUnit* unit, double percent);
void TimeStretch_SetRateChange(TimeStretchUnit* unit, double percent);

constexpr int kReverbCombs = 8;
constexpr int kReverbAllpasses = 4;
constexpr int kReverbBufferSamples = 2048;
constexpr int kReverbStereoSpread = 23;
// Eight presets of nine values: room size (percent), pre-delay (ms), reverberance (percent),
// high-frequency damping (percent), room scale, stereo depth (percent), wet gain (dB), dry gain
// (dB), width (percent).
extern const float kReverbPresets[8][9];
extern const int kReverbCombTunings[kReverbCombs];
extern const int kReverbAllpassTunings[kReverbAllpasses];

struct ReverbUnit {
  int32_t mode;
  int32_t sample_rate;
  float params[9];
  int32_t pre_delay_samples;
  double feedback;
  double damping;
  double wet_gain;
  // Delays of the left and right channel; the right alternates +/- the stereo spread.
  int32_t comb_delay[2][kReverbCombs];
  int32_t allpass_delay[2][kReverbAllpasses];
  float* comb_lines[2][kReverbCombs];
  float* allpass_lines[2][kReverbAllpasses];
  float* pre_delay_line;
  float* in_buffer;
  float* out_buffer[2];
};
// A mode outside 1..8 is logged and gives nullptr (so does a lack of memory; *out_of_memory tells).
ReverbUnit* Reverb_Create(int sample_rate, int mode, bool* out_of_memory);
void Reverb_Destroy(ReverbUnit* unit);

constexpr int kSpectralFrame = 2048;
constexpr int kSpectralHop = 1024;
constexpr int kSpectralBands = 10;
struct SpectralFilterUnit {
  int32_t sample_rate;
  int32_t bands;
  int32_t frame;
  int32_t hop;
  float bin_gains[kSpectralFrame];
  float band_gains[kSpectralBands];
  float window[kSpectralFrame];
  kiss_fftr_state* forward;
  kiss_fftr_state* inverse;
  float frequency_step;
};
SpectralFilterUnit* SpectralFilter_Create(int sample_rate, int bands);
void SpectralFilter_Destroy(SpectralFilterUnit* unit);

struct PhaserUnit {
  int32_t base_delay;
  int32_t depth;
  double speed;  // cycles per sample
  float feedback;
  int32_t line_length;
  float* line;
  SpectralFilterUnit* filter;
};
extern const float kPhaserBandGains[kSpectralBands];
// *error: 0, or -1 when the base delay is below the depth (logged), -2 out of memory.
PhaserUnit* Phaser_Create(int sample_rate, int* error);
void Phaser_Destroy(PhaserUnit* unit);

struct TremoloUnit {
  double step;  // cycles per sample
  float depth;
  int32_t sample_rate;
};

constexpr int kEchoLine = 44100;
struct EchoUnit {
  float* line;
  int32_t sample_rate;
  float gain;
  int32_t value_a;
  int32_t value_b;
};
EchoUnit* Echo_Create();
void Echo_Destroy(EchoUnit* unit);

constexpr int kEqualizerMaxBands = 10;
struct EqualizerUnit {
  int32_t sample_rate;
  int32_t band_count;
  float band_frequency[kEqualizerMaxBands];
  BiquadFilter* bands[kEqualizerMaxBands];
  int32_t window_length;
  float* window;
};
// *error: 0; -1 for a rate below 100; -2 out of memory.
EqualizerUnit* Equalizer_Create(int sample_rate, int* error);
void Equalizer_Destroy(EqualizerUnit* unit);

struct PitchShiftUnit {
  soundtouch::SoundTouch* stretch;
  int32_t channels;
  int32_t sample_rate;
  int32_t configured;
  double pitch_semitones;
};
// *error: 0; 3 for a channel count other than 1 or 2 (no unit); -2 out of memory.
PitchShiftUnit* PitchShift_Create(int sample_rate, int channels, int* error);
void PitchShift_Destroy(PitchShiftUnit* unit);

constexpr int kPitchTunerHistory = 7;
struct PitchTunerUnit {
  int32_t sample_rate;
  float reference_hz;
  int32_t frame;
  float* window;
  float* middle_window;
  RealFft* fft;
  double decay[3];
  float history[kPitchTunerHistory];
  int32_t preset;
  uint8_t notes[12];
};
PitchTunerUnit* PitchTuner_Create(int sample_rate, int preset);
void PitchTuner_Destroy(PitchTunerUnit* unit);
// 0 to 9 and 16: 0; others are logged and give -1 (nothing changes).
int PitchTuner_SetPreset(PitchTunerUnit* unit, int preset);

constexpr int kVoiceChangerDct = 32;
struct VoiceChangerUnit {
  int32_t sample_rate;
  int32_t frame;
  int32_t hop;
  int32_t error;
  float* window;
  float* dct;  // kVoiceChangerDct x kVoiceChangerDct, row i, column j
  kiss_fftr_state* forward;
  kiss_fftr_state* inverse;
  float* work;
};
// 0; -1 without a unit; -2 for a rate it has no frame size for (logged); -3 out of memory.
int VoiceChanger_Init(VoiceChangerUnit* unit, int sample_rate, int hop);
void VoiceChanger_Release(VoiceChangerUnit* unit);
