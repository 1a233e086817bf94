/*
 * Creates a decoder by type and returns it ready for packets, or null when no attempt succeeds.
 * CreateAudioDecoder goes through TryType, which sets the listener, runs Init and releases a
 * decoder whose Init fails.
 */
#include "decoder/audio/audio_decoder.h"
#include "decoder/audio/ffmpeg_audio_decoder.h"
#include "decoder/decoder_log.h"

constexpr char kLogTag[] = "audio_decoder";

AudioDecoder* NewAudioDecoderByType(int type) {
  if (type == 1 || type == 2) return new FFmpegAudioDecoder();
  return nullptr;
}

namespace {

AudioDecoder* TryType(int type, const AudioDecoderConfig& config, AudioDecoderListener* listener) {
  AudioDecoder* decoder = NewAudioDecoderByType(type);
  if (!decoder) {
    DECODER_LOG(kZelLogError, kLogTag, "create audioDec failed.");
    return nullptr;
  }
  decoder->SetCallback(listener);
  int ret = decoder->Init(config);
  if (ret != 0) {
    DECODER_LOG(kZelLogError, kLogTag, "audioDec init failed. ret %d", ret);
    decoder->Release();
    return nullptr;
  }
  return decoder;
}

}  // namespace

AudioDecoder* CreateAudioDecoder(const AudioDecoderConfig& config, AudioDecoderListener* listener) {
  // Types 0 and 1 try 1 and fall back to 2; any other value, say 5, goes straight to 2.
  if (config.codecType == 0 || config.codecType == 1) {
    if (AudioDecoder* decoder = TryType(1, config, listener)) return decoder;
  }
  return TryType(2, config, listener);
}
