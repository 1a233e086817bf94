// For decoder benchmarks: a clip's video packets read once through the demuxer, and a listener
// that counts decoded frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "decoder/video/video_decoder.h"
#include "framework/frame/frame_data_def.h"

namespace decodertest {

// Appends the video packets of the file at path; frames counts those that are not flagged 8, and
// config takes the stream's size and codec. Nothing when the file does not open.
inline void DemuxVideo(const std::string& path, std::vector<std::shared_ptr<MediaPacket>>* packets, int64_t* frames,
                       VideoDecoderConfig* config) {
  FFmpegDemuxer d;
  d.SetStreamMask(9);
  if (path.empty() || d.Open(path) != 0) return;
  while (MediaPacket* p = d.ReadPacket()) {
    *frames += (p->type & 8) ? 0 : 1;
    packets->push_back(MakeSharedFrame(p, false));
  }
  const StreamInfo info = d.GetStreamInfo();
  config->mWidth = static_cast<uint32_t>(info.video.width);
  config->mHeight = static_cast<uint32_t>(info.video.height);
  config->mCodec = info.video.codecId;
}

class CountingListener : public VideoDecoderListener {
 public:
  void OnDecodedFrame(VideoFrame*) override { ++frames; }
  void OnDecodedMsgHandle(int) override {}
  int64_t frames = 0;
};

}  // namespace decodertest
