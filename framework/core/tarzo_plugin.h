// The base class of every media plugin: states driven by state messages, the media clock hook,
// the owner, the observer, the idle hook, interface queries, and posted or synchronous work on
// the plugin's own queue.
#pragma once

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/thread/mutex.h"
#include "framework/core/clock.h"
#include "framework/core/msg_type.h"
#include "framework/core/plugin_interface.h"

class TarzoPlugin;

// State and clock messages.
class PrepareMsg : public PluginMsg {
 public:
  PrepareMsg() : PluginMsg(kPrepareMsgType) {}
};
class PlayMsg : public PluginMsg {
 public:
  PlayMsg() : PluginMsg(kPlayMsgType) {}
};
class StopMsg : public PluginMsg {
 public:
  StopMsg() : PluginMsg(kStopMsgType) {}
};
class PauseMsg : public PluginMsg {
 public:
  PauseMsg() : PluginMsg(kPauseMsgType) {}
};
class UnprepareMsg : public PluginMsg {
 public:
  UnprepareMsg() : PluginMsg(kUnprepareMsgType) {}
};
class ClockMsg : public PluginMsg {
 public:
  explicit ClockMsg(int64_t t = 0) : PluginMsg(kClockMsgType), time(t) {}
  int64_t time;
};

// Receives a plugin's data items and the messages its base does not handle.
class PluginObserver {
 public:
  virtual ~PluginObserver() = default;
  virtual int32_t OnData(TarzoPlugin* plugin, const std::shared_ptr<PluginData>& data) = 0;
  virtual int32_t OnMessage(TarzoPlugin* plugin, const std::shared_ptr<PluginMsg>& msg) = 0;
};

class TarzoPlugin : public PluginInterface, public ClockHandler {
 public:
  enum State : int32_t {
    kStateCreated = 0,
    kStateInitialized = 1,
    kStatePrepared = 2,
    kStatePlaying = 4,
  };
  // Idle mode 1: no idle hook; any other value: the hook is installed.
  static constexpr int32_t kIdleModeNone = 1;

  TarzoPlugin(MicroCoreHandler* micro_core, int32_t id, const std::string& long_name,
              const std::string& short_name, int32_t thread_mode);
  ~TarzoPlugin() override;

  static int64_t TypeId();

  // Observer first, then nothing: plugins that handle data themselves override this.
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data,
                        const std::shared_ptr<PluginLink>& link) override;
  // The state machine; always 0.
  int32_t OnReceiveMessage(const std::shared_ptr<PluginMsg>& msg) override;
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>& link) override;
  // State 1, registration, then OnInit on the plugin's thread; blocks until it ran.
  int32_t CommonInit() override;
  // OnUninit on the plugin's thread, then unregistration and the queue's stop.
  int32_t CommonUninit() override;

  // The plugin when asked for a class it is, else null.
  virtual TarzoPlugin* QueryInterface(int64_t class_id);
  // Returns when every task pending at the call has run.
  virtual int32_t Flush();
  virtual int32_t PushData(const std::shared_ptr<PluginData>& data, bool sync);
  virtual int32_t PushMessage(const std::shared_ptr<PluginMsg>& msg, bool sync);
  // From the plugin's clock, on whatever thread advanced it: posts a clock message to itself.
  void OnClock(int64_t time) override;
  // Every message that is neither a state nor a clock message, after the observer.
  virtual int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg);
  // The idle hook: milliseconds to sleep (negative: until the next post).
  virtual int32_t IdleProcess();
  virtual int32_t OnInit();
  virtual int32_t OnUninit();
  virtual void OnClockMsg(int64_t time);
  virtual int32_t OnPrepare();
  virtual int32_t OnPlay();
  virtual int32_t OnPause();
  virtual int32_t OnStop();
  virtual int32_t OnUnprepare();

  // Set-up, before CommonInit. The clock also gets this plugin as its downstream.
  void SetClock(const std::shared_ptr<MediaClock>& clock);
  void SetObserver(const std::shared_ptr<PluginObserver>& observer) { observer_ = observer; }
  void SetOwnerId(int32_t owner_id) { owner_id_ = owner_id; }
  const std::shared_ptr<MediaClock>& GetClock() const { return clock_; }
  int32_t GetOwnerId() const { return owner_id_; }
  int32_t GetState() const { return state_.load(); }

  // -1 without an owner, else the send's result.
  int32_t SendMsgToOwner(const std::shared_ptr<PluginMsg>& msg);
  // Posts fn as a command task ("ReceiveTask") to the plugin's queue.
  int32_t ReceiveAsyncTask(std::function<void()> fn);
  // Runs fn on the plugin's queue and returns its result; at once on the plugin's thread. When
  // the queue no longer runs it: 0x800003e9 (stopped) or -1 (refused).
  template <typename F>
  int32_t ReceiveSyncTask(F&& fn) {
    return GetTaskQueue()->Invoke(Location("ReceiveSyncTask", "tarzo_plugin.cc:110"),
                                  std::forward<F>(fn));
  }
  void SetIdleMode(int32_t mode);

 protected:
  std::atomic<int32_t> state_{kStateCreated};

 private:
  std::shared_ptr<MediaClock> clock_;
  int32_t owner_id_ = 0;
  std::shared_ptr<PluginObserver> observer_;
  Mutex idle_mutex_;
  int32_t idle_mode_ PXNE_GUARDED_BY(idle_mutex_) = kIdleModeNone;
};

// The same plugin as a T when it answers T's class id, else empty.
template <typename T, typename P>
std::shared_ptr<T> PluginPtrCast(const std::shared_ptr<P>& plugin) {
  std::shared_ptr<TarzoPlugin> base;
  if constexpr (std::is_base_of_v<TarzoPlugin, P>) {
    base = plugin;
  } else {
    base = std::dynamic_pointer_cast<TarzoPlugin>(plugin);
  }
  if (!base || !base->QueryInterface(T::TypeId())) return nullptr;
  return std::static_pointer_cast<T>(base);
}
