// Decoded frames of one track process, one pts-ordered list per GOP task of its schedule. A
// list answers a target time with a frame, with "not decoded yet" (status 0), or with "no
// frame will come" (status 2); video lists never jump to a frame far from the target.
#pragma once

#include <stdint.h>

#include <list>
#include <memory>
#include <vector>

#include "base/thread/mutex.h"
#include "decoder/demuxer/demuxer.h"
#include "framework/frame/frame_data_def.h"
#include "media_pool/decode_gop_task_manager.h"

// One decoded frame (an AudioFrame or a VideoFrame) as a message.
class DecodedFrameMsg : public MediaMessage {
 public:
  explicit DecodedFrameMsg(std::shared_ptr<MediaFrame> frame)
      : MediaMessage(PluginData::kOther), mFrame(std::move(frame)) {}
  ~DecodedFrameMsg() override;
  void* IsKindOf(int64_t class_id) override;
  static int64_t TypeId();

  int64_t Pts() const { return mFrame ? mFrame->mPts : 0; }
  int64_t End() const { return mFrame ? mFrame->mPts + mFrame->GetDuration() : 0; }

  std::shared_ptr<MediaFrame> mFrame;
};

enum FrameCacheMode : int32_t { kFrameCacheVideo = 1, kFrameCacheAudio = 2, kFrameCacheImage = 3 };

// Answers of a lookup.
enum FrameCacheStatus : int32_t {
  kFrameNotYet = 0,
  kFrameFound = 1,
  kFrameNone = 2,
};

class DecodedFrameCache {
 public:
  static constexpr int64_t kUnset = -12345;

  DecodedFrameCache(int32_t mode, int32_t gop_index, const GopTask& task);
  virtual ~DecodedFrameCache();

  bool Covers(int32_t part, int64_t pts) const {
    return part_begin_ <= part && part <= part_end_ && pts_begin_ <= pts && pts < pts_end_;
  }
  void Insert(const std::shared_ptr<DecodedFrameMsg>& frame);
  std::shared_ptr<DecodedFrameMsg> Get(int64_t target, bool remove, int32_t* status);
  // Drops the frames already passed in the play direction.
  void TrimPassed(int64_t target);
  // The decoder finished this GOP.
  void Finish();
  void Clear();
  int32_t Count();
  int32_t State();
  bool forward() const { return forward_; }
  int32_t gop_index() const { return gop_index_; }

 private:
  Mutex mutex_;
  std::list<std::shared_ptr<DecodedFrameMsg>> frames_ PXNE_GUARDED_BY(mutex_);
  const int32_t mode_;
  // 0 empty, 1 filling, 2 complete.
  int32_t state_ PXNE_GUARDED_BY(mutex_) = 0;
  const int32_t gop_index_;
  const int32_t part_begin_;
  const int32_t part_end_;
  const int64_t pts_begin_;
  const int64_t pts_end_;
  int64_t first_frame_pts_ PXNE_GUARDED_BY(mutex_) = kUnset;
  int64_t last_served_pts_ PXNE_GUARDED_BY(mutex_) = kUnset;
  const bool forward_;
};

class DecodedFrameCacheManager {
 public:
  DecodedFrameCacheManager() = default;
  virtual ~DecodedFrameCacheManager();

  void SetMode(int32_t mode) { mode_ = mode; }
  int32_t Create(const std::vector<GopTask>& tasks, int32_t mode, const StreamInfo& info);
  void DestroyAll();
  // Into the cache at the write index; dropped when there is none.
  void Insert(const std::shared_ptr<DecodedFrameMsg>& frame);
  // A (part, pts) that no cache covers answers status 2: no frame will ever come for it, so the
  // request is answered (silence for audio) rather than left waiting.
  std::shared_ptr<DecodedFrameMsg> Lookup(int32_t part, int64_t pts, bool remove, bool exact,
                                          int32_t* status);
  // Audio: 1024 silent samples in the stream's format; none for other modes.
  std::shared_ptr<DecodedFrameMsg> EmptyFrame() const;
  // Reversed caches up to read index + 1 are not counted, so a reversed part holds two GOPs.
  bool IsOverCapacity(int32_t capacity, int64_t memory_limit);
  int32_t FrameCount();
  void OnSeek(int32_t part, int64_t pts);
  void SelectRead(int32_t part, int64_t pts);
  void ClearAll();
  void FinishAll();
  // A frame of GOP g arrived: the GOPs before it are complete.
  void AdvanceWrite(int32_t g);
  // The decoder was drained after GOP g: g and the GOPs before it still being written are
  // complete, and writing goes on with the next GOP.
  void FinishGop(int32_t g);
  int32_t WriteIndex();
  int32_t ReadIndex();
  int32_t CacheCount();
  bool Created();
  // The cache of one GOP task, or null.
  std::shared_ptr<DecodedFrameCache> CacheAt(int32_t index);

 private:
  Mutex mutex_;
  bool created_ PXNE_GUARDED_BY(mutex_) = false;
  std::vector<std::shared_ptr<DecodedFrameCache>> caches_ PXNE_GUARDED_BY(mutex_);
  int32_t write_index_ PXNE_GUARDED_BY(mutex_) = 0;
  int32_t read_index_ PXNE_GUARDED_BY(mutex_) = 0;
  // Written by Create before any frame can arrive.
  StreamInfo info_;
  int32_t mode_ = kFrameCacheVideo;
};
