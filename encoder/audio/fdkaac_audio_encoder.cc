/*
 * Turns 16-bit PCM into AAC units and hands them to a callback. The facade fixes the codec
 * settings, obtains an implementation and registers itself as that object's callback, so finished
 * units come back through its OnEncoded and leave as packets. The FDK encoder sends its
 * configuration record first, then frames whose timestamps are counted from the first input. A
 * callback must be set before Init, and Init must succeed before Encode or Flush. Nothing here
 * takes a lock: the FDK encoder delivers units on the thread that calls Encode or Flush, before
 * that call returns.
 */
#include "encoder/audio/fdkaac_audio_encoder.h"

#include <fdk-aac/aacenc_lib.h>
#include <stdio.h>
#include <string.h>

#include "base/rtc/rtc_util.h"
#include "encoder/encoder_log.h"

namespace {

constexpr const char* kTag = "audio_encoder";
constexpr const char* kRtcTag = "a_encode";

// Returns -1 for a type without a mapping; Init of the FDK encoder tests for that value before it
// reaches the library.
int ToFdkTransport(int32_t stream_type) {
  switch (stream_type) {
    case kAacRaw:
      return TT_MP4_RAW;
    case kAacAdts:
      return TT_MP4_ADTS;
    case kAacLatm:
      return TT_MP4_LATM_MCP1;
    default:
      RTC_LOG_PRINTF(4, kRtcTag, "unknown AacBitStreamType %d", stream_type);
      return -1;
  }
}

// A buffer description of one buffer.
struct OneBuffer {
  // Every pointer in desc refers to a member of this same object, so the object has to stay alive
  // until aacEncEncode returns. The library takes arrays of buffers; each array here has one
  // entry.
  OneBuffer(INT id, void* data, INT bytes, INT element) : ptr(data), ident(id), size(bytes), el(element) {
    desc.numBufs = 1;
    desc.bufs = &ptr;
    desc.bufferIdentifiers = &ident;
    desc.bufSizes = &size;
    desc.bufElSizes = &el;
  }
  // A copy would carry a desc that still points into the source object, hence no copying.
  OneBuffer(const OneBuffer&) = delete;
  OneBuffer& operator=(const OneBuffer&) = delete;
  void* ptr;
  INT ident;
  INT size;
  INT el;
  AACENC_BufDesc desc = {};
};

// For 1 to 6 channels the FDK mode number equals the channel count, for example 2 for stereo and 6
// for 5.1. Zero, negative and larger counts give -1, which makes Init fail.
int ToFdkChannelMode(int32_t channels) {
  if (channels >= 1 && channels <= 6) return channels;
  RTC_LOG_PRINTF(4, kRtcTag, "not support channel %d", channels);
  return -1;
}

}  // namespace

// ---- facade ----

AudioEncoderFacade::AudioEncoderFacade() : host_cell_(new void*(nullptr)) {}

AudioEncoderFacade::~AudioEncoderFacade() = default;

// Refuses to start without a callback, since output would have nowhere to go. If the
// implementation's own Init fails, impl_ stays set, so later calls still reach it and it must
// reject them itself.
int32_t AudioEncoderFacade::Init(const AudioEncoderParams& params) {
  params_ = params;
  if (!callback_) {
    ENCODER_LOG(kZelLogError, kTag, "Init: encoder without work");
    return kAudioEncErrNoWork;
  }
  AudioEncoderConfig config = MakeAudioEncoderConfig(params);
  // These fields override whatever the caller's parameters produced. Object type 2 is AAC-LC. With
  // accumulate at 0, the FDK encoder takes each input straight away and leaves buffering of
  // partial frames to the library.
  config.codec = kAudioEncoderCodecAac;
  config.audio_object_type = 2;
  config.software = 1;
  config.delay_compensation = 1;
  config.accumulate = 0;
  impl_ = SelectAudioEncoderImpl(*host_cell_, config);
  if (!impl_) return kAudioEncErrNoWork;
  // Has to precede Init, because the FDK encoder refuses to initialise without a callback.
  impl_->SetCallback(this);
  return impl_->Init(config);
}

int32_t AudioEncoderFacade::Encode(AudioFrame* frame) {
  if (!impl_) {
    ENCODER_LOG(kZelLogError, kTag, "Encode: encoder without work");
    return kAudioEncErrNoWork;
  }
  std::shared_ptr<AudioData> data = MakeAudioDataFromFrame(frame);
  const int32_t ret = impl_->Encode(data);
  // The library's codes are positive: a failed frame must not pass for success.
  return ret > 0 ? kAudioEncErrEncode : ret;
}

// Drains the implementation; the last units arrive through OnEncoded before this returns when the
// FDK encoder is in use. Positive codes are mapped to one negative-style facade code as in Encode.
int32_t AudioEncoderFacade::Flush() {
  if (!impl_) {
    ENCODER_LOG(kZelLogError, kTag, "Flush: encoder without work");
    return kAudioEncErrNoWork;
  }
  const int32_t ret = impl_->Flush();
  return ret > 0 ? kAudioEncErrFlush : ret;
}

// Replaces the implementation without running its Init; the caller has to prepare the object
// itself. Passing null puts the facade back in its state before Init.
void AudioEncoderFacade::SetImplForTesting(std::unique_ptr<AudioEncoderImpl> impl) {
  impl_ = std::move(impl);
  if (impl_) impl_->SetCallback(this);
}

// Answers false until an implementation exists, so ask after Init.
bool AudioEncoderFacade::IsFormatSupported(int32_t sample_format) {
  return impl_ && ToAudioDataFormat(sample_format) == 1;
}

bool AudioEncoderFacade::IsStreamTypeSupported(int32_t /*stream_type*/) { return impl_ != nullptr; }

// Does not flush: samples still held by the encoder are dropped unless Flush was called first. A
// second call does nothing.
void AudioEncoderFacade::Release() {
  if (!impl_) return;
  impl_->UnInit();
  impl_.reset();
}

// Ends the object's life, so it must have been created with new, and no member may be touched
// afterwards.
void AudioEncoderFacade::Destroy() {
  Release();
  delete this;
}

// Called by the implementation for the configuration record as well as for frames. The callback's
// result is passed back because the FDK encoder reads -1 for the configuration as not delivered. A
// null unit counts as success.
int32_t AudioEncoderFacade::OnEncoded(const std::shared_ptr<EncodedAudioData>& data) {
  if (!callback_) {
    ENCODER_LOG(kZelLogError, kTag, "OnEncoded: encoder without work");
    return kAudioEncErrNoWork;
  }
  if (!data) return 0;
  AudioPacket* packet = MakeAudioPacket(*data);
  const int32_t ret = callback_->OnEncoded(packet);
  // Gives up the packet only after the callback has returned, since the callback works on it.
  packet->Release();
  return ret;
}

int32_t AudioEncoderFacade::OnEncodedMsg(int32_t code) {
  if (!callback_) {
    ENCODER_LOG(kZelLogError, kTag, "OnEncodedMsg: encoder without work");
    return kAudioEncErrNoWork;
  }
  return callback_->OnEncodedMsg(code);
}

// ---- FDK AAC ----

FdkAacEncoder::FdkAacEncoder() : output_(kOutputBytes) {}

FdkAacEncoder::~FdkAacEncoder() { UnInit(); }

// A non-null handle_ is what marks the encoder as ready, so each failure after the open goes
// through UnInit to clear it. Calling Init again closes the previous handle and starts a new
// stream.
int32_t FdkAacEncoder::Init(const AudioEncoderConfig& config) {
  if (!callback_) {
    RTC_LOG_PRINTF(4, kRtcTag, "encoder widthout work");
    return kFdkErrNoCallback;
  }
  if (handle_) UnInit();
  const UINT max_channels = config.channels > 0 ? static_cast<UINT>(config.channels) : 0;
  // Module mask 0 asks the library for all its encoder modules. The channel count bounds what it
  // allocates; a negative count is turned into 0, the library's default, rather than a huge
  // unsigned number.
  if (aacEncOpen(&handle_, 0, max_channels) != AACENC_OK) {
    handle_ = nullptr;
    RTC_LOG_PRINTF(4, kRtcTag, "fdk enc_init initial failed, maybe configuration is not proper!");
    return kFdkErrOpen;
  }
  struct Step {
    AACENC_PARAM param;
    int value;
    const char* failure;
  };
  std::vector<Step> steps = {
      {AACENC_BITRATE, config.bit_rate, "Unable to set the AACENC_BITRATE mode"},
      {AACENC_SAMPLERATE, config.sample_rate, "Unable to set the AACENC_SAMPLERATE mode"},
      {AACENC_AOT, config.audio_object_type, "Unable to set the AACENC_AOT mode"},
  };
  for (const Step& s : steps) {
    if (aacEncoder_SetParam(handle_, s.param, static_cast<UINT>(s.value)) != AACENC_OK) {
      RTC_LOG_PRINTF(4, kRtcTag, "%s", s.failure);
      UnInit();
      return kFdkErrParam;
    }
  }
  // Object type 39 is AAC-ELD, where SBR is a separate switch. For other types config.sbr has no
  // effect here.
  if (config.audio_object_type == 39 && config.sbr) {
    if (aacEncoder_SetParam(handle_, AACENC_SBR_MODE, 1) != AACENC_OK) {
      fprintf(stderr, "Unable to set SBR mode for ELD\n");
      UnInit();
      return kFdkErrParam;
    }
  }
  // Signalling mode 2 is explicit, hierarchical signalling of SBR and PS. Channel order 1 is WAV
  // order, so multichannel input must be interleaved that way. The afterburner trades processing
  // time for quality.
  steps = {
      {AACENC_TRANSMUX, ToFdkTransport(config.stream_type), "Unable to set the AACENC_TRANSMUX mode"},
      {AACENC_SIGNALING_MODE, 2, "Unable to set the AACENC_SIGNALING_MODE mode"},
      {AACENC_CHANNELMODE, ToFdkChannelMode(config.channels), "Unable to set the AACENC_CHANNELMODE mode"},
      {AACENC_CHANNELORDER, 1, "Unable to set the AACENC_CHANNELORDER mode"},
      {AACENC_AFTERBURNER, 1, "Unable to set the afterburner mode"},
  };
  for (const Step& s : steps) {
    // -1 marks a value with no FDK equivalent; this library would take it and pick its own.
    if (s.value == -1 || aacEncoder_SetParam(handle_, s.param, static_cast<UINT>(s.value)) != AACENC_OK) {
      RTC_LOG_PRINTF(4, kRtcTag, "%s", s.failure);
      UnInit();
      return kFdkErrParam;
    }
  }
  AACENC_InfoStruct info;
  memset(&info, 0, sizeof(info));
  // A call with all null arguments encodes nothing: it makes the library apply the parameters set
  // above. Only after it does aacEncInfo report the real frame length, delay and configuration
  // bytes.
  if (aacEncEncode(handle_, nullptr, nullptr, nullptr, nullptr) != AACENC_OK ||
      aacEncInfo(handle_, &info) != AACENC_OK) {
    RTC_LOG_PRINTF(4, kRtcTag, "fdk enc_init initial failed, maybe configuration is not proper!");
    UnInit();
    return kFdkErrOpen;
  }
  frame_length_ = static_cast<int32_t>(info.frameLength);
  encoder_delay_ = static_cast<int32_t>(info.nDelay);
  config_bytes_.assign(info.confBuf, info.confBuf + info.confSize);
  // The per-stream state restarts here, so the next Encode sends the new configuration before any
  // frame and takes a new first timestamp.
  config_sent_ = false;
  fill_ = 0;
  config_ = config;
  first_pts_ = kUnsetPts;
  total_samples_ = 0;
  RTC_LOG_PRINTF(2, kRtcTag, "fdkaac init channels %d, bitrate %d , sample rate %d ", config.channels, config.bit_rate,
                 config.sample_rate);
  return 0;
}

int32_t FdkAacEncoder::UnInit() {
  if (handle_) aacEncClose(&handle_);
  handle_ = nullptr;
  return 0;
}

// Null input is not an error: it can still send the pending configuration, but encodes nothing.
int32_t FdkAacEncoder::Encode(const std::shared_ptr<AudioData>& in) {
  if (!handle_) {
    RTC_LOG_PRINTF(4, kRtcTag, "without prepare encoder");
    return kFdkErrNotReady;
  }
  if (!config_sent_) {
    auto config = std::make_shared<EncodedAudioData>(config_bytes_.data(),
                                                     static_cast<int32_t>(config_bytes_.size()));
    config->type = EncodedAudioData::kConfig;
    config->pts = 0;
    config->duration = 0;
    // On -1 the flag stays false and this input is not encoded; the next Encode offers the
    // configuration again.
    if (callback_->OnEncoded(config) == -1) return kFdkErrNotReady;
    config_sent_ = true;
  }
  if (in && first_pts_ == kUnsetPts) {
    first_pts_ = in->pts;
    // The first output starts with the encoder's priming samples, so its time is moved back by the
    // delay. A delay of 2048 samples at 48000 Hz gives 2048 * 1000000 / 48000 = 42666 us.
    if (config_.delay_compensation && config_.sample_rate > 0) {
      const uint32_t delay_us = static_cast<uint32_t>(encoder_delay_) * 1000000u /
                                static_cast<uint32_t>(config_.sample_rate);
      first_pts_ -= delay_us;
    }
  }
  if (config_.accumulate) {
    if (!in) return 0;
    Accumulate(*in);
    // The accumulated block may exceed one frame; EncodeSamples splits it. It is emptied
    // afterwards even when encoding failed, so those samples are not tried again.
    if (accumulation_->samples >= frame_length_) {
      const int32_t ret = EncodeSamples(*accumulation_);
      ResetAccumulation();
      return ret;
    }
    RTC_LOG_PRINTF(2, kRtcTag, "fdk-aac encode buffer sample.count=%d, fdkinfo.frame.len=%d", accumulation_->samples,
                   frame_length_);
    return 0;
  }
  if (!in) {
    RTC_LOG_PRINTF(2, kRtcTag, "fdk-aac encode frame is empty");
    return 0;
  }
  return EncodeSamples(*in);
}

// Time comes from the running sample total, not from summed durations, so rounding does not build
// up. At 44100 Hz with 1024-sample frames the third unit starts at 2048 * 1000000 / 44100 = 46439
// us, while two rounded durations would give 46438. The total grows only when a unit leaves.
void FdkAacEncoder::EmitFrame(const uint8_t* bytes, int32_t size) {
  auto unit = std::make_shared<EncodedAudioData>(bytes, size);
  unit->type = EncodedAudioData::kFrame;
  const int64_t rate = config_.sample_rate > 0 ? config_.sample_rate : 1;
  unit->pts = first_pts_ + total_samples_ * 1000000 / rate;
  unit->duration = static_cast<uint32_t>(frame_length_) * 1000000u / static_cast<uint32_t>(rate);
  callback_->OnEncoded(unit);
  total_samples_ += frame_length_;
}

// Feeds the library in pieces that end on frame boundaries, so one call completes at most one
// frame. fill_ remembers across calls how far the current frame is filled. With 1024-sample frames
// and inputs of 1500, the first call sends 1024 and 476, the next 548 and 952.
int32_t FdkAacEncoder::EncodeSamples(const AudioData& data) {
  const int32_t channels = data.channels > 0 ? data.channels : 1;
  // Never read past the bytes the record really has.
  int32_t left = data.samples;
  // Samples are counted per channel at two bytes each: a stereo record of 2048 bytes holds 512,
  // even if it claims 1024.
  const int32_t have = data.size / (channels * 2);
  if (left > have) left = have;
  const int32_t size = left * channels * 2;
  uint8_t* base = data.Payload();
  if (!base) left = 0;
  int loops = 0;
  while (left >= 1) {
    ++loops;
    const int32_t room = frame_length_ - (fill_ > 0 ? fill_ : 0);
    const int32_t n = left < room ? left : room;
    // The read position is measured back from the end of the data, so it must be worked out before
    // left is reduced.
    OneBuffer in(IN_AUDIO_DATA, base + size - left * channels * 2, n * channels * 2, 2);
    OneBuffer out(OUT_BITSTREAM_DATA, output_.data(), kOutputBytes, 1);
    AACENC_InArgs in_args = {};
    in_args.numInSamples = n * channels;
    AACENC_OutArgs out_args = {};
    fill_ = (fill_ + n) % frame_length_;
    left -= n;
    const AACENC_ERROR err = aacEncEncode(handle_, &in.desc, &out.desc, &in_args, &out_args);
    if (err != AACENC_OK) {
      RTC_LOG_PRINTF(4, kRtcTag, "fdk-aac encode failure result=%d, in.size=%d, in.samples=%d", static_cast<int>(err),
                     in.size, n);
      return kFdkErrEncode;
    }
    // Normal while a frame is incomplete or the encoder is still priming; the input has been taken
    // and no time is counted.
    if (out_args.numOutBytes == 0) {
      RTC_LOG_PRINTF(2, kRtcTag,
                     "fdk-aac encode without audio packet out, input.sample=%d, in.ecnode.samples=%d, "
                     "req.samples=%d, pkg.frame.len=%d, cur.req.samples=%d, left.samples=%d, loops=%d",
                     data.samples, out_args.numInSamples, n * channels, frame_length_, n, left, loops);
      continue;
    }
    EmitFrame(output_.data(), out_args.numOutBytes);
  }
  RTC_LOG_PRINTF(2, kRtcTag, "[statics] fdk-aac encode audio input.sample=%d, left.samples=%d, loop.time=%d",
                 data.samples, left, loops);
  return 0;
}

// Encodes any accumulated remainder first, so that it precedes the end-of-stream signal.
int32_t FdkAacEncoder::Flush() {
  if (!handle_) {
    RTC_LOG_PRINTF(4, kRtcTag, "AAC Encoder Flush Failed, Encoder Not Exists!");
    return kFdkErrNotReady;
  }
  if (config_.accumulate && accumulation_ && accumulation_->samples > 0) {
    EncodeSamples(*accumulation_);
    ResetAccumulation();
  }
  for (;;) {
    AACENC_BufDesc in_desc = {};
    OneBuffer out(OUT_BITSTREAM_DATA, output_.data(), kOutputBytes, 1);
    AACENC_InArgs in_args = {};
    // A count of -1 tells the library that no more input follows. It then returns the delayed
    // units call by call until it reports AACENC_ENCODE_EOF, the normal way out of this loop.
    in_args.numInSamples = -1;
    AACENC_OutArgs out_args = {};
    const AACENC_ERROR err = aacEncEncode(handle_, &in_desc, &out.desc, &in_args, &out_args);
    if (err == AACENC_ENCODE_EOF) return 0;
    if (err != AACENC_OK) {
      RTC_LOG_PRINTF(4, kRtcTag, "soft AAC Encoder Failed!");
      return kFdkErrEncode;
    }
    if (out_args.numOutBytes > 0) EmitFrame(output_.data(), out_args.numOutBytes);
  }
}

void FdkAacEncoder::Accumulate(const AudioData& in) {
  if (!accumulation_) {
    int64_t capacity;
    if (in.samples > 0 && frame_length_ < in.samples) {
      capacity = 2 * static_cast<int64_t>(in.size);
    } else {
      // Room for enough equal inputs to complete a frame: 480 stereo samples are 1920 bytes, and
      // with 1024-sample frames 1920 * (1024 / 480 + 1) = 5760 bytes, or three inputs.
      capacity = static_cast<int64_t>(in.size) * (frame_length_ / (in.samples > 0 ? in.samples : 1) + 1);
    }
    if (capacity < 1 || capacity > (1 << 28)) capacity = 8192;
    accumulation_capacity_ = static_cast<int32_t>(capacity);
    accumulation_ = std::make_shared<AudioData>(in.format, in.channels, in.sample_rate, 0, 0, in.pts, -1,
                                                -1, accumulation_capacity_);
    // From here on size counts the bytes filled, and is also the offset of the next write.
    accumulation_->size = 0;
  }
  if (in.size <= 0 || !in.Payload()) return;
  const uint32_t free_bytes =
      static_cast<uint32_t>(accumulation_capacity_) - static_cast<uint32_t>(accumulation_->size);
  if (static_cast<uint32_t>(in.size) > free_bytes) {
    const int32_t shortfall = in.size - static_cast<int32_t>(free_bytes);
    // Growing by twice the shortfall leaves spare room: with 1000 bytes free and 1920 arriving,
    // the capacity rises by 1840.
    const int32_t capacity = accumulation_capacity_ + 2 * shortfall;
    auto grown = std::make_shared<AudioData>(in.format, in.channels, in.sample_rate,
                                             accumulation_->samples, 0, accumulation_->pts, -1, -1,
                                             capacity);
    // Without memory the old block stays as it was and this input is dropped.
    if (!grown->Payload()) return;
    if (accumulation_->size > 0) memcpy(grown->Payload(), accumulation_->Payload(), accumulation_->size);
    grown->size = accumulation_->size;
    accumulation_ = grown;
    accumulation_capacity_ = capacity;
  }
  memcpy(accumulation_->Payload() + accumulation_->size, in.Payload(), in.size);
  accumulation_->size += in.size;
  accumulation_->samples += in.samples;
}

// Keeps the memory for the next block and only marks it empty.
void FdkAacEncoder::ResetAccumulation() {
  if (!accumulation_) return;
  accumulation_->size = 0;
  accumulation_->samples = 0;
}
