// The intrusive count every counted type of the code base is built on. A new object holds no
// reference: whoever keeps it takes one (a RefPtr, or a type whose creator owns the first
// reference takes that one in its constructor). AddRef answers the new count and Release the
// count left, 0 when that drop destroyed the object.
#pragma once

#include <stdint.h>

#include <atomic>

class RefCounted {
 public:
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  int32_t AddRef() { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t Release() {
    const int32_t left = mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) OnLastRef();
    return left;
  }
  int32_t RefCount() const { return mRefCount.load(std::memory_order_acquire); }

  // Frames and buffers show their count under this name.
  std::atomic<int32_t> mRefCount{0};

 protected:
  RefCounted() = default;
  virtual ~RefCounted() = default;
  // The last reference went. An object tied to one thread may hand itself over to be deleted
  // there instead.
  virtual void OnLastRef() { delete this; }
};
