// Decodes image files on a worker thread of its own and keeps the decoded images in a small
// cache by path, so that the render thread can ask for frames ahead of need and wait a bounded
// time for each one instead of decoding itself. One per render context.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/thread/mutex.h"
#include "source/renderer/render_hardware_interface/image.h"

class FileSystem;

class ImageCacheManager : public RefObject {
 public:
  static constexpr uint64_t kInitialCapacity = 12;
  // Decoded bytes the cache keeps at most besides its entry count: a long frame sequence at
  // video size would otherwise hold every frame it raised the capacity to.
  static constexpr uint64_t kDefaultByteBudget = 64ull << 20;

  // Where the cache reads time and how its waiters wait: the monotonic clock by default.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual int64_t NowNanos();
    // Waits for a notification or the deadline; false at the deadline.
    virtual bool WaitUntil(CondVar& cv, MutexLock& lock, int64_t deadline_ns);
  };
  // Null when the file cannot be decoded.
  using Decoder = std::function<RefPtr<Image>(const std::string& path)>;

  // Reads through the file-system service; a decoder and a clock replace the platform decoding
  // and the monotonic clock.
  explicit ImageCacheManager(const std::shared_ptr<FileSystem>& files, Decoder decoder = Decoder(),
                             std::shared_ptr<Clock> clock = nullptr);
  ~ImageCacheManager() override;
  ImageCacheManager(const ImageCacheManager&) = delete;
  ImageCacheManager& operator=(const ImageCacheManager&) = delete;

  // Queues a load and returns at once.
  void RequestLoad(const std::string& path);
  // Waits at most the given seconds for an entry of the path; null on time-out or failure.
  RefPtr<Image> WaitForImage(const std::string& path, int seconds);
  // Only ever raises the capacity.
  void SetCapacity(uint64_t capacity);
  uint64_t GetCapacity() const { return capacity_.load(); }
  void SetByteBudget(uint64_t bytes) { byte_budget_.store(bytes); }
  uint64_t GetByteBudget() const { return byte_budget_.load(); }

  size_t GetEntryCount();
  // True when an entry with a picture is held for the path.
  bool Holds(const std::string& path);
  uint64_t GetHeldBytes();

 private:
  struct Entry {
    RefPtr<Image> image;
    int64_t last_use = 0;
    uint64_t bytes = 0;
  };
  using Task = std::function<bool()>;

  void Run();
  void Post(Task task);
  bool Load(const std::string& path);
  RefPtr<Image> Decode(const std::string& path);
  // Under the cache lock: the entry with a picture, or none (a failed entry is dropped).
  std::shared_ptr<Entry> Lookup(const std::string& path) PXNE_REQUIRES(cache_mutex_);
  void Erase(std::map<std::string, std::shared_ptr<Entry>>::iterator it) PXNE_REQUIRES(cache_mutex_);

  std::shared_ptr<FileSystem> files_;
  Decoder decoder_;
  std::shared_ptr<Clock> clock_;
  std::atomic<uint64_t> capacity_{kInitialCapacity};
  std::atomic<uint64_t> byte_budget_{kDefaultByteBudget};
  std::deque<Task> tasks_ PXNE_GUARDED_BY(task_mutex_);
  Mutex task_mutex_;
  CondVar task_cv_;
  Mutex cache_mutex_;
  CondVar cache_cv_;
  std::map<std::string, std::shared_ptr<Entry>> cache_ PXNE_GUARDED_BY(cache_mutex_);
  uint64_t held_bytes_ PXNE_GUARDED_BY(cache_mutex_) = 0;
  std::thread worker_;
};
