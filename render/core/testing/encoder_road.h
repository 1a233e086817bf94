// Test pieces of the road from the renderer to the video encoder: a stand-in for the encoder
// that keeps the frame messages it receives, and the scene of an encoder output over one stream.
#pragma once

#include <memory>
#include <vector>

#include "base/thread/mutex.h"
#include "encoder/msg/encoder_msg.h"
#include "framework/core/tarzo_plugin.h"
#include "record/effect_records/action_info.h"
#include "render/core/scene_description.h"

namespace rendertest {

// Stands where the video encoder stands: keeps every frame message it receives.
class EncoderFrames : public TarzoPlugin {
 public:
  EncoderFrames(MicroCoreHandler* core, int32_t id) : TarzoPlugin(core, id, "encoder_frames", "enc_f", 1) {}
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    auto msg = std::dynamic_pointer_cast<EncoderFrameMsg>(data);
    MutexLock lock(&mutex_);
    if (msg) frames_.push_back(msg);
    return 0;
  }
  std::vector<std::shared_ptr<EncoderFrameMsg>> Frames() {
    MutexLock lock(&mutex_);
    return frames_;
  }
  size_t Count() { return Frames().size(); }

 private:
  Mutex mutex_;
  std::vector<std::shared_ptr<EncoderFrameMsg>> frames_;
};

// An encoder output root (tag 8) over one stream (tag 2) of track 1. The scene points at the
// actions: keep this alive while the scene is in use.
struct OutputScene {
  Action output;
  Action stream;
  std::shared_ptr<OutputInfo> output_info = std::make_shared<OutputInfo>();
  std::shared_ptr<StreamActionInfo> stream_info = std::make_shared<StreamActionInfo>(2);
  std::shared_ptr<SceneDescription> description = std::make_shared<SceneDescription>();

  OutputScene(int w, int h, double fps = 25.0, int compose_mode = 1) {
    output_info->width = w;
    output_info->height = h;
    output_info->fps = fps;
    output_info->pts_fixed = true;
    stream_info->track.mTrackId = 1;
    stream_info->track.mClamp = true;
    stream_info->width = w;
    stream_info->height = h;
    output.SetParams(output_info);
    stream.SetParams(stream_info);
    output.SetChildOrder(&stream, 0);
    description->width = static_cast<uint32_t>(w);
    description->height = static_cast<uint32_t>(h);
    description->fps = fps;
    description->output_fps = fps;
    description->compose_mode = compose_mode;
    description->AddAction(&output);
  }
};

}  // namespace rendertest
