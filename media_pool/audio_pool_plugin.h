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
#include "media_pool/pool_plugin.h"

class AudioPoolPlugin : public PoolPlugin {
 public:
  AudioPoolPlugin(MicroCoreHandler* micro_core, int32_t id);

  std::shared_ptr<MediaTrackProcess> CreateTrackProcess(const TrackDef& def) override;
  void OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess* track,
                      const FrameRequest& request) override;
  int32_t OnPrepare() override;
  int32_t LooperProcess() override;

  int32_t HandleFrameRequest(int32_t track_id, int32_t part_index, int64_t part_pts, bool exact,
                             int32_t requester = -1);
  void HandleDecoderError(int32_t msg_id);

 protected:
  std::shared_ptr<PluginMsg> MakeErrorMsg(int32_t code) override;

};
