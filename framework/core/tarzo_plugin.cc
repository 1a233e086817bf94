/*
 * Runs a plugin's life cycle and brings its work onto its own task queue. CommonInit registers the
 * plugin and runs OnInit; state messages then move it between initialized, prepared and playing
 * through one table in OnReceiveMessage, which calls the matching hook. Data, messages and clock
 * ticks come in from other threads either as a blocking call on the queue or by way of the core.
 * CommonUninit runs OnUninit before the base shuts the plugin down.
 */
#include "framework/core/tarzo_plugin.h"

#include "base/log/zel_log.h"
#include "base/thread/thread_checker.h"
#include "framework/core/class_id.h"
#include "framework/core/micro_core.h"

namespace {
constexpr const char* kTag = "TarzoPlugin";
}  // namespace

TarzoPlugin::TarzoPlugin(MicroCoreHandler* micro_core, int32_t id, const std::string& long_name,
                         const std::string& short_name, int32_t thread_mode)
    : PluginInterface(micro_core, id, long_name, short_name, nullptr, thread_mode) {}

TarzoPlugin::~TarzoPlugin() = default;

int64_t TarzoPlugin::TypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

TarzoPlugin* TarzoPlugin::QueryInterface(int64_t class_id) {
  return class_id == TypeId() ? this : nullptr;
}

// The observer's result becomes the delivery's result. The link may be null, as in a synchronous
// PushData, so overrides must not rely on it.
int32_t TarzoPlugin::OnReceiveData(const std::shared_ptr<PluginData>& data,
                                   const std::shared_ptr<PluginLink>&) {
  PXNE_DCHECK(GetTaskQueue()->RunsTasksOnCurrentThread()) << "data off its queue: " << full_name();
  if (observer_) return observer_->OnData(this, data);
  return 0;
}

int32_t TarzoPlugin::OnReceiveMessage(const std::shared_ptr<PluginMsg>& msg) {
  PXNE_DCHECK(GetTaskQueue()->RunsTasksOnCurrentThread()) << "message off its queue: " << full_name();
  if (!msg) return 0;
  const int64_t type = msg->type();
  // The state changes: the message, the states it may leave, the state it enters, the hook
  // it runs, and the change's name and line in the refusal log.
  struct StateChange {
    int64_t msg_type;
    int32_t from_a;
    int32_t from_b;
    int32_t to;
    int32_t (TarzoPlugin::*hook)();
    const char* name;
    int32_t log_line;
  };
  // from_a and from_b are equal where only one state is allowed; stop alone accepts two, playing
  // and prepared. Play in state 2 moves to 4 and runs OnPlay, while play in state 1 is logged and
  // leaves the state at 1.
  static const StateChange kStateChanges[] = {
      {kPrepareMsgType, kStateInitialized, kStateInitialized, kStatePrepared, &TarzoPlugin::OnPrepare, "prepared", 184},
      {kPlayMsgType, kStatePrepared, kStatePrepared, kStatePlaying, &TarzoPlugin::OnPlay, "play", 197},
      {kStopMsgType, kStatePlaying, kStatePrepared, kStateInitialized, &TarzoPlugin::OnStop, "stop", 206},
      {kPauseMsgType, kStatePlaying, kStatePlaying, kStatePrepared, &TarzoPlugin::OnPause, "pause", 224},
      {kUnprepareMsgType, kStatePrepared, kStatePrepared, kStateInitialized, &TarzoPlugin::OnUnprepare, "unprepared",
       232},
  };
  for (const StateChange& change : kStateChanges) {
    if (change.msg_type != type) continue;
    // This load and the store below are separate steps, so they depend on state messages running
    // one at a time on the queue.
    const int32_t state = state_.load();
    if (state != change.from_a && state != change.from_b) {
      ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, change.log_line, kTag,
                   "tarzo plugin change %s state error : [%d]", change.name, state);
      return 0;
    }
    // Stored before the hook runs, so GetState inside the hook gives the new state. The hook's
    // result is ignored: a failing hook does not undo the change.
    state_.store(change.to);
    (this->*change.hook)();
    return 0;
  }
  if (type == kClockMsgType) {
    // The cast relies on kClockMsgType being used by ClockMsg alone.
    OnClockMsg(static_cast<const ClockMsg&>(*msg).time);
  } else {
    // The observer sees the message first but cannot stop it: both results are dropped and
    // HandleMessage runs regardless.
    if (observer_) observer_->OnMessage(this, msg);
    HandleMessage(msg);
  }
  return 0;
}

int32_t TarzoPlugin::OnAddOutputLink(const std::shared_ptr<PluginLink>&) { return 0; }
int32_t TarzoPlugin::OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) { return 0; }
int32_t TarzoPlugin::OnAddInputLink(const std::shared_ptr<PluginLink>&) { return 0; }
int32_t TarzoPlugin::OnRemoveInputLink(const std::shared_ptr<PluginLink>&) { return 0; }

int32_t TarzoPlugin::CommonInit() {
  const int32_t state = state_.load();
  // A wrong state is only a warning; initialisation goes on and the state is set back to 1.
  if (state != kStateCreated) {
    ZelLogPrintf(kZelLogWarn, kZelLogModuleSdk, __FILE__, 34, kTag,
                 "Plugin CommonInit warning, wrong state[%d].", state);
  }
  // Set before registration, so a prepare message that arrives as soon as the plugin is registered
  // finds the state it needs. If registration fails, OnInit does not run and the state stays 1.
  state_.store(kStateInitialized);
  const int32_t registered = PluginInterface::CommonInit();
  if (registered != 0) return registered;
  return GetTaskQueue()->Invoke(Location("CommonInit", "tarzo_plugin.cc:45"),
                                [this] { return OnInit(); });
}

// OnUninit has to run first, because the base call stops the queue it runs on. Its result is
// dropped, and the state is left as it was.
int32_t TarzoPlugin::CommonUninit() {
  GetTaskQueue()->Invoke(Location("CommonUninit", "tarzo_plugin.cc:62"),
                         [this] { return OnUninit(); });
  return PluginInterface::CommonUninit();
}

int32_t TarzoPlugin::Flush() {
  GetTaskQueue()->Flush(true, true);
  return 0;
}

// The synchronous path can capture by reference because the caller waits for the lambda's result.
// The other path hands the item to the core with this plugin as the target and returns without the
// result of OnReceiveData.
int32_t TarzoPlugin::PushData(const std::shared_ptr<PluginData>& data, bool sync) {
  if (sync) return ReceiveSyncTask([&] { return OnReceiveData(data, nullptr); });
  MicroCoreHandler* core = GetMicroCore();
  if (!core) return kFwErrNoTarget;
  return core->SendData(weak_from_this().lock(), data);
}

int32_t TarzoPlugin::PushMessage(const std::shared_ptr<PluginMsg>& msg, bool sync) {
  if (sync) return ReceiveSyncTask([&] { return OnReceiveMessage(msg); });
  MicroCoreHandler* core = GetMicroCore();
  if (!core) return kFwErrNoTarget;
  return core->SendMsg(id(), msg);
}

// Does no work on the clock's thread. A tick of 40 becomes a ClockMsg with time 40, and
// OnClockMsg(40) runs later on the plugin's queue. Ticks are dropped while no clock is set.
void TarzoPlugin::OnClock(int64_t time) {
  if (!clock_) return;
  if (MicroCoreHandler* core = GetMicroCore()) core->SendMsg(id(), std::make_shared<ClockMsg>(time));
}

int32_t TarzoPlugin::HandleMessage(const std::shared_ptr<PluginMsg>&) { return 0; }
int32_t TarzoPlugin::IdleProcess() { return -1; }
int32_t TarzoPlugin::OnInit() { return 0; }
int32_t TarzoPlugin::OnUninit() { return 0; }
void TarzoPlugin::OnClockMsg(int64_t) {}
int32_t TarzoPlugin::OnPrepare() { return 0; }
int32_t TarzoPlugin::OnPlay() { return 0; }
int32_t TarzoPlugin::OnPause() { return 0; }
int32_t TarzoPlugin::OnStop() { return 0; }
int32_t TarzoPlugin::OnUnprepare() { return 0; }

void TarzoPlugin::SetClock(const std::shared_ptr<MediaClock>& clock) {
  // Passing null silences OnClock but does not tell the previous clock, which keeps this plugin as
  // its downstream.
  clock_ = clock;
  if (!clock) return;
  std::shared_ptr<PluginInterface> self = weak_from_this().lock();
  if (!self) return;  // not a shared object yet: no downstream
  // Goes through TarzoPlugin because ClockHandler is a separate base, unrelated to
  // PluginInterface. The handler shares ownership with the plugin's other pointers.
  std::shared_ptr<ClockHandler> handler = std::static_pointer_cast<TarzoPlugin>(self);
  clock->SetDownstream(handler);
}

int32_t TarzoPlugin::SendMsgToOwner(const std::shared_ptr<PluginMsg>& msg) {
  // 0 stands for no owner, so a plugin with id 0 cannot be one.
  if (owner_id_ == 0) return -1;
  MicroCoreHandler* core = GetMicroCore();
  if (!core) return kFwErrNoTarget;
  return core->SendMsg(owner_id_, msg);
}

// fn runs after this returns, so whatever it captures must live until then.
int32_t TarzoPlugin::ReceiveAsyncTask(std::function<void()> fn) {
  auto task = CoreTask::create(Location("ReceiveAsyncTask", "tarzo_plugin.cc:104"), "ReceiveTask",
                               kCoreTaskInvoke, std::move(fn));
  return GetTaskQueue()->PostTask(std::move(task));
}

void TarzoPlugin::SetIdleMode(int32_t mode) {
  // Held across SetIdleTask as well, so that concurrent calls cannot leave the queue with a hook
  // that disagrees with idle_mode_. The mode starts as kIdleModeNone, so asking for that first
  // changes nothing.
  MutexLock lock(&idle_mutex_);
  if (mode == idle_mode_) return;
  idle_mode_ = mode;
  if (mode == kIdleModeNone) {
    GetTaskQueue()->SetIdleTask(nullptr);
    return;
  }
  // A weak pointer keeps the stored hook from extending the plugin's life. Once the plugin is gone
  // the hook returns -1, which asks for no timed wake-up; while it runs, the locked pointer holds
  // the plugin.
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  GetTaskQueue()->SetIdleTask([weak]() -> int32_t {
    std::shared_ptr<PluginInterface> plugin = weak.lock();
    if (!plugin) return -1;
    return static_cast<TarzoPlugin*>(plugin.get())->IdleProcess();
  });
}
