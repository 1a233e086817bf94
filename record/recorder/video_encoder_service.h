// The recorder's video encoder service: how it is made and the four calls the recorder makes
// on it. Every use of the video encoder plugin by the recorder goes through here.
#pragma once

#include <stdint.h>

#include <memory>

#include "encoder/video/video_encoder_config.h"

class MicroCoreHandler;
class SurfaceProvider;
class TarzoPlugin;

std::shared_ptr<TarzoPlugin> CreateVideoEncoderService(MicroCoreHandler* micro_core);
// Synchronous; 0 or the encoder's code.
int32_t VideoEncoderServiceInit(const std::shared_ptr<TarzoPlugin>& service, const VideoEncoderConfig& config);
int32_t VideoEncoderServiceUnInit(const std::shared_ptr<TarzoPlugin>& service);
// Asks the encoder to drain (posted), then encodes what is queued and drains it once more
// before it returns.
int32_t VideoEncoderServiceFlush(const std::shared_ptr<TarzoPlugin>& service);
// The encoder's input surface, or null when it takes buffers.
SurfaceProvider* VideoEncoderServiceSurface(const std::shared_ptr<TarzoPlugin>& service);
// The configuration the service last received (for checks).
VideoEncoderConfig VideoEncoderServiceConfig(const std::shared_ptr<TarzoPlugin>& service);
class PluginMsg;
// False when msg is not the encoder's progress message; else its validity and end time (µs).
bool ReadVideoEncoderProgress(const PluginMsg& msg, bool* valid, int64_t* end_time);
