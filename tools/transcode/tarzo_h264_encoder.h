// The transcoder's video encoder: turns the transcoder's encoder settings into an encoder
// configuration and runs the media framework's video encoder plugin for a caller that is no
// plugin. The encoder plugin lives on a micro core of its own behind a small proxy plugin that
// has no thread: frames go to the encoder plugin with a bound on what waits there, and its
// packets and event codes come back through the proxy, on the encoder plugin's thread, to a
// listener.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>

#include "base/thread/mutex.h"
#include "decoder/media_packet.h"
#include "encoder/video/video_encoder.h"
#include "encoder/video/video_encoder_config.h"
#include "encoder/video/video_encoder_plugin.h"
#include "framework/core/tarzo_plugin.h"

class MicroCoreHandler;

// Settings that SetParam fills and Init completes.
struct TranscodeEncoderSettings {
  int32_t useHWEncoder = 0;  // strategy index 0..3
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t EncInputFormat = 5;
  int32_t EncFeature = 0;
  int32_t EncQuality = 1;
  int32_t EncGop = 100;
  int32_t EncBps = 1000;  // kbit/s; 0 derives it from the quality and the size
  int32_t EncFps = 25;
  int32_t key9 = 1;
  int32_t key10 = 0;
  int32_t EncCrf = 23;
  int32_t EncColorSpace = 0;
  int32_t EncColorRange = 0;
  int64_t reportId = -1;
  int32_t EncBitrateMode = -1;  // 2: maximum bitrate = average
};

// Encoder results.
constexpr int32_t kTranscodeEncErrStrategy = -10003001;
constexpr int32_t kTranscodeEncErrNotInited = -10003006;
constexpr int32_t kTranscodeEncBusy = -10;
// Frames that may wait in the encoder plugin when one more is sent.
constexpr int64_t kTranscodeEncoderQueueLimit = 4;

// Pixel-format code of an encoder input format index; 9 (I420) for an index out of the table.
int32_t MapEncoderFormat(int32_t index);
// False when the strategy index is outside 0..3.
bool BuildVideoEncoderConfig(const TranscodeEncoderSettings& settings, VideoEncoderConfig* config);

// Called on the encoder plugin's thread.
class TranscodeVideoEncoderListener {
 public:
  virtual ~TranscodeVideoEncoderListener() = default;
  virtual void OnPacket(const std::shared_ptr<VideoPacket>& packet) = 0;
  virtual void OnMessage(int32_t code) = 0;
};

// Stands between the transcoder and the encoder plugin; no thread of its own, so what the encoder
// plugin sends it is handled at once on the encoder plugin's thread.
class VideoEncoderProxyPlugin : public TarzoPlugin {
 public:
  static constexpr int32_t kPluginId = 30000;

  explicit VideoEncoderProxyPlugin(MicroCoreHandler* micro_core, int32_t id = kPluginId);
  ~VideoEncoderProxyPlugin() override;

  // Makes, links and initialises the encoder plugin on the first call; its Init result.
  int32_t Init(const VideoEncoderConfig& config);
  int32_t Uninit();
  void SendFrame(const std::shared_ptr<VideoFrame>& frame);
  int64_t QueueSize();
  VideoEncoderSurfaceHolder* GetSurface();
  // The encoder plugin's flush: every packet it makes has reached the listener on return. -1
  // without an encoder plugin.
  int32_t Flush() override;
  void SetListener(TranscodeVideoEncoderListener* listener);
  void SetFactoryMakerForTesting(VideoEncoderPlugin::FactoryMaker maker) { factory_maker_ = std::move(maker); }
  VideoEncoderPlugin* GetEncoderPlugin() const { return encoder_.get(); }

  // From the encoder plugin.
  void OnPacket(const std::shared_ptr<VideoPacket>& packet);
  void OnEncoderMessage(int32_t code);

 private:
  std::shared_ptr<MicroCoreHandler> core_;
  std::shared_ptr<VideoEncoderPlugin> encoder_;
  VideoEncoderPlugin::FactoryMaker factory_maker_;
  Mutex listener_mutex_;
  TranscodeVideoEncoderListener* listener_ PXNE_GUARDED_BY(listener_mutex_) = nullptr;
};

class TarzoVideoEncoder {
 public:
  // Makes the encoder for each attempt of the encoder plugin, hardware first unless the strategy
  // asks for software only; tests put their own in.
  using EncoderMaker = std::function<VideoEncoder*(bool hardware)>;

  TarzoVideoEncoder();
  ~TarzoVideoEncoder();
  TarzoVideoEncoder(const TarzoVideoEncoder&) = delete;
  TarzoVideoEncoder& operator=(const TarzoVideoEncoder&) = delete;

  void SetListener(TranscodeVideoEncoderListener* listener);
  void SetEncoderMakerForTesting(EncoderMaker maker);
  // 0, kTranscodeEncErrStrategy, or the encoder plugin's code.
  int32_t Init(const TranscodeEncoderSettings* settings);
  // 0 sent; kTranscodeEncBusy when more than kTranscodeEncoderQueueLimit frames wait (nothing is
  // kept); kTranscodeEncErrNotInited before a successful Init.
  int32_t Encode(const std::shared_ptr<VideoFrame>& frame);
  int32_t Flush();
  // The platform encoder's input surface once Init succeeded, or null.
  VideoEncoderSurfaceHolder* GetInputSurface() const { return surface_; }
  bool IsInited() const { return inited_; }
  VideoEncoderProxyPlugin* GetProxy() const { return proxy_.get(); }

 private:
  std::shared_ptr<MicroCoreHandler> core_;
  std::shared_ptr<VideoEncoderProxyPlugin> proxy_;
  VideoEncoderSurfaceHolder* surface_ = nullptr;
  Mutex encode_mutex_;
  bool inited_ = false;
};
