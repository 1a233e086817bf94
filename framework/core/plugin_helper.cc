#include "framework/core/plugin_helper.h"

#include <stdio.h>

namespace {

template <typename Msg>
int32_t SendState(const std::shared_ptr<TarzoPlugin>& plugin, bool sync) {
  auto msg = std::make_shared<Msg>();
  if (!plugin) return -2;
  return plugin->PushMessage(msg, sync);
}

}  // namespace

int32_t PluginHelper::Prepare(const std::shared_ptr<TarzoPlugin>& plugin, bool sync) {
  return SendState<PrepareMsg>(plugin, sync);
}
int32_t PluginHelper::Play(const std::shared_ptr<TarzoPlugin>& plugin, bool sync) {
  return SendState<PlayMsg>(plugin, sync);
}
int32_t PluginHelper::Pause(const std::shared_ptr<TarzoPlugin>& plugin, bool sync) {
  return SendState<PauseMsg>(plugin, sync);
}
int32_t PluginHelper::Unprepare(const std::shared_ptr<TarzoPlugin>& plugin, bool sync) {
  return SendState<UnprepareMsg>(plugin, sync);
}

int32_t PluginHelper::SendData(const std::shared_ptr<TarzoPlugin>& plugin,
                               const std::shared_ptr<PluginData>& data) {
  if (!plugin) return -2;
  return plugin->PushData(data, false);
}

std::string PluginInfo(const PluginInterface* plugin) {
  return plugin ? plugin->Describe() : std::string("nullptr");
}

std::string LinkInfo(const std::shared_ptr<PluginLink>& link) {
  if (!link) return "nullptr";
  const std::string source = PluginInfo(link->GetSource());
  const std::string destination = PluginInfo(link->GetDestination());
  const std::string conf = link->GetConf() ? link->GetConf()->ToString() : std::string("nullptr");
  char buf[128];
  snprintf(buf, sizeof(buf), "%s -> %s : %s", source.c_str(), destination.c_str(), conf.c_str());
  return buf;
}

PluginParam::~PluginParam() = default;
