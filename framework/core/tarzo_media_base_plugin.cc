/*
 * Links media plugins and routes data items to the outputs whose mask fits. Link describes a
 * connection by source id, destination id and mask and hands it to the core; a link that arrives
 * through OnAddOutputLink is entered in a table keyed by destination id. SendDataToOutputs and
 * GetOutputPlugins then select from that table. The table is shared between the link hooks and the
 * senders, so link_mutex_ guards every access to it.
 */
#include "framework/core/tarzo_media_base_plugin.h"

#include <stdio.h>

#include "base/log/zel_log.h"
#include "framework/core/class_id.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_helper.h"

MediaLinkConf::~MediaLinkConf() = default;

// Compares by value, since Link and Unlink each build a new object. The type check comes first
// because it is what makes the cast valid. The mask counts too: "1 -> 2 : 1" differs from "1 -> 2
// : 3".
bool MediaLinkConf::Equals(const LinkConf& other) const {
  if (other.type() != kType) return false;
  const auto& o = static_cast<const MediaLinkConf&>(other);
  return o.source_id_ == source_id_ && o.destination_id_ == destination_id_ && o.mask_ == mask_;
}

std::string MediaLinkConf::ToString() const {
  // Three 32-bit numbers take at most 11 characters each; with 7 for the separators and the
  // terminator that is 41 bytes, so the text is not cut.
  char buf[64];
  snprintf(buf, sizeof(buf), "%d -> %d : %d", source_id_, destination_id_, mask_);
  return buf;
}

MediaBasePlugin::MediaBasePlugin(MicroCoreHandler* micro_core, int32_t id,
                                 const std::string& long_name, const std::string& short_name,
                                 void* context, int32_t thread_mode)
    : TarzoPlugin(micro_core, id, long_name, short_name, thread_mode), context_(context) {}

MediaBasePlugin::~MediaBasePlugin() = default;

// The id is drawn once, on the first call, and a function-local static makes that initialisation
// thread-safe.
int64_t MediaBasePlugin::TypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

// Tries its own id, then the base's. PluginPtrCast does a static cast on a non-null answer, so a
// derived class that is to be a cast target needs its own TypeId and override; an inherited TypeId
// would match any MediaBasePlugin.
TarzoPlugin* MediaBasePlugin::QueryInterface(int64_t class_id) {
  if (class_id == TypeId()) return this;
  return TarzoPlugin::QueryInterface(class_id);
}

// Empty while no shared_ptr owns the plugin, for instance during construction.
std::shared_ptr<TarzoPlugin> MediaBasePlugin::Self() {
  return std::static_pointer_cast<TarzoPlugin>(weak_from_this().lock());
}

int32_t MediaBasePlugin::Link(const std::shared_ptr<TarzoPlugin>& destination, int32_t mask) {
  if (!destination) return kFwErrInvalidArg;
  MicroCoreHandler* core = GetMicroCore();
  if (!core) return kFwErrNoTarget;
  auto conf = std::make_shared<MediaLinkConf>(id(), destination->id(), mask);
  return core->LinkSourceDest(Self(), destination, conf);
}

// A media source does the linking itself, so the link lands in its output table with the mask. A
// source that is only a TarzoPlugin has no such table; its link carries no configuration and the
// mask is dropped.
int32_t MediaBasePlugin::LinkFrom(const std::shared_ptr<TarzoPlugin>& source, int32_t mask) {
  if (std::shared_ptr<MediaBasePlugin> media = PluginPtrCast<MediaBasePlugin>(source)) {
    return media->Link(Self(), mask);
  }
  MicroCoreHandler* core = GetMicroCore();
  if (!core) return kFwErrNoTarget;
  return core->LinkSourceDest(source, Self(), nullptr);
}

int32_t MediaBasePlugin::Unlink(const std::shared_ptr<TarzoPlugin>& destination, int32_t mask) {
  if (!destination) return kFwErrInvalidArg;
  MicroCoreHandler* core = GetMicroCore();
  if (!core) return kFwErrNoTarget;
  // The mask is part of what is named here: a configuration with mask 1 does not equal the one
  // made by linking with mask 3.
  auto conf = std::make_shared<MediaLinkConf>(id(), destination->id(), mask);
  return core->UnLinkSourceDest(Self(), destination, conf);
}

int32_t MediaBasePlugin::UnlinkFrom(const std::shared_ptr<TarzoPlugin>& source, int32_t mask) {
  if (std::shared_ptr<MediaBasePlugin> media = PluginPtrCast<MediaBasePlugin>(source)) {
    return media->Unlink(Self(), mask);
  }
  MicroCoreHandler* core = GetMicroCore();
  if (!core) return kFwErrNoTarget;
  return core->UnLinkSourceDest(source, Self(), nullptr);
}

int32_t MediaBasePlugin::OnAddOutputLink(const std::shared_ptr<PluginLink>& link) {
  TarzoPlugin::OnAddOutputLink(link);
  const std::shared_ptr<LinkConf>& conf = link ? link->GetConf() : nullptr;
  if (conf && conf->type() == MediaLinkConf::kType) {
    const auto& media = static_cast<const MediaLinkConf&>(*conf);
    MutexLock lock(&link_mutex_);
    // One route per destination: a second link to the same destination replaces both mask and
    // link.
    outputs_[media.destination_id()] = OutputLink{media.mask(), link};
    return 0;
  }
  // The format is put together at run time, which is why the format warnings are silenced below.
  // The two string arguments must stay in step with the two pieces.
  const std::string format = std::string("Got Wrong Outputlink") +
                             LogValueFormat<const char*>("PluginInfo(this)") +
                             LogValueFormat<const char*>("PluginInfo(link)");
  const std::string self = PluginInfo(this);
  const std::string link_text = LinkInfo(link);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, 147, "media_base_plugin", format.c_str(),
               self.c_str(), link_text.c_str());
#pragma GCC diagnostic pop
  return -2;
}

int32_t MediaBasePlugin::OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) {
  TarzoPlugin::OnRemoveOutputLink(link);
  if (!link) return 0;
  std::shared_ptr<PluginInterface> destination = link->GetDestination();
  if (!destination) return 0;
  MutexLock lock(&link_mutex_);
  auto it = outputs_.find(destination->id());
  // Only the route of this link goes: a later link to the same destination replaced it.
  if (it != outputs_.end() && it->second.link == link) outputs_.erase(it);
  return 0;
}

int32_t MediaBasePlugin::SendDataToOutputs(const std::shared_ptr<PluginData>& data, int32_t mask) {
  // Copies the matching links under the lock and sends after releasing it, so a delivery that
  // leads back into the link hooks does not meet a held mutex. The copies keep the links alive,
  // and a link removed meanwhile can still get this item.
  std::vector<std::shared_ptr<PluginLink>> links;
  {
    MutexLock lock(&link_mutex_);
    links.reserve(outputs_.size());
    for (const auto& entry : outputs_) {
      // Every requested bit must be in the output's mask. Request 1 on mask 3 gives 1 & ~3 = 0 and
      // is sent; request 3 on mask 1 leaves 2 and is skipped. Request 0 matches every output.
      if ((mask & ~entry.second.mask) == 0) links.push_back(entry.second.link);
    }
  }
  bool failed = false;
  for (const auto& link : links) {
    if (link->SendData(data) != 0) failed = true;
  }
  return failed ? kFwErrDispatchFailed : 0;
}

std::vector<std::shared_ptr<TarzoPlugin>> MediaBasePlugin::GetOutputPlugins(int32_t mask) {
  std::vector<std::shared_ptr<TarzoPlugin>> plugins;
  MutexLock lock(&link_mutex_);
  for (const auto& entry : outputs_) {
    if ((mask & ~entry.second.mask) == 0) {
      // The cast also yields an empty entry for a destination that is not a TarzoPlugin, so
      // callers must check each pointer.
      plugins.push_back(std::dynamic_pointer_cast<TarzoPlugin>(entry.second.link->GetDestination()));
    }
  }
  return plugins;
}

// An override must call this to keep the idle hook. It belongs here and not in the constructor,
// because the hook needs weak_from_this, which is empty until a shared_ptr owns the plugin.
int32_t MediaBasePlugin::OnInit() {
  SetIdleMode(0);
  return TarzoPlugin::OnInit();
}
