// The software video decoder over libavcodec; decodes on the caller's thread and delivers each
// picture as a VideoFrame holding a copy of the pixels.
#pragma once

#include "decoder/video/video_decoder.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class FFmpegVideoDecoder : public VideoDecoder {
 public:
  FFmpegVideoDecoder();
  ~FFmpegVideoDecoder() override;

  int GetType() override { return kVideoDecoderFFmpeg; }
  int Init(const VideoDecoderConfig& config) override;
  int Decode(VideoPacket* packet) override;
  int FlushCache(bool last) override;
  void Flush() override;
  void Close() override;

 private:
  // Opens the codec, with the packet's payload as extradata when given; reopens when open.
  int OpenCodec(VideoPacket* config);
  // Sends one packet (null drains) and outputs every picture it gives.
  int DecodeOne(bool drain, bool* got_picture);
  int OutputPicture(AVFrame* picture);

  AVCodecContext* mCodecContext = nullptr;
  AVPacket* mPacket = nullptr;
  AVFrame* mFrame = nullptr;
  int32_t mColorSpace = 0;
  int32_t mColorRange = 0;
  bool mOpened = false;
  bool mThrowPacket = false;
  // Drained by a last FlushCache: the next packet restarts the codec first.
  bool mDrained = false;
};
