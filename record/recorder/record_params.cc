#include "record/recorder/record_params.h"

#include "encoder/audio/audio_encoder.h"
#include "encoder/video/video_encoder_config.h"
#include "muxer/muxer_plugin.h"
#include "record/recorder/recorder_log.h"

namespace {

constexpr const char* kTag = "recorder_multi_source_p";

}  // namespace

bool SetEncodeParam(RecordParams* params, int32_t key, int32_t value) {
  switch (key) {
    case kParamCodecId: {
      // Codec id to encoder strategy.
      static const int32_t kStrategies[] = {0, 3, 2, 4};
      if (value < 0 || value > 3) {
        RECORDER_LOG(kZelLogError, kTag, "setEncodeParam for codecid error unknown codecId: %d", value);
        return false;
      }
      params->encoder_strategy = kStrategies[value];
      return true;
    }
    case kParamWidth: params->width = value; return true;
    case kParamHeight: params->height = value; return true;
    case kParamQuality: params->quality = static_cast<uint16_t>(value); return true;
    case kParamGopSize: params->gop_size = value; return true;
    case kParamVideoBitRate: params->video_bit_rate = value; return true;
    case kParamFrameRate: params->frame_rate = value; return true;
    case kParamRotation: params->rotation = value; return true;
    case kParamCrf: params->crf = value; return true;
    case kParamAudioBitRate: params->audio_bit_rate = value; return true;
    default:
      RECORDER_LOG(kZelLogError, kTag, "setEncodeParam error; unknown keyType(%d) with value(%d)", key, value);
      return false;
  }
}

AudioEncoderParams MakeAudioEncoderParams(const RecordParams& params, const RecordAudioFormat& format) {
  AudioEncoderParams p;
  p.sample_rate = format.sample_rate;
  p.channels = format.channels;
  p.bit_rate_kbps = params.audio_bit_rate;
  p.stream_type = kAacAdts;
  p.sample_format = format.sample_format;
  p.reserved = 0;
  p.flag = true;
  return p;
}

VideoEncoderConfig MakeVideoEncoderConfig(const RecordParams& params, int64_t report_id, bool surface_input) {
  VideoEncoderConfig config;
  const int32_t bitrate = CalcVideoBitrate(params.quality, params.width, params.height);
  const int32_t crf = QualityToCrf(params.quality);
  config.mDstWidth = params.width;
  config.mDstHeight = params.height;
  config.mAvgBitRate = params.video_bit_rate != 0 ? params.video_bit_rate : bitrate;
  config.mMaxBitRate = static_cast<int32_t>(config.mAvgBitRate * 1.2);
  config.mFps = params.frame_rate;
  config.mGopSize = params.gop_size;
  config.mThreads = 8;
  config.mEncoderFeature = 272;
  config.mStreamType = 1;
  config.mCrf = params.crf == 0 || params.crf == 23 ? crf : params.crf;
  config.mStrategyType = params.encoder_strategy;
  config.mReportId = report_id;
  config.mVideoFormat = surface_input ? 22 : 9;
  return config;
}

MuxerInitParam MakeMuxerInitParam(const RecordParams& params, const RecordAudioFormat& format,
                                  const std::string& path) {
  MuxerInitParam p;
  p.path = path;
  p.config.has_video = true;
  p.config.video_codec = 1;
  p.config.width = params.width;
  p.config.height = params.height;
  p.config.rotation = params.rotation;
  p.config.has_audio = true;
  p.config.audio_codec = 1001;
  p.config.channels = format.channels;
  p.config.sample_rate = format.sample_rate;
  p.config.sample_format = format.sample_format;
  return p;
}
