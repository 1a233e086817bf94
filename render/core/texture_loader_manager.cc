/*
 * Routes each incoming frame to the loader registered for its stream and parks one that comes too
 * early until AddLoader hands it over. IsReady, Load and HasTextures then run across the
 * registered loaders, passing over null entries. Loaders are borrowed pointers, so one must be
 * removed before it is destroyed, whereas a parked frame is held by a reference. The matrix and
 * size entries are a separate store that does not depend on a loader being registered.
 */
#include "render/core/texture_loader_manager.h"

#include "framework/frame/frame_data_def.h"
#include "render/core/render_log.h"

TextureLoaderManager::TextureLoaderManager() {
  pending_.max_load_factor(1.0f);
  loaders_.max_load_factor(1.0f);
}

TextureLoaderManager::~TextureLoaderManager() {
  for (auto& p : pending_) p.second->Release();
}

void TextureLoaderManager::AddLoader(int32_t stream, FrameAsyncLoader* loader) {
  // Never erased again, which lets PushFrame tell a stream whose loader is gone from one whose
  // loader has yet to come.
  known_.insert(stream);
  loaders_[stream] = loader;
  auto it = pending_.find(stream);
  if (it == pending_.end()) return;
  VideoFrame* frame = it->second;
  // The map's reference passes to the local pointer, which keeps the frame alive through OnLoaded
  // and is dropped afterwards, even for a null loader.
  pending_.erase(it);
  if (loader) loader->OnLoaded(frame);
  frame->Release();
}

void TextureLoaderManager::RemoveLoaderFor(FrameAsyncLoader* loader) {
  for (auto it = loaders_.begin(); it != loaders_.end(); ++it) {
    if (it->second == loader) {
      loaders_.erase(it);
      return;
    }
  }
}

void TextureLoaderManager::PushFrame(int32_t stream, VideoFrame* frame) {
  if (!frame) return;
  auto it = loaders_.find(stream);
  if (it != loaders_.end() && it->second) {
    it->second->OnLoaded(frame);
    return;
  }
  if (known_.count(stream)) {
    RENDER_LOG("texture_loader_manager", kZelLogError, "got wrong stream data index(%d)", stream);
    return;
  }
  VideoFrame*& slot = pending_[stream];
  // Pushing the parked frame again must not add a second reference. Otherwise the newest frame
  // replaces the older one: after a, then b, only b is still held.
  if (slot == frame) return;
  frame->AddRef();
  if (slot) slot->Release();
  slot = frame;
}

bool TextureLoaderManager::IsReady() {
  if (loaders_.empty()) {
    RENDER_LOG("texture_loader_manager", kZelLogInfo, "texture loaders queue is empty and not ready!");
    return true;
  }
  for (auto& p : loaders_) {
    if (!p.second) {
      RENDER_LOG("texture_loader_manager", kZelLogInfo, "%s: loader size %zu", "Ready", loaders_.size());
      continue;
    }
    if (!p.second->IsReady()) return false;
  }
  return true;
}

void TextureLoaderManager::Load(int64_t pts) {
  if (loaders_.empty()) {
    RENDER_LOG("texture_loader_manager", kZelLogInfo, "texture loaders queue is empty and loading failed");
    return;
  }
  for (auto& p : loaders_)
    if (p.second) p.second->Load(pts);
}

bool TextureLoaderManager::HasTextures() {
  // No early exit, since ApplyToNode has to run for each loader, not just up to the first with
  // textures.
  bool any = false;
  for (auto& p : loaders_)
    if (p.second && p.second->ApplyToNode()) any = true;
  return any;
}

void TextureLoaderManager::ReleaseExternalTextures() {
  for (auto& entry : loaders_)
    if (entry.second) entry.second->ReleaseExternalTexture();
}

void TextureLoaderManager::SetTrack(int32_t stream, const TrackDef& track) {
  auto it = loaders_.find(stream);
  if (it == loaders_.end() || !it->second) return;
  auto info = std::make_shared<StreamActionInfo>(11);
  info->track = track;
  it->second->SetActionInfo(info);
}

FrameAsyncLoader* TextureLoaderManager::FindLoader(int32_t stream) const {
  auto it = loaders_.find(stream);
  return it == loaders_.end() ? nullptr : it->second;
}

// Setting either value creates the entry with the other at its default, so a stream given only a
// size also finds an identity matrix. Adding a stream can move the vector, so pointers from the
// Find methods should not be kept across a Set call.
TextureLoaderManager::StreamEntry& TextureLoaderManager::Entry(int32_t stream) {
  for (StreamEntry& e : entries_)
    if (e.stream == stream) return e;
  entries_.push_back(StreamEntry());
  entries_.back().stream = stream;
  return entries_.back();
}

void TextureLoaderManager::SetStreamMatrix(int32_t stream, const Mat4& matrix) { Entry(stream).matrix = matrix; }
void TextureLoaderManager::SetStreamSize(int32_t stream, const Size& size) { Entry(stream).size = size; }

const Mat4* TextureLoaderManager::FindStreamMatrix(int32_t stream) const {
  for (const StreamEntry& e : entries_)
    if (e.stream == stream) return &e.matrix;
  return nullptr;
}

const Size* TextureLoaderManager::FindStreamSize(int32_t stream) const {
  for (const StreamEntry& e : entries_)
    if (e.stream == stream) return &e.size;
  return nullptr;
}
