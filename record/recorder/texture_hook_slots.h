// The recorder's record of the current texture hook: the source id it serves and the callables
// the render plugin holds. Each callable keeps only a weak reference and the id it was made for,
// so it falls back to its default once the hook is gone or serves another source.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>

#include "base/thread/mutex.h"
#include "record/recorder/recorder_listener.h"

class TextureHookSlots {
 public:
  using TextureFn = std::function<int32_t(int32_t texture, int32_t width, int32_t height)>;
  using InspectFn = std::function<int32_t(void* buffer)>;
  using TransformFn = std::function<void*(void* buffer)>;
  using DestroyFn = std::function<void()>;

  struct Functors {
    int64_t id = 0;
    TextureFn pre;
    TextureFn post;
    InspectFn inspect;
    TransformFn transform;
    DestroyFn destroy;
  };

  // False when id and hook are the ones held already.
  bool Set(int64_t id, const std::shared_ptr<TextureHook>& hook);
  Functors Get();

 private:
  Mutex mutex_;
  std::weak_ptr<TextureHook> hook_ PXNE_GUARDED_BY(mutex_);
  Functors functors_ PXNE_GUARDED_BY(mutex_);
};
