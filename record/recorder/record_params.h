// The recorder's output settings, set key by key from Java, and the configurations of the video
// encoder, the audio encoder and the muxer made from them at each start.
#pragma once

#include <stdint.h>

#include <string>

class MuxerInitParam;
struct AudioEncoderParams;
struct VideoEncoderConfig;

struct RecordParams {
  int32_t encoder_strategy = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t gop_size = 250;
  int32_t video_bit_rate = 0;  // kbit/s; 0: from the quality
  int32_t audio_bit_rate = 64;
  int32_t rotation = 0;
  int32_t crf = 0;  // 0 and 23: from the quality
  int32_t frame_rate = 30;
  uint16_t quality = 1;
};

// setParam's keys.
enum RecordParamKey : int32_t {
  kParamCodecId = 0,
  kParamWidth = 1,
  kParamHeight = 2,
  kParamQuality = 5,
  kParamGopSize = 6,
  kParamVideoBitRate = 7,
  kParamFrameRate = 8,
  kParamRotation = 10,
  kParamCrf = 11,
  kParamAudioBitRate = 19,
};

// False (logged) for an unknown key or codec id; nothing changes then.
bool SetEncodeParam(RecordParams* params, int32_t key, int32_t value);

// The recording's audio format.
struct RecordAudioFormat {
  int32_t channels = 1;
  int32_t sample_rate = 44100;
  int32_t sample_format = 1;
};

AudioEncoderParams MakeAudioEncoderParams(const RecordParams& params, const RecordAudioFormat& format);
// surface_input: the encoder takes the render output through its own input surface.
VideoEncoderConfig MakeVideoEncoderConfig(const RecordParams& params, int64_t report_id, bool surface_input);
MuxerInitParam MakeMuxerInitParam(const RecordParams& params, const RecordAudioFormat& format,
                                  const std::string& path);
