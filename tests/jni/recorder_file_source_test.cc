// Parts recorded from Java as an application records them: a file source made by its native
// beside 16-bit stereo PCM pushed in real time, through the software encoder into an MP4 whose
// packets ffprobe lists: the record frame rate gives that many pictures with strictly rising
// times, and a part's picture lasts as long as its sound, also while the machine is busy.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/plugin_test_util.h"
#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/record_params.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "render/core/render_log.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_test_util.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"
#include "tests/jni/recorder_jni_test.h"
#include "tests/jni/recorder_test_util.h"

namespace {

using pxne::test::Env;
using pxne::test::JavaObject;
using plugin_test::WaitFor;

[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

constexpr int kW = 320, kH = 240;
constexpr int kSamplesPerPush = 1470;

int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// One packet of a recorded file as ffprobe lists it, in file order.
struct Packet {
  bool video = false;
  double pts = 0, dts = 0, duration = 0;
};

std::vector<Packet> Packets(const std::string& path) {
  const std::string csv = base_test::Run(
      "ffprobe -v error -show_entries packet=codec_type,pts_time,dts_time,duration_time -of csv=p=0 '" + path + "'");
  std::vector<Packet> out;
  for (size_t at = 0; at < csv.size();) {
    size_t end = csv.find('\n', at);
    if (end == std::string::npos) end = csv.size();
    const std::string line = csv.substr(at, end - at);
    at = end + 1;
    char type[16] = {0};
    Packet p;
    if (sscanf(line.c_str(), "%15[a-z],%lf,%lf,%lf", type, &p.pts, &p.dts, &p.duration) != 4) continue;
    p.video = std::string(type) == "video";
    out.push_back(p);
  }
  return out;
}

// Where a stream of the file ends: its last packet's time plus duration.
double StreamEnd(const std::vector<Packet>& packets, bool video) {
  double end = 0;
  for (const Packet& p : packets)
    if (p.video == video) end = std::max(end, p.pts + p.duration);
  return end;
}

// Busy threads for as long as it lives, one per core.
class Load {
 public:
  Load() {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
      });
  }
  ~Load() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

class RecorderFileSourceTest : public recorder_test::RecorderJniTest {
 protected:
  // A testsrc2 clip of the given length at 30 fps as the file source, pushed PCM beside it.
  void AddSources(const std::string& clip, int seconds) {
    ASSERT_TRUE(media_test::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(kW) + "x" + std::to_string(kH) +
                                       ":rate=30:duration=" + std::to_string(seconds) +
                                       " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p",
                                   clip));
    AddFileVideoAndPushedPcm(clip, seconds, kW, kH);
  }

  bool Exited() {
    const auto lines = events_.Strings("lines");
    return !lines.empty() && lines.back().rfind("onExit", 0) == 0;
  }

  // Records until the progress reaches `length` µs, stops, and pushes audio in real time, as a
  // microphone gives it, until the part has ended. Returns the progress last seen before stop.
  int64_t Record(const std::string& path, int64_t length) {
    EXPECT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
    jstring jpath = env_->NewStringUTF(path.c_str());
    EXPECT_EQ(recorder_.Int("start", "(JLjava/lang/String;J)I", h_, jpath, jlong{-1}), 0);
    env_->DeleteLocalRef(jpath);
    recorder_test::Tone tone(kSamplesPerPush);
    const int64_t begun = NowUs();
    int64_t pushed = 0;
    bool stopped = false;
    int64_t at_stop = -1;
    // A wide bound: under a sanitizer on a loaded machine ten seconds of 720p take minutes.
    while (!Exited() && NowUs() - begun < 300000000) {
      const int64_t due = begun + pushed * 1000000 / 44100;
      if (due > NowUs()) WaitFor([&] { return NowUs() >= due; }, 100);
      jbyteArray pcm = tone.Next(env_);
      recorder_.Int("nativeAddAudioBuffer", "(JJ[BI)I", h_, audio_, pcm, env_->GetArrayLength(pcm));
      env_->DeleteLocalRef(pcm);
      pushed += kSamplesPerPush;
      if (!stopped && LastProgress() >= length) {
        at_stop = LastProgress();
        EXPECT_EQ(recorder_.Int("stop", "(J)I", h_), 0);
        stopped = true;
      }
    }
    EXPECT_TRUE(Exited());
    return at_stop;
  }

  // The part's duration from the last onExit.
  int64_t ExitDuration() {
    const auto lines = events_.Strings("lines");
    long long d = -1, f = -1;
    int code = -1;
    if (!lines.empty()) sscanf(lines.back().c_str(), "onExit %d %lld %lld", &code, &d, &f);
    EXPECT_EQ(code, 0) << lines.back();
    return d;
  }

  void CheckPartEnd(bool loaded);

};

// Ten seconds of a 30 fps file at frame rate 30: one picture each 33.3 ms, never two at one
// time, and ffmpeg takes the file without a timing complaint.
TEST_F(RecorderFileSourceTest, FrameRateThirtyGivesThirtyPicturesASecond) {
  base_test::TempDir dir;
  AddSources(dir.File("clip.mp4"), 12);
  const std::string part = dir.File("part.mp4");
  Record(part, 10000000);
  ASSERT_GT(ExitDuration(), 10000000);

  const std::vector<Packet> packets = Packets(part);
  std::vector<double> video;
  for (const Packet& p : packets)
    if (p.video) video.push_back(p.dts);
  ASSERT_GT(video.size(), 100u);
  int in_ten = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    if (video[i] < 10.0) ++in_ten;
    if (i > 0) {
      EXPECT_GT(video[i], video[i - 1]) << "picture " << i;
    }
  }
  // Every picture lies on the 30 fps grid; a machine too slow to keep up (a sanitizer build)
  // leaves out whole frames, so the count is checked only loosely.
  EXPECT_GE(in_ten, 240);
  EXPECT_LE(in_ten, 301);
  std::vector<double> gaps;
  for (size_t i = 1; i < video.size(); ++i) {
    const double gap = video[i] - video[i - 1];
    const double frames = std::max(1.0, std::round(gap * 30));
    EXPECT_NEAR(gap, frames / 30, 0.002) << "picture " << i;
    gaps.push_back(gap);
  }
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  EXPECT_NEAR(gaps[gaps.size() / 2], 1 / 30.0, 0.002);

  int status = -1;
  const std::string log =
      base_test::Run("ffmpeg -nostdin -v warning -xerror -i '" + part + "' -f null - 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(log.find("non monotonically increasing dts"), std::string::npos) << log;
}

// The pictures on their way at stop reach the part: its picture ends with its sound, on a quiet
// machine and on one whose every core is busy.
void RecorderFileSourceTest::CheckPartEnd(bool loaded) {
  base_test::TempDir dir;
  AddSources(dir.File("clip.mp4"), 6);
  const std::string part = dir.File("part.mp4");
  int64_t at_stop = 0;
  {
    std::unique_ptr<Load> load(loaded ? new Load : nullptr);
    at_stop = Record(part, 3000000);
  }
  const int64_t d = ExitDuration();
  const std::vector<Packet> packets = Packets(part);
  const double video_end = StreamEnd(packets, true);
  const double audio_end = StreamEnd(packets, false);
  EXPECT_NEAR(video_end, audio_end, 0.1) << "part " << d << " us, progress at stop " << at_stop;
  EXPECT_GE(video_end, at_stop / 1e6 - 0.001);
  EXPECT_NEAR(d / 1e6, std::max(video_end, audio_end), 0.1);
  // A busy machine drops pictures, whose times ffmpeg's null output may round together.
  EXPECT_EQ(media_test::PassthroughDecodeErrors(part), "");
}

TEST_F(RecorderFileSourceTest, PartPictureEndsWithItsSound) { CheckPartEnd(false); }

TEST_F(RecorderFileSourceTest, PartPictureEndsWithItsSoundOnABusyMachine) { CheckPartEnd(true); }

}  // namespace
