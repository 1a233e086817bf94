// One file track of a media pool: reads the track's file, feeds the packets to a decoder
// through a holder, keeps the decoded frames per GOP task and answers frame requests by time,
// at once when the frame is cached, otherwise when it arrives or when none will come.
// Pool thread: InitTrack, Release, RequestFrame, DecodeStep and the rest; decoder thread:
// OnDecodedFrame. Locks in order: track mutex, frame cache manager, one GOP list.
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "base/thread/mutex.h"
#include "decoder/demuxer/demuxer.h"
#include "framework/core/tarzo_plugin.h"
#include "framework/frame/track_def.h"
#include "media_pool/decode_gop_task_manager.h"
#include "media_pool/decoded_frame_cache.h"

class MediaPacket;
class MediaTrackProcess;

struct FrameRequest {
  int32_t part = -1;
  int64_t pts = -1;  // part-relative from the pool; file time inside the track process
  bool forward = true;
  int64_t tag = -1;
  bool exact = false;
  // Plugin id of whoever asked, so the answer goes back to it; -1 when not known.
  int32_t requester = -1;

  // Equal part and pts from the same requester: the same request. Two requesters asking for
  // the same time each get their answer.
  bool operator<(const FrameRequest& o) const {
    return std::tie(part, pts, requester) < std::tie(o.part, o.pts, o.requester);
  }
};

// Where a track process's answers go (the pool).
class TrackFrameReceiver {
 public:
  virtual ~TrackFrameReceiver() = default;
  // frame is empty for a video request that gets no frame.
  virtual void OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess* track,
                              const FrameRequest& request) = 0;
};

// Owns the decoder of a track.
class DecoderHolder {
 public:
  virtual ~DecoderHolder() = default;
  // 1 video, 2 audio: also the demuxer's stream mask.
  virtual int32_t MediaType() const = 0;
  virtual int32_t CreateDecoder(const StreamInfo& info, int32_t source_id) = 0;
  virtual void DestroyDecoder() = 0;
  virtual void SendPacket(const std::shared_ptr<MediaPacket>& packet) = 0;
  // Too many packets wait on the decoder side.
  virtual bool IsDecoderBusy() = 0;
  // Non-zero: nothing to drain. 0: a drain started (video: its reply comes later; audio: done).
  virtual int32_t DrainDecoder() = 0;
  virtual void ClearDecoder() = 0;
  virtual void SetDecoderLimits(int32_t low_water, int32_t high_water) = 0;
};

// Results of DecodeStep.
enum DecodeStepResult : int32_t {
  kDecodeStepFed = 0,
  kDecodeStepDone = 2,
  kDecodeStepNoDecoder = 3,
  kDecodeStepWait = 4,
};

class MediaTrackProcess : public TarzoPlugin {
 public:
  MediaTrackProcess(const TrackDef& track, int32_t memory_limit, MicroCoreHandler* micro_core,
                    int32_t id, const std::string& name, const std::string& short_name);
  ~MediaTrackProcess() override;

  // The pool's error message with the code, to the owner.
  virtual void ReportError(int32_t code) = 0;
  virtual int32_t InitTrack();
  virtual void Release();
  virtual void SetFrameReceiver(TrackFrameReceiver* receiver) { receiver_ = receiver; }
  // On the decoder's thread.
  virtual void OnDecodedFrame(const std::shared_ptr<DecodedFrameMsg>& frame);
  // Asked before a seek; true keeps decoding where it is.
  virtual bool IsReachableNear(const FrameRequest&) { return false; }
  // Every pending request answered empty.
  virtual void FlushPending();

  std::shared_ptr<DecodedFrameMsg> RequestFrame(const FrameRequest& request);
  int32_t DecodeStep();
  bool IsActive(int64_t clock) const;
  bool NeedSpeedUp();
  // A reversed GOP task is being fed and the decoder takes more: step again without waiting for
  // the loop period. Nothing is delivered until such a task is drained, so no delivered frame
  // would ask for the next step as it does while playing forward.
  bool WantsNextStep() const { return step_again_.load(std::memory_order_acquire); }
  bool HasCacheRoom();
  void SetDecoderLimits(int32_t low_water, int32_t high_water);
  void SuspendDecoding();
  void ResumeDecoding();
  void FinishDecoding();
  // Capacity and low mark against the memory limit for this stream's frame size.
  void SizeVideoCache();

  const TrackDef& Track() const { return track_; }
  bool Inited() const { return inited_.load(); }
  int32_t CacheCapacity() const { return cache_capacity_; }
  int32_t CacheLowMark() const { return cache_low_mark_; }
  int32_t DecodeState() const { return decode_state_.load(std::memory_order_acquire); }
  bool IsStillImage() const { return is_still_image_; }
  bool IsAnimatedImage() const { return is_animated_image_; }
  bool NeedDecoder() const { return need_decoder_; }
  int32_t PendingCount();
  // The base reachability test of a request (file time).
  bool IsReachable(const FrameRequest& request);
  FrameRequest PlayPosition();
  const StreamInfo& GetStreamInfo() const { return info_; }
  DecodedFrameCacheManager& FrameCache() { return frame_cache_; }

 protected:
  std::shared_ptr<DecoderHolder> holder_;
  int32_t media_type_ = 1;
  int64_t report_id_ = -1;
  bool software_decode_ = false;
  int32_t cache_capacity_ = 15;
  int32_t cache_low_mark_ = 15;

 private:
  void AddPending(const FrameRequest& request);
  FrameRequest PeekRequest();
  bool IsReachableLocked(const FrameRequest& request) PXNE_REQUIRES(track_mutex_);
  void ServePendingLocked() PXNE_REQUIRES(track_mutex_);
  void FlushPendingLocked() PXNE_REQUIRES(track_mutex_);
  void SeekTo(const FrameRequest& request);
  void FlushDecoder();
  void FeedDecoder();
  bool IsImage() const { return is_still_image_ || is_animated_image_; }
  // Whether a seek of the current task to seek_time has to step back over an HEVC key frame's
  // leading pictures.
  bool NeedsIdrCheck(int64_t seek_time);
  int32_t OpenDemuxer();

  std::atomic<bool> decoder_fed_{false};
  std::atomic<int32_t> decode_state_{0};
  std::atomic<bool> step_again_{false};
  Mutex track_mutex_;
  // The play position and the GOP schedule's position are read by the decoder thread's
  // ServePending, so both sides touch them under the track mutex.
  FrameRequest play_position_ PXNE_GUARDED_BY(track_mutex_);
  DecodeGopTaskManager gop_tasks_ PXNE_GUARDED_BY(track_mutex_);
  FrameRequest current_request_;
  std::set<FrameRequest> pending_set_ PXNE_GUARDED_BY(track_mutex_);
  std::list<FrameRequest> pending_queue_ PXNE_GUARDED_BY(track_mutex_);
  TrackDef track_;
  DecodedFrameCacheManager frame_cache_;
  // Read by the decoder thread when a frame arrives after Release.
  std::atomic<bool> inited_{false};
  bool need_decoder_ = true;
  bool is_still_image_ = false;
  bool is_animated_image_ = false;
  std::unique_ptr<Demuxer> demuxer_;
  // Pool thread only.
  bool read_error_reported_ = false;
  int64_t stream_duration_ = 0;
  StreamInfo info_;
  int32_t memory_limit_;
  int32_t queue_high_water_ = 20;
  int32_t queue_low_water_ = 10;
  TrackFrameReceiver* receiver_ = nullptr;
};
