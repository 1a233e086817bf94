/*
 * Checks the demuxer's stream information, packets, seeks and index queries against what ffprobe
 * reports for small media files generated for the run. The suite builds the files once into a
 * shared directory, and most tests open one of them through OpenDemuxer with a stream mask and an
 * output mode. Packets are then drained by ReadAll, or by NextVideoPts where just the landing
 * point of a seek matters. Tests that rewrite a file, or that depend on the duration cache being
 * empty, work in a directory of their own. Error and warning paths are checked through return
 * codes and by counting captured log lines.
 */
#include "decoder/demuxer/ffmpeg_demuxer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto/md5.h"
#include "decoder/media_packet.h"
#include "pxne_test_paths.h"
#include "tests/fixtures/media/media_fixture.h"

using namespace media_test;

namespace {

// Holds the media directory as a static, so the costly encodes run once per suite instead of once
// per test. Tests must treat the shared files as read-only, since a changed file would be seen by
// whichever test runs next.
class DemuxerTest : public ::testing::Test {
 protected:
  // The order matters: hevc.mov, the rotated files and two_video.mp4 are stream copies of files
  // made earlier in this list, so their sources must come first.
  static void SetUpTestSuite() {
    dir_ = new MediaDir();
    const std::string v = VideoSource(), a = AudioSource();
    // A key frame every 10 pictures and no B-frames: the seek and key frame tests index pictures
    // 0, 10 and 20 as group starts and rely on packet order being display order.
    Make("h264.mp4", v + " " + a + " -c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p -c:a aac -ac 2");
    Make("h264_bf.mp4", v + " -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p");
    // The group limit of 1000 is far above the clip's 30 pictures, so the whole file is one group
    // and the longest group equals the frame count.
    Make("one_gop.mp4", v + " -c:v libx264 -g 1000 -bf 0 -pix_fmt yuv420p");
    // With open-gop=1 the later key frames are CRA pictures, not IDR pictures; the next file
    // differs just in closing its groups. The HEVC seek test depends on that difference.
    Make("hevc_cra.mp4", v + " -c:v libx265 -x265-params keyint=10:min-keyint=10:open-gop=1:log-level=0 -tag:v hvc1");
    Make("hevc_idr.mp4", v + " -c:v libx265 -x265-params keyint=10:min-keyint=10:open-gop=0:log-level=0 -tag:v hvc1");
    Make("hevc.mov", "-i " + File("hevc_cra.mp4") + " -c copy -tag:v hvc1");
    Make("rot90.mov", "-i " + File("h264.mp4") + " -c copy -metadata:s:v:0 rotate=90");
    // An angle that is not a quarter turn, to exercise the rounding; the audio is dropped because
    // just the display matrix matters here.
    Make("rot100.mov", "-i " + File("h264.mp4") + " -c copy -an -metadata:s:v:0 rotate=100");
    Make("sar.mp4", v + " -vf setsar=3/2 -c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p");
    Make("mpeg4.mp4", v + " -c:v mpeg4 -g 10");
    Make("mjpeg.avi", v + " -c:v mjpeg");
    Make("anim.gif", VideoSource(64, 48, 10, 1.0));
    Make("image.png", VideoSource(64, 48, 1, 1.0) + " -frames:v 1");
    // Maps the same video twice and the audio once, which gives stream indexes 0 and 1 for video
    // and 2 for audio.
    Make("two_video.mp4", "-i " + File("h264.mp4") + " -map 0:v -map 0:v -map 0:a -c copy");
    Make("tone.aac", a + " -c:a aac -ac 2");
    Make("tone.m4a", a + " -c:a aac -ac 1");
    Make("tone.mp3", a + " -c:a libmp3lame -write_xing 0");
    Make("tone.wav", a + " -c:a pcm_s16le -ac 2");
    FILE* f = fopen(File("garbage.mp4").c_str(), "wb");
    // A fixed byte pattern rather than random data, so the failed open is the same on each run:
    // the first bytes are 7, 138 and 13 (269 & 0xff).
    for (int i = 0; i < 4096; ++i) fputc((i * 131 + 7) & 0xff, f);
    fclose(f);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static void Make(const std::string& name, const std::string& args) {
    // A failed ASSERT returns from Make alone, not from SetUpTestSuite: the remaining files are
    // still made, and tests using the absent one fail by themselves.
    ASSERT_FALSE(dir_->Make(name, args).empty()) << name;
  }
  static std::string File(const std::string& name) { return dir_->File(name); }

  // In the mask, 1 asks for video, 2 for audio and 8 for configuration packets. Mode 2 keeps
  // length-prefixed NAL units and mode 1 gives start codes. The mask is set before Open because
  // Open checks its streams against it: video asked of an audio file is refused.
  static std::unique_ptr<FFmpegDemuxer> OpenDemuxer(const std::string& name, int mask, int mode = 2) {
    auto d = std::make_unique<FFmpegDemuxer>();
    d->SetStreamMask(mask);
    d->SetOutputMode(mode);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // the caller gets the object even when the open failed.
    EXPECT_EQ(d->Open(File(name)), 0) << name;
    return d;
  }

  // Every packet to the end, each held by one shared pointer.
  static std::vector<std::shared_ptr<MediaPacket>> ReadAll(Demuxer* d) {
    // A null packet ends the loop after a clean end and after a read error alike; a test that
    // needs to tell them apart asks GetReadError.
    std::vector<std::shared_ptr<MediaPacket>> out;
    while (MediaPacket* p = d->ReadPacket()) out.push_back(MakeSharedFrame(p, false));
    return out;
  }

  static MediaDir* dir_;
};
MediaDir* DemuxerTest::dir_ = nullptr;

// Takes the length from DataSize, so zero bytes inside the payload are kept and compared.
std::string Bytes(const MediaPacket& p) { return std::string(reinterpret_cast<const char*>(p.Data()), p.DataSize()); }

// Translates ffprobe's names into the demuxer's numbers. The two standard-definition names share 2
// and both bt2020 variants share 6; any other text gives 0.
int32_t ColorSpaceCode(const std::string& c) {
  if (c == "bt709") return 1;
  if (c == "bt470bg" || c == "smpte170m") return 2;
  if (c == "bt2020nc" || c == "bt2020c") return 6;
  return 0;
}

int32_t ColorRangeCode(const std::string& c) { return c == "tv" ? 2 : c == "pc" ? 1 : 0; }

// The numbers match FFmpeg's own enumeration up to flt. The planar formats are one lower than
// there, because double has no place in this table. A name outside the table gives -1.
int32_t SampleFormatCode(const std::string& f) {
  static const std::map<std::string, int32_t> kCodes = {{"u8", 0},  {"s16", 1},  {"s32", 2},  {"flt", 3},
                                                        {"u8p", 4}, {"s16p", 5}, {"s32p", 6}, {"fltp", 7}};
  auto it = kCodes.find(f);
  return it == kCodes.end() ? -1 : it->second;
}

// The rotation rule applied to ffprobe's display-matrix angle.
int32_t ExpectedRotate(const ProbeResult& probe, const std::string& s) {
  const std::string key = s + "side_data_list.side_data.0.rotation";
  // A stream without a display matrix is upright.
  if (!probe.Has(key)) return 0;
  // The sign is turned and the result brought into 0..359, as % keeps the sign of a negative
  // operand: 90 becomes -90, then 270.
  int b = ((-probe.Int(key)) % 360 + 360) % 360;
  // Rounds to the nearest quarter turn: 260 / 90 + 0.5 is 3.39, cut to 3, giving 270. The last %
  // turns a rounded 360 into 0, as for 350.
  return (static_cast<int>(b / 90.0 + 0.5) * 90) % 360;
}

struct VideoCase {
  const char* file;
  int32_t codec;
  const char* name;
};

TEST_F(DemuxerTest, VideoStreamInformationMatchesFfprobe) {
  const VideoCase cases[] = {
      {"h264.mp4", 1, "h264"},  {"h264_bf.mp4", 1, "h264"}, {"hevc_cra.mp4", 4, "hevc"}, {"hevc.mov", 4, "hevc"}, {"rot90.mov", 1, "h264"},
      {"rot100.mov", 1, "h264"}, {"sar.mp4", 1, "h264"},    {"mpeg4.mp4", 2, "mpeg4"},   {"mjpeg.avi", 7, "mjpeg"},
  };
  for (const VideoCase& c : cases) {
    SCOPED_TRACE(c.file);
    auto d = OpenDemuxer(c.file, 1);
    ProbeResult probe = Probe(File(c.file));
    const std::string s = probe.Stream("video");
    const VideoStreamInfo v = d->GetStreamInfo().video;
    EXPECT_EQ(v.codecId, c.codec);
    EXPECT_STREQ(v.codecName, c.name);
    EXPECT_EQ(v.width, probe.Int(s + "width"));
    EXPECT_EQ(v.height, probe.Int(s + "height"));
    EXPECT_NEAR(v.frameRate, probe.Ratio(s + "avg_frame_rate"), 1e-4);
    // Not every container stores a duration per stream; the demuxer then reports the container's,
    // so the expectation changes with it. One microsecond of tolerance covers the decimal seconds
    // that ffprobe prints.
    if (probe.Has(s + "duration")) {
      EXPECT_NEAR(static_cast<double>(v.duration), probe.Num(s + "duration") * 1e6, 1.0);
    } else {
      EXPECT_NEAR(static_cast<double>(v.duration), probe.Num("format.duration") * 1e6, 1.0);
    }
    EXPECT_EQ(v.frameCount, static_cast<int64_t>(probe.Num(s + "nb_frames")));
    EXPECT_EQ(v.rotate, ExpectedRotate(probe, s));
    EXPECT_EQ(v.colorSpace, ColorSpaceCode(probe.Get(s + "color_space")));
    EXPECT_EQ(v.colorRange, ColorRangeCode(probe.Get(s + "color_range")));
    // The inverse of sample aspect ratio x width / height, 1.0 for square pixels.
    int sar_num = 0, sar_den = 1;
    // When the field is absent or not a ratio, sscanf leaves the defaults 0 and 1, which count as
    // square pixels below.
    sscanf(probe.Get(s + "sample_aspect_ratio").c_str(), "%d:%d", &sar_num, &sar_den);
    double sar = sar_den ? static_cast<double>(sar_num) / sar_den : 0;
    // For example, 3:2 samples in a 160x120 picture give 1 / (1.5 x 160 / 120) = 0.5. Square or
    // unknown samples give exactly 1.0, not the inverse of the picture's shape.
    double expected = (sar == 0 || sar == 1) ? 1.0 : 1.0 / (sar * v.width / v.height);
    EXPECT_NEAR(v.displayAspectRatio, expected, 1e-5);
  }
}

TEST_F(DemuxerTest, RotationsOfTheDisplayMatrix) {
  media_test::LogCapture log;
  EXPECT_EQ(OpenDemuxer("rot90.mov", 1)->GetStreamInfo().video.rotate, 270);
  // About 99.9 degrees is not a quarter turn: it is rounded to one, with a warning.
  EXPECT_EQ(OpenDemuxer("rot100.mov", 1)->GetStreamInfo().video.rotate, 270);
  // The capture covers both opens above, and an adjusted rot90 would log the same text. A count of
  // 1 therefore also shows that the exact quarter turn passes without a warning.
  EXPECT_EQ(log.Count("in video that can not support, adjust to (270)"), 1);
  EXPECT_EQ(OpenDemuxer("h264.mp4", 1)->GetStreamInfo().video.rotate, 0);
}

TEST_F(DemuxerTest, AudioStreamInformationMatchesFfprobe) {
  struct AudioCase {
    const char* file;
    int32_t codec;
    const char* name;
  };
  const AudioCase cases[] = {{"h264.mp4", 1001, "aac"}, {"tone.m4a", 1001, "aac"}, {"tone.aac", 1001, "aac"}, {"tone.mp3", 1004, "mp3"},
                             {"tone.wav", 1002, "pcm"}};
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.file);
    auto d = OpenDemuxer(c.file, 2);
    ProbeResult probe = Probe(File(c.file));
    const std::string s = probe.Stream("audio");
    const AudioStreamInfo a = d->GetStreamInfo().audio;
    EXPECT_EQ(a.codecId, c.codec);
    EXPECT_STREQ(a.codecName, c.name);
    EXPECT_EQ(a.sampleRate, static_cast<int32_t>(probe.Num(s + "sample_rate")));
    EXPECT_EQ(a.channel, probe.Int(s + "channels"));
    EXPECT_EQ(a.sampleFormat, SampleFormatCode(probe.Get(s + "sample_fmt")));
    const double duration = probe.Has(s + "duration") ? probe.Num(s + "duration") : probe.Num("format.duration");
    EXPECT_NEAR(static_cast<double>(a.duration), duration * 1e6, 1.0);
    EXPECT_EQ(a.frameCount, static_cast<int64_t>(probe.Num(s + "nb_frames")));
    // The profile is compared for AAC alone; the table's mp3 and pcm entries have no expected
    // value here.
    if (c.codec == 1001) {
      EXPECT_EQ(a.profile, 1);  // LC
    }
  }
}

TEST_F(DemuxerTest, ImageAndGifDurations) {
  media_test::LogCapture log;
  auto png = OpenDemuxer("image.png", 1);
  EXPECT_EQ(png->GetStreamInfo().video.codecId, 3);
  // A still picture has no playing time of its own to report, so the demuxer sets 30000 µs and
  // logs that it did.
  EXPECT_EQ(png->GetStreamInfo().video.duration, 30000);
  EXPECT_EQ(log.Count("fix image duration:"), 1);

  // A GIF's duration is the sum of its frame durations, its frame count their number.
  auto packets = ProbePackets(File("anim.gif"), 0);
  // Adds up ffprobe's packet durations, an independent route to the value the demuxer gets from
  // its own scan.
  int64_t sum = 0;
  for (const auto& p : packets) sum += p.duration_us;
  auto gif = OpenDemuxer("anim.gif", 1);
  EXPECT_EQ(gif->GetStreamInfo().video.codecId, 5);
  EXPECT_EQ(gif->GetStreamInfo().video.duration, sum);
  EXPECT_EQ(gif->GetStreamInfo().video.frameCount, static_cast<int64_t>(packets.size()));
  // The scan left the file at its start.
  auto read = ReadAll(gif.get());
  EXPECT_EQ(read.size(), packets.size() + 1);  // with the configuration packet
}

TEST_F(DemuxerTest, RewrittenGifIsScannedAgain) {
  // The file is overwritten below, so it must not be one of the suite's shared files.
  MediaDir own;
  const std::string path = own.Make("g.gif", VideoSource(32, 24, 10, 1.0));
  ASSERT_FALSE(path.empty());
  FFmpegDemuxer first;
  first.SetStreamMask(1);
  ASSERT_EQ(first.Open(path), 0);
  // This open has put the file's scan result into the process-wide cache; the second open must
  // notice that the file changed and not take it from there.
  const int64_t frames = first.GetStreamInfo().video.frameCount;
  // The same name, fewer frames.
  ASSERT_FALSE(own.Make("g.gif", VideoSource(32, 24, 10, 0.5)).empty());
  FFmpegDemuxer second;
  second.SetStreamMask(1);
  ASSERT_EQ(second.Open(path), 0);
  EXPECT_EQ(second.GetStreamInfo().video.frameCount, static_cast<int64_t>(ProbePackets(path, 0).size()));
  // Guards the test itself: if both versions had the same number of frames, the check above would
  // pass on a stale cache entry too.
  EXPECT_LT(second.GetStreamInfo().video.frameCount, frames);
}

TEST_F(DemuxerTest, AacScanOnlyWhenAllowed) {
  auto packets = ProbePackets(File("tone.aac"), 0);
  int64_t sum = 0;
  for (const auto& p : packets) sum += p.duration_us;
  ProbeResult probe = Probe(File("tone.aac"));

  MediaDir own;  // a copy of its own, so the cache of another test cannot answer
  const std::string path = own.Make("t.aac", "-i " + File("tone.aac") + " -c copy");
  // This open must come before the scanning one. Once a scan result is cached, an open without the
  // flag finds it, and the container's estimate could no longer be observed.
  FFmpegDemuxer plain;
  plain.SetStreamMask(2);
  ASSERT_EQ(plain.Open(path), 0);
  EXPECT_NEAR(static_cast<double>(plain.GetStreamInfo().audio.duration), probe.Num("format.duration") * 1e6, 1.0);

  FFmpegDemuxer scanning;
  // The flag takes effect during Open, so it has to be set first.
  scanning.scanAacDuration = true;
  scanning.SetStreamMask(2);
  ASSERT_EQ(scanning.Open(path), 0);
  EXPECT_EQ(scanning.GetStreamInfo().audio.duration, sum);
  // Once scanned, a plain open finds it too.
  FFmpegDemuxer again;
  // scanAacDuration stays false here, so the summed duration can come just from the cache filled
  // by the previous open.
  again.SetStreamMask(2);
  ASSERT_EQ(again.Open(path), 0);
  EXPECT_EQ(again.GetStreamInfo().audio.duration, sum);
  // The scan sought back: every packet is still there.
  EXPECT_EQ(ReadAll(&scanning).size(), packets.size() + 1);
}

TEST_F(DemuxerTest, ContainerDurationStandsInForAStreamsOwn) {
  MediaDir own;
  const std::string path = own.Make("v.mkv", "-i " + File("h264.mp4") + " -c copy");
  ASSERT_FALSE(path.empty());
  ProbeResult probe = Probe(path);
  // A precondition of the test: with a duration on the stream itself, the fallback would not be
  // exercised.
  ASSERT_EQ(probe.Get(probe.Stream("video") + "duration"), "N/A");
  media_test::LogCapture log;
  FFmpegDemuxer d;
  d.SetStreamMask(3);
  ASSERT_EQ(d.Open(path), 0);
  EXPECT_NEAR(static_cast<double>(d.GetStreamInfo().video.duration), probe.Num("format.duration") * 1e6, 1.0);
  EXPECT_NEAR(static_cast<double>(d.GetStreamInfo().audio.duration), probe.Num("format.duration") * 1e6, 1.0);
  // One line for the video stream and one for the audio stream.
  EXPECT_EQ(log.Count("using file dur"), 2);
}

TEST_F(DemuxerTest, PacketsMatchFfprobe) {
  auto d = OpenDemuxer("h264.mp4", 15);
  const auto video = ProbePackets(File("h264.mp4"), 0);
  const auto audio = ProbePackets(File("h264.mp4"), 1);
  // With -show_data, ffprobe also prints the extradata as a hex dump, which the configuration
  // packets are compared with.
  ProbeResult probe = Probe(File("h264.mp4"), "-show_data");
  auto packets = ReadAll(d.get());
  ASSERT_GE(packets.size(), 2u);
  // Configuration first: video, then audio, with the extradata and no times.
  EXPECT_EQ(packets[0]->type, 9);
  EXPECT_EQ(Bytes(*packets[0]), FromHexDump(probe.Get(probe.Stream("video") + "extradata")));
  EXPECT_EQ(packets[1]->type, 10);
  EXPECT_EQ(Bytes(*packets[1]), FromHexDump(probe.Get(probe.Stream("audio") + "extradata")));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(packets[i]->mPts, 0);
    EXPECT_EQ(packets[i]->mDts, 0);
    EXPECT_EQ(packets[i]->mDuration, 0);
  }
  // The streams are interleaved, so each keeps its own position. at() throws if the demuxer
  // delivers more packets than ffprobe listed, and the counts after the loop catch too few.
  size_t vi = 0, ai = 0;
  for (size_t i = 2; i < packets.size(); ++i) {
    const MediaPacket& p = *packets[i];
    const bool is_video = (p.type & 1) != 0;
    const ProbePacket& want = is_video ? video.at(vi++) : audio.at(ai++);
    // The type is a set of bits: 1 video, 2 audio, 4 key frame. A video key frame is thus 5 and an
    // audio packet marked as key is 6.
    EXPECT_EQ(p.type, (is_video ? 1 : 2) | (want.key ? 4 : 0)) << i;
    EXPECT_EQ(p.mPts, want.pts_us) << i;
    EXPECT_EQ(p.mDts, want.dts_us) << i;
    EXPECT_EQ(p.mDuration, want.duration_us) << i;
    EXPECT_EQ(Md5Hex(p.Data(), p.DataSize()), want.md5) << i;
    // 32 zero bytes behind every payload.
    for (int k = 0; k < 32; ++k) ASSERT_EQ(p.Data()[p.DataSize() + k], 0);
    if (is_video) {
      auto* vp = static_cast<const VideoPacket*>(&p);
      EXPECT_EQ(vp->codecId, 1);
      EXPECT_EQ(vp->nalFormat, 2);
    } else {
      EXPECT_EQ(static_cast<const AudioPacket*>(&p)->codecId, 1001);
    }
  }
  EXPECT_EQ(vi, video.size());
  EXPECT_EQ(ai, audio.size());
  // The counters start at -1 and hold the index of the last packet, not a total: after 30 packets
  // the value is 29. Configuration packets are not counted.
  EXPECT_EQ(d->GetVideoPacketCount(), static_cast<int32_t>(video.size()) - 1);
  EXPECT_EQ(d->GetAudioPacketCount(), static_cast<int32_t>(audio.size()) - 1);
}

TEST_F(DemuxerTest, StartCodeOutput) {
  // Mask 9 is video (1) plus configuration (8). Both objects read the same file, so packets at
  // equal positions differ just in NAL unit framing.
  auto stored = OpenDemuxer("h264.mp4", 9, 2);
  auto annexb = OpenDemuxer("h264.mp4", 9, 1);
  auto a = ReadAll(stored.get());
  auto b = ReadAll(annexb.get());
  ASSERT_EQ(a.size(), b.size());
  // The configuration: each parameter set of the record behind a 4-byte start code.
  const std::string config = Bytes(*b[0]);
  ASSERT_GE(config.size(), 8u);
  // The explicit length is needed because the literal contains zero bytes. The low five bits of
  // 0x67 are 7, a sequence parameter set; those of 0x68 are 8, a picture parameter set.
  EXPECT_EQ(config.substr(0, 5), std::string("\0\0\0\1\x67", 5));
  EXPECT_NE(config.find(std::string("\0\0\0\1\x68", 5)), std::string::npos);
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i]->type == 10) continue;  // audio configuration
    std::string expect = Bytes(*a[i]);
    // Walk the length prefixes and put start codes in their place.
    for (size_t n = 0; n + 4 <= expect.size();) {
      // The prefix is a 4-byte big-endian length. The casts to uint8_t keep bytes above 0x7f from
      // being sign-extended into the sum.
      uint32_t len = (uint8_t(expect[n]) << 24) | (uint8_t(expect[n + 1]) << 16) | (uint8_t(expect[n + 2]) << 8) |
                     uint8_t(expect[n + 3]);
      // A start code is as long as the prefix it replaces, so the string keeps its size and later
      // offsets stay valid: a 10-byte unit at 0 puts the next prefix at 14.
      expect.replace(n, 4, std::string("\0\0\0\1", 4));
      n += 4 + len;
    }
    EXPECT_EQ(Bytes(*b[i]), expect) << i;
    EXPECT_EQ(static_cast<VideoPacket*>(b[i].get())->nalFormat, 1);
    EXPECT_EQ(static_cast<VideoPacket*>(a[i].get())->nalFormat, 2);
  }
}

TEST_F(DemuxerTest, StreamMaskChoosesWhatIsDelivered) {
  // Nothing by default: the whole file is read and nothing comes out.
  FFmpegDemuxer none;
  // No mask was set, so even the configuration packets are held back.
  ASSERT_EQ(none.Open(File("h264.mp4")), 0);
  EXPECT_EQ(none.ReadPacket(), nullptr);
  // Configuration only.
  auto config = ReadAll(OpenDemuxer("h264.mp4", 8).get());
  ASSERT_EQ(config.size(), 2u);
  EXPECT_EQ(config[0]->type, 9);
  EXPECT_EQ(config[1]->type, 10);
  // Audio only, with its configuration.
  auto audio = ReadAll(OpenDemuxer("h264.mp4", 2 | 8).get());
  // The 2 extra packets are both configurations: the video's is sent too, although its pictures
  // were not asked for.
  EXPECT_EQ(audio.size(), ProbePackets(File("h264.mp4"), 1).size() + 2);
  for (size_t i = 2; i < audio.size(); ++i) EXPECT_TRUE(audio[i]->type & 2);
  // Configuration again after SetSendConfigFirst(true); none with false.
  auto d = OpenDemuxer("h264.mp4", 9);
  // Skips the configuration stage, so the first packet out is the key frame of type 5 (1 | 4).
  d->SetSendConfigFirst(false);
  MediaPacket* first = d->ReadPacket();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type, 5);
  // ReadPacket hands the packet to the caller, who must release it; here no shared pointer does
  // so.
  first->Release();
  // Resets the stage in the middle of the stream: the configuration comes out before the next data
  // packet, without a seek or a new open.
  d->SetSendConfigFirst(true);
  MediaPacket* again = d->ReadPacket();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->type, 9);
  again->Release();
}

// The pts of the next video data packet.
int64_t NextVideoPts(Demuxer* d) {
  while (MediaPacket* p = d->ReadPacket()) {
    // Releases the packet on each way out of the loop body, including the return, which reads the
    // pts before hold is destroyed.
    auto hold = MakeSharedFrame(p, false);
    if ((p->type & 1) && !(p->type & 8)) return p->mPts;
  }
  // -1 stands for the end of the packets, so this helper suits streams whose times do not go below
  // zero.
  return -1;
}

// Seek answers 0 when it leaves the read position alone, 1 when it moved and -1 when it failed.
// The next packet read shows where the file really stands.
TEST_F(DemuxerTest, SeekWithinAndAcrossGroupsOfPictures) {
  const auto packets = ProbePackets(File("h264.mp4"), 0);  // key frames every 10
  auto d = OpenDemuxer("h264.mp4", 1);
  d->SetSendConfigFirst(false);
  EXPECT_EQ(NextVideoPts(d.get()), packets[0].pts_us);
  EXPECT_EQ(NextVideoPts(d.get()), packets[1].pts_us);
  // Later in the same group: reading on gets there.
  EXPECT_EQ(d->Seek(packets[6].pts_us, true, false), 0);
  // The position did not move: after pictures 0 and 1 comes 2, and the caller reads on to picture
  // 6.
  EXPECT_EQ(NextVideoPts(d.get()), packets[2].pts_us);
  // Into the next group: back to its key frame, and the counter says where.
  EXPECT_EQ(d->Seek(packets[15].pts_us, true, false), 1);
  // 15 is the index of the picture asked for, while reading resumes at picture 10, the key frame
  // needed to decode it.
  EXPECT_EQ(d->GetVideoPacketCount(), 15);
  EXPECT_EQ(NextVideoPts(d.get()), packets[10].pts_us);
  // Beyond the end: to the last group.
  EXPECT_EQ(d->Seek(50000000, true, false), 1);
  EXPECT_EQ(NextVideoPts(d.get()), packets[20].pts_us);
  // Backwards to the start.
  EXPECT_EQ(d->Seek(0, true, false), 1);
  EXPECT_EQ(NextVideoPts(d.get()), packets[0].pts_us);

  media_test::LogCapture log;
  EXPECT_EQ(d->Seek(-1, true, false), -1);
  EXPECT_EQ(log.Count("failed to seek"), 1);
  auto audio_only = OpenDemuxer("tone.wav", 2);
  // The second argument selects the stream to seek on. This file has no video, so the seek fails
  // even for time 0, whereas the audio seek below succeeds.
  EXPECT_EQ(audio_only->Seek(0, true, false), -1);
  EXPECT_EQ(log.Count("stream index wrong. maybe not have 1 streams "), 1);
  EXPECT_EQ(audio_only->Seek(500000, false, false), 1);
}

TEST_F(DemuxerTest, HevcSeekLandsOnAnIdrPicture) {
  for (const char* name : {"hevc_cra.mp4", "hevc_idr.mp4"}) {
    SCOPED_TRACE(name);
    const auto packets = ProbePackets(File(name), 0);
    std::vector<int64_t> keys;
    for (const auto& p : packets) {
      if (p.key) keys.push_back(p.pts_us);
    }
    ASSERT_GE(keys.size(), 3u);
    auto d = OpenDemuxer(name, 1);
    d->SetSendConfigFirst(false);
    // One microsecond past the third key frame, so that a plain backward search would stop there.
    // Any step further back comes from the IDR check in the last argument.
    ASSERT_EQ(d->Seek(keys[2] + 1, true, true), 1);
    // Only the first picture is an IDR picture in an open-GOP stream: the seek steps back
    // into the group before; closed GOPs start with IDR pictures.
    const int64_t first = NextVideoPts(d.get());
    // The open-GOP file is expected one key frame earlier: pictures that follow a CRA picture in
    // decoding order but are shown before it may refer to the previous group.
    EXPECT_EQ(first, std::string(name) == "hevc_cra.mp4" ? keys[1] : keys[2]);
    // Nothing earlier than the first picture read comes out after it.
    for (int64_t pts; (pts = NextVideoPts(d.get())) >= 0;) EXPECT_GE(pts, first);
  }
}

TEST_F(DemuxerTest, KeyFrameAndGopQueries) {
  const auto packets = ProbePackets(File("h264.mp4"), 0);
  auto d = OpenDemuxer("h264.mp4", 1);
  // Step back by the range, then to the key frame at or before.
  EXPECT_EQ(d->GetKeyFramePts(packets[24].pts_us, 100000), packets[20].pts_us);
  // Taking 300 ms off picture 15 reaches back into the first group, hence key frame 0 and not 10.
  // With a range of 0, picture 12 simply gives its own group's key frame.
  EXPECT_EQ(d->GetKeyFramePts(packets[15].pts_us, 300000), packets[0].pts_us);
  EXPECT_EQ(d->GetKeyFramePts(packets[12].pts_us, 0), packets[10].pts_us);
  EXPECT_EQ(d->GetMaxGopSize(), 10);
  // One group spans the clip, so the answer is its 30 pictures.
  EXPECT_EQ(OpenDemuxer("one_gop.mp4", 1)->GetMaxGopSize(), 30);

  media_test::LogCapture log;
  auto audio_only = OpenDemuxer("tone.wav", 2);
  EXPECT_EQ(audio_only->GetKeyFramePts(0, 300000), -1);
  EXPECT_EQ(audio_only->GetMaxGopSize(), 0);
  EXPECT_EQ(audio_only->GetVideoDuration(), -1);
  EXPECT_EQ(log.Count("without init demuxer"), 2);
}

TEST_F(DemuxerTest, StreamInfoByIndex) {
  auto d = OpenDemuxer("two_video.mp4", 1);
  ASSERT_EQ(d->GetStreamCount(), 3);
  // Each query gets a fresh structure, so a filled flag cannot be left over from an earlier call.
  IndexedStreamInfo info;
  EXPECT_EQ(d->GetStreamInfoByIndex(d->GetVideoStreamIndex(), &info), 0);
  EXPECT_TRUE(info.videoFilled);
  EXPECT_EQ(info.video.width, 160);
  IndexedStreamInfo other;
  // The two video streams are copies of each other, so the test takes whichever one the demuxer
  // did not choose. A valid video stream that is not the chosen one gives -2, unlike an index out
  // of range, which gives -1.
  EXPECT_EQ(d->GetStreamInfoByIndex(d->GetVideoStreamIndex() == 0 ? 1 : 0, &other), -2);
  IndexedStreamInfo audio;
  // The mask asked for video alone, yet the audio stream can still be described: the mask governs
  // delivery, not these queries.
  EXPECT_EQ(d->GetStreamInfoByIndex(2, &audio), 0);
  EXPECT_TRUE(audio.audioFilled);
  EXPECT_EQ(audio.audio.codecId, 1001);
  // Indexes run from 0 to 2, so 3, equal to the stream count, is the first one refused.
  EXPECT_EQ(d->GetStreamInfoByIndex(3, &audio), -1);
}

TEST_F(DemuxerTest, ErrorsAndTheirMessages) {
  media_test::LogCapture log;
  FFmpegDemuxer d;
  EXPECT_EQ(d.ReadPacket(), nullptr);
  EXPECT_EQ(log.Count("widthout init"), 1);
  // The same object goes through several failed opens and then a good one, which shows that a
  // failure leaves it ready for another Open.
  EXPECT_EQ(d.Open(File("missing.mp4")), -10002003);
  EXPECT_EQ(log.Count("open file " + File("missing.mp4") + " failed!! ff ret"), 1);
  EXPECT_EQ(d.Open(File("garbage.mp4")), -10002003);
  EXPECT_EQ(d.OpenFirst({}), -10002003);
  EXPECT_EQ(d.GetStreamCount(), 0);

  ASSERT_EQ(d.Open(File("h264.mp4")), 0);
  // A second Open without Close is refused with a code of its own, even for the same path.
  EXPECT_EQ(d.Open(File("h264.mp4")), -10002002);
  EXPECT_EQ(log.Count("init mul times "), 1);
  d.Close();
  EXPECT_EQ(d.GetVideoStreamIndex(), -1);
  EXPECT_EQ(d.ReadPacket(), nullptr);
  // Opened again after Close.
  EXPECT_EQ(d.Open(File("h264.mp4")), 0);
  d.Close();

  // Video asked of a file without video.
  FFmpegDemuxer audio_only;
  audio_only.SetStreamMask(1);
  // The file itself opens, but the requested video is absent; this gives a different code from the
  // -10002003 of a file that cannot be opened.
  EXPECT_EQ(audio_only.Open(File("tone.wav")), -10002001);
  EXPECT_EQ(log.Count("check param failed w:0 h:0 codec:0 duration:0"), 1);
}

// Paths that are no regular files never reach FFmpeg, and a container that names one (here a
// concatenation list naming a FIFO) cannot make FFmpeg open it either. Should an open block, the
// test opens and closes the FIFO's writing end until the open returns, and fails.
TEST_F(DemuxerTest, OnlyRegularFilesAreOpened) {
  const std::string fifo = File("fifo.mp4");
  // Opening a FIFO for reading blocks until a writer appears, so a demuxer that passed this path
  // on would hang instead of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FILE* list = fopen(File("list.ffconcat").c_str(), "wb");
  ASSERT_TRUE(list);
  fputs("ffconcat version 1.0\nfile 'fifo.mp4'\nfile 'h264.mp4'\n", list);
  fclose(list);
  media_test::LogCapture log;
  for (const std::string& path : {fifo, dir_->path(), std::string("/dev/zero"), File("list.ffconcat"),
                                  std::string("pipe:0")}) {
    SCOPED_TRACE(path);
    FFmpegDemuxer d;
    // Runs on its own thread so that a blocked open can be noticed. The future from std::async
    // waits for its task when destroyed, so the loop below has to free the thread before the test
    // can leave this scope.
    auto opened = std::async(std::launch::async, [&] { return d.Open(path); });
    if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the open blocked";
      while (opened.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // With O_NONBLOCK, opening the writing end fails at once while nobody reads, hence the
        // check of fd. When a reader is waiting, the open releases it, and the close then gives it
        // end of file. Repeating this covers an open that comes back to the FIFO.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
      }
    }
    EXPECT_NE(opened.get(), 0);
    EXPECT_EQ(d.GetStreamCount(), 0);
    EXPECT_EQ(d.ReadPacket(), nullptr);
  }
  EXPECT_EQ(log.Count("open file " + fifo + " failed!! ff ret"), 1);
  EXPECT_EQ(log.Count("open file /dev/zero failed!! ff ret"), 1);
  // A regular file in the same list is still read.
  FFmpegDemuxer d;
  EXPECT_EQ(d.Open(File("h264.mp4")), 0);
}

// Reading to the end of a whole file is a clean end in every format; an index that points past
// the file's end, or media data cut short, is a read error once the packets run out.
TEST_F(DemuxerTest, ReadErrorTellsADamagedFileFromItsEnd) {
  // Releases packets as they come and returns their number, so a test can also see that something
  // was read before the end.
  auto read_all = [](FFmpegDemuxer* d) {
    int packets = 0;
    while (MediaPacket* p = d->ReadPacket()) {
      p->Release();
      ++packets;
    }
    return packets;
  };
  for (const char* name : {"h264.mp4", "h264_bf.mp4", "hevc_cra.mp4", "hevc.mov", "rot90.mov", "mpeg4.mp4",
                           "mjpeg.avi", "anim.gif", "two_video.mp4", "tone.aac", "tone.m4a", "tone.mp3", "tone.wav"}) {
    SCOPED_TRACE(name);
    // rfind from position 0 tests for a prefix. The tone files have no video, and asking them for
    // it would make Open fail, so they get mask 2 (audio) and the others 3 (both).
    const bool audio_only = std::string(name).rfind("tone", 0) == 0;
    auto d = OpenDemuxer(name, audio_only ? 2 : 3);
    ASSERT_TRUE(d);
    EXPECT_GT(read_all(d.get()), 0);
    EXPECT_EQ(0, d->GetReadError());
    // After a seek back, the end is again a clean one.
    d->Seek(0, d->GetStreamInfo().video.codecId != kVideoCodecUnknown, false);
    read_all(d.get());
    EXPECT_EQ(0, d->GetReadError());
  }
  // Starts at a failing value, so the assertion below cannot pass unless the script's status was
  // really stored.
  int status = -1;
  media_test::Run("/usr/bin/python3 '" PXNE_SOURCE_DIR "/tests/fixtures/media/mp4_break.py' past_end '" + File("h264.mp4") + "' '" +
          File("past_end.mp4") + "'",
      &status);
  ASSERT_EQ(0, status);
  // The index first, then the media data cut at two thirds.
  Make("fast.mp4", "-i " + File("h264.mp4") + " -c copy -movflags +faststart");
  const std::string bytes = base_test::ReadBytes(File("fast.mp4"));
  // The cut removes the tail of the file. With the index behind the media data it would be lost,
  // and the open would fail before any packet could be read.
  ASSERT_LT(bytes.find("moov"), bytes.find("mdat"));
  ASSERT_TRUE(base_test::WriteBytes(File("cut.mp4"), bytes.substr(0, bytes.size() * 2 / 3)));
  for (const char* name : {"past_end.mp4", "cut.mp4"}) {
    SCOPED_TRACE(name);
    auto d = OpenDemuxer(name, 3);
    ASSERT_TRUE(d);
    // Packets before the damage still come out; the error is reported once reading stops, which is
    // why GetReadError is asked last.
    EXPECT_GT(read_all(d.get()), 0);
    EXPECT_EQ(kDemuxErrorRead, d->GetReadError());
  }
}

}  // namespace
