// The transcoder end to end on small files made by the ffmpeg CLI: refusals and settings as
// tables, the picture against ffmpeg's own autorotated crop and scale, frame-rate thinning, time
// ranges, audio copied or re-encoded, progress, errors and the end of a run.
#include "base/thread/mutex.h"
#include "tools/transcode/transcode2.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder/media_packet.h"
#include "encoder/video/soft_h264_encoder_factory.h"
#include "event/event_test_util.h"
#include "framework/task/task_test_util.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tools/transcode/video_filter_render_engine.h"

namespace {

using media_test::MediaDir;

// Every Init with video makes the filter's GL context.
class Transcode2Test : public gltest::GLTest {};

// What Java would hear.
class Callback : public NativeTranscodeCallback {
 public:
  void on_error(int32_t code) override {
    MutexLock lock(&mutex_);
    calls_.push_back("error " + std::to_string(code));
  }
  void on_exit() override {
    MutexLock lock(&mutex_);
    calls_.push_back("exit");
    cv_.NotifyAll();
  }
  void on_progress(int32_t percent) override {
    MutexLock lock(&mutex_);
    calls_.push_back("progress " + std::to_string(percent));
  }
  // Wide: a six-second source under the sanitizers on a loaded machine took over a minute.
  bool WaitExit(int seconds = 300) {
    MutexLock lock(&mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Count("exit") == 0 && cv_.WaitUntil(&lock, deadline)) {
    }
    return Count("exit") > 0;
  }
  std::vector<std::string> Calls() {
    MutexLock lock(&mutex_);
    return calls_;
  }
  int Count(const std::string& prefix) {
    int n = 0;
    for (const auto& c : calls_) n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  int CountLocked(const std::string& prefix) {
    MutexLock lock(&mutex_);
    return Count(prefix);
  }

 private:
  Mutex mutex_;
  CondVar cv_;
  std::vector<std::string> calls_;
};

class Fixtures {
 public:
  Fixtures() {
    // 2 s at 30 fps; frame N has luma 16 + 3N, so a frame tells its own index.
    av = dir.Make("av30.mp4", "-f lavfi -i nullsrc=s=160x120:r=30:d=2 " + media_test::AudioSource(44100, 2) +
                                  " -vf geq=lum='16+3*N':cb=128:cr=128 -c:v libx264 -pix_fmt yuv420p -g 30 -bf 0"
                                  " -c:a aac -ac 2 -shortest");
    const std::string plain = dir.Make("plain.mp4", media_test::VideoSource(192, 144, 25, 1) + " -c:v libx264 -pix_fmt yuv420p -g 25");
    rotated = dir.Make("rot.mov", "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=90");
    mp3 = dir.Make("a.mp3", media_test::AudioSource(44100, 1) + " -c:a libmp3lame");
    video_only = dir.Make("v.mp4", media_test::VideoSource(160, 120, 25, 1) + " -c:v libx264 -pix_fmt yuv420p");
    longer = dir.Make("long.mp4", media_test::VideoSource(320, 240, 30, 6) + " -c:v libx264 -pix_fmt yuv420p -g 30");
  }
  MediaDir dir;
  std::string av, rotated, mp3, video_only, longer;
};

Fixtures& F() {
  static Fixtures* f = new Fixtures();
  return *f;
}

TranscodeParam Param(const std::string& in, const std::string& out, NativeTranscodeCallback* cb = nullptr) {
  static thread_local std::string input, output;
  input = in;
  output = out;
  TranscodeParam p;
  p.inputPath = input.c_str();
  p.outputPath = output.c_str();
  p.cb = cb;
  p.cropMode = 0;
  p.outputWidth = 160;
  p.outputHeight = 120;
  p.useHWDecoder = false;
  return p;
}

// A transcoder on the software encoder (no JVM here).
std::unique_ptr<Transcode2> Make() {
  auto t = std::make_unique<Transcode2>();
  t->SetParam(0, 1);
  return t;
}

// Runs a whole transcode; the callback's calls.
std::vector<std::string> RunAll(Transcode2* t, const TranscodeParam& p, Callback* cb) {
  EXPECT_EQ(t->Init(&p), 0);
  if (t->GetState() != kTranscodeInited) return {};
  EXPECT_EQ(t->Start(), 0);
  EXPECT_TRUE(cb->WaitExit());
  EXPECT_TRUE(task_test::WaitFor([&] { return t->RunEnded(); }));
  t->Stop();
  t->Uninit();
  return cb->Calls();
}

std::string RawFrames(const std::string& path, const std::string& filters = "") {
  return media_test::Run("ffmpeg -nostdin -v error -i '" + path + "' " + (filters.empty() ? "" : "-vf " + filters) +
                         " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
}

double PsnrY(const std::string& a, const std::string& b, int w, int h, int frames) {
  const size_t frame = static_cast<size_t>(w) * h * 3 / 2;
  double worst = 99;
  for (int f = 0; f < frames; ++f) {
    double se = 0;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
      const double d = static_cast<uint8_t>(a[f * frame + i]) - static_cast<uint8_t>(b[f * frame + i]);
      se += d * d;
    }
    const double mse = se / (w * h);
    worst = std::min(worst, mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99);
  }
  return worst;
}

TEST_F(Transcode2Test, InitRefusalsGiveTheirCodesAndLogs) {
  MediaDir out;
  struct Case {
    const char* name;
    std::function<void(TranscodeParam&)> change;
    int32_t code;
    const char* log;
  };
  const Case cases[] = {
      {"no input", [](TranscodeParam& p) { p.inputPath = nullptr; }, -20003003, "input=(null),output="},
      {"no output", [](TranscodeParam& p) { p.outputPath = nullptr; }, -20003003, ",output=(null),cb=0"},
      {"crop origin", [](TranscodeParam& p) { p.cropMode = 1, p.cropX = -1, p.cropWidth = 10, p.cropHeight = 10; },
       -20010002, "crop:mode=1,x=-1,y=0,width=10,height=10"},
      {"crop size", [](TranscodeParam& p) { p.cropMode = 2, p.cropWidth = 0, p.cropHeight = 10; }, -20010002,
       "crop:mode=2,x=0,y=0,width=0,height=10"},
      {"crop outside", [](TranscodeParam& p) { p.cropMode = 1, p.cropX = 160, p.cropWidth = 10, p.cropHeight = 10; },
       -20010002, "crop:mode=1,x=160,y=0,width=10,height=10"},
      {"output size", [](TranscodeParam& p) { p.outputHeight = 0; }, -20003009, "output:width=160,height=0"},
      {"nothing asked", [](TranscodeParam& p) { p.needAudio = p.needVideo = false; }, -20010004,
       "needv=0,needa=0,startT=0,endT=0"},
      {"start past the end", [](TranscodeParam& p) { p.startTime = 5000000; }, -20003010,
       "mEndPts=2000000&mActualStartTime=5000000&mActualEndTime=2000000"},
      {"missing file", [](TranscodeParam& p) { p.inputPath = "/nonexistent/x.mp4"; }, -20003010,
       "mEndPts=-1&mActualStartTime=0&mActualEndTime=-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    media_test::LogCapture logs;
    auto t = Make();
    TranscodeParam p = Param(F().av, out.File("o.mp4"));
    c.change(p);
    EXPECT_EQ(t->Init(&p), c.code);
    EXPECT_EQ(t->GetState(), kTranscodeUninited);
    EXPECT_EQ(logs.Count(c.log), 1) << testing::PrintToString(logs.Lines());
    EXPECT_EQ(logs.Count("0x"), 0) << testing::PrintToString(logs.Lines());
  }
  auto t = Make();
  EXPECT_EQ(t->Init(nullptr), -1);
  // Video asked off: a video-only input gives no stream.
  TranscodeParam p = Param(F().video_only, out.File("o.mp4"));
  p.needVideo = false;
  EXPECT_EQ(t->Init(&p), -20003010);
  EXPECT_FALSE(access(out.File("o.mp4").c_str(), F_OK) == 0) << "a refused Init leaves no file";
}

// What the pipeline could not set up fails Init with its code, and nothing is left behind: an
// encoder that cannot start, an output that cannot be opened.
TEST_F(Transcode2Test, PipelineFailuresFailInit) {
  MediaDir out;
  {
    media_test::LogCapture logs;
    auto t = Make();
    Transcode2::Hooks hooks;
    hooks.make_encoder = [](bool) -> VideoEncoder* { return nullptr; };
    t->SetHooksForTesting(hooks);
    TranscodeParam p = Param(F().av, out.File("enc.mp4"));
    EXPECT_EQ(t->Init(&p), -10003001);
    EXPECT_EQ(logs.Count("create video encoder failed -10003001"), 1);
    EXPECT_EQ(t->GetState(), kTranscodeUninited);
    EXPECT_FALSE(t->GetEncoder());
    EXPECT_NE(access(out.File("enc.mp4").c_str(), F_OK), 0);
  }
  {
    // No video decoder and no audio asked: a stream was taken, none could be set up.
    media_test::LogCapture logs;
    auto t = Make();
    Transcode2::Hooks hooks;
    hooks.make_decoder = [](const VideoDecoderConfig&, VideoDecoderListener*) -> VideoDecoder* { return nullptr; };
    t->SetHooksForTesting(hooks);
    TranscodeParam p = Param(F().av, out.File("dec.mp4"));
    p.needAudio = false;
    EXPECT_EQ(t->Init(&p), -20003012);
    EXPECT_EQ(logs.Count("create videodec failed."), 1);
    EXPECT_EQ(logs.Count("no audio && no video, please check input stream."), 1);
    EXPECT_EQ(t->GetState(), kTranscodeUninited);
  }
  {
    // Audio no decoder here takes.
    media_test::LogCapture logs;
    const std::string flac = out.Make("a.mka", media_test::AudioSource(44100, 1) + " -c:a flac");
    ASSERT_FALSE(flac.empty());
    auto t = Make();
    TranscodeParam p = Param(flac, out.File("flac.mp4"));
    p.needVideo = false;
    EXPECT_EQ(t->Init(&p), -20004002);
    EXPECT_EQ(logs.Count("failed to create Afilter, cfg : &audio:duration="), 1) << testing::PrintToString(logs.Lines());
    EXPECT_EQ(t->GetState(), kTranscodeUninited);
    EXPECT_FALSE(t->HasAudio());
  }
  {
    media_test::LogCapture logs;
    auto t = Make();
    TranscodeParam p = Param(F().av, "/proc/pxne_none/o.mp4");
    EXPECT_LT(t->Init(&p), 0);
    EXPECT_EQ(logs.Count("muxer open failed"), 1);
    EXPECT_EQ(t->GetState(), kTranscodeUninited);
    EXPECT_FALSE(t->HasVideo());
  }
}

// A video filter that cannot draw fails the transcoder's Init with its code; nothing is left
// running or written. Here the driver hands out no texture name for the decoder's output.
TEST_F(Transcode2Test, AVideoFilterWithoutATextureFailsInit) {
  MediaDir out;
  const std::string input = F().av;
  media_test::LogCapture logs;
  const GLFunctionTable saved = Gl();
  Gl().glGenTextures = [](GLsizei n, GLuint* names) {
    for (GLsizei i = 0; i < n; ++i) names[i] = 0;
  };
  auto t = Make();
  TranscodeParam p = Param(input, out.File("tex.mp4"));
  const int32_t rc = t->Init(&p);
  Gl() = saved;
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(logs.Count("create textureId failed,ret is 0"), 1) << testing::PrintToString(logs.Lines());
  EXPECT_EQ(logs.Count("video filter init failed -1"), 1);
  EXPECT_EQ(t->GetState(), kTranscodeUninited);
  EXPECT_FALSE(t->HasVideo());
  EXPECT_FALSE(t->GetVideoFilter());
  EXPECT_FALSE(t->GetEncoder());
  EXPECT_NE(access(out.File("tex.mp4").c_str(), F_OK), 0);
  // The failure leaves the transcoder usable.
  EXPECT_EQ(t->Init(&p), 0);
  t->Uninit();
}

// No EGL display at all: the filter's renderer refuses, and Init fails the same way. In a fresh
// process, since a display once initialised stays reachable.
TEST(Transcode2NoDisplayTest, AVideoFilterWithoutARendererFailsInit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        setenv("EGL_PLATFORM", "x11", 1);
        bool ok = false;
        {
          MediaDir out;
          const std::string input = out.Make("v.mp4", media_test::VideoSource(160, 120, 25, 1) + " -c:v libx264 -pix_fmt yuv420p");
          media_test::LogCapture logs;
          auto t = Make();
          TranscodeParam p = Param(input, out.File("o.mp4"));
          const int32_t rc = t->Init(&p);
          ok = !input.empty() && rc == -1 && logs.Count("render context init failed") == 1 &&
               logs.Count("render_engine OnInit failed") == 1 && logs.Count("video filter init failed -1") == 1 &&
               t->GetState() == kTranscodeUninited && !t->GetVideoFilter() &&
               access(out.File("o.mp4").c_str(), F_OK) != 0;
          if (!ok) {
            fprintf(stderr, "rc=%d\n", rc);
            for (const auto& l : logs.Lines()) fprintf(stderr, "%s\n", l.c_str());
          }
        }
        fflush(stderr);
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Transcode2Test, ARefusedInitChangesNothing) {
  MediaDir out;
  Callback first, second;
  auto t = Make();
  TranscodeParam p = Param(F().av, out.File("a.mp4"), &first);
  ASSERT_EQ(t->Init(&p), 0);
  const int64_t duration = t->GetDuration();
  EXPECT_EQ(duration, 2000000);
  media_test::LogCapture logs;
  TranscodeParam again = Param(F().mp3, out.File("b.mp4"), &second);
  again.startTime = 100;
  EXPECT_EQ(t->Init(&again), -4);
  EXPECT_EQ(logs.Count("wrong state 1, Init func need uninit."), 1);
  EXPECT_EQ(t->GetParam().cb, &first);
  EXPECT_EQ(std::string(t->GetParam().outputPath), out.File("a.mp4"));
  EXPECT_EQ(t->GetParam().startTime, 0);
  EXPECT_EQ(t->GetDuration(), duration);
  EXPECT_EQ(t->SetParam(5, 3), -4);
  EXPECT_EQ(logs.Count("wrong state 1, not uninited"), 1);
  // Stop on an inited transcoder only logs; Start twice answers 0 with one warning.
  t->Stop();
  EXPECT_EQ(logs.Count("wrong state 1, not running or pause"), 1);
  t->Uninit();
  EXPECT_EQ(t->GetDuration(), 0);
  // A refusal after a successful Uninit keeps the earlier parameters too.
  TranscodeParam bad = Param(F().av, out.File("c.mp4"), &second);
  bad.outputWidth = 0;
  EXPECT_EQ(t->Init(&bad), -20003009);
  EXPECT_EQ(t->GetParam().cb, &first);
  EXPECT_EQ(t->Start(), -1);
  EXPECT_EQ(logs.Count("wrong state 0, not init or pause"), 1);
}

TEST_F(Transcode2Test, SetParamTable) {
  struct Case {
    int32_t key, value;
    std::function<int32_t(const TranscodeEncoderSettings&)> field;
    int32_t want;
    const char* log;
  };
  const Case cases[] = {
      {0, 2, [](const TranscodeEncoderSettings& s) { return s.useHWEncoder; }, 2, nullptr},
      {1, 640, [](const TranscodeEncoderSettings& s) { return s.outputWidth; }, 0, "not support. using Init param instead."},
      {2, 480, [](const TranscodeEncoderSettings& s) { return s.outputHeight; }, 0, "not support. using Init param instead."},
      {3, 10, [](const TranscodeEncoderSettings& s) { return s.EncInputFormat; }, 10, nullptr},
      {5, 4, [](const TranscodeEncoderSettings& s) { return s.EncQuality; }, 4, nullptr},
      {6, 0, [](const TranscodeEncoderSettings& s) { return s.EncGop; }, 1,
       "SetParam. VY_VIDEO_GOP_SIZE, value 1 invalid. using default value 1"},
      {6, 50, [](const TranscodeEncoderSettings& s) { return s.EncGop; }, 50, nullptr},
      {7, 0, [](const TranscodeEncoderSettings& s) { return s.EncBps; }, 0, nullptr},
      {8, 0, [](const TranscodeEncoderSettings& s) { return s.EncFps; }, 25,
       "SetParam. VY_VIDEO_FPS, value 0 invalid. using default value 25"},
      {8, 30, [](const TranscodeEncoderSettings& s) { return s.EncFps; }, 30, nullptr},
      {11, 0, [](const TranscodeEncoderSettings& s) { return s.EncCrf; }, 0, nullptr},
      {13, 2, [](const TranscodeEncoderSettings& s) { return s.EncColorRange; }, 2, nullptr},
      {1000, 2, [](const TranscodeEncoderSettings& s) { return s.EncBitrateMode; }, 2, "unknown key 1000, value 2"},
      {-3, 2, [](const TranscodeEncoderSettings& s) { return s.EncBitrateMode; }, -1, "unknown key -3, value 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    media_test::LogCapture logs;
    Transcode2 t;
    EXPECT_EQ(t.SetParam(c.key, c.value), 0);
    EXPECT_EQ(c.field(t.GetSettings()), c.want);
    if (c.log) {
      EXPECT_EQ(logs.Count(c.log), 1) << testing::PrintToString(logs.Lines());
    }
  }
}

// The parameters event: its text in order, the callback told as set or not, never as an address.
TEST_F(Transcode2Test, InitEventAndCropClamp) {
  ASSERT_TRUE(gltest::Xvfb::Ensure());
  event_test::RecordingReports reports;
  auto report = reports.Create();
  MediaDir out;
  Callback cb;
  media_test::LogCapture logs;
  auto t = Make();
  TranscodeParam p = Param(F().av, out.File("o.mp4"), &cb);
  p.reportId = report->GetId();
  p.cropMode = 1;
  p.cropX = 40;
  p.cropY = 0;
  p.cropWidth = 160;
  p.cropHeight = 200;
  ASSERT_EQ(t->Init(&p), 0);
  EXPECT_EQ(logs.Count("crop_width 160 is too large than edge, using 120"), 1);
  EXPECT_EQ(logs.Count("crop_height 200 is too large than edge, using 120"), 1);
  const std::string text = t->GetInitEventText();
  EXPECT_EQ(text.find("InitPty:inputPath=" + F().av + "&outputPath=" + out.File("o.mp4") + "&cb=1&needv=1&needa=1&startT=0"), 0u)
      << text;
  EXPECT_NE(text.find("&useHWDecoder=0&useHWEncoder=1&EncQuality=1&EncGop=100&EncBps=1000&EncFps=25&EncCrf=23"
                      "&EncColorSpace=0&EncColorRange=0;find 2 streams.&video:duration=2000000&codecId=1&width=160&height=120"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("&audio:duration="), std::string::npos);
  EXPECT_NE(text.find("&codecId=1001&sampleRate=44100&channel=2&format="), std::string::npos) << text;
  EXPECT_NE(text.find("&imp:mActualStartTime=0&mActualEndTime=2000000"), std::string::npos) << text;
  // No pointer printed: the check leaves out the paths, whose temporary directory's random name
  // may hold the same two characters.
  std::string without_paths = text;
  for (const std::string& path : {F().av, out.File("o.mp4")}) {
    for (size_t at = without_paths.find(path); at != std::string::npos; at = without_paths.find(path))
      without_paths.erase(at, path.size());
  }
  EXPECT_EQ(without_paths.find("0x"), std::string::npos) << text;
  auto init_events = [&] {
    std::vector<std::string> texts;
    for (const auto& e : reports.log()->texts())
      if (e.first == 8001) texts.push_back(e.second);
    return texts;
  };
  ASSERT_TRUE(task_test::WaitFor([&] { return !init_events().empty(); }));
  EXPECT_EQ(init_events(), std::vector<std::string>{text});
  t->Uninit();
}

class Transcode2RunTest : public gltest::GLTest {};

// A stream stored turned by 90 degrees comes out upright and cropped, as ffmpeg's own
// autorotated crop and scale of the same input.
TEST_F(Transcode2RunTest, RotatedInputComesOutUprightAndCropped) {
  ASSERT_FALSE(F().rotated.empty());
  MediaDir out;
  Callback cb;
  auto t = Make();
  TranscodeParam p = Param(F().rotated, out.File("up.mp4"), &cb);
  p.cropMode = 1;
  p.cropX = 24;
  p.cropY = 40;
  p.cropWidth = 96;
  p.cropHeight = 128;
  p.outputWidth = 96;
  p.outputHeight = 128;
  p.needAudio = false;
  t->SetParam(7, 3000);
  RunAll(t.get(), p, &cb);
  const auto probe = media_test::Probe(out.File("up.mp4"));
  const std::string v = probe.Stream("video");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(probe.Int(v + "width"), 96);
  EXPECT_EQ(probe.Int(v + "height"), 128);
  EXPECT_FALSE(probe.Has(v + "side_data_list.side_data.0.rotation"));
  const std::string got = RawFrames(out.File("up.mp4"));
  const std::string want = RawFrames(F().rotated, "crop=96:128:24:40,scale=96:128");
  const size_t frame = 96 * 128 * 3 / 2;
  ASSERT_EQ(got.size(), want.size());
  ASSERT_EQ(got.size() / frame, 25u);
  EXPECT_GT(PsnrY(got, want, 96, 128, 25), 28.0);
}

// A crop given in the displayed picture is the region that comes out, whatever the stream's
// display rotation: ffmpeg's crop of its own autorotated picture is the reference. The rectangle
// is off centre in both directions, so a mirrored region cannot pass.
TEST_F(Transcode2RunTest, CropOfTheDisplayedPictureForEveryRotation) {
  MediaDir dir;
  const std::string plain =
      dir.Make("plain.mp4", media_test::VideoSource(320, 192, 25, 1) + " -c:v libx264 -pix_fmt yuv420p -g 25 -crf 12");
  ASSERT_FALSE(plain.empty());
  for (int rotation : {0, 90, 180, 270}) {
    SCOPED_TRACE(rotation);
    const std::string in = dir.Make("rot" + std::to_string(rotation) + ".mov",
                                    "-i '" + plain + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(rotation));
    ASSERT_FALSE(in.empty());
    Callback cb;
    auto t = Make();
    const std::string out = dir.File("crop" + std::to_string(rotation) + ".mp4");
    TranscodeParam p = Param(in, out, &cb);
    p.cropMode = 1;
    p.cropX = 24;
    p.cropY = 16;
    p.cropWidth = 96;
    p.cropHeight = 160;
    p.outputWidth = 96;
    p.outputHeight = 160;
    p.needAudio = false;
    t->SetParam(7, 6000);
    RunAll(t.get(), p, &cb);
    const std::string got = RawFrames(out);
    const std::string want = RawFrames(in, "crop=96:160:24:16");
    const size_t frame = 96 * 160 * 3 / 2;
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got.size() / frame, 25u);
    const double psnr = PsnrY(got, want, 96, 160, 25);
    std::printf("rotation %d: worst luma PSNR %.2f dB against ffmpeg's crop\n", rotation, psnr);
    EXPECT_GT(psnr, 35.0);
  }
}

// A copy of a QuickTime file whose video track's display matrix is (a, b, c, d, tx, ty), in
// pixels: a stored point (x, y) is shown at (a x + c y + tx, b x + d y + ty). "" when the file
// has no track header where one is expected.
std::string WithDisplayMatrix(const std::string& path, const std::string& out, int a, int b, int c, int d, int tx,
                              int ty) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = data.find("tkhd");
  if (at == std::string::npos || at + 84 > data.size() || data[at + 4] != 0) return "";
  // Version 0: flags, two times, track id, reserved, duration, 8 reserved, layer, group,
  // volume, reserved, then the matrix (16.16 except the last column, 2.30).
  size_t m = at + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2;
  const int32_t values[9] = {a * 65536, b * 65536, 0, c * 65536, d * 65536, 0, tx * 65536, ty * 65536, 1 << 30};
  for (int32_t v : values) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) data[m++] = static_cast<char>((u >> (24 - 8 * k)) & 0xff);
  }
  std::ofstream(out, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  return out;
}

// Mirrored sources too: a display matrix that mirrors the picture (with or without a quarter
// turn) shows it mirrored, and a crop of the shown picture takes that region. ffmpeg's own
// autorotation does not mirror, so the reference spells out the display with its filters.
TEST_F(Transcode2RunTest, CropOfAMirroredSource) {
  MediaDir dir;
  const std::string mp4 =
      dir.Make("plain.mp4", media_test::VideoSource(320, 192, 25, 1) + " -c:v libx264 -pix_fmt yuv420p -g 25 -crf 12");
  ASSERT_FALSE(mp4.empty());
  const std::string plain = dir.Make("plain.mov", "-i '" + mp4 + "' -c copy");
  ASSERT_FALSE(plain.empty());
  struct Case {
    const char* name;
    int a, b, c, d, tx, ty;
    const char* display;  // ffmpeg's filters for the shown picture
  };
  const Case cases[] = {
      {"hflip", -1, 0, 0, 1, 320, 0, "hflip"},
      {"vflip", 1, 0, 0, -1, 0, 192, "vflip"},
      {"transpose", 0, 1, 1, 0, 0, 0, "transpose=0"},
      {"antitranspose", 0, -1, -1, 0, 192, 320, "transpose=3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = WithDisplayMatrix(plain, dir.File(std::string(c.name) + ".mov"), c.a, c.b, c.c, c.d, c.tx, c.ty);
    ASSERT_FALSE(in.empty());
    const bool turned = c.a == 0;
    const int shown_w = turned ? 192 : 320, shown_h = turned ? 320 : 192;
    // Off centre in both directions; whole frame first.
    for (bool crop : {false, true}) {
      SCOPED_TRACE(crop);
      const int cx = crop ? 24 : 0, cy = crop ? 16 : 0;
      const int cw = crop ? 96 : shown_w, ch = crop ? 160 : shown_h;
      Callback cb;
      auto t = Make();
      const std::string out = dir.File(std::string(c.name) + (crop ? "_crop.mp4" : "_whole.mp4"));
      TranscodeParam p = Param(in, out, &cb);
      p.cropMode = 1;
      p.cropX = cx;
      p.cropY = cy;
      p.cropWidth = cw;
      p.cropHeight = ch;
      p.outputWidth = cw;
      p.outputHeight = ch;
      p.needAudio = false;
      t->SetParam(7, 6000);
      RunAll(t.get(), p, &cb);
      const std::string got = RawFrames(out);
      const std::string want = media_test::Run("ffmpeg -nostdin -v error -noautorotate -i '" + in + "' -vf " + c.display +
                                               ",crop=" + std::to_string(cw) + ":" + std::to_string(ch) + ":" +
                                               std::to_string(cx) + ":" + std::to_string(cy) +
                                               " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
      const size_t frame = static_cast<size_t>(cw) * ch * 3 / 2;
      ASSERT_EQ(got.size(), want.size());
      ASSERT_EQ(got.size() / frame, 25u);
      const double psnr = PsnrY(got, want, cw, ch, 25);
      std::printf("%s %s: worst luma PSNR %.2f dB\n", c.name, crop ? "crop" : "whole", psnr);
      EXPECT_GT(psnr, 35.0);
    }
  }
}

// The whole frame fitted into a wider output: the bars beside it take the background colour.
TEST_F(Transcode2RunTest, FittedFrameShowsTheBackgroundColour) {
  MediaDir out;
  Callback cb;
  auto t = Make();
  TranscodeParam p = Param(F().av, out.File("bars.mp4"), &cb);
  p.cropMode = 0;
  p.outputWidth = 160;
  p.outputHeight = 80;
  p.cropBackColor = 0xff0000;
  p.needAudio = false;
  t->SetParam(7, 3000);
  RunAll(t.get(), p, &cb);
  const std::string rgb = media_test::Run("ffmpeg -nostdin -v error -i '" + out.File("bars.mp4") +
                                          "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(rgb.size(), 160u * 80 * 3);
  // 4:3 in 2:1: the picture is 107 wide, centred; 26 columns of bar each side.
  for (int x : {4, 16, 143, 155}) {
    for (int y : {10, 40, 70}) {
      const uint8_t* px = reinterpret_cast<const uint8_t*>(rgb.data()) + (y * 160 + x) * 3;
      EXPECT_GT(px[0], 200) << x << "," << y;
      EXPECT_LT(px[1], 60) << x << "," << y;
      EXPECT_LT(px[2], 60) << x << "," << y;
    }
  }
  // The picture itself is grey (luma 16, no colour).
  const uint8_t* mid = reinterpret_cast<const uint8_t*>(rgb.data()) + (40 * 160 + 80) * 3;
  EXPECT_LT(std::abs(mid[0] - mid[1]), 20);
}

// 30 to 25 fps drops one frame in six and keeps the others with their own times; progress
// ends at 100, then one exit; the AAC-LC audio is copied packet for packet.
TEST_F(Transcode2RunTest, FrameRateThinningProgressAndAudioCopy) {
  MediaDir out;
  Callback cb;
  auto t = Make();
  TranscodeParam p = Param(F().av, out.File("25.mp4"), &cb);
  const auto calls = RunAll(t.get(), p, &cb);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "exit");
  EXPECT_EQ(calls[calls.size() - 2], "progress 100");
  int exits = 0, errors = 0, last = -1;
  bool rising = true;
  for (const auto& c : calls) {
    exits += c == "exit";
    errors += c.rfind("error", 0) == 0;
    if (c.rfind("progress ", 0) == 0) {
      const int v = atoi(c.c_str() + 9);
      rising = rising && v >= last;
      last = v;
    }
  }
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(errors, 0);
  EXPECT_TRUE(rising);
  // Which source frame each output frame is: luma 16 + 3N.
  const std::string raw = RawFrames(out.File("25.mp4"));
  const size_t frame = 160 * 120 * 3 / 2;
  std::vector<int> got;
  for (size_t f = 0; f + frame <= raw.size(); f += frame) {
    double sum = 0;
    for (size_t i = 0; i < 160 * 120; ++i) sum += static_cast<uint8_t>(raw[f + i]);
    got.push_back(static_cast<int>(std::lround((sum / (160 * 120) - 16) / 3)));
  }
  std::vector<int> want;
  for (int i = 0; i < 60; ++i)
    if (i % 6 != 1) want.push_back(i);
  EXPECT_EQ(got, want);
  // Audio: the source's packets, same sizes, same times.
  const auto src = media_test::Run("ffprobe -v error -select_streams a -show_entries packet=pts_time,size -of csv=p=0 '" + F().av + "'");
  const auto dst = media_test::Run("ffprobe -v error -select_streams a -show_entries packet=pts_time,size -of csv=p=0 '" +
                                   out.File("25.mp4") + "'");
  EXPECT_EQ(dst, src);
}

// A range of the input: its duration, video from 0, the audio packets of the range shifted by
// its start and none from before it.
TEST_F(Transcode2RunTest, TimeRangeGivesItsDuration) {
  MediaDir out;
  Callback cb;
  auto t = Make();
  TranscodeParam p = Param(F().av, out.File("range.mp4"), &cb);
  p.startTime = 500000;
  p.endTime = 1500000;
  const auto calls = RunAll(t.get(), p, &cb);
  EXPECT_EQ(calls.back(), "exit");
  const auto probe = media_test::Probe(out.File("range.mp4"));
  EXPECT_NEAR(probe.Num("format.duration"), 1.0, 0.07);
  const std::string times = media_test::Run("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 '" +
                                            out.File("range.mp4") + "' | sort -g | head -1");
  EXPECT_NEAR(atof(times.c_str()), 0.0, 0.001);
  // The source's packets of the range, same sizes, one AAC frame apart; the first one's time
  // (lowered by the start) holds to the container's millisecond edit list.
  std::istringstream src(media_test::Run("ffprobe -v error -select_streams a -show_entries packet=pts,size -of csv=p=0 '" + F().av + "'"));
  std::vector<long> want_sizes, got_sizes, got_pts;
  long first_pts = -1;
  std::string line;
  while (std::getline(src, line)) {
    long pts = 0, size = 0;
    if (sscanf(line.c_str(), "%ld,%ld", &pts, &size) != 2) continue;
    // 44.1 kHz ticks: the range is [22050, 66150).
    if (pts >= 22050 && pts < 66150) {
      if (first_pts < 0) first_pts = pts - 22050;
      want_sizes.push_back(size);
    }
  }
  std::istringstream dst(media_test::Run("ffprobe -v error -select_streams a -show_entries packet=pts,size -of csv=p=0 '" +
                                         out.File("range.mp4") + "'"));
  while (std::getline(dst, line)) {
    long pts = 0, size = 0;
    if (sscanf(line.c_str(), "%ld,%ld", &pts, &size) != 2) continue;
    got_sizes.push_back(size);
    got_pts.push_back(pts);
  }
  EXPECT_EQ(got_sizes, want_sizes);
  ASSERT_FALSE(got_pts.empty());
  EXPECT_NEAR(got_pts[0], first_pts, 45);
  for (size_t i = 1; i < got_pts.size(); ++i) EXPECT_EQ(got_pts[i] - got_pts[i - 1], 1024) << i;
}

// MP3 is decoded and encoded again to AAC; an audio-only run ends with one exit and no progress.
TEST_F(Transcode2RunTest, AudioOnlyMp3BecomesAac) {
  MediaDir out;
  Callback cb;
  auto t = Make();
  TranscodeParam p = Param(F().mp3, out.File("a.m4a"), &cb);
  p.needVideo = false;
  const auto calls = RunAll(t.get(), p, &cb);
  EXPECT_EQ(calls, std::vector<std::string>{"exit"});
  const auto probe = media_test::Probe(out.File("a.m4a"));
  const std::string a = probe.Stream("audio");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(probe.Get(a + "codec_name"), "aac");
  EXPECT_EQ(probe.Get(a + "profile"), "LC");
  EXPECT_EQ(probe.Int(a + "sample_rate"), 44100);
  EXPECT_TRUE(probe.Stream("video").empty());
  EXPECT_NEAR(probe.Num("format.duration"), 1.0, 0.1);
  EXPECT_EQ(media_test::Run("ffmpeg -nostdin -v error -i '" + out.File("a.m4a") + "' -f null - 2>&1"), "");
}

// Stop in the middle: the encode loop closes what it has into a playable file and exits once.
TEST_F(Transcode2RunTest, StopMidRunLeavesAPlayableFile) {
  MediaDir out;
  Callback cb;
  auto t = Make();
  TranscodeParam p = Param(F().longer, out.File("stop.mp4"), &cb);
  p.outputWidth = 320;
  p.outputHeight = 240;
  ASSERT_EQ(t->Init(&p), 0);
  ASSERT_EQ(t->Start(), 0);
  EXPECT_EQ(t->Start(), 0);
  ASSERT_TRUE(task_test::WaitFor([&] {
    for (const auto& c : cb.Calls())
      if (c.rfind("progress ", 0) == 0 && atoi(c.c_str() + 9) >= 20) return true;
    return false;
  }, 30000));
  t->Stop();
  EXPECT_EQ(cb.CountLocked("exit"), 1);
  t->Uninit();
  EXPECT_EQ(cb.CountLocked("exit"), 1);
  EXPECT_EQ(cb.CountLocked("error"), 0);
  EXPECT_EQ(media_test::Run("ffmpeg -nostdin -v error -i '" + out.File("stop.mp4") + "' -f null - 2>&1"), "");
  const int frames = media_test::Probe(out.File("stop.mp4"), "-count_frames").Int("streams.stream.0.nb_read_frames");
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 180);
}

int Progress(Callback* cb) {
  int last = -1;
  for (const auto& c : cb->Calls())
    if (c.rfind("progress ", 0) == 0) last = atoi(c.c_str() + 9);
  return last;
}

int FrameCount(const std::string& path) {
  return media_test::Probe(path, "-count_frames").Int("streams.stream.0.nb_read_frames");
}

// Pause holds the run: nothing more is drawn or reported until Start resumes it, and the run then
// ends with every frame it would have had. Pause outside a run only logs.
TEST_F(Transcode2RunTest, PauseHoldsTheRunUntilStartResumesIt) {
  MediaDir out;
  Callback cb;
  auto t = Make();
  TranscodeParam p = Param(F().longer, out.File("pause.mp4"), &cb);
  p.outputWidth = 320;
  p.outputHeight = 240;
  ASSERT_EQ(t->Init(&p), 0);
  media_test::LogCapture logs;
  t->Pause();
  EXPECT_EQ(logs.Count("wrong state 1, not running"), 1);
  EXPECT_EQ(t->GetState(), kTranscodeInited);
  ASSERT_EQ(t->Start(), 0);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(task_test::WaitFor([&] { return Progress(&cb) >= 10; }, 30000));
  const auto tenth = std::chrono::steady_clock::now() - started;
  t->Pause();
  EXPECT_EQ(t->GetState(), kTranscodePaused);
  t->Pause();
  EXPECT_EQ(logs.Count("already pause. ignore func call"), 1);
  const auto held = cb.Calls();
  ASSERT_EQ(cb.CountLocked("exit"), 0) << "the run ended before the pause";
  // As long as the first tenth of the run took on this machine: a run that went on would show it.
  std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(500), tenth));
  EXPECT_EQ(cb.Calls(), held);
  EXPECT_FALSE(t->RunEnded());
  ASSERT_EQ(t->Start(), 0);
  EXPECT_EQ(t->GetState(), kTranscodeRunning);
  ASSERT_TRUE(cb.WaitExit());
  ASSERT_TRUE(task_test::WaitFor([&] { return t->RunEnded(); }));
  t->Stop();
  t->Uninit();
  const auto calls = cb.Calls();
  EXPECT_EQ(calls.back(), "exit");
  EXPECT_EQ(calls[calls.size() - 2], "progress 100");
  EXPECT_EQ(cb.CountLocked("exit"), 1);
  EXPECT_EQ(cb.CountLocked("error"), 0);
  EXPECT_EQ(media_test::Run("ffmpeg -nostdin -v error -i '" + out.File("pause.mp4") + "' -f null - 2>&1"), "");
  // 6 s at 30 fps thinned to 25.
  EXPECT_EQ(FrameCount(out.File("pause.mp4")), 150);
}

// Stop while paused: the encoder's held packets still go in, so the file plays, and the run
// exits once.
TEST_F(Transcode2RunTest, StopWhilePausedLeavesAPlayableFile) {
  MediaDir out;
  Callback cb;
  auto t = Make();
  TranscodeParam p = Param(F().longer, out.File("paused_stop.mp4"), &cb);
  p.outputWidth = 320;
  p.outputHeight = 240;
  ASSERT_EQ(t->Init(&p), 0);
  ASSERT_EQ(t->Start(), 0);
  ASSERT_TRUE(task_test::WaitFor([&] { return Progress(&cb) >= 10; }, 30000));
  t->Pause();
  t->Stop();
  EXPECT_EQ(t->GetState(), kTranscodeInited);
  EXPECT_EQ(cb.CountLocked("exit"), 1);
  EXPECT_EQ(cb.CountLocked("error"), 0);
  t->Uninit();
  EXPECT_EQ(media_test::Run("ffmpeg -nostdin -v error -i '" + out.File("paused_stop.mp4") + "' -f null - 2>&1"), "");
  const int frames = FrameCount(out.File("paused_stop.mp4"));
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 150);
}

// An output on a full disk: the failed writes reach Java as one error, and the run still ends
// with one exit.
TEST_F(Transcode2RunTest, FailedWritesAreReported) {
  MediaDir out;
  const std::string path = out.File("full.mp4");
  Callback cb;
  auto t = Make();
  TranscodeParam p = Param(F().av, path, &cb);
  t->SetParam(7, 3000);
  media_test::LogCapture logs;
  base_test::FileSizeLimit full(4096);
  const auto calls = RunAll(t.get(), p, &cb);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "exit");
  EXPECT_EQ(cb.CountLocked("exit"), 1);
  EXPECT_EQ(cb.CountLocked("error"), 1) << testing::PrintToString(calls);
  EXPECT_GE(logs.Count("packet failed") + logs.Count("muxer close failed"), 1);
}

// A decoder double that answers every packet with a fixed code.
class CodeDecoder : public VideoDecoder {
 public:
  explicit CodeDecoder(int code) : code_(code) {}
  int GetType() override { return kVideoDecoderFFmpeg; }
  int Init(const VideoDecoderConfig&) override { return 0; }
  int Decode(VideoPacket*) override { return code_; }
  int FlushCache(bool) override { return 0; }
  void Close() override {}

 private:
  int code_;
};

// Every packet fails to decode: only the first code reaches Java and the statistics.
TEST_F(Transcode2RunTest, OnlyTheFirstErrorIsReported) {
  event_test::RecordingReports reports;
  auto report = reports.Create();
  MediaDir out;
  Callback cb;
  auto t = Make();
  Transcode2::Hooks hooks;
  hooks.make_decoder = [](const VideoDecoderConfig&, VideoDecoderListener*) -> VideoDecoder* { return new CodeDecoder(-7); };
  t->SetHooksForTesting(hooks);
  TranscodeParam p = Param(F().av, out.File("err.mp4"), &cb);
  p.reportId = report->GetId();
  RunAll(t.get(), p, &cb);
  EXPECT_EQ(cb.CountLocked("error"), 1);
  EXPECT_EQ(cb.Calls().front(), "error -7");
  ASSERT_TRUE(task_test::WaitFor([&] { return reports.log()->texts().size() >= 2; }));
  int errors = 0;
  for (const auto& e : reports.log()->texts())
    if (e.first == 8005) {
      ++errors;
      EXPECT_EQ(e.second, "-7");
    }
  EXPECT_EQ(errors, 1);
  // After Uninit a new Init reports again.
  Callback cb2;
  TranscodeParam again = Param(F().av, out.File("err2.mp4"), &cb2);
  RunAll(t.get(), again, &cb2);
  EXPECT_EQ(cb2.CountLocked("error -7"), 1);
}

// A decoder that never takes a packet: after 10 s of retrying the stall is reported once and
// the run ends by itself with one exit.
TEST_F(Transcode2RunTest, StalledDecoderEndsTheRun) {
  MediaDir out;
  Callback cb;
  auto t = Make();
  Transcode2::Hooks hooks;
  std::atomic<int64_t> now{1000};
  std::atomic<int64_t> slept{0};
  hooks.now_ms = [&] { return now += 500; };
  hooks.sleep_us = [&](int64_t us) { slept += us; };
  hooks.make_decoder = [](const VideoDecoderConfig&, VideoDecoderListener*) -> VideoDecoder* {
    return new CodeDecoder(kVdecTryAgain);
  };
  t->SetHooksForTesting(hooks);
  TranscodeParam p = Param(F().av, out.File("stall.mp4"), &cb);
  p.needAudio = false;
  ASSERT_EQ(t->Init(&p), 0);
  ASSERT_EQ(t->Start(), 0);
  ASSERT_TRUE(cb.WaitExit());
  EXPECT_TRUE(task_test::WaitFor([&] { return t->RunEnded(); }));
  EXPECT_EQ(cb.Calls(), (std::vector<std::string>{"error -20010005", "exit"}));
  // Backed off: twenty tries slept more than twenty microseconds.
  EXPECT_GT(slept.load(), 20);
  t->Stop();
  t->Uninit();
}

// The white-listed models: "MI 5X" has a spare decoder and encoder, "MI 5C" feeds I420 buffers.
TEST_F(Transcode2RunTest, WhiteListedModels) {
  EXPECT_EQ(IsDeviceInWhiteList(0, "MI 5X"), 1);
  EXPECT_EQ(IsDeviceInWhiteList(1, "MI 5C"), 1);
  EXPECT_EQ(IsDeviceInWhiteList(0, "MI 5C"), 0);
  EXPECT_EQ(IsDeviceInWhiteList(2, "MI 5X"), 0);
  EXPECT_EQ(IsDeviceInWhiteList(0, "MI 5"), 0);
  MediaDir out;
  for (const char* model : {"MI 5X", "MI 5C", "Pixel"}) {
    SCOPED_TRACE(model);
    auto t = std::make_unique<Transcode2>();
    Transcode2::Hooks hooks;
    hooks.model = [model] { return model; };
    // Strategy 3 asks for the platform encoder first; none here.
    hooks.make_encoder = [](bool hardware) -> VideoEncoder* {
      VideoCodecFormat format;
      format.type = 3;
      return hardware ? nullptr : CreateSoftH264Encoder(format);
    };
    t->SetHooksForTesting(hooks);
    t->SetParam(0, 3);
    TranscodeParam p = Param(F().av, out.File("w.mp4"));
    ASSERT_EQ(t->Init(&p), 0);
    EXPECT_EQ(t->HasSpareCodecs(), std::string(model) == "MI 5X");
    EXPECT_EQ(t->GetSettings().EncInputFormat, std::string(model) == "MI 5C" ? 5 : 10);
    EXPECT_EQ(t->GetSettings().EncFeature, 1);
    t->Uninit();
    EXPECT_FALSE(t->HasSpareCodecs());
  }
}

}  // namespace
