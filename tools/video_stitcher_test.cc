/*
 * Encodes short clips, joins them with VideoStitcher::Stitch and judges the result from outside:
 * by return code, by the packet times ffprobe lists, by what ffmpeg says on decoding, and by raw
 * bytes. Part makes clips that share their encoder settings, so they fit together unless a test
 * changes one on purpose. Packets, OfType and End turn a file into times that can be compared by
 * index. Tests that check reporting pass the id of a RecordingReport and read its events after the
 * call; the others pass -1.
 */
#include "tools/video_stitcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "decoder/demuxer/demuxer.h"
#include "event/event_test_util.h"
#include "tests/fixtures/media/media_fixture.h"

namespace {

using media_test::MediaDir;

// Events sent through one report id.
class RecordingReport {
 public:
  // Members are initialised in declaration order, so reports_ has to stay declared above id: this
  // line already calls into it.
  RecordingReport() : id(reports_.Create()->GetId()) {}
  std::vector<std::pair<int32_t, std::string>> events() { return reports_.log()->texts(); }
  event_test::RecordingReports reports_;
  const int64_t id;
};

// What ffmpeg complains of while decoding the whole file.
std::string DecodeErrors(const std::string& path) {
  int status = 0;
  std::string out = media_test::Run("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &status);
  // A run that fails without printing still has to give a non-empty result, since callers compare
  // with "". Status 1 and no text gives "exit 1".
  if (status != 0 && out.empty()) out = "exit " + std::to_string(status);
  return out;
}

// Times are in seconds, as ffprobe prints them. The duration stays 0 if the line has no number for
// it.
struct Packet {
  std::string type;
  double pts = 0, dts = 0, duration = 0;
};

std::vector<Packet> Packets(const std::string& path) {
  std::istringstream lines(media_test::Run("ffprobe -v error -show_entries packet=codec_type,pts_time,dts_time,duration_time "
                                           "-of csv=p=0 '" + path + "'"));
  std::vector<Packet> out;
  std::string line;
  while (std::getline(lines, line)) {
    Packet p;
    char type[16] = {0};
    // Type, pts and dts are required and the duration is optional, hence 3 and not 4. A line whose
    // pts is "N/A" converts only the type and is skipped. The width 15 leaves room for the
    // terminator in type.
    if (sscanf(line.c_str(), "%15[a-z],%lf,%lf,%lf", type, &p.pts, &p.dts, &p.duration) >= 3) {
      p.type = type;
      out.push_back(p);
    }
  }
  return out;
}

// Takes the maximum over both streams, because packets are interleaved and B-frames put them out
// of display order, so the last one need not end last. With video ending at 1.000 and audio at
// 1.020 the result is 1.020; an empty list gives 0.
double End(const std::vector<Packet>& packets) {
  double end = 0;
  for (const Packet& p : packets) end = std::max(end, p.pts + p.duration);
  return end;
}

// Keeps the file order, which the tests rely on when they pair the packets of a part with those of
// the output by index.
std::vector<Packet> OfType(const std::vector<Packet>& packets, const std::string& type) {
  std::vector<Packet> out;
  for (const Packet& p : packets) {
    if (p.type == type) out.push_back(p);
  }
  return out;
}

class StitcherTest : public ::testing::Test {
 protected:
  // Calls that differ only in length give parts that can be joined. At 30 fps, -g 30 puts key
  // frames at most one second apart.
  std::string Part(const std::string& name, double seconds, const std::string& video = "-bf 0") {
    return dir_.Make(name, media_test::VideoSource(160, 120, 30, seconds) + " " + media_test::AudioSource(44100, seconds) +
                               " -c:v libx264 -pix_fmt yuv420p -g 30 " + video + " -c:a aac -b:a 64k");
  }
  MediaDir dir_;
};

TEST_F(StitcherTest, IllegalInput) {
  const std::string out = dir_.File("out.mp4");
  // This file is never created: the count of 0 must be refused with -1 before a path is opened,
  // which would give -2.
  const char* parts[] = {"a.mp4"};
  EXPECT_EQ(-1, VideoStitcher::Stitch(nullptr, 1, out.c_str(), -1));
  EXPECT_EQ(-1, VideoStitcher::Stitch(parts, 0, out.c_str(), -1));
  EXPECT_EQ("", base_test::ReadBytes(out));
}

TEST_F(StitcherTest, OnePartIsCopiedByteForByteAndReported) {
  RecordingReport report;
  const std::string part = Part("p1.mp4", 1);
  const std::string out = dir_.File("out.mp4");
  const char* parts[] = {part.c_str()};
  ASSERT_EQ(0, VideoStitcher::Stitch(parts, 1, out.c_str(), report.id));
  // Starts at a failing value, so the check below passes only if the run really stored a 0.
  int status = -1;
  media_test::Run("cmp '" + part + "' '" + out + "'", &status);
  EXPECT_EQ(0, status);
  ASSERT_EQ(1u, report.events().size());
  EXPECT_EQ(2004, report.events()[0].first);
  media_test::ProbeResult probe = media_test::Probe(out);
  const std::string v = probe.Stream("video");
  std::ostringstream expected;
  // Size, frame rate and GOP follow from the settings in Part. The bit rate and file size depend
  // on the encoder, so they are taken from the output itself.
  expected << "width=160&height=120&codec=h264&format=mov,mp4,m4a,3gp,3g2,mj2&fps=30.000000&bitrate="
           << probe.Get(v + "bit_rate") << "&gop=30&rotation=0&size=" << base_test::ReadBytes(out).size();
  EXPECT_NE(std::string::npos, report.events()[0].second.find(expected.str())) << report.events()[0].second;
  EXPECT_EQ(0u, report.events()[0].second.find("a_duration=")) << report.events()[0].second;

  // An empty part is copied too.
  ASSERT_TRUE(base_test::WriteBytes(dir_.File("empty.mp4"), ""));
  // The array below holds only a pointer, so the string needs a name to outlive it.
  const std::string empty = dir_.File("empty.mp4");
  const char* empties[] = {empty.c_str()};
  EXPECT_EQ(0, VideoStitcher::Stitch(empties, 1, dir_.File("out2.mp4").c_str(), -1));
  EXPECT_EQ("", base_test::ReadBytes(dir_.File("out2.mp4")));
  const char* missing[] = {"/nonexistent/part.mp4"};
  EXPECT_EQ(-2, VideoStitcher::Stitch(missing, 1, dir_.File("out3.mp4").c_str(), -1));
}

TEST_F(StitcherTest, SecondPartFollowsTheLongerStream) {
  for (const std::string video : {"-bf 0", "-bf 2"}) {
    SCOPED_TRACE(video);
    // substr(4) leaves the digit of the option, so the two passes use separate files: a0, b0 and
    // ab0, then a2, b2 and ab2.
    const std::string a = Part("a" + video.substr(4) + ".mp4", 1, video);
    const std::string b = Part("b" + video.substr(4) + ".mp4", 1.5, video);
    const std::string out = dir_.File("ab" + video.substr(4) + ".mp4");
    const char* parts[] = {a.c_str(), b.c_str()};
    ASSERT_EQ(0, VideoStitcher::Stitch(parts, 2, out.c_str(), -1));
    EXPECT_EQ("", DecodeErrors(out));

    const std::vector<Packet> pa = Packets(a), pb = Packets(b), po = Packets(out);
    // The second part starts where the longer stream of the first ends. If that is 1.020, a frame
    // at 0.033 in b is expected at 1.053.
    const double offset = End(pa);
    // Every video frame of both parts, the first ones of B-frame streams included.
    const auto va = OfType(pa, "video"), vb = OfType(pb, "video"), vo = OfType(po, "video");
    // Has to stop the test on a mismatch, as the loops below index vo by these counts.
    ASSERT_EQ(va.size() + vb.size(), vo.size());
    for (size_t i = 0; i < vb.size(); ++i) {
      EXPECT_NEAR(vb[i].pts + offset, vo[va.size() + i].pts, 0.002) << i;
    }
    for (size_t i = 0; i < va.size(); ++i) EXPECT_NEAR(va[i].pts, vo[i].pts, 0.002) << i;
    // Audio: the second part's priming packet (negative time) is dropped, the rest shifted.
    const auto aa = OfType(pa, "audio"), ab = OfType(pb, "audio"), ao = OfType(po, "audio");
    size_t primed = 0;
    for (const Packet& p : ab) primed += p.pts < 0 ? 1 : 0;
    // Only the second part loses packets; those of the first are counted in full. With one primed
    // packet, ab[1] is the first kept and sits at ao[aa.size()].
    ASSERT_EQ(aa.size() + ab.size() - primed, ao.size());
    EXPECT_NEAR(ab[primed].pts + offset, ao[aa.size()].pts, 0.002);
    EXPECT_NEAR(offset + End(pb), End(po), 0.05);
  }
}

TEST_F(StitcherTest, Refusals) {
  const std::string a = Part("a.mp4", 1);
  const std::string mute =
      dir_.Make("mute.mp4", media_test::VideoSource(160, 120, 30, 1) + " -c:v libx264 -pix_fmt yuv420p -g 30 -bf 0");
  // The output may not be a part: it would be truncated before it is read.
  const char* self[] = {a.c_str(), a.c_str()};
  const std::string before = base_test::ReadBytes(a);
  EXPECT_EQ(-2, VideoStitcher::Stitch(self, 2, a.c_str(), -1));
  EXPECT_EQ(before, base_test::ReadBytes(a));
  // A first part without audio.
  const char* no_audio[] = {mute.c_str(), a.c_str()};
  EXPECT_EQ(-2, VideoStitcher::Stitch(no_audio, 2, dir_.File("o1.mp4").c_str(), -1));
  // A later part without audio adds its video.
  const char* later[] = {a.c_str(), mute.c_str()};
  // Missing audio in a later part is accepted, unlike missing video, which is a mismatch. Both
  // clips have the same number of frames, hence the doubled count below.
  ASSERT_EQ(0, VideoStitcher::Stitch(later, 2, dir_.File("o2.mp4").c_str(), -1));
  EXPECT_EQ(OfType(Packets(a), "video").size() * 2, OfType(Packets(dir_.File("o2.mp4")), "video").size());
  // An output the muxer cannot open: its directory would lie below a plain file.
  ASSERT_TRUE(base_test::WriteBytes(dir_.File("plain"), "x"));
  const char* two[] = {a.c_str(), a.c_str()};
  EXPECT_EQ(-2, VideoStitcher::Stitch(two, 2, dir_.File("plain/o.mp4").c_str(), -1));
}

TEST_F(StitcherTest, ABrokenPartKeepsThePartsBeforeIt) {
  RecordingReport report;
  const std::string a = Part("a.mp4", 1), c = Part("c.mp4", 1);
  const std::string out = dir_.File("out.mp4");
  const char* parts[] = {a.c_str(), "/nonexistent/b.mp4", c.c_str()};
  // With several parts, one that cannot be opened returns the demuxer's own error, and what was
  // already joined stays a playable file.
  EXPECT_EQ(kDemuxErrorOpen, VideoStitcher::Stitch(parts, 3, out.c_str(), report.id));
  EXPECT_EQ("", DecodeErrors(out));
  // Equal to the count of a alone: joining ends at the broken part, and c is not added after the
  // gap.
  EXPECT_EQ(OfType(Packets(a), "video").size(), OfType(Packets(out), "video").size());
  ASSERT_EQ(1u, report.events().size());
  EXPECT_EQ(2004, report.events()[0].first);
}

// A later part that does not fit the first one's streams: refused before anything is written,
// whichever place it has in the list.
TEST_F(StitcherTest, MismatchedPartsAreRefusedWithoutOutput) {
  const std::string a = Part("a.mp4", 1);
  const std::string audio = " " + media_test::AudioSource(44100, 1) + " -c:a aac -b:a 64k -shortest";
  // Each clip departs from a.mp4 in what its name says. "sps" keeps codec and picture size and
  // changes the profile, so only the parameter sets can give it away.
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"hevc", media_test::VideoSource(160, 120, 30, 1) + audio + " -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p"},
      {"size", media_test::VideoSource(320, 240, 30, 1) + audio + " -c:v libx264 -pix_fmt yuv420p -g 30 -bf 0"},
      {"sps", media_test::VideoSource(160, 120, 30, 1) + audio + " -c:v libx264 -pix_fmt yuv420p -profile:v baseline"},
      {"rate", media_test::VideoSource(160, 120, 30, 1) + " " + media_test::AudioSource(22050, 1) +
                   " -c:a aac -shortest -c:v libx264 -pix_fmt yuv420p -g 30 -bf 0"},
      {"novideo", media_test::AudioSource(44100, 1) + " -c:a aac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string other = dir_.Make(std::string(c.name) + ".mp4", c.args);
    ASSERT_FALSE(other.empty());
    // Place 2 puts a fitting part ahead of the odd one, so the refusal holds only if the later
    // parts are all compared before the output is created.
    for (int at : {1, 2}) {
      const std::string out = dir_.File(std::string("out_") + c.name + std::to_string(at) + ".mp4");
      std::vector<const char*> parts = {a.c_str(), a.c_str(), a.c_str()};
      parts[at] = other.c_str();
      EXPECT_EQ(kStitchErrorMismatch, VideoStitcher::Stitch(parts.data(), 3, out.c_str(), -1));
      struct stat st;
      // Asks for the file's absence, since reading an empty file would also give "".
      EXPECT_NE(0, stat(out.c_str(), &st)) << "an output was left for " << c.name;
    }
  }
  // Parts of the same recording still go together, and ffmpeg takes the result strictly.
  const std::string b = Part("b.mp4", 1.5);
  const char* same[] = {a.c_str(), b.c_str(), a.c_str()};
  ASSERT_EQ(0, VideoStitcher::Stitch(same, 3, dir_.File("same.mp4").c_str(), -1));
  // -xerror makes ffmpeg quit at the first error, and 2>&1 brings its message into the compared
  // text.
  EXPECT_EQ("", media_test::Run("ffmpeg -nostdin -v error -xerror -i '" + dir_.File("same.mp4") + "' -f null - 2>&1"));
}

}  // namespace
