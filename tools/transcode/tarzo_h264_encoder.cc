/*
 * Feeds video frames to the framework's encoder plugin and returns its packets to a listener.
 * TarzoVideoEncoder checks that it is initialised and that the queue has room, then passes the
 * frame to its proxy, which sends it over a second, private core to the encoder plugin. Packets
 * and event codes come back over that private core to the proxy's handlers, which call the
 * listener under listener_mutex_. Init translates the settings and must succeed before Encode
 * accepts a frame.
 */
#include "tools/transcode/tarzo_h264_encoder.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "encoder/msg/encoder_msg.h"
#include "encoder/msg/video_encoder_msg.h"
#include "encoder/packet_msg.h"
#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/frame/frame_data_def.h"
#include "tools/tools_log.h"

constexpr char kLogTag[] = "TarzoVideoEncoder";

namespace {

using ProxyRegistry = MsgHandlerRegistry<VideoEncoderProxyPlugin>;

// Hands out the encoders a test's maker makes, for one attempt of the encoder plugin.
class MakerFactory : public VideoEncoderFactory {
 public:
  MakerFactory(TarzoVideoEncoder::EncoderMaker maker, bool hardware) : maker_(std::move(maker)), hardware_(hardware) {}
  VideoEncoder* Create(const VideoCodecFormat&) override { return maker_(hardware_); }
  const std::vector<VideoCodecFormat>& GetSupportedFormats() override { return formats_; }
  // Encoders are freed with delete, so a test's maker has to return objects made with new.
  void Destroy(VideoEncoder* encoder) override { delete encoder; }
  std::string GetName() override { return hardware_ ? "TestHardwareEncoder" : "TestEncoder"; }

 private:
  TarzoVideoEncoder::EncoderMaker maker_;
  bool hardware_;
  std::vector<VideoCodecFormat> formats_;
};

}  // namespace

int32_t MapEncoderFormat(int32_t index) {
  // The table is shifted by one to hold an entry for index -1. The default index 5 reads
  // kTable[6], which is 9; index 13 reads the last entry, 18; index 14 is out of range and gives
  // 9.
  static const int32_t kTable[] = {-1, 3, 4, 5, 6, 7, 9, 11, 12, 13, 9, 22, 10, 16, 18};
  if (index < -1 || index > 13) return 9;
  return kTable[index + 1];
}

bool BuildVideoEncoderConfig(const TranscodeEncoderSettings& s, VideoEncoderConfig* c) {
  static const int32_t kStrategy[] = {0, 3, 2, 4};
  // Keeps the kStrategy lookup further down inside its four entries, and refuses before anything
  // in the config is written.
  if (s.useHWEncoder < 0 || s.useHWEncoder > 3) return false;
  c->mDstWidth = s.outputWidth;
  c->mDstHeight = s.outputHeight;
  // Only zero asks for a derived rate. The maximum that follows is a fifth above the average, so
  // 1000 gives 1200, except in bitrate mode 2, where it stays 1000.
  c->mAvgBitRate = s.EncBps != 0 ? s.EncBps : CalcVideoBitrate(s.EncQuality, s.outputWidth, s.outputHeight);
  // A negative rate from Java would make the conversion undefined.
  c->mMaxBitRate = s.EncBitrateMode == 2
                       ? c->mAvgBitRate
                       : static_cast<int32_t>(static_cast<unsigned>(std::max(c->mAvgBitRate, 0) * 1.2));
  c->mFps = s.EncFps;
  c->mGopSize = s.EncGop;
  c->mThreads = 8;
  // Any other feature value leaves mEncoderFeature as the config came in. Only feature 1 looks at
  // the quality: 0 gives 0x10, anything else 0x1010.
  switch (s.EncFeature) {
    case 3: c->mEncoderFeature = 0x100010; break;
    case 1: c->mEncoderFeature = s.EncQuality != 0 ? 0x1010 : 0x10; break;
    case 0: c->mEncoderFeature = 0x110; break;
    default: break;
  }
  c->mVideoFormat = MapEncoderFormat(s.EncInputFormat);
  c->mStreamType = 1;
  c->mCrf = s.EncCrf != 0 ? s.EncCrf : QualityToCrf(s.EncQuality);
  c->mColorSpace = s.EncColorSpace;
  c->mColorRange = s.EncColorRange;
  c->mRateControlMode = s.EncBitrateMode;
  c->mStrategyType = kStrategy[s.useHWEncoder];
  c->mReportId = s.reportId;
  c->mSpareCount = 2;
  return true;
}

// ---- the proxy ----

VideoEncoderProxyPlugin::VideoEncoderProxyPlugin(MicroCoreHandler* micro_core, int32_t id)
    : TarzoPlugin(micro_core, id, "video_encoder_pplugin", "video_encoder_pp", kTaskQueueThreadInline),
      core_(MakeMicroCoreHandler()) {
  // The handlers capture nothing and are given the proxy as an argument, so they are tied to no
  // single instance.
  ProxyRegistry::RegisterOnce([] {
    ProxyRegistry::AddDataHandler([](VideoEncoderProxyPlugin* proxy, const std::shared_ptr<PluginData>& data, int32_t*) {
      auto msg = CastVideoPacketMsg(data);
      if (!msg) return false;
      proxy->OnPacket(msg->packet());
      return true;
    });
    ProxyRegistry::AddMessageHandler([](VideoEncoderProxyPlugin* proxy, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
      if (msg->type() != kVideoEncoderEventMsgType) return false;
      // The cast is unchecked and relies on the type test just above.
      proxy->OnEncoderMessage(static_cast<const VideoEncoderEventMsg&>(*msg).code);
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<VideoEncoderProxyPlugin>>());
}

VideoEncoderProxyPlugin::~VideoEncoderProxyPlugin() {
  if (core_) core_->Clear();
  core_.reset();
  encoder_.reset();
  MutexLock lock(&listener_mutex_);
  listener_ = nullptr;
}

int32_t VideoEncoderProxyPlugin::Init(const VideoEncoderConfig& config) {
  // The plugin is made and linked once; a later Init, even after a failed one, configures the same
  // plugin again. A test factory therefore has to be set before the first call.
  if (!encoder_) {
    encoder_ = std::make_shared<VideoEncoderPlugin>(core_.get(), VideoEncoderPlugin::kPluginId);
    if (factory_maker_) encoder_->SetFactoryMakerForTesting(factory_maker_);
    encoder_->CommonInit();
    encoder_->SetOwnerId(id());
    // The encoder plugin sends its events by id on its own core: the proxy answers there too.
    auto self = std::static_pointer_cast<PluginInterface>(shared_from_this());
    // self needs the proxy to be owned by a shared_ptr already, which is not yet so in its
    // constructor. From here the proxy's own core refers back to it, so Uninit has to run before
    // the last outside reference goes.
    core_->RegisterPlugin(self);
    core_->LinkSourceDest(encoder_, self, nullptr);
  }
  return encoder_->Init(config);
}

int32_t VideoEncoderProxyPlugin::Uninit() {
  int32_t rc = 0;
  if (encoder_) {
    rc = encoder_->UnInit();
    encoder_->CommonUninit();
    // Leaves the proxy's own core holding nothing of it, so both can go.
    core_->UnregisterPlugin(std::static_pointer_cast<PluginInterface>(shared_from_this()));
  }
  // Taken after the encoder plugin has shut down, so anything it sends while stopping can still
  // reach the listener.
  MutexLock lock(&listener_mutex_);
  listener_ = nullptr;
  return rc;
}

void VideoEncoderProxyPlugin::SendFrame(const std::shared_ptr<VideoFrame>& frame) {
  if (!encoder_) return;
  auto msg = std::make_shared<EncoderFrameMsg>(false);
  msg->data = frame;
  core_->SendData(encoder_, msg);
}

int64_t VideoEncoderProxyPlugin::QueueSize() { return encoder_ ? encoder_->GetQueueSize() : 0; }

VideoEncoderSurfaceHolder* VideoEncoderProxyPlugin::GetSurface() { return encoder_ ? encoder_->GetSurface() : nullptr; }

int32_t VideoEncoderProxyPlugin::Flush() { return encoder_ ? encoder_->Flush() : -1; }

void VideoEncoderProxyPlugin::SetListener(TranscodeVideoEncoderListener* listener) {
  // Callbacks run with this lock held, so on return no call into the previous listener is still
  // under way and its owner may destroy it.
  MutexLock lock(&listener_mutex_);
  listener_ = listener;
}

void VideoEncoderProxyPlugin::OnPacket(const std::shared_ptr<VideoPacket>& packet) {
  MutexLock lock(&listener_mutex_);
  if (listener_ && packet) listener_->OnPacket(packet);
}

void VideoEncoderProxyPlugin::OnEncoderMessage(int32_t code) {
  MutexLock lock(&listener_mutex_);
  if (listener_) listener_->OnMessage(code);
}

// ---- the encoder ----

TarzoVideoEncoder::TarzoVideoEncoder() : core_(MakeMicroCoreHandler()) {
  // This outer core is the one the proxy is built on; the encoder plugin is not on it but on the
  // core inside the proxy.
  proxy_ = std::make_shared<VideoEncoderProxyPlugin>(core_.get(), VideoEncoderProxyPlugin::kPluginId);
  proxy_->CommonInit();
}

TarzoVideoEncoder::~TarzoVideoEncoder() {
  inited_ = false;
  surface_ = nullptr;
  // Uninit comes first, while the proxy is still shared, because it unregisters the proxy from its
  // inner core. The proxy then goes before core_, to which it was given a raw pointer.
  proxy_->Uninit();
  proxy_->CommonUninit();
  proxy_.reset();
  core_->Clear();
  core_.reset();
}

void TarzoVideoEncoder::SetListener(TranscodeVideoEncoderListener* listener) { proxy_->SetListener(listener); }

void TarzoVideoEncoder::SetEncoderMakerForTesting(EncoderMaker maker) {
  // The maker is captured by value, since the factories are made during a later Init, when this
  // parameter is gone.
  proxy_->SetFactoryMakerForTesting([maker](bool hardware) -> std::unique_ptr<VideoEncoderFactory> {
    return std::make_unique<MakerFactory>(maker, hardware);
  });
}

int32_t TarzoVideoEncoder::Init(const TranscodeEncoderSettings* settings) {
  VideoEncoderConfig config;
  // Null settings and a strategy index out of range give the same error code.
  if (!settings || !BuildVideoEncoderConfig(*settings, &config)) return kTranscodeEncErrStrategy;
  const int32_t rc = proxy_->Init(config);
  if (rc != 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "video encoder init failed %d", rc);
    return rc;
  }
  surface_ = proxy_->GetSurface();
  inited_ = true;
  return 0;
}

int32_t TarzoVideoEncoder::Encode(const std::shared_ptr<VideoFrame>& frame) {
  if (!inited_) {
    TOOLS_LOG(kZelLogError, kLogTag, "video encoder initialize failed,so can not encode image packet");
    return kTranscodeEncErrNotInited;
  }
  // Makes the queue check and the send one step; otherwise two callers could both see room for one
  // frame and both send.
  MutexLock lock(&encode_mutex_);
  // The test is strictly greater: with 4 frames waiting one more is still sent, and with 5 the
  // caller gets kTranscodeEncBusy and has to offer the frame again.
  if (proxy_->QueueSize() > kTranscodeEncoderQueueLimit) return kTranscodeEncBusy;
  proxy_->SendFrame(frame);
  return 0;
}

// Does not take encode_mutex_, so a frame that another thread sends meanwhile has no fixed order
// against the flush.
int32_t TarzoVideoEncoder::Flush() { return proxy_->Flush(); }
