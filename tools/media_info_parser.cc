/*
 * Opens a media file through the demuxer it inherits from and stores what the container and its
 * streams report as texts in one map under fixed key numbers. Init fills the map; the getters and
 * the reverse check read nothing else, so they keep working after the demuxer is closed. The
 * B-frame check instead seeks and reads packets, so it needs the open file and moves its read
 * position. Keys of a stream the file lacks are absent, not zero.
 */
#include "tools/media_info_parser.h"

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include "decoder/media_packet.h"

namespace {

// Stored as the value itself when a name is missing, so code that compares texts must use this
// exact spelling.
constexpr const char* kUnknown = "unknow";
constexpr int64_t kInvertLimit = 0x0A000002;

std::string Dec(int64_t v) { return std::to_string(v); }

// The coded picture size a decoder reports for the stream (macroblock-aligned for H.264).
void CodedSize(const AVStream* st, int* width, int* height) {
  *width = st->codecpar->width;
  *height = st->codecpar->height;
  // The stream's own size is already set, so each failure from here on leaves that as the result.
  // For 1080p H.264 the coded height is typically 1088.
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return;
  ctx->thread_count = 1;
  if (avcodec_parameters_to_context(ctx, st->codecpar) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0) {
    if (ctx->coded_width > 0 && ctx->coded_height > 0) {
      *width = ctx->coded_width;
      *height = ctx->coded_height;
    }
  }
  // Reached whether or not the open worked, so the context is freed on both paths.
  avcodec_free_context(&ctx);
}

}  // namespace

// The inherited switch is set here so that it holds before Init calls Open.
MediaInfoParser::MediaInfoParser() { scanAacDuration = true; }

MediaInfoParser::~MediaInfoParser() { table_.clear(); }

// emplace does not overwrite: the first text stored under a key stays.
void MediaInfoParser::Put(int32_t key, const std::string& text) { table_.emplace(key, text); }

int32_t MediaInfoParser::Init(const std::string& path) {
  int32_t ret = Open(path);
  SetStreamMask(kPacketVideo | kPacketAudio);
  // Leaves before the first Put, so a failed open keeps the table of an earlier file.
  if (ret != 0) return ret;
  PutContainerKeys();
  if (GetVideoStreamIndex() >= 0) PutVideoKeys();
  if (GetAudioStreamIndex() >= 0) PutAudioKeys();
  return 0;
}

void MediaInfoParser::PutContainerKeys() {
  const AVFormatContext* fmt = FormatContext();
  Put(25, fmt->url ? fmt->url : "");
  Put(26, fmt->iformat && fmt->iformat->name ? fmt->iformat->name : kUnknown);
  Put(27, Dec(fmt->start_time));
  int64_t duration = fmt->duration;
  // An unknown container duration is a negative marker in FFmpeg, so values below 1 fall back to
  // the video stream's.
  if (duration < 1) duration = GetStreamInfo().video.duration;
  Put(28, Dec(duration));
  Put(29, Dec(fmt->bit_rate));
}

void MediaInfoParser::PutVideoKeys() {
  const AVFormatContext* fmt = FormatContext();
  const int32_t index = GetVideoStreamIndex();
  const AVStream* st = fmt->streams[index];
  const VideoStreamInfo v = GetStreamInfo().video;
  Put(0, Dec(index));
  Put(2, "0");
  Put(3, Dec(v.duration));
  Put(4, Dec(v.frameCount));
  Put(1, v.codecName ? v.codecName : kUnknown);
  Put(5, Dec(st->codecpar->bit_rate));
  Put(6, Dec(v.width));
  Put(7, Dec(v.height));
  int coded_width = 0, coded_height = 0;
  CodedSize(st, &coded_width, &coded_height);
  Put(8, Dec(coded_width));
  Put(9, Dec(coded_height));
  const char* pix = av_get_pix_fmt_name(static_cast<AVPixelFormat>(st->codecpar->format));
  Put(10, pix ? pix : kUnknown);
  Put(11, Dec(LongestKeyFrameDistance(index, v.frameCount)));
  // The decoder's reorder delay, which the old codec context called has_b_frames.
  Put(12, Dec(st->codecpar->video_delay));
  char rate[64];
  // Always six decimals, as in 29.970030; GetInt on this key stops at the point and gives 29.
  snprintf(rate, sizeof(rate), "%f", static_cast<double>(v.frameRate));
  Put(13, rate);
  Put(14, Dec(v.rotate));
}

void MediaInfoParser::PutAudioKeys() {
  const AVFormatContext* fmt = FormatContext();
  const int32_t index = GetAudioStreamIndex();
  const AVStream* st = fmt->streams[index];
  const AudioStreamInfo a = GetStreamInfo().audio;
  Put(15, Dec(index));
  Put(17, "0");
  Put(18, Dec(a.duration));
  Put(19, Dec(a.frameCount));
  Put(16, a.codecName ? a.codecName : kUnknown);
  Put(20, Dec(st->codecpar->bit_rate));
  Put(21, Dec(st->codecpar->ch_layout.nb_channels));
  Put(22, Dec(st->codecpar->sample_rate));
  const char* sample = av_get_sample_fmt_name(static_cast<AVSampleFormat>(st->codecpar->format));
  Put(23, sample ? sample : kUnknown);
  Put(24, Dec(st->codecpar->frame_size));
}

// Measures gaps in index entries, including the tail after the last key frame. With 90 entries and
// key frames at 0, 30 and 60, the gaps are 30, 30 and a tail of 30. Without an index, the whole
// stream counts as one group.
int64_t MediaInfoParser::LongestKeyFrameDistance(int32_t stream_index, int64_t frame_count) const {
  AVStream* st = FormatContext()->streams[stream_index];
  const int count = avformat_index_get_entries_count(st);
  if (count <= 0) return frame_count;
  int64_t longest = 0, last = 0;
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    // Entries marked for discard do not count as key frames but still take up a position in the
    // distance.
    if ((e->flags & (AVINDEX_KEYFRAME | AVINDEX_DISCARD_FRAME)) == AVINDEX_KEYFRAME) {
      longest = std::max<int64_t>(longest, i - last);
      last = i;
    }
  }
  return std::max<int64_t>(longest, count - last);
}

bool MediaInfoParser::GetValue(int32_t key, std::string* out) const {
  auto it = table_.find(key);
  if (it == table_.end()) return false;
  *out = it->second;
  return true;
}

int64_t MediaInfoParser::GetInt(int32_t key, int64_t fallback) const {
  auto it = table_.find(key);
  // The fallback is for absent keys; a text that does not start with a number gives 0.
  return it == table_.end() ? fallback : strtoll(it->second.c_str(), nullptr, 10);
}

bool MediaInfoParser::CheckInvertAvailable() const {
  // Nothing was read at all: no file to judge.
  if (table_.empty()) return false;
  // Without these keys there are no video frames to hold in memory.
  if (!table_.count(6) || !table_.count(7) || !table_.count(11)) return true;
  // The cast comes first so that the whole product is 64-bit: 3840 x 2160 x 300 x 3 is about 7.5
  // billion. 1280 x 720 x 30 x 3 is 82,944,000 and passes the limit of 167,772,162; 1920 x 1080 x
  // 30 x 3 is 186,624,000 and does not.
  const int64_t product = static_cast<int64_t>(atoi(table_.at(6).c_str())) * atoi(table_.at(7).c_str()) *
                          atoi(table_.at(11).c_str()) * 3;
  return product < kInvertLimit;
}

bool MediaInfoParser::CheckBFrame(int64_t limit_us) {
  Seek(0, true, false);
  int key_frames = 0;
  int64_t last_pts = -1;
  while (last_pts < limit_us) {
    MediaPacket* packet = ReadPacket();
    if (!packet) return false;
    // Type and time are copied out because the packet is not to be touched after its release.
    const int32_t type = packet->type;
    const int64_t pts = packet->mPts;
    packet->Release();
    if (type != kPacketVideo && type != (kPacketVideo | kPacketKeyFrame)) continue;
    if (type & kPacketKeyFrame) ++key_frames;
    // Packets arrive in decoding order, so a time that steps back means reordering: 0, 120, 40
    // returns true at 40. This comes before the key-frame stop, so the second key frame is
    // compared too.
    if (last_pts != -1 && last_pts > pts) return true;
    if (key_frames == 2) return false;
    last_pts = pts;
  }
  return false;
}
