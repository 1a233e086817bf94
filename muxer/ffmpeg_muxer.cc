#include "muxer/ffmpeg_muxer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "encoder/bitstream/codec_id_map.h"
#include "muxer/muxer_log.h"

namespace {

constexpr const char* kTag = "tarzo_muxer_service";

std::string ErrorText(int res) {
  char text[64] = {0};
  av_strerror(res, text, sizeof(text));
  return text;
}

// The muxer's own PCM choice: only the four formats it can store, nothing for the rest.
AVCodecID AudioCodecId(int32_t codec, int32_t sample_format) {
  switch (codec) {
    case 1001: return AV_CODEC_ID_AAC;
    case 1002:
      switch (sample_format) {
        case 1: return AV_CODEC_ID_PCM_S16LE;
        case 2: return AV_CODEC_ID_PCM_S32LE;
        case 5: return AV_CODEC_ID_PCM_S16LE_PLANAR;
        case 6: return AV_CODEC_ID_PCM_S32LE_PLANAR;
        default: return AV_CODEC_ID_NONE;
      }
    case 1003:
      switch (sample_format) {
        case 1: return AV_CODEC_ID_PCM_S16BE;
        case 2: return AV_CODEC_ID_PCM_S32BE;
        case 5: return AV_CODEC_ID_PCM_S16BE_PLANAR;
        default: return AV_CODEC_ID_NONE;
      }
    case 1004: return AV_CODEC_ID_MP3;
    case 1005: return AV_CODEC_ID_AMR_NB;
    case 1006: return AV_CODEC_ID_AMR_WB;
    case 1007: return AV_CODEC_ID_AC3;
    case 1008: return AV_CODEC_ID_ALAC;
    default: return AV_CODEC_ID_NONE;
  }
}

// Whether path may be written as the output: nothing there yet, or a regular file (through a
// link too). The probe opens without blocking, so a FIFO without a reader, a device or a
// directory is refused here instead of stalling or being written into by the open that follows.
bool OutputPathWritable(const std::string& path, bool* created) {
  struct stat st;
  const bool existed = stat(path.c_str(), &st) == 0;
  if (existed && !S_ISREG(st.st_mode)) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  // Left to the real open to fail and say why.
  if (fd < 0) return !existed;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  *created = !existed;
  return regular;
}

// Every missing directory of the path's directory part, from the top, mode 0755.
bool MakeParentDirectories(const std::string& path) {
  const size_t last = path.rfind('/');
  if (last == std::string::npos || last == 0) return true;
  struct stat st;
  if (stat(path.substr(0, last).c_str(), &st) == 0) return true;
  for (size_t i = 1; i <= last; ++i) {
    if (path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (stat(prefix.c_str(), &st) == 0) continue;
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

int SetExtradata(AVCodecParameters* par, MediaPacket* packet) {
  av_freep(&par->extradata);
  par->extradata_size = 0;
  const uint32_t size = packet->DataSize();
  if (size == 0 || !packet->Data()) return 0;
  par->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return AVERROR(ENOMEM);
  memcpy(par->extradata, packet->Data(), size);
  par->extradata_size = static_cast<int>(size);
  return 0;
}

}  // namespace

FFmpegMuxer::FFmpegMuxer() = default;

FFmpegMuxer::~FFmpegMuxer() {
  // Whatever Close did not get to: references and FFmpeg's own objects, never the file's end.
  for (MediaPacket* p : pending_) p->Release();
  for (MediaPacket* p : audio_queue_) p->Release();
  if (held_video_) held_video_->Release();
  av_packet_free(&out_packet_);
  if (context_) {
    UnwrapIo();
    if (!(context_->oformat->flags & AVFMT_NOFILE)) avio_closep(&context_->pb);
    avformat_free_context(context_);
  }
}

void FFmpegMuxer::SetObservers(WriteObserver write, SeekObserver seek) {
  RecursiveMutexLock lock(&mutex_);
  write_observer_ = std::move(write);
  seek_observer_ = std::move(seek);
}

std::string FFmpegMuxer::FormatNameForPath(const std::string& path) {
  if (path.size() < 4) return "mp4";
  const std::string tail = path.substr(path.size() - 3);
  if (tail == "mov") return "mov";
  if (tail == "3gp") return "3gp";
  return "mp4";
}

std::string FFmpegMuxer::CreationTimeText() {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // Zones lie within a day of UTC.
  const int offset_min = static_cast<int>(local.tm_gmtoff / 60) % (24 * 60);
  const int abs_min = offset_min < 0 ? -offset_min : offset_min;
  char text[48];
  snprintf(text, sizeof(text), "%4d%02d%02dT%02d:%02d:%02d%c%02d:%02d", local.tm_year + 1900,
           local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           offset_min < 0 ? '-' : '+', abs_min / 60, abs_min % 60);
  return text;
}

int32_t FFmpegMuxer::Open(const MuxerConfig& config) {
  RecursiveMutexLock lock(&mutex_);
  config_ = config;
  fast_start_ = config.fast_start;
  if (!opened_) {
    const int32_t ret = CreateOutput(config.path);
    if (ret != 0) return ret;
    opened_ = true;
  }
  int32_t result = 0;
  if (config_.has_video) result = DeclareVideoStream();
  if (config_.has_audio) {
    const int32_t audio = DeclareAudioStream();
    // A stream that could not be declared is a failure even when the other one worked.
    if (result == 0) result = audio;
  }
  return result;
}

int32_t FFmpegMuxer::CreateOutput(const std::string& path) {
  if (path.empty()) {
    MUXER_LOG(kZelLogError, kTag, "output file path is null");
    return kMuxErrParam;
  }
  if (!MakeParentDirectories(path)) {
    MUXER_LOG(kZelLogError, kTag, "directory creation failed.");
    return -1;
  }
  const int32_t ret = CreateOutputContext(path);
  if (ret < 0) {
    MUXER_LOG(kZelLogError, kTag, "createOutputContex failed. error %d", ret);
    return ret;
  }
  out_packet_ = av_packet_alloc();
  header_written_ = false;
  return 0;
}

int32_t FFmpegMuxer::CreateOutputContext(const std::string& path) {
  format_name_ = FormatNameForPath(path);
  const AVOutputFormat* format = av_guess_format(format_name_.c_str(), nullptr, nullptr);
  if (!format) {
    MUXER_LOG(kZelLogError, kTag, "guessFormatFromSuffix failed");
    return kMuxErrContext;
  }
  int res = avformat_alloc_output_context2(&context_, format, nullptr, path.c_str());
  if (res < 0 || !context_) {
    MUXER_LOG(kZelLogError, kTag, "avformat_alloc_output_context2 failed, res = %d : %s.", res, ErrorText(res).c_str());
    context_ = nullptr;
    return kMuxErrContext;
  }
  if (!OutputPathWritable(path, &created_output_)) {
    MUXER_LOG(kZelLogError, kTag, "output is no regular file: %s", path.c_str());
    avformat_free_context(context_);
    context_ = nullptr;
    return kMuxErrIo;
  }
  if (write_observer_) context_->interrupt_callback.opaque = this;
  res = avio_open2(&context_->pb, path.c_str(), AVIO_FLAG_WRITE, &context_->interrupt_callback, nullptr);
  if (res < 0) {
    MUXER_LOG(kZelLogError, kTag, "avio_open2 failed, res = %d : %s.", res, ErrorText(res).c_str());
    if (created_output_) unlink(path.c_str());
    created_output_ = false;
    avformat_free_context(context_);
    context_ = nullptr;
    return kMuxErrIo;
  }
  if (write_observer_) WrapIo();
  av_dict_set(&context_->metadata, "creation_time", CreationTimeText().c_str(), 0);
  context_->max_chunk_duration = -1;
  return 0;
}

// With observers the context writes through an IO of our own that tells the observers and then
// hands every call to the opened file's IO.
void FFmpegMuxer::WrapIo() {
  constexpr int kBufferBytes = 32768;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  if (!buffer) return;
  AVIOContext* outer = avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, &FFmpegMuxer::IoWrite,
                                          &FFmpegMuxer::IoSeek);
  if (!outer) {
    av_free(buffer);
    return;
  }
  outer->seekable = context_->pb->seekable;
  inner_io_ = context_->pb;
  context_->pb = outer;
}

void FFmpegMuxer::UnwrapIo() {
  if (!inner_io_ || !context_) return;
  AVIOContext* outer = context_->pb;
  // What is still buffered goes out through the observers first.
  avio_flush(outer);
  const int error = outer->error;
  av_freep(&outer->buffer);
  avio_context_free(&outer);
  context_->pb = inner_io_;
  inner_io_ = nullptr;
  if (error < 0 && context_->pb->error == 0) context_->pb->error = error;
}

int FFmpegMuxer::IoWrite(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<FFmpegMuxer*>(opaque);
  if (self->write_observer_) self->write_observer_(buf, size);
  avio_write(self->inner_io_, buf, size);
  avio_flush(self->inner_io_);
  return self->inner_io_->error < 0 ? self->inner_io_->error : size;
}

int64_t FFmpegMuxer::IoSeek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<FFmpegMuxer*>(opaque);
  if (self->seek_observer_) self->seek_observer_(offset, whence);
  if (whence == AVSEEK_SIZE) return avio_size(self->inner_io_);
  return avio_seek(self->inner_io_, offset, whence & ~AVSEEK_FORCE);
}

int32_t FFmpegMuxer::MakeVideoStream() {
  if (!context_) return kMuxErrParam;
  if (video_stream_) return 0;
  AVStream* stream = avformat_new_stream(context_, nullptr);
  if (!stream) {
    MUXER_LOG(kZelLogError, kTag, "new video stream failed.");
    return kMuxErrAddStream;
  }
  stream->time_base = AVRational{1, 1000000};
  stream->id = static_cast<int>(context_->nb_streams) - 1;
  stream->start_time = 0;
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = static_cast<AVCodecID>(ToAVCodecIdVideo(config_.video_codec));
  par->codec_tag = par->codec_id == AV_CODEC_ID_HEVC && format_name_ == "mp4" ? MKTAG('h', 'v', 'c', '1') : 0;
  par->width = config_.width;
  par->height = config_.height;
  av_dict_set_int(&stream->metadata, "rotate", config_.rotation, 0);
  // This libavformat writes the track matrix from the display matrix only. The rotation turns
  // the picture clockwise; the matrix turns it counter-clockwise by its display rotation, which
  // av_display_rotation_set gives as the negated angle: 90 writes the matrix of -90.
  if (config_.rotation % 360 != 0) {
    auto* matrix = reinterpret_cast<int32_t*>(
        av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    if (matrix) av_display_rotation_set(matrix, static_cast<double>(config_.rotation));
  }
  av_dict_set(&stream->metadata, "creation_time", CreationTimeText().c_str(), 0);
  video_stream_ = stream;
  return 0;
}

int32_t FFmpegMuxer::DeclareVideoStream() {
  if (config_.width <= 0 || config_.height <= 0) {
    MUXER_LOG(kZelLogError, kTag, "invalid video width %d or height %d.", config_.width, config_.height);
    return kMuxErrParam;
  }
  const int32_t ret = MakeVideoStream();
  if (ret < 0) MUXER_LOG(kZelLogError, kTag, "createVideoStream failed, res = %d", ret);
  return ret;
}

int32_t FFmpegMuxer::MakeAudioStream() {
  if (!context_) return kMuxErrParam;
  if (audio_stream_) return 0;
  AVStream* stream = avformat_new_stream(context_, nullptr);
  if (!stream) {
    MUXER_LOG(kZelLogError, kTag, "new audio stream failed.");
    return kMuxErrAddStream;
  }
  stream->time_base = AVRational{1, 1000000};
  stream->id = static_cast<int>(context_->nb_streams) - 1;
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  av_channel_layout_default(&par->ch_layout, config_.channels);
  par->sample_rate = config_.sample_rate;
  par->format = ToAVSampleFormat(config_.sample_format);
  par->codec_id = AudioCodecId(config_.audio_codec, config_.sample_format);
  par->frame_size = 1024;
  // MP3 keeps tag 0 in MP4 too: this libavformat refuses ".mp3" there and then writes no header
  // at all, while 0 gives the standard "mp4a" entry.
  par->codec_tag = 0;
  av_dict_set(&stream->metadata, "creation_time", CreationTimeText().c_str(), 0);
  audio_stream_ = stream;
  return 0;
}

int32_t FFmpegMuxer::DeclareAudioStream() {
  awaiting_audio_config_ = true;
  if (config_.channels < 1 || config_.sample_rate < 1) {
    MUXER_LOG(kZelLogError, kTag, "invalid audio channel %d or sample rate %d", config_.channels, config_.sample_rate);
    return kMuxErrParam;
  }
  const int32_t ret = MakeAudioStream();
  if (ret < 0) MUXER_LOG(kZelLogError, kTag, "createAudioStream failed, res %d", ret);
  return ret;
}

int32_t FFmpegMuxer::WritePacket(MediaPacket* packet) {
  RecursiveMutexLock lock(&mutex_);
  if (!opened_) {
    MUXER_LOG(kZelLogError, kTag, "already uninited.");
    return -1;
  }
  if (!packet) return 0;
  switch (packet->type) {
    case 1:
    case 5: {
      if (awaiting_audio_config_) {
        packet->AddRef();
        pending_.push_back(packet);
        return 0;
      }
      int32_t ret = 0;
      if (held_video_) {
        ret = WriteAsVideo(held_video_);
        held_video_->Release();
      }
      packet->AddRef();
      held_video_ = packet;
      if (ret == 0 && !audio_queue_.empty()) ret = WriteQueuedAudio(held_video_->mPts);
      return ret;
    }
    case 2:
    case 6:
      if (!config_.has_video) return WriteAsAudio(packet);
      packet->AddRef();
      audio_queue_.push_back(packet);
      return 0;
    case 9: {
      if (!video_stream_ && MakeVideoStream() != 0) {
        MUXER_LOG(kZelLogError, kTag, "create video stream failed.");
        return kMuxErrStream;
      }
      if (SetExtradata(video_stream_->codecpar, packet) < 0) return kMuxErrStream;
      video_stream_->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
      if (!awaiting_audio_config_) ReplayPending();
      return 0;
    }
    case 10: {
      if (!audio_stream_ && MakeAudioStream() != 0) {
        MUXER_LOG(kZelLogError, kTag, "create audio stream failed.");
        return kMuxErrStream;
      }
      if (SetExtradata(audio_stream_->codecpar, packet) < 0) return kMuxErrStream;
      audio_stream_->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
      awaiting_audio_config_ = false;
      ReplayPending();
      return 0;
    }
    default:
      MUXER_LOG(kZelLogError, kTag, "packet type not supported.");
      return 0;
  }
}

int32_t FFmpegMuxer::ReplayPending() {
  std::deque<MediaPacket*> pending;
  pending.swap(pending_);
  int32_t failed = 0;
  for (MediaPacket* p : pending) {
    const int32_t ret = WritePacket(p);
    if (ret < 0 && failed == 0) failed = ret;
    p->Release();
  }
  return failed;
}

// Audio goes in only behind a picture that starts after it: sound pushed ahead of the pictures
// would otherwise run past the part's end when it stops.
int32_t FFmpegMuxer::WriteQueuedAudio(int64_t video_pts) {
  while (!audio_queue_.empty() && audio_queue_.front()->mPts < video_pts) {
    MediaPacket* p = audio_queue_.front();
    const int32_t ret = WriteAsAudio(p);
    if (ret != 0) return ret;
    audio_queue_.pop_front();
    p->Release();
  }
  return 0;
}

int32_t FFmpegMuxer::WriteHeader() {
  AVDictionary* options = nullptr;
  if (fast_start_) av_dict_set(&options, "movflags", "faststart", 0);
  av_dict_set(&context_->metadata, "artist", "vantor-clipra", 0);
  const int res = avformat_write_header(context_, &options);
  av_dict_free(&options);
  if (res < 0) {
    MUXER_LOG(kZelLogError, kTag, "avformat_write_header failed, res = %d : %s.", res, ErrorText(res).c_str());
    return kMuxErrHeader;
  }
  header_written_ = true;
  return 0;
}

int32_t FFmpegMuxer::WriteOut(MediaPacket* packet, AVStream* stream, const char* which) {
  if (!stream) {
    MUXER_LOG(kZelLogError, kTag, "no %s.", which);
    return kMuxErrStream;
  }
  if (!header_written_) {
    const int32_t res = WriteHeader();
    if (res != 0) {
      MUXER_LOG(kZelLogError, kTag, "writeFileHeader failed, res = %d", res);
      return kMuxErrHeader;
    }
  }
  av_packet_unref(out_packet_);
  out_packet_->data = packet->Data();
  out_packet_->size = static_cast<int>(packet->DataSize());
  out_packet_->stream_index = stream->index;
  if (packet->type & 4) out_packet_->flags |= AV_PKT_FLAG_KEY;
  if (packet->discard || packet->mPts < 0) out_packet_->flags |= AV_PKT_FLAG_DISCARD;
  const AVRational from{1, 1000000};
  const AVRational to{1, stream->time_base.den};
  out_packet_->pts = av_rescale_q_rnd(packet->mPts, from, to, AV_ROUND_NEAR_INF);
  out_packet_->dts = av_rescale_q_rnd(packet->mDts, from, to, AV_ROUND_NEAR_INF);
  out_packet_->duration = av_rescale_q_rnd(packet->mDuration, from, to, AV_ROUND_NEAR_INF);
  const int res = av_interleaved_write_frame(context_, out_packet_);
  // The IO buffers: a full disk shows in its error field, not always in the result.
  if (res < 0 || (context_->pb && context_->pb->error < 0)) {
    MUXER_LOG(kZelLogError, kTag, "av_write_frame failed, res = %d : %s.", res, ErrorText(res).c_str());
    return kMuxErrWrite;
  }
  return res;
}

int32_t FFmpegMuxer::WriteAsVideo(MediaPacket* packet) { return WriteOut(packet, video_stream_, "vstream"); }

int32_t FFmpegMuxer::WriteAsAudio(MediaPacket* packet) {
  packet->mDuration = 0;
  return WriteOut(packet, audio_stream_, "astream");
}

int32_t FFmpegMuxer::Close(int64_t end_time) {
  RecursiveMutexLock lock(&mutex_);
  if (!opened_) return 0;
  int32_t result = 0;
  // Video still waiting for an audio configuration that never came goes into the file without
  // it, while the muxer is still open to take it; the missing audio is still reported.
  const bool audio_missing = awaiting_audio_config_ && !pending_.empty();
  // The writes made here for that video: a failure of theirs is the file's, not the audio's.
  int32_t written = 0;
  if (audio_missing) {
    awaiting_audio_config_ = false;
    written = ReplayPending();
  }
  opened_ = false;
  if (held_video_) {
    if (end_time > 0 && held_video_->mPts < end_time) held_video_->mDuration = end_time - held_video_->mPts;
    // A part's only picture may still be held while its audio waits in the queue: written now,
    // the header with it, rather than lost.
    if (header_written_ || video_stream_) {
      const int32_t ret = WriteAsVideo(held_video_);
      if (ret < 0 && written == 0) written = ret;
    }
    held_video_->Release();
    held_video_ = nullptr;
  }
  while (!audio_queue_.empty()) {
    MediaPacket* p = audio_queue_.front();
    audio_queue_.pop_front();
    // Sound that starts past the end would make the file longer than its pictures.
    if (end_time <= 0 || p->mPts < end_time) WriteAsAudio(p);
    p->Release();
  }
  if (audio_missing) {
    MUXER_LOG(kZelLogError, kTag, "audio configuration never arrived, video written without audio.");
    result = written;
  }
  Finish(&result);
  // The missing audio is told apart from a file that could not be written: only a file finished
  // whole reports it.
  if (audio_missing && result == 0) result = kMuxErrStream;
  return result;
}

void FFmpegMuxer::Finish(int32_t* result) {
  av_packet_free(&out_packet_);
  if (!context_) return;
  if (header_written_) {
    av_interleaved_write_frame(context_, nullptr);
    context_->start_time = 0;
    if (av_write_trailer(context_) != 0 && *result == 0) *result = kMuxErrTrailer;
  }
  UnwrapIo();
  if (!(context_->oformat->flags & AVFMT_NOFILE)) {
    const bool io_failed = context_->pb && context_->pb->error < 0;
    if ((avio_closep(&context_->pb) < 0 || io_failed) && *result == 0) *result = kMuxErrTrailer;
  }
  avformat_free_context(context_);
  context_ = nullptr;
  video_stream_ = nullptr;
  audio_stream_ = nullptr;
}
