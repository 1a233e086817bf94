/*
 * Checks SourceTrack's track definition, pause arithmetic, request bookkeeping and texture calls
 * with GoogleTest. FileSource builds file-backed sources from given durations, while
 * CreateFromInfo supplies sources without a file. Times are in microseconds, and each test makes
 * its own tracks, so no state passes from one test to the next. Inside a test the order of calls
 * matters, since later expectations build on the speeds, states and pauses set before them.
 */
#include "framework/frame/source_track.h"

#include <gtest/gtest.h>

#include "record/source/media_source.h"

namespace {

// Makes a source whose class follows the media type: audio only, video only, or both for any other
// value. The id is set last, because the file information has to be complete by then.
std::shared_ptr<MediaSource> FileSource(int32_t media_type, int64_t duration, int64_t start = 0,
                                        int64_t id = 7) {
  auto file = std::make_shared<FileSourceInfo>("/sdcard/clip.mp4");
  file->SetDuration(duration);
  file->SetStartTime(start);
  // The & binds tighter than the ?:, so this tests the audio bit. A stream the media type lacks
  // gets -1; one that is present ends at start plus duration.
  file->SetAudioDuration(media_type & kMediaTypeAudio ? duration + start : -1);
  file->SetVideoDuration(media_type & kMediaTypeVideo ? duration + start : -1);
  auto descriptor = std::make_shared<SourceDescriptor>();
  descriptor->is_file = 1;
  descriptor->media_type = static_cast<int16_t>(media_type);
  descriptor->file_info = file;
  std::shared_ptr<MediaSource> source;
  if (media_type == kMediaTypeAudio) {
    source = std::make_shared<AudioMediaSource>(descriptor, nullptr);
  } else if (media_type == kMediaTypeVideo) {
    source = std::make_shared<VideoMediaSource>(descriptor, nullptr);
  } else {
    source = std::make_shared<AVMediaSource>(descriptor, nullptr, nullptr);
  }
  source->SetSourceId(id);
  return source;
}

TEST(SourceTrack, SpeedScalesTheTrackOverTheFile) {
  auto track = SourceTrack::Create(FileSource(kMediaTypeAudio, 10000000, 2000000), false, 0.5f);
  const TrackDef& def = track->GetTrackDef();
  EXPECT_EQ(def.mName, "/sdcard/clip.mp4");
  EXPECT_EQ(def.mTrackId, 7);
  EXPECT_EQ(def.mStartPts, 0);
  // 10 s of stream at half speed last 20 s on the timeline.
  EXPECT_EQ(def.mEndPts, 20000000);
  EXPECT_EQ(def.mSourceStartPts, 2000000);
  EXPECT_EQ(def.mSourceEndPts, 12000000);
  ASSERT_EQ(def.GetPartCount(), 1);
  const TrackPartDef part = def.GetPart(0);
  EXPECT_EQ(part.mMode, TrackPartDef::kModeScaled);
  EXPECT_EQ(part.mEndPts, 20000000);
  EXPECT_EQ(part.mStreamRelativelyEndPts, 10000000);
  // 8 s of timeline at speed 0.5 is 4 s of stream. The file's 2 s start time is not added, as part
  // times count from the start of the stream span.
  EXPECT_EQ(def.ToPartPts(8000000), 4000000);
  // Audio only: loops.
  EXPECT_TRUE(def.mLoop);
  EXPECT_FALSE(def.mClamp);
  // 24 s is 4 s into the second round of the 20 s track, which at half speed is 2 s of stream.
  EXPECT_EQ(def.ToPartPts(24000000), 2000000);

  track->SetSpeed(1.0f);
  // Read through the track again because part above is a copy taken before the speed change.
  EXPECT_EQ(track->GetTrackDef().GetPart(0).mMode, TrackPartDef::kModeOffset);
  EXPECT_EQ(track->GetTrackDef().mEndPts, 10000000);
}

TEST(SourceTrack, VideoClampsAndSpeedChangesRebuildOnlyWhenDifferent) {
  auto source = FileSource(kMediaTypeVideo | kMediaTypeAudio, 4000000);
  auto track = SourceTrack::Create(source, true, 1.0f);
  EXPECT_TRUE(track->GetTrackDef().mClamp);
  EXPECT_FALSE(track->GetTrackDef().mLoop);
  // The end is exclusive, so a time past the 4 s track is held at its last microsecond.
  EXPECT_EQ(track->GetTrackDef().ToPartPts(9000000), 3999999);
  EXPECT_TRUE(track->IsFixedTempo());
  // The file information cannot change after the id; a fresh source shows a rebuild.
  auto file = std::make_shared<FileSourceInfo>("/x.mp4");
  file->SetDuration(1000);
  file->SetVideoDuration(1000);
  auto descriptor = std::make_shared<SourceDescriptor>();
  descriptor->media_type = kMediaTypeVideo;
  descriptor->file_info = file;
  auto live = std::make_shared<VideoMediaSource>(descriptor, nullptr);
  auto t2 = SourceTrack::Create(live, false, 2.0f);
  EXPECT_EQ(t2->GetTrackDef().mEndPts, 500);
  // The source shares this file object and has been given no id, so the new duration shows up at
  // the next rebuild and not before.
  file->SetDuration(3000);
  t2->SetSpeed(2.0f);
  EXPECT_EQ(t2->GetTrackDef().mEndPts, 500);  // same speed: not rebuilt
  t2->SetSpeed(3.0f);
  // 3000 at speed 3, which proves the new duration was read.
  EXPECT_EQ(t2->GetTrackDef().mEndPts, 1000);
  t2->SetSpeed(0.0f);  // not a speed: 1.0
  EXPECT_FLOAT_EQ(t2->GetSpeed(), 1.0f);
  EXPECT_EQ(t2->GetTrackDef().mEndPts, 3000);
}

TEST(SourceTrack, SourcesWithoutAFileGetTheFullDayTrack) {
  auto track = SourceTrack::Create(VideoMediaSource::CreateFromInfo(720, 1280), false, 0.5f);
  const TrackDef& def = track->GetTrackDef();
  EXPECT_EQ(def.mName, "nullptr");
  EXPECT_EQ(def.mEndPts, TrackDef::kFullDayUs);
  EXPECT_FALSE(def.mLoop);
  EXPECT_FALSE(def.mClamp);
  const TrackPartDef part = def.GetPart(0);
  // The length stays a full day even at speed 0.5; only the mode shows the speed.
  EXPECT_EQ(part.mEndPts, TrackDef::kFullDayUs);
  EXPECT_EQ(part.mStreamRelativelyEndPts, TrackDef::kFullDayUs);
  EXPECT_EQ(part.mMode, TrackPartDef::kModeScaled);
}

TEST(SourceTrack, PausesShiftMappedTimes) {
  auto track = SourceTrack::Create(AudioMediaSource::CreateFromInfo(2, 48000, 1), false, 1.0f);
  EXPECT_EQ(track->GetState(), SourceTrack::kStatePaused);
  // A new track is in the paused state with no pause open, so leaving it here records nothing.
  track->SetState(0, 0);
  // One microsecond or less is no pause.
  track->SetState(1, 5000000);
  track->SetState(0, 5000001);
  EXPECT_TRUE(track->GetPauses().empty());
  // The dropped pause was still closed, so a new one can open at the same time.
  track->SetState(1, 5000000);
  track->SetState(0, 5000002);
  ASSERT_EQ(track->GetPauses().size(), 1u);
  EXPECT_EQ(track->GetPausedTotal(), 2);

  auto t = SourceTrack::Create(AudioMediaSource::CreateFromInfo(2, 48000, 1), false, 1.0f);
  t->SetState(0, 0);
  t->SetState(1, 5000000);
  EXPECT_EQ(t->MapTime(8000000, 1.0f), 5000000);  // held at the pause start while paused
  t->SetState(0, 7000000);
  EXPECT_EQ(t->GetPausedTotal(), 2000000);
  // The closed 2 s pause is taken out: 9 s becomes 7 s.
  EXPECT_EQ(t->MapTime(9000000, 1.0f), 7000000);
  // 1 s less the 2 s pause would be -1 s, so the result is held at 0.
  EXPECT_EQ(t->MapTime(1000000, 1.0f), 0);  // never negative
  // At rate 2 the 2 s pause counts as 4 s, which leaves 5 s of the 9 s.
  EXPECT_EQ(t->MapTime(9000000, 2.0f), 5000000);
  t->SetState(0, 8000000);  // same state: nothing
  EXPECT_EQ(t->GetPauses().size(), 1u);
}

TEST(SourceTrack, TrimPausesForgetsPausesFromTheTimeOn) {
  auto t = SourceTrack::Create(AudioMediaSource::CreateFromInfo(1, 44100, 1), false, 1.0f);
  t->SetState(0, 0);
  t->SetState(1, 1000000);
  t->SetState(0, 2000000);
  t->SetState(1, 5000000);
  t->SetState(0, 7000000);
  t->SetState(1, 9000000);
  t->SetState(0, 9500000);
  // The pause from 9 s starts after 6 s and goes, while the one from 5 to 7 s is cut to 5 to 6 s.
  // With the untouched first second, that leaves a total of 2 s.
  t->TrimPauses(6000000);
  ASSERT_EQ(t->GetPauses().size(), 2u);
  EXPECT_EQ(t->GetPauses()[1].start, 5000000);
  EXPECT_EQ(t->GetPauses()[1].end, 6000000);
  EXPECT_EQ(t->GetPausedTotal(), 2000000);
  t->SetState(1, 8000000);
  // The open pause moves back from 8 s to 3 s and stays open. The closed one from 5 s is dropped,
  // so only 1 to 2 s remains.
  t->TrimPauses(3000000);
  EXPECT_EQ(t->GetPauseStart(), 3000000);
  EXPECT_EQ(t->GetPauses().size(), 1u);
}

TEST(SourceTrack, RequestBookkeepingAndLastFrame) {
  auto t = SourceTrack::Create(AudioMediaSource::CreateFromInfo(1, 44100, 1), false, 1.0f);
  EXPECT_TRUE(t->GetAudioExact());
  EXPECT_TRUE(t->GetVideoForce());
  t->AddAudioSentTime(20000);
  t->AddAudioSentTime(5);
  t->SetNextVideoTime(33);
  // The first argument picks the stream, true for video and false for audio; both are set so that
  // the reset can be seen to clear each.
  t->SetPending(true, true);
  t->SetPending(false, true);
  t->SetVideoRequestTime(9);
  t->SetAudioExact(false);
  t->SetVideoForce(false);
  EXPECT_EQ(t->GetAudioSentTime(), 20005);
  EXPECT_TRUE(t->IsPending(true));
  t->ResetRequests();
  EXPECT_EQ(t->GetAudioSentTime(), 0);
  EXPECT_EQ(t->GetNextVideoTime(), 0);
  EXPECT_FALSE(t->IsPending(true));
  EXPECT_FALSE(t->IsPending(false));
  EXPECT_TRUE(t->GetAudioExact());
  EXPECT_EQ(t->GetVideoRequestTime(), 0);
  EXPECT_FALSE(t->GetVideoForce());  // left as it was

  const int32_t lines[4] = {4, 0, 0, 0};
  auto frame = MakeSharedFrame(new VideoFrame(1, 1, lines, kPixelFormatBGRA, 0), false);
  EXPECT_FALSE(t->GetLastVideoFrame());
  t->SetLastVideoFrame(frame);
  EXPECT_EQ(t->GetLastVideoFrame(), frame);
  t->ClearLastVideoFrame(true);
  EXPECT_FALSE(t->GetLastVideoFrame());
  // One count is the local variable, the other the track, which hides the frame but has not let go
  // of it.
  EXPECT_EQ(frame.use_count(), 2);  // still held
  t->SetLastVideoFrame(frame);
  t->ClearLastVideoFrame(false);
  // Without keep_object the track gives up its reference, so only the local one is left.
  EXPECT_EQ(frame.use_count(), 1);
}

TEST(SourceTrack, CameraTexturesGoThroughTheVideoInput) {
  auto camera = VideoMediaSource::CreateFromInfo(720, 1280);
  camera->SetSourceId(12);
  auto track = SourceTrack::Create(camera, false, 1.0f);
  EXPECT_EQ(GetVideoInput(camera), camera->GetVideoInput());
  EXPECT_FALSE(GetAudioInput(camera));
  float m[16] = {};
  // No surface texture bound: nothing rendered.
  EXPECT_FALSE(track->UpdateTexImg(0, 0, m));
  // Returns 0 even though no image could be taken, because ReleaseBuffer ignores the result of
  // UpdateTexImg.
  EXPECT_EQ(track->ReleaseBuffer(0, 0), 0);
  {
    ScopedRefPtr<TextureBufferRef> ref = MakeCaptureTextureRef(track, 1234, 5);
    // The index is the source id, not a buffer number.
    EXPECT_EQ(ref->mIndex, 12);
    EXPECT_EQ(ref->mPts, 1234);
    EXPECT_EQ(ref->mTextureId, 5);
    EXPECT_TRUE(ref->mNoRelease);
    EXPECT_EQ(ref->mRefCount, 1);
    EXPECT_FALSE(ref->UpdateTexImg(m));
  }
  auto audio = AudioMediaSource::CreateFromInfo(2, 48000, 1);
  auto audio_track = SourceTrack::Create(audio, false, 1.0f);
  // An audio source has no video input, so the call returns false without touching the matrix.
  EXPECT_FALSE(audio_track->UpdateTexImg(0, 0, m));
  EXPECT_EQ(GetAudioInput(audio), audio->GetAudioInput());
  auto av = FileSource(kMediaTypeVideo | kMediaTypeAudio, 1000);
  EXPECT_TRUE(GetVideoInput(av));
  EXPECT_TRUE(GetAudioInput(av));
  // An AV source over a video-only file gives no audio input.
  auto file = std::make_shared<FileSourceInfo>("/v.mp4");
  file->SetVideoDuration(1000);
  // The descriptor below still names both types, so it is this missing audio duration that rules
  // audio out.
  file->SetAudioDuration(-1);
  auto descriptor = std::make_shared<SourceDescriptor>();
  descriptor->media_type = kMediaTypeVideo | kMediaTypeAudio;
  descriptor->file_info = file;
  auto video_only = std::make_shared<AVMediaSource>(descriptor, nullptr, nullptr);
  EXPECT_TRUE(GetVideoInput(video_only));
  EXPECT_FALSE(GetAudioInput(video_only));
}

}  // namespace
