// The conference engine: a port table in which every stream is a decoder channel (input) and the
// mix output an encoder channel (output), joined by the conference mixer. One Process call runs
// the decoders over their queued records; one HeartBeat mixes 10 ms. Creates no thread: one
// thread (the audio process plugin's) makes every call.
#pragma once

#include <stdint.h>

#include <atomic>

#include "audio/conference/conf_channels.h"
#include "audio/conference/conf_mixer.h"
#include "base/thread/mutex.h"

// Device modes of the engine.
enum AudioDeviceMode : int32_t {
  kAudioDevicePlayAndCapture = 0,
  kAudioDeviceNone = 1,
  kAudioDevicePlayOnly = 2,
  kAudioDeviceCaptureOnly = 3,
};

// Results of the engine's calls.
enum AudioProcessServiceResult : int32_t {
  kConfOk = 0,
  kConfErrNoPort = 1,
  kConfErrMixerCreate = 3,
  kConfErrInvalidPort = 4,
  kConfErrEncoderCreate = 7,
  kConfErrEncoderAttach = 8,
  kConfErrDecoderCreate = 9,
  kConfErrDecoderAttach = 10,
  kConfErrNotReady = 14,
};

// The master port's silent source and sink, and the beat that drives the mixer.
class MixerHeartBeat : public MixerSource, public MixerSink {
 public:
  void PullForMixer(MixerPullArgs* args) override;
  int PushFromMixer(const MixerPushArgs& args) override;

  uint32_t conf_id = 0;
  ConfMixer* mixer = nullptr;
  int16_t running = 0;
  int16_t quitting = 0;
  Mutex mutex;
  // Read by beat_count() without the lock.
  std::atomic<uint32_t> beat_count{0};
  int16_t post_mix[kConfMixerPlaneSamples];

  // 0 when not running (nothing mixed); 5 when an input was not ready; otherwise the post-mix
  // hook's 0. *mixed tells whether a mix ran.
  int Beat(bool* mixed);
};

class AudioProcessService {
 public:
  static constexpr int kMaxPorts = kConfMixerMaxPorts;

  // 0 and *engine, or 3 when the mixer cannot be made (nothing is kept).
  static int Init(int32_t mode, AudioProcessService** engine);
  // Destroys every channel, the mixer and the engine itself. 0.
  static int Deinit(AudioProcessService* engine);

  int RequestPort();
  int FreePort(int port);
  int CreateDecoder(int32_t rate_code, int port, int32_t channels);
  int DestroyDecoder(int port);
  int CreateEncoder(int32_t rate_code, int32_t channels, int port, ConfEncoderSink sink, void* context);
  int DestroyEncoder(int port);
  bool IsDecoderPortUsed(int port) const;
  bool IsEncoderPortUsed(int port) const;
  int32_t DecoderCount() const { return decoder_count_.load(std::memory_order_seq_cst); }
  int32_t EncoderCount() const { return encoder_count_.load(std::memory_order_seq_cst); }
  // Free records in the decoder's input ring; 1 without a decoder.
  int DecoderFreeSlots(int port) const;
  // -1 when the decoder's input ring is full; 0 without a decoder.
  int PutDecoderData(int port, const ConfPcmRecord& record);

  int SetDecoderVolume(int port, int index);
  int SetEncoderVolume(int port, int index);
  int SetDecoderMute(int port, int on);
  int SetEncoderMute(int port, int on);
  int SetDecoderEffect(int port, int command, float value);
  int SetDecoderVoiceChange(int port, int mode, float value);
  int SetAecFarEnd(int near_port, int far_port, int mute_far);
  void ResetAecPair();
  int SetDecoderAns(int port, float value);
  int SetDecoderFade(int port, int type, int64_t length_ms);

  // 1 when every decoder holds at least 441 output samples, else 0.
  int Process();
  // 0 before Init; otherwise the beat's result, 5 turned into 14 in device mode 1. *mixed (when
  // given) tells whether a mix ran: without a heart beat (modes 0, 2, 3) none ever does.
  int HeartBeat(bool* mixed = nullptr);

  int32_t device_mode() const { return device_mode_; }
  int32_t aec_near_port() const { return aec_near_port_; }
  int32_t aec_far_port() const { return aec_far_port_; }
  int32_t aec_mute_far() const { return aec_mute_far_; }
  ConfMixer* mixer() const { return mixer_; }
  ConfDecoderChannel* decoder(int port) const { return port >= 0 && port < kMaxPorts ? decoders_[port] : nullptr; }
  ConfEncoderChannel* encoder(int port) const { return port >= 0 && port < kMaxPorts ? encoders_[port] : nullptr; }
  uint32_t beat_count() const { return heart_beat_.beat_count.load(); }

 private:
  AudioProcessService() = default;
  ~AudioProcessService() = default;

  uint32_t conf_id_ = 0;
  int32_t aec_near_port_ = -1;
  int32_t aec_far_port_ = -1;
  int32_t aec_mute_far_ = 0;
  ConfMixer* mixer_ = nullptr;
  ConfDecoderChannel* decoders_[kMaxPorts] = {};
  ConfEncoderChannel* encoders_[kMaxPorts] = {};
  MixerHeartBeat heart_beat_;
  int32_t device_mode_ = 0;
  std::atomic<int32_t> decoder_count_{0};
  std::atomic<int32_t> encoder_count_{0};
  int32_t inited_ = 0;
};
