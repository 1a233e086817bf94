#include "framework/core/plugin_interface.h"

#include <sstream>

#include "base/rtc/rtc_time.h"
#include "framework/core/micro_core.h"
#include "framework/fw_log.h"

PluginData::~PluginData() = default;
PluginMsg::~PluginMsg() = default;
LinkConf::~LinkConf() = default;

PluginInterface::PluginInterface(MicroCoreHandler* micro_core, int32_t id,
                                 const std::string& long_name, const std::string& short_name,
                                 std::shared_ptr<TaskQueueStats> stats, int32_t thread_mode)
    : micro_core_(micro_core),
      full_name_(long_name + std::to_string(id)),
      short_name_(short_name),
      id_(id),
      thread_mode_(thread_mode) {
  CreateTaskQueue(std::move(stats));
}

PluginInterface::~PluginInterface() {
  FW_RTC_LOG(kZelLogInfo, 58) << "Plugin destroy. plugin=" << static_cast<const void*>(this) << ", name=" << full_name_
                              << ", id=" << id_;
}

void PluginInterface::CreateTaskQueue(std::shared_ptr<TaskQueueStats> stats) {
  // Plugins never drain on a caller's thread object (modes 0 and 3), so none is given.
  queue_ = SerialTaskQueue::Create(thread_mode_, full_name_ + "_tid", nullptr, std::move(stats));
  FW_RTC_LOG(kZelLogInfo, 50) << "create plugin=" << static_cast<const void*>(this) << ", name=" << full_name_
                              << ", id=" << id_ << ", task.queue=" << static_cast<const void*>(queue_.get())
                              << ", task.queuue.tid=" << queue_->ThreadIdText();
}

int32_t PluginInterface::OnReceiveData(const std::shared_ptr<PluginData>&,
                                       const std::shared_ptr<PluginLink>&) {
  return 0;
}

int32_t PluginInterface::OnReceiveMessage(const std::shared_ptr<PluginMsg>&) { return 0; }

int32_t PluginInterface::CommonInit() {
  std::shared_ptr<PluginInterface> self = weak_from_this().lock();
  if (!self || !micro_core_) return kFwErrInvalidArg;
  return micro_core_->RegisterPlugin(self);
}

int32_t PluginInterface::CommonUninit() {
  std::shared_ptr<PluginInterface> self = weak_from_this().lock();
  if (self && micro_core_) micro_core_->UnregisterPlugin(self);
  queue_->Stop();
  FW_RTC_LOG(kZelLogInfo, 72) << "Plugin common UNinit success. plugin=" << static_cast<const void*>(this)
                              << ", name=" << full_name_ << ", id=" << id_;
  return 0;
}

std::string PluginInterface::Describe() const {
  std::ostringstream out;
  out << static_cast<const void*>(this) << "_" << full_name_ << "_" << id_;
  return out.str();
}

std::shared_ptr<PluginLink> PluginLink::Create(const std::shared_ptr<PluginInterface>& source,
                                               const std::shared_ptr<PluginInterface>& destination,
                                               std::shared_ptr<LinkConf> conf) {
  return std::make_shared<PluginLink>(source, destination, std::move(conf));
}

PluginLink::PluginLink(const std::shared_ptr<PluginInterface>& source,
                       const std::shared_ptr<PluginInterface>& destination,
                       std::shared_ptr<LinkConf> conf)
    : destination_(destination), source_(source), conf_(std::move(conf)) {}

PluginLink::~PluginLink() = default;

int32_t PluginLink::SendData(const std::shared_ptr<PluginData>& data) {
  if (!data) return kFwErrInvalidArg;
  std::shared_ptr<PluginInterface> destination = destination_.lock();
  if (!destination) return kFwErrNoTarget;
  std::shared_ptr<PluginInterface> source = source_.lock();
  if (!source) return kFwErrNoTarget;

  const int cls = TaskQueueStats::TrafficClass(data->kind());
  destination->GetTaskQueue()->stats()->OnPosted(cls);
  source->GetTaskQueue()->stats()->OnSent(cls);

  std::shared_ptr<PluginLink> self = weak_from_this().lock();
  if (!self) return kFwErrNoTarget;
  return DeliverPluginData(destination, data, self, cls,
                           Location("SendData", "plugin_interface.cc:168"));
}

int32_t DeliverPluginData(const std::shared_ptr<PluginInterface>& destination,
                          const std::shared_ptr<PluginData>& data,
                          const std::shared_ptr<PluginLink>& link, int cls,
                          const Location& location) {
  const std::shared_ptr<SerialTaskQueue>& queue = destination->GetTaskQueue();
  std::shared_ptr<TaskQueueStats> stats = queue->stats();
  if (queue->mode() == kTaskQueueThreadInline) {
    // A stopped destination takes nothing more, inline or not.
    if (!queue->IsValid()) return kFwErrNoTarget;
    RtcClock* clock = RtcClock::GetInstance();
    const int64_t t0 = clock->TimeMicros();
    destination->OnReceiveData(data, link);
    stats->OnDone(cls);
    stats->AddRunTime(clock->TimeMicros() - t0);
    return 0;
  }
  auto task = CoreTask::create(location, "data", kCoreTaskData, [destination, data, link, stats, cls] {
    destination->OnReceiveData(data, link);
    stats->OnDone(cls);
  });
  return queue->PostTask(std::move(task));
}

bool PluginLink::Matches(const std::shared_ptr<PluginInterface>& source,
                         const std::shared_ptr<PluginInterface>& destination,
                         const std::shared_ptr<LinkConf>& conf) const {
  std::shared_ptr<PluginInterface> my_destination = destination_.lock();
  std::shared_ptr<PluginInterface> my_source = source_.lock();
  if (!my_destination || !my_source || !source || !destination) return false;
  if (my_destination->id() != destination->id() || my_source->id() != source->id()) return false;
  if (conf_ == conf) return true;
  if (!conf_ || !conf) return false;
  return conf_->Equals(*conf);
}
