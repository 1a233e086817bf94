#include "record/source/record_source_registry.h"

#include <mutex>
#include <unordered_map>

namespace {

std::mutex g_mutex;

std::unordered_map<jlong, std::shared_ptr<RecordBaseSource>>& Sources() {
  static auto* sources = new std::unordered_map<jlong, std::shared_ptr<RecordBaseSource>>();
  return *sources;
}

}  // namespace

jlong RecordSourceRegistry::Add(std::shared_ptr<RecordBaseSource> source) {
  if (!source) return 0;
  const jlong handle = reinterpret_cast<jlong>(source.get());
  std::lock_guard<std::mutex> lock(g_mutex);
  Sources()[handle] = std::move(source);
  return handle;
}

std::shared_ptr<RecordBaseSource> RecordSourceRegistry::Find(jlong handle) {
  if (handle == 0) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Sources().find(handle);
  return it == Sources().end() ? nullptr : it->second;
}

bool RecordSourceRegistry::Remove(jlong handle) {
  std::shared_ptr<RecordBaseSource> gone;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Sources().find(handle);
    if (it == Sources().end()) return false;
    gone = std::move(it->second);
    Sources().erase(it);
  }
  // Deleted outside the lock: its settings may release a window.
  gone.reset();
  return true;
}

size_t RecordSourceRegistry::Count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Sources().size();
}
