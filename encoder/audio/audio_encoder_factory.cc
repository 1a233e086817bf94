/*
 * Turns the caller's parameters into a running AAC encoder. The facade is made, given its callback
 * and initialised in that order; a failed start destroys it and yields null. Which implementation
 * does the encoding is decided from the configuration alone.
 */
#include "encoder/audio/android_audio_encoder.h"
#include "encoder/audio/audio_encoder.h"
#include "encoder/audio/fdkaac_audio_encoder.h"
#include "encoder/audio/plugin_audio_encoder_aac.h"
#include "encoder/encoder_log.h"

AudioEncoderConfig MakeAudioEncoderConfig(const AudioEncoderParams& params) {
  AudioEncoderConfig config;
  config.sample_rate = params.sample_rate;
  config.channels = params.channels;
  // Kilobits become bits: 128 gives 128000.
  config.bit_rate = params.bit_rate_kbps * 1000;
  config.stream_type = params.stream_type;
  return config;
}

AudioEncoder* CreateAudioEncoder(const AudioEncoderParams* params, AudioEncoderCallback* callback) {
  if (!params) return nullptr;
  auto* encoder = new AudioEncoderFacade;
  encoder->SetCallback(callback);
  const int32_t ret = encoder->Init(*params);
  if (ret != 0) {
    ENCODER_LOG(kZelLogError, "audio_encoder", "audioEnc init failed. ret %d", ret);
    encoder->Destroy();
    return nullptr;
  }
  return encoder;
}

std::unique_ptr<AudioEncoderImpl> SelectAudioEncoderImpl(void* host, const AudioEncoderConfig& config) {
  if (config.codec != kAudioEncoderCodecAac) return nullptr;
  // Tested before software, so implementation 1 wins even when both are set.
  if (config.implementation == 1) return std::make_unique<PluginAudioEncoderAac>(host);
  if (config.software) return std::make_unique<FdkAacEncoder>();
  return std::make_unique<AndroidAacEncoder>();
}
