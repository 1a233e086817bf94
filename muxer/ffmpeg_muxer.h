// One output media file (MP4, MOV or 3GP) written from encoded packets with libavformat: the
// container by suffix, stream parameters, fast start, metadata, time-base conversion, one held
// video packet, audio interleaved behind video, and the trailer.
#pragma once

#include <stdint.h>

#include <deque>
#include <functional>
#include <string>

#include "base/thread/mutex.h"
#include "decoder/media_packet.h"

struct AVFormatContext;
struct AVStream;
struct AVPacket;
struct AVIOContext;

struct MuxerConfig {
  std::string path;
  bool has_video = false;
  // VideoCodecId: 1 H.264, 2 MPEG-4, 3 PNG, 4 H.265, 5 GIF, 6 H.263, 7 MJPEG.
  int32_t video_codec = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = 0;
  bool has_audio = false;
  // AudioCodecId: 1001 AAC, 1002 PCM LE, 1003 PCM BE, 1004 MP3, 1005 AMR-NB, 1006 AMR-WB,
  // 1007 AC-3, 1008 ALAC, 1000 unknown.
  int32_t audio_codec = 1000;
  int32_t channels = 0;
  int32_t sample_rate = 0;
  int32_t sample_format = -1;
  bool fast_start = true;
};

// Error codes of the muxer.
constexpr int32_t kMuxErrStream = -10001003;
constexpr int32_t kMuxErrWrite = -10001005;
constexpr int32_t kMuxErrState = -10001007;
constexpr int32_t kMuxErrHeader = -10001008;
constexpr int32_t kMuxErrTrailer = -10001009;
constexpr int32_t kMuxErrParam = -10001010;
constexpr int32_t kMuxErrAddStream = -10001012;
constexpr int32_t kMuxErrContext = -10001013;
constexpr int32_t kMuxErrIo = -10001014;

class FFmpegMuxer {
 public:
  using WriteObserver = std::function<void(const uint8_t* data, int32_t size)>;
  using SeekObserver = std::function<void(int64_t offset, int32_t origin)>;

  FFmpegMuxer();
  virtual ~FFmpegMuxer();
  FFmpegMuxer(const FFmpegMuxer&) = delete;
  FFmpegMuxer& operator=(const FFmpegMuxer&) = delete;

  // Creates the output on the first call, declares the streams on each; 0 or a negative code
  // (the first stream that failed).
  virtual int32_t Open(const MuxerConfig& config);
  virtual int32_t WritePacket(MediaPacket* packet);
  // end_time (µs, <= 0 for none) ends the held video packet. 0 or a negative code; a second
  // call does nothing. kMuxErrStream only when the file was finished whole with its video but
  // without the audio whose configuration never came.
  virtual int32_t Close(int64_t end_time);
  virtual void Destroy() { delete this; }
  // Before Open.
  virtual void SetObservers(WriteObserver write, SeekObserver seek);

  // Whether the open made the output file (it was not there before): only then is it the
  // caller's to remove when the output fails.
  bool CreatedOutput() const { return created_output_; }

  // The format name the path gives: "mov", "3gp" or "mp4" (case-sensitive).
  static std::string FormatNameForPath(const std::string& path);
  // "YYYYMMDDTHH:MM:SS+hh:mm" of the local time, with the zone's true offset.
  static std::string CreationTimeText();

 private:
  int32_t CreateOutput(const std::string& path);
  int32_t CreateOutputContext(const std::string& path);
  int32_t DeclareVideoStream();
  int32_t DeclareAudioStream();
  int32_t MakeVideoStream();
  int32_t MakeAudioStream();
  int32_t WriteAsVideo(MediaPacket* packet);
  int32_t WriteAsAudio(MediaPacket* packet);
  int32_t WriteQueuedAudio(int64_t video_pts);
  int32_t WriteHeader();
  int32_t WriteOut(MediaPacket* packet, AVStream* stream, const char* which);
  // The first failure of the writes, or 0.
  int32_t ReplayPending();
  void Finish(int32_t* result);
  void WrapIo();
  void UnwrapIo();
  static int IoWrite(void* opaque, uint8_t* buf, int size);
  static int64_t IoSeek(void* opaque, int64_t offset, int whence);

  AVFormatContext* context_ = nullptr;
  AVStream* video_stream_ = nullptr;
  AVStream* audio_stream_ = nullptr;
  AVPacket* out_packet_ = nullptr;
  bool header_written_ = false;
  // Recursive: ReplayPending writes the held packets through WritePacket while it holds it.
  RecursiveMutex mutex_;
  bool awaiting_audio_config_ = false;
  std::deque<MediaPacket*> pending_;
  std::deque<MediaPacket*> audio_queue_;
  MediaPacket* held_video_ = nullptr;
  bool opened_ = false;
  bool fast_start_ = true;
  bool created_output_ = false;
  MuxerConfig config_;
  std::string format_name_;
  // The opened file's IO while observers see the writes through an IO of their own.
  AVIOContext* inner_io_ = nullptr;
  WriteObserver write_observer_;
  SeekObserver seek_observer_;
};
