/*
 * Feeds the recorder's audio and video from file sources, through an audio and a video pool, and
 * from live sources, whose frames are pushed in. On idle turns the service asks the pools for what
 * the clock has reached; the answers are stamped, sent to the outputs and reported to the owner,
 * and then the next request follows. The clock stands at 0 until both audio and video have
 * started. Tracks, clock and rate have no lock of their own: the recorder operations reach them
 * inside tasks. OnPrepare makes the pools; stop, unprepare and uninit release them.
 */
#include "record/source/media_source_service.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <utility>

#include "base/log/zel_log.h"
#include "framework/core/class_id.h"
#include "framework/core/clock.h"
#include "framework/core/msg_handler_registry.h"
#include "framework/core/plugin_helper.h"
#include "media_pool/audio_pool_plugin.h"
#include "media_pool/video_pool_plugin.h"

constexpr char kLogTag[] = "media_source_service";
constexpr char kLogFile[] = "media_source_service";

PXNE_DEFINE_TYPE_ID(MediaSourceService)

namespace {

using Registry = MsgHandlerRegistry<MediaSourceService>;

// CollectTracks masks a source's media type with these link kinds, so they have to match the
// media-type bits.
constexpr int32_t kKindVideo = MediaBasePlugin::kLinkVideo;
constexpr int32_t kKindAudio = MediaBasePlugin::kLinkAudio;

// Single precision, as the times are stamped; a quotient beyond 64 bits stops at the edge.
int64_t DivideByRate(int64_t time, float rate) {
  // 1000000 at rate 2 gives 500000. A float holds 24 significant bits, so times above 16777216 may
  // be rounded.
  const float q = static_cast<float>(time) / rate;
  // The negated test also catches a quotient that is no number, which becomes 0. Casting such a
  // value, or one outside 64 bits, would be undefined.
  if (!(q > -9.2e18f)) return q != q ? 0 : INT64_MIN;
  if (q > 9.2e18f) return INT64_MAX;
  return static_cast<int64_t>(q);
}

void RegisterHandlers() {
  // Each handler tries to cast the item to its own type and returns false when it is another one.
  // The return value says whether the item was taken; the outcome of the work goes into result.
  Registry::AddDataHandler([](MediaSourceService* s, const std::shared_ptr<PluginData>& data, int32_t* result) {
    auto req = CastTo<AddAudioSourceBufferReq>(data);
    if (!req) return false;
    *result = s->HandleAudioBuffer(*req);
    return true;
  });
  Registry::AddDataHandler([](MediaSourceService* s, const std::shared_ptr<PluginData>& data, int32_t* result) {
    auto req = CastTo<AddVideoSourceBufferReq>(data);
    if (!req) return false;
    *result = s->HandleVideoBuffer(*req);
    return true;
  });
  Registry::AddDataHandler([](MediaSourceService* s, const std::shared_ptr<PluginData>& data, int32_t*) {
    auto req = CastTo<AudioFrameReq>(data);
    if (!req) return false;
    // vid holds the low 32 bits of the id and is widened with its sign, so the track is found
    // again only when its id fits in a signed 32-bit integer.
    s->OnAudioFrameAnswer(static_cast<uint64_t>(static_cast<int64_t>(req->vid)), req->frame);
    return true;
  });
  Registry::AddDataHandler([](MediaSourceService* s, const std::shared_ptr<PluginData>& data, int32_t*) {
    auto req = CastTo<VideoFrameReq>(data);
    if (!req) return false;
    // A missing payload turns into a null frame, which OnVideoFrameAnswer takes as "no picture for
    // this time".
    std::shared_ptr<VideoFrame> frame = req->payload ? CastTo<VideoFrame>(req->payload->data) : nullptr;
    s->OnVideoFrameAnswer(static_cast<uint64_t>(static_cast<int64_t>(req->source_id)), frame);
    return true;
  });
  Registry::AddMessageHandler([](MediaSourceService* s, const std::shared_ptr<PluginMsg>& msg, int32_t*) {
    if (auto m = MsgAs<VideoPoolPluginErrorMsg>(msg, kVideoPoolErrorMsgType)) {
      s->OnPoolError(m->source_id, m->code);
      return true;
    }
    if (auto m = MsgAs<AudioPoolPluginErrorMsg>(msg, kAudioPoolErrorMsgType)) {
      s->OnPoolError(m->source_id, m->code);
      return true;
    }
    return false;
  });
}

}  // namespace

MediaSourceService::MediaSourceService(MicroCoreHandler* micro_core, void* context)
    : MediaBasePlugin(micro_core, kPluginId, "media_source_service", "media_source_ser", context,
                      kTaskQueueThreadFixed),
      pacer_(std::make_shared<VideoFramePacer>()) {
  pacer_->SetEnabled(true);
  // The handler table belongs to the class, not to one service, so a second service must not add
  // the handlers again.
  Registry::RegisterOnce(RegisterHandlers);
  SetObserver(std::make_shared<RegistryObserver<MediaSourceService>>());
}

MediaSourceService::~MediaSourceService() = default;

TarzoPlugin* MediaSourceService::QueryInterface(int64_t class_id) {
  if (class_id == TypeId()) return this;
  return MediaBasePlugin::QueryInterface(class_id);
}

// ---- Recorder operations ----

int32_t MediaSourceService::AddSource(const std::shared_ptr<MediaSource>& source, bool fixed_tempo) {
  if (!source) return -2;
  // tracks_ is keyed by the source id at this moment, so the id has to be assigned before the
  // source is added.
  return ReceiveSyncTask([&] {
    const uint64_t id = static_cast<uint64_t>(source->GetSourceId());
    auto it = tracks_.find(id);
    if (it != tracks_.end()) {
      // Adding the same source with the same tempo again changes nothing and keeps the track's
      // sent times and pauses. A different source or tempo under the same id starts a new track.
      if (it->second->IsFixedTempo() == fixed_tempo && it->second->GetSource() == source) return 0;
      tracks_.erase(it);
    }
    float speed = 1.0f;
    // A fixed-tempo track gets the inverse of the rate, 0.5 at rate 2, while other tracks stay at
    // 1. SetRate applies the same rule when the rate changes.
    if (fixed_tempo) speed = rate_ == 0.0f ? 1.0f : 1.0f / rate_;
    tracks_[id] = SourceTrack::Create(source, fixed_tempo, speed);
    const int32_t type = source->GetValidMediaType();
    if (type & kMediaTypeVideo) {
      // The track is already in tracks_ here, which matters because UpdateTrackList builds the
      // pool's list from that map.
      pacer_->Register(id);
      UpdateTrackList(kKindVideo);
    }
    if (type & kMediaTypeAudio) UpdateTrackList(kKindAudio);
    return 0;
  });
}

int32_t MediaSourceService::RemoveSource(int64_t id) {
  return ReceiveSyncTask([&] {
    const uint64_t key = static_cast<uint64_t>(id);
    // Done before the lookup, so the pacer lets go of the id even when there is no track for it.
    pacer_->Unregister(key);
    auto it = tracks_.find(key);
    if (it == tracks_.end()) return -2;
    // Keeps the source alive past the erase, since its media type still decides which pools get
    // the shortened list.
    std::shared_ptr<MediaSource> source = it->second->GetSource();
    tracks_.erase(it);
    const int32_t type = source ? source->GetValidMediaType() : 0;
    if (type & kMediaTypeVideo) UpdateTrackList(kKindVideo);
    if (type & kMediaTypeAudio) UpdateTrackList(kKindAudio);
    return 0;
  });
}

int32_t MediaSourceService::UpdateSource(int64_t id, int32_t state) {
  return ReceiveSyncTask([&] {
    std::shared_ptr<SourceTrack> track = FindTrack(static_cast<uint64_t>(id));
    if (!track) return -2;
    // The position is divided by the rate, as the offset given to TrimPauses is: 3000000 at rate
    // 1.5 becomes 2000000. A pause set while nothing plays carries -1 instead of a position.
    float t = static_cast<float>(last_position_) / rate_;
    if (state == kStatePausedSource && !Playing()) t = -1.0f;
    track->SetState(state, static_cast<int64_t>(t));
    return 0;
  });
}

int32_t MediaSourceService::SetRate(float rate) {
  // A rate that is no number, not above 0 or without a finite inverse has no time line.
  if (rate != 0.0f && !(rate > 0.0f && rate < 3.0e38f && 1.0f / rate < 3.0e38f)) return kErrRate;
  return ReceiveSyncTask([&] {
    // A rate of 0 stands for normal speed.
    if (rate == 0.0f) rate = 1.0f;
    if (fabsf(rate - rate_) < 1e-6f) return 0;
    // Rescales the offset so that offset divided by rate stays the same: 2000000 at rate 1 becomes
    // 4000000 at rate 2. This needs the old rate_, so it runs before the new one is stored.
    // last_position_ follows, or the next SetTimeOffset would take the rescaling for a jump.
    if (mStartTime >= 1) {
      mStartTime = static_cast<int64_t>(rate * (static_cast<float>(mStartTime) / rate_));
      last_position_ = current_time_ + mStartTime;
    }
    rate_ = rate;
    for (auto& entry : tracks_) {
      entry.second->SetSpeed(entry.second->IsFixedTempo() ? 1.0f / rate : 1.0f);
    }
    return 0;
  });
}

int32_t MediaSourceService::SetTimeOffset(int64_t offset, bool async) {
  if (async) {
    // The task may run after the service is gone, so it holds a weak reference and does nothing
    // when that has expired.
    std::weak_ptr<PluginInterface> weak = weak_from_this();
    ReceiveAsyncTask([weak, offset] {
      if (auto self = weak.lock()) static_cast<MediaSourceService*>(self.get())->DoSetTimeOffset(offset, true);
    });
    return 0;
  }
  return ReceiveSyncTask([&] { return DoSetTimeOffset(offset, false); });
}

int32_t MediaSourceService::DoSetTimeOffset(int64_t offset, bool async) {
  const int64_t old = mStartTime;
  mStartTime = offset;
  // The position is the clock plus the offset. With the clock at 500000, a last position of
  // 2500000 and a new offset of 1000000, it is 1500000 and d is -1000000, a step back.
  const int64_t position = current_time_ + offset;
  const int64_t d = position - last_position_;
  last_position_ = position;
  // Moving forward, or not at all, leaves requests and cached pictures as they are.
  if (d >= 0) return 0;
  // The offset grew and yet the position fell, which happens when the clock was reset in between.
  // An asynchronous call skips the warning but still resets the tracks.
  if (offset > old && !async) {
    ZEL_LOG_AT(kLogFile, 1033, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "没有发生回删，但整体时间往回走 timeOffset:%ld  oldStartTime:%ld  mStartTime:%ld ", static_cast<long>(d),
               static_cast<long>(old), static_cast<long>(mStartTime));  // NOLINT
  }
  const int64_t t = DivideByRate(offset, rate_);
  for (auto& entry : tracks_) {
    SourceTrack& track = *entry.second;
    track.ResetRequests();
    // A step back of 16000 or less keeps the cached picture.
    if (d <= -16001) DropCachedFrame(track);
    track.TrimPauses(t);
    // The flags shape the next requests: audio is asked for exactly, and video is asked for even
    // before its next frame is due or while the service is merely prepared.
    track.SetAudioExact(true);
    track.SetVideoForce(true);
  }
  return 0;
}

void MediaSourceService::SetFrameRate(int32_t fps) {
  if (!pacer_->SetFrameRate(fps)) {
    ZEL_LOG_AT(kLogFile, __LINE__, kZelLogWarn, kZelLogModuleSdk, kLogTag, "refused frame rate fps:%d ", fps);
  }
}

void MediaSourceService::SetTimeline(const std::shared_ptr<MediaSourceTimeline>& timeline) {
  // The timeline has its own lock because it is set outside the service's tasks; HandleVideoBuffer
  // copies the pointer under the same lock.
  MutexLock lock(&timeline_mutex_);
  timeline_ = timeline;
}

int32_t MediaSourceService::SetStopDuration(int64_t duration) {
  // Atomic, so it needs no task; RunClock picks it up at its next call. A value below 1 means no
  // limit.
  stop_duration_.store(duration);
  return 0;
}

// ---- Clock and lifecycle ----

void MediaSourceService::OnClockMsg(int64_t time) { RunClock(time); }

void MediaSourceService::RunClock(int64_t t) {
  int64_t current;
  // Until both streams have started, the base moves along with the incoming time and the clock
  // stays at 0. If the last such time was 5000000 and the next is 5010000 with both started, the
  // clock reads 10000, without a jump for the wait.
  if (audio_started_ && video_started_) {
    current = t - clock_base_;
  } else {
    clock_base_ = t;
    current = 0;
  }
  const int64_t stop = stop_duration_.load();
  if (stop >= 1) {
    // The limit lies one second past the stop duration and is scaled by the rate, as the clock
    // runs in undivided time: a stop of 10000000 at rate 2 caps the clock at 22000000.
    const int64_t cap = static_cast<int64_t>(static_cast<float>(stop + 1000000) * rate_);
    current = std::min(current, cap);
  }
  current_time_ = current;
}

void MediaSourceService::ResetClock() {
  current_time_ = 0;
  clock_base_ = 0;
  // With both flags down RunClock holds the clock at 0 again, until new audio and a new picture
  // have gone out.
  audio_started_ = false;
  video_started_ = false;
  pacer_->Reset();
  pacer_->ClearDelivered();
}

void MediaSourceService::DropCachedFrame(SourceTrack& track) {
  std::shared_ptr<MediaSource> source = track.GetSource();
  track.ClearLastVideoFrame(source && source->GetFileInfo() != nullptr);
}

void MediaSourceService::ResetTrack(SourceTrack& track) { track.ResetRequests(); }

void MediaSourceService::FullReset() {
  mStartTime = 0;
  last_position_ = current_time_;
  stop_duration_.store(-1);
  ResetClock();
  failed_sources_.clear();
  for (auto& entry : tracks_) DropCachedFrame(*entry.second);
  ReleasePool(kKindAudio);
  ReleasePool(kKindVideo);
  for (auto& entry : tracks_) ResetTrack(*entry.second);
}

int32_t MediaSourceService::OnPrepare() {
  // Releases the pools of an earlier prepare before new ones are made under the same ids. A pool
  // that fails to start does not fail the prepare; requests to it are logged and dropped.
  FullReset();
  InitPool(kKindAudio);
  InitPool(kKindVideo);
  return 0;
}

namespace {

// Another frame over the same pixels (buffer or texture), stamped pts.
std::shared_ptr<VideoFrame> RestampedFrame(const VideoFrame& f, int64_t pts) {
  // The pixels are shared while the stamp belongs to the copy, so changing mPts here does not
  // touch a frame that another thread is reading. The fields are copied by hand: a new VideoFrame
  // field that matters for drawing has to be added to this list.
  auto* copy = new VideoFrame(f.mTextureRef.get(), f.mWidth, f.mHeight, f.mPixelFormat, f.mLineSize, pts,
                              f.mDuration, f.mRotation, f.mColorSpace, f.mColorRange);
  copy->mBuffer = f.mBuffer;
  copy->mDts = f.mDts;
  copy->mDecodeTag = f.mDecodeTag;
  for (int i = 0; i < 4; ++i) copy->mPlaneSize[i] = f.mPlaneSize[i];
  copy->mImageHandle = f.mImageHandle;
  copy->mImageObject = f.mImageObject;
  copy->mDisplayAspectRatio = f.mDisplayAspectRatio;
  copy->mFromCaptureTexture = f.mFromCaptureTexture;
  copy->mHFlip = f.mHFlip;
  copy->mVFlip = f.mVFlip;
  return MakeSharedFrame(copy, false);
}

}  // namespace

// Sends the cached picture of each file track that has one. Sent while playing and drawn, it marks
// the video as started, which the clock waits for, without waiting for the pool to decode.
int32_t MediaSourceService::OnPlay() {
  ResetClock();
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  for (auto& entry : tracks_) {
    SourceTrack& track = *entry.second;
    std::shared_ptr<VideoFrame> frame = track.GetLastVideoFrame();
    if (!frame || !GetVideoInput(track.GetSource())) continue;
    const uint64_t id = entry.first;
    // The held picture may still be read by the render thread that got it before, so the restart
    // sends a frame of its own at time 0 over the same pixels.
    std::shared_ptr<VideoFrame> restart = RestampedFrame(*frame, 0);
    // A task of its own, because PostVideoFrame marks the video as started only when the service
    // is already playing. The id is looked up again there, so a track removed meanwhile is
    // refused.
    ReceiveAsyncTask([weak, restart, id] {
      auto self = weak.lock();
      if (!self) return;
      static_cast<MediaSourceService*>(self.get())->PostVideoFrame(id, restart);
    });
  }
  return 0;
}

int32_t MediaSourceService::OnPause() {
  // Unlike a stop, a pause keeps the pools, the cached pictures and the time offset. The clock
  // starts again from 0 at the next play.
  stop_duration_.store(-1);
  ResetClock();
  for (auto& entry : tracks_) ResetTrack(*entry.second);
  return 0;
}

int32_t MediaSourceService::OnStop() {
  FullReset();
  return 0;
}

int32_t MediaSourceService::OnUnprepare() {
  FullReset();
  return 0;
}

int32_t MediaSourceService::OnUninit() {
  // The pools' threads must not outlive the service.
  ReleasePool(kKindAudio);
  ReleasePool(kKindVideo);
  return MediaBasePlugin::OnUninit();
}

// ---- Pools ----

std::list<TrackDef> MediaSourceService::CollectTracks(int32_t kind) {
  std::list<TrackDef> list;
  for (auto& entry : tracks_) {
    const std::shared_ptr<MediaSource>& source = entry.second->GetSource();
    // Live sources are left out, as their frames are pushed in. A file with both valid streams
    // appears in the lists of both pools.
    if (source && source->IsFile() && (source->GetValidMediaType() & kind)) {
      list.push_back(entry.second->GetTrackDef());
    }
  }
  return list;
}

int32_t MediaSourceService::InitPool(int32_t kind) {
  // pool points to the same object as audio or video; the typed pointers are needed for Init and
  // for the members set at the end.
  std::shared_ptr<TarzoPlugin> pool;
  std::shared_ptr<AudioPoolPlugin> audio;
  std::shared_ptr<VideoPoolPlugin> video;
  if (kind == kKindAudio) {
    pool = audio = std::make_shared<AudioPoolPlugin>(GetMicroCore(), kAudioPoolId);
  } else {
    pool = video = std::make_shared<VideoPoolPlugin>(GetMicroCore(), kVideoPoolId);
  }
  pool->SetClock(MakeMediaClock());
  // The pool's errors come here, and go on to the owner.
  pool->SetOwnerId(id());
  // A chain in which each stage runs only while ret is not negative: init, prepare, link, play.
  // The link comes before play, so a playing pool has somewhere to send its answers.
  int32_t ret = pool->CommonInit();
  if (ret >= 0) {
    MediaPoolInitParams params;
    params.tracks = CollectTracks(kind);
    params.memoryLimit = kPoolMemoryLimit;
    ret = audio ? audio->Init(params) : video->Init(params);
    if (ret < 0) {
      const std::string info = PluginInfo(pool);
      ZEL_LOG_AT(kLogFile, 182, kZelLogWarn, kZelLogModuleSdk, kLogTag, "Failed with code(%d); InitPool(%s) Fail", ret,
                 info.c_str());
    }
  }
  if (ret >= 0) {
    ret = PluginHelper::Prepare(pool, false);
    if (ret < 0)
      ZEL_LOG_AT(kLogFile, 184, kZelLogWarn, kZelLogModuleSdk, kLogTag,
                 "Failed with code(%d); PluginHelper::Prepare(plugin)", ret);
  }
  // Remembers that the link was made, so that a failed play also undoes it.
  bool linked = false;
  if (ret >= 0) {
    ret = LinkFrom(pool, kind);
    linked = ret >= 0;
    if (linked) ret = PluginHelper::Play(pool, false);
    if (ret < 0)
      ZEL_LOG_AT(kLogFile, 186, kZelLogWarn, kZelLogModuleSdk, kLogTag,
                 "Failed with code(%d); PluginHelper::Play(plugin)", ret);
  }
  if (ret < 0) {
    if (kind == kKindAudio) {
      ZEL_LOG_AT(kLogFile, 205, kZelLogError, kZelLogModuleSdk, kLogTag, "InitAudioPool fail ret:%d ", ret);
    } else {
      ZEL_LOG_AT(kLogFile, 216, kZelLogError, kZelLogModuleSdk, kLogTag, "InitVideoPool fail ret:%d ", ret);
    }
    if (linked) UnlinkFrom(pool, kind);
    pool->CommonUninit();
    return ret;
  }
  // Stored only after the pool plays, so a non-null member means a pool that can be asked for
  // frames.
  if (audio) audio_pool_ = audio;
  if (video) video_pool_ = video;
  return ret;
}

void MediaSourceService::ReleasePool(int32_t kind) {
  std::shared_ptr<TarzoPlugin> pool;
  // The member is emptied first, so requests and list updates no longer find the pool while it is
  // being taken down.
  if (kind == kKindAudio) {
    pool = std::move(audio_pool_);
    audio_pool_.reset();
  } else {
    pool = std::move(video_pool_);
    video_pool_.reset();
  }
  if (!pool) return;
  // Takes down in the opposite order to InitPool: play, link, prepare, init.
  PluginHelper::Pause(pool, false);
  UnlinkFrom(pool, kind);
  PluginHelper::Unprepare(pool, false);
  pool->CommonUninit();
}

void MediaSourceService::UpdateTrackList(int32_t kind) {
  // Without a pool there is nobody to tell; InitPool collects the whole list when it makes one.
  if (kind == kKindAudio && audio_pool_) {
    auto msg = std::make_shared<AudioPoolPluginTrackListMsg>();
    msg->tracks = CollectTracks(kind);
    audio_pool_->PushMessage(msg, false);
  } else if (kind == kKindVideo && video_pool_) {
    auto msg = std::make_shared<VideoPoolPluginTrackListMsg>();
    msg->tracks = CollectTracks(kind);
    video_pool_->PushMessage(msg, false);
  }
}

// ---- Frame flow ----

std::shared_ptr<SourceTrack> MediaSourceService::FindTrack(uint64_t id) {
  auto it = tracks_.find(id);
  return it == tracks_.end() ? nullptr : it->second;
}

int32_t MediaSourceService::IdleProcess() {
  const int32_t state = state_.load();
  if (state == kStatePlaying) {
    // Works on a copy of the ids, so a change to tracks_ during processing cannot break the loop.
    // ProcessSource looks the id up again and skips one that is gone.
    std::vector<uint64_t> ids;
    ids.reserve(tracks_.size());
    for (auto& entry : tracks_) ids.push_back(entry.first);
    for (uint64_t id : ids) ProcessSource(id);
  } else if (state == kStatePrepared) {
    // Before play only a forced picture is fetched, and no audio. A live track just loses the
    // flag, as no pool could answer for it.
    for (auto& entry : tracks_) {
      SourceTrack& track = *entry.second;
      if (!track.GetVideoForce() || !GetVideoInput(track.GetSource())) continue;
      if (track.GetSource()->IsFile()) {
        RequestVideoFrame(track);
      } else {
        track.SetVideoForce(false);
      }
    }
  }
  return -1;
}

void MediaSourceService::ProcessSource(uint64_t id) {
  if (!Playing()) return;
  std::shared_ptr<SourceTrack> track = FindTrack(id);
  if (!track) return;
  const std::shared_ptr<MediaSource>& source = track->GetSource();
  std::shared_ptr<AudioSourceInfo> audio = GetAudioInput(source);
  // A file that failed gives nothing more; its owner has been told.
  if (failed_sources_.count(id) != 0) return;
  // Stands before the file test, so a paused live source gets silence as well. No picture is
  // requested during a pause.
  if (track->GetState() == kStatePausedSource) {
    if (!audio || track->GetAudioSentTime() > current_time_) return;
    const int32_t rate = audio->GetSampleRate();
    const int32_t channels = audio->GetChannels();
    const int32_t format = audio->GetSampleFormat();
    // A format not known yet (a file whose audio was never decoded) has no silence to make.
    if (rate < 1 || channels < 1 || AudioFrame::GetBytesPerSample(format) < 1) return;
    // Fills the gap between sent audio and clock, but with at least 1000 µs: when both times are
    // equal the frame would otherwise be empty and the sent time would not move on. At 44100 Hz a
    // gap of 0 gives ceil(44.1) = 45 samples, and a gap of 10000 gives 441.
    const int64_t gap = current_time_ - track->GetAudioSentTime();
    const int64_t n = gap > 1000 ? gap : 1000;
    const uint32_t samples =
        static_cast<uint32_t>(ceil(static_cast<double>(n) / 1000000.0 * static_cast<double>(rate)));
    auto frame = MakeSharedFrame(new AudioFrame(rate, channels, format, samples, 0), false);
    PostAudioFrame(id, frame);
    return;
  }
  if (!source->IsFile()) return;
  if (audio) RequestAudioFrame(*track);
  if (GetVideoInput(source)) RequestVideoFrame(*track);
}

void MediaSourceService::RequestAudioFrame(SourceTrack& track) {
  const unsigned long source_id = static_cast<unsigned long>(track.GetSourceId());  // NOLINT
  if (!audio_pool_) {
    ZEL_LOG_AT(kLogFile, 407, kZelLogError, kZelLogModuleSdk, kLogTag,
               "want requset audio frame for source, but audio pool service is nullptr! source->getId():%lu ",
               source_id);
    return;
  }
  // One request at a time, and only once the clock has caught up with the audio already sent. At
  // the start both are 0, so the first request passes.
  if (track.GetAudioSentTime() > current_time_ || track.IsPending(false)) return;
  const int64_t t = track.MapTime(mStartTime + track.GetAudioSentTime(), rate_);
  auto req = std::make_shared<AudioPoolPluginGetAudioFrameMsg>();
  req->requester_id = id();
  req->source_id = static_cast<int32_t>(track.GetSourceId());
  // The pool takes a part and a time within it, so the mapped time t is split into the two.
  req->part_index = track.GetTrackDef().FindPartIndex(t);
  req->part_pts = track.GetTrackDef().ToPartPts(t);
  req->exact = track.GetAudioExact();
  const int32_t ret = audio_pool_->PushMessage(req, false);
  if (ret != 0) {
    ZEL_LOG_AT(kLogFile, 440, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "get audio frame request failed source->getId():%lu  req->pts:%ld  req->exact:%d  ret:%d ", source_id,
               static_cast<long>(req->part_pts), req->exact ? 1 : 0, ret);  // NOLINT
    return;
  }
  // Set only after the pool took the request. An answer clears it, so marking a refused request
  // would leave the track waiting for good.
  track.SetPending(false, true);
}

void MediaSourceService::RequestVideoFrame(SourceTrack& track) {
  const unsigned long source_id = static_cast<unsigned long>(track.GetSourceId());  // NOLINT
  if (!video_pool_) {
    ZEL_LOG_AT(kLogFile, 449, kZelLogError, kZelLogModuleSdk, kLogTag,
               "want request video frame for source, but video pool service is nullptr source->getId():%lu ",
               source_id);
    return;
  }
  const int64_t due = track.GetNextVideoTime();
  if (due > current_time_ && !track.GetVideoForce()) return;
  if (track.IsPending(true)) return;
  // The clock moves in 10 ms ticks: a picture asked for at the tick would be stamped up to a
  // tick late, and 30 fps would come out 40 ms apart. A picture is stamped with the last time
  // of the frame grid it has reached instead: the time it was due at, or, when the service fell
  // behind, a whole number of frames later, so a slow machine drops whole frames.
  int64_t at = current_time_;
  // With due and interval at 33333, a clock of 40000 stamps 33333, and a clock of 110000 stamps
  // 33333 + 2 * 33333 = 99999. A failed post leaves due equal to the last request time; the repeat
  // then uses the clock, as a forced request does. An interval of 0 is kept out of the division.
  const int64_t interval = pacer_->interval();
  if (!track.GetVideoForce() && due > track.GetVideoRequestTime() && interval > 0) {
    at = due + (current_time_ - due) / interval * interval;
  }
  const int64_t t = track.MapTime(mStartTime + at, rate_);
  auto req = std::make_shared<VideoPoolPluginGetVideoFrameMsg>();
  req->requester_id = id();
  req->source_id = static_cast<int32_t>(track.GetSourceId());
  req->part_index = track.GetTrackDef().FindPartIndex(t);
  req->part_pts = track.GetTrackDef().ToPartPts(t);
  const int32_t ret = video_pool_->PushMessage(req, false);
  if (ret != 0) {
    ZEL_LOG_AT(kLogFile, 481, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "get video frame fail source->getId():%lu  req->pts:%ld  ret:%d ", source_id,
               static_cast<long>(req->part_pts), ret);  // NOLINT
    return;
  }
  track.SetPending(true, true);
  // Kept because the answer is stamped with this time, not with the pool's own.
  track.SetVideoRequestTime(at);
}

void MediaSourceService::OnAudioFrameAnswer(uint64_t id, const std::shared_ptr<AudioFrame>& frame) {
  std::shared_ptr<SourceTrack> track = FindTrack(id);
  if (!track) {
    ZEL_LOG_AT(kLogFile, 490, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "can not found source for audio frame response sourceId:%lu ",
               static_cast<unsigned long>(id));  // NOLINT
    return;
  }
  // Drops an answer that no request is waiting for.
  if (!track->IsPending(false)) return;
  std::shared_ptr<AudioSourceInfo> audio = GetAudioInput(track->GetSource());
  if (audio && frame) {
    // Takes over the format the decoder really delivered; the silence of a paused source is made
    // from it.
    audio->SetFormat(frame->mChannels, frame->mSampleRate, frame->mSampleFormat);
  } else {
    ZEL_LOG_AT(kLogFile, 510, kZelLogWarn, kZelLogModuleSdk, kLogTag, "can not found AudioSourceInfo sourceId:%lu ",
               static_cast<unsigned long>(id));  // NOLINT
  }
  // Cleared before ProcessSource below, which would otherwise refuse to ask for more. That call
  // keeps audio coming, answer after answer, until the sent time is past the clock.
  track->SetPending(false, false);
  if (frame) PostAudioFrame(id, frame);
  ProcessSource(id);
}

void MediaSourceService::OnVideoFrameAnswer(uint64_t id, const std::shared_ptr<VideoFrame>& answer) {
  std::shared_ptr<SourceTrack> track = FindTrack(id);
  if (!track) {
    ZEL_LOG_AT(kLogFile, 529, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "can not found source for video frame response sourceId:%lu ",
               static_cast<unsigned long>(id));  // NOLINT
    return;
  }
  if (!track->IsPending(true)) return;
  track->SetPending(true, false);
  // An answer after the file failed is not the end of a clean file: nothing stands in for it.
  if (failed_sources_.count(id) != 0) return;
  // If the post below fails, the frame therefore stays due and is asked for again. A successful
  // post during play moves the time on.
  track->SetNextVideoTime(track->GetVideoRequestTime());
  std::shared_ptr<VideoFrame> frame = answer;
  if (Playing() && !frame) {
    // Past the end of its file a source keeps showing its last picture, as a live one does: a
    // frame of its own over the same pixels, since the render thread may still hold the last.
    if (std::shared_ptr<VideoFrame> last = track->GetLastVideoFrame()) {
      frame = video_started_ ? RestampedFrame(*last, 0) : last;
      // The duration is at least 1, as a frame without length would leave the next time where it
      // is and be repeated without end.
      if (frame->mDuration < 1) frame->mDuration = std::max<int64_t>(pacer_->interval(), 1);
    }
  }
  if (frame) {
    frame->mPts = track->GetVideoRequestTime();
    PostVideoFrame(id, frame);
  } else {
    // Nothing will come for this time (past the end of a clamped file, say): asking again
    // before the next frame is due would only spin between the service and the pool.
    track->SetNextVideoTime(track->GetVideoRequestTime() + std::max<int64_t>(pacer_->interval(), 1));
  }
  ProcessSource(id);
}

void MediaSourceService::OnPoolError(int32_t source_id, int32_t code) {
  ZEL_LOG_AT(kLogFile, __LINE__, kZelLogError, kZelLogModuleSdk, kLogTag, "media pool error sourceId:%d  code:%d ",
             source_id, code);
  // A negative id stands for the pool as a whole: no source is marked, but the owner is told. An
  // error of a source removed meanwhile is dropped.
  if (source_id >= 0) {
    if (!FindTrack(static_cast<uint64_t>(source_id))) return;
    // From here on ProcessSource asks nothing more for this source, until FullReset empties the
    // set.
    failed_sources_.insert(static_cast<uint64_t>(source_id));
  }
  SendMsgToOwner(std::make_shared<MediaSourceErrorMsg>(source_id, code));
}

int32_t MediaSourceService::AudioSendStep(const std::shared_ptr<AudioFrameReq>& req) {
  // The start waits for the first picture: audio is held back and reported as sent. audio_started_
  // is set all the same, because PostVideoFrame releases the held frame only when it is.
  if (!video_started_) {
    audio_started_ = true;
    held_audio_ = req;
    return 0;
  }
  const int32_t ret = SendDataToOutputs(req, kLinkAudio);
  if (ret == 0) audio_started_ = true;
  return ret;
}

int32_t MediaSourceService::PostAudioFrame(uint64_t id, const std::shared_ptr<AudioFrame>& frame) {
  if (!Playing()) {
    ZEL_LOG_AT(kLogFile, 652, kZelLogWarn, kZelLogModuleSdk, kLogTag, "It makes no sense to send audio before play");
    return -4;
  }
  std::shared_ptr<SourceTrack> track = FindTrack(id);
  if (!track) {
    ZEL_LOG_AT(kLogFile, 659, kZelLogWarn, kZelLogModuleSdk, kLogTag, "can not found source(%zu) for send AudioFrame",
               static_cast<size_t>(id));
    return -2;
  }
  if (!frame) return -2;
  const int64_t pos = track->GetAudioSentTime();
  int64_t dur = frame->GetDuration();
  if (track->GetSource()->IsFile()) {
    // In a sped-up part the samples cover less time: 4800 samples at 48000 Hz last 100000 µs, at
    // part speed 2 they count as 50000. Without a part with an end, the frame's own duration
    // holds.
    const TrackPartDef part = track->GetTrackDef().GetPartAt(mStartTime + pos);
    if (part.mEndPts >= 0 && frame->mSampleRate > 0) {
      dur = static_cast<int64_t>(static_cast<float>(frame->GetSampleCount()) * 1000000.0f /
                                 (part.mSpeed * static_cast<float>(frame->mSampleRate)));
    }
  }
  // The stamp is the total sent so far, whatever the frame carried, so audio runs on without gaps
  // or overlaps.
  frame->mPts = pos;
  auto req = std::make_shared<AudioFrameReq>();
  req->frame = frame;
  req->vid = static_cast<int32_t>(id);
  const int32_t ret = AudioSendStep(req);
  if (ret != 0) {
    ZEL_LOG_AT(kLogFile, 680, kZelLogWarn, kZelLogModuleSdk, kLogTag, "post audio frame error sourceId:%lu  ret:%d ",
               static_cast<unsigned long>(id),
               ret);  // NOLINT
    // The sent time has not moved, so the same stretch is requested again, this time exactly.
    track->SetAudioExact(true);
    return ret;
  }
  track->SetAudioExact(false);
  // This sum paces the audio: no further request goes out until the clock reaches it.
  track->AddAudioSentTime(dur);
  auto progress = std::make_shared<MediaSourceProgressMsg>();
  progress->audio = true;
  progress->source_id = static_cast<int64_t>(id);
  progress->time = DivideByRate(track->GetAudioSentTime(), rate_);
  SendMsgToOwner(progress);
  return 0;
}

int32_t MediaSourceService::PostVideoFrame(uint64_t id, const std::shared_ptr<VideoFrame>& frame) {
  std::shared_ptr<SourceTrack> track = FindTrack(id);
  if (!track) {
    ZEL_LOG_AT(kLogFile, 699, kZelLogWarn, kZelLogModuleSdk, kLogTag, "can not found source(%zu) for send VideoFrame",
               static_cast<size_t>(id));
    return -2;
  }
  std::shared_ptr<CaptureSurfaceInput> input = GetVideoInput(track->GetSource());
  if (!frame || !input) {
    // A frame for a source without video has no orientation to take: refused.
    ZEL_LOG_AT(kLogFile, 740, kZelLogWarn, kZelLogModuleSdk, kLogTag, "post video frame error sourceId:%lu  ret:%d ",
               static_cast<unsigned long>(id),
               -2);  // NOLINT
    return -2;
  }
  // The input's orientation replaces the one the frame came with.
  if (std::shared_ptr<CaptureTextureInfo> info = input->GetTextureInfo()) {
    const TextureOrientation o = info->GetOrientation();
    frame->mRotation = o.rotation;
    frame->mHFlip = o.h_flip;
    frame->mVFlip = o.v_flip;
    frame->mFromCaptureTexture = info->IsValid();
  }
  // The next due time is reckoned in undivided time, so the original stamp is kept; the frame
  // itself goes out divided, 66000 at rate 2 as 33000.
  const int64_t orig = frame->mPts;
  frame->mPts = DivideByRate(orig, rate_);
  pacer_->NotePts(frame->mPts);
  // The mark is set before ShouldRender is asked and taken back if sending fails, but only when
  // this call set it.
  const bool delivered_before = pacer_->HasDelivered(id);
  if (!delivered_before) pacer_->MarkDelivered(id);
  // Only file pictures are cached, for the restart in OnPlay and for the time past the end of the
  // file.
  if (track->GetSource()->IsFile()) track->SetLastVideoFrame(frame);

  auto req = std::make_shared<VideoFrameReq>();
  req->source_id = static_cast<int32_t>(id);
  req->source_id2 = static_cast<int32_t>(id);
  req->payload = std::make_shared<MediaDataMessage>();
  req->payload->data = frame;
  req->pts = orig;
  const bool playing = Playing();
  // Outside play there is no pacing, and each frame is drawn.
  req->draw_now = playing ? pacer_->ShouldRender(id) : true;

  const int32_t ret = SendDataToOutputs(req, kLinkVideo);
  // The start counts from a picture that was accepted and is to be drawn, not from one that merely
  // updates its texture.
  if (ret == 0 && playing && req->draw_now) {
    video_started_ = true;
    if (audio_started_ && held_audio_) {
      std::shared_ptr<AudioFrameReq> audio = std::move(held_audio_);
      held_audio_.reset();
      std::weak_ptr<PluginInterface> weak = weak_from_this();
      // Calls AudioSendStep rather than PostAudioFrame, which has already added the frame's
      // duration and reported its progress. video_started_ is set by now, so the frame goes out
      // instead of being held again.
      ReceiveAsyncTask([weak, audio] {
        auto self = weak.lock();
        if (!self) return;
        const int32_t audio_ret = static_cast<MediaSourceService*>(self.get())->AudioSendStep(audio);
        if (audio_ret != 0) {
          ZEL_LOG_AT(kLogFile, 836, kZelLogError, kZelLogModuleSdk, kLogTag,
                     "Post CacheAudioReq before ready ERROR!! audioRet:%d  audioReq->vid:%d ", audio_ret, audio->vid);
        }
      });
    }
  }
  if (ret != 0) {
    ZEL_LOG_AT(kLogFile, 740, kZelLogWarn, kZelLogModuleSdk, kLogTag, "post video frame error sourceId:%lu  ret:%d ",
               static_cast<unsigned long>(id),
               ret);  // NOLINT
    if (!delivered_before) pacer_->UnmarkDelivered(id);
    return ret;
  }
  // Cleared only after a successful send, so a forced picture that got lost is asked for again.
  track->SetVideoForce(false);
  if (playing) {
    if (req->draw_now) pacer_->MarkRendered();
    const int64_t duration = frame->GetDuration();
    // A frame stamped 99999 that lasts 33333 makes the next one due at 133332. A negative duration
    // counts as 0.
    track->SetNextVideoTime(orig + (duration < 0 ? 0 : duration));
    auto progress = std::make_shared<MediaSourceProgressMsg>();
    progress->audio = false;
    progress->source_id = static_cast<int64_t>(id);
    progress->time = DivideByRate(track->GetNextVideoTime(), rate_);
    SendMsgToOwner(progress);
    auto pts = std::make_shared<MediaSourceVideoPtsMsg>();
    pts->pts = frame->mPts;
    SendMsgToOwner(pts);
  }
  return 0;
}

int32_t MediaSourceService::HandleAudioBuffer(const AddAudioSourceBufferReq& req) {
  if (!req.frame) {
    ZEL_LOG_AT(kLogFile, 584, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "AddAudioSourceBufferReq failed, AudioFrame is null");
    return -2;
  }
  if (!Playing()) {
    ZEL_LOG_AT(kLogFile, 590, kZelLogWarn, kZelLogModuleSdk, kLogTag,
               "AddAudioSourceBufferReq failed, is not playing state");
    return -4;
  }
  // The stamp of the pushed frame is ignored; PostAudioFrame sets the running total.
  return PostAudioFrame(req.sourceId, req.frame);
}

int32_t MediaSourceService::HandleVideoBuffer(const AddVideoSourceBufferReq& req) {
  std::shared_ptr<MediaSourceTimeline> timeline;
  {
    // The lock covers just the copy of the pointer, so GetPlayTime runs without holding it.
    MutexLock lock(&timeline_mutex_);
    timeline = timeline_;
  }
  // Moves the clock up to now before the picture is stamped, which would otherwise carry the time
  // of the last tick.
  if (timeline) RunClock(timeline->GetPlayTime());
  std::shared_ptr<VideoFrame> frame = req.frame;
  if (req.tid != 0) {
    // A texture id needs a track with a video input, which supplies the size. If that is missing,
    // the frame sent along is used, and without one the push is refused below.
    std::shared_ptr<SourceTrack> track = FindTrack(req.sourceId);
    std::shared_ptr<CaptureSurfaceInput> input = track ? GetVideoInput(track->GetSource()) : nullptr;
    if (!track) {
      ZEL_LOG_AT(kLogFile, 611, kZelLogWarn, kZelLogModuleSdk, kLogTag,
                 "add texture video frame, but can not found source req->tid:%d  req->sourceId:%lu ", req.tid,
                 static_cast<unsigned long>(req.sourceId));  // NOLINT
    } else if (!input) {
      ZEL_LOG_AT(kLogFile, 618, kZelLogWarn, kZelLogModuleSdk, kLogTag,
                 "add texture video frame, but source is not video req->tid:%d  req->sourceId:%lu ", req.tid,
                 static_cast<unsigned long>(req.sourceId));  // NOLINT
    } else {
      const int32_t width = input->GetWidth();
      const int32_t height = input->GetHeight();
      ScopedRefPtr<TextureBufferRef> ref = MakeCaptureTextureRef(track, current_time_, req.tid);
      // Four bytes for each pixel: a width of 720 gives a line of 2880.
      const int32_t lines[4] = {width * 4, 0, 0, 0};
      frame = MakeSharedFrame(
          new VideoFrame(ref.get(), width, height, kPixelFormatTextureOES, lines, current_time_, 0, 0), false);
    }
  }
  if (frame) {
    frame->mPts = current_time_;
    return PostVideoFrame(req.sourceId, frame);
  }
  ZEL_LOG_AT(kLogFile, 637, kZelLogWarn, kZelLogModuleSdk, kLogTag,
             "AddVideoSourceBufferReq failed, VideoFrame is null");
  return -2;
}

// ---- Views ----

int64_t MediaSourceService::GetCurrentTime() {
  // Read inside a task because the clock is a plain field. The lambda writes to this local, which
  // works as the call waits for the task. GetTimeOffset and GetRate follow the same pattern.
  int64_t t = 0;
  ReceiveSyncTask([&] {
    t = current_time_;
    return 0;
  });
  return t;
}

int64_t MediaSourceService::GetTimeOffset() {
  int64_t t = 0;
  ReceiveSyncTask([&] {
    t = mStartTime;
    return 0;
  });
  return t;
}

float MediaSourceService::GetRate() {
  float r = 1.0f;
  ReceiveSyncTask([&] {
    r = rate_;
    return 0;
  });
  return r;
}

std::shared_ptr<SourceTrack> MediaSourceService::GetTrack(int64_t id) {
  std::shared_ptr<SourceTrack> track;
  ReceiveSyncTask([&] {
    track = FindTrack(static_cast<uint64_t>(id));
    return 0;
  });
  // The caller shares the track with the service, so it stays valid after RemoveSource, though it
  // then gets no more frames.
  return track;
}

// Both pointers are written without a check and must not be null. A pool whose start failed counts
// as absent.
bool MediaSourceService::HasPools(bool* audio, bool* video) {
  ReceiveSyncTask([&] {
    *audio = audio_pool_ != nullptr;
    *video = video_pool_ != nullptr;
    return 0;
  });
  return *audio || *video;
}
