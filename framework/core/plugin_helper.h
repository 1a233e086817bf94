// Helpers every owner of plugins uses: state changes and data delivery, the texts that name a
// plugin or a link in log lines, named-value format pieces, and the base of parameter records.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "framework/core/plugin_interface.h"
#include "framework/core/tarzo_plugin.h"

class PluginHelper {
 public:
  // -2 for an empty plugin, else PushMessage's result.
  static int32_t Prepare(const std::shared_ptr<TarzoPlugin>& plugin, bool sync);
  static int32_t Play(const std::shared_ptr<TarzoPlugin>& plugin, bool sync);
  static int32_t Pause(const std::shared_ptr<TarzoPlugin>& plugin, bool sync);
  static int32_t Unprepare(const std::shared_ptr<TarzoPlugin>& plugin, bool sync);
  // -2 for an empty plugin, else PushData's result (not synchronous).
  static int32_t SendData(const std::shared_ptr<TarzoPlugin>& plugin,
                          const std::shared_ptr<PluginData>& data);
};

// Describe of the plugin, or "nullptr".
std::string PluginInfo(const PluginInterface* plugin);
inline std::string PluginInfo(const std::shared_ptr<PluginInterface>& plugin) {
  return PluginInfo(plugin.get());
}
// "<source> -> <destination> : <conf>", each "nullptr" when absent; at most 127 characters.
std::string LinkInfo(const std::shared_ptr<PluginLink>& link);

// The piece a log format gets for one named value: " name:%d " (or " %d " without a name).
template <typename T>
struct LogValueConversion;
template <>
struct LogValueConversion<const char*> {
  static constexpr const char* kConversion = "%s";
};
template <>
struct LogValueConversion<int32_t> {
  static constexpr const char* kConversion = "%d";
};
template <>
struct LogValueConversion<uint32_t> {
  static constexpr const char* kConversion = "%u";
};
template <>
struct LogValueConversion<long> {  // NOLINT: the 64-bit type of "%ld"
  static constexpr const char* kConversion = "%ld";
};
template <>
struct LogValueConversion<unsigned long> {  // NOLINT: the 64-bit type of "%lu"
  static constexpr const char* kConversion = "%lu";
};

template <typename T>
std::string LogValueFormat(const char* name) {
  std::string piece(" ");
  if (name) {
    piece += name;
    piece += ":";
  }
  piece += LogValueConversion<T>::kConversion;
  piece += " ";
  return piece;
}

// Base of parameter records handed to plugins' synchronous requests.
class PluginParam {
 public:
  virtual ~PluginParam();
};
