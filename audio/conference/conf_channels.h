// The channels of the conference engine. A decoder channel takes 10 ms PCM records of one stream
// at its own rate and serves the mixer 44.1 kHz planes; an encoder channel turns the mixer's
// planes into PCM records at the output rate for its sink; the echo stage cleans a near-end
// decoder's records with a far-end decoder's as echo reference. Plain records; the engine's
// thread is the only caller.
#pragma once

#include <stdint.h>

#include "audio/conference/conf_mixer.h"
#include "audio/dsp/audio_fade.h"
#include "audio/dsp/audio_resampler.h"
#include "audio/dsp/audio_ring_buffer.h"
#include "audio_processing/vantor_apm.h"

struct SoundEffectHandle;

constexpr int kConfRecordBytes = 15360;
constexpr int kConfInputRecords = 20;
constexpr int kConfOutputRingSamples = 10240;
constexpr int kConfCrossfadeLength = 11;
constexpr int kConfCrossfadeStep = 1638;  // Q14
// Processing stops while the left output ring could not take another block.
constexpr int kConfOutputRoomNeeded = 3840;

// The unit of every channel ring: interleaved signed 16-bit samples and their format.
struct ConfPcmRecord {
  uint8_t data[kConfRecordBytes];
  int32_t rate_code;
  uint16_t length;
  int32_t pts_ms;
  int32_t channels;
};

// What an encoder channel hands its sink.
struct ConfSinkRecord {
  int32_t length;
  int32_t port;
  int32_t rate_code;
  int32_t channels;
  uint8_t data[kConfRecordBytes];
};

// Returns 0 when the record was taken.
using ConfEncoderSink = int (*)(void* context, const ConfSinkRecord* record);

struct ConfCrossfade {
  int16_t history[kConfCrossfadeLength];
  int32_t step;
  int32_t count;
};

void ConfCrossfade_Init(ConfCrossfade* state);
// Delays the plane x (a samples) by the history; at a discontinuity the old tail is replaced by a
// linear crossfade into the new block. Writes to out and returns the count written (a, or a - 11
// at a discontinuity).
int ConfCrossfade_Apply(ConfCrossfade* state, const int16_t* x, int a, bool discontinuity, int16_t* out);

// Effect commands of a decoder channel.
enum ConfEffectCommand {
  kConfEffectPitch = 0,
  kConfEffectTempo = 1,
  kConfEffectRate = 2,
  kConfEffectNone = 3,
};

class ConfDecoderChannel : public MixerSource {
 public:
  // nullptr when memory runs out. A missing voice-processing handle is logged; the channel works
  // without it.
  static ConfDecoderChannel* Create(uint32_t conf_id, int32_t rate_code, int32_t port, int32_t channels);
  static void Destroy(ConfDecoderChannel* channel);

  // -1 when the input ring has fewer than 2 free records; else 0.
  int Put(const ConfPcmRecord& record);
  // Turns queued records into 44.1 kHz samples while the output ring has room; at most limit
  // records when limit > 0.
  void Process(int limit);
  void PullForMixer(MixerPullArgs* args) override;

  int SetEffectSwitch(int command, bool on);
  int SetEffectValue(int command, float value);
  void SetEchoCancellation(int16_t on) { ec_switch_ = on; }
  void SetNoiseSuppression(int16_t on) { ns_switch_ = on; }
  // Level 1..3, also handed to the voice processor (parameter 202).
  void SetNoiseSuppressionLevel(int32_t level);
  void SetMuteAfterReference(int16_t on) { mute_after_reference_ = on; }
  // Fade types 1 and 3 go to the fade-out slot, 0 and 2 to the fade-in slot. Length 0 switches
  // the slot off and leaves its tables; a length >= 1 ms arms both planes anew.
  void SetFade(int type, int64_t length_ms);

  int32_t port() const { return port_; }
  int32_t channels() const { return channels_; }
  int32_t rate_code() const { return rate_code_; }
  int32_t sample_rate() const { return sample_rate_; }
  int16_t ec_switch() const { return ec_switch_; }
  int16_t ns_switch() const { return ns_switch_; }
  int32_t ns_level() const { return ns_level_; }
  int16_t fade_in_switch() const { return fade_in_switch_; }
  int16_t fade_out_switch() const { return fade_out_switch_; }
  int16_t effect_switch(int i) const { return effect_switch_[i]; }
  SoundEffectHandle* effect_handle(int plane) const { return effects_[plane]; }
  const AudioFade* fade(bool out, int plane) const { return out ? fade_out_[plane] : fade_in_[plane]; }
  int32_t echo_ready() const { return echo_ready_; }
  size_t InputRecords() const { return AudioRingBuffer_AvailableRead(input_); }
  size_t InputFreeRecords() const { return AudioRingBuffer_AvailableWrite(input_); }
  size_t OutputSamples(int plane) const { return AudioRingBuffer_AvailableRead(plane ? out_right_ : out_left_); }
  int32_t last_pts() const { return last_pts_; }
  uint64_t samples_received() const { return samples_received_; }
  double pulled_ms() const { return pulled_ms_; }

 private:
  friend int ConfEchoStage(ConfDecoderChannel* near, ConfDecoderChannel* far);
  ConfDecoderChannel() = default;
  ~ConfDecoderChannel() override;
  bool Allocate();
  void ApplyFades(int16_t* planes[2], int planes_used, int d);

  uint32_t conf_id_ = 0;
  int32_t port_ = 0;
  int32_t channels_ = 1;
  int32_t inited_ = 0;
  int32_t rate_code_ = 0;
  int32_t sample_rate_ = 0;
  ConfPcmRecord* near_scratch_ = nullptr;
  ConfPcmRecord* far_scratch_ = nullptr;
  AudioResampler* resampler_[2] = {};
  AudioRingBuffer* input_ = nullptr;
  AudioRingBuffer* out_left_ = nullptr;
  AudioRingBuffer* out_right_ = nullptr;
  int16_t ec_switch_ = 0;
  int16_t ns_switch_ = 0;
  int16_t fade_in_switch_ = 0;
  int16_t fade_out_switch_ = 0;
  int16_t effect_switch_[3] = {};
  int16_t mute_after_reference_ = 0;
  int32_t ns_level_ = 3;
  SoundEffectHandle* effects_[2] = {};
  ConfCrossfade crossfade_[2] = {};
  int32_t last_pts_ = -1;
  int32_t last_count_ = 0;
  AudioFade* fade_in_[2] = {};
  AudioFade* fade_out_[2] = {};
  int32_t echo_inited_ = 0;
  // Records at the front of the input ring the echo stage has already been through: a record the
  // decoder could not take yet must not reach the voice processor twice.
  int32_t echo_ready_ = 0;
  VantorAPHandle* voice_ = nullptr;
  uint32_t byte_budget_ = 0;
  uint64_t samples_received_ = 0;
  double pulled_ms_ = 0;
  // Work planes of one record: the split input and the resampled, crossfaded output.
  int16_t split_[2][kConfRecordBytes / 2];
  int16_t resampled_[2][kConfRecordBytes / 2];
  int16_t faded_[2][kConfRecordBytes / 2];
  // The echo stage's mono planes.
  int16_t near_mono_[kConfRecordBytes / 2];
  int16_t far_mono_[kConfRecordBytes / 2];
  int16_t voice_out_[kConfRecordBytes / 2];
  ConfPcmRecord record_;
};

// Runs the voice processor over the record pairs queued in both channels that it has not been
// through yet and writes the cleaned near records back in place. Returns the number of prepared
// records both channels hold (0 when the near channel has neither echo cancellation nor noise
// suppression on).
int ConfEchoStage(ConfDecoderChannel* near, ConfDecoderChannel* far);

class ConfEncoderChannel : public MixerSink {
 public:
  // sink may be null: records then go to the channel's own ring.
  static ConfEncoderChannel* Create(uint32_t conf_id, int32_t rate_code, int32_t channels, int32_t port,
                                    ConfEncoderSink sink, void* context);
  // 0 for an initialised channel, else -1.
  static int Destroy(ConfEncoderChannel* channel);

  int PushFromMixer(const MixerPushArgs& args) override;

  int32_t port() const { return port_; }
  int32_t rate_code() const { return rate_code_; }
  int32_t channels() const { return channels_; }
  int32_t failures() const { return failures_; }
  // Records kept without a sink.
  AudioRingBuffer* ring() const { return ring_; }

 private:
  ConfEncoderChannel() = default;
  ~ConfEncoderChannel() override = default;

  uint32_t conf_id_ = 0;
  int32_t port_ = 0;
  int32_t rate_code_ = 0;
  int32_t channels_ = 2;
  ConfEncoderSink sink_ = nullptr;
  void* context_ = nullptr;
  int32_t failures_ = 0;
  AudioResampler* resampler_[2] = {};
  AudioRingBuffer* ring_ = nullptr;
  int32_t inited_ = 0;
  int16_t out_[2][kResamplerMaxOutput];
  ConfSinkRecord record_;
};

// Resampler modes by rate code: into 44.1 kHz, and out of it.
int ConfDecoderResampleMode(int32_t rate_code);
int ConfEncoderResampleMode(int32_t rate_code);
