/*
 * Builds and runs one conference: Init makes the engine and its mixer, callers request a port and
 * hang a decoder or encoder channel on it, and each round is PutDecoderData, Process, HeartBeat.
 * The two channel tables, indexed by port, are the shared state; the mixer holds the same channels
 * by pointer, so a channel is detached there before it is destroyed. Process fills the decoders'
 * output, passing a paired near and far stream through the echo stage first. HeartBeat then mixes
 * one block, but only in the mode without an audio device, where a silent master port drives the
 * mixer.
 */
#include "audio/conference/audio_process_service.h"

#include <android/log.h>
#include <string.h>

#include <new>

#include "audio/dsp/conf_log.h"
#include "base/thread/mutex.h"

namespace {

// The text arrives already formatted and is written as it stands, so a percent sign in it is not
// read as a format.
void EngineLogCallback(const char* text) { __android_log_write(ANDROID_LOG_VERBOSE, "infor", text); }

// Must hold before a port is used as a table index: -1 (a failed RequestPort) and kMaxPorts itself
// are both refused.
bool ValidPort(int port) { return port >= 0 && port < AudioProcessService::kMaxPorts; }

}  // namespace

// Reports data on each pull, so the master port is never the input that makes a beat return "not
// ready".
void MixerHeartBeat::PullForMixer(MixerPullArgs* args) {
  memset(args->planes, 0, kConfMixerSamples * sizeof(int16_t));
  args->count = kConfMixerSamples;
  args->status = kMixerSourceData;
}

// The mix that reaches the master is dropped; listeners get theirs through encoder channels.
int MixerHeartBeat::PushFromMixer(const MixerPushArgs&) { return 0; }

// The lock is held through the whole mix, so Deinit cannot clear running in the middle of one. The
// mixer may call back into PullForMixer and PushFromMixer during that time, which is why neither
// of them takes the mutex.
int MixerHeartBeat::Beat(bool* mixed) {
  MutexLock lock(&mutex);
  if (mixed) *mixed = false;
  if (!running || !mixer) return 0;
  // The mixer's 6 means that some input had no block. It leaves before the counter moves, so
  // beat_count tells mixes, not attempts.
  if (mixer->Process(nullptr) == 6) return 5;
  if (mixed) *mixed = true;
  // The post-mix hook has nothing to do with the master's output.
  memset(post_mix, 0, sizeof(post_mix));
  const uint32_t beats = ++beat_count;
  // Logs beats 1, 10001, 20001 and so on: 10001 % 10000 is 1. At one beat per 10 ms that is a line
  // every 100 seconds.
  if (beats % 10000 == 1) ConfLog("[audio]:conf %u master heart beat %u timdiff %d\n", conf_id, beats, 0);
  return 0;
}

// The caller's pointer is cleared first and set last, so after any failure it holds null and never
// a half-built engine.
int AudioProcessService::Init(int32_t mode, AudioProcessService** engine) {
  if (!engine) return kConfErrMixerCreate;
  *engine = nullptr;
  ConfLog("[audio]:[sys] conf init begin!\n");
  auto* e = new (std::nothrow) AudioProcessService();
  if (!e) return kConfErrMixerCreate;
  if (ConfMixer::Create(kConfMixerMaxPorts, &e->mixer_) != 0 || !e->mixer_) {
    delete e;
    return kConfErrMixerCreate;
  }
  // The mode is only logged here; an unknown value gets no line and later behaves like the modes
  // with a device.
  switch (mode) {
    case kAudioDevicePlayAndCapture:
      ConfLog("[audio]:[sys] conf mode have audio play and cap device!\n");
      break;
    case kAudioDeviceNone:
      ConfLog("[audio]:[sys] conf mode have no audio device!\n");
      break;
    case kAudioDevicePlayOnly:
      ConfLog("[audio]:[sys] conf mode have audio play device only!\n");
      break;
    case kAudioDeviceCaptureOnly:
      ConfLog("[audio]:[sys] conf mode have audio cap device only!\n");
      break;
    default:
      break;
  }
  // Without a device nothing else would drive the mixer, so the heart beat object becomes source
  // and sink of a master port. The port is requested before any caller can ask for one, which
  // makes it port 0 and the first caller's port 1.
  if (mode == kAudioDeviceNone) {
    MixerHeartBeat& hb = e->heart_beat_;
    hb.mixer = e->mixer_;
    const int master = e->mixer_->RequestPort();
    e->mixer_->AttachMaster(&hb, &hb, master);
    hb.running = 1;
  }
  // Lines logged above still go to the callback installed before Init; from here on they go to the
  // Android log. A caller with its own callback has to set it again after Init.
  ConfLogSetCallback(&EngineLogCallback);
  e->device_mode_ = mode;
  e->inited_ = 1;
  e->conf_id_ = 0;
  e->heart_beat_.conf_id = 0;
  e->ResetAecPair();
  ConfLog("[audio]:[sys] conf %u init end!\n", e->conf_id_);
  *engine = e;
  return kConfOk;
}

// Frees the engine itself, so the pointer must not be used afterwards. Null is accepted and does
// nothing.
int AudioProcessService::Deinit(AudioProcessService* e) {
  if (!e) return kConfOk;
  ConfLog("[audio]:[sys] conf %u deinit begin!\n", e->conf_id_);
  if (e->device_mode_ == kAudioDeviceNone) {
    MixerHeartBeat& hb = e->heart_beat_;
    {
      // Waits for a beat in progress; a later one sees running at 0 and returns without touching
      // the mixer.
      MutexLock lock(&hb.mutex);
      hb.running = 0;
      hb.quitting = 1;
    }
    const int master = e->mixer_->master_port();
    if (master >= 0) {
      e->mixer_->DetachMaster(master);
      e->mixer_->FreePort(master);
    }
    hb.mixer = nullptr;
  }
  // Walks the whole table, so channels the caller never destroyed are released too. The mixer has
  // to outlive this loop because each channel is detached from it first.
  for (int port = 0; port < kMaxPorts; ++port) {
    if (e->decoders_[port]) {
      e->mixer_->DetachDecoder(port);
      ConfDecoderChannel::Destroy(e->decoders_[port]);
      e->decoders_[port] = nullptr;
    }
    if (e->encoders_[port]) {
      e->mixer_->DetachEncoder(port);
      ConfEncoderChannel::Destroy(e->encoders_[port]);
      e->encoders_[port] = nullptr;
    }
  }
  ConfMixer::Destroy(e->mixer_);
  e->mixer_ = nullptr;
  e->inited_ = 0;
  ConfLog("[audio]:[sys] conf %u deinit end!\n", e->conf_id_);
  delete e;
  return kConfOk;
}

int AudioProcessService::RequestPort() {
  // Any negative answer of the mixer becomes -1, so callers need to test for one value only.
  const int port = mixer_->RequestPort();
  if (port < 0) {
    ConfLog("[audio]:[sys] conf %u request port failed \n", conf_id_);
    return -1;
  }
  ConfLog("[audio]:[sys] conf %u request port,%u\n", conf_id_, static_cast<unsigned>(port));
  return port;
}

// Gives back the mixer's port only. A channel still in the tables stays there until DestroyDecoder
// or DestroyEncoder is called for it.
int AudioProcessService::FreePort(int port) {
  ConfLog("[audio]:[sys] conf %u free port begin,%u\n", conf_id_, static_cast<unsigned>(port));
  mixer_->FreePort(port);
  ConfLog("[audio]:[sys] conf %u free port end,%u\n", conf_id_, static_cast<unsigned>(port));
  return kConfOk;
}

int AudioProcessService::CreateDecoder(int32_t rate_code, int port, int32_t channels) {
  ConfLog("[audio]:[sys] conf %u create decoder begin id:%d type:%d,channels:%d\n", conf_id_, port, rate_code, channels);
  if (!ValidPort(port)) {
    ConfLog("[audio]:[sys] conf %u the portId is not exist !\n", conf_id_);
    return kConfErrNoPort;
  }
  // One decoder per port: a second create is refused before anything is allocated, and the first
  // keeps running.
  if (decoders_[port]) {
    ConfLog("[audio]:[sys] conf %u add dec to mix failed \n", conf_id_);
    return kConfErrDecoderAttach;
  }
  ConfDecoderChannel* d = ConfDecoderChannel::Create(conf_id_, rate_code, port, channels);
  if (!d) {
    ConfLog("[audio]:[sys] conf %u dec create failed \n", conf_id_);
    return kConfErrDecoderCreate;
  }
  decoders_[port] = d;
  if (mixer_->AttachDecoder(d, port) != 0) {
    ConfLog("[audio]:[sys] conf %u add dec to mix failed \n", conf_id_);
    return kConfErrDecoderAttach;
  }
  // Counted only once the mixer has the channel. Process ends its table scans after this many
  // decoders.
  decoder_count_.fetch_add(1, std::memory_order_seq_cst);
  ConfLog("[audio]:[sys] conf %u create decoder end,%u\n", conf_id_, static_cast<unsigned>(port));
  return kConfOk;
}

int AudioProcessService::DestroyDecoder(int port) {
  ConfLog("[audio]:[sys] conf %u destroy decoder begin,%u\n", conf_id_, static_cast<unsigned>(port));
  if (!ValidPort(port)) {
    ConfLog("[audio]:[sys] conf %u the portId is not exist !\n", conf_id_);
    return kConfErrNoPort;
  }
  if (!decoders_[port]) {
    ConfLog("[audio]:[sys] conf %u the dec is aready delete !\n", conf_id_);
    return kConfErrNoPort;
  }
  // Detached first, or the mixer would keep a pointer to a freed channel and pull from it at the
  // next mix.
  mixer_->DetachDecoder(port);
  ConfDecoderChannel::Destroy(decoders_[port]);
  decoders_[port] = nullptr;
  decoder_count_.fetch_sub(1, std::memory_order_seq_cst);
  ConfLog("[audio]:[sys] conf %u destroy decoder end,%u\n", conf_id_, static_cast<unsigned>(port));
  return kConfOk;
}

int AudioProcessService::CreateEncoder(int32_t rate_code, int32_t channels, int port, ConfEncoderSink sink,
                                       void* context) {
  ConfLog("[audio]:[sys] conf %u create encoder id:%u type:%d channels %d\n", conf_id_, static_cast<unsigned>(port),
          rate_code, channels);
  if (!ValidPort(port)) {
    ConfLog("[audio]:[sys] conf %u the portId is not exist !", conf_id_);
    return kConfErrNoPort;
  }
  // Encoders have a table of their own, so a decoder on the same port is no obstacle.
  if (encoders_[port]) {
    ConfLog("[audio]:[sys] conf %u add enc to mix failed \n", conf_id_);
    return kConfErrEncoderAttach;
  }
  ConfEncoderChannel* c = ConfEncoderChannel::Create(conf_id_, rate_code, channels, port, sink, context);
  if (!c) {
    ConfLog("[audio]:[sys] conf %u enc create failed \n", conf_id_);
    return kConfErrEncoderCreate;
  }
  encoders_[port] = c;
  if (mixer_->AttachEncoder(c, port) != 0) {
    ConfLog("[audio]:[sys] conf %u add enc to mix failed \n", conf_id_);
    return kConfErrEncoderAttach;
  }
  // A null sink is allowed: the encoder is still created and counted, and only this line tells the
  // difference.
  if (!sink) ConfLog("[audio]:[sys] conf %u create encoder do not callback mode %u\n", conf_id_, static_cast<unsigned>(port));
  encoder_count_.fetch_add(1, std::memory_order_seq_cst);
  ConfLog("[audio]:[sys] conf %u create encoder end,%u\n", conf_id_, static_cast<unsigned>(port));
  return kConfOk;
}

int AudioProcessService::DestroyEncoder(int port) {
  ConfLog("[audio]:[sys] conf %u destroy encoder begin,%u\n", conf_id_, static_cast<unsigned>(port));
  if (!ValidPort(port)) {
    ConfLog("[audio]:[sys] conf %u the portId is not exist !", conf_id_);
    return kConfErrNoPort;
  }
  if (!encoders_[port]) {
    ConfLog("[audio]:[sys] conf %u the enc is aready delete !", conf_id_);
    return kConfErrNoPort;
  }
  mixer_->DetachEncoder(port);
  ConfEncoderChannel::Destroy(encoders_[port]);
  encoders_[port] = nullptr;
  encoder_count_.fetch_sub(1, std::memory_order_seq_cst);
  ConfLog("[audio]:[sys] conf %u destroy encoder end,%u\n", conf_id_, static_cast<unsigned>(port));
  return kConfOk;
}

bool AudioProcessService::IsDecoderPortUsed(int port) const { return ValidPort(port) && decoders_[port]; }
bool AudioProcessService::IsEncoderPortUsed(int port) const { return ValidPort(port) && encoders_[port]; }

int AudioProcessService::DecoderFreeSlots(int port) const {
  // Answers 1 rather than 0, so a port without a decoder does not look like a full ring to a
  // caller waiting for room.
  if (!IsDecoderPortUsed(port)) return 1;
  return static_cast<int>(decoders_[port]->InputFreeRecords());
}

int AudioProcessService::PutDecoderData(int port, const ConfPcmRecord& record) {
  if (!IsDecoderPortUsed(port)) return 0;
  return decoders_[port]->Put(record);
}

int AudioProcessService::SetDecoderVolume(int port, int index) {
  ConfLog("[audio]:[sys] conf %u set decoder portId %u vol %u\n", conf_id_, static_cast<unsigned>(port),
          static_cast<unsigned>(index));
  return mixer_->SetInputVolume(port, index);
}

int AudioProcessService::SetEncoderVolume(int port, int index) {
  ConfLog("[audio]:[sys] conf %u set encoder portId %u vol %u\n", conf_id_, static_cast<unsigned>(port),
          static_cast<unsigned>(index));
  return mixer_->SetOutputVolume(port, index);
}

int AudioProcessService::SetDecoderMute(int port, int on) {
  ConfLog("[audio]:[sys] conf %u set decoder portId %u mute %u\n", conf_id_, static_cast<unsigned>(port),
          static_cast<unsigned>(on));
  return mixer_->SetInputMute(port, static_cast<int16_t>(on));
}

int AudioProcessService::SetEncoderMute(int port, int on) {
  ConfLog("[audio]:[sys] conf %u set encoder portId %u mute %u\n", conf_id_, static_cast<unsigned>(port),
          static_cast<unsigned>(on));
  return mixer_->SetOutputMute(port, static_cast<int16_t>(on));
}

// The value is also the switch: 0 turns the effect off, and anything else, negative included,
// turns it on. A 0 is still stored, so a former setting does not linger.
int AudioProcessService::SetDecoderEffect(int port, int command, float value) {
  ConfLog("[audio]:[audio][sys] conf %u set dec effect portId %u cmd %u,value %f\n", conf_id_,
          static_cast<unsigned>(port), static_cast<unsigned>(command), value);
  ConfDecoderChannel* d = decoder(port);
  if (!d) return kConfErrNoPort;
  d->SetEffectSwitch(command, value != 0);
  d->SetEffectValue(command, value);
  return kConfOk;
}

int AudioProcessService::SetDecoderVoiceChange(int port, int, float value) {
  ConfLog("[audio]:[audio][sys] conf %u set dec voice change portId %u on %f\n", conf_id_,
          static_cast<unsigned>(port), value);
  return decoder(port) ? kConfOk : kConfErrNoPort;
}

// The pair is kept as port numbers, and Process looks the channels up on each run. It is stored
// even when the near port has no decoder and the call fails; echo cancellation is then not
// switched on.
int AudioProcessService::SetAecFarEnd(int near_port, int far_port, int mute_far) {
  aec_near_port_ = near_port;
  aec_far_port_ = far_port;
  aec_mute_far_ = mute_far;
  ConfDecoderChannel* d = decoder(near_port);
  if (!d) return kConfErrNoPort;
  d->SetEchoCancellation(1);
  return kConfOk;
}

// No table index is -1, so Process finds neither end. The near decoder's own switch is left as it
// was.
void AudioProcessService::ResetAecPair() {
  aec_near_port_ = -1;
  aec_far_port_ = -1;
  aec_mute_far_ = 0;
}

int AudioProcessService::SetDecoderAns(int port, float value) {
  ConfLog("[audio]:[audio][sys] conf %u set dec ans portId %u value %f\n", conf_id_, static_cast<unsigned>(port),
          value);
  ConfDecoderChannel* d = decoder(port);
  if (!d) return kConfErrNoPort;
  // Off leaves the level untouched; it is set again with the next nonzero value.
  if (value == 0) {
    d->SetNoiseSuppression(0);
    return kConfOk;
  }
  d->SetNoiseSuppression(1);
  // Three levels from a value meant as 0 to 1: 0.2 gives 1, 0.5 gives 2, 0.9 gives 3. The limits
  // belong to the higher level.
  d->SetNoiseSuppressionLevel(value < 0.33f ? 1 : (value < 0.66f ? 2 : 3));
  return kConfOk;
}

int AudioProcessService::SetDecoderFade(int port, int type, int64_t length_ms) {
  ConfLog("[audio]:[audio][sys] conf %u set dec fade in fade out portId %u on %d\n", conf_id_,
          static_cast<unsigned>(port), static_cast<int>(length_ms));
  ConfDecoderChannel* d = decoder(port);
  if (!d) return kConfErrNoPort;
  // An unknown type is ignored and still reported as success.
  if (type < 0 || type > 3) return kConfOk;
  d->SetFade(type, length_ms);
  return kConfOk;
}

// Two passes: the first finds the echo pair, the second runs the decoders. The pair has to be
// complete before either end is processed, whichever port comes first. With no decoders the result
// is 1.
int AudioProcessService::Process() {
  const int32_t count = DecoderCount();
  ConfDecoderChannel* near = nullptr;
  ConfDecoderChannel* far = nullptr;
  int seen = 0;
  for (int port = 0; port < kMaxPorts && seen < count; ++port) {
    ConfDecoderChannel* d = decoders_[port];
    if (!d) continue;
    ++seen;
    if (port == aec_near_port_ && d->ec_switch()) near = d;
    if (port == aec_far_port_) {
      far = d;
      // Set before the echo stage, which needs the far sound as reference; the muting takes effect
      // after that use.
      d->SetMuteAfterReference(static_cast<int16_t>(aec_mute_far_));
    }
  }
  // A stream paired with itself has no far end.
  if (near == far) near = far = nullptr;
  bool echo_ran = false;
  int n = 0;
  if (near && far) {
    n = ConfEchoStage(near, far);
    echo_ran = true;
  }
  seen = 0;
  bool ready = true;
  for (int port = 0; port < kMaxPorts && seen < count; ++port) {
    ConfDecoderChannel* d = decoders_[port];
    if (!d) continue;
    ++seen;
    // When the echo stage ran but cleaned nothing, both ends sit this round out and keep their
    // records. Process(0) is also what decoders get when there is no pair, so calling it would run
    // them as if unpaired.
    if (!(echo_ran && n <= 0 && (d == near || d == far))) d->Process(n);
    // A mix takes 441 samples, so 440 is short and 441 is enough. Decoders skipped above are
    // checked as well.
    if (d->OutputSamples(0) <= static_cast<size_t>(kConfMixerSamples - 1)) ready = false;
  }
  return ready ? 1 : 0;
}

int AudioProcessService::HeartBeat(bool* mixed) {
  if (mixed) *mixed = false;
  if (!inited_) return 0;
  int r = heart_beat_.Beat(mixed);
  // The beat's 5 is internal; callers see 14 and can try again once more data has been processed.
  if (r == 5 && device_mode_ == kAudioDeviceNone) r = kConfErrNotReady;
  return r;
}
