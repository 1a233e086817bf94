// The software video encoder: VideoEncoder over the system's own H.264 encoder core.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "encoder/video/video_encoder.h"
#include "framework/frame/pixel_format.h"
#include "h264enc/core/h264_encoder.h"

// Tuning switches of the wrapper; control kind 100 replaces them as a whole.
struct SoftH264OptionBlock {
  // The order and width of these fields are part of the message, since control kind 100 carries
  // the block by value. Taking out unused_i1, for example, would move i_op_min_qplimit_interval_
  // and what follows it 4 bytes forward for a sender built against this layout.
  uint8_t screen_slices = 1;
  uint8_t screen_low_minqp = 0;
  uint8_t enable_rcc = 0;
  uint8_t enable_scc = 0;
  uint8_t scene_change_t0 = 0;
  uint8_t constant_sps_pps_id = 0;
  // Six single bytes come before these two, so preset_table lands at offset 8, on its 4-byte
  // boundary, with no hidden padding.
  uint8_t unused_b1[2] = {0, 0};
  int32_t preset_table = 0;
  int32_t ltr_mode = 0;
  int32_t minqp_class = 0;
  uint8_t low_minqp = 0;
  uint8_t fast_qp = 0;
  uint8_t screen_high_maxqp = 0;
  uint8_t unused_b2 = 0;
  int32_t maxqp_level = 0;
  uint8_t rc_fast_converge = 0;
  uint8_t camera_preset = 0;
  uint8_t cabac_by_size = 0;
  uint8_t raise_temporal_layers = 0;
  uint8_t temporal_layers_by_fps = 0;
  uint8_t unused_b3 = 0;
  uint8_t limit_rapid_key_qp = 0;
  int32_t unused_i1 = 1000;
  int32_t i_op_min_qplimit_interval_ = 1000;
  int32_t unused_i2 = 500;
  int32_t unused_i3 = 0;
  uint8_t unused_b4[2] = {0, 0};
  uint8_t pre_mem_opt = 0;
  uint8_t calc_psnr = 0;
  uint8_t disable_temporal_layers = 0;
};

// Control kind 100: the option block follows the message's own fields.
struct SoftH264OptionParam : EncoderParam {
  SoftH264OptionParam() : EncoderParam(kKind) {}
  static constexpr int32_t kKind = 100;
  // A new message starts from the defaults above, not from the encoder's current options. A sender
  // that sets only calc_psnr therefore also puts screen_slices back to 1 and ltr_mode back to 0,
  // so fill in every switch that should stay on.
  SoftH264OptionBlock block;
};

// Records of the core's options as the wrapper passes them.
struct SoftH264QpRange {
  int32_t min_qp;
  int32_t max_qp;
};
struct SoftH264LayerValue {
  int32_t layer;
  int32_t value;
};
// The one-byte switch is followed by three bytes of padding, which puts value at offset 4 on the
// usual ABIs; keep both widths in step with what the core reads.
struct SoftH264SwitchValue {
  uint8_t enable;
  int32_t value;
};
struct LtrRecoveryRequest {
  int32_t uiFeedbackType;
  uint32_t uiIDRPicId;
  uint8_t uiThird;
  int32_t iLastCorrectFrameNum;
  int32_t iCurrentFrameNum;
  int32_t iLayerId;
  uint8_t bIDRFrameAllowed;
};
struct LtrMarkingFeedback {
  int32_t uiFeedbackType;
  uint32_t uiIDRPicId;
  int32_t iLTRFrameNum;
  int32_t iLayerId;
};

// The events this encoder posts: text "SoftH264" and the values of each kind, in order.
struct SoftH264EncoderEvent : EncoderEvent {
  std::vector<int64_t> values;
};

// How the wrapper makes and ends a core; tests put a recording core behind it.
struct SoftH264CoreApi {
  // The new core comes back through the pointer argument and the int32_t is the status. A core
  // must end through the destroy of the same api that created it.
  std::function<int32_t(h264enc::CKestH264SVCEncoder**)> create;
  std::function<void(h264enc::CKestH264SVCEncoder*)> destroy;
};

// Holds one core at a time through softh264_encoder_ and keeps the settings, options and timing
// state in its own fields beside it. The core api and the clock are both members, so a test can
// replace the core and the time without changing the encoder.
class SoftH264Encoder : public VideoEncoder {
 public:
  // Each failing stage has its own code, running down from -12101001 to -12101006, so the number
  // alone tells a caller where it failed.
  static constexpr int32_t kErrSettings = -12101001;
  static constexpr int32_t kErrCreate = -12101002;
  static constexpr int32_t kErrInit = -12101003;
  static constexpr int32_t kErrEncode = -12101004;
  static constexpr int32_t kErrUninit = -12101005;
  static constexpr int32_t kErrNalLength = -12101006;

  // Empty api and clock use the library's core and RtcTimeMillis.
  explicit SoftH264Encoder(const VideoCodecFormat& format, SoftH264CoreApi api = {},
                           std::function<int64_t()> clock = {});
  ~SoftH264Encoder() override;

  int32_t InitEncode(const VideoEncoderCodecConfig& config, int32_t business_type) override;
  int32_t Release() override;
  int32_t RegisterEncodeCompleteCallback(VideoEncoderCallback* callback) override;
  int32_t Encode(const std::shared_ptr<RawVideoFrame>& frame, int32_t frame_request) override;
  // Answers 0 without touching the core, so a call here does not push out a frame.
  int32_t Flush() override { return 0; }
  // I420 is the one layout offered; a caller holding another layout must convert before Encode.
  std::vector<int32_t> GetSupportedPixelFormats() override { return {kEncoderPixelFormatI420}; }
  int32_t SetRates(uint32_t bitrate_bps, uint32_t frame_rate) override;
  // Null because input arrives as RawVideoFrame objects through Encode, not through a surface.
  void* GetInputSurface() override { return nullptr; }
  int32_t HandleControlMessage(const std::shared_ptr<EncoderParam>& param) override;
  int32_t QueryProperty(const std::shared_ptr<EncoderParam>& param) override;
  int32_t ImplementationConstant() override { return 0; }

  // Runtime setters; without a core they do nothing (the coded ones answer -7).
  void SetPreset(int32_t preset);
  void SetFastQp(bool on);
  void SetSpeedup(int32_t index);
  void SetKeyFrameInterval(int64_t ms);
  void SetQpRange(int32_t min_qp, int32_t max_qp);
  void SetEqualTemporalLayerQp(uint8_t v);
  int32_t SetStandardStream(int32_t kind);
  int32_t SetResolution();

  // A reference to the live member: later calls can change what it shows, and it dies with the
  // encoder. Copy it to compare settings before and after a call.
  const h264enc::SEncodingParamExt& param() const { return param_; }
  const SoftH264OptionBlock& options() const { return options_; }
  int32_t key_frame_interval() const { return key_frame_interval_; }
  int32_t min_qp() const { return min_qp_; }
  int32_t max_qp() const { return maxqp_; }
  int32_t profile_idc() const { return profile_idc_; }
  bool cabac() const { return cabac_; }
  uint16_t picture_id() const { return picture_id_; }
  void set_picture_id(uint16_t id) { picture_id_ = id; }
  int64_t frames_to_core() const { return frames_to_core_; }
  const std::string& stream_label() const { return stream_label_; }
  uint32_t ssrc() const { return ssrc_; }

 private:
  int64_t Now() const;
  void ReportError(int32_t major, int32_t minor);
  // Codes default to 0, so an event that reports no error needs just its kind and values.
  void PostEvent(int32_t kind, std::vector<int64_t> values, int32_t major = 0, int32_t minor = 0);
  void FillRecording(const VideoEncoderCodecConfig& config);
  void FillBusiness1(const VideoEncoderCodecConfig& config);
  void FillRealTime(const VideoEncoderCodecConfig& config);
  // Baseline carries no CABAC: the profile holds and the entropy coding gives way.
  bool CabacAllowed(bool want) const { return want && profile_idc_ != 66; }
  void Refresh();
  void Reinitialise(bool put_back_after_raise, bool cabac_changed);
  void HandleFeedback(const RawVideoFrame& frame);
  void RunLoadRules();
  void RunPerFrameRules();
  int32_t DestroyCore();

  SoftH264CoreApi api_;
  std::function<int64_t()> clock_;
  // A raw pointer, so nothing frees the core automatically; it has to be ended through
  // api_.destroy, not with delete.
  h264enc::CKestH264SVCEncoder* softh264_encoder_ = nullptr;
  h264enc::SEncodingParamExt param_{};
  SoftH264OptionBlock options_;

  std::string stream_label_;
  uint32_t ssrc_ = 0;
  bool infinite_gop_ = false;
  std::string imp_name_ = "SoftH264";
  int32_t business_type_ = 0;

  int32_t width_ = 0;
  int32_t height_ = 0;
  float frame_rate_ = 0;
  uint32_t target_bitrate_ = 0;
  uint32_t max_bitrate_ = 0;
  bool frame_skip_ = false;
  int32_t key_frame_interval_ = 0;
  // 77 is the Main profile of H.264, which permits CABAC: CabacAllowed(true) answers true here and
  // false once the profile is 66.
  int32_t profile_idc_ = 77;
  bool force_standard_ = false;
  uint8_t threads_ = 0;
  int32_t temporal_layers_ = 1;
  int32_t maxqp_ = 0;
  int32_t min_qp_ = 0;
  bool cabac_ = false;
  int32_t content_type_ = 0;

  // Sixteen bits wide, so adding one to 65535 gives 0; code that orders pictures by this id must
  // allow for the wrap.
  uint16_t picture_id_ = 0;
  int64_t last_key_frame_ms_ = -1;
  // Starts at 0 where its neighbours start at -1, so time measured from it before any recovery is
  // the whole clock value: at clock 5000 it reads as 5000 ms.
  int64_t last_recovery_ms_ = 0;
  int64_t last_marking_ms_ = -1;
  int64_t init_cost_ms_ = 0;
  bool frame_encoded_ = false;
  bool first_output_ = false;
  int64_t frames_to_core_ = 0;
  int32_t slow_ = 0;
  int32_t fast07_ = 0;
  int32_t fast04_ = 0;
  int64_t last_encode_ms_ = 0;
  // SetEqualTemporalLayerQp takes a uint8_t, 0 to 255, so -1 matches no value it can be given and
  // the first one always differs.
  int32_t last_equal_tl_qp_ = -1;
  // Filled by position: uiFeedbackType 3, uiIDRPicId 65535, iLTRFrameNum -1, iLayerId 0.
  // Reordering the record's fields means reordering this list.
  LtrMarkingFeedback marking_{3, 65535, -1, 0};
  std::map<std::string, std::string> init_dump_;

  // Not owned: whoever registers the callback must keep it alive while the encoder may still call
  // it.
  VideoEncoderCallback* callback_ = nullptr;
};
