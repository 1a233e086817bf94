// The demuxer interface and the stream information it fills at open.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class MediaPacket;

enum VideoCodecId : int32_t {
  kVideoCodecUnknown = 0,
  kVideoCodecH264 = 1,
  kVideoCodecMpeg4 = 2,
  kVideoCodecPng = 3,
  kVideoCodecHevc = 4,
  kVideoCodecGif = 5,
  kVideoCodecH263 = 6,
  kVideoCodecMjpeg = 7,
};

enum AudioCodecId : int32_t {
  kAudioCodecUnknown = 1000,
  kAudioCodecAac = 1001,
  kAudioCodecPcmLe = 1002,
  kAudioCodecPcmBe = 1003,
  kAudioCodecMp3 = 1004,
  kAudioCodecAmrNb = 1005,
  kAudioCodecAmrWb = 1006,
  kAudioCodecAc3 = 1007,
  kAudioCodecAlac = 1008,
};

// Colour codes of the stream information and of frames.
enum ColorSpaceCode : int32_t { kColorSpaceUnknown = 0, kColorSpaceBt709 = 1, kColorSpaceBt601 = 2, kColorSpaceBt2020 = 6 };
enum ColorRangeCode : int32_t { kColorRangeUnknown = 0, kColorRangeFull = 1, kColorRangeLimited = 2 };

// Demuxer results.
constexpr int32_t kDemuxErrorCheckParam = -10002001;
constexpr int32_t kDemuxErrorReopen = -10002002;
constexpr int32_t kDemuxErrorOpen = -10002003;
constexpr int32_t kDemuxErrorStreamInfo = -10002004;
// The file could not be read, or a stream ended short of what its index promised.
constexpr int32_t kDemuxErrorRead = -10002005;

struct VideoStreamInfo {
  int64_t duration = 0;  // microseconds
  int32_t codecId = kVideoCodecUnknown;
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotate = 0;  // clockwise, for display
  float frameRate = 0.0f;
  float displayAspectRatio = 1.0f;
  int32_t outputTextureId = 0;
  int32_t colorSpace = 0;
  int32_t colorRange = 0;
  int64_t frameCount = 0;
  const char* codecName = nullptr;
  bool hFlip = false;
  bool vFlip = false;
};

struct AudioStreamInfo {
  int64_t duration = 0;
  int32_t codecId = kAudioCodecUnknown;
  int32_t sampleRate = 0;
  int32_t channel = 0;
  int32_t sampleFormat = -1;
  int64_t frameCount = 0;
  const char* codecName = nullptr;
  int32_t profile = -99;
};

struct StreamInfo {
  VideoStreamInfo video;
  AudioStreamInfo audio;
};

struct IndexedStreamInfo {
  bool videoFilled = false;
  bool audioFilled = false;
  VideoStreamInfo video;
  AudioStreamInfo audio;
};

const char* VideoCodecName(int32_t codec_id);
const char* AudioCodecName(int32_t codec_id);

class Demuxer {
 public:
  virtual ~Demuxer() = default;
  virtual int32_t Open(const std::string& path) = 0;
  virtual int32_t OpenFirst(const std::vector<std::string>& paths) = 0;
  // 1 asks for H.264/HEVC payloads with start codes; 2 (default) as stored.
  virtual void SetOutputMode(int32_t mode) { outputMode = mode; }
  // PacketType bits to deliver; 0 (default) delivers nothing.
  virtual void SetStreamMask(int32_t mask) { streamMask = mask; }
  // -1 failure, 0 no seek needed, 1 moved.
  virtual int32_t Seek(int64_t time_us, bool video, bool hevc_idr_check) = 0;
  // A new packet with one reference for the caller; null at the end, on error or when closed.
  virtual MediaPacket* ReadPacket() = 0;
  virtual void Close() = 0;
  virtual int32_t GetVideoPacketCount() = 0;
  virtual int32_t GetAudioPacketCount() = 0;
  virtual StreamInfo GetStreamInfo() = 0;
  virtual int64_t GetKeyFramePts(int64_t pts_us, int64_t range_us) = 0;
  virtual int32_t GetVideoStreamIndex() = 0;
  virtual int32_t GetAudioStreamIndex() = 0;
  virtual int32_t GetStreamCount() = 0;
  virtual int32_t GetStreamInfoByIndex(int32_t index, IndexedStreamInfo* out) = 0;
  virtual void SetSendConfigFirst(bool first) = 0;
  // After ReadPacket gave nothing: 0 when that was the end of the file, else kDemuxErrorRead.
  virtual int32_t GetReadError() { return 0; }

  int32_t outputMode = 2;
  int32_t streamMask = 0;
};
