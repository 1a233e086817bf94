// A part recorded from Java with a file video source whose file cannot be read to its end (its
// index points past the end of the file, or it is cut short while the part records): the part
// ends at once with the demuxer's read error in onError and onExit, and its file is gone. A
// whole file, also one the part runs past, records with no error.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decoder/demuxer/demuxer.h"
#include "framework/core/plugin_test_util.h"
#include "pxne_test_paths.h"
#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/record_jni.h"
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

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A clip of video and sound, its index first so that a cut keeps the index whole.
bool MakeClip(const std::string& path, int seconds) {
  const std::string d = std::to_string(seconds);
  return media_test::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(kW) + "x" + std::to_string(kH) +
                                ":rate=30:duration=" + d + " -f lavfi -i sine=frequency=440:duration=" + d +
                                " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac -shortest"
                                " -movflags +faststart",
                            path);
}

class RecorderSourceErrorTest : public recorder_test::RecorderJniTest {
 protected:
  // The clip's first `seconds` as the file video source, pushed PCM beside it.
  void AddSources(const std::string& clip, int seconds) {
    AddFileVideoAndPushedPcm(clip, seconds, kW, kH);
  }

  // Records, pushing audio in real time as a microphone gives it, until the part has ended: the
  // test stops it once the progress reaches `length` µs. at_progress runs once when the progress
  // first reaches `when` µs.
  template <typename F>
  void Record(const std::string& path, int64_t length, int64_t when, F at_progress) {
    ASSERT_EQ(recorder_.Int("startPreview", "(J)I", h_), 0);
    jstring jpath = env_->NewStringUTF(path.c_str());
    ASSERT_EQ(recorder_.Int("start", "(JLjava/lang/String;J)I", h_, jpath, jlong{-1}), 0);
    env_->DeleteLocalRef(jpath);
    recorder_test::Tone tone(kSamplesPerPush);
    const int64_t begun = NowUs();
    int64_t pushed = 0;
    bool stopped = false;
    bool ran = false;
    while (Lines("onExit").empty() && NowUs() - begun < 120000000) {
      const int64_t due = begun + pushed * 1000000 / 44100;
      if (due > NowUs()) WaitFor([&] { return NowUs() >= due; }, 100);
      jbyteArray pcm = tone.Next(env_);
      recorder_.Int("nativeAddAudioBuffer", "(JJ[BI)I", h_, audio_, pcm, env_->GetArrayLength(pcm));
      env_->DeleteLocalRef(pcm);
      pushed += kSamplesPerPush;
      const int64_t progress = LastProgress();
      if (!ran && progress >= when) {
        at_progress();
        ran = true;
      }
      // A part that ended on its own refuses the stop; only a part still recording is stopped,
      // at its length of progress or of sound pushed (a part past its file's end may show no
      // progress of its pictures).
      if (!stopped && (progress >= length || pushed * 1000000 / 44100 >= length + 1000000) &&
          Lines("onError").empty()) {
        EXPECT_EQ(recorder_.Int("stop", "(J)I", h_), 0);
        stopped = true;
      }
    }
    ASSERT_EQ(Lines("onExit").size(), 1u) << "the part never ended";
  }

  void CheckDamaged(bool cut_while_recording);
  void CheckWhole(int clip_seconds);

};

// A damaged file source fails the part before the part could reach the damage's end: one
// onError with the read error, the same code in onExit with no duration, no part file left, the
// source file untouched, and the recorder back in preview.
void RecorderSourceErrorTest::CheckDamaged(bool cut_while_recording) {
  base_test::TempDir dir;
  const std::string whole = dir.File("whole.mp4");
  ASSERT_TRUE(MakeClip(whole, 6));
  const std::string clip = dir.File("clip.mp4");
  if (cut_while_recording) {
    ASSERT_EQ(link(whole.c_str(), clip.c_str()), 0);
  } else {
    // The video chunks from the middle on point past the end of the file.
    int status = -1;
    const std::string out = base_test::Run(
        "/usr/bin/python3 '" PXNE_SOURCE_DIR "/tests/fixtures/media/mp4_break.py' past_end '" + whole + "' '" + clip +
            "'",
        &status);
    ASSERT_EQ(status, 0) << out;
  }
  AddSources(clip, 6);
  auto plugin = RecorderRegistry::Find(h_)->GetPlugin();
  const std::string part = dir.File("part.mp4");
  struct stat st;
  ASSERT_EQ(stat(whole.c_str(), &st), 0);
  // The index and about the first half of the pictures stay. The cut comes as soon as the part
  // records, before the pool can have read that far even on a slow machine.
  const off_t keep = st.st_size / 2;
  Record(part, 5500000, -1, [&] {
    if (cut_while_recording) {
      EXPECT_EQ(truncate(clip.c_str(), keep), 0);
    }
  });
  if (HasFatalFailure()) return;
  const std::vector<std::string> errors = Lines("onError");
  ASSERT_EQ(errors.size(), 1u) << "a damaged source recorded as a whole one";
  EXPECT_EQ(errors[0], "onError " + std::to_string(kDemuxErrorRead));
  EXPECT_EQ(Lines("onExit")[0], "onExit " + std::to_string(kDemuxErrorRead) + " 0 0");
  EXPECT_LT(LastProgress(), 5500000) << "the part ran on past the damage";
  EXPECT_FALSE(Exists(part)) << "a failed part stays on disk";
  EXPECT_TRUE(Exists(clip)) << "the source file is not the library's to remove";
  EXPECT_EQ(plugin->GetRecorderState(), kRecorderPreviewing);
}

TEST_F(RecorderSourceErrorTest, AnIndexPastTheEndOfTheFileEndsThePartWithTheReadError) { CheckDamaged(false); }

TEST_F(RecorderSourceErrorTest, AFileCutWhileRecordingEndsThePartWithTheReadError) { CheckDamaged(true); }

// A whole file records without an error, also when the part runs past the file's end: that end
// is the file's clean end, not a failure.
void RecorderSourceErrorTest::CheckWhole(int clip_seconds) {
  base_test::TempDir dir;
  const std::string clip = dir.File("clip.mp4");
  ASSERT_TRUE(MakeClip(clip, clip_seconds));
  AddSources(clip, clip_seconds);
  const std::string part = dir.File("part.mp4");
  constexpr int64_t kLength = 2000000;
  Record(part, kLength, 0, [] {});
  if (HasFatalFailure()) return;
  for (const std::string& e : Lines("onError")) ADD_FAILURE() << e;
  long long d = -1;
  int code = -1;
  const std::string exit = Lines("onExit")[0];
  ASSERT_EQ(sscanf(exit.c_str(), "onExit %d %lld", &code, &d), 2) << exit;
  EXPECT_EQ(code, 0) << exit;
  EXPECT_GE(d, kLength);
  ASSERT_TRUE(Exists(part));
  const std::string video = base_test::Run(
      "ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 '" + part + "'");
  EXPECT_EQ(video, "h264\n");
  EXPECT_EQ(media_test::PassthroughDecodeErrors(part), "");
}

TEST_F(RecorderSourceErrorTest, AWholeFileSourceRecordsWithoutAnError) { CheckWhole(4); }

TEST_F(RecorderSourceErrorTest, AWholeFileSourceRecordsWithoutAnErrorPastItsEnd) { CheckWhole(1); }

}  // namespace
