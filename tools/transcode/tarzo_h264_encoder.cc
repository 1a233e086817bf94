#include "tools/transcode/tarzo_h264_encoder.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "base/log/zel_log.h"
#include "encoder/bitstream/h264_bitstream_parser.h"
#include "encoder/video/mediacodec_encoder_factory.h"
#include "encoder/video/soft_h264_encoder_factory.h"
#include "framework/frame/frame_data_def.h"

#define VE_LOG(level, ...) ZelLogPrintf(level, kZelLogModuleSdk, __FILE__, __LINE__, "TarzoVideoEncoder", __VA_ARGS__)

namespace {

constexpr int32_t kH264Format = 3;

VideoEncoder* MakeEncoder(int32_t /*strategy*/, bool hardware) {
  VideoCodecFormat format;
  format.type = kH264Format;
  format.profile = 2;
  format.value_2 = 1;
  if (hardware) return MediaCodecEncoderFactory().Create(format);
  return CreateSoftH264Encoder(format);
}

// The parameter sets (NAL types 7 and 8) of an Annex B key frame, with their start codes.
std::string ParameterSets(const uint8_t* data, size_t size) {
  std::string out;
  for (const auto& u : FindNaluIndices(data, size)) {
    const int type = data[u.payload_start_offset] & 0x1f;
    if (type == 7 || type == 8)
      out.append(reinterpret_cast<const char*>(data + u.start_offset), u.payload_start_offset - u.start_offset + u.payload_size);
  }
  return out;
}

std::shared_ptr<VideoPacket> NewPacket(const uint8_t* data, size_t size) {
  auto* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!bytes) return nullptr;
  if (size) memcpy(bytes, data, size);
  return MakeSharedFrame(new VideoPacket(bytes, static_cast<uint32_t>(size), 1), false);
}

// A tightly packed copy of an I420 buffer frame, or null for any other frame.
std::shared_ptr<RawVideoFrame> ToRawFrame(const VideoFrame& frame) {
  if (frame.mPixelFormat != kPixelFormatI420 || !frame.Data() || frame.mWidth < 2 || frame.mHeight < 2) return nullptr;
  const int32_t w = frame.mWidth, h = frame.mHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t size = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
  if (frame.DataSize() < static_cast<uint32_t>(frame.mPlaneSize[0] + frame.mPlaneSize[1] + frame.mPlaneSize[2])) return nullptr;
  auto* out = static_cast<uint8_t*>(malloc(size));
  if (!out) return nullptr;
  const uint8_t* planes[3] = {frame.Data(), frame.Data() + frame.mPlaneSize[0],
                              frame.Data() + frame.mPlaneSize[0] + frame.mPlaneSize[1]};
  uint8_t* dst = out;
  for (int p = 0; p < 3; ++p) {
    const int32_t pw = p == 0 ? w : cw, ph = p == 0 ? h : ch;
    for (int32_t r = 0; r < ph; ++r) {
      memcpy(dst, planes[p] + static_cast<size_t>(r) * frame.mLineSize[p], pw);
      dst += pw;
    }
  }
  const int32_t lines[4] = {w, cw, cw, 0};
  auto raw = std::make_shared<RawVideoFrame>(out, static_cast<int32_t>(size), lines, w, h, 0, 0);
  raw->pts_us = frame.mPts;
  raw->timestamp_ms = frame.mPts / 1000;
  return raw;
}

}  // namespace

int32_t MapEncoderFormat(int32_t index) {
  static const int32_t kTable[] = {-1, 3, 4, 5, 6, 7, 9, 11, 12, 13, 9, 22, 10, 16, 18};
  if (index < -1 || index > 13) return 9;
  return kTable[index + 1];
}

bool BuildVideoEncoderConfig(const TranscodeEncoderSettings& s, VideoEncoderConfig* c) {
  static const int32_t kStrategy[] = {0, 3, 2, 4};
  if (s.useHWEncoder < 0 || s.useHWEncoder > 3) return false;
  c->mDstWidth = s.outputWidth;
  c->mDstHeight = s.outputHeight;
  c->mAvgBitRate = s.EncBps != 0 ? s.EncBps : CalcVideoBitrate(s.EncQuality, s.outputWidth, s.outputHeight);
  // A negative rate from Java would make the conversion undefined.
  c->mMaxBitRate = s.EncBitrateMode == 2
                       ? c->mAvgBitRate
                       : static_cast<int32_t>(static_cast<unsigned>(std::max(c->mAvgBitRate, 0) * 1.2));
  c->mFps = s.EncFps;
  c->mGopSize = s.EncGop;
  c->mThreads = 8;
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

TarzoVideoEncoder::TarzoVideoEncoder() : maker_(&MakeEncoder) {
  worker_ = std::thread(&TarzoVideoEncoder::Worker, this);
}

TarzoVideoEncoder::~TarzoVideoEncoder() {
  inited_ = false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    quit_ = true;
  }
  queue_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  ReleaseEncoder();
  std::lock_guard<std::mutex> lock(listener_mutex_);
  listener_ = nullptr;
}

void TarzoVideoEncoder::SetListener(TranscodeVideoEncoderListener* listener) {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  listener_ = listener;
}

int32_t TarzoVideoEncoder::StartEncoder(bool hardware) {
  encoder_.reset(maker_ ? maker_(config_.mStrategyType, hardware) : nullptr);
  if (!encoder_) return -1;
  encoder_->RegisterEncodeCompleteCallback(this);
  VideoEncoderCodecConfig codec = MakeCodecConfig(config_, MakeVideoCodecFormat(config_));
  // Frames come as read-back I420 buffers.
  codec.use_texture = false;
  codec.texture_outside = false;
  const int32_t rc = encoder_->InitEncode(codec, 2);
  if (rc != 0) {
    encoder_->RegisterEncodeCompleteCallback(nullptr);
    encoder_->Release();
    encoder_.reset();
    return rc < 0 ? rc : -1;
  }
  hardware_ = hardware;
  return 0;
}

void TarzoVideoEncoder::ReleaseEncoder() {
  if (!encoder_) return;
  encoder_->Release();
  encoder_.reset();
}

int32_t TarzoVideoEncoder::Init(const TranscodeEncoderSettings* settings) {
  VideoEncoderConfig config;
  if (!settings || !BuildVideoEncoderConfig(*settings, &config)) return kTranscodeEncErrStrategy;
  if (inited_) return -1;
  config_ = config;
  if (config_.mFps < 1 || config_.mDstWidth < 2 || config_.mDstHeight < 2) return -1;
  int32_t rc = -1;
  // The platform encoder first unless only the software one is asked for.
  if (config_.mStrategyType != 3) {
    rc = StartEncoder(true);
    if (rc != 0) VE_LOG(kZelLogWarn, "hardware encoder init failed %d, using the software encoder", rc);
  }
  if (rc != 0) rc = StartEncoder(false);
  if (rc != 0) {
    VE_LOG(kZelLogError, "video encoder init failed %d", rc);
    return rc;
  }
  inited_ = true;
  return 0;
}

size_t TarzoVideoEncoder::QueueSize() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return tasks_.size() + busy_;
}

int32_t TarzoVideoEncoder::Encode(const std::shared_ptr<VideoFrame>& frame) {
  if (!inited_) {
    VE_LOG(kZelLogError, "video encoder initialize failed,so can not encode image packet");
    return kTranscodeEncErrNotInited;
  }
  std::lock_guard<std::mutex> guard(encode_mutex_);
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (tasks_.size() + busy_ > kTranscodeEncoderQueueLimit) return kTranscodeEncBusy;
    tasks_.push_back(Task{frame, nullptr, nullptr});
  }
  queue_cv_.notify_all();
  return 0;
}

int32_t TarzoVideoEncoder::Flush() {
  if (!encoder_) return -1;
  int32_t result = 0;
  bool done = false;
  std::unique_lock<std::mutex> lock(queue_mutex_);
  tasks_.push_back(Task{nullptr, &result, &done});
  queue_cv_.notify_all();
  queue_cv_.wait(lock, [&] { return done || quit_; });
  return done ? result : -1;
}

void TarzoVideoEncoder::Worker() {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  for (;;) {
    queue_cv_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
    if (quit_) break;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    ++busy_;
    lock.unlock();
    int32_t result = 0;
    if (task.frame) {
      EncodeOne(task.frame);
    } else if (encoder_) {
      result = encoder_->Flush();
    }
    task.frame.reset();
    lock.lock();
    --busy_;
    if (task.done) {
      *task.result = result;
      *task.done = true;
    }
    queue_cv_.notify_all();
  }
  // A flush still waiting hears of the end.
  for (Task& t : tasks_)
    if (t.done) {
      *t.result = -1;
      *t.done = true;
    }
  tasks_.clear();
  queue_cv_.notify_all();
}

void TarzoVideoEncoder::EncodeOne(const std::shared_ptr<VideoFrame>& frame) {
  if (!encoder_) return;
  auto raw = ToRawFrame(*frame);
  if (!raw) {
    VE_LOG(kZelLogError, "video encoder takes I420 buffers only, got format %d", frame->mPixelFormat);
    Notify(kTranscodeEncErrNotInited);
    return;
  }
  const int32_t request = frames_in_++ == 0 ? kEncodeKeyFrame : kEncodeNormalFrame;
  const int32_t rc = encoder_->Encode(raw, request);
  if (rc < 0) Notify(rc);
}

int32_t TarzoVideoEncoder::OnEncodedFrame(const std::shared_ptr<EncodedVideoFrame>& frame) {
  if (!frame || !frame->Data() || frame->size <= 0) return 0;
  const auto* data = frame->Data();
  const size_t size = static_cast<size_t>(frame->size);
  std::lock_guard<std::mutex> lock(listener_mutex_);
  if (!listener_) return 0;
  if (!config_sent_ && frame->frame_type == kEncodedKeyFrame) {
    const std::string sets = ParameterSets(data, size);
    if (!sets.empty()) {
      auto config = NewPacket(reinterpret_cast<const uint8_t*>(sets.data()), sets.size());
      if (config) {
        config->type = kPacketVideo | kPacketConfig;
        listener_->OnPacket(config);
        config_sent_ = true;
      }
    }
  }
  auto packet = NewPacket(data, size);
  if (!packet) return 0;
  packet->type = frame->frame_type == kEncodedKeyFrame ? (kPacketVideo | kPacketKeyFrame) : kPacketVideo;
  packet->mPts = frame->pts_us;
  packet->mDts = frame->dts_us;
  packet->mDuration = config_.mFps > 0 ? 1000000 / config_.mFps : 0;
  listener_->OnPacket(packet);
  return 0;
}

int32_t TarzoVideoEncoder::OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) {
  if (event && event->kind == kEncoderEventError && event->major < 0) Notify(event->major);
  return 0;
}

void TarzoVideoEncoder::Notify(int32_t code) {
  std::lock_guard<std::mutex> lock(listener_mutex_);
  if (listener_) listener_->OnMessage(code);
}
