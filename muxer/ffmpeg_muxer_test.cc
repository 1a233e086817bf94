/*
 * Drives FFmpegMuxer with real encoded packets and judges the finished files from outside, by
 * probing, decoding and looking at the order of their boxes. The fixture encodes one clip at suite
 * start and splits it into packets that the tests share. A typical test opens a muxer on a path of
 * its own, feeds packets in the order it wants to try, closes and probes the result. That order
 * matters: the header goes out with the first packet written and takes the codec configurations
 * (types 8 and up) known by then. The failure tests check the returned codes instead.
 */
#include "muxer/ffmpeg_muxer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_test_util.h"

namespace {

using media_test::Probe;
using media_test::StreamOf;
using media_test::Str;

// One fixture file per process: 2 s of 160x120 H.264 (GOP 30, no B-frames) and AAC.
class MuxerFixture : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the suite's first test. 2 s at 30 fps give 60 pictures,
  // with a key frame at least every 30.
  static void SetUpTestSuite() {
    dir_ = new media_test::TempDir;
    source_ = dir_->File("source.mp4");
    ASSERT_TRUE(media_test::Ffmpeg(
        "-f lavfi -i testsrc=size=160x120:rate=30 -f lavfi -i sine=frequency=1000:sample_rate=44100 -t 2 "
        "-c:v libx264 -g 30 -bf 0 -pix_fmt yuv420p -c:a aac -ac 2",
        source_));
    packets_ = new media_test::FilePackets;
    ASSERT_TRUE(media_test::ReadFilePackets(source_, packets_));
  }
  static void TearDownTestSuite() {
    delete packets_;
    delete dir_;
  }

  // The values match the source clip, since the muxer copies them into the stream parameters
  // without comparing them with the packets. sample_format does not pick the codec here:
  // AudioCodecId looks at it only for the PCM codes 1002 and 1003.
  static MuxerConfig AvConfig(const std::string& path) {
    MuxerConfig c;
    c.path = path;
    c.has_video = true;
    c.video_codec = 1;
    c.width = 160;
    c.height = 120;
    c.has_audio = true;
    c.audio_codec = 1001;
    c.channels = 2;
    c.sample_rate = 44100;
    c.sample_format = 1;
    return c;
  }
  // Every packet in file order by time, configurations first.
  static void WriteAll(FFmpegMuxer* m, bool audio = true) {
    std::vector<MediaPacket*> all(packets_->video.begin(), packets_->video.end());
    if (audio) all.insert(all.end(), packets_->audio.begin(), packets_->audio.end());
    std::stable_sort(all.begin(), all.end(), [](MediaPacket* a, MediaPacket* b) {
      // Type 9 is the video configuration and 10 the audio one; both go first whatever their time.
      // The sort is stable, so at equal mDts video stays ahead of audio, as it was inserted.
      const bool ca = a->type >= 8, cb = b->type >= 8;
      if (ca != cb) return ca;
      return a->mDts < b->mDts;
    });
    // A failed ASSERT leaves this helper only; the calling test goes on with its next line.
    for (MediaPacket* p : all) ASSERT_EQ(m->WritePacket(p), 0);
  }

  static media_test::TempDir* dir_;
  static std::string source_;
  // Shared across the suite, and the muxer writes into these packets: WriteAsAudio sets mDuration
  // to 0, and Close with an end time changes that of the held picture. A duration read from here
  // may thus come from an earlier test.
  static media_test::FilePackets* packets_;
};
media_test::TempDir* MuxerFixture::dir_ = nullptr;
std::string MuxerFixture::source_;
media_test::FilePackets* MuxerFixture::packets_ = nullptr;

TEST_F(MuxerFixture, RecordingFileHasItsStreamsTagsRotationAndIndexInFront) {
  const std::string out = dir_->File("a/b/out.mp4");  // neither directory exists yet
  FFmpegMuxer m;
  MuxerConfig c = AvConfig(out);
  c.rotation = 90;
  ASSERT_EQ(m.Open(c), 0);
  WriteAll(&m);
  ASSERT_EQ(m.Close(0), 0);
  EXPECT_EQ(m.Close(0), 0);  // a second close does nothing

  struct stat st;
  ASSERT_EQ(stat(dir_->File("a/b").c_str(), &st), 0);
  // The umask may take bits away from the 0755 the muxer asks for, but no bit beyond it may be
  // set: 0750 passes, 0775 fails.
  EXPECT_EQ(st.st_mode & 0777 & ~0755, 0u);
  rapidjson::Document doc;
  ASSERT_TRUE(Probe(out, &doc));
  const auto* v = StreamOf(doc, "video");
  const auto* a = StreamOf(doc, "audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(Str(*v, "codec_name"), "h264");
  EXPECT_EQ((*v)["width"].GetInt(), 160);
  EXPECT_EQ(Str(*a, "codec_name"), "aac");
  EXPECT_EQ((*a)["channels"].GetInt(), 2);
  EXPECT_EQ((*a)["sample_rate"].GetString(), std::string("44100"));
  // One entry of the video list is the configuration, which goes into the stream's extradata and
  // is no frame.
  EXPECT_EQ(std::stoi(Str(*v, "nb_frames")), static_cast<int>(packets_->video.size()) - 1);
  const auto& tags = doc["format"]["tags"];
  EXPECT_EQ(Str(tags, "artist"), "vantor-clipra");
  EXPECT_EQ(Str(tags, "major_brand"), "isom");
  EXPECT_FALSE(Str(tags, "creation_time").empty());
  bool rotated = false;
  if (v->HasMember("side_data_list")) {
    for (auto& sd : (*v)["side_data_list"].GetArray()) {
      // ffprobe gives the matrix's counter-clockwise turn: a picture shown turned clockwise by
      // 90 degrees, as a phone held upright records it.
      if (sd.HasMember("rotation")) rotated = sd["rotation"].GetInt() == -90;
    }
  }
  EXPECT_TRUE(rotated);
  auto boxes = media_test::TopLevelBoxes(out);
  // fast_start is on by default, so the index has to stand before the media data.
  auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
  EXPECT_LT(moov, mdat);
  EXPECT_EQ(media_test::DecodeErrors(out), "");
}

TEST_F(MuxerFixture, ContainerBySuffixIsCaseSensitive) {
  // The last three characters are compared as they are: MOV in capitals and a.m match neither
  // suffix and fall back to mp4. The brand is checked as a prefix, so 3gp passes whatever follows
  // it; QuickTime's is padded with two spaces to four characters.
  struct Case {
    const char* name;
    const char* brand;
  } cases[] = {{"clip.mp4", "isom"}, {"clip.MOV", "isom"}, {"clip.mov", "qt  "}, {"x.3gp", "3gp"}, {"a.m", "isom"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_->File(c.name);
    FFmpegMuxer m;
    ASSERT_EQ(m.Open(AvConfig(out)), 0);
    WriteAll(&m);
    ASSERT_EQ(m.Close(0), 0);
    rapidjson::Document doc;
    ASSERT_TRUE(Probe(out, &doc));
    EXPECT_EQ(Str(doc["format"]["tags"], "major_brand").substr(0, strlen(c.brand)), c.brand);
  }
  EXPECT_EQ(FFmpegMuxer::FormatNameForPath("clip.MOV"), "mp4");
  // Four characters make the shortest path whose tail is looked at, and no dot is asked for.
  EXPECT_EQ(FFmpegMuxer::FormatNameForPath("xmov"), "mov");
}

TEST_F(MuxerFixture, CreationTimeCarriesTheZonesTrueOffset) {
  const std::string text = FFmpegMuxer::CreationTimeText();
  // 8 date digits, the T, 8 characters of time and 6 of offset make 23, so the offset starts at
  // index 17.
  ASSERT_EQ(text.size(), 23u) << text;
  EXPECT_EQ(text[8], 'T');
  struct tm local;
  time_t now = time(nullptr);
  localtime_r(&now, &local);
  char offset[16];
  const int minutes = static_cast<int>(local.tm_gmtoff / 60);
  // The sign is taken before the division, as -30 minutes would give 0 hours and lose it; -210
  // minutes give -03:30. The time of day is not compared, since the clock may move on between the
  // two calls.
  snprintf(offset, sizeof(offset), "%c%02d:%02d", minutes < 0 ? '-' : '+', abs(minutes) / 60, abs(minutes) % 60);
  EXPECT_EQ(text.substr(17), offset);
}

// The pictures wait in pending_ until the type 10 packet; ReplayPending then sends them through
// WritePacket again in arrival order. The header is thus written only once both configurations are
// in.
TEST_F(MuxerFixture, VideoWaitsForTheAudioConfigurationAndKeepsItsOrder) {
  const std::string out = dir_->File("held.mp4");
  FFmpegMuxer m;
  ASSERT_EQ(m.Open(AvConfig(out)), 0);
  // All video first (it waits), then the audio configuration releases it.
  for (MediaPacket* p : packets_->video) ASSERT_EQ(m.WritePacket(p), 0);
  for (MediaPacket* p : packets_->audio) ASSERT_EQ(m.WritePacket(p), 0);
  ASSERT_EQ(m.Close(0), 0);
  rapidjson::Document doc;
  ASSERT_TRUE(Probe(out, &doc, "-show_packets -select_streams v"));
  std::vector<double> pts;
  for (auto& p : doc["packets"].GetArray()) pts.push_back(std::stod(Str(p, "pts_time")));
  EXPECT_EQ(pts.size(), packets_->video.size() - 1);
  // The source has no B-frames, so the order of writing is also the order of showing.
  EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end()));
  EXPECT_EQ(media_test::DecodeErrors(out), "");
}

TEST_F(MuxerFixture, TheLastVideoPacketEndsAtTheCloseTime) {
  const std::string out = dir_->File("cut.mp4");
  FFmpegMuxer m;
  MuxerConfig c = AvConfig(out);
  // Without audio no picture waits for a configuration, and the last one is still in held_video_
  // when Close comes.
  c.has_audio = false;
  ASSERT_EQ(m.Open(c), 0);
  WriteAll(&m, false);
  const int64_t last_pts = packets_->video.back()->mPts;
  // Close stretches the held picture up to the end time: 100000 µs, so 0.1 s instead of the clip's
  // frame time of 1/30 s.
  ASSERT_EQ(m.Close(last_pts + 100000), 0);
  rapidjson::Document doc;
  ASSERT_TRUE(Probe(out, &doc, "-show_packets"));
  const auto& pk = doc["packets"].GetArray();
  const auto& last = pk[pk.Size() - 1];
  EXPECT_NEAR(std::stod(Str(last, "duration_time")), 0.1, 0.001);
}

// Sound pushed ahead of the pictures waits for them: a file closed at its pictures' end holds no
// audio past that end but the last AAC frame that starts before it.
TEST_F(MuxerFixture, AudioAheadOfTheVideoEndsWithIt) {
  const std::string out = dir_->File("audio_ahead.mp4");
  FFmpegMuxer m;
  ASSERT_EQ(m.Open(AvConfig(out)), 0);
  // The first value is only a sort key for the order of the calls; the packets keep their own
  // times. INT64_MIN puts the configurations first.
  std::vector<std::pair<int64_t, MediaPacket*>> all;
  int64_t end = 0;
  for (MediaPacket* p : packets_->video) {
    if (p->type >= 8) {
      all.push_back({INT64_MIN, p});
    } else if (p->mPts < 1000000) {
      all.push_back({p->mDts, p});
      // The pictures stop before 1 s, so end comes to about 1 s while audio is taken up to 1.5 s.
      end = std::max(end, p->mPts + p->mDuration);
    }
  }
  // Half a second ahead of the pictures, as PCM pushed faster than the pictures are coded.
  for (MediaPacket* p : packets_->audio) {
    if (p->type >= 8) all.push_back({INT64_MIN, p});
    else if (p->mPts < 1500000) all.push_back({p->mDts - 500000, p});
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, p] : all) ASSERT_EQ(m.WritePacket(p), 0);
  // Queued audio that starts at or after end is released here without being written.
  ASSERT_EQ(m.Close(end), 0);
  rapidjson::Document doc;
  ASSERT_TRUE(Probe(out, &doc, "-show_packets -select_streams a"));
  double audio_end = 0;
  for (const auto& pk : doc["packets"].GetArray()) {
    audio_end = std::max(audio_end, std::stod(Str(pk, "pts_time")) + std::stod(Str(pk, "duration_time")));
  }
  // The lower bound catches the opposite mistake, audio from before the end being dropped too.
  EXPECT_GT(audio_end, end / 1e6 - 0.05);
  // 1024 samples last 23.2 ms, so a frame that starts just before an end at 1 s may run to about
  // 1.023 s; 1 ms is left for rounding.
  EXPECT_LE(audio_end, end / 1e6 + 1024 / 44100.0 + 0.001);
}

// A part of one picture: the picture is still held, its audio queued behind it, when the file
// closes. Both reach the file.
TEST_F(MuxerFixture, ALonePictureHeldAtCloseIsWritten) {
  const std::string out = dir_->File("lone.mp4");
  FFmpegMuxer m;
  ASSERT_EQ(m.Open(AvConfig(out)), 0);
  // The video configuration and the first picture; the audio configuration and five packets.
  std::vector<MediaPacket*> video, audio;
  for (MediaPacket* p : packets_->video) {
    // While the list is empty only a configuration is taken, afterwards only data packets, so
    // index 0 holds the configuration.
    if ((p->type >= 8) == video.empty()) video.push_back(p);
    if (video.size() == 2) break;
  }
  for (MediaPacket* p : packets_->audio) {
    if ((p->type >= 8) == audio.empty()) audio.push_back(p);
    if (audio.size() == 6) break;
  }
  ASSERT_EQ(video.size(), 2u);
  ASSERT_EQ(audio.size(), 6u);
  ASSERT_EQ(m.WritePacket(video[0]), 0);
  // The audio configuration comes before the picture, so the picture goes to held_video_ and not
  // to pending_. No second picture follows to push it out or to let the queued audio through;
  // Close does both.
  ASSERT_EQ(m.WritePacket(audio[0]), 0);
  ASSERT_EQ(m.WritePacket(video[1]), 0);
  for (size_t i = 1; i < audio.size(); ++i) ASSERT_EQ(m.WritePacket(audio[i]), 0);
  ASSERT_EQ(m.Close(0), 0);
  rapidjson::Document doc;
  ASSERT_TRUE(Probe(out, &doc, "-count_packets"));
  const rapidjson::Value* v = StreamOf(doc, "video");
  const rapidjson::Value* a = StreamOf(doc, "audio");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Str(*v, "nb_read_packets"), "1");
  // An end time of 0 sets no limit, so Close drops none of the five.
  EXPECT_EQ(Str(*a, "nb_read_packets"), "5");
  EXPECT_EQ(media_test::DecodeErrors(out), "");
}

TEST_F(MuxerFixture, VideoOnlyFilesTakeAudioAtOnceAndTagsFollowTheContainer) {
  // HEVC is tagged hvc1 in MP4 but not in MOV.
  const std::string hevc = dir_->File("hevc.mp4");
  ASSERT_TRUE(media_test::Ffmpeg("-f lavfi -i testsrc=size=128x96:rate=10 -t 1 -c:v libx265 -x265-params log-level=none", hevc));
  media_test::FilePackets hp;
  ASSERT_TRUE(media_test::ReadFilePackets(hevc, &hp));
  for (const char* name : {"h.mp4", "h.mov"}) {
    FFmpegMuxer m;
    MuxerConfig c;
    c.path = dir_->File(name);
    c.has_video = true;
    c.video_codec = 4;
    c.width = 128;
    c.height = 96;
    ASSERT_EQ(m.Open(c), 0);
    for (MediaPacket* p : hp.video) ASSERT_EQ(m.WritePacket(p), 0);
    ASSERT_EQ(m.Close(0), 0);
    rapidjson::Document doc;
    ASSERT_TRUE(Probe(c.path, &doc));
    const std::string tag = Str(*StreamOf(doc, "video"), "codec_tag_string");
    if (std::string(name) == "h.mp4") {
      EXPECT_EQ(tag, "hvc1");
    } else {
      // For MOV the muxer leaves codec_tag at 0, and libavformat chooses the tag itself.
      EXPECT_NE(tag, "hvc1");
    }
    EXPECT_EQ(media_test::DecodeErrors(c.path), "");
  }
  // MP3 in MP4 is written with the standard entry; an audio-only file writes audio at once.
  const std::string mp3 = dir_->File("tone.mp3");
  ASSERT_TRUE(media_test::Ffmpeg("-f lavfi -i sine=frequency=500:sample_rate=44100 -t 1 -c:a libmp3lame", mp3));
  media_test::FilePackets ap;
  ASSERT_TRUE(media_test::ReadFilePackets(mp3, &ap));
  FFmpegMuxer m;
  MuxerConfig c;
  c.path = dir_->File("mp3.mp4");
  c.has_audio = true;
  c.audio_codec = 1004;
  c.channels = 1;
  c.sample_rate = 44100;
  c.sample_format = 1;
  ASSERT_EQ(m.Open(c), 0);
  // These packets skip both pending_ and audio_queue_. Close reports a missing audio configuration
  // only when video waited for it, so it returns 0 here even if none was among the packets.
  for (MediaPacket* p : ap.audio) ASSERT_EQ(m.WritePacket(p), 0);
  ASSERT_EQ(m.Close(0), 0);
  rapidjson::Document doc;
  ASSERT_TRUE(Probe(c.path, &doc));
  EXPECT_EQ(Str(*StreamOf(doc, "audio"), "codec_name"), "mp3");
  EXPECT_EQ(Str(*StreamOf(doc, "audio"), "codec_tag_string"), "mp4a");
  EXPECT_EQ(media_test::DecodeErrors(c.path), "");
}

TEST_F(MuxerFixture, RefusalsAndFailuresAreReported) {
  struct Case {
    const char* what;
    MuxerConfig config;
    int32_t code;
  };
  // The cases without a size or channels open the file first and are then refused at the stream;
  // the other three fail before an output is opened.
  std::vector<Case> cases;
  cases.push_back({"no path", MuxerConfig{}, kMuxErrParam});
  MuxerConfig small = AvConfig(dir_->File("small.mp4"));
  small.width = 0;
  cases.push_back({"no size", small, kMuxErrParam});
  MuxerConfig mono = AvConfig(dir_->File("mono.mp4"));
  mono.channels = 0;
  cases.push_back({"no channels", mono, kMuxErrParam});
  base_test::WriteBytes(dir_->File("plain"), "x");
  // plain is a regular file, so mkdir of plain/sub fails and MakeParentDirectories gives up.
  cases.push_back({"directory under a file", AvConfig(dir_->File("plain/sub/x.mp4")), -1});
  cases.push_back({"unwritable", AvConfig("/proc/pxne_no_such/x.mp4"), -1});
  for (const Case& c : cases) {
    FFmpegMuxer m;
    EXPECT_EQ(m.Open(c.config), c.code) << c.what;
    m.Close(0);
  }
  FFmpegMuxer closed;
  // opened_ is checked before the packet is looked at, so a muxer that was never opened answers
  // -1.
  EXPECT_EQ(closed.WritePacket(packets_->video[1]), -1);
}

// A configuration whose audio never arrives must not end as a silent success, nor take the video
// waiting for it along: the file closes with every picture that came, the first one alone too.
TEST_F(MuxerFixture, MissingAudioConfigurationIsReportedAtCloseAndTheVideoKept) {
  for (const size_t pictures : {packets_->video.size() - 1, size_t{1}}) {
    SCOPED_TRACE(pictures);
    const std::string out = dir_->File("noaudio" + std::to_string(pictures) + ".mp4");
    FFmpegMuxer m;
    ASSERT_EQ(m.Open(AvConfig(out)), 0);
    ASSERT_GE(packets_->video[0]->type, 8);
    // Index 0 is the configuration, hence <=: with pictures = 1 the packets 0 and 1 go in. The
    // calls return 0 because the pictures only wait in pending_.
    for (size_t i = 0; i <= pictures; ++i) ASSERT_EQ(m.WritePacket(packets_->video[i]), 0);
    // Close replays the waiting pictures while the muxer still takes packets. A lone one ends up
    // in held_video_ and is written from there.
    EXPECT_EQ(m.Close(0), kMuxErrStream);
    rapidjson::Document doc;
    ASSERT_TRUE(Probe(out, &doc, "-count_packets")) << base_test::Run("ffprobe -v error '" + out + "' 2>&1");
    const rapidjson::Value* v = StreamOf(doc, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(Str(*v, "nb_read_packets"), std::to_string(pictures));
    EXPECT_EQ(media_test::DecodeErrors(out), "");
  }
}

// That report is kept for a file finished whole: when the video waiting for the audio cannot be
// written either, the close gives the write's failure.
TEST_F(MuxerFixture, MissingAudioOnAFullDiskIsAFailedFile) {
  FFmpegMuxer m;
  MuxerConfig c = AvConfig(dir_->File("noaudio_full.mp4"));
  c.fast_start = false;
  base_test::FileSizeLimit full(4096);
  ASSERT_EQ(m.Open(c), 0);
  // No audio configuration comes, so these calls only collect pictures and return 0; the first
  // write happens inside Close.
  for (MediaPacket* p : packets_->video) ASSERT_EQ(m.WritePacket(p), 0);
  const int32_t closed = m.Close(0);
  // Which code comes depends on where the IO error shows up first. kMuxErrStream would be wrong,
  // as Close sets it only when the result is still 0.
  EXPECT_TRUE(closed == kMuxErrWrite || closed == kMuxErrHeader || closed == kMuxErrTrailer) << closed;
}

TEST_F(MuxerFixture, AFullDiskIsAFailedWrite) {
  FFmpegMuxer m;
  MuxerConfig c = AvConfig(dir_->File("full.mp4"));
  c.fast_start = false;
  base_test::FileSizeLimit full(4096);
  ASSERT_EQ(m.Open(c), 0);
  int32_t worst = 0;
  std::vector<MediaPacket*> all(packets_->video.begin(), packets_->video.end());
  all.insert(all.end(), packets_->audio.begin(), packets_->audio.end());
  for (int round = 0; round < 20 && worst == 0; ++round) {
    // The codes are negative, so min keeps a failure over any later 0, and the outer loop ends
    // after the round that had one.
    for (MediaPacket* p : all) worst = std::min(worst, m.WritePacket(p));
  }
  const int32_t closed = m.Close(0);
  // The IO buffers, so a write may seem to succeed and its error show only in Close; a failure in
  // either place counts.
  EXPECT_TRUE(worst == kMuxErrWrite || worst == kMuxErrHeader || closed == kMuxErrTrailer)
      << worst << " " << closed;
}

// An output that is there and is no regular file is refused before it is opened (a FIFO without
// a reader would block the open for good); a link to a regular file and a new path are written,
// and only the new one counts as made by the muxer.
TEST_F(MuxerFixture, OutputsThatAreNoRegularFileAreRefused) {
  const std::string fifo = dir_->File("fifo.mp4");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string directory = dir_->File("directory.mp4");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  const std::string to_fifo = dir_->File("to_fifo.mp4");
  ASSERT_EQ(symlink(fifo.c_str(), to_fifo.c_str()), 0);
  for (const std::string& path : {fifo, directory, to_fifo}) {
    FFmpegMuxer m;
    // The muxer checks with stat, which follows links, so the link to the FIFO is refused like the
    // FIFO itself.
    EXPECT_EQ(m.Open(AvConfig(path)), kMuxErrIo) << path;
    EXPECT_FALSE(m.CreatedOutput());
    m.Close(0);
  }
  struct stat st;
  // lstat looks at the path itself: the refusal must leave the FIFO in place, neither removed nor
  // replaced by a file.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  const std::string fresh = dir_->File("fresh.mp4");
  const std::string old = dir_->File("old.mp4");
  ASSERT_TRUE(base_test::WriteBytes(old, "old"));
  const std::string to_old = dir_->File("to_old.mp4");
  ASSERT_EQ(symlink(old.c_str(), to_old.c_str()), 0);
  for (const auto& [path, made] : {std::make_pair(fresh, true), std::make_pair(to_old, false)}) {
    FFmpegMuxer m;
    ASSERT_EQ(m.Open(AvConfig(path)), 0) << path;
    // The target of to_old was there before the Open, so the muxer does not claim it, though it
    // overwrites its content.
    EXPECT_EQ(m.CreatedOutput(), made) << path;
    WriteAll(&m);
    EXPECT_EQ(m.Close(0), 0);
    EXPECT_EQ(media_test::DecodeErrors(path), "") << path;
  }
}

TEST_F(MuxerFixture, ObserversSeeEveryByteAndSeek) {
  const std::string out = dir_->File("observed.mp4");
  // Both counters are declared before the muxer and so outlive it; its destructor may still flush
  // through the observers that refer to them.
  int64_t written = 0;
  int seeks = 0;
  FFmpegMuxer m;
  // Set before Open, because the IO is wrapped there only if a write observer is present.
  m.SetObservers([&](const uint8_t*, int32_t size) { written += size; }, [&](int64_t, int32_t) { ++seeks; });
  ASSERT_EQ(m.Open(AvConfig(out)), 0);
  WriteAll(&m);
  ASSERT_EQ(m.Close(0), 0);
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // Not an equality: bytes written again after a seek back count twice, while the file holds them
  // once.
  EXPECT_GE(written, st.st_size);
  EXPECT_GT(seeks, 0);
  EXPECT_EQ(media_test::DecodeErrors(out), "");
}

}  // namespace
