#include "encoder/audio/plugin_audio_encoder_aac.h"

#include "base/rtc/rtc_util.h"

namespace {
#define PLUGIN_LOG(...) RtcLogPrintf(4, "[Tag:", __FILE__, __LINE__, __VA_ARGS__)
}  // namespace

PluginAudioEncoderAac::PluginAudioEncoderAac(void* host) : host_(host) {}

PluginAudioEncoderAac::~PluginAudioEncoderAac() { UnInit(); }

int32_t PluginAudioEncoderAac::Init(const AudioEncoderConfig& config) {
  if (extension_) return -1;
  config_ = config;
  // Creating "PluginAAC" needs the host's interface, which this system does not have.
  if (!host_ || !extension_) {
    PLUGIN_LOG("aac encoder plugin create failed!");
    return -1;
  }
  return 0;
}

int32_t PluginAudioEncoderAac::UnInit() {
  if (extension_) PLUGIN_LOG("aac encoder uninit");
  extension_ = nullptr;
  accumulation_.clear();
  return 0;
}

int32_t PluginAudioEncoderAac::EncodeFrame(const AudioData&, std::shared_ptr<EncodedAudioData>* out) {
  if (out) out->reset();
  if (!extension_) {
    PLUGIN_LOG("extension not exists, encode failed!");
    return -1;
  }
  return 0;
}

int32_t PluginAudioEncoderAac::Flush() {
  accumulation_.clear();
  return 0;
}

int32_t PluginAudioEncoderAac::SetBitRate(int32_t bit_rate) {
  if (!extension_) {
    PLUGIN_LOG("extension not exists, SetBitRate failed!");
    return -1;
  }
  config_.bit_rate = bit_rate;
  return 0;
}

int32_t PluginAudioEncoderAac::SetCBR(bool) {
  if (!extension_) {
    PLUGIN_LOG("extension not exists, SetCBR failed!");
    return -1;
  }
  return 0;
}
