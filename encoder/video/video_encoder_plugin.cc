/*
 * Runs a video encoder behind a plugin: frames arrive as data messages, wait in queue_, are
 * converted if needed and encoded one at a time, and the packets leave through the output link.
 * Init, UnInit, Flush and GetSurface hop onto the plugin's task queue, and Init has to succeed
 * before frames are taken. A full encoder input leaves the frame at the front of queue_ and posts
 * a retry. Queue length drives the busy events and, for encoders that do not report hardware, the
 * stop and start messages to the producer. Output statistics and the output link are shared with
 * the encoder callback under out_mutex_.
 */
#include "encoder/video/video_encoder_plugin.h"

#include <inttypes.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "base/rtc/rtc_time.h"
#include "decoder/media_packet.h"
#include "encoder/bitstream/key_value_writer.h"
#include "encoder/encoder_log.h"
#include "encoder/hw_encoder_permission.h"
#include "encoder/packet_msg.h"
#include "encoder/video/image_filter.h"
#include "encoder/video/mediacodec_encoder_factory.h"
#include "encoder/video/soft_h264_encoder_factory.h"
#include "event/tarzo_event_report.h"
#include "framework/core/class_id.h"
#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "stat/stat_manager.h"

constexpr char kLogTag[] = "video_encoder_plugin";

namespace {

constexpr int32_t kEventConfig = 10102;
constexpr int32_t kEventInitDone = 10103;
constexpr int32_t kEventInitFailed = 10104;
constexpr int32_t kEventUnInit = 10105;
constexpr int32_t kBusinessType = 2;
constexpr int32_t kPacketVideoKey = 5;
constexpr int32_t kPacketVideoConfig = 9;
constexpr int32_t kCodecIdH264 = 1;

using Registry = MsgHandlerRegistry<VideoEncoderPlugin>;

// Owner code of an encoder event kind.
int32_t EventCode(const EncoderEvent& event) {
  // Only the error kind gives a negative code; a kind not listed gives 0.
  switch (event.kind) {
    case kEncoderEventInitResult: return 10003003;
    case kEncoderEventSurfaceChanged:
      ENCODER_LOG(kZelLogError, kLogTag, "OnEncoderEvent Surface Update");
      return 10003004;
    case kEncoderEventDestroyed:
      ENCODER_LOG(kZelLogError, kLogTag, "OnEncoderEvent Destroy");
      return 10003005;
    case kEncoderEventReconfigured:
      ENCODER_LOG(kZelLogError, kLogTag, "OnEncoderEvent Reconfigure");
      return 10003006;
    case kEncoderEventError:
      ENCODER_LOG(kZelLogError, kLogTag, "OnEncoderEvent error: [%s][%d:%d]", event.text.c_str(), event.major,
                  event.minor);
      return -10013003;
    case kEncoderEventImplSwitched:
      ENCODER_LOG(kZelLogError, kLogTag, "OnEncoderEvent Impl switch");
      return 10003007;
    default: return 0;
  }
}

int64_t QueryValue(VideoEncoder* encoder, int32_t kind) {
  // The answer comes back inside the parameter object, which the encoder fills in during
  // QueryProperty.
  auto param = std::make_shared<EncoderParam>(kind);
  encoder->QueryProperty(param);
  return param->value;
}

std::unique_ptr<VideoEncoderFactory> MakeFactory(bool hardware) {
  if (hardware) return std::make_unique<MediaCodecEncoderFactory>();
  return std::make_unique<SoftH264EncoderFactory>();
}

}  // namespace

// Offered by the host's native window stand-in only; absent on a device, where the surface's
// buffer queue does the waiting.
extern "C" int64_t HostNativeWindowPicturesTaken(ANativeWindow* window) __attribute__((weak));
extern "C" int32_t HostNativeWindowAwaitPictureTaken(ANativeWindow* window, int64_t since, int32_t timeout_ms)
    __attribute__((weak));

void VideoEncoderSurfaceHolder::BeginFrame(int32_t) {
  // A weak function that is not linked in has a null address, so this test skips the call on a
  // device. The count read here is the mark EndFrame waits against, so BeginFrame has to come
  // before it for each frame.
  if (HostNativeWindowPicturesTaken) taken_before_ = HostNativeWindowPicturesTaken(GetWindow());
}

void VideoEncoderSurfaceHolder::EndFrame() {
  // Bounded: a frame that drew nothing is never taken.
  if (HostNativeWindowAwaitPictureTaken) HostNativeWindowAwaitPictureTaken(GetWindow(), taken_before_, 2000);
}

PXNE_DEFINE_TYPE_ID(VideoEncoderPlugin)

VideoEncoderPlugin::VideoEncoderPlugin(MicroCoreHandler* micro_core, int32_t id)
    : TarzoPlugin(micro_core, id, "video_encoder_plugin", "video_ep", kTaskQueueThreadFixed) {
  // The handlers belong to the class and are registered once for all instances. They capture
  // nothing and get the plugin they act on as an argument.
  Registry::RegisterOnce([] {
    Registry::AddDataHandler([](VideoEncoderPlugin* plugin, const std::shared_ptr<PluginData>& data, int32_t* result) {
      auto msg = CastTo<EncoderFrameMsg>(data);
      // False leaves the result untouched and tells that this handler did not take the data.
      if (!msg) return false;
      *result = plugin->DataProcess(msg);
      return true;
    });
    Registry::AddMessageHandler([](VideoEncoderPlugin* plugin, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kVideoEncoderFlushMsgType) return false;
      // The static_cast relies on the type test above it. The result is stored in the message as
      // well, so a sender that kept the message can read it there.
      auto& flush = static_cast<VideoEncoderFlushMsg&>(*msg);
      flush.result = plugin->DrainAndFlush();
      *result = flush.result;
      return true;
    });
    Registry::AddMessageHandler([](VideoEncoderPlugin* plugin, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kVideoEncoderRateMsgType) return false;
      auto& rate = static_cast<VideoEncoderRateMsg&>(*msg);
      rate.result = plugin->SetRates(rate.avg_kbps, rate.max_kbps);
      *result = rate.result;
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<VideoEncoderPlugin>>());
}

// Covers a plugin destroyed without UnInit; after a proper UnInit there is nothing left to
// release.
VideoEncoderPlugin::~VideoEncoderPlugin() { ReleaseEncoder(); }

TarzoPlugin* VideoEncoderPlugin::QueryInterface(int64_t class_id) {
  if (class_id == TypeId()) return this;
  return TarzoPlugin::QueryInterface(class_id);
}

int32_t VideoEncoderPlugin::OnUninit() {
  // The test avoids the error log of an UnInit without an encoder. The body is called directly
  // instead of being invoked through the task queue.
  if (mVideoEncoder) UnInitOnThread();
  return TarzoPlugin::OnUninit();
}

void VideoEncoderPlugin::Sleep(int32_t ms) {
  if (sleep_ms_) {
    sleep_ms_(ms);
  } else {
    usleep(static_cast<useconds_t>(ms) * 1000);
  }
}

void VideoEncoderPlugin::Report(int32_t event_id, const std::string& text) {
  // A negative report id, which is the default, turns reporting off.
  if (mConfig.mReportId < 0) return;
  TarzoPylonReporter::ReportById(mConfig.mReportId, event_id, text, false);
}

void VideoEncoderPlugin::SendEvent(int32_t code) { SendMsgToOwner(std::make_shared<VideoEncoderEventMsg>(code)); }

// ---- Synchronous calls ----

int32_t VideoEncoderPlugin::Init(const VideoEncoderConfig& config) {
  // Capturing config by reference works because Invoke hands back the lambda's result, so the
  // caller's object outlives the run.
  return GetTaskQueue()->Invoke(Location("Init", "video_encoder_plugin:1112"),
                                [this, &config] { return InitOnThread(config); });
}

int32_t VideoEncoderPlugin::UnInit() {
  return GetTaskQueue()->Invoke(Location("UnInit", "video_encoder_plugin:1174"), [this] { return UnInitOnThread(); });
}

int32_t VideoEncoderPlugin::Flush() {
  return GetTaskQueue()->Invoke(Location("Flush", "video_encoder_plugin:1186"), [this] { return DrainAndFlush(); });
}

VideoEncoderSurfaceHolder* VideoEncoderPlugin::GetSurface() {
  return GetTaskQueue()->Invoke(Location("GetSurface", "video_encoder_plugin:1323"),
                                [this]() -> VideoEncoderSurfaceHolder* {
                                  if (!mVideoEncoder) {
                                    ENCODER_LOG(kZelLogError, kLogTag, "GetConfig failed ,mVideoEncoder is nullptr");
                                    return nullptr;
                                  }
                                  // The plugin owns the holder, and every call replaces it: a
                                  // pointer from an earlier GetSurface is invalid from here on,
                                  // even if the encoder then has no surface to give.
                                  // ReleaseEncoder ends its life too.
                                  surface_holder_.reset();
                                  void* surface = mVideoEncoder->GetInputSurface();
                                  if (!surface) return nullptr;
                                  surface_holder_ = std::make_unique<VideoEncoderSurfaceHolder>(surface);
                                  return surface_holder_.get();
                                });
}

int64_t VideoEncoderPlugin::GetQueueSize() {
  // Adds the frames held in queue_ to those still waiting as data tasks. The atomic count mirrors
  // the length of queue_, so the deque itself is not touched here and each change to it has to be
  // followed by a store.
  return mQueuedCount.load() + GetTaskQueue()->GetDataTaskCount();
}

int32_t VideoEncoderPlugin::InitOnThread(const VideoEncoderConfig& config) {
  // A running encoder keeps the settings it was made with: the frames it takes are checked
  // against them.
  const VideoEncoderCodecConfig running = mConfig.mCodecConfig;
  mConfig = config;
  if (mVideoEncoder) {
    mConfig.mCodecConfig = running;
  }
  // Reported before the feature bits are completed, so the text shows them as the caller gave
  // them.
  Report(kEventConfig, DumpVideoEncoderConfig(mConfig, "&", "="));
  mConfig.mEncoderFeature = CompleteEncoderFeature(mConfig.mEncoderFeature);
  // The text is built when called, not here: after a failed CreateEncoder the format in it may
  // already be the I420 that replaced the wanted one.
  auto failure_text = [this] {
    std::ostringstream text;
    WriteKeyValueInt(text, "&", "=", "st", mConfig.mStrategyType);
    WriteKeyValueInt(text, "&", "=", "width", mConfig.mDstWidth);
    WriteKeyValueInt(text, "&", "=", "height", mConfig.mDstHeight);
    WriteKeyValueInt(text, "&", "=", "format", mConfig.mVideoFormat);
    return text.str();
  };
  if (mVideoEncoder) {
    Report(kEventInitFailed, failure_text());
    ENCODER_LOG(kZelLogError, kLogTag, "init encoder failed, create encoder failed.");
    return kErrState;
  }
  // Init runs ahead of the frames already posted (commands go first): those were sent while
  // there was no encoder, to an earlier session, and must not open this one.
  GetTaskQueue()->ClearDataTasks();
  // The packet duration divides by the frame rate: a rate below 1 never reaches an encoder.
  if (mConfig.mFps < 1 || mConfig.mFps > UINT16_MAX) {
    ENCODER_LOG(kZelLogError, kLogTag, "video encoder init failed, invalid fps %d", mConfig.mFps);
    Report(kEventInitFailed, failure_text());
    return kErrCreate;
  }
  const int32_t ret = CreateEncoder();
  if (ret != 0) {
    ENCODER_LOG(kZelLogError, kLogTag, "video encoder init failed, ret %d", ret);
    // CreateEncoder can fail with mVideoEncoder still set, for example when InitEncode refuses.
    // Left in place, it would make the next Init return kErrState.
    ReleaseEncoder();
    Report(kEventInitFailed, failure_text());
    return kErrCreate;
  }
  // The lowest value lets the first frame of a session pass the increasing-pts check in Encode,
  // even with pts 0.
  mLastPts = INT64_MIN;
  mBusyHighCount = mConfig.mBusyHighCount;
  mBusyLowCount = mConfig.mBusyLowCount;
  mBusy = false;
  const int64_t hardware = QueryValue(mVideoEncoder, kEncoderPropertyHardware);
  // The producer is throttled unless the encoder reports 1 for hardware.
  mFlowControl = hardware != 1;
  const int64_t align = QueryValue(mVideoEncoder, kEncoderPropertyWidthAlignment);
  std::ostringstream text;
  WriteKeyValueInt(text, "&", "=", "st", mConfig.mStrategyType);
  WriteKeyValueLong(text, "&", "=", "ct", hardware);
  WriteKeyValueInt(text, "&", "=", "width", mConfig.mDstWidth);
  WriteKeyValueInt(text, "&", "=", "height", mConfig.mDstHeight);
  WriteKeyValueInt(text, "&", "=", "format", mConfig.mVideoFormat);
  WriteKeyValueLong(text, "&", "=", "align", align);
  Report(kEventInitDone, text.str());
  return 0;
}

int32_t VideoEncoderPlugin::CreateEncoder() {
  const VideoCodecFormat format = MakeVideoCodecFormat(mConfig);
  // Strategy 3 goes straight to software and does not even ask for the permission.
  bool hardware = mConfig.mStrategyType != 3 && HardwareEncoderPermitted(mConfig.mReportId);
  // At most two passes: a hardware attempt that fails at creation or at InitEncode clears the flag
  // and goes round once more with software, whose failure ends the loop.
  for (;;) {
    // On the second pass this removes the hardware encoder whose InitEncode failed.
    if (mVideoEncoder) {
      delete mVideoEncoder;
      mVideoEncoder = nullptr;
    }
    mImageFilter.reset();
    std::unique_ptr<VideoEncoderFactory> factory = factory_maker_ ? factory_maker_(hardware) : MakeFactory(hardware);
    mVideoEncoder = factory ? factory->Create(format) : nullptr;
    // Counted once per attempt, so a fallback leaves two entries. The "res" value tells only
    // whether an object was created, as InitEncode has not run yet.
    if (StatManager* stat = GetGlobalStatManager()) {
      std::map<std::string, std::string> map{
          {"codec_type", std::to_string(format.type)},
          {"codec_hard", hardware ? "1" : "0"},
          {"res", mVideoEncoder ? "1" : "0"},
          {"biz_type", "ruz"},
          {"enc_class", factory ? factory->GetName() : std::string()},
      };
      stat->Stat(kStatEventEncoderCreate, map, 1, {}, {}, nullptr);
    }
    if (!mVideoEncoder) {
      ENCODER_LOG(kZelLogError, kLogTag, "create encoder failed. type: %d", hardware ? 1 : 0);
      if (hardware) {
        hardware = false;
        continue;
      }
      return kErrCreate;
    }
    const int64_t align = QueryValue(mVideoEncoder, kEncoderPropertyWidthAlignment);
    // The encoder gets the plugin's task queue before InitEncode.
    auto queue_param = std::make_shared<EncoderQueueParam>();
    queue_param->queue = GetTaskQueue();
    mVideoEncoder->HandleControlMessage(queue_param);
    if (!hardware) {
      const std::vector<int32_t> formats = mVideoEncoder->GetSupportedPixelFormats();
      const int32_t wanted = ToEncoderPixelFormat(mConfig.mVideoFormat);
      const bool supported = std::find(formats.begin(), formats.end(), wanted) != formats.end();
      // A filter is needed when the width does not fit the alignment or the encoder cannot read
      // the format. With an alignment of 16, width 1080 leaves 8 and needs one, while 1280 in a
      // supported format does not. Testing align > 0 first keeps the remainder from dividing by
      // zero.
      if ((align > 0 && mConfig.mDstWidth % align != 0) || !supported) {
        mImageFilter = std::make_unique<ImageFilter>();
        // Must precede the filter's Init, which takes the replaced format. The change stays in
        // mConfig, so the later reports show it too.
        if (!supported) mConfig.mVideoFormat = kPixelFormatI420;
        if (mImageFilter->Init(static_cast<int32_t>(align), mConfig.mVideoFormat) != 0) {
          ENCODER_LOG(kZelLogError, kLogTag, "create image filter failed align %d format %d",
                      static_cast<int32_t>(align), mConfig.mVideoFormat);
          return kErrInput;
        }
      }
    }
    mVideoEncoder->RegisterEncodeCompleteCallback(this);
    mConfig.mCodecConfig = MakeCodecConfig(mConfig, format);
    // Callback and frame rate are both in place before InitEncode, so a packet delivered from then
    // on finds its receiver and a rate to compute its duration from.
    codec_fps_.store(mConfig.mCodecConfig.fps);
    const int32_t ret = mVideoEncoder->InitEncode(mConfig.mCodecConfig, kBusinessType);
    if (ret == 0) {
      mIsHardware.store(hardware);
      return 0;
    }
    if (hardware) {
      ENCODER_LOG(kZelLogError, kLogTag, "init hardware video encoder failed , ret %d", ret);
      hardware = false;
      continue;
    }
    ENCODER_LOG(kZelLogError, kLogTag, "init video encoder failed , ret %d, type %d size %dx%d", ret,
                mConfig.mStrategyType, mConfig.mDstWidth, mConfig.mDstHeight);
    return ret;
  }
}

void VideoEncoderPlugin::ReleaseEncoder() {
  // Works without an encoder too, as the destructor and a failed Init may call it that way. The
  // cached message pointer has to be cleared with the frame, or a later message at the same
  // address could be taken for the cached one.
  cached_msg_ = nullptr;
  cached_frame_.reset();
  if (mVideoEncoder) {
    mVideoEncoder->Release();
    delete mVideoEncoder;
    mVideoEncoder = nullptr;
  }
  mImageFilter.reset();
  surface_holder_.reset();
  mIsHardware.store(false);
}

void VideoEncoderPlugin::ResetStatistics() {
  MutexLock lock(&out_mutex_);
  // -1 marks that no frame has come out yet; OnEncodedFrame tests for it to catch the first pts.
  mFirstPts = -1;
  mLastOutPts = -1;
  mFramesAtLastKey = 0;
  mOutBytes = 0;
  mOutFrames = 0;
  mOutKeyFrames = 0;
}

int32_t VideoEncoderPlugin::UnInitOnThread() {
  const int64_t start_ms = RtcTimeMillis();
  queue_.clear();
  // So are the frames still waiting as data tasks: UnInit overtakes them, and the next Init
  // would otherwise encode them into the next recording.
  GetTaskQueue()->ClearDataTasks();
  mQueuedCount.store(0);
  // The waiting frames are already dropped at this point, so UnInit empties the queues even when
  // it returns -1.
  if (!mVideoEncoder) {
    ENCODER_LOG(kZelLogError, kLogTag, "UnInit failed");
    return -1;
  }
  // The counters are read after the release, so packets delivered up to its end are included.
  ReleaseEncoder();
  int64_t frames, key_frames, gop = 0, duration = 0, frame_rate = 0, bitrate = 0;
  {
    MutexLock lock(&out_mutex_);
    frames = mOutFrames;
    key_frames = mOutKeyFrames;
    if (mOutFrames >= 2) {
      // Average distance between key frames: with keys at frames 0, 50 and 100, mFramesAtLastKey
      // is 100 and the result is 100 / 2 = 50. Fewer than two keys leave it at 0.
      if (mOutKeyFrames >= 2) gop = mFramesAtLastKey / (mOutKeyFrames - 1);
      duration = mLastOutPts - mFirstPts;
      if (duration >= 1) {
        // The span is in microseconds, from the first pts to the last. 100 frames 40000 apart span
        // 3960000, which gives 25 frames per second; 495000 bytes over that span give 495000 *
        // 8000 / 3960000 = 1000 kbps.
        frame_rate = static_cast<int64_t>(mOutFrames) * 1000000 / duration;
        bitrate = mOutBytes * 8000 / duration;
      }
    }
  }
  std::ostringstream text;
  // The writer puts the separator between the configuration and the first pair.
  text << DumpVideoEncoderConfig(mConfig, "&", "=");
  WriteKeyValueLong(text, "&", "=", "use", RtcTimeMillis() - start_ms);
  WriteKeyValueLong(text, "&", "=", "mOutFrames", frames);
  WriteKeyValueLong(text, "&", "=", "mOutKeyFrames", key_frames);
  WriteKeyValueLong(text, "&", "=", "lOutGop", gop);
  WriteKeyValueLong(text, "&", "=", "lOutDuration", duration);
  WriteKeyValueLong(text, "&", "=", "lOutFrameRate", frame_rate);
  WriteKeyValueLong(text, "&", "=", "lOutBitrate", bitrate);
  Report(kEventUnInit, text.str());
  ResetStatistics();
  return 0;
}

int32_t VideoEncoderPlugin::SetRates(int32_t avg_kbps, int32_t max_kbps) {
  // Both rates are stored even when there is no encoder, though the next Init replaces them with
  // its own configuration. A running encoder is given only the average, in bits per second (1500
  // becomes 1500000), with the frame rate.
  mConfig.mAvgBitRate = avg_kbps;
  mConfig.mMaxBitRate = max_kbps;
  if (!mVideoEncoder) {
    ENCODER_LOG(kZelLogError, kLogTag, "mVideoEncoder is nullptr.");
    return kErrNoEncoder;
  }
  return mVideoEncoder->SetRates(static_cast<uint32_t>(avg_kbps) * 1000u, static_cast<uint32_t>(mConfig.mFps));
}

// ---- Frames ----

void VideoEncoderPlugin::NotifyProducer(bool start) {
  // The producer is whatever plugin feeds the input link. Without a link, a source or a core, the
  // notice is silently dropped.
  std::shared_ptr<PluginInterface> producer = input_link_ ? input_link_->GetSource() : nullptr;
  if (!producer) return;
  MicroCoreHandler* core = GetMicroCore();
  if (!core) return;
  if (start) {
    core->SendMsg(producer->id(), std::make_shared<VideoEncoderProducerStartMsg>());
  } else {
    core->SendMsg(producer->id(), std::make_shared<VideoEncoderProducerStopMsg>());
  }
}

void VideoEncoderPlugin::BusyCheck() {
  const int64_t q = GetQueueSize();
  // Two thresholds keep the state from flickering. With the defaults of 15 and 4, the 16th waiting
  // frame sends busy, and not-busy follows only once the queue is down to 4; in between nothing is
  // sent.
  if (q > mBusyHighCount && !mBusy) {
    mBusy = true;
    SendEvent(kVideoEncoderBusy);
  } else if (q <= mBusyLowCount && mBusy) {
    mBusy = false;
    SendEvent(kVideoEncoderNotBusy);
  }
}

int32_t VideoEncoderPlugin::DataProcess(const std::shared_ptr<EncoderFrameMsg>& msg) {
  auto frame = msg ? CastTo<VideoFrame>(msg->data) : nullptr;
  if (!frame) {
    ENCODER_LOG(kZelLogError, kLogTag, "DataProcess: add video frame request failed, frame is null.");
    SendEvent(kErrInput);
    return kErrInput;
  }
  if (!mVideoEncoder) {
    ENCODER_LOG(kZelLogError, kLogTag, "DataProcess: video encoder service error state");
    return kErrInput;
  }
  if (frame->mPts < 0) {
    ENCODER_LOG(kZelLogError, kLogTag, "DataProcess: add video frame pts %ld", static_cast<long>(frame->mPts));
    SendEvent(kErrInput);
    return kErrInput;
  }
  // Sent on acceptance, before encoding, so the end time it carries says nothing about whether the
  // frame will be encoded.
  SendMsgToOwner(std::make_shared<VideoEncoderProgressMsg>(true, frame->mPts + frame->mDuration));
  const int64_t q = GetQueueSize();
  // The count does not yet include this frame. With the defaults the producer is stopped at 10
  // waiting frames and started again by ProcessOneFrame at 5, and mProducerStopped keeps either
  // message from repeating.
  if (mFlowControl && !mProducerStopped && q >= mConfig.mProducerStopCount) {
    ENCODER_LOG(kZelLogWarn, kLogTag, "processOneFrame notify producer stop %zu", static_cast<size_t>(q));
    NotifyProducer(false);
    mProducerStopped = true;
  }
  BusyCheck();
  queue_.push_back(msg);
  mQueuedCount.store(static_cast<int64_t>(queue_.size()));
  ProcessOneFrame();
  // Zero means the frame was accepted. An encoding failure reaches the owner as an event from
  // ProcessOneFrame instead.
  return 0;
}

int32_t VideoEncoderPlugin::ProcessOneFrame() {
  if (!mVideoEncoder) {
    ENCODER_LOG(kZelLogError, kLogTag, "ProcessOneFrame: VideoEncoder is not inited");
    return kErrState;
  }
  if (queue_.empty()) return 0;
  const int32_t ret = Encode(queue_.front());
  // Only a full input keeps the frame at the front for another try. Any other failure drops it, so
  // one bad frame cannot block those behind it.
  if (ret != kErrInputFull) {
    queue_.pop_front();
    mQueuedCount.store(static_cast<int64_t>(queue_.size()));
  }
  BusyCheck();
  if (ret == kErrInputFull) {
    // The count covers all full answers, not just consecutive ones. Past the limit it logs, pauses
    // the thread for a millisecond and starts over, which also slows a long run of retries.
    if (mRetryCount++ >= kRetryNoticeCount) {
      ENCODER_LOG(kZelLogWarn, kLogTag,
                  "processOneFrame TARZO_FRAMEWORK_VIDEO_ENCODER_ERROR_NO_BUFFER_AVAILABLE. 1000 times.");
      Sleep(1);
      mRetryCount = 0;
    }
    PostRetry();
    return kErrInputFull;
  }
  const int64_t q = GetQueueSize();
  if (mFlowControl && mProducerStopped && q <= mConfig.mProducerStartCount) {
    ENCODER_LOG(kZelLogWarn, kLogTag, "processOneFrame notify produce start %zu", static_cast<size_t>(q));
    NotifyProducer(true);
    mProducerStopped = false;
  }
  if (ret != 0) {
    ENCODER_LOG(kZelLogError, kLogTag, "processOneFrame encoder failed ret %d", ret);
    SendEvent(ret);
  }
  // Frames held back while the input was full go on without waiting for the next arrival.
  if (!queue_.empty()) PostRetry();
  return ret;
}

void VideoEncoderPlugin::PostRetry() {
  // One retry waiting at a time: every new frame tries the front again anyway.
  if (retry_pending_) return;
  retry_pending_ = true;
  // A weak reference, so a waiting retry does not keep the plugin alive; if the plugin is gone by
  // then, the task does nothing.
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  auto task = CoreTask::create(Location("ProcessOneFrame", "video_encoder_plugin:599"), "retry", kCoreTaskCommand,
                               [weak] {
                                 auto self = weak.lock();
                                 if (!self) return;
                                 auto* plugin = static_cast<VideoEncoderPlugin*>(self.get());
                                 // Cleared before ProcessOneFrame, which may need to post the next
                                 // retry itself. With the flag still set, PostRetry would return
                                 // early and the held frames would wait for a new arrival.
                                 plugin->retry_pending_ = false;
                                 plugin->ProcessOneFrame();
                               });
  // A refused task will never clear the flag, so it is cleared here to let a later call post
  // again.
  if (GetTaskQueue()->PostTask(std::move(task)) != 0) retry_pending_ = false;
}

int32_t VideoEncoderPlugin::Encode(const std::shared_ptr<EncoderFrameMsg>& msg) {
  if (!mVideoEncoder) {
    ENCODER_LOG(kZelLogError, kLogTag, "Encode: add video frame without encoder init");
    return kErrState;
  }
  auto frame = msg ? CastTo<VideoFrame>(msg->data) : nullptr;
  if (!frame) {
    ENCODER_LOG(kZelLogError, kLogTag, "Encode: add video frame request failed, frame is null.");
    return kErrInput;
  }
  const VideoEncoderCodecConfig& codec = mConfig.mCodecConfig;
  // Compared with the settings the running encoder was made with, not with mDstWidth and
  // mDstHeight, which a refused second Init may have changed.
  if (frame->mWidth != codec.width || frame->mHeight != codec.height) {
    ENCODER_LOG(kZelLogError, kLogTag, "Encode: invalid frame size input .intput size : %dx%d ,config size %dx%d",
                frame->mWidth, frame->mHeight, codec.width, codec.height);
    return kErrInput;
  }
  // Equal timestamps are refused as well. mLastPts moves only on success, so a frame tried again
  // after a full input still passes.
  if (frame->mPts <= mLastPts) {
    ENCODER_LOG(kZelLogError, kLogTag, "add video frame pts not monotonically increasing ,last %ldcurrent %ld",
                static_cast<long>(mLastPts), static_cast<long>(frame->mPts));
    return kErrPts;
  }
  // A retry of the same message reuses the converted frame and does not filter it again. Comparing
  // addresses is enough because the message stays in queue_, and so alive, while it is cached.
  if (cached_msg_ != msg.get() || !cached_frame_) {
    cached_msg_ = nullptr;
    cached_frame_.reset();
    VideoFrame* input = frame.get();
    // Texture frames bypass the filter even when one exists.
    if (mImageFilter && frame->mPixelFormat != kPixelFormatTextureOES) {
      input = mImageFilter->Filter(frame.get());
      if (!input) {
        ENCODER_LOG(kZelLogError, kLogTag, "failed to filter frame");
        return kErrInput;
      }
    }
    cached_frame_ = ToRawVideoFrame(*input);
    if (!cached_frame_) {
      ENCODER_LOG(kZelLogError, kLogTag, "failed to filter frame");
      return kErrInput;
    }
    cached_msg_ = msg.get();
  }
  int32_t ret = mVideoEncoder->Encode(cached_frame_, msg->flag ? kEncodeKeyFrame : kEncodeNormalFrame);
  // With mWaitWhenPaused, a paused encoder is treated as a full one: the frame is kept and tried
  // again after 5 ms. Without it, kErrPaused goes back to the caller and the frame is dropped.
  if (ret == kErrPaused && mConfig.mWaitWhenPaused) {
    Sleep(5);
    ret = kErrInputFull;
  }
  if (ret != kErrInputFull) {
    cached_msg_ = nullptr;
    cached_frame_.reset();
    if (ret == 0) mLastPts = frame->mPts;
  }
  return ret;
}

int32_t VideoEncoderPlugin::DrainAndFlush() {
  // What is pending runs first, with or without an encoder: callers also take this as the
  // plugin's barrier.
  GetTaskQueue()->Flush(true, true);
  // Without an encoder, frames in queue_ are left where they are.
  if (!mVideoEncoder) return kErrNoEncoder;
  // The encoder frees input as it drains its output inside Encode: back off between tries, and
  // give up on a frame that never gets in rather than spin on the plugin thread.
  int32_t tries = 0;
  int32_t backoff_ms = 1;
  while (!queue_.empty()) {
    const int32_t ret = Encode(queue_.front());
    if (ret == kErrInputFull) {
      // Waits double from 1 ms (1, 2, 4 and so on) up to kDrainBackoffMaxMs. Beyond the limit the
      // frame falls through to the code below, which drops it and reports kErrInputFull like any
      // other failure.
      if (++tries <= kDrainRetryLimit) {
        Sleep(backoff_ms);
        backoff_ms = std::min(backoff_ms * 2, kDrainBackoffMaxMs);
        continue;
      }
    }
    tries = 0;
    backoff_ms = 1;
    queue_.pop_front();
    mQueuedCount.store(static_cast<int64_t>(queue_.size()));
    if (ret != 0) {
      ENCODER_LOG(kZelLogError, kLogTag, "encoder failed ret %d", ret);
      SendEvent(ret);
      // The first failure ends the drain with later frames still queued. The encoder is flushed
      // all the same, and the return value reflects that flush alone; the lost frame shows only in
      // the event.
      break;
    }
  }
  return mVideoEncoder->Flush() != 0 ? -1 : 0;
}

// ---- Encoder callbacks ----

int32_t VideoEncoderPlugin::OnEncodedFrame(const std::shared_ptr<EncodedVideoFrame>& frame) {
  if (!frame) return 0;
  auto* raw = new VideoPacket(frame->buffer(), kCodecIdH264);
  // The raw packet passes straight into shared ownership, and the fields are filled in through the
  // shared pointer.
  std::shared_ptr<VideoPacket> packet = MakeSharedFrame(raw, false);
  packet->mPts = frame->pts_us;
  packet->mDts = frame->dts_us;
  const uint32_t fps = codec_fps_.load();
  // In microseconds: 25 fps gives 40000 and 30 fps gives 33333. A rate of 0 gives 0 instead of a
  // division by zero.
  packet->mDuration = fps > 0 ? static_cast<int64_t>(1000000.0f / static_cast<float>(fps)) : 0;
  packet->type = frame->frame_type == kEncodedKeyFrame      ? kPacketVideoKey
                 : frame->frame_type == kEncodedConfigFrame ? kPacketVideoConfig
                                                            : kPacketVideo;
  auto msg = std::make_shared<VideoPacketMsg>(packet);
  std::shared_ptr<PluginLink> link;
  {
    MutexLock lock(&out_mutex_);
    // Configuration packets carry no picture, so they stay out of the statistics but are still
    // sent on.
    if (packet->type != kPacketVideoConfig) {
      if (packet->type == kPacketVideoKey) {
        ++mOutKeyFrames;
        // Taken before mOutFrames grows, so it is the zero-based index of this key frame, as the
        // average in UnInitOnThread needs.
        mFramesAtLastKey = mOutFrames;
      }
      ++mOutFrames;
      if (mFirstPts == -1) mFirstPts = packet->mPts;
      mLastOutPts = packet->mPts;
      mOutBytes += packet->DataSize();
    }
    // Copied under the lock and used after it is released, so a slow receiver, or one that changes
    // the links while handling the packet, does not run into out_mutex_. The copy also keeps the
    // link alive during the send.
    link = output_link_;
  }
  if (link) link->SendData(msg);
  return 0;
}

int32_t VideoEncoderPlugin::OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) {
  // A null event still notifies the owner, with code 0.
  SendEvent(event ? EventCode(*event) : 0);
  return 0;
}

// ---- Links ----

int32_t VideoEncoderPlugin::OnAddOutputLink(const std::shared_ptr<PluginLink>& link) {
  // The lock is needed because OnEncodedFrame reads output_link_ while delivering packets.
  MutexLock lock(&out_mutex_);
  output_link_ = link;
  return 0;
}

int32_t VideoEncoderPlugin::OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) {
  MutexLock lock(&out_mutex_);
  // Only the current link is cleared, so a late removal of an old link does not cut off its
  // replacement.
  if (output_link_ == link) output_link_.reset();
  return 0;
}

int32_t VideoEncoderPlugin::OnAddInputLink(const std::shared_ptr<PluginLink>& link) {
  // A new link replaces the earlier one. NotifyProducer reads it to find the producer, and the
  // encoder callback does not use it, so out_mutex_ is not taken.
  input_link_ = link;
  return 0;
}

int32_t VideoEncoderPlugin::OnRemoveInputLink(const std::shared_ptr<PluginLink>& link) {
  if (input_link_ == link) input_link_.reset();
  return 0;
}
