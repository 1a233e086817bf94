/*
 * Wraps the video encoder plugin in free functions, so the recorder can hold it as a plain
 * TarzoPlugin. The functions that take a service look the encoder up through QueryInterface on
 * each call and keep no state of their own. When there is no encoder, the calls with a code answer
 * -2, the surface is null and the configuration is a default one.
 */
#include "record/recorder/video_encoder_service.h"

#include "encoder/msg/video_encoder_msg.h"
#include "encoder/video/video_encoder_plugin.h"

namespace {

VideoEncoderPlugin* Encoder(const std::shared_ptr<TarzoPlugin>& service) {
  return service ? static_cast<VideoEncoderPlugin*>(service->QueryInterface(VideoEncoderPlugin::TypeId())) : nullptr;
}

}  // namespace

std::shared_ptr<TarzoPlugin> CreateVideoEncoderService(MicroCoreHandler* micro_core) {
  return std::make_shared<VideoEncoderPlugin>(micro_core);
}

int32_t VideoEncoderServiceInit(const std::shared_ptr<TarzoPlugin>& service, const VideoEncoderConfig& config) {
  VideoEncoderPlugin* encoder = Encoder(service);
  return encoder ? encoder->Init(config) : -2;
}

int32_t VideoEncoderServiceUnInit(const std::shared_ptr<TarzoPlugin>& service) {
  VideoEncoderPlugin* encoder = Encoder(service);
  return encoder ? encoder->UnInit() : -2;
}

int32_t VideoEncoderServiceFlush(const std::shared_ptr<TarzoPlugin>& service) {
  VideoEncoderPlugin* encoder = Encoder(service);
  if (!encoder) return -2;
  encoder->PushMessage(std::make_shared<VideoEncoderFlushMsg>(), false);
  return encoder->Flush();
}

SurfaceProvider* VideoEncoderServiceSurface(const std::shared_ptr<TarzoPlugin>& service) {
  VideoEncoderPlugin* encoder = Encoder(service);
  return encoder ? encoder->GetSurface() : nullptr;
}

VideoEncoderConfig VideoEncoderServiceConfig(const std::shared_ptr<TarzoPlugin>& service) {
  VideoEncoderConfig config;
  if (VideoEncoderPlugin* encoder = Encoder(service)) {
    // The configuration is copied inside a task of the encoder, not read from the caller's thread.
    // Capturing the local by reference works because the call waits for the task.
    encoder->ReceiveSyncTask([encoder, &config] {
      config = encoder->config();
      return 0;
    });
  }
  return config;
}

bool ReadVideoEncoderProgress(const PluginMsg& msg, bool* valid, int64_t* end_time) {
  // The type check makes the cast below valid; on false neither output is written.
  if (msg.type() != kVideoEncoderProgressMsgType) return false;
  const auto& progress = static_cast<const VideoEncoderProgressMsg&>(msg);
  *valid = progress.flag;
  *end_time = progress.end_time;
  return true;
}
