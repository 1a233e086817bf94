// The loader of every stream node: asks for the frame of a timeline time through the frame
// requester and takes the frame in when it arrives.
#pragma once

#include <memory>

#include "framework/frame/track_def.h"
#include "record/effect_records/action_info.h"
#include "render/core/frame_requester.h"
#include "render/core/texture_loader.h"

class FrameAsyncLoader : public TextureLoader {
 public:
  void SetTrack(const TrackDef& track) { track_ = track; }
  const TrackDef& GetTrack() const { return track_; }
  void SetStreamIndex(int32_t index) { stream_index_ = index; }
  int32_t GetStreamIndex() const { return stream_index_; }
  // Tags 2 and 11 carry the stream's track, tag 3 the recording source's; the track's id is
  // the stream index. Other records change nothing.
  void SetActionInfo(const std::shared_ptr<ActionInfo>& info);
  void SetRequestHandler(FrameRequester* handler) { requester_ = handler; }

  void Load(int64_t pts);
  void OnLoaded(VideoFrame* frame);
  bool IsReady() const { return ready_; }
  // Gives the node the current textures; true when both exist.
  bool ApplyToNode();

 private:
  // The hooked roads; each yields the textures or declines with null.
  FrameTextures* PreTextureRoad(VideoFrame* frame);
  FrameTextures* HandleTextureRoad(VideoFrame* frame);
  FrameTextures* HandlePixelsRoad(VideoFrame* frame);

  TrackDef track_;
  int32_t stream_index_ = 0;
  FrameRequester* requester_ = nullptr;
  bool ready_ = false;
};
