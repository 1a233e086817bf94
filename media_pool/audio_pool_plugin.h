// The audio pool: one audio track process per file track, frame requests answered by time with
// AudioFrameReq data over the output link (silence where no audio will come), and a 50 ms loop
// task that drives decoding.
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>

#include "framework/core/micro_core.h"
#include "framework/core/tarzo_plugin.h"
#include "framework/task/serial_task_queue.h"
#include "media_pool/media_pool_base.h"

class AudioPoolPlugin : public MediaPoolBase, public TarzoPlugin, public TrackFrameReceiver {
 public:
  AudioPoolPlugin(MicroCoreHandler* micro_core, int32_t id);
  ~AudioPoolPlugin() override;

  std::shared_ptr<MediaTrackProcess> CreateTrackProcess(const TrackDef& def) override;
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override;
  void OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess* track,
                      const FrameRequest& request) override;
  int32_t OnPrepare() override;
  int32_t OnStop() override;
  // Leaves the private core, whose strong reference would otherwise keep the pool alive.
  int32_t OnUninit() override;
  virtual int32_t LooperProcess();

  // Synchronous, on the pool's thread.
  int32_t Init(const MediaPoolInitParams& params);

  int32_t HandleFrameRequest(int32_t track_id, int32_t part_index, int64_t part_pts, bool exact);
  void HandleTrackList(const std::list<TrackDef>& tracks);
  void HandleDecoderError(int32_t msg_id);
  // Once until the next frame request: stops every track and tells the owner.
  void ReportError(int32_t code);

 private:
  void PostLoopTask(const char* name, const Location& location);

  std::atomic<bool> speed_up_pending_{false};
  LoopHandle loop_task_;
  Mutex link_mutex_;
  std::shared_ptr<PluginLink> output_link_ PXNE_GUARDED_BY(link_mutex_);
  std::shared_ptr<MicroCoreHandler> private_core_;
};
