// The sound-effect module ("sound_effect_interface"): per-channel voice-effect units (pitch,
// tempo and rate through time stretching, reverb, phaser, tremolo, echo, spectral filter,
// equaliser, voice changer, pitch tuner). Handles are created, configured and destroyed; no step
// passes audio through them. One owner thread per handle.
#pragma once

#include <stdint.h>

#include "audio/sound_effect/sound_effect_units.h"

constexpr int kSoundEffectMaxChannels = 2;
extern const char kSoundEffectVersion[];

struct SoundEffectChannel {
  TimeStretchUnit* pitch_stretch;  // unit A: pitch
  TimeStretchUnit* tempo_stretch;  // unit B: tempo and rate
  ReverbUnit* reverb;
  SpectralFilterUnit* spectral;
  PhaserUnit* phaser;
  TremoloUnit tremolo;
  EchoUnit* echo;
  EqualizerUnit* equalizer;
  int32_t equalizer_error;
  PitchShiftUnit* pitch_shift;
  int32_t pitch_shift_error;
  PitchTunerUnit* pitch_tuner;
};

struct SoundEffectHandle {
  int32_t sample_rate;
  int32_t channels;
  float gain;
  int32_t pitch_active;
  int32_t tempo_active;
  float pitch_semitones;
  float tempo_change;
  float rate_change;
  // Units for min(channels, 2) channels.
  SoundEffectChannel channel[kSoundEffectMaxChannels];
  VoiceChangerUnit voice_changer[kSoundEffectMaxChannels];
  int32_t voice_changer_error[kSoundEffectMaxChannels];
};

// nullptr (logged) for a rate of 0 or less, or when memory runs out. A unit that cannot be set up
// for the rate or channel count is left out; the handle still works.
SoundEffectHandle* SoundEffect_Create(int sample_rate, int channels);
// Frees every unit. -1 without a handle.
int SoundEffect_Destroy(SoundEffectHandle* handle);

// -12..12 semitones to unit A of each channel; sets the pitch-active flag.
int SoundEffect_SetPitchSemiTones(SoundEffectHandle* handle, float value);
// -50..100 percent to unit B of each channel; tempo-active while |value| >= 0.01.
int SoundEffect_SetTempoChange(SoundEffectHandle* handle, float value);
int SoundEffect_SetRateChange(SoundEffectHandle* handle, float value);
