// The platform's MediaCodec as the hardware video decoder (type 1) for H.264 and HEVC: packets
// go in on the owner's thread, a dedicated output thread drains decoded buffers into a frame
// producer.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "base/thread/mutex.h"
#include "decoder/video/android/frame_producer.h"
#include "decoder/video/android/mediacodec_api.h"
#include "decoder/video/video_decoder.h"

enum MediaCodecDecoderCode : int32_t {
  kMcdecBlackList = -10004201,
  kMcdecCodec = -10004202,
  kMcdecSurface = -10004203,
  kMcdecCreate = -10004204,
  kMcdecConfigure = -10004205,
  kMcdecPacketType = -10004206,
  kMcdecConfigInput = -10004207,
  kMcdecStart = -10004208,
  kMcdecEosInput = -10004209,
  kMcdecDataInput = -10004210,
  kMcdecOutput = -10004211,
  kMcdecQueueData = -10004212,
  kMcdecQueueConfig = -10004213,
  kMcdecQueueEos = -10004214,
  kMcdecFlush = -10004215,
  kMcdecFlushTimeout = -10004216,
  kMcdecFlushWoken = -10004217,
  kMcdecEndOfStream = 10004201,
};

class AndroidMediaCodecDecoder : public VideoDecoder {
 public:
  // Input dequeues of the configuration path and of FlushCache repeat at most this often.
  static constexpr int kInputRetries = 250;

  AndroidMediaCodecDecoder();
  // For tests: a given codec access (owned).
  explicit AndroidMediaCodecDecoder(std::unique_ptr<MediaCodecApi> codec);
  ~AndroidMediaCodecDecoder() override;

  int GetType() override { return kVideoDecoderMediaCodec; }
  int Init(const VideoDecoderConfig& config) override;
  int Decode(VideoPacket* packet) override;
  int FlushCache(bool last) override;
  void Flush() override;
  void Close() override;
  void Wake(bool flag) override;

  int32_t state();
  int32_t input_count() const { return input_count_.load(); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  FrameProducer* producer() const { return producer_.get(); }

 private:
  void OutputLoop();
  void UpdateSizeFromParameterSets(const uint8_t* data, int32_t size, int32_t codec, int32_t nal_format, bool config);
  int DecodeData(VideoPacket* packet) PXNE_REQUIRES(main_mutex_);
  int DecodeConfig(VideoPacket* packet) PXNE_REQUIRES(main_mutex_);

  std::unique_ptr<FrameProducer> producer_;
  std::unique_ptr<MediaCodecApi> codec_;
  Mutex main_mutex_;
  bool started_ PXNE_GUARDED_BY(main_mutex_) = false;
  Mutex running_mutex_;
  std::thread output_thread_;
  bool running_ PXNE_GUARDED_BY(running_mutex_) = false;
  std::atomic<int32_t> input_count_{0};
  bool need_key_ PXNE_GUARDED_BY(main_mutex_) = false;
  Mutex state_mutex_;
  int32_t wake_flag_ PXNE_GUARDED_BY(state_mutex_) = 0;
  int32_t state_ PXNE_GUARDED_BY(state_mutex_) = 0;
  int32_t flush_mode_ PXNE_GUARDED_BY(state_mutex_) = 0;
  bool flush_done_ PXNE_GUARDED_BY(state_mutex_) = false;  // the waiting FlushCache may go on
  CondVar flush_signal_;
  int32_t width_ = 1920;
  int32_t height_ = 1080;
};
