// Small reusable ids for the plugin ids of classes that can have many live plugins.
#pragma once

#include <stdint.h>

#include <mutex>
#include <set>

#include "base/thread/mutex.h"

class IdAllocator {
 public:
  static constexpr int32_t kDefaultMax = 5000;

  explicit IdAllocator(int32_t max = kDefaultMax) : max_(max) {}
  // Ids given back are reused smallest first, then 0, 1, 2, ... up to max - 1; -1 when all are
  // in use, never an id twice.
  int32_t Acquire();
  // Gives an id back; ids never handed out, or given back already, are ignored.
  void Release(int32_t id);

  int32_t max() const { return max_; }

 private:
  const int32_t max_;
  Mutex mutex_;
  int32_t next_ PXNE_GUARDED_BY(mutex_) = 0;
  std::set<int32_t> released_ PXNE_GUARDED_BY(mutex_);
};

// Plugin id = base + an id of the class's allocator.
constexpr int32_t kAudioRenderPluginIdBase = 8000;
constexpr int32_t kAudioProcessPluginIdBase = 9000;
constexpr int32_t kAudioTrackProcessIdBase = 20000;
constexpr int32_t kVideoTrackProcessIdBase = 25000;

IdAllocator& AudioRenderPluginIdAllocator();
IdAllocator& AudioProcessPluginIdAllocator();
IdAllocator& AudioTrackProcessIdAllocator();
IdAllocator& VideoTrackProcessIdAllocator();
