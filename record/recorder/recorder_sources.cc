// The recorder's source requests: record sources added, updated and removed (with the silent
// source a recording gets when nothing else gives audio), and pushed camera textures, bitmaps and
// PCM sent on to the media source. Every public operation here is a synchronous recorder task.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>

#include "framework/core/plugin_helper.h"
#include "record/recorder/recorder_log.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "record/source/audio_layout_model.h"
#include "record/source/media_source_msg.h"
#include "record/source/media_source_service.h"
#include "record/source/record_source.h"
#include "record/source/video_layout_model.h"

namespace {

constexpr const char* kTag = "recorder_multi_source_p";

// Answers the source as a T, or null for a null source. It relies on IsKindOf answering null for
// other kinds, because callers test just the pointer.
template <class T>
T* KindOf(RecordBaseSource* source) {
  return source ? static_cast<T*>(source->IsKindOf(T::TypeId())) : nullptr;
}

// A source with no media counts as giving both kinds, so the missing media doesn't keep it out of
// a layout.
bool Gives(const RecordBaseSource& source, int32_t media_bit) {
  std::shared_ptr<MediaSource> media = source.GetMediaSource();
  return !media || (media->GetValidMediaType() & media_bit) != 0;
}

// Null means the source has no place in the video layout. The media is asked before the class: an
// AV source whose media holds sound alone yields null here, yet can still yield settings from
// AudioSettingsOf.
std::shared_ptr<SceneItem> VideoItemOf(RecordBaseSource* source) {
  if (!source || !Gives(*source, kMediaTypeVideo)) return nullptr;
  if (auto* video = KindOf<RecordVideoSource>(source)) return video->GetVideoItem();
  if (auto* av = KindOf<RecordAVSource>(source)) return av->GetVideoItem();
  return nullptr;
}

std::shared_ptr<AudioSourceSettings> AudioSettingsOf(RecordBaseSource* source) {
  if (!source || !Gives(*source, kMediaTypeAudio)) return nullptr;
  if (auto* audio = KindOf<RecordAudioSource>(source)) return audio->GetSettings();
  if (auto* av = KindOf<RecordAVSource>(source)) return av->GetAudioSettings();
  return nullptr;
}


}  // namespace

// Keeps the silent source only while no other track gives output. Tracks without an output branch
// don't count, nor does the silent source's own track, told by its id. The first other track with
// output removes the silent source and ends the walk, so the loop doesn't go on over a layout that
// has changed.
int32_t RecorderMultiSourcePlugin::AddVirtualAudioSourceIfNeed() {
  const int64_t virtual_id = virtual_audio_source_ ? virtual_audio_source_->GetSourceId() : 0;
  for (const std::shared_ptr<AudioLayoutTrack>& track : audio_layout_->GetTracks()) {
    if (!track || !track->GetOutputBranch()) continue;
    const std::shared_ptr<AudioLayoutSourceNode>& input = track->GetInputNode();
    if (!virtual_audio_source_ || (input && input->GetSourceId() != virtual_id)) {
      RemoveVirtualAudioSource();
      return 0;
    }
  }
  if (virtual_audio_source_) return 0;
  auto silent = std::make_shared<RecordAudioSource>(AudioMediaSource::CreateFromInfo(1, 44100, 1), false);
  // The flag is set before DoAddSource, which hands these settings to the audio layout.
  if (std::shared_ptr<AudioSourceSettings> settings = silent->GetSettings()) settings->SetNeedOutput(true);
  virtual_audio_source_ = silent;
  return DoAddSource(silent);
}

void RecorderMultiSourcePlugin::RemoveVirtualAudioSource() {
  if (!virtual_audio_source_) return;
  // The pointer is dropped only after a successful removal; after a failure it stays, so a later
  // call can try again with the same id.
  if (DoRemoveSource(virtual_audio_source_->GetSourceId()) == 0) virtual_audio_source_.reset();
}

// ---- Source requests ----

int32_t RecorderMultiSourcePlugin::AddSource(const std::shared_ptr<RecordBaseSource>& source) {
  if (!source) return -2;
  // The lambda holds source by reference, which works only because RunTask waits for the task to
  // end.
  return RunTask(kRecorderPrepared | kRecorderPreviewing, [this, &source] { return DoAddSource(source); });
}

int32_t RecorderMultiSourcePlugin::DoAddSource(const std::shared_ptr<RecordBaseSource>& source) {
  // The id is given before the service and the layouts are told, since updates and removals find
  // the source by it. A source that already has an id keeps it.
  if (!source->HasSourceId()) source->SetSourceId(next_source_id_++);
  // The service goes first: if it refuses, the layouts are left as they were and gain no entry for
  // a source the service did not accept.
  const int32_t ret = mMediaSourceService->AddSource(source->GetMediaSource(), source->IsFixedTempo());
  if (ret != 0) {
    RECORDER_LOG(
        kZelLogError, kTag,
        (std::string("AddSource error when add to mediaSourceService") + LogValueFormat<int32_t>("ret")).c_str(), ret);
    return ret;
  }
  if (std::shared_ptr<SceneItem> item = VideoItemOf(source.get())) video_layout_->AddOrUpdateSource(item);
  if (std::shared_ptr<AudioSourceSettings> settings = AudioSettingsOf(source.get())) audio_layout_->AddSource(settings);
  return 0;
}

int32_t RecorderMultiSourcePlugin::UpdateSource(const std::shared_ptr<RecordBaseSource>& source) {
  if (!source) return -2;
  return RunTask(kRecorderPrepared | kRecorderPreviewing | kRecorderRecording, [this, &source]() -> int32_t {
    if (!source->HasSourceId()) {
      RECORDER_LOG(kZelLogError, kTag, "want UpdateSource but source not add before");
      return -2;
    }
    const int64_t id = source->GetSourceId();
    const int32_t ret = mMediaSourceService->UpdateSource(id, source->GetState());
    if (ret != 0) {
      RECORDER_LOG(kZelLogError, kTag,
                   (std::string("change source state for mediaSourceService error") +
                    LogValueFormat<unsigned long>("sourceId") + LogValueFormat<int32_t>("ret"))
                       .c_str(),
                   static_cast<unsigned long>(id), ret);
      return ret;
    }
    if (std::shared_ptr<SceneItem> item = VideoItemOf(source.get())) video_layout_->AddOrUpdateSource(item);
    if (auto settings = AudioSettingsOf(source.get())) audio_layout_->UpdateSource(settings);
    return 0;
  });
}

int32_t RecorderMultiSourcePlugin::RemoveSource(int64_t source_id) {
  return RunTask(kRecorderPrepared | kRecorderPreviewing, [this, source_id] { return DoRemoveSource(source_id); });
}

// Serves RemoveSource and the silent source alike. Only the id is known here, so both layouts are
// asked whatever the source gives, and only after the service has agreed; a failure leaves them
// unchanged.
int32_t RecorderMultiSourcePlugin::DoRemoveSource(int64_t source_id) {
  const int32_t ret = mMediaSourceService->RemoveSource(source_id);
  if (ret != 0) {
    RECORDER_LOG(kZelLogError, kTag,
                 (std::string("RemoveSource error for mediaSourceService") + LogValueFormat<unsigned long>("sourceId") +
                  LogValueFormat<int32_t>("ret"))
                     .c_str(),
                 static_cast<unsigned long>(source_id), ret);
    return ret;
  }
  video_layout_->RemoveSource(source_id);
  audio_layout_->RemoveSource(source_id);
  return 0;
}

int32_t RecorderMultiSourcePlugin::AddVideoBuffer(int64_t source_id, int32_t texture_id) {
  return RunTask(kRecorderPreviewing | kRecorderRecording | kRecorderStopping, [this, source_id, texture_id] {
    auto req = std::make_shared<AddVideoSourceBufferReq>();
    req->sourceId = static_cast<uint64_t>(source_id);
    req->tid = texture_id;
    return SendDataToOutputs(req, kLinkVideo);
  });
}

int32_t RecorderMultiSourcePlugin::AddVideoBufferBitmap(int64_t source_id, std::shared_ptr<VideoFrame> frame) {
  if (!frame) return -2;
  // The frame is captured by reference and moved into the request, so no extra reference is left
  // here. If the task is not run, the parameter releases the frame on return.
  return RunTask(kRecorderPreviewing | kRecorderRecording | kRecorderStopping, [this, source_id, &frame] {
    auto req = std::make_shared<AddVideoSourceBufferReq>();
    req->frame = std::move(frame);
    req->sourceId = static_cast<uint64_t>(source_id);
    return SendDataToOutputs(req, kLinkVideo);
  });
}

// Takes over pcm whatever the result, so the caller must not use or free it afterwards, and it
// must come from malloc. When the recorder's state stops the task or no track has the id, taken is
// still false and the buffer is freed at the end.
int32_t RecorderMultiSourcePlugin::AddAudioBuffer(int64_t source_id, uint8_t* pcm, int32_t length) {
  bool taken = false;
  const int32_t ret =
      RunTask(kRecorderRecording | kRecorderStopping, [this, source_id, pcm, length, &taken]() -> int32_t {
        std::shared_ptr<AudioLayoutTrack> track = audio_layout_->FindTrack(source_id);
        if (!track) {
          RECORDER_LOG(kZelLogWarn, kTag,
                       (std::string("AddAudioBufer but not found source") + LogValueFormat<unsigned long>("sourceId") +
                        LogValueFormat<unsigned long>("bufLenth"))
                           .c_str(),
                       static_cast<unsigned long>(source_id), static_cast<unsigned long>(length));
          return -2;
        }
        // These values go out unchanged when the track has no input or its source is not an
        // AudioSourceInfo; the PCM is sent all the same.
        int32_t channels = 0, sample_rate = 0, sample_format = -1;
        const std::shared_ptr<AudioLayoutSourceNode>& input = track->GetInputNode();
        if (input && input->GetSource()) {
          auto* info = static_cast<AudioSourceInfo*>(input->GetSource()->IsKindOf(AudioSourceInfo::TypeId()));
          if (info) {
            channels = info->GetChannels();
            sample_rate = info->GetSampleRate();
            sample_format = info->GetSampleFormat();
          }
        }
        // From here the buffer is left to the frame, even if sending fails, so it must not be
        // freed below.
        taken = true;
        auto req = std::make_shared<AddAudioSourceBufferReq>();
        // A negative length counts as 0; cast directly, -1 would become 4294967295.
        req->frame = MakeSharedFrame(
            new AudioFrame(pcm, static_cast<uint32_t>(std::max(length, 0)), sample_rate, channels, sample_format, 0),
            false);
        req->sourceId = static_cast<uint64_t>(source_id);
        return SendDataToOutputs(req, kLinkAudio);
      });
  if (!taken) free(pcm);
  return ret;
}
