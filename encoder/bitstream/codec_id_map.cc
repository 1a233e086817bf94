/*
 * Translates the system's integer codes into FFmpeg enum values, with switches for codecs and one
 * table for sample formats that serves both directions. The functions keep no state and answer an
 * unknown code with FFmpeg's NONE value, or -1 on the way back.
 */
#include "encoder/bitstream/codec_id_map.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/samplefmt.h>
}

int ToAVCodecIdVideo(int32_t video_codec_id) {
  switch (video_codec_id) {
    case 1: return AV_CODEC_ID_H264;
    case 2: return AV_CODEC_ID_MPEG4;
    case 3: return AV_CODEC_ID_PNG;
    case 4: return AV_CODEC_ID_HEVC;
    case 5: return AV_CODEC_ID_GIF;
    case 6: return AV_CODEC_ID_H263;
    case 7: return AV_CODEC_ID_MJPEG;
    default: return AV_CODEC_ID_NONE;
  }
}

int ToAVCodecIdAudio(int32_t audio_codec_id, int32_t sample_format) {
  switch (audio_codec_id) {
    case 1001: return AV_CODEC_ID_AAC;
    // A format without a case here, such as 0 or 3, gives packed 16-bit little-endian.
    case 1002:
      switch (sample_format) {
        case 2: return AV_CODEC_ID_PCM_S32LE;
        case 4: case 5: return AV_CODEC_ID_PCM_S16LE_PLANAR;
        case 6: return AV_CODEC_ID_PCM_S32LE_PLANAR;
        default: return AV_CODEC_ID_PCM_S16LE;
      }
    // FFmpeg has no planar 32-bit big-endian PCM id, so format 6 takes the default.
    case 1003:
      switch (sample_format) {
        case 2: return AV_CODEC_ID_PCM_S32BE;
        case 4: case 5: return AV_CODEC_ID_PCM_S16BE_PLANAR;
        default: return AV_CODEC_ID_PCM_S16BE;
      }
    case 1004: return AV_CODEC_ID_MP3;
    case 1005: return AV_CODEC_ID_AMR_NB;
    case 1006: return AV_CODEC_ID_AMR_WB;
    case 1007: return AV_CODEC_ID_AC3;
    case 1008: return AV_CODEC_ID_ALAC;
    default: return AV_CODEC_ID_NONE;
  }
}

int ToAVSampleFormat(int32_t sample_format) {
  // The order is the code itself: a planar format sits 4 above its packed form, as 1 is s16 and 5
  // is s16p.
  static const AVSampleFormat kMap[8] = {AV_SAMPLE_FMT_U8,  AV_SAMPLE_FMT_S16,  AV_SAMPLE_FMT_S32,
                                         AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_U8P,  AV_SAMPLE_FMT_S16P,
                                         AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_FLTP};
  if (sample_format < 0 || sample_format > 7) return AV_SAMPLE_FMT_NONE;
  return kMap[sample_format];
}

int32_t FromAVSampleFormat(int av_sample_format) {
  // Searching through the forward mapping keeps both directions in step when the table changes.
  for (int32_t i = 0; i < 8; ++i) {
    if (ToAVSampleFormat(i) == av_sample_format) return i;
  }
  return -1;
}
