#include "audio/sound_effect/sound_effect.h"

#include <math.h>

#include <new>

#include "audio/sound_effect/sound_effect_log.h"

const char kSoundEffectVersion[] = "1.0.0";

namespace {

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

int ChannelUnits(const SoundEffectHandle* h) {
  return h->channels < 0 ? 0 : (h->channels > kSoundEffectMaxChannels ? kSoundEffectMaxChannels : h->channels);
}

void DestroyChannel(SoundEffectChannel* c) {
  TimeStretch_Destroy(c->pitch_stretch);
  TimeStretch_Destroy(c->tempo_stretch);
  Reverb_Destroy(c->reverb);
  SpectralFilter_Destroy(c->spectral);
  Phaser_Destroy(c->phaser);
  Echo_Destroy(c->echo);
  Equalizer_Destroy(c->equalizer);
  PitchShift_Destroy(c->pitch_shift);
  PitchTuner_Destroy(c->pitch_tuner);
  *c = SoundEffectChannel();
}

// False when memory ran out.
bool CreateChannel(SoundEffectChannel* c, int rate, int channels) {
  c->pitch_stretch = TimeStretch_Create(rate);
  c->tempo_stretch = TimeStretch_Create(rate);
  if (!c->pitch_stretch || !c->tempo_stretch) return false;
  bool out_of_memory = false;
  c->reverb = Reverb_Create(rate, 1, &out_of_memory);
  if (out_of_memory) return false;
  c->spectral = SpectralFilter_Create(rate, kSpectralBands);
  if (!c->spectral) return false;
  int error = 0;
  c->phaser = Phaser_Create(rate, &error);
  if (error == -2) return false;
  c->tremolo.step = 40.0 / rate;
  c->tremolo.depth = 0.5f;
  c->tremolo.sample_rate = rate;
  c->echo = Echo_Create();
  if (!c->echo) return false;
  c->equalizer = Equalizer_Create(rate, &c->equalizer_error);
  if (c->equalizer_error == -2) return false;
  c->pitch_shift = PitchShift_Create(rate, channels, &c->pitch_shift_error);
  if (c->pitch_shift_error == -2) return false;
  c->pitch_tuner = PitchTuner_Create(rate, 0);
  return c->pitch_tuner != nullptr;
}

}  // namespace

SoundEffectHandle* SoundEffect_Create(int sample_rate, int channels) {
  SE_LOG("SoundEffect_Create v=%s\n", kSoundEffectVersion);
  if (sample_rate <= 0) {
    // Every unit divides by the rate.
    SE_LOG("SoundEffect_Create: sample rate %d not supported \n", sample_rate);
    return nullptr;
  }
  auto* h = new (std::nothrow) SoundEffectHandle();
  if (!h) {
    SE_LOG("SoundEffect_Create: malloc failed \n");
    return nullptr;
  }
  h->sample_rate = sample_rate;
  h->channels = channels;
  h->gain = 1.0f;
  for (int i = 0; i < ChannelUnits(h); ++i) {
    bool ok = CreateChannel(&h->channel[i], sample_rate, channels);
    int vc = ok ? VoiceChanger_Init(&h->voice_changer[i], sample_rate, sample_rate / 100) : 0;
    h->voice_changer_error[i] = vc;
    if (!ok || vc == -3) {
      SE_LOG("SoundEffect_Create: malloc failed \n");
      SoundEffect_Destroy(h);
      return nullptr;
    }
  }
  return h;
}

int SoundEffect_Destroy(SoundEffectHandle* handle) {
  if (!handle) return -1;
  for (int i = 0; i < kSoundEffectMaxChannels; ++i) {
    DestroyChannel(&handle->channel[i]);
    VoiceChanger_Release(&handle->voice_changer[i]);
  }
  delete handle;
  return 0;
}

int SoundEffect_SetPitchSemiTones(SoundEffectHandle* handle, float value) {
  if (!handle) {
    SE_LOG("SoundEffect_SetPitchSemiTones handle is NULL \n");
    return -1;
  }
  SE_LOG("SoundEffect_SetPitchSemiTones,value %1.0f \n", value);
  handle->pitch_active = 1;
  value = Clamp(value, -12.f, 12.f);
  handle->pitch_semitones = value;
  for (int i = 0; i < ChannelUnits(handle); ++i) {
    if (handle->channel[i].pitch_stretch) TimeStretch_SetPitchSemiTones(handle->channel[i].pitch_stretch, value);
  }
  return 0;
}

int SoundEffect_SetTempoChange(SoundEffectHandle* handle, float value) {
  if (!handle) {
    SE_LOG("SoundEffect_SetTempoChange handle is NULL \n");
    return -1;
  }
  SE_LOG("SoundEffect_SetTempoChange,value %1.0f \n", value);
  value = Clamp(value, -50.f, 100.f);
  handle->tempo_active = fabsf(value) >= 0.01f ? 1 : 0;
  handle->tempo_change = value;
  for (int i = 0; i < ChannelUnits(handle); ++i) {
    if (handle->channel[i].tempo_stretch) TimeStretch_SetTempoChange(handle->channel[i].tempo_stretch, value);
  }
  return 0;
}

int SoundEffect_SetRateChange(SoundEffectHandle* handle, float value) {
  if (!handle) {
    SE_LOG("SoundEffect_SetRateChange handle is NULL \n");
    return -1;
  }
  SE_LOG("SoundEffect_SetRateChange,value %1.0f \n", value);
  value = Clamp(value, -50.f, 100.f);
  handle->tempo_active = fabsf(value) >= 0.01f ? 1 : 0;
  handle->rate_change = value;
  for (int i = 0; i < ChannelUnits(handle); ++i) {
    if (handle->channel[i].tempo_stretch) TimeStretch_SetRateChange(handle->channel[i].tempo_stretch, value);
  }
  return 0;
}
