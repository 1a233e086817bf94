// The video track of a pool: a track process whose decoder is a VideoDecoderPlugin, linked back
// to it, reached through a VideoDecoderHolder. Plugin ids come from the video id allocator.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "framework/core/plugin_interface.h"
#include "media_pool/media_track_process.h"
#include "media_pool/plugin_decoder_holder.h"
#include "media_pool/video_decoder_plugin.h"

// A track with no known video codec.
constexpr int32_t kVideoTrackNoDecoder = -10008008;
constexpr int32_t kVideoDecoderPluginIdBase = 15000;

class VideoDecoderHolder : public PluginDecoderHolder<VideoDecoderPlugin, VideoPacket> {
 public:
  VideoDecoderHolder(bool software_decode, bool all_forward, int64_t report_id,
                     MicroCoreHandler* micro_core, std::weak_ptr<MediaTrackProcess> owner);
  ~VideoDecoderHolder() override;

  int32_t MediaType() const override { return 1; }
  int32_t CreateDecoder(const StreamInfo& info, int32_t track_id) override;
  bool IsDecoderBusy() override;
  int32_t DrainDecoder() override;
  void SetDecoderLimits(int32_t low_water, int32_t high_water) override;

  int32_t OutputTextureId() const;

 protected:
  // A texture output holds its picture even when nothing was fed.
  bool Holding() const override { return output_texture_id_ > 0 || fed_; }
  void WakePlugin(bool flag) override { plugin_->Wake(flag); }

 private:
  int64_t report_id_;
  bool all_forward_;
  bool software_decode_;
  int32_t output_texture_id_ = 0;
};

class VideoTrackProcess : public MediaTrackProcess {
 public:
  // A track process with the next free plugin id; null (logged) when every id is taken.
  static std::shared_ptr<VideoTrackProcess> Create(const TrackDef& track, int32_t memory_limit,
                                                   MicroCoreHandler* micro_core, int64_t report_id);
  ~VideoTrackProcess() override;

  void ReportError(int32_t code) override;
  int32_t InitTrack() override;
  void SetSoftwareDecode(bool software) { software_decode_ = software; }
  VideoDecoderHolder* Holder() { return static_cast<VideoDecoderHolder*>(holder_.get()); }

  VideoTrackProcess(const TrackDef& track, int32_t memory_limit, MicroCoreHandler* micro_core,
                    int32_t allocated_id, int64_t report_id);

 private:
  const int32_t allocated_id_;
};
