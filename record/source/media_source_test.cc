/*
 * Checks the media source types on hand-set values, with no real media opened: sources are built
 * from a descriptor whose start time and durations the test chooses, or from plain audio and
 * picture figures. The cases cover which streams a source still reports as valid, how an id given
 * to a source spreads to its file and inputs and then blocks their guarded setters, how type ids
 * answer kind queries, and what inputs hold before they are filled.
 */
#include "record/source/media_source.h"

#include <gtest/gtest.h>

namespace {

// No owner id is set yet, so the setters here still take effect. A duration of -1 stands for a
// stream the file does not have.
std::shared_ptr<SourceDescriptor> FileDescriptor(int16_t type, int64_t start, int64_t audio,
                                                 int64_t video) {
  auto file = std::make_shared<FileSourceInfo>("/sdcard/a.mp4");
  file->SetStartTime(start);
  file->SetAudioDuration(audio);
  file->SetVideoDuration(video);
  auto descriptor = std::make_shared<SourceDescriptor>();
  descriptor->is_file = 1;
  descriptor->media_type = type;
  descriptor->file_info = file;
  return descriptor;
}

// The types are bits, 1 for video and 2 for audio, so 3 asks for both. The result keeps the bits
// whose stream still reaches the start time: a start of 2000 is past a video of 1999, so type 1
// becomes 0.
TEST(MediaSource, ValidMediaTypeDropsStreamsTheFileLacks) {
  struct Case {
    int16_t type;
    int64_t start, audio, video;
    int32_t want;
  } cases[] = {
      {2, 0, 5000000, -1, 2},
      {3, 0, -1, 4000000, 1},    // an AV source over a video-only file
      {3, 0, 3000000, -1, 2},
      {3, 1000, 1000, 1000, 1},  // video stays at its duration, audio does not
      {1, 2000, 0, 1999, 0},
  };
  for (auto& c : cases) {
    AVMediaSource source(FileDescriptor(c.type, c.start, c.audio, c.video), nullptr, nullptr);
    EXPECT_EQ(source.GetMediaType(), c.type);
    EXPECT_EQ(source.GetValidMediaType(), c.want) << c.type << " " << c.start;
    EXPECT_TRUE(source.IsFile());
  }
  // A source made without a file has no durations to be measured against, so its type comes back
  // whole.
  auto live = AudioMediaSource::CreateFromInfo(2, 48000, 1);
  EXPECT_EQ(live->GetValidMediaType(), 2);
  EXPECT_FALSE(live->GetFileInfo());
  EXPECT_FALSE(live->IsFile());
  EXPECT_EQ(live->GetAudioInput()->GetChannels(), 2);
  EXPECT_EQ(live->GetAudioInput()->GetSampleRate(), 48000);
  EXPECT_EQ(live->GetAudioInput()->GetSampleFormat(), 1);
}

TEST(MediaSource, TheIdOwnsTheInputsAndFreezesTheirGuardedSetters) {
  auto descriptor = FileDescriptor(3, 0, 100, 100);
  auto file = AsFileSourceInfo(descriptor->file_info);
  AVMediaSource source(descriptor, nullptr, nullptr);
  source.SetSourceId(4);
  EXPECT_EQ(source.GetSourceId(), 4);
  EXPECT_EQ(file->GetOwnerId(), 4);
  EXPECT_EQ(source.GetAudioInput()->GetOwnerId(), 4);
  EXPECT_EQ(source.GetVideoInput()->GetOwnerId(), 4);
  // Once an owner id is set, a guarded setter returns false and keeps the old value, here 0.
  EXPECT_FALSE(file->SetStartTime(50));
  EXPECT_EQ(file->GetStartTime(), 0);
  EXPECT_FALSE(source.GetAudioInput()->SetChannels(2));
  source.GetAudioInput()->SetFormat(2, 48000, 1);  // unguarded
  EXPECT_EQ(source.GetAudioInput()->GetChannels(), 2);

  // The same id again: the file keeps its owner, the inputs get theirs again.
  file->SetOwnerId(99);
  source.GetVideoInput()->SetOwnerId(98);
  source.SetSourceId(4);
  EXPECT_EQ(file->GetOwnerId(), 99);
  EXPECT_EQ(source.GetVideoInput()->GetOwnerId(), 4);
}

// IsKindOf gives a pointer for the object's own class, its interface and its base, and null for
// the sibling kinds: a video source is not an AVSource, though both offer a video input.
TEST(MediaSource, KindOfAcceptsTheConcreteTheInterfaceAndTheBase) {
  auto video = VideoMediaSource::CreateFromInfo(720, 1280);
  EXPECT_EQ(video->GetVideoInput()->GetWidth(), 720);
  EXPECT_EQ(video->GetVideoInput()->GetHeight(), 1280);
  EXPECT_NE(video->IsKindOf(VideoMediaSource::TypeId()), nullptr);
  EXPECT_NE(video->IsKindOf(VideoSource::TypeId()), nullptr);
  EXPECT_NE(video->IsKindOf(MediaSource::TypeId()), nullptr);
  EXPECT_EQ(video->IsKindOf(AudioSource::TypeId()), nullptr);
  EXPECT_EQ(video->IsKindOf(AVSource::TypeId()), nullptr);
  auto input = video->GetVideoInput();
  EXPECT_NE(input->IsKindOf(VideoInput::TypeId()), nullptr);
  EXPECT_NE(input->IsKindOf(SourceInput::TypeId()), nullptr);
  EXPECT_EQ(input->IsKindOf(FileInfo::TypeId()), nullptr);
}

TEST(SourceInputs, DefaultsAndTheCaptureInputWithoutASurface) {
  AudioSourceInfo audio;
  EXPECT_EQ(audio.GetChannels(), 0);
  EXPECT_EQ(audio.GetSampleRate(), 0);
  EXPECT_EQ(audio.GetSampleFormat(), -1);
  audio.SetOwnerId(7);
  EXPECT_FALSE(audio.SetChannels(2));
  EXPECT_EQ(audio.GetChannels(), 0);

  CaptureSurfaceInput capture;
  float m[16] = {};
  EXPECT_FALSE(capture.UpdateTexImage(m));
  auto info = capture.GetTextureInfo();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->IsValid());
  // Left uninitialised, so the zeros checked below can only have been written by GetMatrix.
  float stored[16];
  info->GetMatrix(stored);
  for (float v : stored) EXPECT_EQ(v, 0.0f);  // zeros, not the identity
  capture.SetSurfaceTexture(nullptr);
  EXPECT_FALSE(capture.HasSurfaceTexture());
  TextureOrientation o;
  o.h_flip = true;
  o.rotation = 90;
  info->SetOrientation(o);
  EXPECT_TRUE(info->GetOrientation().h_flip);
  EXPECT_EQ(info->GetOrientation().rotation, 90);

  FileSourceInfo file("/a.mp4");
  EXPECT_EQ(file.GetPath(), "/a.mp4");
  EXPECT_EQ(file.GetDuration(), 0);
  // This file has no owner id, so the setter accepts the value.
  EXPECT_TRUE(file.SetDuration(5));
  EXPECT_FALSE(AsFileSourceInfo(nullptr));
}

}  // namespace
