#include "framework/core/micro_core.h"

#include <algorithm>

#include "base/rtc/rtc_time.h"
#include "framework/fw_log.h"
#include "framework/task/task_base_dispatcher.h"

const char kMicroCoreRevision[] = "c3a17ccf316f25587aca10a1771f69bebc5160";

namespace {

enum class LinkOp { kAddInput, kAddOutput, kRemoveInput, kRemoveOutput };

void PostLinkTask(const std::shared_ptr<PluginInterface>& plugin,
                  const std::shared_ptr<PluginLink>& link, LinkOp op, const Location& location) {
  auto task = CoreTask::create(location, "link", kCoreTaskLink, [plugin, link, op] {
    switch (op) {
      case LinkOp::kAddInput:
        plugin->OnAddInputLink(link);
        break;
      case LinkOp::kAddOutput:
        plugin->OnAddOutputLink(link);
        break;
      case LinkOp::kRemoveInput:
        plugin->OnRemoveInputLink(link);
        break;
      case LinkOp::kRemoveOutput:
        plugin->OnRemoveOutputLink(link);
        break;
    }
  });
  plugin->GetTaskQueue()->PostTask(std::move(task));
}

std::string ConfText(const std::shared_ptr<LinkConf>& conf) {
  return conf ? conf->ToString() : std::string(" ");
}

}  // namespace

std::shared_ptr<MicroCoreHandler> MakeMicroCoreHandler() {
  return std::make_shared<MicroCoreHandler>();
}

MicroCoreHandler::MicroCoreHandler() {
  FW_RTC_LOG(kZelLogInfo, 20) << "micro core git version=" << kMicroCoreRevision;
  msg_center_ = std::make_shared<MsgCenter>();
  TaskBaseDispatcher::GetInstance()->Start();
}

MicroCoreHandler::~MicroCoreHandler() {
  TaskBaseDispatcher::GetInstance()->Stop();
  links_.clear();
  msg_center_.reset();
}

int32_t MicroCoreHandler::RegisterPlugin(const std::shared_ptr<PluginInterface>& plugin) {
  if (!plugin) return kFwErrInvalidArg;
  std::shared_ptr<MsgCenter> center;
  {
    MutexLock lock(&mutex_);
    center = msg_center_;
  }
  if (center) center->RegisterPlugin(plugin);
  return 0;
}

std::vector<std::shared_ptr<PluginLink>> MicroCoreHandler::TakeLinksOf(int32_t id) {
  std::vector<std::shared_ptr<PluginLink>> taken;
  MutexLock lock(&mutex_);
  auto keep = links_.begin();
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    std::shared_ptr<PluginInterface> destination = (*it)->GetDestination();
    std::shared_ptr<PluginInterface> source = (*it)->GetSource();
    if ((destination && destination->id() == id) || (source && source->id() == id)) {
      taken.push_back(std::move(*it));
    } else {
      *keep++ = std::move(*it);
    }
  }
  links_.erase(keep, links_.end());
  return taken;
}

int32_t MicroCoreHandler::UnregisterPlugin(const std::shared_ptr<PluginInterface>& plugin) {
  if (!plugin) return kFwErrInvalidArg;
  for (const auto& link : TakeLinksOf(plugin->id())) UnlinkPluginByLinkInfo(link);
  std::shared_ptr<MsgCenter> center;
  {
    MutexLock lock(&mutex_);
    center = msg_center_;
  }
  if (center) center->UnregisterPlugin(plugin);
  return 0;
}

std::shared_ptr<PluginLink> MicroCoreHandler::FindLink(
    const std::shared_ptr<PluginInterface>& source,
    const std::shared_ptr<PluginInterface>& destination, const std::shared_ptr<LinkConf>& conf) {
  MutexLock lock(&mutex_);
  return FindLinkLocked(source, destination, conf);
}

std::shared_ptr<PluginLink> MicroCoreHandler::FindLinkLocked(
    const std::shared_ptr<PluginInterface>& source,
    const std::shared_ptr<PluginInterface>& destination, const std::shared_ptr<LinkConf>& conf) {
  for (const auto& link : links_) {
    if (link->Matches(source, destination, conf)) return link;
  }
  return nullptr;
}

void MicroCoreHandler::RemoveLink(const std::shared_ptr<PluginLink>& link) {
  MutexLock lock(&mutex_);
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

int32_t MicroCoreHandler::LinkSourceDest(const std::shared_ptr<PluginInterface>& source,
                                         const std::shared_ptr<PluginInterface>& destination,
                                         const std::shared_ptr<LinkConf>& conf) {
  if (!source || !destination) return kFwErrInvalidArg;
  FW_RTC_LOG(kZelLogInfo, 85) << "link plugin: source=" << source->Describe() << ", dest=" << destination->Describe()
                              << ", link conf=[" << ConfText(conf) << "]";
  std::shared_ptr<PluginLink> link;
  {
    // One hold for the search and the append, so concurrent callers make one link.
    MutexLock lock(&mutex_);
    if (!FindLinkLocked(source, destination, conf)) {
      link = PluginLink::Create(source, destination, conf);
      links_.push_back(link);
    }
  }
  if (!link) {
    FW_RTC_LOG(kZelLogError, 87) << "MicroCoreHandler::LinkSourceDest, link is already exist, srcid=" << source->id()
                                 << ", dstid=" << destination->id();
    return -1;
  }
  PostLinkTask(destination, link, LinkOp::kAddInput, Location("LinkSourceDest", "micro_core.cc:98"));
  PostLinkTask(source, link, LinkOp::kAddOutput, Location("LinkSourceDest", "micro_core.cc:102"));
  return 0;
}

int32_t MicroCoreHandler::UnLinkSourceDest(const std::shared_ptr<PluginInterface>& source,
                                           const std::shared_ptr<PluginInterface>& destination,
                                           const std::shared_ptr<LinkConf>& conf) {
  if (!source || !destination) return kFwErrInvalidArg;
  FW_RTC_LOG(kZelLogInfo, 119) << "unlink plugin: source=" << source->Describe() << ", dest=" << destination->Describe()
                               << ", link conf=[" << ConfText(conf) << "]";
  std::shared_ptr<PluginLink> link = FindLink(source, destination, conf);
  if (!link) {
    FW_RTC_LOG(kZelLogError, 123) << "MicroCoreHandler::UnLinkSourceDest, link is not exist, srcid=" << source->id()
                                  << ", dstid=" << destination->id();
    return kFwErrNotFound;
  }
  PostLinkTask(source, link, LinkOp::kRemoveOutput,
               Location("UnLinkSourceDest", "micro_core.cc:127"));
  PostLinkTask(destination, link, LinkOp::kRemoveInput,
               Location("UnLinkSourceDest", "micro_core.cc:131"));
  RemoveLink(link);
  return 0;
}

void MicroCoreHandler::UnlinkPluginByLinkInfo(const std::shared_ptr<PluginLink>& link) {
  if (!link) return;
  std::shared_ptr<PluginInterface> destination = link->GetDestination();
  std::shared_ptr<PluginInterface> source = link->GetSource();
  if (destination) {
    PostLinkTask(destination, link, LinkOp::kRemoveInput,
                 Location("UnlinkPluginByLinkInfo", "micro_core.cc:250"));
  }
  if (source) {
    PostLinkTask(source, link, LinkOp::kRemoveOutput,
                 Location("UnlinkPluginByLinkInfo", "micro_core.cc:255"));
  }
}

int32_t MicroCoreHandler::SendData(const std::shared_ptr<PluginInterface>& plugin,
                                   const std::shared_ptr<PluginData>& data) {
  if (!plugin || !data) return kFwErrInvalidArg;
  const int cls = TaskQueueStats::TrafficClass(data->kind());
  plugin->GetTaskQueue()->stats()->OnPosted(cls);
  return DeliverPluginData(plugin, data, nullptr, cls, Location("SendData", "micro_core.cc:159"));
}

int32_t MicroCoreHandler::SendMsg(int32_t id, const std::shared_ptr<PluginMsg>& msg) {
  if (id == 0 || !msg) return kFwErrInvalidArg;
  std::shared_ptr<MsgCenter> center;
  {
    MutexLock lock(&mutex_);
    center = msg_center_;
  }
  if (!center) {
    FW_RTC_LOG(kZelLogError, 189) << "msg center must registe first";
    return kFwErrNoTarget;
  }
  return center->SendMsg(id, msg);
}

void MicroCoreHandler::Clear() {
  std::shared_ptr<MsgCenter> center;
  std::vector<std::shared_ptr<PluginLink>> links;
  {
    MutexLock lock(&mutex_);
    center.swap(msg_center_);
    links.swap(links_);
  }
  // The message centre (and the plugins it held) goes outside the lock.
  center.reset();
  for (const auto& link : links) UnlinkPluginByLinkInfo(link);
}

std::vector<std::shared_ptr<PluginLink>> MicroCoreHandler::GetLinks() {
  MutexLock lock(&mutex_);
  return links_;
}
