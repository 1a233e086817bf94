/*
 * Turns queued compressed audio packets into AAC packets on one worker thread. The worker takes
 * the front item of the input, the decoder hands its frames back through one listener adapter to
 * the encoder, and the encoder's packets come back through the other into the output. state_
 * records the lifecycle the caller sees, while alive_ is the run, pause or end order the worker
 * obeys. Init has to come before Start, and Uninit stops the worker before it takes the codecs
 * apart.
 */
#include "tools/transcode/audio_filter_transcode.h"

#include <chrono>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "decoder/audio/audio_decoder.h"
#include "decoder/media_packet.h"
#include "encoder/audio/audio_encoder.h"
#include "tools/tools_log.h"

class AudioFilterDecoderListener : public AudioDecoderListener {
 public:
  explicit AudioFilterDecoderListener(AudioFilterTranscode* filter) : filter_(filter) {}
  void OnDecodedFrame(AudioFrame* frame) override;
  void OnDecodedMsgHandle(int msg_id) override;

 private:
  AudioFilterTranscode* filter_;
};

class AudioFilterEncoderListener : public AudioEncoderCallback {
 public:
  explicit AudioFilterEncoderListener(AudioFilterTranscode* filter) : filter_(filter) {}
  int32_t OnEncoded(AudioPacket* packet) override;
  int32_t OnEncodedMsg(int32_t code) override;

 private:
  AudioFilterTranscode* filter_;
};

constexpr char kLogTag[] = "AudioFilterTranscode";

void AudioFilterDecoderListener::OnDecodedFrame(AudioFrame* frame) { filter_->OnDecodedFrame(frame); }

void AudioFilterDecoderListener::OnDecodedMsgHandle(int msg_id) { filter_->ReportError(msg_id); }

int32_t AudioFilterEncoderListener::OnEncoded(AudioPacket* packet) {
  filter_->OnEncoded(packet);
  return 0;
}

int32_t AudioFilterEncoderListener::OnEncodedMsg(int32_t code) {
  filter_->ReportError(code);
  return 0;
}

AudioFilterTranscode::AudioFilterTranscode() : encoder_params_(new AudioEncoderParams()) {
  // Init replaces the rate, channels and sample format; the 64 kbit/s and the raw AAC stream type
  // stay as set here.
  encoder_params_->sample_rate = 44100;
  encoder_params_->channels = 1;
  encoder_params_->bit_rate_kbps = 64;
  encoder_params_->stream_type = kAacRaw;
  encoder_params_->sample_format = 0;
}

AudioFilterTranscode::~AudioFilterTranscode() { Uninit(); }

int32_t AudioFilterTranscode::Init(const TranscodeFilterConfig* config) {
  if (!config || state_ != kTranscodeUninited) return -1;
  config_ = *config;
  listener_ = config_.listener;
  // Set before the codecs are made, because Uninit does nothing in the uninited state: after a
  // failed Init it can still release whichever codec was made.
  state_ = kTranscodeInited;
  AudioDecoderConfig dc;
  dc.sampleRate = config_.input_sample_rate;
  dc.channels = config_.input_channels;
  dc.sampleFormat = config_.input_sample_format;
  dc.outSampleRate = 0;
  dc.outChannels = 0;
  dc.outSampleFormat = 1;
  dc.codecId = config_.codec_id;
  dc.codecType = 0;
  decoder_listener_.reset(new AudioFilterDecoderListener(this));
  decoder_ = CreateAudioDecoder(dc, decoder_listener_.get());
  if (!decoder_) {
    TOOLS_LOG(kZelLogError, kLogTag, "failed to create decoder");
    return -1;
  }
  encoder_params_->sample_rate = config_.output_sample_rate;
  encoder_params_->channels = config_.output_channels;
  encoder_params_->sample_format = 1;
  encoder_listener_.reset(new AudioFilterEncoderListener(this));
  encoder_ = CreateAudioEncoder(encoder_params_.get(), encoder_listener_.get());
  if (!encoder_) {
    TOOLS_LOG(kZelLogError, kLogTag, "failed to create encoder");
    return -1;
  }
  return 0;
}

// Passing through the mutex closes a gap: a worker that has just found no work but is not yet
// asleep holds it, so the notify cannot fall between its check and its wait.
void AudioFilterTranscode::Signal() {
  { MutexLock lock(&wait_mutex_); }
  wait_cv_.NotifyAll();
}

bool AudioFilterTranscode::CanWork() {
  // The output bound is tested before an item is taken, not for each packet made, so one item that
  // yields several packets can carry the output past the capacity.
  return alive_ == kAliveRun && !input_.Empty() && output_.Size() < kTranscodeQueueCapacity;
}

void AudioFilterTranscode::Worker() {
  while (alive_ != kAliveEnd) {
    if (!CanWork()) {
      MutexLock lock(&wait_mutex_);
      while (alive_ != kAliveEnd && !CanWork()) wait_cv_.WaitFor(&lock, std::chrono::seconds(1));
      if (alive_ == kAliveEnd) break;
    }
    // Held for one whole item, which is what lets Pause wait for the item in hand. alive_ is read
    // again under it, since a pause may have come after CanWork said yes.
    MutexLock process(&process_mutex_);
    if (alive_ == kAliveRun) ProcessOne();
  }
}

void AudioFilterTranscode::ProcessOne() {
  TranscodeItem item = input_.Front();
  if (!item) return;
  if (auto packet = TranscodeItemAs<AudioPacket>(item)) {
    const int64_t end = packet->mPts + packet->GetDuration();
    const int32_t rc = decoder_ ? decoder_->Decode(packet.get()) : -1;
    // Popped whatever the decoder returned, so a packet that fails is reported once and does not
    // block the queue. Progress still moves to that packet's end.
    input_.Pop();
    if (listener_) {
      listener_->OnInputConsumed();
      if (rc != 0) listener_->OnError(rc);
      listener_->OnProgress(end);
    }
    return;
  }
  // The end marker: what the decoder and the encoder still hold goes out before it.
  if (decoder_) decoder_->FlushCache();
  // Comes after the decoder's flush, whose last frames still go into the encoder through
  // OnDecodedFrame.
  if (encoder_) encoder_->Flush();
  output_.Push(item);
  if (listener_) listener_->OnOutputReady();
  input_.Pop();
  if (listener_) listener_->OnInputConsumed();
}

void AudioFilterTranscode::OnDecodedFrame(AudioFrame* frame) {
  if (!frame || !encoder_) return;
  const int32_t rc = encoder_->Encode(frame);
  if (rc != 0 && listener_) listener_->OnError(rc);
}

void AudioFilterTranscode::OnEncoded(AudioPacket* packet) {
  if (!packet) return;
  output_.Push(MakeSharedFrame<MediaObject>(packet, true));
  if (listener_) listener_->OnOutputReady();
}

void AudioFilterTranscode::ReportError(int32_t code) {
  if (listener_) listener_->OnError(code);
}

int32_t AudioFilterTranscode::Start() {
  switch (state_.load()) {
    case kTranscodeUninited:
      return -1;
    case kTranscodeInited:
      // Must precede the thread: Worker leaves its loop at once on kAliveEnd, the initial value
      // and the one Stop leaves behind.
      alive_ = kAliveRun;
      worker_ = std::thread(&AudioFilterTranscode::Worker, this);
      break;
    case kTranscodePaused: {
      MutexLock lock(&wait_mutex_);
      alive_ = kAliveRun;
      break;
    }
    default:
      return 0;
  }
  state_ = kTranscodeRunning;
  wait_cv_.NotifyAll();
  return 0;
}

void AudioFilterTranscode::Pause() {
  if (state_ != kTranscodeRunning) return;
  {
    MutexLock lock(&wait_mutex_);
    alive_ = kAlivePause;
  }
  { MutexLock process(&process_mutex_); }
  // The empty lock just above waits out an item already being processed, so none is in work once
  // the state reads paused.
  state_ = kTranscodePaused;
}

void AudioFilterTranscode::Stop() {
  if (state_ != kTranscodeRunning && state_ != kTranscodePaused) return;
  {
    MutexLock lock(&wait_mutex_);
    alive_ = kAliveEnd;
  }
  wait_cv_.NotifyAll();
  // Waits for the item in hand, so Stop has to be called from a thread other than the worker.
  // Items still queued are left there, and Start can launch a new worker.
  if (worker_.joinable()) worker_.join();
  state_ = kTranscodeInited;
}

void AudioFilterTranscode::Uninit() {
  if (state_ == kTranscodeRunning || state_ == kTranscodePaused) Stop();
  if (state_ != kTranscodeInited) return;
  Clear();
  // Both codecs were given raw pointers to the listeners, so they are released before the
  // listeners are destroyed.
  if (decoder_) {
    decoder_->Close();
    decoder_->Release();
    decoder_ = nullptr;
  }
  if (encoder_) {
    encoder_->Release();
    encoder_->Destroy();
    encoder_ = nullptr;
  }
  decoder_listener_.reset();
  encoder_listener_.reset();
  state_ = kTranscodeUninited;
}

