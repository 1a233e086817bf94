// The hardware video encoder: the platform's MediaCodec driven through the SDK's Java bridge
// class com/vantor/ket/MediaCodecVideoEncoder. The native side owns configuration, input
// queuing, pacing, drops, key-frame requests, timestamps and the error rules; the Java side
// owns the codec. All calls come on the video encoder plugin's queue thread.
#pragma once

#include <jni.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoder/bitstream/h264_bitstream_parser.h"
#include "encoder/video/picture_id_manager.h"
#include "encoder/video/video_encoder.h"
#include "framework/task/core_task.h"
#include "framework/task/serial_task_queue.h"

struct ANativeWindow;

// Codec defaults every MediaCodec encoder carries.
struct EncoderOptionDefaults {
  EncoderOptionDefaults();
  int32_t min_longer_side = 160;
  int32_t min_shorter_side = 90;
  int32_t bitrate_mode = 0;
  int32_t bitrate_multiplier = 0;
  int32_t h264_profile = 3;
  int32_t h264_level = 4096;
  int32_t h265_profile = 1;
  int32_t h265_level = 256;
  // Encoder-family id -> option key -> default text (kept twice, read by nobody).
  std::map<int32_t, std::map<std::string, std::string>> family_options;
  std::map<int32_t, std::map<std::string, std::string>> family_options_copy;
};

// The error codes of this encoder (major codes of its error events).
enum MediaCodecEncoderError : int32_t {
  kMcErrNotInitialised = -11102000,
  kMcErrInitEncode = -11102003,
  kMcErrGetInputBuffers = -11102004,
  kMcErrColorFormat = -11102005,
  kMcErrInputCapacity = -11102006,
  kMcErrDequeueOutput = -11102007,
  kMcErrOutputIndex = -11102008,
  kMcErrOutputAddress = -11102009,
  kMcErrReleaseOutput = -11102010,
  kMcErrStuck = -11102012,
  kMcErrDequeueInput = -11102014,
  kMcErrEncodeBuffer = -11102015,
  kMcErrEncodeTexture = -11102016,
  kMcErrRelease = -11102017,
  kMcErrSetRates = -11102018,
  kMcErrReset = -11102019,
};

class MediaCodecEncoder : public VideoEncoder {
 public:
  static constexpr int32_t kImplementationConstant = 48;
  static constexpr int32_t kQueueLimit = 6;
  static constexpr int32_t kStuckDrops = 60;

  // clock: milliseconds (tests), the process clock when empty.
  MediaCodecEncoder(JNIEnv* env, const VideoCodecFormat& format, jobject egl_context,
                    std::function<int64_t()> clock = nullptr);
  ~MediaCodecEncoder() override;

  int32_t InitEncode(const VideoEncoderCodecConfig& config, int32_t business_type) override;
  int32_t Release() override;
  int32_t RegisterEncodeCompleteCallback(VideoEncoderCallback* callback) override;
  int32_t Encode(const std::shared_ptr<RawVideoFrame>& frame, int32_t frame_request) override;
  int32_t Flush() override;
  std::vector<int32_t> GetSupportedPixelFormats() override { return supported_formats_; }
  int32_t SetRates(uint32_t bitrate_bps, uint32_t frame_rate) override;
  void* GetInputSurface() override { return native_window_; }
  int32_t HandleControlMessage(const std::shared_ptr<EncoderParam>& param) override;
  int32_t QueryProperty(const std::shared_ptr<EncoderParam>& param) override;
  int32_t ImplementationConstant() override { return kImplementationConstant; }

  // Output path (also run by the poll task).
  bool DrainOutputs(JNIEnv* env);
  bool ProcessHWError(bool reset_allowed);
  bool ResetEncoder();
  void ReportEncoderError(int32_t major, int32_t minor);
  void LogEncodeStatistics(bool forced);
  // The poll task's one run: false when it ends.
  bool RunOutputPoll();

  // For tests and the plugin.
  bool software_fallback() const { return software_fallback_; }
  bool initialised() const { return initialised_; }
  int32_t hardware_errors() const { return hardware_errors_; }
  int32_t frames_received() const { return frames_received_; }
  int32_t frames_encoded() const { return frames_encoded_; }
  int32_t frames_dropped() const { return frames_dropped_; }
  int32_t key_frame_interval() const { return key_frame_interval_; }
  int32_t last_kbps() const { return last_kbps_; }
  int32_t last_fps() const { return last_fps_; }
  int64_t b_frame_delay_us() const { return b_frame_delay_us_; }
  const std::string& encoder_fourcc() const { return encoder_fourcc_; }
  size_t pending_frames() const { return pending_.size(); }
  bool poll_armed() const { return poll_armed_; }
  const EncoderOptionDefaults& option_defaults() const { return defaults_; }
  // The software encoder's codec types are looked up through this (tests replace it).
  void SetSoftwareAvailableForTesting(std::function<bool(int32_t)> fn) { software_available_ = std::move(fn); }
  // Milliseconds; read on the plugin's queue thread.
  void SetClockForTesting(std::function<int64_t()> clock) { clock_ = std::move(clock); }

 private:
  struct PendingFrameInfo {
    int64_t timestamp_ms = 0;
    int64_t pts_us = 0;
    int64_t encode_start_ms = 0;
    int64_t queued_us = 0;  // the timestamp the codec was given
    uint8_t user_data[16] = {};
    int32_t rotation = 0;
    ColorSpace color_space;
  };
  struct OwnerCell {
    MediaCodecEncoder* encoder;
  };
  // A drained output waiting for the information of the frame it came from.
  struct ReadyOutput {
    uint8_t* data = nullptr;  // malloc'd; null when there is nothing to hand on
    int32_t size = 0;
    bool key = false;
    int64_t pts_us = 0;
  };
  // Hands on the drained outputs in order, each with the next frame's information; with force,
  // or past a few held, without it.
  void DeliverReady(bool force);
  void DeliverOutput(const ReadyOutput& output, const PendingFrameInfo* pending);
  void DropReady();

  int64_t Now() const;
  bool CheckJavaException(JNIEnv* env);
  int32_t InitEncodeInternal(int32_t width, int32_t height, int32_t kbps, int32_t fps, bool use_surface);
  bool ReconfigureIfNeeded(const RawVideoFrame& frame);
  bool EncodeFromBuffer(JNIEnv* env, bool key_frame, const RawVideoFrame& frame, int32_t index);
  bool EncodeFromTexture(JNIEnv* env, bool key_frame, const RawVideoFrame& frame);
  void SetEglContext(uint64_t shared_context, void* egl_context, const std::shared_ptr<void>& helper);
  bool IsTextureFrame(const RawVideoFrame& frame) const;
  int64_t FrameDurationUs() const { return last_fps_ > 0 ? 1000000 / last_fps_ : 0; }
  int32_t FailResult() const { return software_fallback_ ? -13 : -1; }
  void ComputeBusinessZeroKeyInterval(int32_t gop_ms, int32_t max_gop_ms);
  void PostEvent(int32_t kind, int32_t source, int32_t major = 0, int32_t minor = 0);
  void ArmPoll(uint32_t delay_ms);
  void ReleaseJavaInputs(JNIEnv* env);

  std::function<int64_t()> clock_;
  std::function<bool(int32_t)> software_available_;
  // Codec format and identity.
  VideoCodecFormat format_;
  std::string imp_name_ = "MediaCodec";
  std::string stream_label_;
  uint32_t ssrc_ = 0;
  std::string chip_name_;
  // Configuration.
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t last_kbps_ = 0;
  int32_t last_fps_ = 0;
  int32_t key_frame_interval_ = 0;
  int32_t max_key_frame_interval_s_ = 600;
  int32_t bitrate_mode_ = 0;
  int32_t b_frames_ = 0;
  int64_t b_frame_delay_us_ = 0;
  bool drop_frames_ = true;
  bool texture_outside_ = false;
  bool use_surface_ = false;
  int32_t business_type_ = 0;
  int32_t h264_profile_ = 0;
  int32_t h264_level_ = 0;
  int32_t h265_profile_ = 1;
  int32_t h265_level_ = 256;
  std::string encoder_fourcc_;
  int32_t yuv_size_ = 0;
  // Java side.
  jclass j_class_ = nullptr;
  jobject j_encoder_ = nullptr;
  jmethodID j_init_ = nullptr, j_get_inputs_ = nullptr, j_dequeue_input_ = nullptr, j_encode_buffer_ = nullptr,
            j_encode_texture_ = nullptr, j_release_ = nullptr, j_set_rates_ = nullptr,
            j_dequeue_output_ = nullptr, j_release_output_ = nullptr, j_eos_ = nullptr;
  jfieldID j_input_surface_ = nullptr, j_color_format_ = nullptr, j_chip_name_ = nullptr, j_st_helper_ = nullptr,
           j_multiplier_ = nullptr;
  jfieldID j_info_index_ = nullptr, j_info_buffer_ = nullptr, j_info_key_ = nullptr, j_info_pts_ = nullptr,
           j_info_eos_ = nullptr;
  std::vector<jobject> input_buffers_;
  jobject input_surface_ = nullptr;
  ANativeWindow* native_window_ = nullptr;
  jobject egl_context_ = nullptr;
  uint64_t shared_context_ = 0;
  // Flow.
  bool initialised_ = false;
  bool software_fallback_ = false;
  int32_t hardware_errors_ = 0;
  bool drop_next_input_ = false;
  int32_t consecutive_drops_ = 0;
  bool first_output_ = false;
  bool key_interval_changed_ = false;
  int64_t last_key_frame_ms_ = -1;
  int64_t running_ts_us_ = 0;
  int64_t last_input_ms_ = -1;
  int64_t last_output_ms_ = -1;
  int64_t last_drain_ms_ = 0;
  int32_t frames_received_ = 0;
  int32_t frames_encoded_ = 0;
  int32_t frames_dropped_ = 0;
  // Interval statistics.
  int64_t interval_start_ms_ = 0;
  int32_t interval_frames_ = 0;
  int64_t interval_bytes_ = 0;
  int64_t interval_qp_ = 0;
  int64_t interval_encode_ms_ = 0;
  std::deque<PendingFrameInfo> pending_;
  // A surface-fed codec may finish a picture before its Encode call has recorded the frame.
  std::deque<ReadyOutput> ready_;
  // The decode time of the last output delivered since the codec was set up.
  int64_t last_dts_us_ = INT64_MIN;
  VideoEncoderCallback* callback_ = nullptr;
  std::shared_ptr<SerialTaskQueue> queue_;
  std::shared_ptr<CoreTask> poll_task_;
  TimerHandle poll_timer_;
  bool poll_armed_ = false;
  std::shared_ptr<OwnerCell> owner_cell_;
  H264BitstreamParser parser_;
  PictureIdManager picture_ids_;
  EncoderOptionDefaults defaults_;
  std::vector<int32_t> supported_formats_{0, 16, 18, 21};
};
