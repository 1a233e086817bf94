/*
 * Plays queued audio frames through a speaker and moves the media clock by the position the
 * speaker reports. Messages reach the plugin through handlers registered in the constructor, and a
 * frame goes from AddAudioFrame into frames_, then into current_, then to the speaker in OnIdle.
 * OnIdle keeps itself running, by a posted task after a finished frame and by a timer when the
 * queue is empty or the speaker took only part. StartRender must create the speaker before OnPlay
 * can clear stopped_, and until then frames are refused.
 */
#include "audio/render/audio_render_plugin.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "base/log/zel_log.h"
#include "framework/core/class_id.h"
#include "framework/core/id_allocator.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/task/core_task.h"
#include "record/source/media_source_msg.h"

namespace {

constexpr const char* kTag = "audio_render";
constexpr const char* kFile = "audio_render_plugin";
#define AR_ERROR(...) ZelLogPrintf(kZelLogError, kZelLogModuleSdk, kFile, __LINE__, kTag, __VA_ARGS__)
#define AR_WARN(...) ZelLogPrintf(kZelLogWarn, kZelLogModuleSdk, kFile, __LINE__, kTag, __VA_ARGS__)

constexpr uint32_t kRetryMs = 10;
constexpr int32_t kSpeakerType = 12;

using Registry = MsgHandlerRegistry<AudioRenderPlugin>;

// Null selects the real SpeakerFactory. Atomic because the setter does not go through the task
// queue on which StartRender reads it.
std::atomic<AudioRenderPlugin::SpeakerMaker> g_speaker_maker{nullptr};

}  // namespace

PXNE_DEFINE_TYPE_ID(AudioRenderPlugin)

void AudioRenderPlugin::SetSpeakerMakerForTesting(SpeakerMaker maker) { g_speaker_maker.store(maker); }

// The plugin id is the base plus an acquired slot, so slot 3 gives base + 3 and allocated_id_ gets
// 3 back by subtraction. The destructor returns that slot to the allocator.
AudioRenderPlugin::AudioRenderPlugin(MicroCoreHandler* micro_core)
    : TarzoPlugin(micro_core, kAudioRenderPluginIdBase + AudioRenderPluginIdAllocator().Acquire(),
                  "audio_render_plugin", "audio_render_p", kTaskQueueThreadFixed),
      allocated_id_(id() - kAudioRenderPluginIdBase) {
  // Handlers are registered for the class, not per instance, so they capture nothing and work on
  // the plugin passed as p. Returning false means the message is of another type; the outcome of a
  // handled one goes into *result.
  Registry::RegisterOnce([] {
    Registry::AddDataHandler([](AudioRenderPlugin* p, const std::shared_ptr<PluginData>& data, int32_t* result) {
      auto msg = CastTo<AudioFrameMessage>(data);
      if (!msg) return false;
      *result = p->AddAudioFrame(msg.get());
      return true;
    });
    Registry::AddMessageHandler([](AudioRenderPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kAudioRenderParamsMsgType) return false;
      p->SetParams(static_cast<AudioRenderParamsMsg&>(*msg).params);
      *result = 0;
      return true;
    });
    Registry::AddMessageHandler([](AudioRenderPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kAudioRenderFlushMsgType) return false;
      *result = p->FlushRender();
      return true;
    });
    Registry::AddMessageHandler([](AudioRenderPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kAudioRenderMuteMsgType) return false;
      *result = p->SetMute(static_cast<AudioRenderMuteMsg&>(*msg).mute);
      return true;
    });
    // Notices are claimed with result 0 and change nothing here.
    Registry::AddMessageHandler([](AudioRenderPlugin*, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
      if (msg->type() != kAudioRenderNoticeMsgType) return false;
      *result = 0;
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<AudioRenderPlugin>>());
  SetClock(MakeMediaClock());
}

AudioRenderPlugin::~AudioRenderPlugin() {
  // A pending "onIdle" holds only a weak reference; cancelling it also frees its queue entry.
  CancelTimer();
  if (speaker_) {
    speaker_->Stop();
    speaker_->Uninit();
    speaker_->Release();
    speaker_ = nullptr;
  }
  if (allocated_id_ >= 0) AudioRenderPluginIdAllocator().Release(allocated_id_);
}

TarzoPlugin* AudioRenderPlugin::QueryInterface(int64_t class_id) {
  if (class_id == TypeId()) return this;
  return TarzoPlugin::QueryInterface(class_id);
}

int32_t AudioRenderPlugin::OnAddOutputLink(const std::shared_ptr<PluginLink>& link) {
  output_ = link;
  return 0;
}

int32_t AudioRenderPlugin::OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) {
  output_.reset();
  return 0;
}

int32_t AudioRenderPlugin::Init(const AudioRenderParams& params) {
  // Only stores the parameters; the speaker gets them at the next StartRender. The capture by
  // reference relies on Invoke finishing the lambda before it returns.
  return GetTaskQueue()->Invoke(Location("Init", "audio_render_plugin:120"), [&]() -> int32_t {
    params_ = params;
    return 0;
  });
}

int32_t AudioRenderPlugin::StartRender() {
  return GetTaskQueue()->Invoke(Location("StartRender", "audio_render_plugin:132"), [&]() -> int32_t {
    // A started renderer is still stopped: OnPlay has to run before frames are accepted.
    stopped_ = true;
    if (!speaker_) {
      SpeakerMaker maker = g_speaker_maker.load();
      speaker_ = maker ? maker() : SpeakerFactory::Create(kSpeakerType);
      if (!speaker_) {
        AR_ERROR("speaker construct failed.");
        return kAudioRenderErrCreate;
      }
    }
    // Also runs for a speaker kept from an earlier StartRender. On failure the pointer is cleared,
    // so a later call builds a new speaker.
    if (speaker_->Init(params_) < 0) {
      AR_ERROR("speaker init failed.");
      speaker_->Release();
      speaker_ = nullptr;
      return kAudioRenderErrInit;
    }
    return 0;
  });
}

int32_t AudioRenderPlugin::StopRender() {
  return GetTaskQueue()->Invoke(Location("StopRender", "audio_render_plugin:160"), [&]() -> int32_t {
    // A timer or posted task that still fires after this finds stopped_ set and returns without
    // touching the speaker.
    stopped_ = true;
    last_pos_ = 0;
    if (speaker_) {
      speaker_->Stop();
      speaker_->Uninit();
      speaker_->Release();
      speaker_ = nullptr;
    }
    ClearFrames();
    return 0;
  });
}

// Without a speaker the plugin stays stopped, yet the base class is still told to play.
int32_t AudioRenderPlugin::OnPlay() {
  if (speaker_) {
    speaker_->Resume();
    stopped_ = false;
    ArmTimer();
  }
  return TarzoPlugin::OnPlay();
}

int32_t AudioRenderPlugin::OnPause() {
  if (speaker_) {
    CancelTimer();
    speaker_->Pause();
  }
  stopped_ = true;
  return TarzoPlugin::OnPause();
}

int32_t AudioRenderPlugin::FlushRender() {
  if (speaker_) speaker_->Flush();
  ClearFrames();
  // Position deltas are measured from zero again after a flush.
  last_pos_ = 0;
  return 0;
}

int32_t AudioRenderPlugin::SetMute(bool mute) {
  if (!speaker_) {
    AR_WARN("mSpeaker is nullptr. incorrect state");
    return kAudioRenderErrState;
  }
  speaker_->SetMute(mute);
  return 0;
}

// A result of 0 means the frame was queued, not that it was played. OnIdle is called at once so
// that a new frame does not wait for the retry timer.
int32_t AudioRenderPlugin::AddAudioFrame(AudioFrameMessage* msg) {
  if (!msg || !msg->frame) {
    AR_WARN("framePtr is null.");
    return -1;
  }
  if (stopped_) {
    AR_WARN("wrong state, does not accept audio frame and drop data.");
    return -4;
  }
  frames_.push_back(msg->frame);
  OnIdle(false);
  return 0;
}

std::shared_ptr<CoreTask> AudioRenderPlugin::MakeIdleTask() {
  // The dispatcher may hold the task past the plugin's life: it must not keep or reach it.
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  return CoreTask::create(Location("onIdle", "audio_render_plugin:230"), "onIdle", kCoreTaskCommand, [weak] {
    if (auto self = weak.lock()) static_cast<AudioRenderPlugin*>(self.get())->OnIdle(true);
  });
}

void AudioRenderPlugin::CancelTimer() {
  if (!timer_) return;
  GetTaskQueue()->StopTimerTask(timer_);
  timer_.reset();
}

void AudioRenderPlugin::ArmTimer() {
  // Cancelling first keeps at most one timer held in timer_.
  CancelTimer();
  uint64_t id = 0;
  int32_t error = 0;
  timer_ = GetTaskQueue()->StartTimerTask(MakeIdleTask(), kRetryMs, &id, false, &error);
}

// The clock only moves forward. With last_pos_ 500 and a reported 740 it advances by 240; if the
// speaker then reports 100, the clock stays put and 100 becomes the new base.
void AudioRenderPlugin::UpdatePosition() {
  if (!speaker_) return;
  const int64_t pos = speaker_->GetPos();
  if (pos > last_pos_ && GetClock()) GetClock()->AdvanceTime(pos - last_pos_);
  last_pos_ = pos;
}

void AudioRenderPlugin::OnIdle(bool from_timer) {
  if (stopped_ || !speaker_) return;
  if (!from_timer) CancelTimer();
  if (!current_) {
    if (frames_.empty()) {
      // Keeps the clock following the speaker while it plays out what it already holds.
      UpdatePosition();
      ArmTimer();
      return;
    }
    current_ = frames_.front();
    frames_.pop_front();
    // The frame still belongs to the sender as well, so it must not be modified until a private
    // copy replaces it.
    current_shared_ = true;
  }
  const uint32_t size = current_->DataSize();
  // An empty frame never reaches the speaker and counts as finished.
  const int32_t taken = size ? speaker_->SendDataToRender(current_->Data(), static_cast<int32_t>(size)) : 0;
  if (size == 0 || static_cast<uint32_t>(taken) >= size) {
    current_.reset();
    UpdatePosition();
    // Posting instead of looping lets other work on the queue, such as a pause or flush, run
    // between frames.
    GetTaskQueue()->PostTask(MakeIdleTask());
    return;
  }
  if (taken > 0) {
    if (current_shared_) {
      // The sender's frame is never changed: the rest goes on in a copy of our own.
      auto* bytes = static_cast<uint8_t*>(malloc(size));
      if (bytes) {
        memcpy(bytes, current_->Data(), size);
        // The copy holds the full data, not just the remainder, because the Skip below drops the
        // part already taken. If 1000 of 4096 bytes were taken, all 4096 are copied and then 1000
        // skipped. Later partial sends of this frame skip in the same copy.
        auto* copy = new AudioFrame(*current_, bytes, size);
        copy->mPts = current_->mPts;
        copy->mDts = current_->mDts;
        copy->mDuration = current_->mDuration;
        current_ = MakeSharedFrame(copy, false);
        current_shared_ = false;
      }
    }
    if (!current_shared_ && current_->mBuffer) current_->mBuffer->Skip(static_cast<uint32_t>(taken));
  }
  UpdatePosition();
  ArmTimer();
}

// Drops the partly sent frame along with the waiting ones, so no remainder is played after a flush
// or stop.
void AudioRenderPlugin::ClearFrames() {
  frames_.clear();
  current_.reset();
  current_shared_ = false;
}
