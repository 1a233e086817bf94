/*
 * Encodes I420 pictures to H.264 with a software core and passes each result to the registered
 * callback. InitEncode creates the core, derives the session's values and lets one of three
 * fillers, picked by business type, write param_ before the core is initialised. Encode then
 * applies feedback and stream requests, resizes if the frame's size changed, tunes the core to its
 * load, encodes, and packs the NAL units into one buffer. param_ mirrors the core's settings:
 * setters edit it, send the matching option and often read it back with Refresh. Encode returns -7
 * until both a core and a callback are there.
 */
#include "encoder/video/soft_h264_encoder.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include "base/rtc/rtc_log.h"
#include "base/rtc/rtc_time.h"
#include "encoder/video/picture_id_manager.h"
#include "framework/frame/pixel_format.h"
#include "stat/stat_manager.h"

using namespace h264enc;

namespace {
constexpr int32_t kH264Type = 3;
constexpr int32_t kLogInfo = 2;
// The core's I420 colour format is the shared table's.
static_assert(kCoreColorFormatI420 == h264enc::videoFormatYuv420, "core colour format of I420");
// HandleControlMessage compares the stream label with this text to decide which of control kinds 1
// and 2 applies to the stream.
constexpr const char* kScreenShareLabel = "kyvern_video_screen_share";
constexpr float kMaxFrameRateConstant = 24.0f;

void TraceToLog(void*, int32_t, const char* text) {
  RTC_LOG(kLogInfo) << " [softh264 enc log] " << (text ? text : "");
}

// Maps the format's profile index to an H.264 profile_idc: 66 is Baseline, 77 Main, 100 High. An
// index outside 1 to 5 gives Main.
int32_t ProfileIdc(int32_t index) {
  switch (index) {
    case 1:
    case 2:
      return 66;
    case 3:
      return 77;
    case 4:
    case 5:
      return 100;
    default:
      return 77;
  }
}
}  // namespace

SoftH264Encoder::SoftH264Encoder(const VideoCodecFormat& format, SoftH264CoreApi api, std::function<int64_t()> clock)
    : api_(std::move(api)), clock_(std::move(clock)) {
  // A caller may supply its own create and destroy functions; each one left empty falls back to
  // the library's. A core must be destroyed by the partner of the function that created it, so
  // replace both together.
  if (!api_.create) api_.create = [](CKestH264SVCEncoder** out) { return CreateH264Encoder(out); };
  if (!api_.destroy) api_.destroy = [](CKestH264SVCEncoder* core) { DestroyH264Encoder(core); };
  auto it = format.options.find("stream_label");
  if (it != format.options.end()) stream_label_ = it->second;
  it = format.options.find("ssrc");
  // strtoul gives 0 for text that does not start with a number, so a malformed ssrc becomes 0
  // rather than an error.
  if (it != format.options.end()) ssrc_ = static_cast<uint32_t>(strtoul(it->second.c_str(), nullptr, 10));
  it = format.options.find("h264_infinite_gop");
  if (it != format.options.end()) infinite_gop_ = it->second == "true";
  picture_id_ = static_cast<uint16_t>(PictureIdManager::StartPictureId(static_cast<uint64_t>(RtcTimeMicros())));
}

// With a live core, Release posts events through callback_, so the callback must still exist, or
// have been set to null, when the encoder is destroyed.
SoftH264Encoder::~SoftH264Encoder() { Release(); }

int64_t SoftH264Encoder::Now() const { return clock_ ? clock_() : RtcTimeMillis(); }

// Calls the callback directly on the caller's thread; with no callback registered the event is
// dropped.
void SoftH264Encoder::PostEvent(int32_t kind, std::vector<int64_t> values, int32_t major, int32_t minor) {
  if (!callback_) return;
  auto event = std::make_shared<SoftH264EncoderEvent>();
  event->kind = kind;
  event->major = major;
  event->minor = minor;
  event->text = imp_name_;
  event->values = std::move(values);
  callback_->OnEncoderEvent(event);
}

// Reports one error three ways: to the log, to the statistics and as an event. The first two still
// work before a callback is registered.
void SoftH264Encoder::ReportError(int32_t major, int32_t minor) {
  RTC_LOG(kLogInfo) << "SoftH264 error " << major << " / " << minor;
  if (StatManager* stat = GetGlobalStatManager()) {
    std::map<std::string, std::string> map{{"type", "4"},
                                           {"imp_name_", imp_name_},
                                           {"biz_type", std::to_string(business_type_)},
                                           {"ssrc", std::to_string(ssrc_)},
                                           {"major_err", std::to_string(major)},
                                           {"minor_err", std::to_string(minor)}};
    stat->Stat(kStatEventEncoderError, map, 1, {}, {}, nullptr);
  }
  PostEvent(kEncoderEventError, {}, major, minor);
}

// Returns 0 on success, -4 for a refused configuration and -1 when the core cannot be created or
// initialised. The comma in the returns below reports the error first and then yields -4.
int32_t SoftH264Encoder::InitEncode(const VideoEncoderCodecConfig& config, int32_t business_type) {
  business_type_ = business_type;
  if (config.format.type != kH264Type) return ReportError(kErrSettings, -1), -4;
  if (config.fps == 0) return ReportError(kErrSettings, -2), -4;
  if (config.width == 0 || config.height == 0) return ReportError(kErrSettings, -3), -4;
  // Comes after the checks, so a refused configuration leaves a running core in place. From here
  // on the old core is gone, even if creating the new one fails.
  Release();

  const int64_t start = Now();
  CKestH264SVCEncoder* core = nullptr;
  int32_t rc = api_.create(&core);
  if (rc != 0 || !core) {
    ReportError(kErrCreate, rc != 0 ? rc : -1);
    return -1;
  }
  softh264_encoder_ = core;

  // A starting size, not the stream's. FillRealTime opens the core at 128x128, and the first frame
  // of another size takes Encode through SetResolution. The other two fillers give the core the
  // configured size, but width_ and height_ still say 128, so their first frame normally takes
  // that path too.
  width_ = height_ = 128;
  content_type_ = config.content_type;
  frame_rate_ = config.fps;
  if (infinite_gop_) {
    key_frame_interval_ = 0;
  } else if (business_type_ == 0) {
    // Here gop is in milliseconds and the result is in frames, rounded to nearest: gop 1500 at 15
    // fps gives (22500 + 500) / 1000 = 23. The 64-bit product keeps a long gop from overflowing.
    key_frame_interval_ = static_cast<int32_t>((static_cast<int64_t>(config.gop) * config.fps + 500) / 1000);
  } else {
    // For the other business types gop is in seconds, so 2 at 15 fps gives 30 frames.
    key_frame_interval_ = static_cast<int32_t>(config.gop * config.fps);
  }
  profile_idc_ = ProfileIdc(config.format.profile);
  // Later lines win: the format gives 1 or 0 layers, content type 1 raises that to 3, and
  // disable_temporal_layers forces 1 over both.
  temporal_layers_ = config.format.temporal_layer ? 1 : 0;
  if (content_type_ == 1) temporal_layers_ = 3;
  if (options_.disable_temporal_layers) temporal_layers_ = 1;
  // The format's QP limits are the starting point. The branches below replace them, except where
  // no branch applies or where fast_qp comes with a maxqp_level outside 0 to 3, which keeps the
  // format's maximum.
  maxqp_ = config.format.max_qp;
  min_qp_ = config.format.min_qp;
  threads_ = config.threads;
  target_bitrate_ = config.sb_kbps * 1000;
  max_bitrate_ = config.maxb_kbps * 1000;

  const bool small = std::max(width_, height_) <= 1300;
  // low_minqp takes precedence over minqp_class: it gives 8, else class 1 gives 15 and other
  // classes 22. SetResolution repeats this choice for larger pictures, so change both together.
  const int32_t camera_min = options_.low_minqp ? 8 : (options_.minqp_class == 1 ? 15 : 22);
  if (business_type_ == 1 || business_type_ == 2) {
    if (content_type_ == 0) {
      min_qp_ = camera_min;
      maxqp_ = options_.fast_qp ? 45 : 34;
      cabac_ = small;
    }
  } else if (business_type_ == 0) {
    if (content_type_ == 0) {
      min_qp_ = camera_min;
      if (options_.fast_qp) {
        static const int32_t kLevels[] = {42, 36, 33, 30};
        if (options_.maxqp_level >= 0 && options_.maxqp_level <= 3) maxqp_ = kLevels[options_.maxqp_level];
      } else {
        maxqp_ = 34;
      }
      cabac_ = small;
    } else {
      min_qp_ = options_.screen_low_minqp ? 15 : 26;
      maxqp_ = options_.screen_high_maxqp ? 45 : 34;
    }
  }
  cabac_ = CabacAllowed(cabac_);
  force_standard_ = config.format.force_standard;

  // Clears what an earlier session left, then takes the core's defaults. The filler must run after
  // this, because it writes just the fields it cares about and relies on defaults for the rest.
  param_ = SEncodingParamExt{};
  softh264_encoder_->FillDefaultParams(&param_);
  if (business_type_ == 2) {
    FillRecording(config);
  } else if (business_type_ == 1) {
    FillBusiness1(config);
  } else {
    FillRealTime(config);
  }

  int32_t trace_level = 4;
  // The log options go in before InitializeExt so that messages from initialisation itself reach
  // TraceToLog.
  softh264_encoder_->SetOption(ENCODER_OPTION_LOG_LEVEL, &trace_level);
  EncoderLogCallback trace = &TraceToLog;
  softh264_encoder_->SetOption(ENCODER_OPTION_TRACE_CALLBACK, &trace);
  rc = softh264_encoder_->InitializeExt(&param_);
  // Posted before rc is checked, so a failed initialisation also sends this event, with the core's
  // code as its first value. The failure path then adds an error event and, through Release, a
  // destroyed event.
  PostEvent(kEncoderEventInitResult, {rc, Now() - start, width_, height_});
  if (rc != 0) {
    ReportError(kErrInit, rc);
    Release();
    return -1;
  }

  int32_t format = kCoreColorFormatI420;
  softh264_encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  // Asks for the format's profile on layer 0, whichever profile the filler wrote. A refusal is
  // logged and initialisation goes on.
  SoftH264LayerValue profile{0, profile_idc_};
  if (softh264_encoder_->SetOption(ENCODER_OPTION_PROFILE, &profile) != 0) {
    RTC_LOG(kLogInfo) << "SoftH264 profile " << profile_idc_ << " refused";
  }
  int32_t interval = 1000;
  softh264_encoder_->SetOption(ENCODER_OPTION_STATISTICS_LOG_INTERVAL, &interval);
  // Replaces any iPreset the filler wrote, and its Refresh leaves param_ as the core reports it.
  // For camera content SetResolution and the load rules may choose again later.
  SetPreset(options_.screen_slices && content_type_ == 1 ? 2 : -1);

  init_cost_ms_ = Now() - start;
  if (StatManager* stat = GetGlobalStatManager()) {
    std::map<std::string, std::string> map{{"manufacturer", std::to_string(ImplementationConstant())},
                                           {"imp_name_", imp_name_},
                                           {"ssrc", std::to_string(ssrc_)},
                                           {"res", "0"},
                                           {"biz_type", std::to_string(business_type_)},
                                           {"cost", std::to_string(init_cost_ms_)}};
    // insert keeps a key that is already present, so the configuration dump cannot overwrite the
    // fields set above.
    for (const auto& kv : DumpCodecConfig(config)) map.insert(kv);
    stat->Stat(kStatEventEncoderInit, map, 1, {}, {}, nullptr);
  }
  return 0;
}

// Fills param_ for business type 2 from the configured size and rates. The chained assignments
// keep the picture values and those of spatial layer 0 equal. The QP limits are not written, so
// the core's defaults hold until some later call sends a range.
void SoftH264Encoder::FillRecording(const VideoEncoderCodecConfig& config) {
  SSpatialLayerParam& l0 = param_.sSpatialLayers[0];
  param_.iPicWidth = l0.iVideoWidth = config.width;
  param_.iPicHeight = l0.iVideoHeight = config.height;
  param_.iTargetBitrate = l0.iSpatialBitrate = static_cast<int32_t>(config.sb_kbps * 1000);
  param_.iMaxBitrate = l0.iMaxSpatialBitrate = static_cast<int32_t>(config.maxb_kbps * 1000);
  param_.fMaxFrameRate = l0.fFrameRate = static_cast<float>(config.fps);
  param_.iRCMode = 1;
  param_.iTemporalLayerNum = 1;
  param_.iSpatialLayerNum = 1;
  param_.iComplexityMode = 1;
  param_.iNumRefFrame = 1;
  param_.eSpsPpsIdStrategy = 0;
  param_.iEntropyCodingModeFlag = CabacAllowed(true) ? 1 : 0;
  param_.iMultipleThreadIdc = 0;
  param_.iLoopFilterDisableIdc = 0;
  param_.bEnableFrameSkip = false;
  param_.bEnableDenoise = false;
  param_.bEnableBackgroundDetection = false;
  param_.bEnableAdaptiveQuant = false;
  param_.bEnableSceneChangeDetect = false;
  param_.uiIntraPeriod = static_cast<uint32_t>(key_frame_interval_);
  l0.uiProfileIdc = 77;
  l0.uiLevelIdc = 41;
  l0.sSliceArgument.uiSliceMode = 0;
  l0.sSliceArgument.uiSliceNum = 1;
  // Writes an explicit colour description into the stream, so a player need not infer the colours
  // from the picture size.
  l0.bSignalTypePresent = true;
  l0.uiVideoFormatIdc = 2;
  l0.bFullRangeFlag = false;
  l0.bColourDescPresent = true;
  l0.uiColourPrimaries = 6;
  l0.uiTransferChars = 6;
  l0.uiMatrixCoeffs = 6;
}

// Fills param_ for business type 1. Like FillRecording it uses the configured size and one spatial
// and one temporal layer, but it sets its own QP limits and a starting preset.
void SoftH264Encoder::FillBusiness1(const VideoEncoderCodecConfig& config) {
  SSpatialLayerParam& l0 = param_.sSpatialLayers[0];
  param_.iUsageType = 0;
  param_.iPicWidth = l0.iVideoWidth = config.width;
  param_.iPicHeight = l0.iVideoHeight = config.height;
  param_.iTargetBitrate = l0.iSpatialBitrate = static_cast<int32_t>(config.sb_kbps * 1000);
  param_.iMaxBitrate = l0.iMaxSpatialBitrate = static_cast<int32_t>(config.maxb_kbps * 1000);
  param_.fMaxFrameRate = l0.fFrameRate = static_cast<float>(config.fps);
  param_.iRCMode = 1;
  param_.iTemporalLayerNum = 1;
  param_.iSpatialLayerNum = 1;
  param_.uiIntraPeriod = static_cast<uint32_t>(key_frame_interval_);
  param_.bSimulcastAVC = false;
  param_.iEntropyCodingModeFlag = CabacAllowed(true) ? 1 : 0;
  param_.bEnableFrameSkip = false;
  // These limits stand in for min_qp_ and maxqp_ at the start. SetResolution sends the two members
  // instead once it runs for a picture of more than 76800 pixels.
  param_.iMaxQp = 40;
  param_.iMinQp = 15;
  param_.bSCCOpt = true;
  param_.iTLWIdx = 0;
  param_.bCalcPSNR = false;
  param_.bEnableIBC = false;
  param_.bEnableLongTermReference = false;
  param_.iLoopFilterDisableIdc = 0;
  param_.bEnableDenoise = false;
  param_.bEnableBackgroundDetection = false;
  param_.bEnableSceneChangeDetect = false;
  param_.iPreset = 1;
  param_.bTrellisISlice = false;  // the last of the eight switch bytes
  l0.uiProfileIdc = 77;
  l0.sSliceArgument.uiSliceMode = 0;
  l0.sSliceArgument.uiSliceNum = 1;
}

// Ignores the configuration it is passed and works from the members InitEncode has derived from
// it, so those must be complete before the call.
void SoftH264Encoder::FillRealTime(const VideoEncoderCodecConfig&) {
  SSpatialLayerParam& l0 = param_.sSpatialLayers[0];
  if (content_type_ == 1) {
    param_.iUsageType = 1;
    param_.bSCCOpt = true;
    if (options_.enable_scc) param_.bEnableIBC = true;
  } else if (content_type_ == 0) {
    param_.iUsageType = 0;
  }
  param_.iPicWidth = width_;
  param_.iPicHeight = height_;
  param_.iTargetBitrate = static_cast<int32_t>(target_bitrate_);
  param_.iMaxBitrate = static_cast<int32_t>(max_bitrate_);
  param_.iTLWIdx = 0;
  if (options_.constant_sps_pps_id) param_.eSpsPpsIdStrategy = 0;
  param_.bSCCOpt = true;
  param_.bEnableBackgroundDetection = false;
  param_.bEnableRCC = content_type_ == 0 && options_.enable_rcc;
  if (options_.pre_mem_opt) param_.bEnablePreMemOpt = true;
  // Must stay below the lines that can switch these two features on, since it overrides them for a
  // stream that has to be standard.
  if (force_standard_) {
    param_.bEnableIBC = false;
    param_.bEnableRCC = false;
  }
  param_.fMaxFrameRate = frame_rate_;
  param_.bEnableFrameSkip = frame_skip_;
  param_.uiMaxNalSize = 0;
  param_.uiIntraPeriod = static_cast<uint32_t>(key_frame_interval_);
  // Layer 0 is copied from the picture-level values, so any change to those belongs above this
  // point, or the two levels would disagree.
  l0.iVideoWidth = param_.iPicWidth;
  l0.iVideoHeight = param_.iPicHeight;
  l0.fFrameRate = param_.fMaxFrameRate;
  l0.iSpatialBitrate = param_.iTargetBitrate;
  l0.iMaxSpatialBitrate = param_.iMaxBitrate;
  param_.iMultipleThreadIdc = threads_;
  param_.iTemporalLayerNum = temporal_layers_;
  l0.sSliceArgument.uiSliceMode = 1;
  l0.sSliceArgument.uiSliceNum = 1;
  param_.iMaxQp = maxqp_;
  param_.iMinQp = min_qp_;
  if (content_type_ == 0) {
    if (std::max(width_, height_) <= 1300) param_.iEntropyCodingModeFlag = cabac_ ? 1 : 0;
    if (options_.fast_qp && options_.rc_fast_converge) {
      param_.bRCFastConverge = true;
      param_.iQpFrameDiff = 40;
    }
  }
  param_.iRCMode = 1;
  if (options_.ltr_mode == 1) {
    param_.bEnableLongTermReference = true;
    param_.iLTRRefNum = 1;
    // With three temporal layers the mark period is 1; with fewer it is 2.
    param_.iLtrMarkPeriod = param_.iTemporalLayerNum == 3 ? 1 : 2;
  }
  param_.bEnableSceneChangeDetect = false;
  param_.bEnableAdaptiveQuant = false;
  param_.bCalcPSNR = options_.calc_psnr;
  param_.bSceneChangeT0 = options_.scene_change_t0;
  // Overrides the thread setting and the single slice chosen above, for screen usage: two slices
  // with iMultipleThreadIdc 0.
  if (options_.screen_slices && param_.iUsageType == 1) {
    param_.iMultipleThreadIdc = 0;
    l0.sSliceArgument.uiSliceMode = 1;
    l0.sSliceArgument.uiSliceNum = 2;
  }
  param_.bSameTlQpRange = true;
  // Comes last because the flag may hold the core's default rather than cabac_; either way
  // CabacAllowed can still turn it off.
  if (!CabacAllowed(param_.iEntropyCodingModeFlag != 0)) param_.iEntropyCodingModeFlag = 0;
}

// Uninitialises the core before destroying it, and clears the pointer even when the first step
// fails, so the same core is never destroyed twice. Returns the code of Uninitialize.
int32_t SoftH264Encoder::DestroyCore() {
  if (!softh264_encoder_) return 0;
  const int32_t rc = softh264_encoder_->Uninitialize();
  api_.destroy(softh264_encoder_);
  softh264_encoder_ = nullptr;
  return rc;
}

// May be called repeatedly: without a core it does nothing and posts nothing. It returns 0 even
// after a failed tear-down, which shows up as an error event ahead of the destroyed event.
int32_t SoftH264Encoder::Release() {
  if (!softh264_encoder_) return 0;
  const int64_t start = Now();
  const int32_t rc = DestroyCore();
  // A failed tear-down is the core's fault, not a reason to end the process.
  if (rc != 0) ReportError(kErrUninit, rc);
  PostEvent(kEncoderEventDestroyed, {0, Now() - start});
  return 0;
}

// The pointer is borrowed, not owned. Null stops events and makes Encode return -7.
int32_t SoftH264Encoder::RegisterEncodeCompleteCallback(VideoEncoderCallback* callback) {
  callback_ = callback;
  return 0;
}

// Overwrites the whole of param_ with the core's values. An edit to param_ that has not been sent
// yet is lost here, so send the option first.
void SoftH264Encoder::Refresh() {
  if (softh264_encoder_) softh264_encoder_->GetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &param_);
}

int32_t SoftH264Encoder::SetRates(uint32_t bitrate_bps, uint32_t frame_rate) {
  if (!softh264_encoder_) return -7;
  if (bitrate_bps == 0 || frame_rate == 0) return -4;
  frame_rate_ = static_cast<float>(frame_rate);
  // The ceiling is the maximum bitrate from InitEncode: with 2000000 there, a request for 3000000
  // becomes 2000000.
  target_bitrate_ = std::min(bitrate_bps, max_bitrate_);
  SoftH264LayerValue bitrate{4, static_cast<int32_t>(target_bitrate_)};
  softh264_encoder_->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
  float fps = frame_rate_;
  softh264_encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &fps);
  Refresh();
  return 0;
}

// Answers the three kinds below. Another kind leaves param as it was and still returns 0, so the
// caller gets no sign that it was not understood.
int32_t SoftH264Encoder::QueryProperty(const std::shared_ptr<EncoderParam>& param) {
  if (!param) return 0;
  if (param->kind == kEncoderPropertyHardware) param->value = 0;
  if (param->kind == kEncoderPropertyWidthAlignment) param->value = 2;
  if (param->kind == kEncoderPropertyImplName) param->text = imp_name_;
  return 0;
}

// Without a core the setters called here do nothing, so those messages are lost rather than kept
// for the next InitEncode. Options are stored either way. Unknown kinds are ignored and the result
// is 0 in each case.
int32_t SoftH264Encoder::HandleControlMessage(const std::shared_ptr<EncoderParam>& param) {
  if (!param) return 0;
  const uint64_t v = static_cast<uint64_t>(param->value);
  switch (param->kind) {
    case 0:
      // The value packs four settings: bits 0 to 7 the minimum QP, 8 to 15 the maximum, bit 16
      // fast QP, bit 17 equal QP across temporal layers. 0x1220F means 15 to 34 with fast QP on
      // and equal QP off.
      SetQpRange(static_cast<int32_t>(v & 0xff), static_cast<int32_t>((v >> 8) & 0xff));
      SetFastQp((v >> 16) & 1);
      SetEqualTemporalLayerQp((v >> 17) & 1);
      break;
    case 1:
      if (v == 0 && stream_label_ == kScreenShareLabel) SetStandardStream(1);
      break;
    case 2:
      if (v == 0 && stream_label_ != kScreenShareLabel) SetStandardStream(2);
      break;
    case 8:
      SetKeyFrameInterval(param->value);
      break;
    case SoftH264OptionParam::kKind:
      // The cast guards against a parameter that carries this kind but is another type. The whole
      // block is replaced. Some options, such as enable_rcc and maxqp_level, are read during
      // InitEncode and so wait for the next one; others, such as ltr_mode and preset_table, act
      // from the next frame.
      if (auto* options = dynamic_cast<SoftH264OptionParam*>(param.get())) options_ = options->block;
      break;
    default:
      break;
  }
  return 0;
}

void SoftH264Encoder::SetPreset(int32_t preset) {
  if (!softh264_encoder_) return;
  param_.iPreset = preset;
  softh264_encoder_->SetOption(ENCODER_OPTION_PRESET, &param_.iPreset);
  Refresh();
}

void SoftH264Encoder::SetFastQp(bool on) {
  if (!softh264_encoder_ || on == param_.bRCFastConverge) return;
  param_.bRCFastConverge = on;
  param_.iQpFrameDiff = 40;
  SoftH264SwitchValue value{static_cast<uint8_t>(on), 40};
  softh264_encoder_->SetOption(ENCODER_OPTION_RC_FAST_CONVERGE, &value);
}

void SoftH264Encoder::SetSpeedup(int32_t index) {
  if (!softh264_encoder_) return;
  param_.iEncSpeedupIdx = index;
  softh264_encoder_->SetOption(ENCODER_OPTION_SPEEDUP, &index);
}

// Converts milliseconds to frames at the current rate: 2000 ms at 15 fps is 30. Business types 1
// and 2 keep the interval from InitEncode, and an infinite GOP stays at 0.
void SoftH264Encoder::SetKeyFrameInterval(int64_t ms) {
  if (!softh264_encoder_ || ms < 0 || business_type_ == 1 || business_type_ == 2) return;
  key_frame_interval_ = infinite_gop_ ? 0 : static_cast<int32_t>(frame_rate_ * static_cast<float>(ms) / 1000.0f);
  softh264_encoder_->SetOption(ENCODER_OPTION_IDR_INTERVAL, &key_frame_interval_);
  Refresh();
}

void SoftH264Encoder::SetQpRange(int32_t min_qp, int32_t max_qp) {
  if (!softh264_encoder_) return;
  // An unchanged range is not sent again. A new one is also stored in min_qp_ and maxqp_, from
  // which Encode restores the range after a limited key frame.
  if (min_qp == param_.iMinQp && max_qp == param_.iMaxQp) return;
  maxqp_ = max_qp;
  min_qp_ = min_qp;
  param_.iMinQp = min_qp;
  param_.iMaxQp = max_qp;
  SoftH264QpRange range{min_qp, max_qp};
  softh264_encoder_->SetOption(ENCODER_OPTION_MINMAX_QP, &range);
}

// With one temporal layer the value is neither sent nor remembered, so repeating it once there are
// more layers still takes effect.
void SoftH264Encoder::SetEqualTemporalLayerQp(uint8_t v) {
  if (!softh264_encoder_ || v == last_equal_tl_qp_ || param_.iTemporalLayerNum <= 1) return;
  softh264_encoder_->SetOption(ENCODER_OPTION_SAME_TL_QP_RANGE, &v);
  last_equal_tl_qp_ = v;
}

// Sends the whole of param_ to the core, so the caller must have checked that there is one. If the
// options ask for it, the layer count is raised for this send: with 1 in param_ and
// temporal_layers_ at 3, the core first gets 3. A second send restores 1 if the caller asked for
// that or CABAC changed; otherwise 3 stays.
void SoftH264Encoder::Reinitialise(bool put_back_after_raise, bool cabac_changed) {
  const int32_t remembered = param_.iTemporalLayerNum;
  bool raised = false;
  if ((options_.temporal_layers_by_fps || options_.raise_temporal_layers) &&
      param_.iTemporalLayerNum < temporal_layers_) {
    param_.iTemporalLayerNum = temporal_layers_;
    raised = true;
  }
  softh264_encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &param_);
  if ((put_back_after_raise && raised) || cabac_changed) {
    param_.iTemporalLayerNum = remembered;
    softh264_encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &param_);
  }
}

// Switches off one feature: kind 1 bEnableIBC, kind 2 bEnableRCC. Nothing here switches them back
// on. Business type 0 is done after that; the others also choose CABAC again and reinitialise the
// core.
int32_t SoftH264Encoder::SetStandardStream(int32_t kind) {
  if (!softh264_encoder_) return -7;
  if (kind == 2) {
    param_.bEnableRCC = false;
    softh264_encoder_->SetOption(ENCODER_OPTION_NS_RCC, &param_.bEnableRCC);
  } else if (kind == 1) {
    param_.bEnableIBC = false;
    softh264_encoder_->SetOption(ENCODER_OPTION_NS_SCC, &param_.bEnableIBC);
  }
  if (business_type_ == 0) return 0;
  cabac_ = CabacAllowed(content_type_ == 0 && options_.cabac_by_size && std::max(width_, height_) <= 1300);
  param_.iEntropyCodingModeFlag = cabac_ ? 1 : 0;
  Reinitialise(true, false);
  // Reinitialise has just replaced the core's full settings, so the bitrate and frame rate in
  // force are sent again after it.
  SoftH264LayerValue bitrate{4, static_cast<int32_t>(target_bitrate_)};
  softh264_encoder_->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
  float fps = frame_rate_;
  softh264_encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &fps);
  return 0;
}

// Applies width_ and height_, which the caller sets beforehand. When the new size flips CABAC, the
// full parameter block carries the size along; otherwise the resolution option is tried, and a
// refusal falls back to the full block.
int32_t SoftH264Encoder::SetResolution() {
  if (!softh264_encoder_) return -7;
  SSpatialLayerParam& l0 = param_.sSpatialLayers[0];
  param_.iPicWidth = l0.iVideoWidth = width_;
  param_.iPicHeight = l0.iVideoHeight = height_;
  bool reinitialised = false;
  if (content_type_ == 0 && options_.cabac_by_size) {
    const bool cabac = CabacAllowed(std::max(width_, height_) <= 1300);
    param_.iEntropyCodingModeFlag = cabac ? 1 : 0;
    if (cabac != cabac_) {
      cabac_ = cabac;
      Reinitialise(false, true);
      reinitialised = true;
    }
  }
  if (!reinitialised) {
    SoftH264LayerValue size{width_, height_};
    if (softh264_encoder_->SetOption(ENCODER_OPTION_RESOLUTION_CHANGE, &size) != 0) Reinitialise(false, false);
  }
  SoftH264LayerValue bitrate{4, static_cast<int32_t>(target_bitrate_)};
  softh264_encoder_->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
  l0.fFrameRate = param_.fMaxFrameRate = frame_rate_;
  l0.iSpatialBitrate = param_.iTargetBitrate = static_cast<int32_t>(target_bitrate_);
  float fps = frame_rate_;
  softh264_encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &fps);
  Refresh();

  const int64_t pixels = static_cast<int64_t>(width_) * height_;
  // Table 1 gives preset 2 below 230400 pixels, 1 up to 518400 and 0 above: 640x360 is exactly
  // 230400 and gets 1, 1280x720 gets 0. Table 2 has both limits at 921600, so 1280x720 itself gets
  // 1, smaller pictures 2 and larger ones 0.
  if ((options_.preset_table == 1 || options_.preset_table == 2) && param_.iUsageType == 0) {
    const int64_t below = options_.preset_table == 1 ? 230400 : 921600;
    const int64_t mid = options_.preset_table == 1 ? 518400 : 921600;
    const int32_t preset = pixels < below ? 2 : (pixels <= mid ? 1 : 0);
    if (preset != param_.iPreset) SetPreset(preset);
  }
  // The remaining choices are for camera usage; other usage keeps its preset and QP range.
  if (param_.iUsageType != 0) return 0;
  if (options_.preset_table == 0) SetPreset(pixels <= 129600 ? 2 : options_.camera_preset - 1);
  bool send = false;
  // Above 76800 pixels (320x240) the camera minimum applies; at or below it, a minimum of 16 or
  // more drops to 15. With default options, 320x180 lowers 22 to 15, and growing to 640x360 brings
  // 22 back. A small picture whose minimum is already 15 or less sends nothing.
  if (pixels > 76800) {
    min_qp_ = options_.low_minqp ? 8 : (options_.minqp_class == 1 ? 15 : 22);
    send = true;
  } else if (min_qp_ >= 16) {
    min_qp_ = 15;
    send = true;
  }
  if (send) {
    param_.iMinQp = min_qp_;
    param_.iMaxQp = maxqp_;
    SoftH264QpRange range{min_qp_, maxqp_};
    softh264_encoder_->SetOption(ENCODER_OPTION_MINMAX_QP, &range);
  }
  return 0;
}

// Reads at most ten packed words; a negative count reads none. A word with any bit from 47 upwards
// set asks for recovery, the others report on a long-term reference. Encode calls this after
// checking that the core exists.
void SoftH264Encoder::HandleFeedback(const RawVideoFrame& frame) {
  const int64_t now = Now();
  const int32_t count = std::min(std::max(frame.feedback_count, 0), 10);
  for (int32_t i = 0; i < count; ++i) {
    const uint64_t word = static_cast<uint64_t>(frame.feedback[i]);
    if (word >> 47) {
      // The window is 3 seconds if a marking word came within the last 5, else 1 second. With no
      // key frame time recorded, since_key is the largest value, so the request's last field
      // becomes 1.
      const int64_t window = (last_marking_ms_ >= 0 && now - last_marking_ms_ < 5000) ? 3000 : 1000;
      const int64_t since_key = last_key_frame_ms_ < 0 ? std::numeric_limits<int64_t>::max() : now - last_key_frame_ms_;
      LtrRecoveryRequest request{1,
                                 static_cast<uint32_t>((word >> 16) & 0xffff),
                                 static_cast<uint8_t>((word >> 32) & 0xff),
                                 static_cast<int16_t>(word & 0xffff),
                                 static_cast<int32_t>((word >> 40) & 0x7f),
                                 0,
                                 static_cast<uint8_t>(since_key > window)};
      // Repeats are held back for content type 1 alone: 2500 ms after the last recovery, a request
      // inside a 3000 ms window is dropped. Other content sends each one.
      if (now - last_recovery_ms_ > window || content_type_ != 1) {
        softh264_encoder_->SetOption(ENCODER_OPTION_LTR_RECOVERY, &request);
        last_recovery_ms_ = now;
      }
    } else {
      last_marking_ms_ = now;
      // Bits 0 to 7 hold the type, 16 to 31 the IDR picture id and 32 to 46 the frame number:
      // 0x000500010004 is type 4, id 1, frame 5. Type 4 is the one passed to the core, though any
      // type refreshes last_marking_ms_.
      marking_.uiFeedbackType = static_cast<int32_t>(word & 0xff);
      marking_.uiIDRPicId = static_cast<uint32_t>((word >> 16) & 0xffff);
      marking_.iLTRFrameNum = static_cast<int32_t>((word >> 32) & 0x7fff);
      if (marking_.uiFeedbackType == 4) softh264_encoder_->SetOption(ENCODER_OPTION_LTR_FEEDBACK, &marking_);
      marking_.uiFeedbackType = 3;
    }
  }
}

// Moves the preset, or the speed-up for screen usage, by how long encoding takes. Acting on runs
// of frames instead of single ones keeps one slow picture from changing the quality.
void SoftH264Encoder::RunLoadRules() {
  if (!(options_.enable_scc || options_.preset_table >= 1)) return;
  // Milliseconds of encoding per second of video, based on the previous frame: 50 ms at 25 fps is
  // 1250, more than real time, and counts as slow. 30 ms gives 750 and clears the counters; 15 ms
  // gives 375 and raises both fast ones. A load from 400 to 699 leaves fast04_ standing.
  const int64_t load = static_cast<int64_t>(static_cast<float>(last_encode_ms_) * frame_rate_);
  const int32_t f = static_cast<int32_t>(frame_rate_);
  if (load >= 1201) {
    ++slow_;
    fast07_ = fast04_ = 0;
  } else if (load >= 700) {
    slow_ = fast07_ = fast04_ = 0;
  } else {
    slow_ = 0;
    ++fast07_;
    if (load <= 399) ++fast04_;
  }
  const uint32_t slices = param_.sSpatialLayers[0].sSliceArgument.uiSliceNum;
  // The counters count frames, so multiples of f are seconds: 2 * f is about two seconds of slow
  // frames. Each change resets its counter, so a further step needs a fresh run.
  if (slow_ >= 2 * f) {
    if (param_.iUsageType == 1) {
      if (options_.screen_slices && slices == 1) {
        slow_ = 0;
      } else if (slow_ >= 3 * f && param_.bEnableIBC && param_.iEncSpeedupIdx == 0) {
        SetSpeedup(1);
        slow_ = 0;
      }
    } else if (param_.iPreset >= 1 && options_.preset_table >= 1) {
      SetPreset(param_.iPreset - 1);
      slow_ = 0;
    }
  } else if (fast07_ >= 4 * f) {
    if (param_.iUsageType == 1) {
      if (param_.iEncSpeedupIdx == 1 && param_.bEnableIBC) {
        SetSpeedup(0);
        fast07_ = fast04_ = 0;
      } else if (fast04_ >= 30 * f && options_.screen_slices && slices == 2) {
        fast07_ = fast04_ = 0;
      }
    } else if (options_.preset_table >= 1) {
      // Going up is slower than coming down: a preset of 0 or less rises by one after about four
      // seconds of fast frames, while 1 to 2 also needs about thirty seconds' worth of frames at a
      // load below 400.
      if (param_.iPreset <= 0) {
        SetPreset(param_.iPreset + 1);
        fast07_ = fast04_ = 0;
      } else if (param_.iPreset == 1 && fast04_ >= 30 * f) {
        SetPreset(2);
        fast07_ = fast04_ = 0;
      }
    }
  }
}

void SoftH264Encoder::RunPerFrameRules() {
  // Widens the range to 1..51 for a forced standard stream. Testing the current range first avoids
  // sending it for each frame, yet restores it after SetQpRange or SetResolution has narrowed it.
  if (force_standard_ && (param_.iMinQp > 1 || param_.iMaxQp <= 50)) {
    param_.iMinQp = 1;
    param_.iMaxQp = 51;
    SoftH264QpRange range{1, 51};
    softh264_encoder_->SetOption(ENCODER_OPTION_MINMAX_QP, &range);
    Refresh();
  }
  // Checked for each frame because Reinitialise can put a lower layer count back.
  if (options_.raise_temporal_layers && param_.iTemporalLayerNum == 1) {
    param_.iTemporalLayerNum = 3;
    softh264_encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &param_);
  }
  if (content_type_ == 1 && options_.temporal_layers_by_fps) {
    if (kMaxFrameRateConstant >= 10 && param_.iTemporalLayerNum == 2) {
      param_.iTemporalLayerNum = 3;
      softh264_encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &param_);
    }
  }
}

// Returns 0 when the frame was handled, even if it gave no output; 1 when the core produced
// nothing and reported coding type 4; -4 for a missing or non-I420 frame; -7 without a core or
// callback; -1 when encoding or packing fails.
int32_t SoftH264Encoder::Encode(const std::shared_ptr<RawVideoFrame>& frame, int32_t frame_request) {
  if (!softh264_encoder_ || !callback_) return -7;
  if (!frame || frame->format != kEncoderPixelFormatI420) return -4;
  const int64_t start = Now();

  // Catches long-term references being switched off through the options after InitEncode had
  // enabled them.
  if (options_.ltr_mode == 0 && param_.bEnableLongTermReference) {
    SoftH264SwitchValue ltr{0, 0};
    softh264_encoder_->SetOption(ENCODER_OPTION_LTR, &ltr);
    param_.bEnableLongTermReference = false;
  }
  if (frame->feedback_present) HandleFeedback(*frame);
  const uint8_t request = frame->standard_stream_request;
  // Business types 1 and 2 act on each request, which reinitialises the core; real-time streams
  // act just while the feature in question is still on.
  if (business_type_ == 1 || business_type_ == 2) {
    if (request == 1 || request == 2) SetStandardStream(request);
  } else if ((request == 1 && param_.bEnableIBC) || (request == 2 && param_.bEnableRCC)) {
    SetStandardStream(request);
  }

  // A frame that is not to be encoded stops here, after its feedback and stream request have been
  // applied, so dropping it does not lose them.
  if (frame_request == 0) return 0;
  bool key = frame_request == kEncodeKeyFrame;
  if (business_type_ == 1 || business_type_ == 2) {
    if (content_type_ == 0 && options_.fast_qp) SetFastQp(true);
    // Key-frame requests within 600 ms of the last recorded key frame become ordinary frames: with
    // one at 10000, a request at 10400 is demoted and one at 10700 goes through.
    if (key && last_key_frame_ms_ >= 0 && start - last_key_frame_ms_ <= 600) key = false;
  }
  bool qp_limited = false;
  if (key) {
    softh264_encoder_->ForceIntraFrame(true, -1);
    if (options_.limit_rapid_key_qp && last_key_frame_ms_ >= 0 &&
        start < last_key_frame_ms_ + options_.i_op_min_qplimit_interval_) {
      // A coarser range for this one picture keeps a key frame soon after another small. param_,
      // min_qp_ and maxqp_ are left alone, because the normal range comes back after EncodeFrame.
      SoftH264QpRange range{35, 51};
      softh264_encoder_->SetOption(ENCODER_OPTION_MINMAX_QP, &range);
      qp_limited = true;
    }
  }

  if (frame->width != width_ || frame->height != height_) {
    const int32_t old_width = width_, old_height = height_;
    const int64_t resize_start = Now();
    width_ = frame->width;
    height_ = frame->height;
    SetResolution();
    PostEvent(kEncoderEventReconfigured, {1, old_width, old_height, width_, height_, 0, Now() - resize_start});
  }

  // The picture points into the frame's own planes without copying them, so the frame must stay
  // alive until EncodeFrame returns.
  SInputPicture picture{};
  picture.iColorFormat = kCoreColorFormatI420;
  for (int i = 0; i < 3; ++i) picture.iStride[i] = frame->lineSize_[i];
  picture.pData[0] = frame->DataY();
  picture.pData[1] = frame->DataU();
  picture.pData[2] = frame->DataV();
  picture.iPicWidth = frame->width;
  picture.iPicHeight = frame->height;
  picture.uiPictureTimeStamp = frame->timestamp_ms;

  // Both run before EncodeFrame so that their changes apply to this picture; the load they see is
  // that of the previous one.
  RunLoadRules();
  RunPerFrameRules();
  ++frames_to_core_;
  SFrameOutputInfo out{};
  const int32_t rc = softh264_encoder_->EncodeFrame(&picture, &out);
  // Stands before the check of rc so that a failed encode does not leave the key-frame range in
  // force.
  if (qp_limited) {
    SoftH264QpRange range{min_qp_, maxqp_};
    softh264_encoder_->SetOption(ENCODER_OPTION_MINMAX_QP, &range);
  }
  // Counts from the start of the call, so feedback handling and a resize add to the load the next
  // frame sees.
  last_encode_ms_ = Now() - start;
  if (rc != 0) {
    ReportError(kErrEncode, rc);
    return -1;
  }
  if (!first_output_) {
    PostEvent(kEncoderEventFirstFrame,
              {frames_to_core_ & 0xffff, init_cost_ms_, Now() - start, width_, height_});
    first_output_ = true;
  }

  // Sum the NAL units first: a length the core got wrong fails this frame, not the process.
  const int32_t layers = std::min(std::max(out.iLayerNum, 0), static_cast<int32_t>(MAX_LAYER_NUM_OF_FRAME));
  uint64_t required = 0;
  for (int32_t l = 0; l < layers; ++l) {
    const SLayerOutputInfo& layer = out.asLayerOutput[l];
    for (int32_t n = 0; n < layer.iNalCount; ++n) {
      const int32_t len = layer.pNalLengthInByte[n];
      // Adding in 64 bits before comparing means the sum cannot wrap, and the total stays within
      // the int32_t that size uses.
      if (len < 0 || required + static_cast<uint64_t>(len) > std::numeric_limits<int32_t>::max()) {
        ReportError(kErrNalLength, len);
        return -1;
      }
      required += static_cast<uint64_t>(len);
    }
  }
  if (required == 0) return out.eFrameCodingType == 4 ? 1 : 0;

  // Coding type 1 becomes frame type 1, a key frame; 2 to 5 become 2; anything else 0.
  const int32_t frame_type = out.eFrameCodingType == 1 ? 1 : (out.eFrameCodingType >= 2 && out.eFrameCodingType <= 5 ? 2 : 0);
  const int64_t i420 = VideoBufferSize(1, frame->width, frame->height);
  // The block is at least as large as the raw picture: if VideoBufferSize gives 345600 for
  // 640x360, a 5000-byte result still gets 345600 bytes. The real length therefore has to be
  // recorded separately below.
  const uint64_t capacity = std::max<uint64_t>(required, i420 > 0 ? static_cast<uint64_t>(i420) : 0);
  uint8_t* data = static_cast<uint8_t*>(malloc(capacity));
  if (!data) {
    ReportError(kErrEncode, -1);
    return -1;
  }
  uint64_t offset = 0;
  for (int32_t l = 0; l < layers; ++l) {
    const SLayerOutputInfo& layer = out.asLayerOutput[l];
    uint64_t layer_size = 0;
    for (int32_t n = 0; n < layer.iNalCount; ++n) layer_size += static_cast<uint64_t>(layer.pNalLengthInByte[n]);
    // One copy per layer is enough because a layer's NAL units lie back to back in pBsBuf.
    if (layer_size) memcpy(data + offset, layer.pBsBuf, layer_size);
    offset += layer_size;
  }
  auto encoded = std::make_shared<EncodedVideoFrame>(data, static_cast<int32_t>(capacity), frame->width, frame->height,
                                                     static_cast<int32_t>(ssrc_), frame->timestamp_ms, frame->pts_us,
                                                     frame_type, frame->rotation, kH264Type);
  // The constructor was given the capacity; the size and the buffer's data size are cut down here
  // to the bytes actually written.
  encoded->size = static_cast<int32_t>(required);
  if (encoded->buffer()) {
    encoded->buffer()->mOffset = 0;
    encoded->buffer()->mDataSize = static_cast<uint32_t>(required);
  }

  SEncodeStatistics stats{};
  softh264_encoder_->GetOption(ENCODER_OPTION_GET_STATISTICS, &stats);
  encoded->qp = static_cast<uint8_t>(stats.uiLastFrameQp);
  if (options_.calc_psnr) encoded->psnr = (8 * out.fPsnrY + out.fPsnrU + out.fPsnrV) / 8;
  encoded->temporal_id = layers > 0 ? out.asLayerOutput[0].uiTemporalId : 0;
  encoded->reference_distance = 0;
  if (frame_type == 2) {
    // The picture order count wraps at 65536 and the distance is half the difference: current 2
    // with reference 65534 gives -65532, then 4, so a distance of 2. Differences of 10 or more are
    // reported as 0.
    int32_t diff = out.iCurPoc - out.iRefPoc;
    if (diff < 0) diff += 65536;
    encoded->reference_distance = diff >= 10 ? 0 : static_cast<uint8_t>(diff / 2);
  }
  // Stays within 15 bits: 32767 is followed by 0.
  picture_id_ = static_cast<uint16_t>((picture_id_ + 1) % 32768);
  encoded->picture_id = picture_id_;
  encoded->screen_coding = param_.bEnableIBC;
  encoded->rate_control = param_.bEnableRCC;
  encoded->key_frame = frame_type == 1;
  memcpy(encoded->user_data, frame->user_data, sizeof(encoded->user_data));
  encoded->dts_us = encoded->capture_pts_us;
  encoded->pts_us = frame->pts_us;
  encoded->encode_start_ms = start;
  encoded->encode_end_ms = Now();
  // Replaces the core's id with 3 when the format itself led to one layer; when
  // disable_temporal_layers forced it, the core's id stays.
  if (temporal_layers_ == 1 && !options_.disable_temporal_layers) encoded->temporal_id = 3;
  if (frame_type == 1) {
    // The first key frame just sets the flag, so the spacing rules above start to count from the
    // second.
    if (frame_encoded_) {
      last_key_frame_ms_ = Now();
    } else {
      frame_encoded_ = true;
    }
  }
  // Runs on the caller's thread before Encode returns, so a slow callback delays the next frame,
  // though its time is not part of last_encode_ms_.
  callback_->OnEncodedFrame(encoded);
  return 0;
}
