// The system's codec and sample-format codes as FFmpeg's (AVCodecID / AVSampleFormat values).
#pragma once

#include <stdint.h>

// 1 H.264, 2 MPEG-4, 3 PNG, 4 HEVC, 5 GIF, 6 H.263, 7 MJPEG; AV_CODEC_ID_NONE otherwise.
int ToAVCodecIdVideo(int32_t video_codec_id);
// PCM ids are chosen by the system sample format (0..7).
int ToAVCodecIdAudio(int32_t audio_codec_id, int32_t sample_format);
// 0..7 to u8, s16, s32, flt and their planar forms; AV_SAMPLE_FMT_NONE otherwise.
int ToAVSampleFormat(int32_t sample_format);
// The reverse: -1 for double, 64-bit and anything else.
int32_t FromAVSampleFormat(int av_sample_format);
