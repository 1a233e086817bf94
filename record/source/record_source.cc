/*
 * Turns media files into sources for recording and joins them to their settings and scene items. A
 * factory probes the path through the demuxer, may refuse the video, and builds a media source
 * from a descriptor and inputs filled from the probe. A record source then wraps a media source:
 * audio settings are made from the input found by type id, while the combined audio and video
 * source reads its video settings back from the scene item. An id set on a record source goes to
 * the media source first, then to the settings.
 */
#include "record/source/record_source.h"

#include "base/log/zel_log.h"
#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "framework/core/class_id.h"
#include "record/recorder_records/sticker_manager_model.h"

// The function-local static draws the id on the first call and returns the same one afterwards.
// Initialisation is thread-safe, and no id depends on the order in which globals are constructed.
#define DEFINE_TYPE_ID(Class)                         \
  int64_t Class::TypeId() {                           \
    static const int64_t id = ClassIdCounter::Next(); \
    return id;                                        \
  }

DEFINE_TYPE_ID(RecordBaseSource)
DEFINE_TYPE_ID(RecordAudioSource)
DEFINE_TYPE_ID(RecordVideoSource)
DEFINE_TYPE_ID(RecordAVSource)

namespace {

// The cast from void* is valid only because IsKindOf must return a pointer already converted to
// the class whose id was asked for. A null source gives null.
template <class T>
T* KindOf(MediaSource* source) {
  return source ? static_cast<T*>(source->IsKindOf(T::TypeId())) : nullptr;
}

// Tries the audio-only interface, then the combined one. A null source, or one that is neither,
// gives null, which the callers here pass on to the settings they construct.
std::shared_ptr<AudioSourceInfo> AudioInputOf(const std::shared_ptr<MediaSource>& source) {
  if (auto* audio = KindOf<AudioSource>(source.get())) return audio->GetAudioInput();
  if (auto* av = KindOf<AVSource>(source.get())) return av->GetAudioInput();
  return nullptr;
}

std::shared_ptr<CaptureSurfaceInput> VideoInputOf(const std::shared_ptr<MediaSource>& source) {
  if (auto* video = KindOf<VideoSource>(source.get())) return video->GetVideoInput();
  if (auto* av = KindOf<AVSource>(source.get())) return av->GetVideoInput();
  return nullptr;
}

std::shared_ptr<SourceDescriptor> FileDescriptor(const FileProbeResult& probe, int16_t media_type) {
  auto file = std::make_shared<FileSourceInfo>(probe.path);
  file->SetAudioDuration(probe.audio_duration);
  file->SetVideoDuration(probe.video_duration);
  // The length of the streams the file has: a file without sound plays its pictures whole
  // (-1, a stream that is not there, would lay the source out as nothing).
  int64_t duration = std::min(probe.audio_duration, probe.video_duration);
  if (probe.audio_duration < 0 || probe.video_duration < 0) duration = std::max(probe.audio_duration, probe.video_duration);
  file->SetDuration(duration);
  auto descriptor = std::make_shared<SourceDescriptor>();
  descriptor->is_file = 1;
  descriptor->media_type = media_type;
  descriptor->file_info = file;
  return descriptor;
}

// The setters are guarded by the owner id, so the values must go in before any source passes an id
// down to this input.
std::shared_ptr<AudioSourceInfo> FileAudioInput(const FileProbeResult& probe) {
  auto audio = std::make_shared<AudioSourceInfo>();
  audio->SetChannels(probe.stream_info.audio.channel);
  audio->SetSampleRate(probe.stream_info.audio.sampleRate);
  audio->SetSampleFormat(probe.stream_info.audio.sampleFormat);
  return audio;
}

std::shared_ptr<CaptureSurfaceInput> FileVideoInput(const FileProbeResult& probe) {
  auto video = std::make_shared<CaptureSurfaceInput>();
  const VideoStreamInfo& info = probe.stream_info.video;
  video->SetSize(info.width, info.height);
  TextureOrientation orientation;
  orientation.h_flip = info.hFlip;
  orientation.v_flip = info.vFlip;
  orientation.rotation = info.rotate;
  // The orientation is stored on the input's texture info, which exists before any surface texture
  // is attached.
  video->GetTextureInfo()->SetOrientation(orientation);
  return video;
}

// Logs why the file's video is refused; true when it is.
bool RefuseVideo(const FileProbeResult& probe) {
  const char* why = VideoRefusal(probe);
  if (!why) return false;
  ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, __LINE__, "record_source",
               "file source refused: %s, codec %d depth %d path:%s", why, probe.stream_info.video.codecId,
               probe.video_bit_depth, probe.path.c_str());
  return true;
}

// Null settings are skipped, so the constructors can pass on whatever their item yields.
void InitSettings(SourceSettings* settings, bool fixed_tempo) {
  if (settings) settings->SetFixedTempo(fixed_tempo);
}

}  // namespace

// Returns null when the file cannot be opened. Everything needed is copied into the result before
// the demuxer is closed, so the result does not depend on it. A negative duration marks a missing
// stream.
std::shared_ptr<FileProbeResult> ProbeMediaFile(const std::string& path) {
  FFmpegDemuxer demuxer;
  if (demuxer.Open(path) != 0) return nullptr;
  auto result = std::make_shared<FileProbeResult>();
  result->path = path;
  result->video_duration = demuxer.GetVideoDuration();
  result->audio_duration = demuxer.GetAudioDuration();
  result->stream_info = demuxer.GetStreamInfo();
  result->video_bit_depth = demuxer.GetVideoBitDepth();
  demuxer.Close();
  return result;
}

// Returns null when the video is acceptable, otherwise a string literal that the caller need not
// free. The missing stream is tested first, so the codec is looked at only when there is a video.
// The depth limit applies to H.264 and HEVC alone: HEVC at 10 bits is refused, at 8 bits it
// passes.
const char* VideoRefusal(const FileProbeResult& probe) {
  if (probe.video_duration < 0) return "no video stream";
  const int32_t codec = probe.stream_info.video.codecId;
  if (codec == kVideoCodecUnknown) return "video codec not supported";
  // The decoders give 8-bit pictures only; deeper ones would be dropped one by one.
  if ((codec == kVideoCodecH264 || codec == kVideoCodecHevc) && probe.video_bit_depth > 8) {
    return "video deeper than 8 bits";
  }
  return nullptr;
}

// The file factories of the media sources live here: they probe on the demuxer, which sits
// above the media source types.
std::shared_ptr<AudioMediaSource> AudioMediaSource::CreateFromFile(const std::string& path) {
  std::shared_ptr<FileProbeResult> probe = ProbeMediaFile(path);
  if (!probe) return nullptr;
  return std::make_shared<AudioMediaSource>(FileDescriptor(*probe, kMediaTypeAudio), FileAudioInput(*probe));
}

std::shared_ptr<VideoMediaSource> VideoMediaSource::CreateFromFile(const std::string& path) {
  std::shared_ptr<FileProbeResult> probe = ProbeMediaFile(path);
  // A missing video stream counts as a refusal here, unlike in the AV factory. The probe is tested
  // first because RefuseVideo dereferences it.
  if (!probe || RefuseVideo(*probe)) return nullptr;
  return std::make_shared<VideoMediaSource>(FileDescriptor(*probe, kMediaTypeVideo), FileVideoInput(*probe));
}

std::shared_ptr<AVMediaSource> AVMediaSource::CreateFromFile(const std::string& path) {
  std::shared_ptr<FileProbeResult> probe = ProbeMediaFile(path);
  if (!probe) return nullptr;
  // Without video the source gives its audio; a video it cannot decode is refused, not dropped.
  if (probe->video_duration >= 0 && RefuseVideo(*probe)) return nullptr;
  // The descriptor asks for both types even if one stream is missing; GetValidMediaType later
  // drops the one the file lacks.
  return std::make_shared<AVMediaSource>(FileDescriptor(*probe, kMediaTypeVideo | kMediaTypeAudio),
                                         FileAudioInput(*probe), FileVideoInput(*probe));
}

// The settings travel inside the item, which is how RecordAVSource can recover them with FromItem.
// A source without video input hands the settings a null input.
std::shared_ptr<SceneItem> MakeVideoItem(const std::shared_ptr<MediaSource>& media_source) {
  auto settings = std::make_shared<VideoSourceSettings>(VideoInputOf(media_source));
  return StickerManagerModel::Create(settings, 6);
}

// ---- record sources ----

RecordBaseSource::~RecordBaseSource() = default;

// Ends the chain of lookups: each override tests its own id, then defers here, and an unknown id
// gives null. Each level casts its own this, so the pointer fits the class that was asked for.
void* RecordBaseSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : nullptr;
}

void RecordBaseSource::SetSourceId(int64_t id) {
  if (media_source_) media_source_->SetSourceId(id);
}

// The media source is copied into the base, not moved, because AudioInputOf still reads the
// parameter afterwards.
RecordAudioSource::RecordAudioSource(std::shared_ptr<MediaSource> media_source, bool fixed_tempo)
    : RecordBaseSource(media_source, fixed_tempo),
      settings_(std::make_shared<AudioSourceSettings>(AudioInputOf(media_source))) {
  InitSettings(settings_.get(), fixed_tempo);
}

void* RecordAudioSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : RecordBaseSource::IsKindOf(class_id);
}

void RecordAudioSource::SetSourceId(int64_t id) {
  RecordBaseSource::SetSourceId(id);
  settings_->SetSourceId(id);
}

RecordVideoSource::RecordVideoSource(std::shared_ptr<MediaSource> media_source,
                                     std::shared_ptr<SceneItem> video_item, bool fixed_tempo)
    : RecordBaseSource(std::move(media_source), fixed_tempo), video_item_(std::move(video_item)) {
  InitSettings(GetSettings().get(), fixed_tempo);
}

void* RecordVideoSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : RecordBaseSource::IsKindOf(class_id);
}

void RecordVideoSource::SetSourceId(int64_t id) {
  RecordBaseSource::SetSourceId(id);
  // The settings may be null, so they are checked; the audio source creates its own and needs no
  // check.
  if (auto settings = GetSettings()) settings->SetSourceId(id);
}

// FromItem must read video_item before it is moved away. Members are initialised in the order the
// class declares them, not in the order listed here, so video_settings_ has to be declared ahead
// of video_item_.
RecordAVSource::RecordAVSource(std::shared_ptr<MediaSource> media_source, std::shared_ptr<SceneItem> video_item,
                               bool fixed_tempo)
    : RecordBaseSource(media_source, fixed_tempo),
      av_source_(media_source),
      audio_settings_(std::make_shared<AudioSourceSettings>(AudioInputOf(media_source))),
      video_settings_(VideoSourceSettings::FromItem(video_item)),
      video_item_(std::move(video_item)) {
  InitSettings(audio_settings_.get(), fixed_tempo);
  InitSettings(video_settings_.get(), fixed_tempo);
}

void* RecordAVSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : RecordBaseSource::IsKindOf(class_id);
}

void RecordAVSource::SetSourceId(int64_t id) {
  RecordBaseSource::SetSourceId(id);
  // Video settings come from the item and can be null, while audio settings are always created by
  // the constructor.
  if (video_settings_) video_settings_->SetSourceId(id);
  audio_settings_->SetSourceId(id);
}
