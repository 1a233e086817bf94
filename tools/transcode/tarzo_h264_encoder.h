// The transcoder's video encoder: turns the transcoder's encoder settings into an encoder
// configuration, encodes decoded-and-drawn frames with a bound on what waits, and hands the
// packets and the encoder's codes back to a listener. The encoding runs on a thread of its own.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "decoder/media_packet.h"
#include "encoder/video/video_encoder.h"
#include "encoder/video/video_encoder_config.h"

// Settings that SetParam fills and Init completes.
struct TranscodeEncoderSettings {
  int32_t useHWEncoder = 0;  // strategy index 0..3
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t EncInputFormat = 5;
  int32_t EncFeature = 0;
  int32_t EncQuality = 1;
  int32_t EncGop = 100;
  int32_t EncBps = 1000;  // kbit/s; 0 derives it from the quality and the size
  int32_t EncFps = 25;
  int32_t key9 = 1;
  int32_t key10 = 0;
  int32_t EncCrf = 23;
  int32_t EncColorSpace = 0;
  int32_t EncColorRange = 0;
  int64_t reportId = -1;
  int32_t EncBitrateMode = -1;  // 2: maximum bitrate = average
};

// Encoder results.
constexpr int32_t kTranscodeEncErrStrategy = -10003001;
constexpr int32_t kTranscodeEncErrNotInited = -10003006;
constexpr int32_t kTranscodeEncBusy = -10;
// Frames that may wait in the encoder.
constexpr size_t kTranscodeEncoderQueueLimit = 4;

// Pixel-format code of an encoder input format index; 9 (I420) for an index out of the table.
int32_t MapEncoderFormat(int32_t index);
// False when the strategy index is outside 0..3.
bool BuildVideoEncoderConfig(const TranscodeEncoderSettings& settings, VideoEncoderConfig* config);

// Called on the encoder's thread.
class TranscodeVideoEncoderListener {
 public:
  virtual ~TranscodeVideoEncoderListener() = default;
  virtual void OnPacket(const std::shared_ptr<VideoPacket>& packet) = 0;
  virtual void OnMessage(int32_t code) = 0;
};

class TarzoVideoEncoder : public VideoEncoderCallback {
 public:
  // Makes the encoder a strategy asks for (3: software; otherwise the platform encoder first);
  // tests put their own in.
  using EncoderMaker = std::function<VideoEncoder*(int32_t strategy, bool hardware)>;

  TarzoVideoEncoder();
  ~TarzoVideoEncoder() override;
  TarzoVideoEncoder(const TarzoVideoEncoder&) = delete;
  TarzoVideoEncoder& operator=(const TarzoVideoEncoder&) = delete;

  void SetListener(TranscodeVideoEncoderListener* listener);
  void SetEncoderMakerForTesting(EncoderMaker maker) { maker_ = std::move(maker); }
  int32_t Init(const TranscodeEncoderSettings* settings);
  // 0 sent; kTranscodeEncBusy when the encoder holds more than its limit (nothing is kept);
  // kTranscodeEncErrNotInited before a successful Init.
  int32_t Encode(const std::shared_ptr<VideoFrame>& frame);
  // Encodes everything queued and drains the encoder; every packet has reached the listener
  // when it returns. -1 without an encoder.
  int32_t Flush();
  size_t QueueSize();
  // The encoder's input surface; frames go in as I420 buffers here, so there is none.
  void* GetInputSurface() const { return nullptr; }
  bool IsInited() const { return inited_; }
  const VideoEncoderConfig& GetConfig() const { return config_; }
  bool IsHardware() const { return hardware_; }

  int32_t OnEncodedFrame(const std::shared_ptr<EncodedVideoFrame>& frame) override;
  int32_t OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) override;

 private:
  struct Task {
    std::shared_ptr<VideoFrame> frame;  // null: a flush
    int32_t* result = nullptr;
    bool* done = nullptr;
  };
  void Worker();
  void EncodeOne(const std::shared_ptr<VideoFrame>& frame);
  int32_t StartEncoder(bool hardware);
  void ReleaseEncoder();
  void Notify(int32_t code);

  EncoderMaker maker_;
  VideoEncoderConfig config_;
  std::unique_ptr<VideoEncoder> encoder_;
  bool hardware_ = false;
  bool inited_ = false;
  std::mutex encode_mutex_;
  std::mutex listener_mutex_;
  TranscodeVideoEncoderListener* listener_ = nullptr;

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<Task> tasks_;
  size_t busy_ = 0;  // tasks taken and not finished
  bool quit_ = false;
  std::thread worker_;
  // Encoder thread only.
  bool config_sent_ = false;
  int64_t frames_in_ = 0;
};
