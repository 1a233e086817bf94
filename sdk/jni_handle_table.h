// Live native objects by the handle Java holds for them. A handle is the object's address, but
// natives never dereference it unchecked: they look it up here, so 0, a released handle, an
// error value returned in place of a handle or any forged value finds nothing. An object found
// stays alive for the caller even if another thread releases its handle meanwhile.
#pragma once

#include <jni.h>

#include <map>
#include <memory>

#include "base/thread/mutex.h"

template <typename T>
class JniHandleTable {
 public:
  jlong Add(std::shared_ptr<T> object) {
    if (!object) return 0;
    const jlong handle = reinterpret_cast<jlong>(object.get());
    MutexLock lock(&mutex_);
    table_[handle] = std::move(object);
    return handle;
  }
  std::shared_ptr<T> Find(jlong handle) {
    if (!handle) return nullptr;
    MutexLock lock(&mutex_);
    auto it = table_.find(handle);
    return it == table_.end() ? nullptr : it->second;
  }
  // Removes the handle; the object goes when its last finder lets it go.
  std::shared_ptr<T> Take(jlong handle) {
    if (!handle) return nullptr;
    MutexLock lock(&mutex_);
    auto it = table_.find(handle);
    if (it == table_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    table_.erase(it);
    return object;
  }
  size_t Count() {
    MutexLock lock(&mutex_);
    return table_.size();
  }

 private:
  Mutex mutex_;
  std::map<jlong, std::shared_ptr<T>> table_ PXNE_GUARDED_BY(mutex_);
};
