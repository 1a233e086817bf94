// The main job's player run on clips with and without each stream: it ends, and each stream it
// prints equals ffmpeg's own decode of the clip.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pxne_test_paths.h"
#include "tests/fixtures/media/media_fixture.h"

namespace {

using media_test::MediaDir;

// The md5 column of the lines of one stream of a framemd5 listing.
std::vector<std::string> Sums(const std::string& listing, int stream) {
  std::vector<std::string> out;
  std::istringstream lines(listing);
  std::string line;
  const std::string prefix = std::to_string(stream) + ",";
  while (std::getline(lines, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string md5 = line.substr(line.rfind(',') + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    out.push_back(md5);
  }
  return out;
}

// ffmpeg's decode of one stream ("v" or "a"), as the player hashes it.
std::vector<std::string> FfmpegSums(const std::string& path, const std::string& stream) {
  const std::string select = stream == "v" ? "-map 0:v" : "-map 0:a -c:a pcm_s16le";
  return Sums(media_test::Run("ffmpeg -nostdin -v error -i '" + path + "' " + select + " -f framemd5 - 2>/dev/null"), 0);
}

struct Case {
  const char* name;
  const char* args;
  bool video, audio;
};

TEST(PoolPlayTest, EndsOnEveryClipAndEachStreamEqualsFfmpegs) {
  MediaDir dir;
  const Case cases[] = {
      {"video_only.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 -g 25 -pix_fmt yuv420p",
       true, false},
      {"audio_only.m4a", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -c:a aac -ac 2", false, true},
      {"both.mp4",
       "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
       "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = dir.Make(c.name, c.args);
    ASSERT_FALSE(clip.empty());
    int status = -1;
    // A generous bound: the player that never ends is the fault.
    const std::string listing =
        media_test::Run("timeout 120 '" PXNE_BINARY_DIR "/tests/pool_play' '" + clip + "' 2000000 40000 2>/dev/null", &status);
    ASSERT_EQ(0, status) << listing;
    const auto v = Sums(listing, 0), a = Sums(listing, 1);
    if (c.video) {
      EXPECT_EQ(FfmpegSums(clip, "v"), v);
    } else {
      EXPECT_TRUE(v.empty());
    }
    if (c.audio) {
      EXPECT_EQ(FfmpegSums(clip, "a"), a);
    } else {
      EXPECT_TRUE(a.empty());
    }
  }
}

}  // namespace
