// The times of packets handed to a decoder, looked up again by pts when their frames come out.
#pragma once

#include <stdint.h>

#include <list>

#include "base/thread/mutex.h"

template <typename Info>
class TimeInfoList {
 public:
  void Add(const Info& info) {
    MutexLock lock(&mutex_);
    infos_.push_back(info);
  }
  // The oldest entry with that pts, removed; false when none has it.
  bool Take(int64_t pts, Info* out) {
    MutexLock lock(&mutex_);
    for (auto it = infos_.begin(); it != infos_.end(); ++it) {
      if (it->pts == pts) {
        if (out) *out = *it;
        infos_.erase(it);
        return true;
      }
    }
    return false;
  }
  void Clear() {
    MutexLock lock(&mutex_);
    infos_.clear();
  }

 private:
  Mutex mutex_;
  std::list<Info> infos_ PXNE_GUARDED_BY(mutex_);
};
