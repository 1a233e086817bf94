#include "framework/core/msg_center.h"

#include "framework/fw_log.h"

MsgCenter::MsgCenter() = default;

MsgCenter::~MsgCenter() {
  std::map<int64_t, std::shared_ptr<PluginInterface>> plugins;
  {
    MutexLock lock(&mutex_);
    plugins.swap(plugins_);
  }
  // Plugins go after the lock: their destructors stop queues and join threads.
}

int32_t MsgCenter::RegisterPlugin(const std::shared_ptr<PluginInterface>& plugin) {
  if (!plugin) return kFwErrNoPlugin;
  std::shared_ptr<PluginInterface> replaced;
  {
    MutexLock lock(&mutex_);
    const int64_t id = plugin->id();
    auto it = plugins_.find(id);
    FW_RTC_LOG(kZelLogInfo, 34) << "msg center register plugin=" << static_cast<const void*>(plugin.get())
                                << ", name=" << plugin->full_name() << ", id =" << plugin->id()
                                << (it == plugins_.end() ? ", New" : ", Replace");
    if (it == plugins_.end()) {
      plugins_.emplace(id, plugin);
    } else {
      replaced = std::move(it->second);
      it->second = plugin;
    }
  }
  return 0;
}

int32_t MsgCenter::UnregisterPlugin(const std::shared_ptr<PluginInterface>& plugin) {
  if (!plugin) return kFwErrNoPlugin;
  std::shared_ptr<PluginInterface> removed;
  {
    MutexLock lock(&mutex_);
    auto it = plugins_.find(plugin->id());
    if (it != plugins_.end()) {
      removed = std::move(it->second);
      plugins_.erase(it);
    }
  }
  return 0;
}

std::shared_ptr<PluginInterface> MsgCenter::Find(int32_t id) {
  MutexLock lock(&mutex_);
  auto it = plugins_.find(id);
  return it == plugins_.end() ? nullptr : it->second;
}

int32_t MsgCenter::SendMsg(int32_t id, const std::shared_ptr<PluginMsg>& msg) {
  if (!msg) return kFwErrNoPlugin;
  std::shared_ptr<PluginInterface> plugin = Find(id);
  if (!plugin) return 0;
  std::weak_ptr<PluginInterface> target = plugin;
  auto task = CoreTask::create(Location("SendMsg", "msg_center.cc:64"), "PluginMsgProcess",
                               kCoreTaskCommand, [target, msg] {
                                 if (std::shared_ptr<PluginInterface> p = target.lock()) {
                                   p->OnReceiveMessage(msg);
                                 }
                               });
  return plugin->GetTaskQueue()->PostTask(std::move(task));
}
