#include "framework/core/id_allocator.h"

int32_t IdAllocator::Acquire() {
  MutexLock lock(&mutex_);
  if (!released_.empty()) {
    const int32_t id = *released_.begin();
    released_.erase(released_.begin());
    return id;
  }
  if (next_ >= max_) return -1;
  return next_++;
}

void IdAllocator::Release(int32_t id) {
  MutexLock lock(&mutex_);
  if (id < 0 || id >= next_) return;
  released_.insert(id);
}

namespace {
// Made by the static initialisers, before any plugin exists.
IdAllocator g_audio_render_ids;
IdAllocator g_audio_process_ids;
IdAllocator g_audio_track_ids;
IdAllocator g_video_track_ids;
}  // namespace

IdAllocator& AudioRenderPluginIdAllocator() { return g_audio_render_ids; }
IdAllocator& AudioProcessPluginIdAllocator() { return g_audio_process_ids; }
IdAllocator& AudioTrackProcessIdAllocator() { return g_audio_track_ids; }
IdAllocator& VideoTrackProcessIdAllocator() { return g_video_track_ids; }
