// The voice processing of a pushed-PCM source as Java asks for it: white noise pushed at
// -28 dBFS beside a far-end source, recorded with and without a denoise weight, the level of the
// recorded sound measured from ffmpeg's decode.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/core/plugin_test_util.h"
#include "record/recorder/record_params.h"
#include "render/core/render_log.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_test_util.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::Env;
using pxne::test::JavaObject;
using plugin_test::WaitFor;

[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

constexpr int kW = 160, kH = 120;
constexpr int kSamplesPerPush = 441;
constexpr int64_t kLengthUs = 4000000;

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Stereo 16-bit PCM at 44.1 kHz, one Java byte array a call: uniform white noise of the given
// peak, or a tone of that amplitude.
class Pcm {
 public:
  Pcm(bool noise, int amplitude) : noise_(noise), amplitude_(amplitude) {}
  jbyteArray Next(JNIEnv* env) {
    std::vector<int16_t> pcm(kSamplesPerPush * 2);
    for (int i = 0; i < kSamplesPerPush; ++i, ++at_) {
      int v;
      if (noise_) {
        seed_ = seed_ * 1103515245u + 12345u;
        v = static_cast<int>((seed_ >> 8) % (2u * amplitude_ + 1)) - amplitude_;
      } else {
        v = static_cast<int>(lround(amplitude_ * sin(2 * M_PI * 300 * at_ / 44100.0)));
      }
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(v);
    }
    jbyteArray array = env->NewByteArray(static_cast<jsize>(pcm.size() * 2));
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(pcm.size() * 2), reinterpret_cast<const jbyte*>(pcm.data()));
    return array;
  }

 private:
  bool noise_;
  int amplitude_;
  uint32_t seed_ = 1;
  int64_t at_ = 0;
};

// The level in dBFS of a file's sound between two times, mixed to mono: the RMS level that the
// loudest tenth of its 5 ms blocks reach. A loaded machine may drop many of the pushed buffers (a
// processing queue over its limit), and the mix fills their time with silence; this is the level
// of the sound that was recorded, not of the gaps. Blocks of steady noise differ by a few tenths
// of a dB.
double LevelDb(const std::string& path, double from, double to) {
  const std::string raw =
      base_test::Run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -ac 1 -ar 44100 -f s16le -");
  const size_t n = raw.size() / 2;
  const auto* s = reinterpret_cast<const int16_t*>(raw.data());
  constexpr size_t kBlock = 44100 / 200;
  const size_t a = static_cast<size_t>(from * 44100), b = std::min(n, static_cast<size_t>(to * 44100));
  std::vector<double> levels;
  for (size_t at = a; at + kBlock <= b; at += kBlock) {
    double sum = 0;
    for (size_t i = at; i < at + kBlock; ++i) sum += static_cast<double>(s[i]) * s[i];
    levels.push_back(10 * log10(std::max(sum / kBlock, 1e-9) / (32768.0 * 32768.0)));
  }
  if (levels.empty()) return 0;
  const size_t at = levels.size() * 9 / 10;
  std::nth_element(levels.begin(), levels.begin() + at, levels.end());
  return levels[at];
}

class RecorderVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure());
    SetRenderLogCallback(&Quiet);
    env_ = Env();
  }
  void TearDown() override { SetRenderLogCallback(nullptr); }

  // One part of the noise, with the far end's tone beside it (paired or not, played on the
  // preview speaker or not, never in the part); the recorded level of its second half.
  double RecordNoise(bool paired, bool far_on_speaker, float denoise) {
    JavaObject recorder{env_, "com/vantor/cliprasdk/recorder/NativeRecorder"};
    JavaObject sources{env_, "com/vantor/cliprasdk/common/VantorRecordBaseSource"};
    JavaObject events{env_, "pxnetest/RecorderEvents"};
    EXPECT_TRUE(recorder.obj() && sources.obj() && events.obj());
    base_test::TempDir dir;
    const std::string clip = dir.File("clip.mp4");
    EXPECT_TRUE(media_test::Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=30:duration=8 -c:v libx264 -preset "
                                   "ultrafast -pix_fmt yuv420p",
                                   clip));
    const jlong h = recorder.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
    EXPECT_NE(h, 0);
    recorder.Void("setCallback", "(JLjava/lang/Object;)V", h, events.obj());
    recorder.Void("setParam", "(JII)V", h, jint{kParamFrameRate}, jint{30});
    recorder.Void("setVideoSize", "(JII)V", h, jint{kW}, jint{kH});
    recorder.Void("setParam", "(JII)V", h, jint{0}, jint{1});
    jstring jclip = env_->NewStringUTF(clip.c_str());
    const jlong video =
        sources.Long("nativeCreateVideoWithFile", "(Ljava/lang/String;JJZ)J", jclip, jlong{0}, jlong{8000000}, jboolean{false});
    env_->DeleteLocalRef(jclip);
    const jlong near = sources.Long("nativeCreateAudioWithInfo", "(II)J", jint{2}, jint{44100});
    const jlong far = sources.Long("nativeCreateAudioWithInfo", "(II)J", jint{2}, jint{44100});
    EXPECT_TRUE(video && near && far);
    sources.Void("nativeSetNeedOutput", "(JZZZ)V", video, jboolean{true}, jboolean{false}, jboolean{true});
    sources.Void("nativeSetNeedOutput", "(JZZZ)V", near, jboolean{true}, jboolean{true}, jboolean{false});
    sources.Void("nativeSetNeedRender", "(JZZZ)V", near, jboolean{false}, jboolean{true}, jboolean{false});
    sources.Void("nativeSetNeedOutput", "(JZZZ)V", far, jboolean{false}, jboolean{true}, jboolean{false});
    sources.Void("nativeSetNeedRender", "(JZZZ)V", far, jboolean{far_on_speaker}, jboolean{true}, jboolean{false});
    // The far end is added first: the pairing names it by its id.
    EXPECT_EQ(recorder.Int("nativeAddSource", "(JJ)I", h, video), 0);
    EXPECT_EQ(recorder.Int("nativeAddSource", "(JJ)I", h, far), 0);
    if (paired) sources.Void("nativeSetAECFarSource", "(JJ)V", near, far);
    if (denoise >= 0) sources.Void("nativeSetDenoiseWeight", "(JF)V", near, jfloat{denoise});
    EXPECT_EQ(recorder.Int("nativeAddSource", "(JJ)I", h, near), 0);
    EXPECT_EQ(recorder.Int("nativeUpdateSource", "(JJ)I", h, video), 0);
    EXPECT_EQ(recorder.Int("startPreview", "(J)I", h), 0);
    const std::string part = dir.File("part.mp4");
    jstring jpath = env_->NewStringUTF(part.c_str());
    EXPECT_EQ(recorder.Int("start", "(JLjava/lang/String;J)I", h, jpath, jlong{-1}), 0);
    env_->DeleteLocalRef(jpath);

    // -28 dBFS of uniform noise: peak 2260 (RMS = peak / sqrt(3)); the far end a quiet tone.
    Pcm noise(true, 2260), tone(false, 800);
    auto exited = [&] {
      const auto lines = events.Strings("lines");
      return !lines.empty() && lines.back().rfind("onExit", 0) == 0;
    };
    const int64_t begun = NowUs();
    int64_t pushed = 0;
    bool stopped = false;
    while (!exited() && NowUs() - begun < 60000000) {
      const int64_t due = begun + pushed * 1000000 / 44100;
      if (due > NowUs()) WaitFor([&] { return NowUs() >= due; }, 50);
      for (auto [source, pcm] : {std::make_pair(near, &noise), std::make_pair(far, &tone)}) {
        jbyteArray bytes = pcm->Next(env_);
        recorder.Int("nativeAddAudioBuffer", "(JJ[BI)I", h, source, bytes, env_->GetArrayLength(bytes));
        env_->DeleteLocalRef(bytes);
      }
      pushed += kSamplesPerPush;
      if (!stopped && NowUs() - begun >= kLengthUs) {
        EXPECT_EQ(recorder.Int("stop", "(J)I", h), 0);
        stopped = true;
      }
    }
    EXPECT_TRUE(exited());
    recorder.Void("release", "(J)V", h);
    for (jlong s : {video, near, far}) sources.Void("nativeDestroy", "(J)V", s);
    return LevelDb(part, 2.0, 3.5);
  }

  JNIEnv* env_ = nullptr;
};

// The weight switches the noise suppression of the near end on, whether its far end is played
// on the preview speaker or only pushed as the echo reference.
TEST_F(RecorderVoiceTest, DenoiseWeightLowersTheNoiseOfAPushedSource) {
  const double plain = RecordNoise(false, true, -1);
  // AAC drops the top of the white noise's band: some 3 dB below what was pushed (ffmpeg's own
  // AAC encoder at 64 kbit/s gives -30.8 dBFS for this noise).
  EXPECT_NEAR(plain, -31, 3) << "the pushed level, untouched";
  struct Case {
    const char* name;
    bool far_on_speaker;
  } cases[] = {{"far end on the speaker", true}, {"far end only pushed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double paired = RecordNoise(true, c.far_on_speaker, -1);
    const double denoised = RecordNoise(true, c.far_on_speaker, 1.0f);
    EXPECT_LT(denoised, paired - 10) << "paired alone " << paired;
    EXPECT_LT(denoised, plain - 10);
  }
}

}  // namespace
