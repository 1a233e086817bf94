// The media plugin that turns several timed audio streams into one mixed PCM stream: frames come
// in as AudioFrameReq data (or, in query mode 1, are asked of the audio pool), are cut into exact
// 10 ms chunks for the conference engine, and every engine step's mix leaves as an AudioFrame
// on every output link. Everything runs on the plugin's own thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "audio/conference/audio_process_service.h"
#include "audio/process/audio_process_option.h"
#include "framework/core/msg_type.h"
#include "framework/core/tarzo_plugin.h"
#include "framework/frame/frame_data_def.h"
#include "framework/frame/track_def.h"

// A forward declaration is enough here, since the header names the type only as a pointer in
// AddAudioFrame.
class AudioFrameReq;

// Result codes.
constexpr int32_t kAudioProcessErrCreate = -10009001;
// Returned by Init while an engine already exists. UnInit differs: a second call logs and returns
// 0.
constexpr int32_t kAudioProcessErrCreated = -10009002;
constexpr int32_t kAudioProcessErrDestroy = -10009003;
// For an empty stream list only; an empty option list is valid and withdraws every option.
constexpr int32_t kAudioProcessErrEmptyList = -10009005;
constexpr int32_t kAudioProcessErrNotCreated = -10009007;
constexpr int32_t kAudioProcessErrChunk = -10009008;
constexpr int32_t kAudioProcessErrNoEncoder = -10009009;
constexpr int32_t kAudioProcessErrSeek = -10009010;
// For an unknown command type, such as 5. A known command with an unsupported value still returns
// 0: rate 22000 leaves the current rate in place.
constexpr int32_t kAudioProcessErrCommand = -10009011;
// Covers a request without a frame, an unsupported rate, channel count or sample format, and in
// query mode 1 a frame that nobody requested.
constexpr int32_t kAudioProcessErrFrame = -10009012;
constexpr int32_t kAudioProcessErrAhead = -10009013;

// The plugin's messages: the synchronous calls, plus a seek.
constexpr int64_t kAudioProcessCreateMsgType = MsgTypeNumber(kMsgFamilyAudioProcess, 1);
constexpr int64_t kAudioProcessDestroyMsgType = MsgTypeNumber(kMsgFamilyAudioProcess, 2);
constexpr int64_t kAudioProcessStreamListMsgType = MsgTypeNumber(kMsgFamilyAudioProcess, 3);
constexpr int64_t kAudioProcessOptionListMsgType = MsgTypeNumber(kMsgFamilyAudioProcess, 4);
constexpr int64_t kAudioProcessControlCmdMsgType = MsgTypeNumber(kMsgFamilyAudioProcess, 5);
constexpr int64_t kAudioProcessSeekMsgType = MsgTypeNumber(kMsgFamilyAudioProcess, 6);
constexpr int64_t kAudioProcessQueryModeMsgType = MsgTypeNumber(kMsgFamilyAudioProcess, 7);

class AudioProcessCreateMsg : public PluginMsg {
 public:
  explicit AudioProcessCreateMsg(int32_t m) : PluginMsg(kAudioProcessCreateMsgType), mode(m) {}
  int32_t mode;
};
class AudioProcessDestroyMsg : public PluginMsg {
 public:
  AudioProcessDestroyMsg() : PluginMsg(kAudioProcessDestroyMsgType) {}
};
class AudioProcessStreamListMsg : public PluginMsg {
 public:
  // Taken by value and moved, so the message owns its list and the sender may change its own
  // vector while the message waits.
  explicit AudioProcessStreamListMsg(std::vector<TrackDef> t) : PluginMsg(kAudioProcessStreamListMsgType), tracks(std::move(t)) {}
  std::vector<TrackDef> tracks;
};
class AudioProcessOptionListMsg : public PluginMsg {
 public:
  explicit AudioProcessOptionListMsg(std::vector<AudioProcessOption> o)
      : PluginMsg(kAudioProcessOptionListMsgType), options(std::move(o)) {}
  std::vector<AudioProcessOption> options;
};
class AudioProcessControlCmdMsg : public PluginMsg {
 public:
  explicit AudioProcessControlCmdMsg(AudioProcessCmd c) : PluginMsg(kAudioProcessControlCmdMsgType), cmd(c) {}
  AudioProcessCmd cmd;
};
class AudioProcessSeekMsg : public PluginMsg {
 public:
  explicit AudioProcessSeekMsg(int64_t t) : PluginMsg(kAudioProcessSeekMsgType), time(t) {}
  int64_t time;
};
class AudioProcessQueryModeMsg : public PluginMsg {
 public:
  explicit AudioProcessQueryModeMsg(int32_t m) : PluginMsg(kAudioProcessQueryModeMsgType), mode(m) {}
  int32_t mode;
};

// One file stream of the plugin.
struct AudioProcessStream {
  int32_t id = 0;
  // The engine's decoder port. It stays -1 until the first full chunk arrives and returns to -1 on
  // a seek, so check it before asking the engine for a decoder.
  int32_t port = -1;
  TrackDef track;
  // Timeline time received so far; the next needed position is track start + offset.
  int64_t offset = 0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  // An empty entry is 10 ms of silence.
  std::deque<std::shared_ptr<AudioFrame>> frames;
  // Matters in query mode 1, where a frame arriving without an open request is refused.
  bool requested = false;
};

class AudioProcessPlugin : public TarzoPlugin {
 public:
  explicit AudioProcessPlugin(MicroCoreHandler* micro_core);
  ~AudioProcessPlugin() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;

  // Synchronous calls: each runs on the plugin's queue.
  int32_t Init(int32_t device_mode);
  // May be called again after the engine is gone; it then returns 0.
  int32_t UnInit();
  // A stream already known keeps its offset and gets the new track; one left out gives its port
  // back. A new stream starts at the clock: start 500000 with the clock at 2000000 gives offset
  // 1500000, and a start still ahead gives 0.
  int32_t SetFileStreamList(const std::vector<TrackDef>& tracks);
  // Replaces the whole table. Options left out go back to their defaults; options listed again
  // unchanged keep their applied marks, so a running fade does not restart.
  int32_t SetAudioOptionList(const std::vector<AudioProcessOption>& options);
  int32_t SetControlCmd(const AudioProcessCmd& cmd);
  int32_t SetQueryFrameMode(int32_t mode);
  // -2 for a negative vid.
  int32_t SetOutputVid(int32_t vid);
  // Readable from any thread without going through the queue, because the value is atomic.
  int32_t GetOutputVid() const { return output_vid_.load(); }

  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>& link) override;
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>& link) override;
  int32_t OnInit() override;
  int32_t IdleProcess() override;
  int32_t OnPlay() override;
  int32_t OnStop() override;
  int32_t OnUnprepare() override;

  // Plugin thread only, like everything below.
  int32_t AddAudioFrame(AudioFrameReq* req);
  // A negative time returns kAudioProcessErrSeek. Otherwise the clock and the stream offsets move,
  // ports are given back and the applied marks of the options are cleared, so that options take
  // effect again on the new ports.
  int32_t Seek(int64_t time);
  void ProcessAudioFrame(int64_t t);
  // The value comes apart from the option because at an option's end the type's default is applied
  // instead of mParam. False means not applied: the option stays unmarked and is tried again on
  // the next pass.
  bool ApplyOption(int32_t stream_id, int32_t type, const AudioProcessOption& option, float value);
  void ApplyDueOptions(int64_t t);

  // What tests look at, on the plugin thread.
  AudioProcessService* engine() const { return engine_; }
  int32_t encoder_port() const { return encoder_port_; }
  int32_t output_channels() const { return output_channels_; }
  int32_t output_sample_rate() const { return output_sample_rate_; }
  int32_t query_mode() const { return query_mode_; }
  int64_t output_time() const { return output_time_; }
  // A reference to the live map: copy what you need before leaving the plugin thread.
  const std::map<int32_t, AudioProcessStream>& streams() const { return streams_; }
  const std::vector<AudioProcessOption>& options() const { return options_; }

 private:
  // The base class is built before the members, so allocated_id_ cannot be read yet when the base
  // needs the id; it arrives as an argument instead.
  AudioProcessPlugin(MicroCoreHandler* micro_core, int32_t allocated_id);
  // A static function has no object of its own, so the plugin has to come in through context.
  static int OnMixOutputThunk(void* context, const ConfSinkRecord* record);
  int32_t AudioProcessCreate(int32_t mode);
  int32_t AudioProcessDestroy();
  void CreateEncoderPort(int32_t channels, int32_t rate);
  int32_t UpdateStreamList(const std::vector<TrackDef>& tracks);
  int32_t UpdateOptionList(const std::vector<AudioProcessOption>& options);
  int32_t ControlCmd(const AudioProcessCmd& cmd);
  void ReleaseStreamPort(AudioProcessStream* stream);
  void StoreFrame(AudioProcessStream* stream, const std::shared_ptr<AudioFrame>& frame);
  int32_t FeedStream(AudioProcessStream* stream, int64_t t);
  // Feeds every stream again; whether any queued frame moved into the engine.
  bool RefillStreams(int64_t t);
  int32_t PutStreamChunk(AudioFrame* chunk, AudioProcessStream* stream, int64_t t);
  bool IsStreamExhausted(const AudioProcessStream& stream, int64_t t) const;
  void PadStreamWithSilence(AudioProcessStream* stream, int64_t t);
  void RequestStreamFrames(AudioProcessStream* stream, int64_t t);
  int32_t RequestPoolFrames();
  int32_t OnMixOutput(const ConfSinkRecord* record);
  int32_t DispatchAudioFrame(const std::shared_ptr<AudioFrame>& frame, int32_t stream_id);
  int64_t Now() const;
  bool InWindow(const AudioProcessStream& s, int64_t t) const;

  const int32_t allocated_id_;
  int64_t output_time_ = 0;
  AudioProcessService* engine_ = nullptr;
  std::vector<AudioProcessOption> options_;
  // Keyed by stream id, the same number a pushed frame carries as its vid.
  std::map<int32_t, AudioProcessStream> streams_;
  bool engine_created_ = false;
  int32_t encoder_port_ = -1;
  // Kept with the sample rate even without an engine: a format command sent before Init is stored
  // here, and Init builds the encoder from it.
  int32_t output_channels_ = 2;
  int32_t output_sample_rate_ = 44100;
  int32_t query_mode_ = 1;
  // While this is -1, mixed frames carry the encoder port as their vid.
  std::atomic<int32_t> output_vid_{-1};
  std::map<int32_t, std::shared_ptr<PluginLink>> output_links_;
  std::map<int32_t, std::shared_ptr<PluginLink>> input_links_;
  ConfPcmRecord record_;
};
