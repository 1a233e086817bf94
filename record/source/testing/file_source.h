// A media source of a file for tests of the source service and what it feeds.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "record/source/media_source.h"
#include "record/source/source_input.h"

namespace sourcetest {

// A file source of the clip: path, duration (µs) and the streams it has.
inline std::shared_ptr<MediaSource> FileSource(int64_t id, const std::string& path, int64_t duration, bool video,
                                               bool audio) {
  auto descriptor = std::make_shared<SourceDescriptor>();
  descriptor->is_file = 1;
  descriptor->media_type = static_cast<int16_t>((video ? kMediaTypeVideo : 0) | (audio ? kMediaTypeAudio : 0));
  auto file = std::make_shared<FileSourceInfo>(path);
  file->SetDuration(duration);
  if (video) file->SetVideoDuration(duration);
  if (audio) file->SetAudioDuration(duration);
  descriptor->file_info = file;
  auto a = std::make_shared<AudioSourceInfo>();
  auto v = std::make_shared<CaptureSurfaceInput>();
  std::shared_ptr<MediaSource> source;
  if (video && audio) {
    source = std::make_shared<AVMediaSource>(descriptor, a, v);
  } else if (video) {
    source = std::make_shared<VideoMediaSource>(descriptor, v);
  } else {
    source = std::make_shared<AudioMediaSource>(descriptor, a);
  }
  source->SetSourceId(id);
  return source;
}

}  // namespace sourcetest
