// The transcoder: one input file into an MP4, MOV or 3GP file. It demuxes the input, decodes
// the video, draws each frame cropped, upright, padded and resized through the video filter,
// encodes it to H.264, passes AAC-LC audio through or re-encodes other audio to AAC, and muxes
// both streams, limited to a time range of the input. Two threads of its own move the data
// (demux-and-decode, encode-and-mux) beside the filters' workers and the encoder's thread.
// Public operations come from one Java caller at a time and hold the transcoder's lock.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/thread/mutex.h"
#include "decoder/demuxer/demuxer.h"
#include "decoder/video/video_decoder.h"
#include "tools/transcode/tarzo_h264_encoder.h"
#include "tools/transcode/transcode_filter.h"

class Demuxer;
class FFmpegMuxer;
class MediaPacket;
class Transcode2;
class VideoFilterRenderEngine;
struct MuxerConfig;

// Called from the transcoder's threads.
class NativeTranscodeCallback {
 public:
  virtual ~NativeTranscodeCallback() = default;
  virtual void on_error(int32_t code) = 0;
  virtual void on_exit() = 0;
  virtual void reserved1() {}
  virtual void on_progress(int32_t percent) = 0;
  virtual void reserved2() {}
};

struct TranscodeParam {
  const char* inputPath = nullptr;
  const char* outputPath = nullptr;
  NativeTranscodeCallback* cb = nullptr;
  int64_t reportId = -1;
  bool needAudio = true;
  bool needVideo = true;
  int64_t startTime = 0;  // µs
  int64_t endTime = 0;    // µs; 0: the end of the input
  int32_t cropMode = 1;   // 0: the whole frame
  int32_t cropX = 0;
  int32_t cropY = 0;
  int32_t cropWidth = 0;
  int32_t cropHeight = 0;
  int32_t cropBackColor = 0;  // 0xRRGGBB
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  bool useHWDecoder = true;
  uint8_t reserved = 0;
  bool useHWEncoder = true;
};

// Codes of the transcoder (with -1 and -4 and the resource block).
constexpr int32_t kTranscodeErrNoPath = -20003003;
constexpr int32_t kTranscodeErrOutputSize = -20003009;
constexpr int32_t kTranscodeErrRange = -20003010;
constexpr int32_t kTranscodeErrNoStream = -20003012;
constexpr int32_t kTranscodeErrAudioFormat = -20004002;
constexpr int32_t kTranscodeErrCrop = -20010002;
constexpr int32_t kTranscodeErrBackground = -20010003;
constexpr int32_t kTranscodeErrParams = -20010004;
constexpr int32_t kTranscodeErrStall = -20010005;

// 1 when the device model is a row of list 0 ("MI 5X") or list 1 ("MI 5C"); 0 otherwise.
int32_t IsDeviceInWhiteList(int32_t list);
int32_t IsDeviceInWhiteList(int32_t list, const char* model);

class TranscodeDecoderListener : public VideoDecoderListener {
 public:
  explicit TranscodeDecoderListener(Transcode2* owner) : owner_(owner) {}
  void OnDecodedFrame(VideoFrame* frame) override;
  void OnDecodedMsgHandle(int msg_id) override;

 private:
  Transcode2* owner_;
};

class TranscodeEncoderListener : public TranscodeVideoEncoderListener {
 public:
  explicit TranscodeEncoderListener(Transcode2* owner) : owner_(owner) {}
  void OnPacket(const std::shared_ptr<VideoPacket>& packet) override;
  void OnMessage(int32_t code) override;

 private:
  Transcode2* owner_;
};

class TranscodeFilterListenerImpl : public TranscodeFilterListener {
 public:
  TranscodeFilterListenerImpl(Transcode2* owner, bool video) : owner_(owner), video_(video) {}
  void OnProgress(int64_t time_us) override;
  void OnError(int32_t code) override;
  void OnInputConsumed() override;
  void OnOutputReady() override;

 private:
  Transcode2* owner_;
  bool video_;
};

class Transcode2 {
 public:
  // What tests put in place of the wall clock, sleeps, the device model and the codecs.
  struct Hooks {
    std::function<int64_t()> now_ms;
    std::function<void(int64_t)> sleep_us;
    std::function<const char*()> model;
    std::function<VideoDecoder*(const VideoDecoderConfig&, VideoDecoderListener*)> make_decoder;
    TarzoVideoEncoder::EncoderMaker make_encoder;
    // Stands between the encoder's input surface and the video filter.
    std::function<SurfaceProvider*(SurfaceProvider*)> wrap_surface;
  };

  Transcode2();
  virtual ~Transcode2();
  Transcode2(const Transcode2&) = delete;
  Transcode2& operator=(const Transcode2&) = delete;

  // 0, or the code of the refusal or failure; a refused call changes nothing.
  virtual int32_t Init(const TranscodeParam* param);
  virtual int32_t Start();
  virtual void Pause();
  virtual void Stop();
  virtual void Uninit();
  virtual int32_t SetParam(int32_t key, int32_t value);
  virtual int64_t GetDuration();

  void SetHooksForTesting(const Hooks& hooks) { hooks_ = hooks; }
  int32_t GetState() const { return state_; }
  const TranscodeParam& GetParam() const { return param_; }
  const TranscodeEncoderSettings& GetSettings() const { return settings_; }
  // The text of the parameters event the last successful Init sent (or would have).
  const std::string& GetInitEventText() const { return event_text_; }
  int64_t GetActualStartTime() const { return actual_start_; }
  int64_t GetActualEndTime() const { return actual_end_; }
  bool HasVideo() const { return have_video_; }
  bool HasAudio() const { return have_audio_; }
  bool HasSpareCodecs() const { return spare_decoder_ != nullptr || spare_encoder_ != nullptr; }
  TarzoVideoEncoder* GetEncoder() const { return encoder_.get(); }
  VideoFilterRenderEngine* GetVideoFilter() const;
  // True once both run threads have ended by themselves or been joined.
  bool RunEnded();

 private:
  friend class TranscodeDecoderListener;
  friend class TranscodeEncoderListener;
  friend class TranscodeFilterListenerImpl;
  enum Control : int32_t { kControlStop = 0, kControlRun = 1, kControlPause = 2 };

  int32_t CheckParam(const TranscodeParam& p);
  int32_t BuildPipeline();
  int32_t SetupVideo(int32_t index, const VideoStreamInfo& info);
  int32_t SetupAudio(int32_t index, const AudioStreamInfo& info);
  void ReleaseAll();
  void StopLocked() PXNE_REQUIRES(lock_);
  void UninitLocked() PXNE_REQUIRES(lock_);
  bool WhiteListed(int32_t list);
  int64_t NowMs();
  void SleepUs(int64_t us);

  void DecodeLoop();
  void EncodeLoop();
  // The step's code; retry: the packet could not be taken now.
  int32_t RouteVideo(MediaPacket* packet, bool* video_ended, bool* retry);
  int32_t RouteAudio(MediaPacket* packet, bool* audio_ended, bool* retry);
  bool EncodeLoopHasWork(const TranscodeItem& held);
  void OnFrameDecoded(VideoFrame* frame);
  void OnDecoderMessage(int32_t code);
  void RemoveUnfinishedOutput();
  void OnEncodedPacket(const std::shared_ptr<VideoPacket>& packet);
  void OnEncoderMessage(int32_t code);
  void OnVideoProgress(int64_t time_us);
  void ReportError(int32_t code);
  void SetControl(int32_t value);
  void WakeAll();
  void EndRunFromInside();

  Hooks hooks_;
  Mutex lock_;
  std::atomic<int32_t> state_{kTranscodeUninited};
  TranscodeParam param_;
  std::string input_path_;
  std::string output_path_;
  TranscodeEncoderSettings settings_;
  std::string event_text_;
  bool white_list0_ = false;

  std::unique_ptr<Demuxer> demuxer_;
  FFmpegMuxer* muxer_ = nullptr;
  std::unique_ptr<MuxerConfig> muxer_config_;
  VideoDecoder* decoder_ = nullptr;
  VideoDecoder* spare_decoder_ = nullptr;
  std::unique_ptr<TarzoVideoEncoder> encoder_;
  std::unique_ptr<TarzoVideoEncoder> spare_encoder_;
  TranscodeFilter* video_filter_ = nullptr;
  std::map<int32_t, TranscodeFilter*> audio_filters_;
  std::unique_ptr<TranscodeDecoderListener> decoder_listener_;
  std::unique_ptr<TranscodeEncoderListener> encoder_listener_;
  std::unique_ptr<TranscodeFilterListenerImpl> video_filter_listener_;
  std::unique_ptr<TranscodeFilterListenerImpl> audio_filter_listener_;
  bool audio_pass_through_ = false;

  int64_t end_pts_ = -1;
  std::atomic<int64_t> actual_start_{-1};
  std::atomic<int64_t> actual_end_{-1};
  double next_output_time_ = -1.0;
  std::atomic<bool> have_video_{false};
  std::atomic<bool> have_audio_{false};
  std::atomic<int32_t> last_progress_{-1};
  std::atomic<int64_t> packets_written_{0};
  std::atomic<int64_t> video_packets_written_{0};
  // A packet write or the file's close failed: the output is not a whole file.
  std::atomic<bool> mux_failed_{false};
  // While the video encoder is being set up: its plugin may try one encoder after another, and
  // the failure of one that another replaces is no failure of the transcode.
  std::atomic<bool> encoder_setting_up_{false};
  // From Start until the encode loop closes the file (under the encoder-listener lock).
  bool muxer_open_ PXNE_GUARDED_BY(encoder_listener_mutex_) = false;

  // Decode thread only.
  int64_t retry_wait_ms_ = 0;
  int64_t retry_last_ms_ = 0;
  int64_t retry_sleep_us_ = 1;

  Mutex error_mutex_;
  bool error_reported_ PXNE_GUARDED_BY(error_mutex_) = false;
  std::atomic<bool> run_failed_{false};
  // The output path did not exist before the muxer opened it.
  bool output_created_ = false;

  std::thread decode_thread_;
  std::thread encode_thread_;
  std::atomic<bool> decode_done_{true};
  std::atomic<bool> encode_done_{true};
  Mutex decode_loop_mutex_;
  Mutex encode_loop_mutex_;
  Mutex decoder_listener_mutex_;
  Mutex encoder_listener_mutex_;
  Mutex pause_mutex_;
  CondVar decode_resume_cv_;
  CondVar encode_work_cv_;
  CondVar decoder_room_cv_;
  CondVar encoder_resume_cv_;
  std::atomic<int32_t> control_{kControlStop};
};
