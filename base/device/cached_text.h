// A text computed by a getter until it once gives a non-empty value, then kept.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/thread/mutex.h"

class CachedText {
 public:
  explicit CachedText(std::function<std::string()> getter) : getter_(std::move(getter)) {}

  std::string Get() {
    {
      MutexLock lock(&mutex_);
      if (value_ && !value_->empty()) return *value_;
    }
    // The getter may reach into Java; it runs without the lock.
    std::string v = getter_();
    if (!v.empty()) {
      MutexLock lock(&mutex_);
      value_ = std::make_shared<const std::string>(v);
    }
    return v;
  }

 private:
  std::function<std::string()> getter_;
  Mutex mutex_;
  std::shared_ptr<const std::string> value_ PXNE_GUARDED_BY(mutex_);
};
