/*
 * Stores decoded frames per GOP and decides, for a requested time, whether to hand one out, ask
 * the caller to wait, or say that none will come. The manager has two cursors: decoded frames go
 * into the cache at the write index, while reading finds its cache by part and time and discards
 * the caches before it. Finishing a GOP is what turns "wait" into "none", so the writer must
 * report it even for a GOP without frames. The manager calls into a cache with its own mutex held,
 * so locks are taken in the order manager, then cache.
 */
#include "media_pool/decoded_frame_cache.h"

#include <stdlib.h>

#include "framework/core/class_id.h"

DecodedFrameMsg::~DecodedFrameMsg() = default;

PXNE_DEFINE_TYPE_ID(DecodedFrameMsg)

void* DecodedFrameMsg::IsKindOf(int64_t class_id) {
  // The result is an untyped pointer to this class and must be cast back to exactly
  // DecodedFrameMsg.
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaMessage::IsKindOf(class_id);
}

// ---- one GOP ----

DecodedFrameCache::DecodedFrameCache(int32_t mode, int32_t gop_index, const GopTask& task)
    : mode_(mode),
      gop_index_(gop_index),
      part_begin_(task.partBegin),
      part_end_(task.partEnd),
      pts_begin_(task.ptsBegin),
      pts_end_(task.ptsEnd),
      forward_(task.forward) {}

DecodedFrameCache::~DecodedFrameCache() = default;

// Keeps the list in ascending pts. With 0, 33 and 66 stored, a frame at 50 steps over 66 and stops
// after 33; a frame with an equal pts goes in front of the one already there.
void DecodedFrameCache::Insert(const std::shared_ptr<DecodedFrameMsg>& frame) {
  if (!frame) return;
  MutexLock lock(&mutex_);
  // Decoders mostly deliver in display order, so the place is found from the newest end.
  auto it = frames_.end();
  while (it != frames_.begin()) {
    auto prev = std::prev(it);
    if ((*prev)->Pts() < frame->Pts()) break;
    it = prev;
  }
  frames_.insert(it, frame);
  // Records the first frame to arrive, which need not be the earliest shown. A frame arriving
  // after Finish leaves the state at complete.
  if (state_ == 0) {
    state_ = 1;
    first_frame_pts_ = frame->Pts();
  }
}

void DecodedFrameCache::Finish() {
  MutexLock lock(&mutex_);
  state_ = 2;
  if (!frames_.empty() && mode_ != kFrameCacheAudio) {
    // The last frame of a GOP covers the GOP to its end.
    MediaFrame* last = frames_.back()->mFrame.get();
    // For a GOP ending at 2000000, a last frame at 1900000 gets a duration of at least 100000, so
    // a target of 1990000 still finds it. Taking the larger value makes a second Finish harmless.
    if (last) last->mDuration = std::max(last->GetDuration(), pts_end_ - last->mPts);
  }
}

void DecodedFrameCache::TrimPassed(int64_t target) {
  MutexLock lock(&mutex_);
  auto it = frames_.begin();
  while (it != frames_.end()) {
    // Video and image caches keep their last remaining frame even if it is passed, so trimming
    // never empties them.
    if (mode_ != kFrameCacheAudio && frames_.size() == 1) break;
    // Backwards, a frame is passed once it starts after the target; the frame that covers the
    // target stays for the lookup that follows.
    const bool passed = forward_ ? (*it)->End() < target : (*it)->Pts() > target;
    if (passed) {
      it = frames_.erase(it);
    } else {
      ++it;
    }
  }
}

// Audio is a plain queue, video picks by time but refuses jumps, and an image holds on to its last
// frame. A null result with kFrameNotYet means the GOP is still being decoded and the caller
// should ask again.
std::shared_ptr<DecodedFrameMsg> DecodedFrameCache::Get(int64_t target, bool remove,
                                                        int32_t* status) {
  MutexLock lock(&mutex_);
  std::shared_ptr<DecodedFrameMsg> found;
  int32_t s = kFrameNotYet;
  if (mode_ == kFrameCacheAudio) {
    // Applies only while filling. Once the GOP is complete, queued audio is handed out whatever
    // the target.
    if (state_ == 1 && (first_frame_pts_ > target || pts_end_ < target)) {
      if (status) *status = kFrameNone;
      return nullptr;
    }
    // Audio goes out in order, whatever the target.
    if (!frames_.empty()) {
      found = frames_.front();
      if (remove) frames_.pop_front();
    }
  } else {
    if (state_ == 1 && pts_end_ < target) {
      if (status) *status = kFrameNone;
      return nullptr;
    }
    // A frame ending exactly at the target still matches: with frames at 0 and 40000, each 40000
    // long, a target of 40000 gives the first.
    auto it = frames_.begin();
    while (it != frames_.end() && (*it)->End() < target) ++it;
    if (it != frames_.end()) {
      const std::shared_ptr<DecodedFrameMsg>& f = *it;
      // Positive when the frame starts after the target, zero or negative when it has already
      // started.
      const int64_t lead = f->Pts() - target;
      const int64_t served = llabs(last_served_pts_ - target);
      if (mode_ == kFrameCacheVideo) {
        // Checked only when targets move forward. After serving 1000000, a target of 1033000 with
        // the next frame at 1080000 is refused, as the lead of 47000 is over 40000. A target of
        // 1010000 with a frame at 1030000 is refused as well, since the last served target is
        // nearer (10000 against 20000).
        if (last_served_pts_ != kUnset && last_served_pts_ < target &&
            (lead > 40000 || served < llabs(lead))) {
          if (status) *status = kFrameNone;
          return nullptr;
        }
        found = f;
        if (remove) frames_.erase(it);
      } else {
        // An image is refused only if its frame starts after the target; one that has already
        // started is given out however often it is asked for.
        if (last_served_pts_ != kUnset && lead > 0 && served < llabs(lead)) {
          if (status) *status = kFrameNone;
          return nullptr;
        }
        found = f;
        // An image keeps its last frame.
        if (remove && frames_.size() >= 2) frames_.erase(it);
      }
    }
  }
  if (found) {
    // Stores the requested time, not the frame's pts; the distance checks above compare targets.
    last_served_pts_ = target;
    s = kFrameFound;
  } else if (state_ == 2) {
    s = kFrameNone;
    // A complete reversed GOP that has served nothing yet offers its latest frame, so entering it
    // backwards yields a picture even if all its frames end before the target.
    if (!forward_ && last_served_pts_ == kUnset && mode_ == kFrameCacheVideo && !frames_.empty()) {
      found = frames_.back();
      if (remove) frames_.pop_back();
      last_served_pts_ = target;
      s = kFrameFound;
    }
  }
  if (status) *status = s;
  return found;
}

// Returns the cache to its initial state so the same GOP can be decoded again after a seek; its
// part and time range stay.
void DecodedFrameCache::Clear() {
  MutexLock lock(&mutex_);
  frames_.clear();
  state_ = 0;
  first_frame_pts_ = kUnset;
  last_served_pts_ = kUnset;
}

int32_t DecodedFrameCache::Count() {
  MutexLock lock(&mutex_);
  return static_cast<int32_t>(frames_.size());
}

int32_t DecodedFrameCache::State() {
  MutexLock lock(&mutex_);
  return state_;
}

// ---- all GOPs of a track ----

DecodedFrameCacheManager::~DecodedFrameCacheManager() = default;

// Caches are made in task order, so a cache index is also the index of its task in the schedule.
int32_t DecodedFrameCacheManager::Create(const std::vector<GopTask>& tasks, int32_t mode,
                                         const StreamInfo& info) {
  MutexLock lock(&mutex_);
  caches_.clear();
  for (size_t i = 0; i < tasks.size(); ++i) {
    caches_.push_back(std::make_shared<DecodedFrameCache>(mode, static_cast<int32_t>(i), tasks[i]));
  }
  mode_ = mode;
  info_ = info;
  // These defaults give EmptyFrame a usable format when the stream reports none.
  if (info_.audio.sampleRate == 0) info_.audio.sampleRate = 44100;
  if (info_.audio.channel == 0) info_.audio.channel = 2;
  // The decoders hand out interleaved 16-bit samples.
  info_.audio.sampleFormat = 1;
  created_ = true;
  return 0;
}

void DecodedFrameCacheManager::DestroyAll() {
  MutexLock lock(&mutex_);
  // A caller may still hold a cache obtained from CacheAt; clearing it first releases the frames
  // anyway.
  for (auto& c : caches_) c->Clear();
  caches_.clear();
  write_index_ = 0;
  created_ = false;
}

void DecodedFrameCacheManager::Insert(const std::shared_ptr<DecodedFrameMsg>& frame) {
  MutexLock lock(&mutex_);
  // The index is -1 after writing was advanced or finished with no caches, hence the lower check.
  if (write_index_ < 0 || write_index_ >= static_cast<int32_t>(caches_.size())) return;
  caches_[write_index_]->Insert(frame);
}

std::shared_ptr<DecodedFrameMsg> DecodedFrameCacheManager::Lookup(int32_t part, int64_t pts,
                                                                  bool remove, bool exact,
                                                                  int32_t* status) {
  MutexLock lock(&mutex_);
  int32_t s = kFrameNone;
  std::shared_ptr<DecodedFrameMsg> result;
  for (auto& c : caches_) {
    if (!c->Covers(part, pts)) continue;
    result = c->Get(pts, remove, &s);
    if (exact) {
      while (result && result->End() <= pts) result = c->Get(pts, remove, &s);
    }
    break;
  }
  // Not yet decoded leaves the result null; only a final "none" is replaced, by silence for audio
  // and null otherwise.
  if (s == kFrameNone) result = EmptyFrame();
  if (status) *status = s;
  return result;
}

// Takes no lock, because Lookup calls it with mutex_ already held.
std::shared_ptr<DecodedFrameMsg> DecodedFrameCacheManager::EmptyFrame() const {
  if (mode_ != kFrameCacheAudio) return nullptr;
  auto* silence = new AudioFrame(info_.audio.sampleRate, info_.audio.channel,
                                 info_.audio.sampleFormat, 1024, 0);
  return std::make_shared<DecodedFrameMsg>(MakeSharedFrame<MediaFrame>(silence, false));
}

bool DecodedFrameCacheManager::IsOverCapacity(int32_t capacity, int64_t memory_limit) {
  MutexLock lock(&mutex_);
  int64_t count = 0;
  for (size_t i = 0; i < caches_.size(); ++i) {
    // With read index 2, reversed caches 0 to 3 are free and those from 4 on count. A reversed GOP
    // is shown from its end, so it has to fit whole even if it exceeds the capacity.
    if (caches_[i]->forward() || static_cast<int64_t>(i) > read_index_ + 1) count += caches_[i]->Count();
  }
  return count > capacity || memory_limit < 0;
}

int32_t DecodedFrameCacheManager::FrameCount() {
  MutexLock lock(&mutex_);
  int32_t count = 0;
  for (auto& c : caches_) count += c->Count();
  return count;
}

// Empties the caches on both sides of the new position. If none covers it, the write index stays
// where it was.
void DecodedFrameCacheManager::OnSeek(int32_t part, int64_t pts) {
  MutexLock lock(&mutex_);
  for (size_t i = 0; i < caches_.size(); ++i) {
    if (caches_[i]->Covers(part, pts)) write_index_ = static_cast<int32_t>(i);
    caches_[i]->Clear();
  }
}

void DecodedFrameCacheManager::SelectRead(int32_t part, int64_t pts) {
  MutexLock lock(&mutex_);
  for (size_t i = 0; i < caches_.size(); ++i) {
    if (caches_[i]->Covers(part, pts)) {
      read_index_ = static_cast<int32_t>(i);
      caches_[i]->TrimPassed(pts);
      // Later caches keep what was decoded ahead; earlier ones lose their frames and go back to
      // empty.
      for (size_t j = 0; j < i; ++j) caches_[j]->Clear();
      return;
    }
  }
}

void DecodedFrameCacheManager::ClearAll() {
  MutexLock lock(&mutex_);
  for (auto& c : caches_) c->Clear();
}

void DecodedFrameCacheManager::FinishAll() {
  MutexLock lock(&mutex_);
  const int32_t count = static_cast<int32_t>(caches_.size());
  // Finishes GOPs that never got a frame too, so that lookups in them stop waiting.
  for (int32_t i = std::max(write_index_, 0); i < count; ++i) caches_[i]->Finish();
  write_index_ = count - 1;
}

void DecodedFrameCacheManager::AdvanceWrite(int32_t g) {
  MutexLock lock(&mutex_);
  const int32_t count = static_cast<int32_t>(caches_.size());
  // With the write index at 1 and g = 3, caches 1 and 2 are finished and 3 becomes the target. A g
  // past the end writes into the last cache without finishing it.
  const int32_t target = g < count ? g : count - 1;
  for (int32_t i = std::max(write_index_, 0); i < target; ++i) caches_[i]->Finish();
  write_index_ = target;
}

void DecodedFrameCacheManager::FinishGop(int32_t g) {
  MutexLock lock(&mutex_);
  const int32_t count = static_cast<int32_t>(caches_.size());
  if (g < 0 || g >= count) return;
  for (int32_t i = std::max(write_index_, 0); i <= g; ++i) caches_[i]->Finish();
  // After the last GOP the index stays on it: with 3 caches and g = 2 it remains 2.
  write_index_ = std::min(g + 1, count - 1);
}

int32_t DecodedFrameCacheManager::WriteIndex() {
  MutexLock lock(&mutex_);
  return write_index_;
}

int32_t DecodedFrameCacheManager::ReadIndex() {
  MutexLock lock(&mutex_);
  return read_index_;
}

int32_t DecodedFrameCacheManager::CacheCount() {
  MutexLock lock(&mutex_);
  return static_cast<int32_t>(caches_.size());
}

bool DecodedFrameCacheManager::Created() {
  MutexLock lock(&mutex_);
  return created_;
}

// The shared pointer keeps the cache alive after DestroyAll; its own mutex guards use outside the
// manager's lock.
std::shared_ptr<DecodedFrameCache> DecodedFrameCacheManager::CacheAt(int32_t index) {
  MutexLock lock(&mutex_);
  if (index < 0 || index >= static_cast<int32_t>(caches_.size())) return nullptr;
  return caches_[index];
}
