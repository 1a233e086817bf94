/*
 * Hands media items from the transcoder's decode side to its encode side through mutex-guarded
 * queues. Items enter with PushInput and leave with FrontOutput followed by PopOutput; the
 * pass-through filter reports these changes to its listener, while the queued filter wakes its
 * worker. Looking at the front and removing it take the lock separately, so the pair needs a
 * single consumer. Neither push path checks the capacity.
 */
#include "tools/transcode/transcode_filter.h"

#include "base/thread/mutex.h"
#include "framework/core/class_id.h"
#include "tools/transcode/audio_filter_transcode.h"
#include "tools/transcode/video_filter_render_engine.h"

PXNE_DEFINE_TYPE_ID(TranscodeEndOfStream)

void* TranscodeEndOfStream::IsKindOf(int64_t class_id) {
  if (class_id == TypeId()) return static_cast<void*>(this);
  return MediaObject::IsKindOf(class_id);
}

void TranscodeQueue::Push(const TranscodeItem& item) {
  MutexLock lock(&mutex_);
  items_.push_back(item);
}

TranscodeItem TranscodeQueue::Front() {
  MutexLock lock(&mutex_);
  return items_.empty() ? TranscodeItem() : items_.front();
}

bool TranscodeQueue::Pop() {
  // Declared before the lock because locals are destroyed in reverse order: the mutex is released
  // first, and only then can the item's last reference go.
  TranscodeItem gone;
  MutexLock lock(&mutex_);
  if (items_.empty()) return false;
  // The item dies outside the lock.
  gone = std::move(items_.front());
  items_.pop_front();
  return true;
}

size_t TranscodeQueue::Size() {
  MutexLock lock(&mutex_);
  return items_.size();
}

void TranscodeQueue::Clear() {
  std::deque<TranscodeItem> gone;
  MutexLock lock(&mutex_);
  gone.swap(items_);
}

PXNE_DEFINE_TYPE_ID(TranscodeFilter)

TranscodeFilter::~TranscodeFilter() = default;

void* TranscodeFilter::QueryInterface(int64_t type_id) {
  return type_id == TypeId() ? static_cast<void*>(this) : nullptr;
}

int32_t TranscodeFilter::Init(const TranscodeFilterConfig* config) {
  // A null config is accepted and leaves the filter without a listener, so later calls report
  // nothing.
  listener_ = config ? config->listener : nullptr;
  return 0;
}

bool TranscodeFilter::IsOutputEmpty() {
  MutexLock lock(&mutex_);
  return items_.empty();
}

bool TranscodeFilter::IsInputFull() {
  MutexLock lock(&mutex_);
  // With one queue for both sides, an item counts against the capacity until PopOutput removes it.
  return items_.size() >= kTranscodeQueueCapacity;
}

size_t TranscodeFilter::InputCount() {
  MutexLock lock(&mutex_);
  return items_.size();
}

TranscodeItem TranscodeFilter::FrontOutput() {
  MutexLock lock(&mutex_);
  return items_.empty() ? TranscodeItem() : items_.front();
}

// Listener calls come after the queue's lock is released: a listener that takes a lock of its
// own under which it asks this queue would otherwise deadlock with it.
void TranscodeFilter::PopOutput() {
  TranscodeItem gone;
  {
    MutexLock lock(&mutex_);
    if (!items_.empty()) {
      gone = std::move(items_.front());
      items_.pop_front();
    }
  }
  // Sent even when the queue was empty, so these calls can outnumber the items.
  if (listener_) listener_->OnInputConsumed();
}

void TranscodeFilter::PushInput(const TranscodeItem& item) {
  {
    MutexLock lock(&mutex_);
    items_.push_back(item);
  }
  if (!listener_) return;
  // Packets are frames too, though their kind test does not say so.
  if (auto* frame = dynamic_cast<MediaFrame*>(item.get())) listener_->OnProgress(frame->mPts + frame->GetDuration());
  // Sent for the end-of-stream marker as well, which is no MediaFrame and therefore skips
  // OnProgress.
  listener_->OnOutputReady();
}

void TranscodeFilter::Clear() {
  std::deque<TranscodeItem> gone;
  {
    MutexLock lock(&mutex_);
    gone.swap(items_);
  }
  if (listener_) listener_->OnInputConsumed();
}

void QueuedTranscodeFilter::PopOutput() {
  output_.Pop();
  // A worker held back by a full output can go on once an item is gone.
  WakeWorker();
}

void QueuedTranscodeFilter::PushInput(const TranscodeItem& item) {
  input_.Push(item);
  WakeWorker();
}

void QueuedTranscodeFilter::Clear() {
  // Each queue is emptied under its own lock, so the two are not cleared as one atomic step.
  input_.Clear();
  if (listener_) listener_->OnInputConsumed();
  output_.Clear();
  WakeWorker();
}

// Type 2 lies in a gap between the enum values and yields null. The caller ends a filter with
// Release, not delete.
TranscodeFilter* CreateTranscodeFilter(int32_t type) {
  switch (type) {
    case kTranscodeFilterVideo:
      return new VideoFilterRenderEngine();
    case kTranscodeFilterPassThrough:
      return new TranscodeFilter();
    case kTranscodeFilterAudio:
      return new AudioFilterTranscode();
    default:
      return nullptr;
  }
}
