/*
 * Encodes PCM through an AAC extension created by a host object. Inputs of any length go into a
 * ring buffer, and EncodeFrame takes out one full frame at a time for the extension, stamping the
 * result with the time of the input that held its first byte. To make that possible, a queue of
 * byte counts and times is kept in step with the ring. Init must succeed before encoding, and
 * UnInit must come before another Init. Members are used without a lock; the debug dumps are
 * shared by all encoders in the process.
 */
#include "encoder/audio/plugin_audio_encoder_aac.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "base/rtc/rtc_util.h"

namespace {

constexpr char kLogTag[] = "[Tag:";

constexpr int32_t kOutputBytes = 20480;
constexpr int32_t kExtensionKind = 0x20003;
// Calls of a drain: an extension that never says it is empty must not hold the caller for ever.
constexpr int kDrainLimit = 4096;

// The debug dumps of every extension encoder of the process, opened on first use.
PcmDumpFile& BeforeEncodeDump() {
  // Allocated once and never deleted, so it remains usable while other static objects are
  // destroyed at exit.
  static PcmDumpFile* file = new PcmDumpFile();
  return *file;
}
PcmDumpFile& EncodedDump() {
  static PcmDumpFile* file = new PcmDumpFile();
  return *file;
}
void OpenDumps() {
  // Several encoders may get here at the same time; call_once lets one of them open the files
  // while the others wait.
  static std::once_flag once;
  std::call_once(once, [] {
    BeforeEncodeDump().Open("audio_before_encode.pcm", "wb");
    EncodedDump().Open("encoded_audio.aac", "wb");
  });
}

// Carries a float's bit pattern in an integer field. memcpy avoids the undefined behaviour of a
// pointer cast; 125.0f becomes 0x42FA0000.
int32_t FloatBits(float value) {
  int32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

PluginAudioEncoderAac::PluginAudioEncoderAac(void* host) : host_(static_cast<AudioExtensionHost*>(host)) {}

PluginAudioEncoderAac::~PluginAudioEncoderAac() { UnInit(); }

// Bytes in one frame of interleaved 16-bit samples: 1024 samples in stereo make 4096. The result
// is 0 if the extension reported no frame length or channels.
int32_t PluginAudioEncoderAac::FrameBytes() const { return info_.frame_length * info_.channels * 2; }

// Fails on an encoder that is already open and leaves it running untouched. A null host is treated
// like a failed creation.
int32_t PluginAudioEncoderAac::Init(const AudioEncoderConfig& config) {
  if (extension_) return -1;
  config_ = config;
  AudioExtensionParams params;
  params.sample_rate = config.sample_rate;
  params.channels = config.channels;
  params.bit_rate = config.bit_rate;
  params.audio_object_type = config.audio_object_type;
  params.sbr = config.sbr;
  params.stream_type = config.stream_type;
  extension_ = host_ ? host_->CreateExtension("PluginAAC", "PluginAAC", kExtensionKind, 0, &params, 1) : nullptr;
  if (!extension_) {
    RTC_LOG_PRINTF(kZelLogWarn, kLogTag, "aac encoder plugin create failed!");
    return -1;
  }
  RTC_LOG_PRINTF(
      kZelLogWarn, kLogTag,
      " aac encoder create success aot: %d sample_rate: %d channels: %d bitrate: %d bit_stream_type: %d sbr: %d",
      params.audio_object_type, params.sample_rate, params.channels, params.bit_rate, params.stream_type, params.sbr);
  info_ = AudioExtensionInfo();
  // The extension decides the frame length and channel count; buffer sizes and timestamps follow
  // this answer, not the requested configuration.
  extension_->Information(&info_);
  input_.assign(FrameBytes() > 0 ? static_cast<size_t>(FrameBytes()) : 0, 0);
  output_.assign(kOutputBytes, 0);
  pending_inputs_.clear();
  first_pts_ = kUnsetPts;
  samples_out_ = 0;
  first_output_ = false;
  char tag[64];
  snprintf(tag, sizeof(tag), "<Audio> [PluginAudioEncoderAac:%p]", static_cast<void*>(this));
  tag_ = tag;
  encode_cost_.SetName(tag_);
  return 0;
}

// May be called repeatedly, and the destructor relies on that. The ring is dropped too, so the
// next Init gets one sized for its own frame length.
int32_t PluginAudioEncoderAac::UnInit() {
  if (extension_) {
    RTC_LOG_PRINTF(kZelLogWarn, kLogTag, "%s aac encoder uninit", tag_.c_str());
    extension_->Close();
    delete extension_;
    extension_ = nullptr;
  }
  RingBufferFree(accumulation_);
  accumulation_ = nullptr;
  accumulation_capacity_ = 0;
  pending_inputs_.clear();
  input_.clear();
  output_.clear();
  return 0;
}

// Appends to the ring, creating it on first use. An input longer than a frame gets twice its own
// size; otherwise the ring holds two frames, for example 1024 * 2 * 4 = 8192 bytes in stereo.
void PluginAudioEncoderAac::Accumulate(const uint8_t* data, size_t size, int32_t input_samples) {
  if (!accumulation_) {
    int64_t capacity = input_samples > info_.frame_length ? 2 * static_cast<int64_t>(size)
                                                          : static_cast<int64_t>(info_.frame_length) * info_.channels * 4;
    if (capacity <= 0) capacity = 8192;
    accumulation_capacity_ = static_cast<size_t>(capacity);
    accumulation_ = RingBufferCreate(accumulation_capacity_, 1);
  }
  const size_t room = RingBufferAvailableWrite(accumulation_);
  if (room < size) {
    // A larger ring that keeps what is still unread.
    const size_t capacity = accumulation_capacity_ + 2 * (size - room);
    RingBuffer* larger = RingBufferCreate(capacity, 1);
    std::vector<uint8_t> unread(RingBufferAvailableRead(accumulation_));
    if (!unread.empty()) RingBufferRead(accumulation_, nullptr, unread.data(), unread.size());
    RingBufferWrite(larger, unread.data(), unread.size());
    RingBufferFree(accumulation_);
    accumulation_ = larger;
    accumulation_capacity_ = capacity;
  }
  if (size > 0) RingBufferWrite(accumulation_, data, size);
}

// Encodes at most one frame per call and leaves the rest in the ring. A return of 0 with *out
// empty means that more input is needed. If out is null the frame is still encoded, but its unit
// is not handed over.
int32_t PluginAudioEncoderAac::EncodeFrame(const AudioData& in, std::shared_ptr<EncodedAudioData>* out) {
  if (out) out->reset();
  if (!extension_) {
    RTC_LOG_PRINTF(kZelLogWarn, kLogTag, "extension not exists, encode failed!");
    return -1;
  }
  if (!first_output_) RTC_LOG_PRINTF(kZelLogWarn, kLogTag, "%s first_frame add audio frame to encoder", tag_.c_str());
  if (first_pts_ == kUnsetPts) first_pts_ = in.pts;
  const uint8_t* payload = in.Payload();
  const size_t bytes = payload && in.size > 0 ? static_cast<size_t>(in.size) : 0;
  Accumulate(payload, bytes, in.samples);
  // The queue's byte counts must add up to what the ring holds, so empty inputs are left out.
  if (bytes > 0) pending_inputs_.emplace_back(bytes, in.time3);

  const int32_t frame_bytes = FrameBytes();
  if (frame_bytes <= 0 || RingBufferAvailableRead(accumulation_) < static_cast<size_t>(frame_bytes)) return 0;
  input_.resize(static_cast<size_t>(frame_bytes));
  RingBufferRead(accumulation_, nullptr, input_.data(), input_.size());
  // Read before the loop below removes entries, as the oldest one covers the frame's first byte.
  const int64_t frame_time = pending_inputs_.empty() ? in.time3 : pending_inputs_.front().second;
  // Takes the frame's bytes off the queue. With inputs of 1920 bytes and a frame of 4096, two
  // entries go and the third drops to 1664, so the next frame carries the third input's time.
  for (size_t taken = input_.size(); taken > 0 && !pending_inputs_.empty();) {
    auto& front = pending_inputs_.front();
    const size_t n = std::min(taken, front.first);
    front.first -= n;
    taken -= n;
    if (front.first == 0) pending_inputs_.pop_front();
  }
  OpenDumps();
  BeforeEncodeDump().Write(input_.data(), input_.size());

  AudioExtensionBuffer source;
  source.data = input_.data();
  source.size = frame_bytes;
  source.capacity = frame_bytes;
  AudioExtensionBuffer sink;
  sink.data = output_.data();
  sink.capacity = static_cast<int32_t>(output_.size());
  // The extension gets a copy, so whatever it writes there cannot change the frame size used by
  // later calls.
  AudioExtensionInfo info = info_;
  int32_t code;
  {
    ScopedTimeCost cost(&encode_cost_);
    code = extension_->Encode(source, &sink, &info);
  }
  // Limits the reported size to the buffer's range before it is used as a length. It can be 0, in
  // which case the unit below is still created, without data.
  const int32_t produced = sink.size < 0 ? 0 : std::min(sink.size, sink.capacity);
  EncodedDump().Write(output_.data(), static_cast<size_t>(produced));
  first_output_ = true;
  if (out) {
    auto unit = std::make_shared<EncodedAudioData>(output_.data(), produced);
    unit->codec = kAudioEncoderCodecAac;
    unit->duration = 0;
    unit->pts = frame_time;
    unit->field1 = info_.frame_length;
    unit->ints[0] = FloatBits(125.0f);
    unit->ints[1] = FloatBits(125.0f);
    *out = std::move(unit);
  }
  samples_out_ += info_.frame_length;
  return code >= 2 ? code : 0;
}

// Empties the extension by calling it with no input until it answers -1 or 2. The output is thrown
// away, and so is any partial frame in the ring: this discards the tail instead of delivering it.
int32_t PluginAudioEncoderAac::Flush() {
  if (extension_) {
    std::vector<uint8_t> discard(kOutputBytes);
    for (int i = 0; i < kDrainLimit; ++i) {
      AudioExtensionBuffer source;
      AudioExtensionBuffer sink;
      sink.data = discard.data();
      sink.capacity = kOutputBytes;
      AudioExtensionInfo info = info_;
      const int32_t code = extension_->Encode(source, &sink, &info);
      if (code == -1 || code == 2) break;
    }
  }
  // The queue is cleared together with the ring; old entries would give later frames the wrong
  // times.
  if (accumulation_) RingBufferInit(accumulation_);
  pending_inputs_.clear();
  return 0;
}

// Takes effect on the running extension. The new rate is stored in config_ before the extension
// answers and stays there even if it refuses.
int32_t PluginAudioEncoderAac::SetBitRate(int32_t bit_rate) {
  if (!extension_) {
    RTC_LOG_PRINTF(kZelLogWarn, kLogTag, "extension not exists, SetBitRate failed!");
    return -1;
  }
  config_.bit_rate = bit_rate;
  int32_t value = bit_rate;
  return extension_->Control(kAudioExtensionControlBitRate, &value);
}

int32_t PluginAudioEncoderAac::SetCBR(bool cbr) {
  if (!extension_) {
    RTC_LOG_PRINTF(kZelLogWarn, kLogTag, "extension not exists, SetCBR failed!");
    return -1;
  }
  // Mode 0 selects constant bit rate and 3 is sent otherwise. The extension receives a pointer to
  // a local variable, valid only during the call.
  int32_t mode = cbr ? 0 : 3;
  return extension_->Control(kAudioExtensionControlMode, &mode);
}
