// System property stand-in: a table that tests fill.
#include <string.h>
#include <sys/system_properties.h>

#include <map>
#include <string>

#include "base/thread/mutex.h"
#include "host_sysprop.h"

namespace {
// A mutex-guarded map, filled through the Host functions and read back through the platform's own
// property call, so that code asking for system properties gets what a test stored.
Mutex& mu() {
  static Mutex* m = new Mutex;
  return *m;
}
std::map<std::string, std::string>& table() {
  static auto* t = new std::map<std::string, std::string>;
  return *t;
}
}  // namespace

void HostSetSystemProperty(const std::string& name, const std::string& value) {
  MutexLock lock(&mu());
  // Cut to PROP_VALUE_MAX - 1 characters, because the getter copies the value and its terminator
  // with no length check.
  table()[name] = value.substr(0, PROP_VALUE_MAX - 1);
}

void HostClearSystemProperties() {
  MutexLock lock(&mu());
  table().clear();
}

extern "C" int __system_property_get(const char* name, char* value) {
  MutexLock lock(&mu());
  value[0] = '\0';
  if (!name) return 0;
  auto it = table().find(name);
  if (it == table().end()) return 0;
  memcpy(value, it->second.c_str(), it->second.size() + 1);
  return static_cast<int>(it->second.size());
}
