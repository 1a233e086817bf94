// The loaders of one canvas by stream index, the frames that arrive before their loader, and
// the texture matrix and size each stream's node last published for the filter nodes.
#pragma once

#include <set>
#include <unordered_map>
#include <vector>

#include "render/core/frame_async_loader.h"

class TextureLoaderManager {
 public:
  TextureLoaderManager();
  ~TextureLoaderManager();
  TextureLoaderManager(const TextureLoaderManager&) = delete;
  TextureLoaderManager& operator=(const TextureLoaderManager&) = delete;

  void AddLoader(int32_t stream, FrameAsyncLoader* loader);
  void RemoveLoaderFor(FrameAsyncLoader* loader);
  void PushFrame(int32_t stream, VideoFrame* frame);
  bool IsReady();
  void Load(int64_t pts);
  bool HasTextures();
  FrameAsyncLoader* FindLoader(int32_t stream) const;
  void ReleaseExternalTextures();
  // A fresh tag-11 record with a copy of the track for the stream's loader.
  void SetTrack(int32_t stream, const TrackDef& track);

  void SetStreamMatrix(int32_t stream, const Mat4& matrix);
  const Mat4* FindStreamMatrix(int32_t stream) const;
  void SetStreamSize(int32_t stream, const Size& size);
  const Size* FindStreamSize(int32_t stream) const;

 private:
  struct StreamEntry {
    int32_t stream = 0;
    Mat4 matrix;
    Size size;
  };
  StreamEntry& Entry(int32_t stream);

  std::set<int32_t> known_;
  std::unordered_map<int32_t, VideoFrame*> pending_;  // one reference each
  std::unordered_map<int32_t, FrameAsyncLoader*> loaders_;
  std::vector<StreamEntry> entries_;
};
