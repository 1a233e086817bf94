// The video decoder interface: compressed VideoPackets in, VideoFrames and numbered messages out
// to a listener, through an output stage every decoder shares. Called on its owner's thread.
#pragma once

#include "decoder/time_info_list.h"

#include <stdint.h>

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "decoder/video/monitor_info.h"

class VideoFrame;
class VideoPacket;

// FFmpeg video decoder results.
constexpr int32_t kVdecErrorTextureOes = -10004101;
constexpr int32_t kVdecErrorNoDecoder = -10004102;
constexpr int32_t kVdecErrorState = -10004103;
constexpr int32_t kVdecErrorAllocContext = -10004104;
constexpr int32_t kVdecErrorOpen = -10004105;
constexpr int32_t kVdecErrorDecode = -10004106;
constexpr int32_t kVdecErrorPixelFormat = -10004107;
constexpr int32_t kVdecErrorPacketType = -10004108;
constexpr int32_t kVdecErrorFlush = -10004109;
constexpr int32_t kVdecInvalidData = 10004101;  // the packet was consumed, nothing came out
constexpr int32_t kVdecTryAgain = 10004202;

enum VideoDecoderType : int32_t {
  kVideoDecoderMediaCodec = 1,
  kVideoDecoderFFmpeg = 2,
};

struct VideoDecoderConfig {
  uint32_t mWidth = 0;
  uint32_t mHeight = 0;
  int32_t mCodec = 1;
  int32_t mRotate = 0;
  float mFrameRate = 0.0f;
  float mDisplayAspectRatio = 1.0f;
  int32_t mColorSpace = 0;
  int32_t mColorRange = 0;
  int32_t mOutputTextureId = 0;
  void* mSurface = nullptr;  // a Java surface texture for surface output
  int32_t mCodecType = 0;    // 0 automatic, 1 hardware only, 2 or more software only
  uint32_t mThreads = 4;
  int32_t mOutputFormat = -1;
  bool mHFlip = false;
  bool mVFlip = false;
  int64_t mReportId = -1;

  // The key=value dump of event 10202; the surface is written as set or not, never as an address.
  std::string Dump() const;
};

class VideoDecoderListener {
 public:
  virtual ~VideoDecoderListener() = default;
  // The callee takes its own reference when it keeps the frame.
  virtual void OnDecodedFrame(VideoFrame* frame) = 0;
  virtual void OnDecodedMsgHandle(int msg_id) = 0;
};

struct FrameTimeInfo {
  int32_t width = 0;
  int32_t height = 0;
  int64_t pts = 0;
  int64_t duration = 0;
  int64_t extra = 0;  // the packet's decode tag, carried to the frame
  bool output = true;
};

class VideoDecoder : public MonitorInfo {
 public:
  VideoDecoder();
  // Sends the statistics dump (event 10201) to the configured report.
  ~VideoDecoder() override;
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  virtual void SetCallback(VideoDecoderListener* listener);
  virtual int GetType() = 0;
  virtual int Init(const VideoDecoderConfig& config) = 0;
  // 0 consumed, kVdecTryAgain, kVdecInvalidData, or a negative code.
  virtual int Decode(VideoPacket* packet) = 0;
  // Drains the frames still inside; last: no more input follows.
  virtual int FlushCache(bool last) = 0;
  // Drops everything inside without output; waits for a key frame.
  virtual void Flush() { ClearTimeInfo(); }
  virtual void Close() = 0;
  virtual void Wake(bool) {}
  virtual void Release() { delete this; }
  // Event 20303 to the statistics manager.
  virtual void ReportError(int64_t code);

  void AddTimeInfo(const FrameTimeInfo& info);
  bool TakeTimeInfo(int64_t pts, FrameTimeInfo* out);
  void ClearTimeInfo();

  // Where concrete decoders hand their frames and messages.
  VideoDecoderListener* OutputStage();
  // Conversions the listener expects (16-bit and palette to ARGB, the configured output
  // format), then the configured stamps, then the listener.
  void ConvertDecodedFrame(VideoFrame* frame);
  const std::string& ImplName() const { return mImpName; }
  const VideoDecoderConfig& Config() const { return mConfig; }

 protected:
  VideoDecoderConfig mConfig;
  std::string mImpName;

 private:
  class Stage;
  std::unique_ptr<Stage> stage_;
  TimeInfoList<FrameTimeInfo> time_infos_;
};

VideoDecoder* NewVideoDecoderByType(int type);
// An initialised decoder holding the listener, or null.
VideoDecoder* createVideoDecoder(const VideoDecoderConfig& config, VideoDecoderListener* listener);
