// The times of packets handed to a decoder, looked up again by pts when their frames come out.
#pragma once

#include <stdint.h>

#include <list>
#include <mutex>

template <typename Info>
class TimeInfoList {
 public:
  void Add(const Info& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    infos_.push_back(info);
  }
  // The oldest entry with that pts, removed; false when none has it.
  bool Take(int64_t pts, Info* out) {
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
    infos_.clear();
  }

 private:
  std::mutex mutex_;
  std::list<Info> infos_;
};
