// Media information of one file as texts under numbered keys (container, video stream, audio
// stream), the longest key-frame distance, the B-frame check and the in-memory reverse check.
// Runs on its caller's thread.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

#include "decoder/demuxer/ffmpeg_demuxer.h"

class MediaInfoParser : public FFmpegDemuxer {
 public:
  MediaInfoParser();
  ~MediaInfoParser() override;

  // 0, or the demuxer's open error (the table stays as it was).
  int32_t Init(const std::string& path);
  // The key's text; false when absent.
  bool GetValue(int32_t key, std::string* out) const;
  // The key read as an integer; fallback when absent.
  int64_t GetInt(int32_t key, int64_t fallback) const;
  bool HasTable() const { return !table_.empty(); }
  // Small enough to reverse in memory.
  bool CheckInvertAvailable() const;
  // Presentation order differs from decoding order before limit_us or the second key frame.
  bool CheckBFrame(int64_t limit_us);

 private:
  void Put(int32_t key, const std::string& text);
  void PutContainerKeys();
  void PutVideoKeys();
  void PutAudioKeys();
  int64_t LongestKeyFrameDistance(int32_t stream_index, int64_t frame_count) const;

  std::map<int32_t, std::string> table_;
};
