// The video stage of a recording or a transcode: rendered frames (EncoderFrameMsg) in, H.264 or
// H.265 packets (VideoPacketMsg) out over the output link. It picks the hardware encoder when
// the permission rules allow and falls back to the software encoder, adapts frames to the
// encoder, keeps a queue with back-pressure towards its producer, retries while the encoder's
// input is full, and reports events to its owner. Everything but the encoder callbacks runs on
// the plugin's own thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

#include "base/thread/mutex.h"
#include "encoder/msg/encoder_msg.h"
#include "encoder/msg/surface_provider.h"
#include "encoder/msg/video_encoder_msg.h"
#include "encoder/video/video_encoder.h"
#include "encoder/video/video_encoder_config.h"
#include "framework/core/tarzo_plugin.h"

class ImageFilter;

// The hardware encoder's input surface, lent to the render side.
class VideoEncoderSurfaceHolder : public SurfaceProvider {
 public:
  explicit VideoEncoderSurfaceHolder(void* surface) : surface_(surface) {}
  int32_t GetKind() const { return 1; }
  // The encoder's surface object (a native window).
  void* GetSurface() const { return surface_; }
  int32_t GetFlags() const { return 0; }
  VideoEncoderSurfaceHolder* Self() { return this; }

  ANativeWindow* GetWindow() override { return static_cast<ANativeWindow*>(surface_); }
  // A device's surface holds the drawing thread back in its swap while the codec has no free
  // buffer; where the window is read by a host codec instead, EndFrame waits for it to take the
  // picture.
  void BeginFrame(int32_t) override;
  void EndFrame() override;

 private:
  void* surface_;
  int64_t taken_before_ = 0;
};

class VideoEncoderPlugin : public TarzoPlugin, public VideoEncoderCallback {
 public:
  static constexpr int32_t kPluginId = 3;
  // Results.
  static constexpr int32_t kErrCreate = -10003001;
  static constexpr int32_t kErrState = -10003006;
  static constexpr int32_t kErrInput = -10003007;
  static constexpr int32_t kErrInputFull = -10003008;
  static constexpr int32_t kErrPts = -10003010;
  static constexpr int32_t kErrPaused = -10003011;
  static constexpr int32_t kErrNoEncoder = -4;
  // A buffer-full answer this many times in a row pauses the thread for 1 ms.
  static constexpr int32_t kRetryNoticeCount = 1000;
  // The drain of a flush gives a frame whose input stays full this many tries, backing off.
  static constexpr int32_t kDrainRetryLimit = 64;
  static constexpr int32_t kDrainBackoffMaxMs = 16;

  explicit VideoEncoderPlugin(MicroCoreHandler* micro_core, int32_t id = kPluginId);
  ~VideoEncoderPlugin() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;

  // Synchronous, on the plugin thread.
  // 0, kErrState (an encoder exists; the configuration is still taken) or kErrCreate.
  int32_t Init(const VideoEncoderConfig& config);
  // 0, or -1 without an encoder.
  int32_t UnInit();
  // Runs what is pending, encodes the frames still queued and flushes the encoder, every packet
  // sent before it returns: 0, -1 for a failed encoder flush, kErrNoEncoder without an encoder.
  int32_t Flush() override;
  // The hardware encoder's input surface (owned by the plugin until the next call or UnInit),
  // or null.
  VideoEncoderSurfaceHolder* GetSurface();

  // Any thread.
  bool IsHardwareEncoder() const { return mIsHardware.load(); }
  // Queued frames plus the data tasks waiting on the plugin's queue.
  int64_t GetQueueSize();

  // Encoder callbacks: any thread.
  int32_t OnEncodedFrame(const std::shared_ptr<EncodedVideoFrame>& frame) override;
  int32_t OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) override;
  // One queued frame into the encoder.
  virtual int32_t Encode(const std::shared_ptr<EncoderFrameMsg>& msg);

  // Plugin thread.
  int32_t DataProcess(const std::shared_ptr<EncoderFrameMsg>& msg);
  int32_t ProcessOneFrame();
  int32_t DrainAndFlush();
  int32_t SetRates(int32_t avg_kbps, int32_t max_kbps);

  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnUninit() override;

  // The factory CreateEncoder uses for each attempt; tests put their own encoders behind it.
  using FactoryMaker = std::function<std::unique_ptr<VideoEncoderFactory>(bool hardware)>;
  void SetFactoryMakerForTesting(FactoryMaker maker) { factory_maker_ = std::move(maker); }
  // The sleeps of the retry paths (ms); tests record them instead.
  void SetSleepForTesting(std::function<void(int32_t)> sleep_ms) { sleep_ms_ = std::move(sleep_ms); }
  // Plugin thread.
  const VideoEncoderConfig& config() const { return mConfig; }
  bool HasEncoder() const { return mVideoEncoder != nullptr; }
  bool HasImageFilter() const { return mImageFilter != nullptr; }
  bool IsProducerStopped() const { return mProducerStopped; }
  bool IsBusy() const { return mBusy; }

 private:
  int32_t InitOnThread(const VideoEncoderConfig& config);
  int32_t UnInitOnThread();
  int32_t CreateEncoder();
  void ReleaseEncoder();
  void BusyCheck();
  void PostRetry();
  void SendEvent(int32_t code);
  void NotifyProducer(bool start);
  void Report(int32_t event_id, const std::string& text);
  void ResetStatistics();
  void Sleep(int32_t ms);

  // Plugin thread, but for the links the callbacks read (under out_mutex_).
  Mutex out_mutex_;
  std::shared_ptr<PluginLink> output_link_ PXNE_GUARDED_BY(out_mutex_);
  std::shared_ptr<PluginLink> input_link_;
  std::atomic<bool> mIsHardware{false};
  // The codec part's frame rate, for the packet durations the callbacks compute.
  std::atomic<uint32_t> codec_fps_{0};
  VideoEncoderConfig mConfig;
  std::unique_ptr<ImageFilter> mImageFilter;
  int64_t mLastPts = INT64_MIN;
  // The encoder's frame for the message at the queue's front, kept while it is retried.
  const EncoderFrameMsg* cached_msg_ = nullptr;
  std::shared_ptr<RawVideoFrame> cached_frame_;
  bool mBusy = false;
  int32_t mBusyHighCount = 15;
  int32_t mBusyLowCount = 4;
  std::deque<std::shared_ptr<EncoderFrameMsg>> queue_;
  std::atomic<int64_t> mQueuedCount{0};
  int32_t mRetryCount = 0;
  bool retry_pending_ = false;
  // Statistics of the packets sent (under out_mutex_: the callbacks write them).
  int64_t mFirstPts PXNE_GUARDED_BY(out_mutex_) = -1;
  int64_t mLastOutPts PXNE_GUARDED_BY(out_mutex_) = -1;
  int32_t mFramesAtLastKey PXNE_GUARDED_BY(out_mutex_) = 0;
  int64_t mOutBytes PXNE_GUARDED_BY(out_mutex_) = 0;
  int32_t mOutFrames PXNE_GUARDED_BY(out_mutex_) = 0;
  int32_t mOutKeyFrames PXNE_GUARDED_BY(out_mutex_) = 0;
  bool mProducerStopped = false;
  bool mFlowControl = false;
  VideoEncoder* mVideoEncoder = nullptr;
  std::unique_ptr<VideoEncoderSurfaceHolder> surface_holder_;
  FactoryMaker factory_maker_;
  std::function<void(int32_t)> sleep_ms_;
};
