#include <time.h>

#include <map>
#include <sstream>
#include <string>

#include "decoder/decoder_log.h"
#include "decoder/demuxer/demuxer.h"
#include "decoder/video/android/android_h264_decoder_api18.h"
#include "decoder/video/ffmpeg_video_decoder.h"
#include "decoder/video/video_decoder.h"
#include "encoder/bitstream/key_value_writer.h"
#include "event/tarzo_event_report.h"
#include "stat/stat_manager.h"

constexpr char kLogTag[] = "video_decoder";

namespace {

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

VideoDecoder* NewVideoDecoderByType(int type) {
  switch (type) {
    case kVideoDecoderFFmpeg:
      return new FFmpegVideoDecoder();
    case kVideoDecoderMediaCodec:
      return new AndroidMediaCodecDecoder();
    default:
      return nullptr;
  }
}

VideoDecoder* createVideoDecoder(const VideoDecoderConfig& config, VideoDecoderListener* listener) {
  const int64_t start = NowMs();
  const bool h = config.mCodec == kVideoCodecH264 || config.mCodec == kVideoCodecHevc;
  std::string name;
  int res = 0;
  bool hardware_failed = false;
  VideoDecoder* decoder = nullptr;

  if ((config.mCodecType == 0 || config.mCodecType == 1) && h) {
    decoder = NewVideoDecoderByType(kVideoDecoderMediaCodec);
    if (!decoder) {
      DECODER_LOG(kZelLogError, kLogTag, "createVideoDecoder failed.");
      hardware_failed = true;
    } else {
      decoder->SetCallback(listener);
      int ret = decoder->Init(config);
      name = "MediaCodec";
      if (ret != 0) {
        DECODER_LOG(kZelLogError, kLogTag, "init failed. ret %d", ret);
        decoder->Release();
        decoder = nullptr;
        hardware_failed = true;
      } else {
        res = 1;
      }
    }
  }
  if (res == 0) {
    if (config.mCodecType == 1 && h) {
      DECODER_LOG(kZelLogWarn, kLogTag, "codectype setting is TarzoVideoCodecHardware, do not try ffmpeg");
      res = 3;
    } else {
      decoder = NewVideoDecoderByType(kVideoDecoderFFmpeg);
      if (!decoder) {
        DECODER_LOG(kZelLogError, kLogTag, "createVideoDecoder failed.");
        res = 7;
      } else {
        decoder->SetCallback(listener);
        int ret = decoder->Init(config);
        if (ret != 0) {
          DECODER_LOG(kZelLogError, kLogTag, "init failed. ret %d", ret);
          decoder->Release();
          decoder = nullptr;
          res = hardware_failed ? 4 : 6;
        } else {
          res = hardware_failed ? 2 : 5;
        }
      }
      name = "FFMpeg";
    }
  }

  if (StatManager* manager = GetGlobalStatManager()) {
    std::map<std::string, std::string> params = {
        {"manufacturer", name}, {"imp_name_", name}, {"ssrc", "0"}, {"biz_type", "2"},
        {"cost", std::to_string(NowMs() - start)}, {"res", std::to_string(res)},
    };
    params.emplace("mCodec", std::to_string(config.mCodec));
    params.emplace("width", std::to_string(config.mWidth));
    params.emplace("height", std::to_string(config.mHeight));
    params.emplace("mCodecType", std::to_string(config.mCodecType));
    params.emplace("use_texture", "1");
    manager->Stat(20302, params, kStatPriorityHigh, {}, {}, nullptr);
  }
  if (config.mReportId >= 0) {
    std::ostringstream text;
    WriteKeyValueBool(text, "&", "=", "isH264orHevc", h);
    WriteKeyValueInt(text, "&", "=", "rv", res);
    text << "&" << config.Dump();
    TarzoPylonReporter::ReportById(config.mReportId, 10202, text.str(), false);
  }
  return decoder;
}
