/*
 * Measures the play time of a recording and publishes it on the plugin's media clock. OnInit
 * starts a loop on the task queue whose Tick copies the play time from the TimelineClock to the
 * media clock while the plugin is playing. OnPlay restarts that TimelineClock, and a duration
 * message sets its cap. Other threads may read the TimelineClock, so its mutex guards start and
 * cap together.
 */
#include "record/recorder/timeline_plugin.h"

#include <stdint.h>
#include <time.h>

#include "framework/core/class_id.h"
#include "framework/core/msg_handler_registry.h"

namespace {

using Registry = MsgHandlerRegistry<TimelinePlugin>;

int64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

TimelineClock::TimelineClock(NowNs now_ns) : now_ns_(now_ns ? std::move(now_ns) : NowNs(&MonotonicNs)) {}

int64_t TimelineClock::GetPlayTime() {
  MutexLock lock(&mutex_);
  // Nanoseconds become microseconds. Before the first Start the start is 0, so this is the whole
  // monotonic time.
  const int64_t play = (now_ns_() - start_) / 1000;
  return duration_ > 0 && duration_ < play ? duration_ : play;
}

void TimelineClock::Start() {
  MutexLock lock(&mutex_);
  duration_ = -1;
  start_ = now_ns_();
}

void TimelineClock::SetDuration(int64_t duration) {
  MutexLock lock(&mutex_);
  duration_ = duration;
}

int64_t TimelineClock::GetDuration() {
  MutexLock lock(&mutex_);
  return duration_;
}

TimelinePlugin::TimelinePlugin(MicroCoreHandler* micro_core, TimelineClock::NowNs now_ns)
    : TarzoPlugin(micro_core, kPluginId, "timeline_plugin", "timeline_p", kTaskQueueThreadFixed),
      clock_record_(std::make_shared<TimelineClock>(std::move(now_ns))) {
  Registry::RegisterOnce([] {
    Registry::AddMessageHandler([](TimelinePlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      // Answering false leaves the message to other handlers.
      if (!msg || msg->type() != kTimelineDurationMsgType) return false;
      *result = p->HandleDuration(static_cast<const TimelineDurationMsg&>(*msg).duration);
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<TimelinePlugin>>());
}

TimelinePlugin::~TimelinePlugin() = default;

PXNE_DEFINE_TYPE_ID(TimelinePlugin)

TarzoPlugin* TimelinePlugin::QueryInterface(int64_t class_id) {
  if (class_id == TypeId()) return this;
  return TarzoPlugin::QueryInterface(class_id);
}

int32_t TimelinePlugin::HandleDuration(int64_t duration) {
  if (duration <= 0) return -2;
  // A limit too large to pass is none.
  clock_record_->SetDuration(duration > INT64_MAX - 1000000 ? INT64_MAX : duration + 1000000);
  return 0;
}

int32_t TimelinePlugin::OnInit() {
  // The loop holds the plugin weakly, so it does not keep it alive, and a tick after its end does
  // nothing.
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  loop_ = GetTaskQueue()->StartLooperTask(kTickMs, [weak] {
    if (std::shared_ptr<PluginInterface> self = weak.lock()) static_cast<TimelinePlugin*>(self.get())->Tick();
  });
  return TarzoPlugin::OnInit();
}

int32_t TimelinePlugin::OnUninit() {
  if (loop_) {
    GetTaskQueue()->StopLooperTask(loop_);
    loop_.reset();
  }
  return TarzoPlugin::OnUninit();
}

int32_t TimelinePlugin::OnPlay() {
  // Play after a pause also passes here: time begins again at 0 and the cap is cleared, so a
  // duration must be sent after play, not before.
  clock_record_->Start();
  return TarzoPlugin::OnPlay();
}

void TimelinePlugin::Tick() {
  const std::shared_ptr<MediaClock>& clock = GetClock();
  if (state_.load() != kStatePlaying || !clock) return;
  const int64_t t = clock_record_->GetPlayTime();
  // An unchanged time is not set again, so once the cap is reached the clock is left alone.
  if (t != clock->GetBroadcastTime()) clock->SetTime(t);
}
