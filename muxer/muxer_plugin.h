// The last plugin of a recording: writes the encoders' packets through FFmpegMuxer, enforces the
// time limit, publishes the muxed time on its clock and tells the owner when both streams are
// past the limit, or that writing failed.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "framework/core/msg_type.h"
#include "framework/core/plugin_helper.h"
#include "framework/core/tarzo_plugin.h"
#include "muxer/ffmpeg_muxer.h"

constexpr int64_t kMuxerTimeLimitMsgType = MsgTypeNumber(kMsgFamilyMuxer, 1);
constexpr int64_t kMuxerOpenMsgType = MsgTypeNumber(kMsgFamilyMuxer, 2);
constexpr int64_t kMuxerCloseMsgType = MsgTypeNumber(kMsgFamilyMuxer, 3);
constexpr int64_t kMuxerCompleteMsgType = MsgTypeNumber(kMsgFamilyMuxer, 4);
constexpr int64_t kMuxerErrorMsgType = MsgTypeNumber(kMsgFamilyMuxer, 5);

class MuxerInitParam : public PluginParam {
 public:
  std::string path;
  int64_t time_limit = 0;
  MuxerConfig config;  // its path is taken from `path`
  FFmpegMuxer::WriteObserver write_observer;
  FFmpegMuxer::SeekObserver seek_observer;
};

class MuxerTimeLimitMsg : public PluginMsg {
 public:
  explicit MuxerTimeLimitMsg(int64_t limit) : PluginMsg(kMuxerTimeLimitMsgType), limit(limit) {}
  int64_t limit;
};
class MuxerCompleteMsg : public PluginMsg {
 public:
  MuxerCompleteMsg() : PluginMsg(kMuxerCompleteMsgType) {}
};
// A packet could not be written: the muxer stops writing.
class MuxerErrorMsg : public PluginMsg {
 public:
  explicit MuxerErrorMsg(int32_t c) : PluginMsg(kMuxerErrorMsgType), code(c) {}
  int32_t code;
};

class MuxerPlugin : public TarzoPlugin {
 public:
  MuxerPlugin(MicroCoreHandler* micro_core, int32_t id);
  ~MuxerPlugin() override;

  // The open result.
  int32_t Init(const MuxerInitParam& param);
  // Closes the file (a no-op after completion closed it). 0, or the first failure of a write or
  // of the close since the open: the file on disk is then not a whole recording.
  int32_t UnInit(bool flag);
  // Whether the last close finished the file whole, its only fault the audio whose
  // configuration never came (UnInit then gives kMuxErrStream).
  bool ClosedWithoutAudio();
  // The end times of the last video and audio packets accepted.
  int32_t GetDuration(int64_t* video_end, int64_t* audio_end);

  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data,
                        const std::shared_ptr<PluginLink>& link) override;
  int32_t OnStop() override;
  int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
  int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }

 private:
  int32_t Open(const MuxerInitParam& param);
  int32_t AddVideoPacket(MediaPacket* packet);
  int32_t AddAudioPacket(MediaPacket* packet);
  int32_t Write(MediaPacket* packet);
  void CheckProgress(int64_t t);
  void Publish(int64_t t);
  void SetLimit(int64_t limit);
  int32_t CloseMuxer();
  void NoteClose(int32_t ret);

  // Plugin thread only.
  int64_t time_limit_ = 0;
  int64_t video_end_ = 0;
  int64_t audio_end_ = 0;
  int64_t progress_ = 0;
  bool audio_done_ = true;
  bool video_done_ = true;
  bool complete_sent_ = true;
  bool write_failed_ = false;
  int32_t error_ = 0;
  bool closed_without_audio_ = false;
  FFmpegMuxer* muxer_ = nullptr;
  MuxerConfig config_;
};
