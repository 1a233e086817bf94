// Plugin id to plugin for one micro core: the one route by which messages reach plugins.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>

#include "base/thread/mutex.h"
#include "framework/core/plugin_interface.h"

class MsgCenter {
 public:
  MsgCenter();
  MsgCenter(const MsgCenter&) = delete;
  MsgCenter& operator=(const MsgCenter&) = delete;
  virtual ~MsgCenter();

  // 0; 0x80000102 for an empty plugin. A plugin under a taken id replaces the first.
  int32_t RegisterPlugin(const std::shared_ptr<PluginInterface>& plugin);
  // Removes whatever plugin is registered under the plugin's id.
  int32_t UnregisterPlugin(const std::shared_ptr<PluginInterface>& plugin);
  // Posts a "PluginMsgProcess" task to the target's queue and returns the post's result;
  // 0 (and nothing done) for an id nobody registered; 0x80000102 for an empty message.
  int32_t SendMsg(int32_t id, const std::shared_ptr<PluginMsg>& msg);

  std::shared_ptr<PluginInterface> Find(int32_t id);

 private:
  Mutex mutex_;
  std::map<int64_t, std::shared_ptr<PluginInterface>> plugins_ PXNE_GUARDED_BY(mutex_);
};
