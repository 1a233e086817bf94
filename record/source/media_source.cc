/*
 * Implements a small class tree for record sources, with type queries that work without RTTI. A
 * concrete source holds a shared descriptor (id, file flag, media type, file information) plus one
 * audio input, one video input or both. A type query climbs from the concrete class to
 * MediaSource, where an id that nobody claimed ends as null. Setting the source id flows from the
 * base into the concrete class through SetInputOwners, so a new concrete class has to implement
 * that hook.
 */
#include "record/source/media_source.h"

#include "framework/core/class_id.h"

#define DEFINE_TYPE_ID(Class)                         \
  int64_t Class::TypeId() {                           \
    static const int64_t id = ClassIdCounter::Next(); \
    return id;                                        \
  }

// An id is drawn at a class's first TypeId() call and then kept for the life of the process. The
// value depends on the order of first calls, so it must not be stored or compared across runs.
DEFINE_TYPE_ID(MediaSource)
DEFINE_TYPE_ID(AudioSource)
DEFINE_TYPE_ID(VideoSource)
DEFINE_TYPE_ID(AVSource)
DEFINE_TYPE_ID(AudioMediaSource)
DEFINE_TYPE_ID(VideoMediaSource)
DEFINE_TYPE_ID(AVMediaSource)

MediaSource::MediaSource(std::shared_ptr<SourceDescriptor> descriptor)
    : descriptor_(descriptor ? std::move(descriptor) : std::make_shared<SourceDescriptor>()) {}

// The constructor replaces a null descriptor with an empty one, so descriptor_ is never null and
// the accessors below read it without a check.
MediaSource::~MediaSource() = default;

// The returned pointer is to the class whose id matched, so a caller has to cast it from void back
// to exactly that class.
void* MediaSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : nullptr;
}

int64_t MediaSource::GetSourceId() const { return descriptor_->source_id; }
bool MediaSource::IsFile() const { return descriptor_->is_file != 0; }
int32_t MediaSource::GetMediaType() const { return descriptor_->media_type; }
std::shared_ptr<FileInfo> MediaSource::GetFileInfo() const { return descriptor_->file_info; }

// Clears the bit of a stream that ends before the file's start time. With type 3, start 5000000,
// video duration 4000000 and audio duration 6000000, the result is 2. A duration equal to the
// start keeps video but drops audio. Without file information the type comes back unchanged.
int32_t MediaSource::GetValidMediaType() const {
  int32_t type = descriptor_->media_type;
  std::shared_ptr<FileSourceInfo> file = AsFileSourceInfo(descriptor_->file_info);
  if (!file) return type;
  const int64_t start = file->GetStartTime();
  if ((type & kMediaTypeVideo) && file->GetVideoDuration() < start) type &= ~kMediaTypeVideo;
  if ((type & kMediaTypeAudio) && file->GetAudioDuration() <= start) type &= ~kMediaTypeAudio;
  return type;
}

void MediaSource::SetSourceId(int64_t id) {
  // Compared before the store; afterwards the two would be equal and the file information would
  // not get its new owner.
  const bool changed = descriptor_->source_id != id;
  descriptor_->source_id = id;
  if (changed) {
    if (std::shared_ptr<FileSourceInfo> file = AsFileSourceInfo(descriptor_->file_info)) {
      file->SetOwnerId(id);
    }
  }
  SetInputOwners(id);
}

void* AudioSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : MediaSource::IsKindOf(class_id);
}
void* VideoSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : MediaSource::IsKindOf(class_id);
}
// AVSource derives from MediaSource directly, so a source with both streams answers null to the
// AudioSource and VideoSource ids.
void* AVSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : MediaSource::IsKindOf(class_id);
}

AudioMediaSource::AudioMediaSource(std::shared_ptr<SourceDescriptor> descriptor,
                                   std::shared_ptr<AudioSourceInfo> audio)
    : AudioSource(std::move(descriptor)),
      audio_(audio ? std::move(audio) : std::make_shared<AudioSourceInfo>()) {}

void* AudioMediaSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : AudioSource::IsKindOf(class_id);
}

void AudioMediaSource::SetInputOwners(int64_t id) { audio_->SetOwnerId(id); }

std::shared_ptr<AudioMediaSource> AudioMediaSource::CreateFromInfo(int32_t channels,
                                                                   int32_t sample_rate,
                                                                   int32_t sample_format) {
  auto descriptor = std::make_shared<SourceDescriptor>();
  descriptor->is_file = 0;
  descriptor->media_type = kMediaTypeAudio;
  auto audio = std::make_shared<AudioSourceInfo>();
  // The format goes in while the input has no owner yet, since owned inputs refuse changes. The id
  // stays 0 until SetSourceId.
  audio->SetFormat(channels, sample_rate, sample_format);
  return std::make_shared<AudioMediaSource>(descriptor, audio);
}

VideoMediaSource::VideoMediaSource(std::shared_ptr<SourceDescriptor> descriptor,
                                   std::shared_ptr<CaptureSurfaceInput> video)
    : VideoSource(std::move(descriptor)),
      video_(video ? std::move(video) : std::make_shared<CaptureSurfaceInput>()) {}

void* VideoMediaSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : VideoSource::IsKindOf(class_id);
}

void VideoMediaSource::SetInputOwners(int64_t id) { video_->SetOwnerId(id); }

std::shared_ptr<VideoMediaSource> VideoMediaSource::CreateFromInfo(int32_t width, int32_t height) {
  auto descriptor = std::make_shared<SourceDescriptor>();
  descriptor->is_file = 0;
  descriptor->media_type = kMediaTypeVideo;
  auto video = std::make_shared<CaptureSurfaceInput>();
  video->SetSize(width, height);
  return std::make_shared<VideoMediaSource>(descriptor, video);
}

AVMediaSource::AVMediaSource(std::shared_ptr<SourceDescriptor> descriptor,
                             std::shared_ptr<AudioSourceInfo> audio,
                             std::shared_ptr<CaptureSurfaceInput> video)
    : AVSource(std::move(descriptor)),
      audio_(audio ? std::move(audio) : std::make_shared<AudioSourceInfo>()),
      video_(video ? std::move(video) : std::make_shared<CaptureSurfaceInput>()) {}

void* AVMediaSource::IsKindOf(int64_t class_id) {
  return class_id == TypeId() ? static_cast<void*>(this) : AVSource::IsKindOf(class_id);
}

void AVMediaSource::SetInputOwners(int64_t id) {
  audio_->SetOwnerId(id);
  video_->SetOwnerId(id);
}
