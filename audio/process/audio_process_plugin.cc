/*
 * Mixes PCM streams into one output through an audio engine, in steps of 10 ms. Incoming frames
 * are copied, queued per stream, cut into chunks and put into the stream's decoder port; the mix
 * step then runs the engine, moves the clock and applies timed options, and the engine's callback
 * sends the result to the output links. Control messages and direct calls lead to the same
 * methods. The engine must exist before frames are accepted, and a stream's port is opened by its
 * first real chunk. In query mode 1 the plugin also asks its input plugins for frames.
 */
#include "audio/process/audio_process_plugin.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "audio/conference/audio_rate.h"
#include "base/log/zel_log.h"
#include "framework/core/class_id.h"
#include "framework/core/id_allocator.h"
#include "framework/core/micro_core.h"
#include "framework/core/msg_handler_registry.h"
#include "record/source/media_source_msg.h"

namespace {

constexpr const char* kTag = "audio_process";
constexpr const char* kFile = "audio_process_plugin";
#define AP_ERROR(...) ZelLogPrintf(kZelLogError, kZelLogModuleSdk, kFile, __LINE__, kTag, __VA_ARGS__)
#define AP_WARN(...) ZelLogPrintf(kZelLogWarn, kZelLogModuleSdk, kFile, __LINE__, kTag, __VA_ARGS__)

// Microseconds. A track ending at 2000000 stays in its window until 2400000, and its port is let
// go from 2390000 on, the start of the last 10 ms chunk inside that window.
constexpr int64_t kChunkUs = 10000;
constexpr int64_t kTailUs = 400000;
constexpr int64_t kReleaseTailUs = 390000;
// Far above any rate the engine knows; beyond it a 10 ms chunk would not fit a record.
constexpr int32_t kMaxSampleRate = 384000;

int32_t AcquireId() { return AudioProcessPluginIdAllocator().Acquire(); }

// A float option value as an int, NaN as 0 and clamped to the int range.
int ToInt(float v) {
  if (!(v == v)) return 0;
  // As a float the limit rounds up to 2147483648, so this test catches the first value whose
  // conversion to int would be undefined. Values in range lose their fraction: 5.9 becomes 5.
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

// A null frame is the queue's marker for 10 ms of silence; it counts as 0 here, so callers test
// for it separately.
int64_t DurationOf(AudioFrame* f) { return f ? f->GetDuration() : 0; }

using Registry = MsgHandlerRegistry<AudioProcessPlugin>;

// A handler for the messages of one type, as M, with the result of f.
template <typename M, typename F>
void AddHandler(int64_t type, F f) {
  Registry::AddMessageHandler([type, f](AudioProcessPlugin* p, const std::shared_ptr<PluginMsg>& msg, int32_t* result) {
    if (msg->type() != type) return false;
    *result = f(p, static_cast<const M&>(*msg));
    return true;
  });
}

}  // namespace

PXNE_DEFINE_TYPE_ID(AudioProcessPlugin)

AudioProcessPlugin::AudioProcessPlugin(MicroCoreHandler* micro_core)
    : AudioProcessPlugin(micro_core, AcquireId()) {}

// Takes the allocated number as an argument because it is needed twice: added to the base for the
// plugin id, and kept so that the destructor can give it back.
AudioProcessPlugin::AudioProcessPlugin(MicroCoreHandler* micro_core, int32_t allocated)
    : TarzoPlugin(micro_core, kAudioProcessPluginIdBase + allocated, "audio_process_plugin", "audio_process_p",
                  kTaskQueueThreadFixed),
      allocated_id_(allocated) {
  SetClock(MakeMediaClock());
  // The handlers capture no plugin and get it as an argument, so one registration can serve every
  // instance.
  Registry::RegisterOnce([] {
    AddHandler<AudioProcessCreateMsg>(kAudioProcessCreateMsgType, [](AudioProcessPlugin* p, const AudioProcessCreateMsg& m) {
      return p->AudioProcessCreate(m.mode);
    });
    AddHandler<AudioProcessDestroyMsg>(kAudioProcessDestroyMsgType,
                                       [](AudioProcessPlugin* p, const AudioProcessDestroyMsg&) { return p->AudioProcessDestroy(); });
    AddHandler<AudioProcessStreamListMsg>(kAudioProcessStreamListMsgType,
                                          [](AudioProcessPlugin* p, const AudioProcessStreamListMsg& m) {
                                            return p->UpdateStreamList(m.tracks);
                                          });
    AddHandler<AudioProcessOptionListMsg>(kAudioProcessOptionListMsgType,
                                          [](AudioProcessPlugin* p, const AudioProcessOptionListMsg& m) {
                                            return p->UpdateOptionList(m.options);
                                          });
    AddHandler<AudioProcessControlCmdMsg>(kAudioProcessControlCmdMsgType,
                                          [](AudioProcessPlugin* p, const AudioProcessControlCmdMsg& m) {
                                            return p->ControlCmd(m.cmd);
                                          });
    AddHandler<AudioProcessSeekMsg>(kAudioProcessSeekMsgType,
                                    [](AudioProcessPlugin* p, const AudioProcessSeekMsg& m) { return p->Seek(m.time); });
    AddHandler<AudioProcessQueryModeMsg>(kAudioProcessQueryModeMsgType,
                                         [](AudioProcessPlugin* p, const AudioProcessQueryModeMsg& m) {
                                           p->query_mode_ = m.mode;
                                           return 0;
                                         });
  });
  SetObserver(std::make_shared<RegistryObserver<AudioProcessPlugin>>());
}

AudioProcessPlugin::~AudioProcessPlugin() {
  if (engine_) AudioProcessService::Deinit(engine_);
  engine_ = nullptr;
  if (allocated_id_ >= 0) AudioProcessPluginIdAllocator().Release(allocated_id_);
}

TarzoPlugin* AudioProcessPlugin::QueryInterface(int64_t class_id) {
  if (class_id == TypeId()) return this;
  return TarzoPlugin::QueryInterface(class_id);
}

int64_t AudioProcessPlugin::Now() const {
  const std::shared_ptr<MediaClock>& clock = GetClock();
  return clock ? clock->GetBroadcastTime() : 0;
}

// ---- Synchronous calls ----

int32_t AudioProcessPlugin::Init(int32_t mode) {
  // The lambda refers to the caller's arguments, so these wrappers depend on Invoke returning only
  // after it has run.
  return GetTaskQueue()->Invoke(Location("Init", "audio_process_plugin:1572"), [&] { return AudioProcessCreate(mode); });
}

int32_t AudioProcessPlugin::UnInit() {
  return GetTaskQueue()->Invoke(Location("UnInit", "audio_process_plugin:1581"), [&] { return AudioProcessDestroy(); });
}

int32_t AudioProcessPlugin::SetFileStreamList(const std::vector<TrackDef>& tracks) {
  return GetTaskQueue()->Invoke(Location("SetFileStreamList", "audio_process_plugin:1589"),
                                [&] { return UpdateStreamList(tracks); });
}

int32_t AudioProcessPlugin::SetAudioOptionList(const std::vector<AudioProcessOption>& options) {
  return GetTaskQueue()->Invoke(Location("SetAudioOptionList", "audio_process_plugin:1597"),
                                [&] { return UpdateOptionList(options); });
}

int32_t AudioProcessPlugin::SetControlCmd(const AudioProcessCmd& cmd) {
  return GetTaskQueue()->Invoke(Location("SetControlCmd", "audio_process_plugin:1606"), [&] { return ControlCmd(cmd); });
}

int32_t AudioProcessPlugin::SetQueryFrameMode(int32_t mode) {
  return GetTaskQueue()->Invoke(Location("SetQueryFrameMode", "audio_process_plugin:1622"), [&]() -> int32_t {
    query_mode_ = mode;
    return 0;
  });
}

// Works without the task queue, through an atomic value that is read when a mix is sent out. A
// negative one is refused, since OnMixOutput takes negative as not set and uses the port number.
int32_t AudioProcessPlugin::SetOutputVid(int32_t vid) {
  if (vid < 0) return -2;
  output_vid_.store(vid);
  return 0;
}

// ---- Hooks ----

int32_t AudioProcessPlugin::OnReceiveData(const std::shared_ptr<PluginData>& data,
                                          const std::shared_ptr<PluginLink>& link) {
  if (auto req = CastTo<AudioFrameReq>(data)) return AddAudioFrame(req.get());
  return TarzoPlugin::OnReceiveData(data, link);
}

int32_t AudioProcessPlugin::OnAddOutputLink(const std::shared_ptr<PluginLink>& link) {
  if (auto dst = link ? link->GetDestination() : nullptr) output_links_.emplace(dst->id(), link);
  return 0;
}

int32_t AudioProcessPlugin::OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) {
  for (auto it = output_links_.begin(); it != output_links_.end(); ++it) {
    if (it->second == link) {
      output_links_.erase(it);
      break;
    }
  }
  return 0;
}

int32_t AudioProcessPlugin::OnAddInputLink(const std::shared_ptr<PluginLink>& link) {
  if (auto src = link ? link->GetSource() : nullptr) input_links_.emplace(src->id(), link);
  return 0;
}

int32_t AudioProcessPlugin::OnRemoveInputLink(const std::shared_ptr<PluginLink>& link) {
  for (auto it = input_links_.begin(); it != input_links_.end(); ++it) {
    if (it->second == link) {
      input_links_.erase(it);
      break;
    }
  }
  return 0;
}

int32_t AudioProcessPlugin::OnInit() {
  SetIdleMode(0);
  return TarzoPlugin::OnInit();
}

int32_t AudioProcessPlugin::OnPlay() {
  RequestPoolFrames();
  return TarzoPlugin::OnPlay();
}

int32_t AudioProcessPlugin::OnStop() {
  // Seek drops queued audio and ports and rewinds the clock, but it leaves output_time_ alone, so
  // the output timestamps are reset separately.
  Seek(0);
  output_time_ = 0;
  return TarzoPlugin::OnStop();
}

int32_t AudioProcessPlugin::OnUnprepare() {
  Seek(0);
  output_time_ = 0;
  return TarzoPlugin::OnUnprepare();
}

// ---- Engine and encoder port ----

int32_t AudioProcessPlugin::AudioProcessCreate(int32_t mode) {
  if (engine_) {
    AP_ERROR("AudioProcessCreate ERR have already created");
    return kAudioProcessErrCreated;
  }
  AudioProcessService* engine = nullptr;
  const int r = AudioProcessService::Init(mode, &engine);
  if (r != 0 || !engine) {
    AP_ERROR("AudioProcessCreate failed!state[%d]", r);
    return kAudioProcessErrCreate;
  }
  engine_ = engine;
  engine_created_ = true;
  // Uses the format last asked for, which may have been set by ControlCmd before there was an
  // engine.
  CreateEncoderPort(output_channels_, output_sample_rate_);
  return 0;
}

int32_t AudioProcessPlugin::AudioProcessDestroy() {
  GetTaskQueue()->ClearDataTasks();
  if (!engine_) {
    AP_ERROR("AudioProcessDestroy have destroyed ");
    return 0;
  }
  engine_created_ = false;
  encoder_port_ = -1;
  // The ports belonged to this engine.
  for (auto& entry : streams_) entry.second.port = -1;
  const int r = AudioProcessService::Deinit(engine_);
  // Cleared even when Deinit reports an error, so AudioProcessCreate can run again.
  engine_ = nullptr;
  if (r != 0) {
    AP_ERROR("AudioProcessDestroy destroy failed.");
    return kAudioProcessErrDestroy;
  }
  return 0;
}

// Without an engine the format is remembered for AudioProcessCreate. With one, the same format on
// a port in use changes nothing; otherwise the old encoder and port are given up before a new pair
// is made, and the format fields take the new values after success. A failed change thus leaves
// encoder_port_ at -1 and the former format in place.
void AudioProcessPlugin::CreateEncoderPort(int32_t channels, int32_t rate) {
  if (!engine_) {
    output_channels_ = channels;
    output_sample_rate_ = rate;
    AP_WARN("createEncoder failed: AudioProcessService need init");
    return;
  }
  if (encoder_port_ >= 0 && engine_->IsEncoderPortUsed(encoder_port_) && channels == output_channels_ &&
      rate == output_sample_rate_) {
    AP_WARN("createEncoder failed: create repeatedly");
    return;
  }
  if (encoder_port_ >= 0) {
    engine_->DestroyEncoder(encoder_port_);
    engine_->FreePort(encoder_port_);
    encoder_port_ = -1;
  }
  const int port = engine_->RequestPort();
  if (port < 0) return;
  // this is the context handed back to OnMixOutputThunk, so the plugin must outlive the encoder.
  if (engine_->CreateEncoder(AudioRateToCode(rate), channels, port, &AudioProcessPlugin::OnMixOutputThunk, this) != 0) {
    engine_->DestroyEncoder(port);
    engine_->FreePort(port);
    return;
  }
  encoder_port_ = port;
  output_channels_ = channels;
  output_sample_rate_ = rate;
}

int32_t AudioProcessPlugin::ControlCmd(const AudioProcessCmd& cmd) {
  switch (cmd.id) {
    case kCmdOutputVolume:
    case kCmdOutputMute:
      if (!engine_ || encoder_port_ < 0) {
        AP_ERROR("set stream vol ERROR, is not used!! ");
        return kAudioProcessErrNoEncoder;
      }
      return cmd.id == kCmdOutputVolume ? engine_->SetEncoderVolume(encoder_port_, cmd.value)
                                        : engine_->SetEncoderMute(encoder_port_, cmd.value);
    case kCmdOutputChannels:
      // Channels and rate may be set with or without an engine. An unsupported value is logged,
      // keeps the current format and still answers 0.
      if (cmd.value == 1 || cmd.value == 2) {
        CreateEncoderPort(cmd.value, output_sample_rate_);
      } else {
        AP_WARN("unsupport channel %d, use %d instread.", cmd.value, output_channels_);
      }
      return 0;
    case kCmdOutputSampleRate:
      if (AudioRateSupported(cmd.value)) {
        CreateEncoderPort(output_channels_, cmd.value);
      } else {
        AP_WARN("unsupport sampleRate %d, use %d instread.", cmd.value, 44100);
      }
      return 0;
    default:
      return kAudioProcessErrCommand;
  }
}

// ---- Streams ----

int32_t AudioProcessPlugin::UpdateStreamList(const std::vector<TrackDef>& tracks) {
  // The list is complete: streams it leaves out are removed below. An empty list is refused and
  // changes nothing.
  if (tracks.empty()) return kAudioProcessErrEmptyList;
  const int64_t now = Now();
  for (const TrackDef& track : tracks) {
    auto it = streams_.find(track.mTrackId);
    if (it == streams_.end()) {
      AudioProcessStream s;
      s.id = track.mTrackId;
      s.track = track;
      // A track already under way is joined in the middle: start 2000000 and now 5000000 give an
      // offset of 3000000. One that starts later begins at 0.
      s.offset = track.mStartPts < now ? now - track.mStartPts : 0;
      streams_.emplace(s.id, std::move(s));
    } else {
      it->second.track = track;
    }
  }
  for (auto it = streams_.begin(); it != streams_.end();) {
    const bool listed = std::any_of(tracks.begin(), tracks.end(),
                                    [&](const TrackDef& t) { return t.mTrackId == it->first; });
    if (listed) {
      ++it;
      continue;
    }
    ReleaseStreamPort(&it->second);
    it->second.frames.clear();
    it = streams_.erase(it);
  }
  return 0;
}

// Without an engine the port number is simply forgotten. With one, the decoder is destroyed before
// its port is freed, and a failed destroy does not stop the freeing. At -1 the next real chunk
// opens a new decoder.
void AudioProcessPlugin::ReleaseStreamPort(AudioProcessStream* s) {
  if (s->port < 0) return;
  if (engine_) {
    if (engine_->IsDecoderPortUsed(s->port)) {
      const int r = engine_->DestroyDecoder(s->port);
      if (r != 0) AP_ERROR("apDestroyDecoder failed.ret is %d", r);
    }
    engine_->FreePort(s->port);
  }
  s->port = -1;
}

int32_t AudioProcessPlugin::AddAudioFrame(AudioFrameReq* req) {
  if (!engine_) {
    AP_ERROR("add data failed, AudioProcess not inited");
    return kAudioProcessErrNotCreated;
  }
  AudioFrame* in = req ? req->frame.get() : nullptr;
  if (!in) {
    AP_ERROR("add video frame request failed, frame is null.");
    return kAudioProcessErrFrame;
  }
  // The engine takes 16-bit mono or stereo at a sane rate: anything else would be mixed as noise,
  // divide by zero or never fill a chunk.
  if (in->mSampleRate <= 0 || in->mSampleRate > kMaxSampleRate || (in->mChannels != 1 && in->mChannels != 2) ||
      in->mSampleFormat != 1) {
    AP_ERROR("add audio frame failed, unsupported format. sampleRate %d channels %d format %d", in->mSampleRate,
             in->mChannels, in->mSampleFormat);
    return kAudioProcessErrFrame;
  }
  auto it = streams_.find(req->vid);
  AudioProcessStream* stream = it == streams_.end() ? nullptr : &it->second;
  // In query mode 1 a frame is taken as the answer to a request, so one that was not asked for is
  // refused.
  if (query_mode_ == 1 && (!stream || !stream->requested)) {
    AP_WARN("Got audio frame but is not requesting, so ignore. vid :%d, point:%ld, pts:%ld, duration:%ld", req->vid,
            static_cast<long>(req->point), static_cast<long>(in->mPts), static_cast<long>(in->GetDuration()));
    return kAudioProcessErrFrame;
  }
  if (!stream) return 0;
  // The caller's frame stays as it was: work on a copy.
  const uint32_t size = in->DataSize();
  // At least one byte is asked for, because malloc(0) may return null and would look like a lack
  // of memory.
  auto* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!bytes) return kAudioProcessErrFrame;
  if (size) memcpy(bytes, in->Data(), size);
  std::shared_ptr<AudioFrame> frame = MakeSharedFrame(new AudioFrame(*in, bytes, size), false);
  if (query_mode_ == 1) {
    const int64_t end = frame->mPts + frame->GetDuration();
    // Cuts off what lies before the requested point. With pts 980000, point 1000000, 48000 Hz,
    // stereo and a sample depth of 2, that is 20000 us, 960 samples or 3840 bytes; Split returns
    // this head and the frame keeps the rest.
    if (frame->mPts < req->point && end > req->point) {
      const int64_t samples = (req->point - frame->mPts) * frame->mSampleRate / 1000000;
      const int64_t offset = samples * frame->mChannels * frame->mSampleDepth;
      if (AudioFrame* head = frame->Split(static_cast<uint32_t>(offset))) head->Release();
    }
  }
  StoreFrame(stream, frame);
  FeedStream(stream, Now());
  // Cleared after the frame is stored, so the next request starts from the advanced offset.
  if (query_mode_ == 1) stream->requested = false;
  return 0;
}

// Appends a frame, or null for 10 ms of silence, and moves the stream's read position on. Silence
// leaves rate and channels untouched, and PutStreamChunk sizes the silent record from them.
void AudioProcessPlugin::StoreFrame(AudioProcessStream* s, const std::shared_ptr<AudioFrame>& frame) {
  s->frames.push_back(frame);
  if (frame) {
    s->sampleRate = frame->mSampleRate;
    s->channels = frame->mChannels;
  }
  const TrackPartDef part = s->track.GetPartAt(s->track.mStartPts + s->offset);
  if (part.mEndPts < 0) return;
  int64_t d = kChunkUs;
  if (frame) {
    // A part without a speed plays at the normal one.
    const float speed = part.mSpeed > 0 ? part.mSpeed : 1.0f;
    const float samples = static_cast<float>(frame->GetSampleCount());
    // Track time shrinks with speed: 960 samples at 48000 Hz last 20000 us, and 10000 us at speed
    // 2.
    d = static_cast<int64_t>(samples * 1000000.0f / (speed * static_cast<float>(frame->mSampleRate)));
  }
  s->offset = std::min(s->offset + d, part.mEndPts);
}

// Moves queued audio into the decoder port in 10 ms chunks. It answers 0 when it could not start,
// for an empty queue or a lack of room, and 1 otherwise, even if a short frame was merely put
// back; RefillStreams therefore compares the queue instead of using this result.
int32_t AudioProcessPlugin::FeedStream(AudioProcessStream* s, int64_t t) {
  // A stream without a port counts as having room, since its first chunk is what opens the port.
  auto no_room = [&] { return s->port >= 0 && engine_ && engine_->DecoderFreeSlots(s->port) < 2; };
  if (s->frames.empty() || no_room()) return 0;
  while (!s->frames.empty() && !no_room()) {
    std::shared_ptr<AudioFrame> f = s->frames.front();
    s->frames.pop_front();
    if (!f) {
      PutStreamChunk(nullptr, s, t);
      return 1;
    }
    bool marker_next = false;
    // Joins short frames until there is a full chunk: 7 ms and 7 ms make 14 ms, of which 10 go out
    // and 4 return to the queue. A short frame with nothing behind it waits at the front.
    while (DurationOf(f.get()) <= kChunkUs - 1) {
      if (s->frames.empty()) {
        s->frames.push_front(f);
        return 1;
      }
      std::shared_ptr<AudioFrame> g = s->frames.front();
      s->frames.pop_front();
      if (g) {
        f = MakeSharedFrame(AudioFrame::Concat(f.get(), g.get()), false);
        if (!f) return 1;
        continue;
      }
      // Silence follows: what there is goes as it is, and the marker stays first.
      if (f->DataSize() > 0) PutStreamChunk(f.get(), s, t);
      s->frames.push_front(nullptr);
      marker_next = true;
      break;
    }
    if (marker_next) continue;
    // 64 bits are needed for the product below: 4 x 384000 x 10000 is 15360000000. At 48000 Hz
    // stereo with a depth of 2, a chunk is 4 x 48000 x 10000 / 1000000 = 1920 bytes.
    const int64_t frame_bytes = static_cast<int64_t>(f->mChannels) * f->mSampleDepth;
    // At least one sample frame, so a rate that has less than one per 10 ms still moves on.
    const int64_t bytes = std::max(frame_bytes, frame_bytes * f->mSampleRate * kChunkUs / 1000000);
    AudioFrame* chunk = f->Split(static_cast<uint32_t>(bytes));
    if (!chunk) return 1;
    PutStreamChunk(chunk, s, t);
    chunk->Release();
    if (f->DataSize() > 0) s->frames.push_front(f);
  }
  return 1;
}

// Null stands for 10 ms of silence. A real chunk opens the decoder with its own rate and channels
// when the stream has no port in use; silence does not, and is dropped with 0 if there is no port.
int32_t AudioProcessPlugin::PutStreamChunk(AudioFrame* chunk, AudioProcessStream* s, int64_t t) {
  if (!engine_) {
    AP_ERROR("AudioProcess uninited.");
    return kAudioProcessErrNotCreated;
  }
  if (chunk && !engine_->IsDecoderPortUsed(s->port)) {
    const int port = engine_->RequestPort();
    if (port >= 0) {
      if (engine_->CreateDecoder(AudioRateToCode(chunk->mSampleRate), port, chunk->mChannels) == 0) {
        s->port = port;
      } else {
        engine_->DestroyDecoder(port);
        engine_->FreePort(port);
      }
    }
    // Placed between opening the port and the first data, so options due at t already act on that
    // chunk, including ones that failed earlier for lack of a port.
    ApplyDueOptions(t);
  }
  if (!engine_->IsDecoderPortUsed(s->port)) return 0;

  ConfPcmRecord& r = record_;
  if (chunk) {
    // The chunk's own format: an older queued frame may differ from the stream's latest.
    r.rate_code = AudioRateToCode(chunk->mSampleRate);
    r.channels = chunk->mChannels;
    uint32_t length = chunk->DataSize();
    if (length > static_cast<uint32_t>(kConfRecordBytes)) {
      AP_ERROR("RTP.payloadLen is too big to copy in RTP packet, RTP.payloadLen is %d", kConfRecordBytes);
      AP_WARN("just copy RTP packet, maybe lost samples.");
      length = kConfRecordBytes;
    }
    memcpy(r.data, chunk->Data(), length);
    r.length = static_cast<uint16_t>(length);
    r.pts_ms = static_cast<int32_t>(chunk->mPts / 1000);
  } else {
    r.rate_code = AudioRateToCode(s->sampleRate);
    r.channels = s->channels;
    int length = s->sampleRate * s->channels * 2 / 100;
    length = std::max(0, std::min(length, kConfRecordBytes));
    memset(r.data, 0, static_cast<size_t>(length));
    r.length = static_cast<uint16_t>(length);
    r.pts_ms = 0;
  }
  if (engine_->PutDecoderData(s->port, r) != 0) return kAudioProcessErrChunk;
  return 0;
}

// ---- Query mode 1 ----

bool AudioProcessPlugin::InWindow(const AudioProcessStream& s, int64_t t) const {
  return s.track.mStartPts <= t && t < s.track.mEndPts + kTailUs;
}

bool AudioProcessPlugin::IsStreamExhausted(const AudioProcessStream& s, int64_t t) const {
  // Exhausted means that the read position has no part time or that t has reached the track's end,
  // while the window is still open. It is false outside the window too, so IdleProcess tests the
  // window first.
  const bool no_source = s.track.ToPartPts(s.track.mStartPts + s.offset) == -1 || t >= s.track.mEndPts;
  return no_source && InWindow(s, t);
}

void AudioProcessPlugin::PadStreamWithSilence(AudioProcessStream* s, int64_t t) {
  // pos only counts the chunks up to the end of the tail; from t equal to the track's end that is
  // at most 41. The loop stops early once the decoder is full, with the last marker left in the
  // queue.
  for (int64_t pos = t; pos <= s->track.mEndPts + kTailUs; pos += kChunkUs) {
    StoreFrame(s, nullptr);
    if (FeedStream(s, t) == 0) break;
  }
}

void AudioProcessPlugin::RequestStreamFrames(AudioProcessStream* s, int64_t t) {
  const int64_t at = s->track.mStartPts + s->offset;
  const int64_t p = s->track.ToPartPts(at);
  // Nothing is asked for before the track starts, where no part covers the read position, or while
  // an earlier request is open.
  if (s->track.mStartPts > t || p == -1 || (t >= s->track.mEndPts && p >= t) || s->requested) return;
  MicroCoreHandler* core = GetMicroCore();
  for (const auto& entry : input_links_) {
    auto msg = std::make_shared<AudioPoolPluginGetAudioFrameMsg>();
    msg->requester_id = id();
    msg->source_id = s->id;
    msg->part_index = s->track.FindPartIndex(at);
    msg->part_pts = p;
    const int32_t r = core ? core->SendMsg(entry.first, msg) : -1;
    if (r != 0) AP_ERROR("Send AudioPoolPluginGetAudioFrameMsg Error : %d, Not Found Plugin", entry.first);
  }
  // Stays set until AddAudioFrame takes a frame or Seek drops the request, which keeps it to one
  // open request per stream.
  s->requested = true;
}

int32_t AudioProcessPlugin::RequestPoolFrames() {
  if (query_mode_ != 1) return 0;
  if (GetState() != kStatePlaying) return -4;
  const int64_t now = Now();
  // Stops asking once the broadcast time is 300 ms or more ahead of the clock's own time;
  // IdleProcess turns this answer into its return value of 10.
  if (now >= GetClock()->GetTime() + 300000) return kAudioProcessErrAhead;
  for (auto& entry : streams_) {
    // A stream with 20 or more queued entries is not asked for, which limits how far it reads
    // ahead.
    if (entry.second.frames.size() < 20) RequestStreamFrames(&entry.second, now);
  }
  return 0;
}

int32_t AudioProcessPlugin::IdleProcess() {
  if (!engine_) return -1;
  const int64_t t = Now();
  if (query_mode_ == 1) {
    // Counts the streams that ought to have a port: those with audio left, and exhausted ones
    // whose port is still open. The mix runs when the engine has just as many decoders. With two
    // active tracks of which one has delivered, 2 differs from 1 and the step waits.
    int count = 0;
    for (auto& entry : streams_) {
      AudioProcessStream& s = entry.second;
      if (!InWindow(s, t)) continue;
      if (!IsStreamExhausted(s, t)) {
        ++count;
      } else if (engine_->IsDecoderPortUsed(s.port)) {
        PadStreamWithSilence(&s, t);
        ++count;
      }
    }
    if (count == engine_->DecoderCount()) ProcessAudioFrame(t);
    if (RequestPoolFrames() == kAudioProcessErrAhead) return 10;
  } else if (static_cast<int32_t>(streams_.size()) == engine_->DecoderCount()) {
    ProcessAudioFrame(t);
  }
  return -1;
}

// ---- The mix step ----

void AudioProcessPlugin::ProcessAudioFrame(int64_t t) {
  if (GetState() != kStatePlaying || !engine_) return;
  for (auto& entry : streams_) FeedStream(&entry.second, t);
  while (engine_ && engine_->DecoderCount() > 0) {
    if (!engine_->Process()) {
      // Frames that waited behind a full decoder ring go in now, rather than when the next
      // frame arrives (after the last one, never).
      if (!RefillStreams(t)) break;
      continue;
    }
    bool mixed = false;
    // Without a mixed chunk the run ends. The clock moves by 10 ms per chunk actually mixed, so it
    // follows the audio produced.
    if (engine_->HeartBeat(&mixed) != 0 || !mixed) break;
    GetClock()->AdvanceTime(kChunkUs);
    // Options for the next chunk are set now, before it is mixed on the next pass. t itself moves
    // last, because the release test below is about the chunk just done.
    ApplyDueOptions(t + kChunkUs);
    for (auto& entry : streams_) {
      AudioProcessStream& s = entry.second;
      if (!s.track.mLoop && !s.track.mClamp && s.track.mEndPts + kReleaseTailUs <= t) ReleaseStreamPort(&s);
    }
    t += kChunkUs;
  }
  // In query mode 1 a further step is posted only when each stream with audio left has a chunk
  // waiting. An empty queue or a lone frame under 10 ms ends the chain; a lone silence marker does
  // not.
  if (query_mode_ != 1 || !engine_ || engine_->DecoderCount() < 1) return;
  for (auto& entry : streams_) {
    const AudioProcessStream& s = entry.second;
    if (!InWindow(s, t) || IsStreamExhausted(s, t)) continue;
    if (s.frames.empty()) return;
    if (s.frames.size() == 1 && s.frames.front() && DurationOf(s.frames.front().get()) < kChunkUs) return;
  }
  // A weak pointer, so a waiting task does not keep the plugin alive and does nothing once it is
  // gone.
  std::weak_ptr<PluginInterface> weak = weak_from_this();
  auto task = CoreTask::create(Location("ProcessAudioFrame", "audio_process_plugin:779"), "timer", kCoreTaskData, [weak] {
    auto self = std::static_pointer_cast<AudioProcessPlugin>(weak.lock());
    if (!self) return;
    const int64_t now = self->Now();
    for (auto& entry : self->streams_) {
      if (self->IsStreamExhausted(entry.second, now)) self->PadStreamWithSilence(&entry.second, now);
    }
    self->ProcessAudioFrame(now);
  });
  GetTaskQueue()->PostTask(std::move(task));
}

// Tells whether feeding changed a queue, by its length, its first frame or that frame's size. A
// lone 4 ms frame is taken out and put back unchanged, which must count as no progress, or the
// loop in ProcessAudioFrame would never end.
bool AudioProcessPlugin::RefillStreams(int64_t t) {
  bool moved = false;
  for (auto& entry : streams_) {
    AudioProcessStream& s = entry.second;
    const size_t before = s.frames.size();
    const AudioFrame* front = before ? s.frames.front().get() : nullptr;
    const uint32_t front_size = front ? front->DataSize() : 0;
    FeedStream(&s, t);
    // The old front may have been freed by the feed, so it is read only after being found at the
    // head of the queue again.
    const bool same = s.frames.size() == before && (!before || (s.frames.front().get() == front &&
                                                                (!front || front->DataSize() == front_size)));
    moved = moved || !same;
  }
  return moved;
}

int AudioProcessPlugin::OnMixOutputThunk(void* context, const ConfSinkRecord* record) {
  auto* plugin = static_cast<AudioProcessPlugin*>(context);
  if (!record) {
    AP_ERROR("enc bit frame buffer is Null");
    return -1;
  }
  if (!plugin) {
    AP_ERROR("audioProcessServicePtr is Null");
    return -1;
  }
  return plugin->OnMixOutput(record);
}

int32_t AudioProcessPlugin::OnMixOutput(const ConfSinkRecord* record) {
  if (record->port < 0 || record->port >= 6) {
    AP_ERROR("encoder port id is erro %d ", record->port);
    return -1;
  }
  if (!engine_ || !engine_->IsEncoderPortUsed(record->port)) {
    AP_ERROR("encoder is not create with id %d ", record->port);
    return -1;
  }
  if (record->length <= 0) {
    AP_ERROR("data length %d ", record->length);
    return -1;
  }
  const uint32_t length = static_cast<uint32_t>(std::min(record->length, kConfRecordBytes));
  auto* frame = new AudioFrame(AudioFrame::BySize{}, length, AudioCodeToRate(record->rate_code), record->channels, 1,
                               output_time_);
  // Copied out, so the frame that travels on does not point into the engine's record.
  memcpy(frame->Data(), record->data, length);
  std::shared_ptr<AudioFrame> shared = MakeSharedFrame(frame, false);
  // Timestamps are the sum of the durations produced so far: 10 ms frames get 0, 10000, 20000.
  output_time_ += shared->GetDuration();
  const int32_t vid = output_vid_.load() >= 0 ? output_vid_.load() : record->port;
  const int32_t r = DispatchAudioFrame(shared, vid);
  if (r != 0) AP_ERROR(" without sink ret[%d]", r);
  return 0;
}

int32_t AudioProcessPlugin::DispatchAudioFrame(const std::shared_ptr<AudioFrame>& frame, int32_t stream_id) {
  if (output_links_.empty()) {
    AP_ERROR("dispatch audio frame failed! out link is null");
    return -1;
  }
  auto req = std::make_shared<AudioFrameReq>();
  req->vid = stream_id;
  req->frame = frame;
  int32_t result = 0;
  // The links share one request object, and a failure on one does not keep the others from getting
  // it.
  for (const auto& entry : output_links_) {
    if (entry.second->SendData(req) != 0) result = -1;
  }
  return result;
}

int32_t AudioProcessPlugin::Seek(int64_t time) {
  if (time < 0) {
    AP_ERROR("AudioProcess seek time error.  ref=%li", static_cast<long>(time));
    return kAudioProcessErrSeek;
  }
  for (auto& entry : streams_) {
    AudioProcessStream& s = entry.second;
    ReleaseStreamPort(&s);
    s.frames.clear();
    s.requested = false;
    // With a track start of 2000000, seeking to 5000000 gives 3000000 and seeking to 1000000 gives
    // 0.
    s.offset = std::max<int64_t>(0, time - s.track.mStartPts);
  }
  GetClock()->SetTime(time);
  // The ports opened after the jump have had no options set, so every one must become due again.
  for (AudioProcessOption& o : options_) {
    o.startApplied = 0;
    o.endApplied = 0;
  }
  return 0;
}

// ---- Options ----

void AudioProcessPlugin::ApplyDueOptions(int64_t t) {
  for (AudioProcessOption& o : options_) {
    float value = 0;
    if (!AudioOptionDue(o, t, &value)) continue;
    // mId names the stream. An option that could not be applied stays unmarked and is tried again
    // on a later call.
    if (ApplyOption(o.mId, o.mType, o, value)) AudioOptionMarkApplied(&o, t);
  }
}

int32_t AudioProcessPlugin::UpdateOptionList(const std::vector<AudioProcessOption>& options) {
  // The echo pairing is dropped on each update; a far-end option still in the list pairs again,
  // because its flags are cleared below.
  if (engine_) engine_->ResetAecPair();
  for (const AudioProcessOption& o : options_) {
    // An option that never started changed nothing, and one that ended has had its end applied
    // already.
    if (!o.startApplied || o.endApplied) continue;
    // Matched by stream and type alone: a new volume for the same stream counts as kept and
    // overwrites the old value when due.
    const bool kept = std::any_of(options.begin(), options.end(), [&](const AudioProcessOption& n) {
      return n.mId == o.mId && n.mType == o.mType;
    });
    if (kept) continue;
    // Withdrawing the far end leaves the pairing cleared, and a withdrawn fade is switched off:
    // passing their blocks again would pair again and restart the fade.
    if (o.mType == kOptionAecFarEnd) continue;
    if (const AudioFadeParam* fade = o.fade()) {
      AudioProcessOption off = o;
      off.param = std::make_shared<AudioFadeParam>(0, fade->source_id, fade->fade_type);
      ApplyOption(o.mId, o.mType, off, AudioOptionDefault(o.mType));
      continue;
    }
    ApplyOption(o.mId, o.mType, o, AudioOptionDefault(o.mType));
  }
  std::vector<AudioProcessOption> next = options;
  for (AudioProcessOption& n : next) {
    n.startApplied = 0;
    n.endApplied = 0;
    // A fade listed again unchanged keeps its state: applying it again would restart it on every
    // update of the list (a volume change, say).
    const AudioFadeParam* fade = n.fade();
    if (!fade || (n.mType != kOptionFadeIn && n.mType != kOptionFadeOut)) continue;
    for (const AudioProcessOption& o : options_) {
      const AudioFadeParam* old_fade = o.fade();
      if (old_fade && o.mId == n.mId && o.mType == n.mType && o.mStartTime == n.mStartTime &&
          o.mEndTime == n.mEndTime && old_fade->length_ms == fade->length_ms && old_fade->fade_type == fade->fade_type) {
        n.startApplied = o.startApplied;
        n.endApplied = o.endApplied;
        break;
      }
    }
  }
  options_ = std::move(next);
  return 0;
}

// True only if the engine accepted the setting, which is what lets ApplyDueOptions mark it. The
// stream must be listed and have a port, even for the output types, which act on the encoder and
// so on the whole mix.
bool AudioProcessPlugin::ApplyOption(int32_t stream_id, int32_t type, const AudioProcessOption& option, float value) {
  if (!engine_) return false;
  auto it = streams_.find(stream_id);
  if (it == streams_.end()) return false;
  const int32_t port = it->second.port;
  if (!(port >= 0 && port == encoder_port_) && !engine_->IsDecoderPortUsed(port)) return false;
  const bool decoder = engine_->IsDecoderPortUsed(port);
  const bool encoder = encoder_port_ >= 0 && engine_->IsEncoderPortUsed(encoder_port_);
  auto need_decoder = [&](const char* text) {
    if (!decoder) AP_ERROR(text, port);
    return decoder;
  };
  switch (type) {
    case kOptionOutputVolume:
      return encoder && engine_->SetEncoderVolume(encoder_port_, ToInt(value)) == 0;
    case kOptionCaptureVolume:
      AP_WARN("SET_AUDIO_CAPTUE_VOL not support.");
      return false;
    case kOptionStreamVolume:
      return need_decoder("set stream vol ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderVolume(port, ToInt(value)) == 0;
    case kOptionOutputMute:
      return encoder && engine_->SetEncoderMute(encoder_port_, ToInt(value)) == 0;
    case kOptionCaptureMute:
      AP_WARN("SET_AUDIO_CAPTUE_MUTE not support.");
      return false;
    case kOptionStreamMute:
      return need_decoder("set stream mute ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderMute(port, ToInt(value)) == 0;
    case kOptionSpeed:
      // Factor to percent change: 1.5 gives 50, 0.5 gives -50 and 1 gives 0.
      return need_decoder("set stream speed ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderEffect(port, kConfEffectRate, value * 100 - 100) == 0;
    case kOptionTempo:
      return need_decoder("set stream tempo ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderEffect(port, kConfEffectTempo, value * 100 - 100) == 0;
    case kOptionReverb:
      return need_decoder("set stream reverb ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderVoiceChange(port, 7, value) == 0;
    case kOptionEcho:
      return need_decoder("set stream echo ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderVoiceChange(port, 6, value) == 0;
    case kOptionPhaser:
      return need_decoder("set stream phaser ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderVoiceChange(port, 1, value) == 0;
    case kOptionTremolo:
      return need_decoder("set stream tremolo ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderVoiceChange(port, 8, value) == 0;
    case kOptionNoiseSuppression:
      return need_decoder("set stream ans ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderAns(port, value) == 0;
    case kOptionPitch:
      return need_decoder("set stream pitch ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderVoiceChange(port, 9, value) == 0;
    case kOptionVoiceChange1:
    case kOptionVoiceChange2:
    case kOptionVoiceChange3:
    case kOptionVoiceChange4:
    case kOptionVoiceChange5:
      // Types 16 to 20 become 1 to 5; type 17, for instance, gives 17 - 15 = 2.
      return need_decoder("set stream ans ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderVoiceChange(port, type == kOptionVoiceChange1 ? 1 : type - 15, value) == 0;
    case kOptionFadeIn:
    case kOptionFadeOut: {
      const AudioFadeParam* fade = option.fade();
      if (!fade) return false;
      return need_decoder("set stream ans ERRO,this streamId=%d,is not used!! ") &&
             engine_->SetDecoderFade(port, fade->fade_type, fade->length_ms) == 0;
    }
    case kOptionAecFarEnd: {
      if (!need_decoder("set stream ans ERRO,this streamId=%d,is not used!! ")) return false;
      const AudioAecFarParam* aec = option.aec_far();
      if (!aec) return false;
      auto far = streams_.find(aec->far_stream_id);
      if (far == streams_.end()) {
        AP_ERROR("[%d] Cant not found AECFarStreamId: %d; mAudioProcessInfoMap.size(%zu)", GetOutputVid(),
                 aec->far_stream_id, streams_.size());
      }
      // A far stream that has no port yet is not a final failure: the option stays unmarked, so
      // pairing is tried again later, for instance when that stream's first chunk opens its port.
      if (far == streams_.end() || !engine_->IsDecoderPortUsed(far->second.port)) {
        AP_ERROR("[%d] Can not found farPortId For AEC: %d", GetOutputVid(), aec->far_stream_id);
        return false;
      }
      // The engine's argument has the opposite sense: keep_far 1 is passed as 0, and 0 as 1.
      return engine_->SetAecFarEnd(port, far->second.port, aec->keep_far ? 0 : 1) == 0;
    }
    default:
      AP_ERROR("unknown type to do option. streamId=%d,value=%d ", port, ToInt(value));
      return false;
  }
}
