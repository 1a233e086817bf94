#include "base/log/zel_log.h"
#include "decoder/audio/audio_decoder.h"
#include "decoder/audio/ffmpeg_audio_decoder.h"

#define ADEC_LOG(level, ...) ZelLogPrintf(level, kZelLogModuleSdk, __FILE__, __LINE__, "audio_decoder", __VA_ARGS__)

AudioDecoder* NewAudioDecoderByType(int type) {
  if (type == 1 || type == 2) return new FFmpegAudioDecoder();
  return nullptr;
}

namespace {

AudioDecoder* TryType(int type, const AudioDecoderConfig& config, AudioDecoderListener* listener) {
  AudioDecoder* decoder = NewAudioDecoderByType(type);
  if (!decoder) {
    ADEC_LOG(kZelLogError, "create audioDec failed.");
    return nullptr;
  }
  decoder->SetCallback(listener);
  int ret = decoder->Init(config);
  if (ret != 0) {
    ADEC_LOG(kZelLogError, "audioDec init failed. ret %d", ret);
    decoder->Release();
    return nullptr;
  }
  return decoder;
}

}  // namespace

AudioDecoder* CreateAudioDecoder(const AudioDecoderConfig& config, AudioDecoderListener* listener) {
  if (config.codecType == 0 || config.codecType == 1) {
    if (AudioDecoder* decoder = TryType(1, config, listener)) return decoder;
  }
  return TryType(2, config, listener);
}
