#include "tools/file_thumbnails.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "decoder/convert/image_matrix.h"
#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "framework/frame/frame_data_def.h"
#include "tools/tools_log.h"

constexpr char kLogTag[] = "FileThumbnails";

namespace {

bool IsVideoData(int32_t type) { return type == kPacketVideo || type == (kPacketVideo | kPacketKeyFrame); }

// Pixels per first-plane row: packed formats carry several bytes per pixel.
int32_t RowPixels(int32_t line_size, int32_t pixel_format) {
  switch (pixel_format) {
    case kPixelFormatBGRA: case kPixelFormatARGB: case kPixelFormatABGR: return line_size / 4;
    case kPixelFormatBGR24: case kPixelFormatRGB24: return line_size / 3;
    default: return line_size;
  }
}

}  // namespace

ThumbnailDecoderListener::ThumbnailDecoderListener(FileThumbnails* owner) : owner_(owner) {}

ThumbnailDecoderListener::~ThumbnailDecoderListener() = default;

void ThumbnailDecoderListener::OnDecodedFrame(VideoFrame* frame) { owner_->OnFrameDecoded(frame); }

void ThumbnailDecoderListener::OnDecodedMsgHandle(int msg_id) { owner_->OnDecoderError(msg_id); }

FileThumbnails::FileThumbnails() {
  // No cut rectangle until one is set: the whole picture.
  cut_x_ = cut_y_ = cut_width_ = cut_height_ = -1;
}

FileThumbnails::~FileThumbnails() { Release(); }

int32_t FileThumbnails::Prepare(const std::string& path, ThumbnailsCallback* callback) {
  auto demuxer = std::make_unique<FFmpegDemuxer>();
  int32_t ret = demuxer->Open(path);
  if (ret != 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "Demuxer Init failed for video file[%s],return %d", path.c_str(), ret);
    return ret;
  }
  demuxer->SetStreamMask(kPacketVideo);
  const StreamInfo info = demuxer->GetStreamInfo();
  if (info.video.codecId == kVideoCodecUnknown) {
    // Nothing to decode: the open succeeded, but no stream can give a picture.
    TOOLS_LOG(kZelLogError, kLogTag, "Demuxer Init failed for video file[%s],return %d", path.c_str(),
              kDemuxErrorCheckParam);
    return kDemuxErrorCheckParam;
  }
  auto listener = std::make_unique<ThumbnailDecoderListener>(this);
  VideoDecoderConfig config;
  config.mWidth = static_cast<uint32_t>(info.video.width);
  config.mHeight = static_cast<uint32_t>(info.video.height);
  config.mCodec = info.video.codecId;
  config.mRotate = info.video.rotate;
  config.mFrameRate = 0.0f;
  config.mDisplayAspectRatio = 1.0f;
  config.mColorSpace = info.video.colorSpace;
  config.mColorRange = info.video.colorRange;
  config.mOutputTextureId = 0;
  config.mSurface = nullptr;
  config.mCodecType = kVideoDecoderFFmpeg;
  config.mThreads = 1;
  config.mOutputFormat = -1;
  config.mHFlip = false;
  config.mVFlip = false;
  config.mReportId = -1;
  VideoDecoder* decoder = createVideoDecoder(config, listener.get());
  if (!decoder) {
    TOOLS_LOG(kZelLogError, kLogTag, "Demuxer Init failed for video file[%s],return %d", path.c_str(), kVdecErrorOpen);
    return kVdecErrorOpen;
  }
  if (decoder_) {
    decoder_->Close();
    decoder_->Release();
  }
  if (demuxer_) demuxer_->Close();
  demuxer_ = std::move(demuxer);
  decoder_ = decoder;
  listener_ = std::move(listener);
  duration_ = info.video.duration;
  frame_rate_ = info.video.frameRate;
  rotate_ = info.video.rotate;
  callback_ = callback;
  return 0;
}

int32_t FileThumbnails::SetDstSize(int32_t width, int32_t height) {
  if (started_) return kThumbErrorStarted;
  if (width <= 0 || height <= 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "Invalid dst width[%d] or height[%d]", width, height);
    return kThumbErrorDstSize;
  }
  // A picture the converter cannot address or the process cannot hold is refused here; the
  // size and buffer in force stay, so the extractor keeps working.
  const int size = av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) == 0
                       ? av_image_get_buffer_size(AV_PIX_FMT_RGBA, width, height, 1)
                       : -1;
  uint8_t* buffer = size > 0 ? static_cast<uint8_t*>(calloc(static_cast<size_t>(size), 1)) : nullptr;
  if (!buffer) {
    TOOLS_LOG(kZelLogError, kLogTag, "Invalid dst width[%d] or height[%d]", width, height);
    return kThumbErrorDstSize;
  }
  free(output_);
  output_ = buffer;
  output_size_ = size;
  dst_width_ = width;
  dst_height_ = height;
  return 0;
}

void FileThumbnails::SetCutSize(int32_t mode, int32_t x, int32_t y, int32_t width, int32_t height) {
  cut_mode_ = mode;
  cut_x_ = x & ~1;
  cut_y_ = y & ~1;
  cut_width_ = width & ~1;
  cut_height_ = height & ~1;
}

int32_t FileThumbnails::SetFastMode(bool on) {
  if (started_) return kThumbErrorStarted;
  fast_mode_ = on;
  return 0;
}

void FileThumbnails::AddPicTime(const int64_t* times, int32_t count) {
  if (!times) return;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t t = times[i];
    // A time before the clip has no picture; it is answered alone, the others still are.
    if (t < 0 || (t > duration_ && duration_ <= 0)) {
      TOOLS_LOG(kZelLogError, kLogTag, "v_du time out duration,time %ld, duration %ld", static_cast<long>(t),
                static_cast<long>(duration_));
      if (callback_) callback_->OnPicError(kThumbErrorTimeOut, t, false);
      continue;
    }
    MutexLock lock(&mutex_);
    pending_.insert(t);
  }
  wake_.NotifyAll();
}

void FileThumbnails::Start() {
  // A second Start while the worker runs changes nothing.
  if (worker_.joinable() && !cancelled_) return;
  if (worker_.joinable()) worker_.join();
  cancelled_ = false;
  started_ = true;
  if (!demuxer_ || !decoder_) return;
  worker_ = std::thread(&FileThumbnails::WorkerLoop, this);
}

void FileThumbnails::Cancel() {
  if (cancelled_) return;
  {
    MutexLock lock(&mutex_);
    cancelled_ = true;
  }
  wake_.NotifyAll();
  if (worker_.joinable()) worker_.join();
  MutexLock lock(&mutex_);
  pending_.clear();
}

void FileThumbnails::Release() {
  Cancel();
  if (worker_.joinable()) worker_.join();
  free(output_);
  output_ = nullptr;
  output_size_ = 0;
  if (demuxer_) {
    demuxer_->Close();
    demuxer_.reset();
  }
  if (decoder_) {
    decoder_->Close();
    decoder_->Release();
    decoder_ = nullptr;
  }
  listener_.reset();
  started_ = false;
}

void FileThumbnails::EndProbe() {
  last_video_pts_ = duration_ - 500000;
  demuxer_->Seek(duration_, true, false);
  bool any = false;
  int64_t last = 0;
  while (!cancelled_) {
    MediaPacket* packet = demuxer_->ReadPacket();
    if (!packet) break;
    if (IsVideoData(packet->type)) {
      // Pictures come in decoding order: the last one shown is the latest of them.
      last = any ? std::max(last, packet->mPts) : packet->mPts;
      any = true;
    }
    packet->Release();
  }
  if (any) last_video_pts_ = last;
  demuxer_->SetSendConfigFirst(true);
}

void FileThumbnails::FailWorking(int32_t code) {
  std::set<int64_t> left;
  left.swap(working_);
  for (int64_t t : left) {
    if (cancelled_) return;
    if (callback_) callback_->OnPicError(code, t, false);
  }
}

void FileThumbnails::SeekFor(int64_t time) {
  int64_t at = time;
  if (at > duration_) {
    TOOLS_LOG(kZelLogWarn, kLogTag, "v_du time out duration,time %ld, duration %ld", static_cast<long>(at),
              static_cast<long>(duration_));
    at = duration_;
  }
  int32_t moved = demuxer_->Seek(at, true, false);
  if (moved == 0 && time <= last_out_) {
    // Reading on would not reach this time's picture again: its turn went by while nobody
    // asked for it. Back to the start, then to the time.
    demuxer_->Seek(0, true, false);
    moved = demuxer_->Seek(at, true, false);
    if (moved == 0) {
      moved = 1;
      at = 0;
    }
  }
  if (moved == 0) return;
  // Pictures of the earlier position still inside the decoder are not this time's.
  if (decoder_fed_) {
    decoder_->Flush();
    decoder_fed_ = false;
  }
  in_flight_.clear();
  last_out_ = at - 1;
}

bool FileThumbnails::ServeFirst() {
  const int64_t t = *working_.begin();
  SeekFor(t);
  serving_ = t;
  fast_target_ = -1;
  while (!cancelled_ && working_.count(t)) {
    MediaPacket* packet = demuxer_->ReadPacket();
    if (!packet) {
      TOOLS_LOG(kZelLogError, kLogTag, "Demuxer return null packet!");
      // The stream ended: the pictures still inside the decoder come out now.
      if (!in_flight_.empty()) decoder_->FlushCache(true);
      return !working_.count(t);
    }
    const int64_t pts = packet->mPts;
    bool feed = false;
    if (fast_mode_ && key_frames_only_ && fast_target_ < 0 && pts > 0) {
      // The packet the seek landed on serves t.
      fast_target_ = pts;
      feed = true;
    } else if (fast_target_ < 0 && IsVideoData(packet->type) && (pts >= t || pts == last_video_pts_)) {
      feed = true;
    }
    if (feed) {
      in_flight_.insert(pts);
    } else {
      packet->discard = true;
    }
    if (cancelled_) {
      packet->Release();
      return true;
    }
    const int rv = decoder_->Decode(static_cast<VideoPacket*>(packet));
    packet->Release();
    decoder_fed_ = true;
    // The software decoder answers failures here rather than through its listener.
    if (rv < 0) OnDecoderError(rv);
  }
  return true;
}

void FileThumbnails::WorkerLoop() {
  EndProbe();
  const int64_t gop = demuxer_->GetMaxGopSize();
  while (!cancelled_) {
    {
      MutexLock lock(&mutex_);
      while (!(cancelled_ || !pending_.empty())) wake_.Wait(&lock);
      if (cancelled_) return;
      working_.swap(pending_);
      pending_.clear();
    }
    if (fast_mode_ && working_.size() >= 2 && frame_rate_ > 0.0f) {
      const int64_t threshold = static_cast<int64_t>(static_cast<float>(gop * 1000000) / frame_rate_);
      for (auto it = std::next(working_.begin()); it != working_.end(); ++it) {
        if (*it - *std::prev(it) < threshold) key_frames_only_ = false;
      }
    }
    while (!working_.empty() && !cancelled_) {
      if (ServeFirst()) continue;
      if (cancelled_) return;
      if (callback_) callback_->OnError(kThumbErrorNullPacket);
      FailWorking(kThumbErrorNullPacket);
    }
  }
}

int FileThumbnails::OnFrameDecoded(VideoFrame* frame) {
  if (cancelled_ || !frame) return 0;
  if (in_flight_.empty()) {
    TOOLS_LOG(kZelLogError, kLogTag, "Thumbnail internal logic error: decoding pts set is empty");
    return 0;
  }
  // Pictures come out in display order: one that was sent in and shows before this one will
  // not come any more.
  const int64_t q = frame->mPts;
  in_flight_.erase(q);
  std::set<int64_t> lost(in_flight_.begin(), in_flight_.lower_bound(q));
  in_flight_.erase(in_flight_.begin(), in_flight_.lower_bound(q));
  // The first picture at or after a time is its picture, for every time after the previous
  // picture up to this one's; the last picture also serves every time beyond the end. In fast
  // mode the key frame the seek landed on serves the time being served.
  std::vector<int64_t> times, failed;
  if (fast_target_ >= 0) {
    if (q == fast_target_ && working_.count(serving_)) times.push_back(serving_);
  } else {
    for (auto it = working_.upper_bound(last_out_); it != working_.end(); ++it) {
      if (*it > q && q != last_video_pts_) break;
      // A picture that was sent in for this time and did not come: it cannot be decoded.
      if (lost.lower_bound(*it) != lost.end()) {
        failed.push_back(*it);
      } else {
        times.push_back(*it);
      }
    }
  }
  last_out_ = std::max(last_out_, q);
  for (int64_t t : failed) {
    working_.erase(t);
    TOOLS_LOG(kZelLogError, kLogTag, "Thumbnail picture of time %ld could not be decoded", static_cast<long>(t));
    if (callback_ && !cancelled_) callback_->OnPicError(kThumbErrorDecoder, t, false);
  }
  if (times.empty()) {
    if (!failed.empty()) wake_.NotifyAll();
    return 0;
  }
  for (int64_t t : times) working_.erase(t);
  ThumbnailDecoderListener* l = listener_.get();
  int32_t code = 0;
  const int32_t line = RowPixels(frame->mLineSize[0], frame->mPixelFormat);
  // A failed set-up holds no matrix: the next frame tries again rather than use none.
  if (!l->matrix_ || line != l->line_size_ || frame->mHeight != l->height_ || frame->mPixelFormat != l->pixel_format_) {
    l->matrix_.reset();
    const int32_t w = frame->mWidth, h = frame->mHeight;
    const int32_t x = (cut_x_ >= 0 && cut_x_ < w - 2) ? cut_x_ : 0;
    const int32_t y = (cut_y_ >= 0 && cut_y_ < h - 2) ? cut_y_ : 0;
    const int32_t cw = (cut_width_ >= 0 && cut_width_ <= w - x) ? cut_width_ : w - x;
    const int32_t ch = (cut_height_ >= 0 && cut_height_ <= h - y) ? cut_height_ : h - y;
    l->crop_[0] = x;
    l->crop_[1] = y;
    l->crop_[2] = cw;
    l->crop_[3] = ch;
    auto matrix = std::make_unique<ImageMatrix>(line, h, frame->mPixelFormat);
    matrix->SetCropRotate(rotate_, x, y, cw, ch);
    matrix->SetDstFormat(dst_width_, dst_height_, output_format_, 1);
    int rv = matrix->Init();
    if (rv != 0) {
      TOOLS_LOG(kZelLogError, kLogTag, "ImageMatrix init failed!return %d", rv);
      code = kThumbErrorMatrixInit;
    } else {
      l->matrix_ = std::move(matrix);
    }
    l->line_size_ = line;
    l->height_ = frame->mHeight;
    l->pixel_format_ = frame->mPixelFormat;
  }
  if (code == 0) {
    int rv = output_ ? l->matrix_->Convert(frame->Data(), output_) : -1;
    if (rv != 0) {
      TOOLS_LOG(kZelLogError, kLogTag, "ImageMatrix detail image failed!return %d", rv);
      code = kThumbErrorConvert;
    }
  }
  for (int64_t t : times) {
    if (cancelled_ || !callback_) break;
    if (code == 0) {
      callback_->OnPicAvailable(output_, t, dst_width_, dst_height_, output_size_);
    } else {
      callback_->OnPicError(code, t, false);
    }
  }
  wake_.NotifyAll();
  if (working_.empty() && callback_ && !cancelled_) callback_->OnComplete();
  return 0;
}

int FileThumbnails::OnDecoderError(int msg_id) {
  TOOLS_LOG(kZelLogError, kLogTag, "Thumbnail decoder error!msgId %d", msg_id);
  if (callback_ && !cancelled_) callback_->OnError(kThumbErrorDecoder);
  return 0;
}
