// The audio decoder over libavcodec; prefers "libfdk_aac" for AAC where the build has it.
#pragma once

#include "decoder/audio/audio_decoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class FFmpegAudioDecoder : public AudioDecoder {
 public:
  FFmpegAudioDecoder() = default;
  ~FFmpegAudioDecoder() override;

  int Init(const AudioDecoderConfig& config) override;
  int Decode(AudioPacket* packet) override;
  void FlushCache() override;
  void Flush() override;
  void Close() override;

 private:
  int decoderOpen(AudioPacket* config);
  // Sends one packet (null drains) and outputs every frame it gives.
  int SendAndReceive(bool drain);
  void OutputFrame(AVFrame* frame);

  AVCodecContext* mCodecContext = nullptr;
  AVPacket* mPacket = nullptr;
  AVFrame* mFrame = nullptr;
  bool opened = false;
};
