// A list of files played back to back as one stream: each later file's times follow the
// latest end delivered before it (and its first video decode time the last one delivered), and
// only the first file's configuration goes out. Every video packet is delivered, those before a
// file's zero too; audio before a file's zero (encoder priming) is not.
// No lock of its own; the owner calls it from one thread.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "decoder/demuxer/ffmpeg_demuxer.h"

class MultiFileDemuxer : public Demuxer {
 public:
  MultiFileDemuxer() = default;
  ~MultiFileDemuxer() override { DropAhead(); }

  int32_t Open(const std::string& path) override;
  // The stream information comes from the first file that opens; fails only when none does.
  int32_t OpenFirst(const std::vector<std::string>& paths) override;
  void SetOutputMode(int32_t mode) override;
  void SetStreamMask(int32_t mask) override;
  // Restarts at the first file; 1 (moved) so the caller drops what it decoded, -1 without files.
  int32_t Seek(int64_t time_us, bool video, bool hevc_idr_check) override;
  MediaPacket* ReadPacket() override;
  void Close() override;
  int32_t GetVideoPacketCount() override { return 0; }
  int32_t GetAudioPacketCount() override { return 0; }
  StreamInfo GetStreamInfo() override { return info_; }
  // The key frame at least range_us before pts_us in the file playing at that time, in track
  // time (its file's offset added); -1 when no file covers it or the file has no index.
  int64_t GetKeyFramePts(int64_t pts_us, int64_t range_us) override;
  int32_t GetVideoStreamIndex() override { return 0; }
  int32_t GetAudioStreamIndex() override { return 0; }
  int32_t GetStreamCount() override { return 0; }
  int32_t GetStreamInfoByIndex(int32_t, IndexedStreamInfo*) override { return 0; }
  void SetSendConfigFirst(bool first) override { demuxer_.SetSendConfigFirst(first); }

  int32_t CurrentFileIndex() const { return file_index_; }
  // Track time where each file's packets start, as ReadPacket shifts them; files from a broken
  // one on, where playback stops, are left out. Worked out once per list by reading the packets.
  const std::vector<int64_t>& FileOffsets();

 private:
  int32_t OpenAt(int32_t index);
  int32_t NextFile();
  void DropAhead();

  StreamInfo info_;
  std::vector<std::string> paths_;
  FFmpegDemuxer demuxer_;
  int64_t offset_ = 0;
  int64_t max_end_ = 0;
  int32_t file_index_ = 0;
  // Decode time of the latest video packet delivered, INT64_MIN before the first.
  int64_t last_video_dts_ = INT64_MIN;
  // Packets of the current file read ahead to place it, delivered before any further read.
  std::deque<MediaPacket*> ahead_;
  // The file whose configuration packets are delivered: the first that opened.
  int32_t config_file_ = 0;
  std::vector<int64_t> file_offsets_;
  bool offsets_known_ = false;
};
