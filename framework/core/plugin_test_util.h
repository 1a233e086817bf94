// Test plugins that record what reaches them, and on which thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log/zel_log.h"
#include "base/rtc/rtc_log.h"
#include "base/thread/mutex.h"
#include "framework/core/micro_core.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "framework/task/task_test_util.h"
#include "host/log/host_logcat.h"

namespace plugin_test {

using task_test::WaitFor;

// Collects event strings from queue threads while a test thread reads them. Get returns a copy
// made under the lock, so a test can walk the result while plugins keep adding. When several
// plugins share one log, the entries stand in the order in which Add took the mutex.
class EventLog {
 public:
  void Add(const std::string& e) {
    MutexLock lock(&mutex_);
    events_.push_back(e);
  }
  std::vector<std::string> Get() {
    MutexLock lock(&mutex_);
    return events_;
  }
  void Clear() {
    MutexLock lock(&mutex_);
    events_.clear();
  }

 private:
  Mutex mutex_;
  std::vector<std::string> events_;
};

// A data item with a tag.
class TagData : public PluginData {
 public:
  TagData(std::string t, int32_t kind = PluginData::kOther) : PluginData(kind), tag(std::move(t)) {}
  std::string tag;
};

class TestMsg : public PluginMsg {
 public:
  // Compile-time constant that TestPlugin::HandleMessage compares with before it casts a message
  // to TestMsg.
  static constexpr int64_t kType = MsgTypeNumber(kMsgFamilyRecorder, 90);
  explicit TestMsg(std::string t) : PluginMsg(kType), tag(std::move(t)) {}
  std::string tag;
};

// Records "<id>:<event>" for hooks, links, data and messages; off_thread counts hooks that ran
// anywhere but on the plugin's own queue thread.
class TestPlugin : public MediaBasePlugin {
 public:
  // The short name is the first 8 characters of the long one: "test_plugin" gives "test_plu", and
  // a shorter name is used whole. The log is not owned and must outlive the plugin.
  TestPlugin(MicroCoreHandler* core, int32_t id, const std::string& long_name, EventLog* log,
             int32_t mode = kTaskQueueThreadFixed)
      : MediaBasePlugin(core, id, long_name, long_name.substr(0, 8), nullptr, mode), log_(log) {}

  // The base call installs the idle hook; without it IdleProcess would not be called and
  // idle_calls would stay 0.
  int32_t OnInit() override {
    ++init_calls;
    Record("init");
    return MediaBasePlugin::OnInit();
  }
  int32_t OnUninit() override {
    Record("uninit");
    return 0;
  }
  int32_t OnPrepare() override { return Record("prepare"); }
  int32_t OnPlay() override { return Record("play"); }
  int32_t OnPause() override { return Record("pause"); }
  int32_t OnStop() override { return Record("stop"); }
  int32_t OnUnprepare() override { return Record("unprepare"); }
  void OnClockMsg(int64_t time) override { Record("clock:" + std::to_string(time)); }
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    // The type test must come before the static_cast. Messages of other types leave no event.
    if (msg->type() == TestMsg::kType) Record("msg:" + static_cast<TestMsg&>(*msg).tag);
    return 0;
  }
  // Does not call the base, so an observer set on this plugin gets no OnData. An item that is null
  // or not a TagData is recorded as "data:?".
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data,
                        const std::shared_ptr<PluginLink>&) override {
    auto* tagged = dynamic_cast<TagData*>(data.get());
    Record("data:" + (tagged ? tagged->tag : std::string("?")));
    return data_result;
  }
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>& link) override {
    Record("in+");
    return MediaBasePlugin::OnAddInputLink(link);
  }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>& link) override {
    Record("in-");
    return MediaBasePlugin::OnRemoveInputLink(link);
  }
  // Records before the base decides, so "out+" appears even when the base refuses the link with
  // -2.
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override {
    Record("out+");
    return MediaBasePlugin::OnAddOutputLink(link);
  }
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override {
    Record("out-");
    return MediaBasePlugin::OnRemoveOutputLink(link);
  }
  int32_t IdleProcess() override {
    ++idle_calls;
    return -1;
  }

  // Atomic because hooks change these on the queue thread while a test reads them, or sets
  // data_result, from another.
  std::atomic<int> init_calls{0};
  std::atomic<int> idle_calls{0};
  std::atomic<int> off_thread{0};
  std::atomic<int32_t> data_result{0};

 private:
  // With id 7, Record("play") adds "7:play". The thread check applies to fixed-thread plugins
  // only; in other modes off_thread stays 0. The constant 0 result lets hooks return the call
  // directly.
  int32_t Record(const std::string& what) {
    if (thread_mode() == kTaskQueueThreadFixed && !GetTaskQueue()->IsRunningThread()) ++off_thread;
    log_->Add(std::to_string(id()) + ":" + what);
    return 0;
  }
  EventLog* log_;
};

// A plugin that is only a TarzoPlugin.
class PlainPlugin : public TarzoPlugin {
 public:
  // Does not answer MediaBasePlugin's class id, so LinkFrom with this plugin as the source takes
  // the branch without a MediaLinkConf.
  PlainPlugin(MicroCoreHandler* core, int32_t id, int32_t mode = kTaskQueueThreadFixed)
      : TarzoPlugin(core, id, "plain_plugin", "plain_p", mode) {}
};

// Log lines (stream log opened to severity 3, module tables initialised) written since
// construction.
class LogLines : public task_test::LogCapture {
 public:
  LogLines() { ZelLogInitModuleTables(); }
  // Plain, case-sensitive substring search that keeps the lines' order; an empty needle matches
  // every line.
  std::vector<std::string> Matching(const std::string& needle) {
    std::vector<std::string> out;
    for (auto& line : Lines()) {
      if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
  }
};

}  // namespace plugin_test
