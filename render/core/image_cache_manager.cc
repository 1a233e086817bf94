/*
 * Moves image decoding onto one worker and hands results back through a map guarded by its own
 * lock. RequestLoad queues a task, Run takes it and Load decodes with neither lock held, so
 * callers can go on queueing and reading meanwhile. Load stores an entry even when decoding fails,
 * which lets WaitForImage stop early instead of sitting out its time.
 */
#include "render/core/image_cache_manager.h"

#include <chrono>

#include "base/fs/file_system.h"
#include "base/rtc/rtc_time.h"
#include "base/thread/mutex.h"

int64_t ImageCacheManager::Clock::NowNanos() { return RtcMonotonicNanos(); }

bool ImageCacheManager::Clock::WaitUntil(CondVar& cv, MutexLock& lock, int64_t deadline_ns) {
  int64_t left = deadline_ns - NowNanos();
  if (left <= 0) return false;
  return cv.WaitFor(&lock, std::chrono::nanoseconds(left));
}

ImageCacheManager::ImageCacheManager(const std::shared_ptr<FileSystem>& files, Decoder decoder,
                                     std::shared_ptr<Clock> clock)
    : files_(files), decoder_(std::move(decoder)), clock_(clock ? clock : std::make_shared<Clock>()) {
  // Started in the constructor body, once the queue, locks and clock that Run uses have been
  // built.
  worker_ = std::thread([this] { Run(); });
}

ImageCacheManager::~ImageCacheManager() {
  // Loads queued before the stop task still run.
  Post([] { return false; });
  // After the join no Load can touch the members cleared below.
  if (worker_.joinable()) worker_.join();
  MutexLock lock(&cache_mutex_);
  cache_.clear();
  tasks_.clear();
}

void ImageCacheManager::Run() {
  for (;;) {
    Task task;
    {
      MutexLock lock(&task_mutex_);
      while (tasks_.empty()) task_cv_.Wait(&lock);
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (!task) continue;
    // A task returns false to end the thread; Load returns true even after a failed decode.
    if (!task()) return;
  }
}

void ImageCacheManager::Post(Task task) {
  {
    MutexLock lock(&task_mutex_);
    tasks_.push_back(std::move(task));
  }
  task_cv_.NotifyOne();
}

void ImageCacheManager::RequestLoad(const std::string& path) {
  Post([this, path] { return Load(path); });
}

void ImageCacheManager::SetCapacity(uint64_t capacity) {
  uint64_t current = capacity_.load();
  // A failed exchange reloads current, so the loop also ends when another thread has already set a
  // higher value. From 12, a call with 5 changes nothing.
  while (capacity > current && !capacity_.compare_exchange_weak(current, capacity)) {
  }
}

RefPtr<Image> ImageCacheManager::Decode(const std::string& path) {
  if (decoder_) return decoder_(path);
  RefPtr<Image> image(new Image);
  image->SetReader(files_);
  if (!image->Load(path)) return nullptr;
  return image;
}

std::shared_ptr<ImageCacheManager::Entry> ImageCacheManager::Lookup(const std::string& path) {
  auto it = cache_.find(path);
  if (it == cache_.end()) return nullptr;
  if (it->second->image) return it->second;
  Erase(it);
  return nullptr;
}

void ImageCacheManager::Erase(std::map<std::string, std::shared_ptr<Entry>>::iterator it) {
  // Keeps held_bytes_ equal to the sum over the stored entries, so removals must go through here.
  held_bytes_ -= it->second->bytes;
  cache_.erase(it);
}

bool ImageCacheManager::Load(const std::string& path) {
  {
    MutexLock lock(&cache_mutex_);
    if (std::shared_ptr<Entry> entry = Lookup(path)) {
      // A repeated request counts as a use and protects the entry from eviction; WaitForImage does
      // not update this time.
      entry->last_use = clock_->NowNanos();
      cache_cv_.NotifyAll();
      return true;
    }
  }
  auto entry = std::make_shared<Entry>();
  entry->image = Decode(path);
  if (entry->image) {
    entry->last_use = clock_->NowNanos();
    entry->bytes = entry->image->GetByteSize();
  }
  {
    MutexLock lock(&cache_mutex_);
    auto same = cache_.find(path);
    // Dropped before the new entry is added, or its bytes would be counted twice.
    if (same != cache_.end()) Erase(same);
    // The least recently used entries go first (failed ones have a last use of 0), until the
    // new one fits both the entry count and the byte budget.
    const uint64_t budget = byte_budget_.load();
    // With a budget of 80 and five 16-byte images held, a sixth makes 96 and pushes one out. An
    // image larger than the whole budget empties the cache and is still stored.
    while (!cache_.empty() &&
           (cache_.size() >= capacity_.load() || (entry->bytes && held_bytes_ + entry->bytes > budget))) {
      auto oldest = cache_.begin();
      for (auto it = cache_.begin(); it != cache_.end(); ++it)
        if (it->second->last_use < oldest->second->last_use) oldest = it;
      Erase(oldest);
    }
    held_bytes_ += entry->bytes;
    cache_[path] = entry;
  }
  // Waiters for different paths share this condition, so all of them must wake and look.
  cache_cv_.NotifyAll();
  return true;
}

RefPtr<Image> ImageCacheManager::WaitForImage(const std::string& path, int seconds) {
  MutexLock lock(&cache_mutex_);
  // Fixed once, so that wake-ups for other paths do not extend the wait.
  const int64_t deadline = clock_->NowNanos() + static_cast<int64_t>(seconds) * 1000000000LL;
  while (cache_.find(path) == cache_.end()) {
    if (!clock_->WaitUntil(cache_cv_, lock, deadline) && clock_->NowNanos() >= deadline) break;
  }
  // A failed entry is removed here, so the next request decodes the path again.
  std::shared_ptr<Entry> entry = Lookup(path);
  return entry ? entry->image : nullptr;
}

size_t ImageCacheManager::GetEntryCount() {
  MutexLock lock(&cache_mutex_);
  return cache_.size();
}

bool ImageCacheManager::Holds(const std::string& path) {
  MutexLock lock(&cache_mutex_);
  auto it = cache_.find(path);
  return it != cache_.end() && it->second->image;
}

uint64_t ImageCacheManager::GetHeldBytes() {
  MutexLock lock(&cache_mutex_);
  return held_bytes_;
}
