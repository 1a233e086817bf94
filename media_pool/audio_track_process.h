// The audio track of a pool: a track process whose decoder is an AudioDecoderPlugin, drained
// synchronously at the end of the track. Plugin ids come from the audio id allocator.
#pragma once

#include <stdint.h>

#include <memory>

#include "decoder/media_packet.h"
#include "media_pool/audio_decoder_plugin.h"
#include "media_pool/media_track_process.h"
#include "media_pool/plugin_decoder_holder.h"

constexpr int32_t kAudioDecoderPluginIdBase = 10000;

class AudioDecoderHolder : public PluginDecoderHolder<AudioDecoderPlugin, AudioPacket> {
 public:
  AudioDecoderHolder(MicroCoreHandler* micro_core, std::weak_ptr<MediaTrackProcess> owner);
  ~AudioDecoderHolder() override;

  int32_t MediaType() const override { return 2; }
  int32_t CreateDecoder(const StreamInfo& info, int32_t track_id) override;
  bool IsDecoderBusy() override;
  int32_t DrainDecoder() override;
  // The audio plugin keeps its own thresholds.
  void SetDecoderLimits(int32_t, int32_t) override {}
};

class AudioTrackProcess : public MediaTrackProcess {
 public:
  static constexpr int64_t kMaxFrameDurationUs = 1000000;

  // A track process with the next free plugin id; null (logged) when every id is taken.
  static std::shared_ptr<AudioTrackProcess> Create(const TrackDef& track, int32_t memory_limit,
                                                   MicroCoreHandler* micro_core);
  AudioTrackProcess(const TrackDef& track, int32_t memory_limit, MicroCoreHandler* micro_core,
                    int32_t allocated_id);
  ~AudioTrackProcess() override;

  void ReportError(int32_t code) override;
  int32_t InitTrack() override;
  void OnDecodedFrame(const std::shared_ptr<DecodedFrameMsg>& frame) override;
  // A request up to one frame beyond what IsReachable takes still counts.
  bool IsReachableNear(const FrameRequest& request) override;
  int64_t LargestFrameDuration() const { return largest_duration_.load(); }
  AudioDecoderHolder* Holder() { return static_cast<AudioDecoderHolder*>(holder_.get()); }

 private:
  const int32_t allocated_id_;
  std::atomic<int64_t> largest_duration_{0};
};
