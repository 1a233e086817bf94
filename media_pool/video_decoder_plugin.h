// Decodes the video packets of one media track on a thread of its own: packets wait in a queue,
// go one by one to a VideoDecoder, and every decoded frame leaves on the output link. The fill
// state of the queue and every decoder failure go to the owner as error responses.
#pragma once

#include <stdint.h>

#include <deque>
#include <memory>

#include "decoder/video/video_decoder.h"
#include "framework/core/msg_type.h"
#include "framework/core/tarzo_plugin.h"
#include "media_pool/decoder_plugin_base.h"
#include "framework/task/serial_task_queue.h"

class MediaPacket;
class ScopedJniEnv;

constexpr int64_t kVideoDecoderErrorRspType = MsgTypeNumber(kMsgFamilyVideoDecoder, 1);
constexpr int64_t kVideoDecoderFlushReqType = MsgTypeNumber(kMsgFamilyVideoDecoder, 2);
constexpr int64_t kVideoDecoderFlushRspType = MsgTypeNumber(kMsgFamilyVideoDecoder, 3);
constexpr int64_t kVideoDecoderClearReqType = MsgTypeNumber(kMsgFamilyVideoDecoder, 4);
constexpr int64_t kVideoDecoderQueueLimitReqType = MsgTypeNumber(kMsgFamilyVideoDecoder, 5);

// Codes of the plugin's error responses and results.
constexpr int32_t kVideoDecoderQueueFull = 10004002;
constexpr int32_t kVideoDecoderQueueDrained = 10004003;
constexpr int32_t kVideoDecoderBackground = 10004301;
constexpr int32_t kVideoDecoderBackgroundStop = -10004312;
constexpr int32_t kVideoDecoderWaitEnded = -10004217;
constexpr int32_t kVideoDecoderNoDecoder = -10004004;
constexpr int32_t kVideoDecoderWrongState = -10004005;

class VideoDecoderErrorRsp : public PluginMsg {
 public:
  VideoDecoderErrorRsp(int32_t id, int32_t v, int32_t track)
      : PluginMsg(kVideoDecoderErrorRspType), msgId(id), value(v), trackId(track) {}
  int32_t msgId;
  int32_t value;
  int32_t trackId;
};

class VideoDecoderFlushReq : public PluginMsg {
 public:
  VideoDecoderFlushReq(int32_t reply_to, bool want_reply)
      : PluginMsg(kVideoDecoderFlushReqType), replyTo(reply_to), wantReply(want_reply) {}
  int32_t replyTo;
  bool wantReply;
};

class VideoDecoderFlushRsp : public PluginMsg {
 public:
  explicit VideoDecoderFlushRsp(int32_t track) : PluginMsg(kVideoDecoderFlushRspType), trackId(track) {}
  int32_t trackId;
};

class VideoDecoderClearReq : public PluginMsg {
 public:
  VideoDecoderClearReq() : PluginMsg(kVideoDecoderClearReqType) {}
};

class VideoDecoderQueueLimitReq : public PluginMsg {
 public:
  VideoDecoderQueueLimitReq(int32_t low, int32_t high)
      : PluginMsg(kVideoDecoderQueueLimitReqType), lowWater(low), highWater(high) {}
  int32_t lowWater;
  int32_t highWater;
};

struct VideoDecoderPluginConfig {
  VideoDecoderConfig decoderConfig;
  int32_t trackId = 0;
  int64_t reportId = -1;
  bool noJavaEnv = false;
};

class VideoDecoderPlugin : public DecoderPluginBase, public VideoDecoderListener {
 public:
  VideoDecoderPlugin(MicroCoreHandler* micro_core, int32_t id);
  ~VideoDecoderPlugin() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;


  // From the decoder, on whatever thread it calls from.
  void OnDecodedFrame(VideoFrame* frame) override;
  void OnDecodedMsgHandle(int msg_id) override;

  // On the plugin's thread.
  int32_t Init(const VideoDecoderPluginConfig& config);
  int32_t UnInit();
  int32_t Clear();
  int32_t GetLeavePktSize();
  void clearLeavePkt();
  // On the caller's thread: ends a drain that blocks the plugin's thread.
  void Wake(bool flag);

  // Handlers, on the plugin's thread.
  int32_t AddPacket(const std::shared_ptr<MediaPacket>& packet);
  int32_t FlushStep(const VideoDecoderFlushReq& req);
  int32_t ClearStep();
  void SetQueueLimits(int32_t low_water, int32_t high_water);

  int32_t HighWater() const { return high_water_; }
  int32_t LowWater() const { return low_water_; }

 private:
  int32_t DecodeStep();
  void CheckLeavePktQueue();
  void ClearLeavePktOnThread();
  void SendError(int32_t msg_id);

  // Read by Wake on its caller's thread; set and cleared on the plugin's thread.
  std::atomic<VideoDecoder*> decoder_{nullptr};
  int32_t high_water_ = 20;
  int32_t low_water_ = 10;
  bool queue_full_ = false;
  std::deque<std::shared_ptr<MediaPacket>> packets_;
  int32_t try_again_count_ = 0;
  LoopHandle loop_;
  VideoDecoderPluginConfig config_;
  std::unique_ptr<ScopedJniEnv> jni_env_;
};
