// The video pool: one video track process per file track, frame requests answered by time with
// VideoFrameReq data over the output link, and a 5 ms loop task that drives decoding.
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>
#include <memory>

#include "framework/core/micro_core.h"
#include "framework/core/tarzo_plugin.h"
#include "framework/task/serial_task_queue.h"
#include "media_pool/pool_plugin.h"

class VideoPoolPlugin : public PoolPlugin {
 public:
  VideoPoolPlugin(MicroCoreHandler* micro_core, int32_t id);

  std::shared_ptr<MediaTrackProcess> CreateTrackProcess(const TrackDef& def) override;
  void OnReceiveFrame(const std::shared_ptr<DecodedFrameMsg>& frame, MediaTrackProcess* track,
                      const FrameRequest& request) override;
  int32_t OnPrepare() override;
  int32_t LooperProcess() override;

  int32_t HandleFrameRequest(int32_t track_id, int32_t part_index, int64_t part_pts, int64_t tag,
                             int32_t requester = -1);
  void HandleQueueLimit(int32_t low_water, int32_t high_water);
  void HandleDecoderError(int32_t msg_id, int32_t track_id);
  void HandleFlushRsp(int32_t track_id);

 protected:
  std::shared_ptr<PluginMsg> MakeErrorMsg(int32_t code) override;

 private:
  std::shared_ptr<MediaTrackProcess> FindBySourceId(int32_t track_id) const;
};
