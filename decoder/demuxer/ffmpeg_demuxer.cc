/*
 * Reads a media file through FFmpeg and hands out its best video and audio streams as packets with
 * times in microseconds. Open checks the path, probes the file and fills the stream information;
 * ReadPacket then gives codec configuration first and samples after it, and Seek moves the read
 * position. One FFmpeg packet is reused for all reads and can hold a sample back until the next
 * call. mutex_ guards opening, reading, seeking and closing, while the process-wide cache of
 * scanned durations has its own lock.
 */
#include "decoder/demuxer/ffmpeg_demuxer.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <tuple>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "decoder/decoder_log.h"
#include "decoder/media_packet.h"
#include "encoder/bitstream/codec_id_map.h"
#include "encoder/bitstream/h2645_nal_unit.h"

constexpr char kLogTag[] = "Demuxer";

namespace {

constexpr AVRational kMicros = {1, 1000000};
constexpr int kPadding = 32;

// Durations found by scanning a file, keyed by the file's name, size and modification time so
// a rewritten file is scanned again.
struct DurationKey {
  std::string name;
  int64_t size;
  int64_t mtime_ns;
  // std::map needs a strict order over all three fields; two keys are the same entry only when
  // name, size and time all match.
  bool operator<(const DurationKey& o) const {
    return std::tie(name, size, mtime_ns) < std::tie(o.name, o.size, o.mtime_ns);
  }
};
struct DurationEntry {
  int64_t sum_us;
  int64_t count;
};

// Guards the map returned by Cache(), which all demuxers in the process share. It is taken while a
// demuxer's mutex_ is held, so code holding it must not call back into a demuxer.
Mutex g_cache_mutex;
std::map<DurationKey, DurationEntry>& Cache() {
  // Allocated on first use and never deleted, so a thread still running at process exit cannot
  // meet a destroyed map.
  static auto* cache = new std::map<DurationKey, DurationEntry>();
  return *cache;
}

DurationKey KeyOf(const char* name) {
  // Size and time stay -1 when the file cannot be examined, so such a key rests on the name alone.
  DurationKey key{name ? name : "", -1, -1};
  struct stat st;
  if (name && stat(name, &st) == 0) {
    key.size = st.st_size;
    key.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  return key;
}

std::string ErrorText(int code) {
  char buf[64] = {0};
  av_strerror(code, buf, sizeof(buf));
  return buf;
}

int64_t ToMicros(int64_t value, AVRational tb) {
  // The "no timestamp" marker is a real int64 value, and rescaling would turn it into an
  // ordinary-looking time. Other values round to the nearest microsecond: 3003 ticks of 1/90000 s
  // become 33367.
  if (value == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  return av_rescale_q(value, tb, kMicros);
}

int64_t FromMicros(int64_t value, AVRational tb) { return av_rescale_q(value, kMicros, tb); }

int32_t VideoCodecOf(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_H264: return kVideoCodecH264;
    case AV_CODEC_ID_MPEG4: return kVideoCodecMpeg4;
    case AV_CODEC_ID_PNG: return kVideoCodecPng;
    case AV_CODEC_ID_HEVC: return kVideoCodecHevc;
    case AV_CODEC_ID_GIF: return kVideoCodecGif;
    case AV_CODEC_ID_H263: return kVideoCodecH263;
    case AV_CODEC_ID_MJPEG: return kVideoCodecMjpeg;
    default: return kVideoCodecUnknown;
  }
}

int32_t AudioCodecOf(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_AAC: return kAudioCodecAac;
    // 16-bit and 32-bit samples, interleaved or planar, share one code here, so the codec id alone
    // does not tell the sample width.
    case AV_CODEC_ID_PCM_S16LE: case AV_CODEC_ID_PCM_S32LE: case AV_CODEC_ID_PCM_S16LE_PLANAR:
    case AV_CODEC_ID_PCM_S32LE_PLANAR:
      return kAudioCodecPcmLe;
    case AV_CODEC_ID_PCM_S16BE: case AV_CODEC_ID_PCM_S32BE: case AV_CODEC_ID_PCM_S16BE_PLANAR:
      return kAudioCodecPcmBe;
    case AV_CODEC_ID_MP3: return kAudioCodecMp3;
    case AV_CODEC_ID_AMR_NB: return kAudioCodecAmrNb;
    case AV_CODEC_ID_AMR_WB: return kAudioCodecAmrWb;
    case AV_CODEC_ID_AC3: return kAudioCodecAc3;
    case AV_CODEC_ID_ALAC: return kAudioCodecAlac;
    default: return kAudioCodecUnknown;
  }
}

int32_t ColorSpaceOf(int space) {
  switch (space) {
    case AVCOL_SPC_BT709: return kColorSpaceBt709;
    case AVCOL_SPC_BT470BG: case AVCOL_SPC_SMPTE170M: return kColorSpaceBt601;
    case AVCOL_SPC_BT2020_NCL: case AVCOL_SPC_BT2020_CL: return kColorSpaceBt2020;
    default: return kColorSpaceUnknown;
  }
}

int32_t ColorRangeOf(int range) {
  if (range == AVCOL_RANGE_MPEG) return kColorRangeLimited;
  if (range == AVCOL_RANGE_JPEG) return kColorRangeFull;
  return kColorRangeUnknown;
}

int32_t NormalizeRotation(int32_t a) {
  // The double modulo brings negative angles into 0..359 (-90 becomes 270). The next line rounds
  // to the nearest quarter turn, and its last modulo folds 360 back to 0: 100 gives 90, and 350
  // gives 0.
  int32_t b = ((a % 360) + 360) % 360;
  int32_t r = (static_cast<int32_t>(b / 90.0 + 0.5) * 90) % 360;
  if (r != b) DECODER_LOG(kZelLogWarn, kLogTag, "rotate(%d) in video that can not support, adjust to (%d)", b, r);
  return r;
}

// Tells whether a matrix column (x, y) points opposite to where a plain rotation by rot would put
// it, which means that axis is mirrored. At 0 and 180 degrees the x term carries the sign, at 90
// and 270 the y term.
bool FlipTest(int32_t rot, int32_t x, int32_t y) {
  switch (rot) {
    case 270: return y < 0;
    case 180: return x > 0;
    case 90: return y > 0;
    default:
      if (rot % 360 != 0) DECODER_LOG(kZelLogWarn, kLogTag, "rotate(%d) not support", rot);
      return x < 0;
  }
}

// Copies a payload into a malloc'd block with kPadding zero bytes behind it, so a parser that
// reads ahead past the end sees zeros. Size 0 is valid, even with null data, and gives a block of
// padding only. Null means the allocation failed.
uint8_t* NewBlock(const uint8_t* data, int32_t size) {
  uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(size) + kPadding));
  if (!block) return nullptr;
  if (size > 0) memcpy(block, data, size);
  memset(block + size, 0, kPadding);
  return block;
}

int IndexCount(AVStream* st) { return st ? avformat_index_get_entries_count(st) : 0; }

}  // namespace

const char* VideoCodecName(int32_t codec_id) {
  // The position in the table is the enum value, so a new codec needs its name at the matching
  // place and a wider range check below. The strings are static, and a codecName pointer to them
  // never needs freeing.
  static const char* const kNames[] = {"unknow", "h264", "mpeg4", "png", "hevc", "gif", "h263", "mjpeg"};
  return (codec_id >= 0 && codec_id <= 7) ? kNames[codec_id] : kNames[0];
}

const char* AudioCodecName(int32_t codec_id) {
  static const char* const kNames[] = {"unknow", "aac", "pcm", "pcm", "mp3", "amr", "amr", "ac3", "alac"};
  // Audio ids start at 1000: 1002 and 1003 both give "pcm", and an id outside 1000..1008 gives the
  // first name.
  return (codec_id >= 1000 && codec_id <= 1008) ? kNames[codec_id - 1000] : kNames[0];
}

FFmpegDemuxer::FFmpegDemuxer() : packet_(av_packet_alloc()) {}

FFmpegDemuxer::~FFmpegDemuxer() {
  // Close empties packet_, so it has to run before the packet itself is freed.
  Close();
  av_packet_free(&packet_);
}

namespace {

// 0 for a regular file, else an FFmpeg error code saying why not.
int RegularFileError(const char* path) {
  struct stat st;
  // stat follows symbolic links, so a link is judged by the file it points to.
  if (stat(path, &st) != 0) return AVERROR(errno);
  if (S_ISDIR(st.st_mode)) return AVERROR(EISDIR);
  return S_ISREG(st.st_mode) ? 0 : AVERROR(EINVAL);
}

int RegularFileError(const std::string& path) { return RegularFileError(path.c_str()); }

// FFmpeg's own opener, taken from the first context made (it is the same for all).
std::atomic<int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)> g_default_io_open{nullptr};

int OpenRegularFilesOnly(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
  const char* path = url;
  // The prefix is dropped only for the check; FFmpeg still gets the url as it was written.
  // "file:/a/b.ts" is tested as "/a/b.ts".
  if (path && strncmp(path, "file:", 5) == 0) path += 5;
  // A plain path or a file: URL must name a regular file; other protocols keep FFmpeg's own
  // white list (a local container may only name local files).
  if (path && (path != url || !strchr(path, ':'))) {
    if (int refused = RegularFileError(path)) return refused;
  }
  // Open stores the default opener before it installs this function, so the pointer is set by the
  // time a call arrives here.
  return g_default_io_open.load()(s, pb, url, flags, options);
}

// Every demuxer but the concatenation list's, which opens the files it names on its own,
// past the opener above. Nested contexts inherit the list.
const char* DemuxerWhiteList() {
  // Built once, on first use, under the language's thread-safe static initialisation, and kept for
  // the life of the process, so the returned pointer stays valid. The result is one
  // comma-separated string, the form FFmpeg expects for a white list.
  static const std::string* list = [] {
    auto* names = new std::string();
    void* it = nullptr;
    while (const AVInputFormat* f = av_demuxer_iterate(&it)) {
      if (strcmp(f->name, "concat") == 0) continue;
      if (!names->empty()) names->push_back(',');
      names->append(f->name);
    }
    return names;
  }();
  return list->c_str();
}

}  // namespace

int32_t FFmpegDemuxer::OpenFirst(const std::vector<std::string>& paths) {
  if (paths.empty()) return kDemuxErrorOpen;
  // Only the first path is opened; the others are not tried, even when it fails.
  return Open(paths.front());
}

int32_t FFmpegDemuxer::Open(const std::string& path) {
  if (format_) {
    DECODER_LOG(kZelLogError, kLogTag, "init mul times ");
    return kDemuxErrorReopen;
  }
  MutexLock lock(&mutex_);
  // Makes the next ReadPacket start with the configuration packets again.
  config_stage_ = 0;
  // A FIFO without a writer, a device or a directory would block or never end the probe, and
  // the caller is often a Java thread: only regular files go to FFmpeg.
  if (int refused = RegularFileError(path)) {
    DECODER_LOG(kZelLogError, kLogTag, "open file %s failed!! ff ret %d:%s", path.c_str(), refused,
                ErrorText(refused).c_str());
    return kDemuxErrorOpen;
  }
  format_ = avformat_alloc_context();
  if (!format_) return kDemuxErrorOpen;
  // The same rule for every further file the container names (playlists, concatenations).
  if (!g_default_io_open) g_default_io_open = format_->io_open;
  // Both settings must be in place before avformat_open_input, which already uses them for the
  // main file. The context frees its white list itself, so it gets its own av_strdup copy.
  format_->io_open = &OpenRegularFilesOnly;
  format_->format_whitelist = av_strdup(DemuxerWhiteList());
  int ret = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
  if (ret < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "open file %s failed!! ff ret %d:%s", path.c_str(), ret, ErrorText(ret).c_str());
    // On failure avformat_open_input has already freed the context, so there is nothing to close
    // and Open may be called again.
    format_ = nullptr;
    return kDemuxErrorOpen;
  }
  ret = avformat_find_stream_info(format_, nullptr);
  if (ret < 0) {
    DECODER_LOG(kZelLogError, kLogTag,
                "avformat_find_stream_info failed.  ret %d : %s, Failed to retrieve input stream information", ret,
                ErrorText(ret).c_str());
    // From here on a failing Open leaves format_ set: the caller has to call Close before another
    // Open, or it gets kDemuxErrorReopen.
    return kDemuxErrorStreamInfo;
  }
  info_ = StreamInfo();
  holding_packet_ = false;
  read_failed_ = false;
  read_error_ = 0;
  // INT64_MIN stands for "no packet delivered yet"; EndError does not judge a stream in that
  // state.
  video_end_ = audio_end_ = INT64_MIN;
  av_packet_unref(packet_);
  video_index_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  audio_index_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  // av_find_best_stream returns a negative error code when there is no such stream; the other
  // methods test for a negative index, and -1 is the one value kept. Both indices must be known
  // before the fills below, because FillAudioInfo looks at video_index_.
  if (video_index_ < 0) video_index_ = -1;
  if (audio_index_ < 0) audio_index_ = -1;
  if (video_index_ >= 0) FillVideoInfo(format_->streams[video_index_], &info_.video);
  if (audio_index_ >= 0) FillAudioInfo(format_->streams[audio_index_], &info_.audio);
  // Only a stream indexed from the start (MP4, MOV) says for sure where it ends.
  video_indexed_ = video_index_ >= 0 && avformat_index_get_entries_count(format_->streams[video_index_]) > 0;
  audio_indexed_ = audio_index_ >= 0 && avformat_index_get_entries_count(format_->streams[audio_index_]) > 0;
  // The video parameters are checked only when the mask asks for video, so SetStreamMask has to
  // come before Open for this to apply. A file with no video stream fails here too, since its info
  // keeps the default width of 0.
  if (streamMask & kPacketVideo) {
    const VideoStreamInfo& v = info_.video;
    if (v.duration < 0 || v.width == 0 || v.height == 0 || v.codecId == 0) {
      DECODER_LOG(kZelLogError, kLogTag, "check param failed w:%d h:%d codec:%d duration:%ld", v.width, v.height,
                  v.codecId, static_cast<long>(v.duration));
      return kDemuxErrorCheckParam;
    }
  }
  return 0;
}

void FFmpegDemuxer::FillVideoInfo(AVStream* st, VideoStreamInfo* v) {
  const AVCodecParameters* par = st->codecpar;
  v->width = par->width;
  v->height = par->height;
  v->displayAspectRatio = 1.0f;
  AVRational sar = par->sample_aspect_ratio;
  // Square or unset pixel shapes keep the ratio at 1.0, whatever the frame size.
  if (v->width >= 1 && v->height >= 1 && sar.num != 0 && sar.num != sar.den) {
    int num = 0, den = 0;
    av_reduce(&num, &den, static_cast<int64_t>(sar.num) * v->width, static_cast<int64_t>(sar.den) * v->height,
              INT32_MAX);
    // The value is display height over display width, not the usual width over height. For 720 x
    // 576 with 16:15 pixels, num:den reduces to 4:3 and the result is 0.75.
    float value = num != 0 ? static_cast<float>(den) / static_cast<float>(num) : 0.0f;
    v->displayAspectRatio = fabsf(value) <= 1.1920929e-7f ? 1.0f : value;
  }
  v->codecId = VideoCodecOf(par->codec_id);
  v->codecName = VideoCodecName(v->codecId);
  v->frameRate = st->avg_frame_rate.den != 0
                     ? static_cast<float>(st->avg_frame_rate.num) / static_cast<float>(st->avg_frame_rate.den)
                     : 0.0f;
  if (st->duration != AV_NOPTS_VALUE && st->duration >= 0) {
    v->duration = ToMicros(st->duration, st->time_base);
  } else if (format_->duration != AV_NOPTS_VALUE && format_->duration >= 0) {
    DECODER_LOG(kZelLogWarn, kLogTag, "occur video dur %ld using file dur %ld instread.",
                static_cast<long>(st->duration), static_cast<long>(format_->duration));
    // FFmpeg keeps the container's duration in microseconds already, so it is copied without
    // rescaling.
    v->duration = format_->duration;
  } else {
    DECODER_LOG(kZelLogError, kLogTag, "occur video dur %ld file dur %ld", static_cast<long>(st->duration),
                static_cast<long>(format_->duration));
    v->duration = 0;
  }

  size_t side_size = 0;
  const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &side_size);
  // The display matrix is 3 x 3 int32 values; shorter side data is ignored and the "rotate" tag is
  // used instead.
  if (matrix && side_size >= 9 * sizeof(int32_t)) {
    const int32_t* m = reinterpret_cast<const int32_t*>(matrix);
    double angle = av_display_rotation_get(m);
    // FFmpeg reports the angle counterclockwise while rotate is clockwise, hence the minus sign. A
    // matrix that cannot be inverted gives NaN, which counts as no rotation.
    v->rotate = isnan(angle) ? 0 : NormalizeRotation(static_cast<int32_t>(-angle));
    // The flips are judged against the rotation just found. A pure left-right mirror (m[0]
    // negative, m[4] positive) reads as an angle of 180, so hFlip comes out false and vFlip true:
    // half a turn plus a vertical flip is the same picture.
    v->hFlip = FlipTest(v->rotate, m[0], m[3]);
    v->vFlip = FlipTest((v->rotate + 270) % 360, m[1], m[4]);
    // The columns were tested in source axes; after a quarter turn the source's horizontal axis is
    // the vertical one on display, so the two flags change places.
    if (v->rotate == 90 || v->rotate == 270) std::swap(v->hFlip, v->vFlip);
  } else {
    AVDictionaryEntry* e = av_dict_get(st->metadata, "rotate", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (!e) e = av_dict_get(format_->metadata, "rotate", nullptr, AV_DICT_IGNORE_SUFFIX);
    if (e && e->value) v->rotate = NormalizeRotation(atoi(e->value));
  }

  v->colorSpace = ColorSpaceOf(par->color_space);
  v->colorRange = ColorRangeOf(par->color_range);
  AVDictionaryEntry* hd = av_dict_get(format_->metadata, "hd_video", nullptr, 0);
  if (hd && hd->value) {
    // The tag overrides the stream's own colour fields: the low two bits are the space and the
    // next eight the range. A value of 9 gives space 1 (BT.709) and range 2 (limited).
    int value = atoi(hd->value);
    v->colorSpace = value & 3;
    v->colorRange = (value >> 2) & 0xff;
  }
  v->frameCount = st->nb_frames;

  if (v->codecId == kVideoCodecPng || v->codecId == kVideoCodecMjpeg) {
    if (v->duration <= 0) {
      DECODER_LOG(kZelLogWarn, kLogTag, "fix image duration:%ld", static_cast<long>(v->duration));
      // A still picture may have no length of its own; 30000 us gives it a non-zero one.
      v->duration = 30000;
    }
  } else if (v->codecId == kVideoCodecGif) {
    int64_t sum = 0, count = 0;
    bool found = false;
    // A GIF's length and frame count come from adding up its packets, so the first open of a file
    // reads it to the end; later ones are answered from the cache.
    ScanDuration(st->index, &sum, &count, true, &found);
    v->duration = sum;
    v->frameCount = count;
    if (v->duration <= 0) {
      DECODER_LOG(kZelLogWarn, kLogTag, "fix gif duration:%ld", static_cast<long>(v->duration));
      v->duration = 30000;
    }
  }
}

void FFmpegDemuxer::FillAudioInfo(AVStream* st, AudioStreamInfo* a) {
  const AVCodecParameters* par = st->codecpar;
  a->sampleRate = par->sample_rate;
  a->channel = par->ch_layout.nb_channels;
  a->sampleFormat = FromAVSampleFormat(par->format);
  a->codecId = AudioCodecOf(par->codec_id);
  a->codecName = AudioCodecName(a->codecId);
  a->frameCount = st->nb_frames;
  a->profile = par->profile;
  if (st->duration != AV_NOPTS_VALUE && st->duration >= 0) {
    a->duration = ToMicros(st->duration, st->time_base);
  } else if (format_->duration != AV_NOPTS_VALUE && format_->duration >= 0) {
    DECODER_LOG(kZelLogWarn, kLogTag, "occur video dur %ld using file dur %ld instread.",
                static_cast<long>(st->duration), static_cast<long>(format_->duration));
    a->duration = format_->duration;
  } else {
    DECODER_LOG(kZelLogError, kLogTag, "occur video dur %ld file dur %ld", static_cast<long>(st->duration),
                static_cast<long>(format_->duration));
    a->duration = 0;
  }
  // Without a video stream to go by, the length of an AAC file is taken from its packets. The scan
  // runs only when scanAacDuration is set, but a cached result is used either way; otherwise the
  // duration set above stays.
  if (video_index_ < 0 && a->codecId == kAudioCodecAac) {
    int64_t sum = 0, count = 0;
    bool found = false;
    ScanDuration(st->index, &sum, &count, scanAacDuration, &found);
    if (found) a->duration = sum;
  }
}

// Adds up the packet durations of one stream, first looking for an earlier result in the cache. A
// hit leaves the read position alone, while a scan reads the whole file and then seeks back to the
// start. When scanning is not allowed and nothing is cached, the outputs are left untouched, so
// callers must set them beforehand.
void FFmpegDemuxer::ScanDuration(int32_t stream_index, int64_t* sum, int64_t* count, bool scan_allowed,
                                 bool* found) {
  DurationKey key = KeyOf(format_->url);
  {
    MutexLock lock(&g_cache_mutex);
    auto it = Cache().find(key);
    if (it != Cache().end()) {
      *sum = it->second.sum_us;
      *count = it->second.count;
      *found = true;
      return;
    }
  }
  if (!scan_allowed) return;
  AVStream* st = format_->streams[stream_index];
  AVPacket* pkt = av_packet_alloc();
  int64_t total = 0, n = 0;
  while (pkt && av_read_frame(format_, pkt) >= 0) {
    if (pkt->stream_index == stream_index) {
      total += ToMicros(pkt->duration, st->time_base);
      ++n;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  {
    // The lock is not held during the scan, so a long file does not stall other demuxers. Two of
    // them may scan the same file at once, and the later result replaces the earlier.
    MutexLock lock(&g_cache_mutex);
    Cache()[key] = DurationEntry{total, n};
  }
  *sum = total;
  *count = n;
  *found = true;
  if (av_seek_frame(format_, stream_index, 0, AVSEEK_FLAG_BACKWARD) < 0)
    DECODER_LOG(kZelLogError, kLogTag, "seek to head failed");
}

// Wraps a block in an audio or video packet and records how far its stream has got. Times and
// flags come from packet_, so for a sample packet_ must still hold the data the block was made
// from.
MediaPacket* FFmpegDemuxer::BuildPacket(int32_t stream_index, int32_t type, uint8_t* block, uint32_t size,
                                        bool config) {
  AVStream* st = format_->streams[stream_index];
  MediaPacket* out;
  if (stream_index == audio_index_) {
    auto* p = new AudioPacket(block, size, info_.audio.codecId);
    out = p;
  } else {
    auto* p = new VideoPacket(block, size, info_.video.codecId);
    p->nalFormat = outputMode;
    out = p;
  }
  out->type = type;
  // A configuration packet has no time of its own; packet_ may at that moment hold the sample that
  // follows it, whose times must not be copied here.
  if (!config) {
    out->mPts = ToMicros(packet_->pts, st->time_base);
    out->mDts = ToMicros(packet_->dts, st->time_base);
    out->mDuration = ToMicros(packet_->duration, st->time_base);
    out->discard = (packet_->flags & AV_PKT_FLAG_DISCARD) != 0;
  }
  if (stream_index == audio_index_) {
    last_audio_pts_ = out->mPts;
    if (!config) audio_end_ = std::max(audio_end_, out->mPts + out->mDuration);
  } else if (type != (kPacketVideo | kPacketConfig)) {
    last_video_pts_ = out->mPts;
    // A running maximum, because packets come in decoding order. With 40 ms frames shown at 0,
    // 120, 40 and 80 ms, the end stays at 160 ms although the last packet ends at 120.
    video_end_ = std::max(video_end_, out->mPts + out->mDuration);
  }
  return out;
}

// Makes a packet from codec configuration, rewritten with start codes when that mode is on and the
// codec is H.264 or HEVC. Empty configuration still gives a packet, of size 0.
MediaPacket* FFmpegDemuxer::ConfigPacket(int32_t stream_index, int32_t type, const uint8_t* data, int32_t size) {
  uint8_t* block = nullptr;
  int32_t out_size = size;
  const int32_t codec = info_.video.codecId;
  if (stream_index == video_index_ && outputMode == kNalFormatStartCode &&
      (codec == kVideoCodecH264 || codec == kVideoCodecHevc) && size > 0) {
    H2645NalUnit nal;
    uint8_t* annexb = nullptr;
    if (nal.Parse(data, size, codec, kH2645FormatLengthPrefixed, true) == 0) {
      nal.ToAnnexB(&annexb, &out_size);
      // The converted bytes are copied once more because packets are built on NewBlock's padded
      // blocks, while this buffer comes from new[].
      block = NewBlock(annexb, out_size);
      delete[] annexb;
    }
  }
  // Reached when no conversion was wanted or the data could not be parsed; the bytes then go out
  // as stored.
  if (!block) {
    out_size = size;
    block = NewBlock(data, size);
  }
  if (!block) return nullptr;
  return BuildPacket(stream_index, type, block, static_cast<uint32_t>(out_size), true);
}

MediaPacket* FFmpegDemuxer::DeliverData(int32_t stream_index, int32_t type) {
  uint8_t* block = NewBlock(packet_->data, packet_->size);
  if (!block) return nullptr;
  // The prefixes are overwritten inside the copy, so the payload keeps its size and FFmpeg's own
  // buffer is not changed.
  if (stream_index == video_index_ && outputMode == kNalFormatStartCode) {
    ConvertLengthPrefixToStartCode(block, packet_->size);
  }
  return BuildPacket(stream_index, type, block, static_cast<uint32_t>(packet_->size), false);
}

// The file gave out: a clean end only when it is the end of the file and every delivered stream
// got as far as its index said. A reader that skips samples it cannot reach (an index pointing
// past the end of the file) also ends "cleanly", a stream short.
int32_t FFmpegDemuxer::EndError(int read) {
  if (read != AVERROR_EOF) {
    DECODER_LOG(kZelLogError, kLogTag, "read failed, ff ret %d:%s", read, ErrorText(read).c_str());
    return kDemuxErrorRead;
  }
  // Index durations and the last packet's end differ by rounding and edit lists, not by this much.
  constexpr int64_t kShortUs = 200000;
  // A stream is judged only if it has an index, was asked for and delivered something. With an
  // indexed duration of 10 s, a last end of 9.9 s passes as rounding, while 9.7 s is reported as a
  // read error.
  const bool video = video_indexed_ && (streamMask & kPacketVideo) && video_end_ != INT64_MIN &&
                     video_end_ < info_.video.duration - kShortUs;
  const bool audio = audio_indexed_ && (streamMask & kPacketAudio) && audio_end_ != INT64_MIN &&
                     audio_end_ < info_.audio.duration - kShortUs;
  if (!video && !audio) return 0;
  DECODER_LOG(kZelLogError, kLogTag, "%s ended at %ld of %ld us", video ? "video" : "audio",
              static_cast<long>(video ? video_end_ : audio_end_),
              static_cast<long>(video ? info_.video.duration : info_.audio.duration));
  return kDemuxErrorRead;
}

int32_t FFmpegDemuxer::GetReadError() {
  // Set when ReadPacket reaches the end or fails, and cleared by Open and by a Seek that moves.
  MutexLock lock(&mutex_);
  return read_error_;
}

MediaPacket* FFmpegDemuxer::ReadPacket() {
  if (!format_) {
    DECODER_LOG(kZelLogError, kLogTag, "widthout init");
    return nullptr;
  }
  MutexLock lock(&mutex_);
  // The previous call returned new configuration in place of this sample, so it goes out now,
  // before anything else is read.
  if (holding_packet_) {
    holding_packet_ = false;
    MediaPacket* p = DeliverData(packet_->stream_index, held_type_);
    av_packet_unref(packet_);
    return p;
  }
  // Each stage is marked done before its packet is returned, so each call gives one packet and the
  // next goes on from there. Seek does not reset the stage: this configuration is sent once per
  // Open.
  if (config_stage_ == 0) {
    config_stage_ = 1;
    if (video_index_ >= 0 && (streamMask & 9)) {
      const AVCodecParameters* par = format_->streams[video_index_]->codecpar;
      return ConfigPacket(video_index_, kPacketVideo | kPacketConfig, par->extradata, par->extradata_size);
    }
  }
  if (config_stage_ == 1) {
    config_stage_ = 2;
    if (audio_index_ >= 0 && (streamMask & 10)) {
      const AVCodecParameters* par = format_->streams[audio_index_]->codecpar;
      return ConfigPacket(audio_index_, kPacketAudio | kPacketConfig, par->extradata, par->extradata_size);
    }
  }
  for (;;) {
    // av_read_frame overwrites the packet without releasing it, so a packet skipped by "continue"
    // has to be let go here first.
    av_packet_unref(packet_);
    const int read = av_read_frame(format_, packet_);
    if (read < 0) {
      // Set at a normal end too: Seek must then really move, even for a target its shortcut would
      // otherwise accept.
      read_failed_ = true;
      read_error_ = EndError(read);
      return nullptr;
    }
    const int32_t index = packet_->stream_index;
    int32_t type;
    if (index == video_index_ && video_index_ >= 0) {
      if (capture_first_pts_) {
        captured_pts_ = packet_->pts;
        capture_first_pts_ = false;
      }
      // After a seek in HEVC, frames shown before the first one read may depend on frames from
      // before the seek point, so they are dropped. If the first packet has pts 5000, later ones
      // with 3000 and 4000 are skipped and 7000 is delivered.
      if (info_.video.codecId == kVideoCodecHevc && captured_pts_ >= 0 && packet_->pts != AV_NOPTS_VALUE &&
          packet_->pts < captured_pts_) {
        continue;
      }
      // Counted before the mask is applied, so packets the caller did not ask for are included.
      ++video_packet_count_;
      type = (packet_->flags & AV_PKT_FLAG_KEY) ? (kPacketVideo | kPacketKeyFrame) : kPacketVideo;
    } else if (index == audio_index_ && audio_index_ >= 0) {
      const AVCodecParameters* par = format_->streams[index]->codecpar;
      // An audio packet that merely repeats the codec configuration byte for byte holds no sound
      // and is skipped.
      if (par->extradata_size > 0 && packet_->size == par->extradata_size &&
          memcmp(packet_->data, par->extradata, par->extradata_size) == 0) {
        continue;
      }
      ++audio_packet_count_;
      type = (packet_->flags & AV_PKT_FLAG_KEY) ? (kPacketAudio | kPacketKeyFrame) : kPacketAudio;
    } else {
      continue;
    }
    if ((streamMask & type) == 0) continue;
    if (packet_->side_data_elems > 0 && packet_->side_data[0].type == AV_PKT_DATA_NEW_EXTRADATA) {
      const AVPacketSideData& sd = packet_->side_data[0];
      MediaPacket* config =
          ConfigPacket(index, (index == video_index_ ? kPacketVideo : kPacketAudio) | kPacketConfig, sd.data,
                       static_cast<int32_t>(sd.size));
      if (config) {
        // The decoder needs the new configuration before the sample that came with it. packet_ is
        // therefore not released, and the next call delivers it with the type saved here.
        holding_packet_ = true;
        held_type_ = type;
      }
      return config;
    }
    MediaPacket* p = DeliverData(index, type);
    av_packet_unref(packet_);
    return p;
  }
}

// Moves to the key frame at or before time_us, unless reading on from the current position gets
// there without passing a later key frame.
int32_t FFmpegDemuxer::Seek(int64_t time_us, bool video, bool hevc_idr_check) {
  if (time_us < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "seek_ts %ldfailed to seek", static_cast<long>(time_us));
    return -1;
  }
  MutexLock lock(&mutex_);
  const int32_t index = video ? video_index_ : audio_index_;
  if (!format_ || index < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "stream index wrong. maybe not have %d streams ", video ? 1 : 0);
    return -1;
  }
  AVStream* st = format_->streams[index];
  const int64_t duration = video ? info_.video.duration : info_.audio.duration;
  int64_t target = FromMicros(std::min(time_us, duration), st->time_base);
  int64_t current = FromMicros(video ? last_video_pts_ : last_audio_pts_, st->time_base);
  // Without the backward flag the search finds the first entry at or after the time; with it, and
  // without "any", the last key frame at or before it.
  int cur = av_index_search_timestamp(st, current, AVSEEK_FLAG_ANY);
  int key = av_index_search_timestamp(st, target, AVSEEK_FLAG_BACKWARD);
  int tgt = av_index_search_timestamp(st, target, AVSEEK_FLAG_ANY);
  // With key frames at entries 0, 30 and 60 and the reader at 40, a target of 45 needs no seek,
  // since decoding forward reaches it. A target of 65 does, because starting at 60 is shorter. A
  // held packet or an ended read also forces the move.
  if (video && cur >= 0 && key >= 0 && tgt >= 0 && key <= cur && tgt > cur && !holding_packet_ && !read_failed_) {
    return 0;
  }

  int ret = av_seek_frame(format_, index, target, AVSEEK_FLAG_BACKWARD);
  if (ret < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "seek %ld failed,stream_index %d, ret %d", static_cast<long>(target), index,
                ret);
    return -1;
  }
  read_failed_ = false;
  read_error_ = 0;
  if (hevc_idr_check && info_.video.codecId == kVideoCodecHevc && (streamMask & kPacketVideo) && video_index_ >= 0) {
    AVPacket* pkt = av_packet_alloc();
    int read = -1;
    // Passes over other streams' packets to find the first video packet at the new position, which
    // decides whether the seek point will do.
    while (pkt && (read = av_read_frame(format_, pkt)) >= 0 && pkt->stream_index != video_index_) {
      av_packet_unref(pkt);
    }
    if (read < 0) {
      av_packet_free(&pkt);
      return -1;
    }
    H2645NalUnit nal;
    bool idr = false;
    if (nal.Parse(pkt->data, pkt->size, kH2645CodecHevc, kH2645FormatLengthPrefixed, false) == 0) {
      // NAL types 19 and 20 are the two HEVC IDR kinds. Other key pictures may be followed by
      // frames that refer further back.
      for (const NalRecord& r : nal.Units()) idr |= (r.type == 19 || r.type == 20);
    }
    // Aims two frames before the packet just read, so the backward seek lands on an earlier key
    // frame: dts 9000 with duration 3000 gives 3000.
    if (!idr) target = pkt->dts - 2 * pkt->duration;
    av_packet_free(&pkt);
    // Needed even when an IDR was found and the target is unchanged, because the check has already
    // read past the packet.
    if (av_seek_frame(format_, video_index_, target, AVSEEK_FLAG_BACKWARD) < 0) {
      DECODER_LOG(kZelLogError, kLogTag, "seek %ld failed,stream_index %d", static_cast<long>(target), video_index_);
      return -1;
    }
  }
  if (video) {
    // The count continues from the target's index entry, and ReadPacket is told to note the first
    // video pts anew. A held sample belongs to the old position and is dropped.
    video_packet_count_ = tgt;
    capture_first_pts_ = true;
    if (holding_packet_) {
      holding_packet_ = false;
      av_packet_unref(packet_);
    }
  } else {
    audio_packet_count_ = tgt;
  }
  return 1;
}

// Finds a key frame at least range_us before pts_us, or the first index entry if there is none.
// With entries every 40 ms, key frames at 0 and 1000 ms, a time of 1500 ms and a range of 200 ms,
// the search stops at 1480, steps back to 1280 and returns 1000 ms.
int64_t FFmpegDemuxer::GetKeyFramePts(int64_t pts_us, int64_t range_us) {
  AVStream* st = (format_ && video_index_ >= 0) ? format_->streams[video_index_] : nullptr;
  const int count = IndexCount(st);
  if (count <= 0) {
    DECODER_LOG(kZelLogError, kLogTag, "without init demuxer");
    return -1;
  }
  const int64_t e = FromMicros(pts_us, st->time_base);
  const int64_t d = FromMicros(range_us, st->time_base);
  int lo = 0, hi = count;
  // lo stays at an entry not later than the time, or at 0 if all are later, and hi at one that is
  // later or past the end. Stopping when they are neighbours keeps mid strictly between them, so
  // the loop ends.
  while (lo < hi - 1) {
    int mid = (lo + hi) / 2;
    int64_t ts = avformat_index_get_entry(st, mid)->timestamp;
    if (ts == e) {
      lo = mid;
      break;
    }
    if (ts > e) hi = mid; else lo = mid;
  }
  int i = lo;
  int64_t distance = 0;
  while (distance < d && i > 0) {
    --i;
    distance = e - avformat_index_get_entry(st, i)->timestamp;
  }
  int chosen = 0;
  for (int j = i; j >= 1; --j) {
    int flags = avformat_index_get_entry(st, j)->flags;
    // Entries that FFmpeg marks to be discarded are passed over even when they are key frames.
    // Entry 0 is not tested, as it is the fallback.
    if ((flags & (AVINDEX_KEYFRAME | AVINDEX_DISCARD_FRAME)) == AVINDEX_KEYFRAME) {
      chosen = j;
      break;
    }
  }
  return ToMicros(avformat_index_get_entry(st, chosen)->timestamp, st->time_base);
}

// Gives the longest distance between key frames, counted in index entries. Without an index the
// whole stream counts as one group.
int32_t FFmpegDemuxer::GetMaxGopSize() {
  if (!format_ || video_index_ < 0) return 0;
  AVStream* st = format_->streams[video_index_];
  const int count = IndexCount(st);
  if (count <= 0) return static_cast<int32_t>(info_.video.frameCount);
  int64_t max = 0, last = 0;
  for (int j = 0; j < count; ++j) {
    if (avformat_index_get_entry(st, j)->flags & AVINDEX_KEYFRAME) {
      max = std::max<int64_t>(max, j - last);
      last = j;
    }
  }
  // The stretch after the last key frame counts as well: key frames at 0, 12 and 30 of 50 entries
  // give gaps of 12, 18 and 20, so the result is 20.
  max = std::max<int64_t>(max, count - last);
  return max == 0 ? INT32_MAX : static_cast<int32_t>(max);
}

int32_t FFmpegDemuxer::GetStreamCount() { return format_ ? static_cast<int32_t>(format_->nb_streams) : 0; }

int32_t FFmpegDemuxer::GetStreamInfoByIndex(int32_t index, IndexedStreamInfo* out) {
  // A closed demuxer has a stream count of 0, so this test also keeps format_ from being used when
  // it is null.
  if (index < 0 || index >= GetStreamCount() || !out) return -1;
  AVStream* st = format_->streams[index];
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    // Only the streams chosen by Open are described: another video stream gives -2 and another
    // audio stream -3. Streams of other kinds return 0 with both filled flags unchanged.
    if (index != video_index_) return -2;
    out->videoFilled = true;
    FillVideoInfo(st, &out->video);
  } else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    if (index != audio_index_) return -3;
    out->audioFilled = true;
    FillAudioInfo(st, &out->audio);
  }
  return 0;
}

int64_t FFmpegDemuxer::GetVideoDuration() {
  if (!format_ || video_index_ < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "without init demuxer");
    return -1;
  }
  return info_.video.duration;
}

int32_t FFmpegDemuxer::GetVideoBitDepth() {
  if (!format_ || video_index_ < 0) return 0;
  const AVCodecParameters* par = format_->streams[video_index_]->codecpar;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
  // The pixel format is the first source: a 10-bit YUV format reports 10. If it is unknown, the
  // raw sample size is used, and 0 means neither is known.
  if (desc && desc->nb_components > 0) return desc->comp[0].depth;
  return par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : 0;
}

int64_t FFmpegDemuxer::GetAudioDuration() {
  if (!format_ || audio_index_ < 0) {
    DECODER_LOG(kZelLogError, kLogTag, "without init demuxer");
    return -1;
  }
  return info_.audio.duration;
}

void FFmpegDemuxer::Close() {
  MutexLock lock(&mutex_);
  // May be called repeatedly or without an open file. packet_ is emptied but kept, so the same
  // object can open another file, and the -1 indices make the stream queries report that nothing
  // is open.
  if (format_) avformat_close_input(&format_);
  format_ = nullptr;
  holding_packet_ = false;
  if (packet_) av_packet_unref(packet_);
  video_index_ = -1;
  audio_index_ = -1;
}
