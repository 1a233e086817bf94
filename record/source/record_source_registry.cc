#include "record/source/record_source_registry.h"

#include "sdk/jni_handle_table.h"

namespace {

JniHandleTable<RecordBaseSource>& Sources() {
  static auto* sources = new JniHandleTable<RecordBaseSource>();
  return *sources;
}

}  // namespace

jlong RecordSourceRegistry::Add(std::shared_ptr<RecordBaseSource> source) { return Sources().Add(std::move(source)); }

std::shared_ptr<RecordBaseSource> RecordSourceRegistry::Find(jlong handle) { return Sources().Find(handle); }

bool RecordSourceRegistry::Remove(jlong handle) {
  // Deleted outside the table's lock (its settings may release a window) when this was the last
  // holder.
  return Sources().Take(handle) != nullptr;
}

size_t RecordSourceRegistry::Count() { return Sources().Count(); }
