/*
 * Checks media and record sources against small media files made for the suite and against live
 * sources built from plain numbers. The first test takes its expected values from an independent
 * probe of each file rather than from constants, so it holds whatever the encoder really wrote.
 * The second follows a source id from the record source down to its inputs and settings. The files
 * are made once and shared by the tests.
 */
#include "record/source/record_source.h"

#include <gtest/gtest.h>

#include <map>

#include "record/recorder_records/sticker_manager_model.h"
#include "tests/fixtures/media/media_fixture.h"

namespace {

using media_test::ProbeResult;

// Maps the probe's format names to the codes that GetSampleFormat returns. A planar format is its
// interleaved one plus 4: s16 is 1 and s16p is 5. An unlisted name gives -1.
int32_t SampleFormatCode(const std::string& f) {
  static const std::map<std::string, int32_t> kCodes = {{"u8", 0},  {"s16", 1},  {"s32", 2},  {"flt", 3},
                                                        {"u8p", 4}, {"s16p", 5}, {"s32p", 6}, {"fltp", 7}};
  auto it = kCodes.find(f);
  return it == kCodes.end() ? -1 : it->second;
}

// Some containers give no duration per stream, so the file's own stands in. The argument s is the
// key prefix of a stream, to which field names are appended directly.
double StreamSeconds(const ProbeResult& probe, const std::string& s) {
  return probe.Has(s + "duration") ? probe.Num(s + "duration") : probe.Num("format.duration");
}

class RecordSourceFiles : public testing::Test {
 protected:
  // Runs once before the first test, as encoding is slow and the tests only read the files. The
  // rotated file is a copy of the plain video and so has to be made after it.
  static void SetUpTestSuite() {
    dir_ = new media_test::MediaDir();
    audio_ = dir_->Make("a.m4a", media_test::AudioSource(48000, 5) + " -ac 2 -c:a aac");
    video_ = dir_->Make("v.mp4", media_test::VideoSource(160, 120, 25, 2) + " -c:v libx264 -pix_fmt yuv420p");
    av_ = dir_->Make("av.mp4", media_test::VideoSource(128, 96, 25, 2) + " " + media_test::AudioSource(44100, 2) +
                                   " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
    // Streams are copied, not encoded again, so the rotation exists only as metadata and the
    // stored pictures stay unturned.
    rotated_ = dir_->Make("rot.mov", "-i " + video_ + " -c copy -metadata:s:v:0 rotate=90");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static media_test::MediaDir* dir_;
  static std::string audio_, video_, av_, rotated_;
};

// The class only declares its static members; they need these definitions to link.
media_test::MediaDir* RecordSourceFiles::dir_ = nullptr;
std::string RecordSourceFiles::audio_, RecordSourceFiles::video_, RecordSourceFiles::av_, RecordSourceFiles::rotated_;

// An ASSERT inside a helper leaves the helper alone and the calling test goes on. It stops here
// because an empty prefix would look up the wrong keys.
void ExpectAudioAsProbed(const std::shared_ptr<AudioSourceInfo>& input, const ProbeResult& probe) {
  const std::string s = probe.Stream("audio");
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(input->GetChannels(), probe.Int(s + "channels"));
  EXPECT_EQ(input->GetSampleRate(), probe.Int(s + "sample_rate"));
  EXPECT_EQ(input->GetSampleFormat(), SampleFormatCode(probe.Get(s + "sample_fmt")));
}

TEST_F(RecordSourceFiles, ProbedTypesDurationsAndFormats) {
  // Without all four files the comparisons below would mean nothing, so the test ends here.
  ASSERT_FALSE(audio_.empty() || video_.empty() || av_.empty() || rotated_.empty());

  // Audio only.
  ProbeResult probe = media_test::Probe(audio_);
  auto audio = AudioMediaSource::CreateFromFile(audio_);
  ASSERT_TRUE(audio);
  EXPECT_TRUE(audio->IsFile());
  // The media type is a bit set: 1 for video, 2 for audio, 3 for both. This one tells what the
  // source is made for, while the valid type tells what the file really holds.
  EXPECT_EQ(audio->GetMediaType(), 2);
  EXPECT_EQ(audio->GetValidMediaType(), 2);
  auto file = AsFileSourceInfo(audio->GetFileInfo());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetPath(), audio_);
  // The probe gives seconds and the file info microseconds, so 2.5 becomes 2500000. The tolerance
  // of 1 absorbs rounding.
  EXPECT_NEAR(file->GetAudioDuration(), StreamSeconds(probe, probe.Stream("audio")) * 1e6, 1.0);
  EXPECT_EQ(file->GetVideoDuration(), -1);
  EXPECT_EQ(file->GetDuration(), file->GetAudioDuration());  // the one stream's, until Java gives one
  EXPECT_EQ(file->GetStartTime(), 0);
  ExpectAudioAsProbed(audio->GetAudioInput(), probe);

  // Video only; and as an audio-and-video source, which keeps only its video.
  probe = media_test::Probe(video_);
  auto video = VideoMediaSource::CreateFromFile(video_);
  ASSERT_TRUE(video);
  EXPECT_EQ(video->GetMediaType(), 1);
  EXPECT_EQ(video->GetValidMediaType(), 1);
  const std::string vs = probe.Stream("video");
  EXPECT_EQ(video->GetVideoInput()->GetWidth(), probe.Int(vs + "width"));
  EXPECT_EQ(video->GetVideoInput()->GetHeight(), probe.Int(vs + "height"));
  file = AsFileSourceInfo(video->GetFileInfo());
  EXPECT_NEAR(file->GetVideoDuration(), StreamSeconds(probe, vs) * 1e6, 1.0);
  EXPECT_EQ(file->GetAudioDuration(), -1);
  EXPECT_EQ(file->GetDuration(), file->GetVideoDuration());
  auto av_of_video = AVMediaSource::CreateFromFile(video_);
  ASSERT_TRUE(av_of_video);
  EXPECT_EQ(av_of_video->GetMediaType(), 3);
  // Made for both streams but fed a file without audio: type 3, valid type 1.
  EXPECT_EQ(av_of_video->GetValidMediaType(), 1);

  // Both streams: the duration is the shorter one.
  probe = media_test::Probe(av_);
  auto av = AVMediaSource::CreateFromFile(av_);
  ASSERT_TRUE(av);
  EXPECT_EQ(av->GetValidMediaType(), 3);
  file = AsFileSourceInfo(av->GetFileInfo());
  const double va = StreamSeconds(probe, probe.Stream("video")) * 1e6;
  const double aa = StreamSeconds(probe, probe.Stream("audio")) * 1e6;
  EXPECT_NEAR(file->GetVideoDuration(), va, 1.0);
  EXPECT_NEAR(file->GetAudioDuration(), aa, 1.0);
  // The two streams seldom end at exactly the same time, so the expected length is computed and
  // not written as a constant.
  EXPECT_EQ(file->GetDuration(), std::min(file->GetVideoDuration(), file->GetAudioDuration()));
  ExpectAudioAsProbed(av->GetAudioInput(), probe);
  EXPECT_EQ(av->GetVideoInput()->GetWidth(), 128);

  // Rotation reaches the capture input's orientation, clockwise as the demuxer gives it.
  probe = media_test::Probe(rotated_);
  const std::string rkey = probe.Stream("video") + "side_data_list.side_data.0.rotation";
  ASSERT_TRUE(probe.Has(rkey));
  auto rotated = VideoMediaSource::CreateFromFile(rotated_);
  ASSERT_TRUE(rotated);
  TextureOrientation o = rotated->GetVideoInput()->GetTextureInfo()->GetOrientation();
  // The probe counts the angle the other way round, so it is negated and brought into 0 to 359. A
  // value of 90 becomes -90 and then 270, while -90 becomes 90. Adding 360 is needed because the
  // C++ remainder keeps the minus sign.
  EXPECT_EQ(o.rotation, ((-probe.Int(rkey)) % 360 + 360) % 360);
  EXPECT_FALSE(o.h_flip);
  EXPECT_FALSE(o.v_flip);

  // Files that cannot be opened give nothing.
  EXPECT_FALSE(AudioMediaSource::CreateFromFile(dir_->File("missing.m4a")));
  EXPECT_FALSE(AVMediaSource::CreateFromFile(""));
  EXPECT_FALSE(ProbeMediaFile(dir_->File("missing.m4a")));
}

TEST_F(RecordSourceFiles, TheSourceIdReachesEveryPartAndFreezesTheInputs) {
  auto media = AVMediaSource::CreateFromFile(av_);
  ASSERT_TRUE(media);
  // The true given here for fixed tempo must show up in the source and in both of its settings.
  RecordAVSource source(media, MakeVideoItem(media), true);
  EXPECT_EQ(source.GetState(), 0);
  EXPECT_TRUE(source.IsFixedTempo());
  EXPECT_TRUE(source.GetAudioSettings()->IsFixedTempo());
  EXPECT_TRUE(source.GetVideoSettings()->IsFixedTempo());
  EXPECT_FALSE(source.HasSourceId());
  ASSERT_TRUE(source.GetVideoItem()->IsKindOf(StickerManagerModel::ClassTypeId()));
  // Compares pointers: the settings found through the item must be the same object that the source
  // keeps, not an equal copy.
  EXPECT_EQ(VideoSourceSettings::FromItem(source.GetVideoItem()), source.GetVideoSettings());
  EXPECT_EQ(source.GetVideoSettings()->GetVideoInput(), media->GetVideoInput());

  // One call on the record source has to reach the file info, both inputs and both settings.
  source.SetSourceId(4);
  auto file = AsFileSourceInfo(media->GetFileInfo());
  EXPECT_EQ(source.GetSourceId(), 4);
  EXPECT_EQ(file->GetOwnerId(), 4);
  EXPECT_EQ(media->GetAudioInput()->GetOwnerId(), 4);
  EXPECT_EQ(media->GetVideoInput()->GetOwnerId(), 4);
  EXPECT_EQ(source.GetAudioSettings()->GetSourceId(), 4);
  EXPECT_EQ(source.GetVideoSettings()->GetSourceId(), 4);
  // With an owner id set the setter refuses, and the start time stays 0.
  EXPECT_FALSE(file->SetStartTime(1000));
  EXPECT_EQ(file->GetStartTime(), 0);

  // Live sources: the pushed-audio format, and a video source's item.
  RecordAudioSource live(AudioMediaSource::CreateFromInfo(2, 48000, 1), false);
  auto input = live.GetSettings()->GetAudioInput();
  ASSERT_TRUE(input);
  // IsKindOf returns void*, so the result may only be cast to the class whose id was asked for.
  auto audio_info = static_cast<AudioSourceInfo*>(input->IsKindOf(AudioSourceInfo::TypeId()));
  ASSERT_TRUE(audio_info);
  EXPECT_EQ(audio_info->GetChannels(), 2);
  EXPECT_EQ(audio_info->GetSampleRate(), 48000);
  EXPECT_EQ(audio_info->GetSampleFormat(), 1);
  // Live media has no file behind it, hence no file info.
  EXPECT_FALSE(live.GetMediaSource()->GetFileInfo());
  live.SetSourceId(7);
  EXPECT_EQ(live.GetSettings()->GetSourceId(), 7);

  auto camera = VideoMediaSource::CreateFromInfo(640, 480);
  RecordVideoSource video(camera, MakeVideoItem(camera), false);
  ASSERT_TRUE(video.GetSettings());
  video.SetSourceId(8);
  EXPECT_EQ(video.GetSettings()->GetSourceId(), 8);
  EXPECT_EQ(camera->GetVideoInput()->GetOwnerId(), 8);
  // A video source answers to its base type but not to its sibling, the audio-and-video type.
  EXPECT_TRUE(video.IsKindOf(RecordBaseSource::TypeId()));
  EXPECT_FALSE(video.IsKindOf(RecordAVSource::TypeId()));
}

}  // namespace
