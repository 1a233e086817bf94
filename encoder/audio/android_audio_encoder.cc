#include "encoder/audio/android_audio_encoder.h"

#include <string.h>

#include "base/rtc/rtc_util.h"
#include "sdk/jni_env.h"

namespace {

constexpr const char* kTag = "a_encode";

// Nothing in this system fills the class and method tables of the Java side.
struct JavaEncoderTable {
  jclass cls = nullptr;
};
JavaEncoderTable& EncoderTable() {
  static JavaEncoderTable table;
  return table;
}

}  // namespace

AudioCodecEncoderBridge::AudioCodecEncoderBridge(JNIEnv* env) : env_(env) {
  if (!env_ || !EncoderTable().cls) RTC_LOG_PRINTF(kZelLogWarn, kTag, "Android MediaCodec creating failed!");
}

AudioCodecEncoderBridge::~AudioCodecEncoderBridge() { Release(); }

bool AudioCodecEncoderBridge::Configure(int32_t, int32_t, int32_t, int32_t) {
  if (!object_) {
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "failed to create javaobject ,check java class path");
    return false;
  }
  return false;
}

bool AudioCodecEncoderBridge::Start() { return object_ != nullptr; }

int32_t AudioCodecEncoderBridge::InputFrame(const uint8_t*, int32_t, int64_t) {
  return object_ ? 0 : -1;
}

bool AudioCodecEncoderBridge::TryRead(Output*) { return false; }

void AudioCodecEncoderBridge::Stop() {}

void AudioCodecEncoderBridge::Release() {
  if (object_ && env_) env_->DeleteGlobalRef(object_);
  object_ = nullptr;
}

void BuildAdtsHeader(uint8_t out[7], int32_t object_type, int32_t sample_rate, int32_t channels,
                     int32_t payload_bytes) {
  static const int32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  int32_t index = 15;
  for (int32_t i = 0; i < 13; ++i) {
    if (kRates[i] == sample_rate) {
      index = i;
      break;
    }
  }
  const int32_t profile = (object_type - 1) & 3;
  const int32_t config = channels >= 1 && channels <= 6 ? channels : 7;
  const int32_t length = payload_bytes + 7;
  out[0] = 0xFF;
  out[1] = 0xF9;
  out[2] = static_cast<uint8_t>((profile << 6) | (index << 2) | ((config >> 2) & 1));
  out[3] = static_cast<uint8_t>(((config & 3) << 6) | ((length >> 11) & 3));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  out[6] = 0xFC;
}

AndroidAacEncoder::AndroidAacEncoder() = default;

AndroidAacEncoder::~AndroidAacEncoder() {
  if (bridge_) UnInit();
}

int32_t AndroidAacEncoder::Init(const AudioEncoderConfig& config) {
  if (bridge_) RTC_LOG_PRINTF(kZelLogWarn, kTag, "CHECK(mAndHWEncoder == nullptr)");
  if (!callback_) {
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "encoder create without work");
    return -1;
  }
  attacher_ = std::make_unique<JniThreadAttacher>();
  if (!attacher_->GetEnv()) {
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "cannot attach this thread");
    attacher_.reset();
    return -1;
  }
  bridge_ = std::make_unique<AudioCodecEncoderBridge>(attacher_->GetEnv());
  if (!bridge_->Configure(config.channels, config.sample_rate, config.bit_rate,
                          config.audio_object_type) ||
      !bridge_->Start()) {
    bridge_.reset();
    attacher_.reset();
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "create encodeConfig failed");
    return -1;
  }
  config_ = config;
  return 0;
}

int32_t AndroidAacEncoder::Encode(const std::shared_ptr<AudioData>& in) {
  if (!bridge_) return -1;
  const bool end = !in || in->size <= 0 || in->pts < 0;
  const int64_t pts = end ? -1 : in->pts;
  if (bridge_->InputFrame(end ? nullptr : in->Payload(), end ? 0 : in->size, pts) != 0) {
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "encoder failed ,pts %lld", static_cast<long long>(pts));
  }
  while (ReadOutput() == 0) {
  }
  return 0;
}

int32_t AndroidAacEncoder::ReadOutput() {
  AudioCodecEncoderBridge::Output out;
  if (!bridge_ || !bridge_->TryRead(&out)) {
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "read mediacodec data failed, error code:%d", -1);
    return -1;
  }
  if (out.code == -88) {
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "encoder failed");
    return -88;
  }
  if (out.code < 0) return -1;
  if (out.eos) eos_ = true;
  if (out.bytes.empty()) return -1;
  if (!callback_) {
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "without data acceptor");
    return out.code;
  }
  std::vector<uint8_t> unit;
  if (config_.stream_type == kAacAdts) {
    uint8_t header[7];
    BuildAdtsHeader(header, config_.audio_object_type, config_.sample_rate, config_.channels,
                    static_cast<int32_t>(out.bytes.size()));
    unit.assign(header, header + 7);
  }
  unit.insert(unit.end(), out.bytes.begin(), out.bytes.end());
  auto data = std::make_shared<EncodedAudioData>(unit.data(), static_cast<int32_t>(unit.size()));
  data->type = out.data_type == 1 ? EncodedAudioData::kConfig : EncodedAudioData::kFrame;
  data->pts = out.pts;
  if (out.data_type == 1 && out.bytes.size() >= 2)
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "info packet 0x%x, 0x%x", out.bytes[0], out.bytes[1]);
  callback_->OnEncoded(data);
  return out.code;
}

int32_t AndroidAacEncoder::UnInit() {
  if (!bridge_) {
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "CHECK(mAndHWEncoder != nullptr)");
    return 0;
  }
  Encode(nullptr);
  // Bounded: the Java side may never report the end of the stream.
  for (int round = 0; round < 100 && !eos_; ++round) {
    if (ReadOutput() != 0) break;
    RTC_LOG_PRINTF(kZelLogWarn, kTag, "uninit tryread");
  }
  bridge_->Stop();
  bridge_->Release();
  bridge_.reset();
  attacher_.reset();
  return 0;
}
