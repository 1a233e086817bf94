// One media file through libavformat: stream information, packets, seeks and index queries.
// A plain object; its users call it on their own threads (open, seek, read and close are
// serialised by its mutex).
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "decoder/demuxer/demuxer.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

class FFmpegDemuxer : public Demuxer {
 public:
  FFmpegDemuxer();
  ~FFmpegDemuxer() override;
  FFmpegDemuxer(const FFmpegDemuxer&) = delete;
  FFmpegDemuxer& operator=(const FFmpegDemuxer&) = delete;

  int32_t Open(const std::string& path) override;
  int32_t OpenFirst(const std::vector<std::string>& paths) override;
  int32_t Seek(int64_t time_us, bool video, bool hevc_idr_check) override;
  MediaPacket* ReadPacket() override;
  void Close() override;
  int32_t GetVideoPacketCount() override { return video_packet_count_.load(); }
  int32_t GetAudioPacketCount() override { return audio_packet_count_.load(); }
  StreamInfo GetStreamInfo() override { return info_; }
  int64_t GetKeyFramePts(int64_t pts_us, int64_t range_us) override;
  int32_t GetVideoStreamIndex() override { return video_index_; }
  int32_t GetAudioStreamIndex() override { return audio_index_; }
  int32_t GetStreamCount() override;
  int32_t GetStreamInfoByIndex(int32_t index, IndexedStreamInfo* out) override;
  void SetSendConfigFirst(bool first) override { config_stage_ = first ? 0 : 2; }
  int32_t GetReadError() override;

  int64_t GetVideoDuration();
  int64_t GetAudioDuration();
  // Frames in the longest group of pictures.
  int32_t GetMaxGopSize();
  // Bits per sample of the video's pictures; 0 without video or when the stream does not say.
  int32_t GetVideoBitDepth();
  // Lets an AAC file without video be scanned for its duration.
  bool scanAacDuration = false;

 protected:
  // The open file's context (null when closed), for readers of further stream fields.
  AVFormatContext* FormatContext() const { return format_; }

 private:
  void FillVideoInfo(AVStream* stream, VideoStreamInfo* info);
  void FillAudioInfo(AVStream* stream, AudioStreamInfo* info);
  // Sums the durations of the stream's packets (microseconds) and counts them, from the
  // process-wide cache when the file is unchanged; seeks back to the start after a scan.
  void ScanDuration(int32_t stream_index, int64_t* sum, int64_t* count, bool scan_allowed, bool* found);
  MediaPacket* BuildPacket(int32_t stream_index, int32_t type, uint8_t* block, uint32_t size, bool config);
  MediaPacket* DeliverData(int32_t stream_index, int32_t type);
  int32_t EndError(int read) PXNE_REQUIRES(mutex_);
  MediaPacket* ConfigPacket(int32_t stream_index, int32_t type, const uint8_t* data, int32_t size);

  AVFormatContext* format_ = nullptr;
  int32_t video_index_ = -1;
  int32_t audio_index_ = -1;
  StreamInfo info_;
  bool capture_first_pts_ = false;
  int64_t captured_pts_ = -1;  // stream time base
  int32_t config_stage_ = 0;
  int64_t last_video_pts_ = 0;
  int64_t last_audio_pts_ = 0;
  AVPacket* packet_ = nullptr;
  Mutex mutex_;
  // Counted under mutex_, read by the getters without it.
  std::atomic<int32_t> video_packet_count_{-1};
  std::atomic<int32_t> audio_packet_count_{-1};
  bool holding_packet_ PXNE_GUARDED_BY(mutex_) = false;
  // The last read failed: the file position no longer follows the last packet's time.
  bool read_failed_ PXNE_GUARDED_BY(mutex_) = false;
  int32_t held_type_ PXNE_GUARDED_BY(mutex_) = 0;
  // Why the last read gave nothing: 0 at a clean end, kDemuxErrorRead otherwise.
  int32_t read_error_ PXNE_GUARDED_BY(mutex_) = 0;
  // Latest end (pts + duration, µs) of a packet read from each stream since open or seek.
  int64_t video_end_ = INT64_MIN;
  int64_t audio_end_ = INT64_MIN;
  bool video_indexed_ = false;
  bool audio_indexed_ = false;
};
