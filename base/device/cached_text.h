// A text computed by a getter until it once gives a non-empty value, then kept.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CachedText {
 public:
  explicit CachedText(std::function<std::string()> getter) : getter_(std::move(getter)) {}

  std::string Get() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (value_ && !value_->empty()) return *value_;
    }
    // The getter may reach into Java; it runs without the lock.
    std::string v = getter_();
    if (!v.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      value_ = std::make_shared<const std::string>(v);
    }
    return v;
  }

 private:
  std::function<std::string()> getter_;
  std::mutex mutex_;
  std::shared_ptr<const std::string> value_;
};
