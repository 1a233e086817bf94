// Per plugin class: the lists of message and data handlers its observer walks. A class fills
// them once, when its first plugin is constructed; later plugins share them.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/tarzo_plugin.h"

template <typename PluginClass>
class MsgHandlerRegistry {
 public:
  // Each handler gets the plugin, the item and a result place starting at 0, and answers
  // whether it took the item.
  using MsgHandler =
      std::function<bool(PluginClass*, const std::shared_ptr<PluginMsg>&, int32_t*)>;
  using DataHandler =
      std::function<bool(PluginClass*, const std::shared_ptr<PluginData>&, int32_t*)>;

  static std::vector<MsgHandler>& MessageHandlers() {
    static std::vector<MsgHandler> handlers;
    return handlers;
  }
  static std::vector<DataHandler>& DataHandlers() {
    static std::vector<DataHandler> handlers;
    return handlers;
  }
  static void AddMessageHandler(MsgHandler handler) {
    MessageHandlers().push_back(std::move(handler));
  }
  static void AddDataHandler(DataHandler handler) { DataHandlers().push_back(std::move(handler)); }

  // Runs the class's registration chain once per process, even when two plugins of the class
  // are constructed at the same time.
  template <typename Chain>
  static void RegisterOnce(Chain&& chain) {
    static std::once_flag once;
    std::call_once(once, std::forward<Chain>(chain));
  }

  // Front to back, stopping at the first handler that takes the item; the result it wrote, or 0.
  static int32_t WalkMessage(PluginClass* plugin, const std::shared_ptr<PluginMsg>& msg) {
    for (const auto& handler : MessageHandlers()) {
      int32_t result = 0;
      if (handler(plugin, msg, &result)) return result;
    }
    return 0;
  }
  static int32_t WalkData(PluginClass* plugin, const std::shared_ptr<PluginData>& data) {
    for (const auto& handler : DataHandlers()) {
      int32_t result = 0;
      if (handler(plugin, data, &result)) return result;
    }
    return 0;
  }
};

// The observer of a plugin class that dispatches through its registry.
template <typename PluginClass>
class RegistryObserver : public PluginObserver {
 public:
  int32_t OnData(TarzoPlugin* plugin, const std::shared_ptr<PluginData>& data) override {
    return MsgHandlerRegistry<PluginClass>::WalkData(static_cast<PluginClass*>(plugin), data);
  }
  int32_t OnMessage(TarzoPlugin* plugin, const std::shared_ptr<PluginMsg>& msg) override {
    return MsgHandlerRegistry<PluginClass>::WalkMessage(static_cast<PluginClass*>(plugin), msg);
  }
};
