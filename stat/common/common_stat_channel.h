// The process-wide "base" statistics channel: it makes and registers the manager that
// components without a manager of their own report to, and keeps the public parameters the
// host gives that channel. Crash capture initialises it during its set-up.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "stat/stat_manager.h"

class CommonStatChannel {
 public:
  // The 19 public-parameter indexes the channel's records carry, in order.
  static const std::vector<int32_t>& PublicParamKeys();

  // Created on first use and never destroyed.
  static CommonStatChannel* GetInstance();

  // Makes and registers the channel's manager unless a manager is registered already; an
  // empty logstore is "common".
  void Init(const std::string& name, const std::string& logstore);
  // Adds or replaces parameters and hands them to the registered manager; an empty map does
  // nothing.
  void SetPublicParams(const std::map<std::string, std::string>& params);
  // The external files directory "zel_stat_" + channel name, computed again unless reuse.
  std::string GetCachePath(bool reuse);

 private:
  CommonStatChannel() = default;
  ~CommonStatChannel() = default;

  void PushPublicParams() PXNE_REQUIRES(push_mutex_) PXNE_EXCLUDES(mutex_);
  std::string ParamValue(const std::string& name) PXNE_EXCLUDES(mutex_);

  // Pushes run under push_mutex_ alone: the manager calls the parameter getter, which takes
  // mutex_, while it holds its own lock, so mutex_ is never held across a manager call.
  Mutex push_mutex_;
  Mutex mutex_;
  std::map<std::string, std::string> params_ PXNE_GUARDED_BY(mutex_);
  std::string name_ PXNE_GUARDED_BY(mutex_);
  std::string cache_path_ PXNE_GUARDED_BY(mutex_);
  std::unique_ptr<StatManager> manager_ PXNE_GUARDED_BY(push_mutex_);  // the registered one, made by Init
};
