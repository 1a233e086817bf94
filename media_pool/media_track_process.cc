/*
 * Turns frame requests for one track into demuxed packets, decoded frames and answers to a
 * receiver. RequestFrame answers from the cache or queues the request. DecodeStep, run repeatedly
 * by the pool, serves the oldest waiting request by seeking or feeding packets, and OnDecodedFrame
 * stores the pictures and answers what waits. track_mutex_ guards the queue, the play position and
 * the task list; methods ending in Locked expect it held. decode_state_ gates feeding: 0 feeds, 1
 * drains, 2 flushes, 3 is suspended.
 */
#include "media_pool/media_track_process.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/demuxer/multi_file_demuxer.h"
#include "decoder/media_packet.h"
#include "media_pool/media_pool_log.h"

constexpr char kLogTag[] = "media_pool";

namespace {
// A track is prepared this long before its timeline start.
constexpr int64_t kPrepareAheadUs = 800000;
// An exact request seeks this much earlier so the decoder reaches the exact frame.
constexpr int64_t kExactSeekBackUs = 100000;
}  // namespace

MediaTrackProcess::MediaTrackProcess(const TrackDef& track, int32_t memory_limit,
                                     MicroCoreHandler* micro_core, int32_t id,
                                     const std::string& name, const std::string& short_name)
    : TarzoPlugin(micro_core, id, name, short_name, 2), track_(track), memory_limit_(memory_limit) {
  // OpenDemuxer makes the same test on mNames to choose between OpenFirst and Open, so the two
  // must stay in step.
  if (track_.mNames.empty()) {
    demuxer_ = std::make_unique<FFmpegDemuxer>();
  } else {
    demuxer_ = std::make_unique<MultiFileDemuxer>();
  }
}

MediaTrackProcess::~MediaTrackProcess() = default;

int32_t MediaTrackProcess::OpenDemuxer() {
  int32_t ret;
  if (!track_.mNames.empty()) {
    ret = demuxer_->OpenFirst(std::vector<std::string>(track_.mNames.begin(), track_.mNames.end()));
  } else {
    ret = demuxer_->Open(track_.mName);
  }
  // Set on every open, because SeekTo also comes through here when it reopens an image.
  demuxer_->SetStreamMask(holder_ ? holder_->MediaType() : media_type_);
  return ret;
}

// Opens the file, creates the decoder, builds the task list and caches, and places the demuxer at
// the first wanted position. Any failure returns before inited_ is set, so ProcessTracks tries the
// whole sequence again on a later step.
int32_t MediaTrackProcess::InitTrack() {
  int32_t ret = OpenDemuxer();
  if (ret != 0) {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "tp%d id%d error init demuxer failed:%d path:%s", media_type_,
                   track_.mTrackId, ret, track_.mName.c_str());
    return ret;
  }
  info_ = demuxer_->GetStreamInfo();
  read_error_reported_ = false;
  need_decoder_ = true;
  is_still_image_ = false;
  is_animated_image_ = false;
  if (media_type_ == 1) {
    switch (info_.video.codecId) {
      // An unknown codec is no error here: the track initialises without a decoder, and DecodeStep
      // then answers its requests with empty frames.
      case kVideoCodecUnknown: need_decoder_ = false; break;
      case kVideoCodecPng: is_still_image_ = true; break;
      case kVideoCodecGif: is_animated_image_ = true; break;
      case kVideoCodecMjpeg:
        // Motion JPEG covers both cases: one frame is a still image, two or more an animated one.
        if (info_.video.frameCount >= 2) is_animated_image_ = true; else is_still_image_ = true;
        break;
      default: break;
    }
    stream_duration_ = info_.video.duration;
  } else {
    if (info_.audio.codecId == kAudioCodecUnknown) need_decoder_ = false;
    stream_duration_ = info_.audio.duration;
  }
  info_.video.outputTextureId = 0;
  if (need_decoder_ && holder_) {
    ret = holder_->CreateDecoder(info_, track_.mTrackId);
    if (ret != 0) {
      MEDIA_POOL_LOG(kZelLogError, kLogTag, "tp%d id%d error init decoder failed:%d", media_type_, track_.mTrackId,
                     ret);
      return ret;
    }
  }
  if (holder_) holder_->SetDecoderLimits(queue_low_water_, queue_high_water_);
  std::vector<GopTask> tasks;
  {
    MutexLock lock(&track_mutex_);
    ret = gop_tasks_.Build(track_);
    tasks = gop_tasks_.Tasks();
  }
  if (ret != 0) {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "tp%d id%d error init decodeTask failed:%d", media_type_, track_.mTrackId,
                   ret);
    return ret;
  }
  const int32_t mode = IsImage() ? kFrameCacheImage : (media_type_ == 1 ? kFrameCacheVideo : kFrameCacheAudio);
  ret = frame_cache_.Create(tasks, mode, info_);
  if (ret != 0) {
    MEDIA_POOL_LOG(kZelLogError, kLogTag, "tp%d id%d error create cache failed:%d", media_type_, track_.mTrackId, ret);
    return ret;
  }
  if (!tasks.empty()) {
    const GopTask& first = tasks.front();
    current_request_.part = first.partBegin;
    current_request_.forward = first.forward;
    // ptsEnd is exclusive, so a reversed task from 2000000 to 3000000 starts at 2999999.
    current_request_.pts = first.forward ? first.ptsBegin : first.ptsEnd - 1;
  }
  // A request that was queued before initialisation takes the place of the default start.
  current_request_ = PeekRequest();
  int64_t seek_time = 0;
  {
    MutexLock lock(&track_mutex_);
    play_position_ = current_request_;
    gop_tasks_.Seek(current_request_.part, current_request_.pts, &seek_time);
  }
  // The demuxer was just opened and stands at the beginning, so position 0 needs no seek.
  if (seek_time >= 1 && !IsImage()) demuxer_->Seek(seek_time, media_type_ == 1, NeedsIdrCheck(seek_time));
  inited_ = true;
  return 0;
}

void MediaTrackProcess::Release() {
  if (!inited_) return;
  // Cleared first: a frame that a decoder still hands over during the teardown is then thrown away
  // by OnDecodedFrame instead of staying in the cache.
  inited_ = false;
  {
    MutexLock lock(&track_mutex_);
    gop_tasks_.Reset();
  }
  FlushPending();
  frame_cache_.ClearAll();
  if (need_decoder_ && holder_) {
    holder_->DestroyDecoder();
    decoder_fed_.store(false, std::memory_order_release);
  }
  demuxer_->Close();
  frame_cache_.DestroyAll();
  current_request_.pts = 0;
  current_request_.part = 0;
  MutexLock lock(&track_mutex_);
  play_position_.part = -1;
  play_position_.pts = -1;
}

// Returns the frame when the cache can settle the request at once, which includes settling it with
// no frame. Null is also returned when the request was queued; its answer then comes later through
// the receiver.
std::shared_ptr<DecodedFrameMsg> MediaTrackProcess::RequestFrame(const FrameRequest& request) {
  current_request_ = request;
  current_request_.pts += track_.mSourceStartPts;
  // The source end is exclusive, so a request at or past it is moved to the last microsecond. With
  // a source of 1000000 to 3000000, a request for 2500000 becomes 3500000 and then 2999999.
  if (current_request_.pts >= track_.mSourceEndPts) current_request_.pts = track_.mSourceEndPts - 1;
  bool reachable = false;
  if (inited_) {
    MutexLock lock(&track_mutex_);
    reachable = IsReachableLocked(current_request_);
  }
  if (!reachable) {
    AddPending(current_request_);
    return nullptr;
  }
  int32_t status = kFrameNotYet;
  auto frame = frame_cache_.Lookup(current_request_.part, current_request_.pts, true,
                                   current_request_.exact, &status);
  if (status == kFrameNotYet) {
    AddPending(current_request_);
    return nullptr;
  }
  if (receiver_) receiver_->OnReceiveFrame(frame, this, request);
  return frame;
}

void MediaTrackProcess::AddPending(const FrameRequest& request) {
  MutexLock lock(&track_mutex_);
  // The set keeps an equal request from being queued twice; it and the queue must change together.
  if (pending_set_.insert(request).second) pending_queue_.push_back(request);
}

FrameRequest MediaTrackProcess::PeekRequest() {
  MutexLock lock(&track_mutex_);
  return pending_queue_.empty() ? current_request_ : pending_queue_.front();
}

int32_t MediaTrackProcess::PendingCount() {
  MutexLock lock(&track_mutex_);
  return static_cast<int32_t>(pending_queue_.size());
}

FrameRequest MediaTrackProcess::PlayPosition() {
  MutexLock lock(&track_mutex_);
  return play_position_;
}

bool MediaTrackProcess::IsReachable(const FrameRequest& request) {
  MutexLock lock(&track_mutex_);
  return IsReachableLocked(request);
}

// Tells whether a request lies ahead in play direction and within reach of the current tasks, so
// that no seek is needed. A later part is always ahead. Within one part a reversed request must
// not be later than the position: from 500000, 400000 is ahead and 600000 is not.
bool MediaTrackProcess::IsReachableLocked(const FrameRequest& r) {
  bool ahead;
  if (r.part != play_position_.part) {
    ahead = r.part > play_position_.part;
  } else {
    ahead = r.forward ? r.pts >= play_position_.pts : r.pts <= play_position_.pts;
  }
  return ahead && gop_tasks_.IsReachable(r.part, r.pts);
}

int32_t MediaTrackProcess::DecodeStep() {
  // Cleared at the start, so a request for another step comes from this step or from a drain
  // finishing after it.
  step_again_.store(false, std::memory_order_release);
  if (!need_decoder_) {
    FlushPending();
    return kDecodeStepNoDecoder;
  }
  const FrameRequest r = PeekRequest();
  bool reachable;
  {
    MutexLock lock(&track_mutex_);
    reachable = IsReachableLocked(r);
    // The position stays put for a still image, so going back to an earlier time does not look
    // like a jump behind the position and cause a seek.
    if (reachable && !is_still_image_) play_position_ = r;
  }
  if (reachable) {
    frame_cache_.SelectRead(r.part, r.pts);
  } else if (DecodeState() != 0) {
    // A drain, flush or suspension is under way, so the seek has to wait for a later step; the
    // cached frames are dropped now.
    frame_cache_.ClearAll();
  } else if (!IsReachableNear(r)) {
    if (!is_still_image_) {
      MutexLock lock(&track_mutex_);
      play_position_ = r;
    }
    SeekTo(r);
  }
  if (DecodeState() != 0) return kDecodeStepFed;
  {
    MutexLock lock(&track_mutex_);
    if (gop_tasks_.AllDone()) return kDecodeStepDone;
  }
  if (holder_ && holder_->IsDecoderBusy()) return kDecodeStepWait;
  {
    MutexLock lock(&track_mutex_);
    // A full cache stops feeding only while nobody waits. With a request in the queue decoding
    // goes on, as the wanted frame may still have to be decoded.
    if (frame_cache_.IsOverCapacity(cache_capacity_, memory_limit_) && pending_queue_.empty()) {
      return kDecodeStepWait;
    }
  }
  FeedDecoder();
  return kDecodeStepFed;
}

void MediaTrackProcess::SeekTo(const FrameRequest& request) {
  int64_t seek_time = 0;
  int32_t found;
  {
    MutexLock lock(&track_mutex_);
    found = gop_tasks_.Seek(request.part, request.pts, &seek_time);
  }
  // No task holds the requested position, so the waiting requests get empty frames instead of
  // staying in the queue.
  if (found != 0) FlushPending();
  if (IsImage()) {
    // An image goes back to its beginning by being reopened rather than by a seek.
    demuxer_->Close();
    OpenDemuxer();
  } else {
    int64_t t = seek_time;
    // Limited so the time does not drop below zero: 250000 becomes 150000, and 60000 becomes 0.
    // The cache is still given the unshifted seek time below.
    if (t >= 0 && request.exact) t -= std::min(t, kExactSeekBackUs);
    if (demuxer_->Seek(t, media_type_ == 1, NeedsIdrCheck(t)) == 1) FlushDecoder();
  }
  frame_cache_.OnSeek(request.part, seek_time);
}

void MediaTrackProcess::FlushDecoder() {
  // State 2 makes OnDecodedFrame clear whatever the decoder gives out during the flush. The
  // earlier state is put back afterwards, so a suspended track stays suspended.
  const int32_t previous = decode_state_.exchange(2, std::memory_order_acq_rel);
  if (holder_) holder_->ClearDecoder();
  decoder_fed_.store(false, std::memory_order_release);
  decode_state_.store(previous, std::memory_order_release);
}

// Sends configuration packets up to and including one ordinary packet, then moves the task
// position or ends the task. m carries the time reached. It starts at the maximum, so running out
// of packets passes any task end and finishes the task.
void MediaTrackProcess::FeedDecoder() {
  int64_t m = std::numeric_limits<int64_t>::max();
  int32_t task_index;
  {
    MutexLock lock(&track_mutex_);
    task_index = gop_tasks_.CurrentIndex();
  }
  for (;;) {
    MediaPacket* raw = demuxer_->ReadPacket();
    if (!raw) {
      // A file that gives out before its index says it ends is damaged, not finished: the
      // owner is told once, and the track then ends as it would at the end of the file.
      const int32_t error = demuxer_->GetReadError();
      if (error != 0 && !read_error_reported_) {
        read_error_reported_ = true;
        MEDIA_POOL_LOG(kZelLogError, kLogTag, "tp%d id%d error read failed:%d path:%s", media_type_,
                       track_.mTrackId, error, track_.mName.c_str());
        ReportError(error);
      }
      break;
    }
    std::shared_ptr<MediaPacket> p = MakeSharedFrame(raw, false);
    // The tag ties the packet to its task; OnDecodedFrame reads the tag of the decoded frame to
    // choose the cache to write to.
    p->mDecodeTag = task_index;
    GopTask task;
    {
      MutexLock lock(&track_mutex_);
      task = gop_tasks_.CurrentTask();
    }
    const FrameRequest r = PeekRequest();
    const int64_t end = p->mPts + p->GetDuration();
    const bool config = (p->type & kPacketConfig) != 0;
    const bool reversed = !task.forward && task.partBegin >= 0 && !IsImage();
    if (reversed && !config && std::min(p->mPts, p->mDts) >= task.ptsEnd) {
      // This packet and every later one show after the task, and the next task lies earlier
      // in the file: nothing from here on is needed.
      m = std::min(p->mPts, p->mDts);
      break;
    }
    // Frames that end before the request are decoded but not wanted. For a request at 500000, a
    // packet at 400000 lasting 33333 ends at 433333 and is marked. Packets ending in the last
    // millisecond of the stream are spared, so a request near the end can still find a picture.
    if (!config && end < r.pts && end < stream_duration_ - 1000 && task.partBegin <= r.part &&
        task.forward && !IsImage()) {
      p->discard = true;
    }
    // A reversed task also decodes the next group's key frame, for the pictures of its own
    // range coded after it, and the leading pictures of its own key frame: none of those
    // shows in its range.
    if (reversed && !config && (p->mPts < task.ptsBegin || p->mPts >= task.ptsEnd)) p->discard = true;
    // Marked packets are sent too, since later pictures may refer to them. They do not set
    // decoder_fed_, so NeedSpeedUp still reports a waiting request while nothing but marked
    // packets has gone in.
    if (holder_) holder_->SendPacket(p);
    if (!p->discard) decoder_fed_.store(true, std::memory_order_release);
    if (!config) {
      // The smaller of the two times is used because of B-frames: a picture shown after the task
      // end can be coded before one shown inside it, and the task must not end between them.
      m = std::min(p->mPts, p->mDts);
      break;
    }
  }
  int64_t next_begin = -1;
  bool drain = false;
  {
    MutexLock lock(&track_mutex_);
    const GopTask task = gop_tasks_.CurrentTask();
    if (m < task.ptsEnd) {
      gop_tasks_.SetPosition(m, false);
      if (!task.forward && media_type_ == 1 && !IsImage()) step_again_.store(true, std::memory_order_release);
      return;
    }
    // A video task ends with a drain: pictures still inside the decoder belong to it, and the
    // next task starts with a seek. Audio decoders hold nothing back.
    if (gop_tasks_.IsLastTask() || media_type_ == 1) {
      gop_tasks_.SetEndPosition();
      drain = true;
    } else {
      gop_tasks_.Next();
      next_begin = gop_tasks_.CurrentTask().ptsBegin;
    }
  }
  if (drain) {
    // Set before the drain begins, so DecodeStep feeds nothing more until FinishDecoding sets it
    // back to 0.
    decode_state_.store(1, std::memory_order_release);
    const int32_t drained = holder_ ? holder_->DrainDecoder() : 1;
    // A drain that returns 0 leaves the finishing of a video task for later; audio is finished at
    // once whatever the result.
    if (drained != 0 || media_type_ == 2) FinishDecoding();
    return;
  }
  demuxer_->Seek(next_begin, media_type_ == 1, true);
}

// Tells the demuxer seek whether to check the key frame it lands on. The answer is yes unless the
// seek goes exactly to the beginning of a reversed task that does not start at its part's own
// start. An exact request that was moved back therefore gets the check.
bool MediaTrackProcess::NeedsIdrCheck(int64_t seek_time) {
  GopTask task;
  {
    MutexLock lock(&track_mutex_);
    task = gop_tasks_.CurrentTask();
  }
  // A reversed task from its key frame's display time on needs nothing shown before that key
  // frame; at the part's own start the key frame may lie later, and an HEVC seek then steps
  // back one group for the leading pictures.
  if (task.forward || task.partBegin < 0 || seek_time != task.ptsBegin) return true;
  if (task.partBegin >= track_.GetPartCount()) return true;
  const TrackPartDef& part = track_.mParts[static_cast<size_t>(task.partBegin)];
  return seek_time == track_.mSourceStartPts + part.mOffset;
}

// Closes the drained task, answers requests that its completed cache can now settle, and moves the
// demuxer to the next task.
void MediaTrackProcess::FinishDecoding() {
  if (inited_) {
    int64_t next_begin = -1;
    {
      MutexLock lock(&track_mutex_);
      if (gop_tasks_.IsLastTask() || gop_tasks_.AllDone()) {
        frame_cache_.FinishAll();
        gop_tasks_.Next();
      } else {
        // The drain gave out the rest of this task's pictures; the next task starts at its
        // key frame.
        frame_cache_.FinishGop(gop_tasks_.CurrentIndex());
        gop_tasks_.Next();
        const GopTask next = gop_tasks_.CurrentTask();
        next_begin = next.ptsBegin;
        // The next reversed task starts at once rather than at the next loop period.
        if (!next.forward && media_type_ == 1 && !IsImage()) step_again_.store(true, std::memory_order_release);
      }
      // Comes after the caches are marked complete: a lookup that had to wait for more frames can
      // now end with a definite answer.
      ServePendingLocked();
    }
    if (next_begin >= 0) demuxer_->Seek(next_begin, media_type_ == 1, NeedsIdrCheck(next_begin));
  }
  // Stored last, after the seek, so no packet is fed from the old file position.
  decode_state_.store(0, std::memory_order_release);
}

void MediaTrackProcess::OnDecodedFrame(const std::shared_ptr<DecodedFrameMsg>& frame) {
  if (!frame || !frame->mFrame) return;
  // The low 16 bits of the tag are taken as the task index.
  const int32_t g = static_cast<uint16_t>(frame->mFrame->mDecodeTag);
  // Must come before Insert: it completes the caches before this one and makes the frame land in
  // the cache of its own task.
  if (frame_cache_.WriteIndex() != g) frame_cache_.AdvanceWrite(g);
  frame_cache_.Insert(frame);
  MutexLock lock(&track_mutex_);
  ServePendingLocked();
  if (!pending_queue_.empty()) {
    // Whatever still waits after serving sets the read position, which lets the cache drop frames
    // the oldest request has passed.
    frame_cache_.SelectRead(pending_queue_.front().part, pending_queue_.front().pts);
  }
  // A frame that arrived during a flush or after Release belongs to an old position and must not
  // stay.
  if (!inited_ || DecodeState() == 2) frame_cache_.ClearAll();
}

// Goes through the whole queue, not just its front, since frames may settle a later request first.
// Unreachable requests stay for DecodeStep to seek to. The receiver is called with track_mutex_
// held, so it must not wait for a thread that needs that mutex.
void MediaTrackProcess::ServePendingLocked() {
  for (auto it = pending_queue_.begin(); it != pending_queue_.end();) {
    if (!IsReachableLocked(*it)) {
      ++it;
      continue;
    }
    int32_t status = kFrameNotYet;
    auto frame = frame_cache_.Lookup(it->part, it->pts, receiver_ != nullptr, it->exact, &status);
    if (status == kFrameNotYet) {
      ++it;
      continue;
    }
    if (receiver_) receiver_->OnReceiveFrame(frame, this, *it);
    pending_set_.erase(*it);
    it = pending_queue_.erase(it);
  }
}

void MediaTrackProcess::FlushPending() {
  MutexLock lock(&track_mutex_);
  FlushPendingLocked();
}

void MediaTrackProcess::FlushPendingLocked() {
  for (const FrameRequest& r : pending_queue_) {
    // Every waiting request gets an answer, though without a decoded picture: silence for audio
    // and null for video.
    if (receiver_) receiver_->OnReceiveFrame(frame_cache_.EmptyFrame(), this, r);
  }
  pending_queue_.clear();
  pending_set_.clear();
}

bool MediaTrackProcess::IsActive(int64_t clock) const {
  // The end is inclusive: a track ending at 2000000 is active at 2000000 and not at 2000001,
  // unless it is clamped.
  return track_.mStartPts < clock + kPrepareAheadUs && (track_.mEndPts >= clock || track_.mClamp);
}

bool MediaTrackProcess::NeedSpeedUp() {
  if (decoder_fed_.load(std::memory_order_acquire)) return false;
  return PendingCount() > 0;
}

bool MediaTrackProcess::HasCacheRoom() { return frame_cache_.FrameCount() <= cache_low_mark_; }

void MediaTrackProcess::SetDecoderLimits(int32_t low_water, int32_t high_water) {
  queue_low_water_ = low_water;
  queue_high_water_ = high_water;
  if (holder_) holder_->SetDecoderLimits(low_water, high_water);
}

void MediaTrackProcess::SuspendDecoding() {
  if (inited_) decode_state_.store(3, std::memory_order_release);
}

void MediaTrackProcess::ResumeDecoding() {
  if (!inited_) return;
  // Runs while the state is still 3, so feeding starts again only once the demuxer stands at the
  // wanted request.
  SeekTo(PeekRequest());
  demuxer_->SetSendConfigFirst(true);
  decode_state_.store(0, std::memory_order_release);
}

// Sets how many frames may be cached from the picture size and the memory limit, between 10 and
// 15, with a low mark of about a third. An unknown size gives 0 and leaves the values as they
// were.
void MediaTrackProcess::SizeVideoCache() {
  const StreamInfo info = demuxer_->GetStreamInfo();
  const int64_t f = static_cast<int64_t>(info.video.width) * info.video.height * 3;
  if (f == -1 || f == 0 || f == 1) return;
  // Width times height times 3, halved, is the size of a 4:2:0 picture with 8 bits a sample. With
  // a limit of 157286400, 3840x2160 takes 12441600 bytes, so 12 fit and the low mark is 4;
  // 1920x1080 would allow 50 and is held to 15 and 5.
  const int64_t n = memory_limit_ / (f / 2);
  if (n <= 9) {
    cache_capacity_ = 10;
    cache_low_mark_ = 3;
  } else if (n <= 15) {
    cache_capacity_ = static_cast<int32_t>(n);
    cache_low_mark_ = static_cast<int32_t>(n / 3);
  } else {
    cache_capacity_ = 15;
    cache_low_mark_ = 5;
  }
}
