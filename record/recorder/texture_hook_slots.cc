/*
 * Builds the callables for a texture hook and hands out copies of them, with one mutex over the
 * stored set. Set replaces the whole set at once and writes the served id into the hook, which is
 * what makes callables from an earlier id fall back. Get returns a copy, so callers run the
 * callables without holding the lock.
 */
#include "record/recorder/texture_hook_slots.h"

#include "base/thread/mutex.h"

bool TextureHookSlots::Set(int64_t id, const std::shared_ptr<TextureHook>& hook) {
  MutexLock lock(&mutex_);
  std::shared_ptr<TextureHook> held = hook_.lock();
  if (id == functors_.id && held.get() == hook.get()) return false;
  // Starting from an empty set leaves a callable empty when its flag is absent, so callers must
  // test it before calling. Only destroy is set whatever the flags.
  functors_ = Functors();
  functors_.id = id;
  hook_ = hook;
  if (!hook) return true;
  hook->id = static_cast<int32_t>(id);
  const int32_t flags = hook->flags;
  std::weak_ptr<TextureHook> weak = hook;
  const int32_t served = static_cast<int32_t>(id);
  // A hook gone, or moved to another source, is not called.
  auto live = [weak, served]() -> std::shared_ptr<TextureHook> {
    std::shared_ptr<TextureHook> h = weak.lock();
    return h && h->id == served ? h : nullptr;
  };
  if (flags & TextureHook::kPostTexture) {
    functors_.post = [live](int32_t texture, int32_t width, int32_t height) {
      auto h = live();
      return h ? h->OnPostTexture(texture, width, height) : texture;
    };
  }
  if (flags & TextureHook::kPreTexture) {
    functors_.pre = [live](int32_t texture, int32_t width, int32_t height) {
      auto h = live();
      return h ? h->OnPreTexture(texture, width, height) : texture;
    };
  }
  if (flags & TextureHook::kInspectBuffer) {
    functors_.inspect = [live](void* buffer) {
      auto h = live();
      return h ? h->InspectBuffer(buffer) : 0;
    };
  }
  if (flags & TextureHook::kTransformBuffer) {
    functors_.transform = [live](void* buffer) {
      auto h = live();
      return h ? h->TransformBuffer(buffer) : buffer;
    };
  }
  functors_.destroy = [live]() {
    if (auto h = live()) h->OnDestroyTexture();
  };
  return true;
}

TextureHookSlots::Functors TextureHookSlots::Get() {
  MutexLock lock(&mutex_);
  return functors_;
}
