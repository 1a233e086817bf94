// Recording control and source requests of the recorder over its real services (render plugin
// on EGL under Xvfb, media source, audio engine, software H.264, AAC, muxer): the state gates of
// every operation, parts of pushed bitmaps and PCM checked with ffprobe and ffmpeg, cancel, seek,
// the duration cap, several parts in a row, a muxer that cannot open its file, the bounded wait
// of a stop whose audio no longer comes, the requests as the media source receives them, and a
// soak of start/stop and start/cancel cycles.
#include <dirent.h>
#include <limits.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/rtc/rtc_time.h"
#include "encoder/video/video_encoder_plugin.h"
#include "event/event_test_util.h"
#include "framework/core/plugin_test_util.h"
#include "framework/frame/frame_data_def.h"
#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "record/source/audio_layout_model.h"
#include "record/source/media_source_msg.h"
#include "record/source/media_source_service.h"
#include "record/source/record_source.h"
#include "record/source/video_layout_model.h"
#include "render/core/render_log.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_test_util.h"

namespace {

using plugin_test::LogLines;
using plugin_test::WaitFor;

constexpr int kW = 160, kH = 120;
constexpr int64_t kFrameUs = 33333;
constexpr int kSamplesPerFrame = 1470;  // 44.1 kHz stereo, one video frame's worth

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

class RecordingListener : public RecorderListener {
 public:
  void on_error(int32_t code) override { Add("error " + std::to_string(code)); }
  void on_info_back(int32_t p1, int64_t, int64_t p3, int64_t p4, int64_t p5) override {
    Add("info " + std::to_string(p1) + " " + std::to_string(p3) + " " + std::to_string(p4) + " " + std::to_string(p5));
  }
  void on_duration(int64_t t) override { Add("duration " + std::to_string(t)); }
  void on_exit(int32_t code, int64_t a, int64_t b) override {
    Add("exit " + std::to_string(a) + " " + std::to_string(b) + (code ? " code " + std::to_string(code) : ""));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  bool Exited() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !events_.empty() && events_.back().rfind("exit ", 0) == 0;
  }

 private:
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// Beside the media source on the recorder's output: keeps the requests as they leave.
class RequestSink : public TarzoPlugin {
 public:
  explicit RequestSink(MicroCoreHandler* core) : TarzoPlugin(core, 61, "request_sink", "request_s", kTaskQueueThreadFixed) {}
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto a = CastTo<AddAudioSourceBufferReq>(data)) audio.push_back(a);
    if (auto v = CastTo<AddVideoSourceBufferReq>(data)) video.push_back(v);
    return 0;
  }
  std::vector<std::shared_ptr<AddAudioSourceBufferReq>> Audio() {
    Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return audio;
  }
  std::vector<std::shared_ptr<AddVideoSourceBufferReq>> Video() {
    Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return video;
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<AddAudioSourceBufferReq>> audio;
  std::vector<std::shared_ptr<AddVideoSourceBufferReq>> video;
};

// Into the recording as well as the preview.
std::shared_ptr<RecordVideoSource> PushedVideoSource() {
  auto media = VideoMediaSource::CreateFromInfo(kW, kH);
  auto source = std::make_shared<RecordVideoSource>(media, MakeVideoItem(media), false);
  source->GetSettings()->SetNeedOutput(true);
  return source;
}

// Into the recording, not to the preview's speaker.
std::shared_ptr<RecordAudioSource> PushedAudioSource(int channels = 2) {
  auto source = std::make_shared<RecordAudioSource>(AudioMediaSource::CreateFromInfo(channels, 44100, 1), false);
  source->GetSettings()->SetNeedOutput(true);
  source->GetSettings()->SetNeedRender(false);
  return source;
}

std::shared_ptr<VideoFrame> Bitmap(int n, int w = kW, int h = kH, int stride = kW * 4) {
  const size_t size = static_cast<size_t>(stride) * h;
  auto* data = static_cast<uint8_t*>(malloc(size));
  // Grey bands of 64 to 191, a new shade each frame.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i % 4 == 3) ? 255 : 64 + (n * 7 + i / (stride * 8)) % 128);
  const int32_t lines[4] = {stride, 0, 0, 0};
  return MakeSharedFrame(new VideoFrame(data, static_cast<uint32_t>(size), w, h, lines, kPixelFormatABGR, 0), false);
}

// The last "duration" and "exit" of a finished part and the progress before them.
struct PartEvents {
  std::vector<int64_t> progress;
  int64_t final_duration = -2;
  int64_t exit_a = -2, exit_b = -2;
};

PartEvents Split(const std::vector<std::string>& events) {
  PartEvents out;
  size_t info = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].rfind("info ", 0) == 0) info = i;
  }
  for (size_t i = 0; i < events.size(); ++i) {
    const std::string& e = events[i];
    if (e.rfind("duration ", 0) == 0) {
      const int64_t v = atoll(e.c_str() + 9);
      if (i < info) out.progress.push_back(v);
      else out.final_duration = v;
    }
    if (e.rfind("exit ", 0) == 0) sscanf(e.c_str(), "exit %ld %ld", &out.exit_a, &out.exit_b);
  }
  return out;
}

// One recorder with a pushed video source and a pushed stereo source, both added.
class Rig {
 public:
  explicit Rig(int64_t report_id = -1) : bridge(report_id), recorder(bridge.GetPlugin()) {
    recorder->SetCallback(listener);
    EXPECT_EQ(bridge.SetParam(kParamFrameRate, 30), 0);
    EXPECT_EQ(bridge.SetVideoSize(kW, kH), 0);
    EXPECT_EQ(recorder->AddSource(video), 0);
    EXPECT_EQ(recorder->AddSource(audio), 0);
    service = recorder->GetMediaSourceService();
  }

  int32_t PushFrame() { return recorder->AddVideoBufferBitmap(video->GetSourceId(), Bitmap(frames_++)); }
  int32_t PushAudio(int64_t id = 0, int samples = kSamplesPerFrame) {
    const size_t bytes = static_cast<size_t>(samples) * 4;
    auto* pcm = static_cast<int16_t*>(malloc(bytes));
    for (int i = 0; i < samples; ++i, ++tone_) {
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(lround(6000 * sin(2 * M_PI * 440 * tone_ / 44100.0)));
    }
    return recorder->AddAudioBuffer(id ? id : audio->GetSourceId(), reinterpret_cast<uint8_t*>(pcm),
                                    static_cast<int32_t>(bytes));
  }

  // Waits for the media time of the next frame, as a camera would deliver it.
  bool Pace() {
    const int64_t due = base_ + paced_ * kFrameUs;
    ++paced_;
    return WaitFor([&] { return service->GetCurrentTime() >= due; }, 5000);
  }

  // Records frames frame times of pushed pictures and audio; then stops (or cancels) and keeps
  // audio coming until the part has finished.
  // Without cancel, frames go on past `frames` until some progress is reported, and at least until
  // a progress report passes `past_us`: a loaded machine may drop frames before the encoder.
  ::testing::AssertionResult Part(const std::string& path, int64_t max, int frames, bool cancel = false,
                                  int64_t past_us = -1) {
    listener->Clear();
    const int32_t start = recorder->StartRecord(path, max);
    if (start != 0) return ::testing::AssertionFailure() << "start " << start;
    base_ = service->GetCurrentTime();
    paced_ = 0;
    for (int i = 0; i < frames; ++i) {
      if (!Pace()) return ::testing::AssertionFailure() << "the media time stands still at frame " << i;
      PushFrame();
      PushAudio();
    }
    if (cancel) {
      if (recorder->CancelRecord() != 0) return ::testing::AssertionFailure() << "cancel";
      return ::testing::AssertionSuccess();
    }
    // A stop before the encoder has reported any picture would finish a part without video.
    auto short_of = [&] {
      const std::vector<int64_t> progress = Split(listener->Events()).progress;
      return progress.empty() || *std::max_element(progress.begin(), progress.end()) <= past_us;
    };
    // The wait is on the progress: a cap stops the media time a second past it, and a loaded
    // machine's encoder may then still be working through pictures already sent. While the media
    // time moves, a picture goes with each frame time.
    for (int i = 0; i < 300 && short_of(); ++i) {
      const int64_t due = base_ + paced_ * kFrameUs;
      if (!WaitFor([&] { return !short_of() || service->GetCurrentTime() >= due; }, 5000)) {
        // The media time stands still: what was sent must bring the progress.
        if (!WaitFor([&] { return !short_of(); }, 60000)) {
          return ::testing::AssertionFailure() << "no progress past " << past_us << " with the media time still at "
                                               << service->GetCurrentTime();
        }
        break;
      }
      if (!short_of()) break;
      ++paced_;
      PushFrame();
      PushAudio();
    }
    if (short_of()) return ::testing::AssertionFailure() << "no progress past " << past_us;
    if (recorder->StopRecord() != 0) return ::testing::AssertionFailure() << "stop";
    // The part ends once the audio reaches the video's time.
    // The media time stops a second past the stop, so the audio is no longer paced on it.
    for (int i = 0; i < 600 && !listener->Exited(); ++i) {
      PushAudio();
      WaitFor([&] { return listener->Exited(); }, 30);
    }
    if (!WaitFor([&] { return listener->Exited(); }, 10000)) return ::testing::AssertionFailure() << "no exit";
    return ::testing::AssertionSuccess();
  }

  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  NativeRecorderBridge bridge;
  std::shared_ptr<RecorderMultiSourcePlugin> recorder;
  std::shared_ptr<RecordVideoSource> video = PushedVideoSource();
  std::shared_ptr<RecordAudioSource> audio = PushedAudioSource();
  std::shared_ptr<MediaSourceService> service;

 private:
  int frames_ = 0;
  int64_t tone_ = 0;
  int64_t base_ = 0;
  int paced_ = 0;
};

// The recorder's own statistics lines (the encoders report theirs through the same report).
std::vector<std::pair<int32_t, std::string>> RecorderLines(event_test::RecordingReports& reports) {
  std::vector<std::pair<int32_t, std::string>> out;
  for (const auto& line : reports.log()->texts()) {
    if (line.first == 2001 || line.first == 2002 || line.first == 2003 || line.first == 2013) out.push_back(line);
  }
  return out;
}

// The sid of the last start.
std::string RecorderSid(event_test::RecordingReports& reports) {
  std::string sid;
  for (const auto& line : RecorderLines(reports)) {
    if (line.first == 2002) sid = line.second.substr(line.second.find("sid=") + 4);
  }
  return sid;
}

// The video's decoding times rise strictly from packet to packet.
bool VideoDtsRises(const std::string& path) {
  const std::string dts = base_test::Run("ffprobe -v error -select_streams v -show_entries packet=dts -of csv=p=0 '" + path + "'");
  long long last = LLONG_MIN;
  size_t n = 0;
  for (size_t at = 0; at < dts.size();) {
    const size_t end = dts.find('\n', at);
    const long long v = atoll(dts.substr(at, end - at).c_str());
    if (v <= last) return false;
    last = v;
    ++n;
    at = end == std::string::npos ? dts.size() : end + 1;
  }
  return n > 0;
}

double ProbeDuration(const std::string& path) {
  rapidjson::Document doc;
  if (!media_test::Probe(path, &doc)) return -1;
  return std::stod(media_test::Str(doc["format"], "duration"));
}

// Video then audio stream checks of one finished part.
void ExpectPartFile(const std::string& path, int channels) {
  rapidjson::Document doc;
  ASSERT_TRUE(media_test::Probe(path, &doc)) << path;
  const auto* v = media_test::StreamOf(doc, "video");
  const auto* a = media_test::StreamOf(doc, "audio");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(media_test::Str(*v, "codec_name"), "h264");
  EXPECT_EQ((*v)["width"].GetInt(), kW);
  EXPECT_EQ((*v)["height"].GetInt(), kH);
  EXPECT_EQ(media_test::Str(*a, "codec_name"), "aac");
  EXPECT_EQ(media_test::Str(*a, "sample_rate"), "44100");
  EXPECT_EQ((*a)["channels"].GetInt(), channels);
  EXPECT_TRUE(VideoDtsRises(path)) << path;
  EXPECT_EQ(media_test::PassthroughDecodeErrors(path), "");
}

// The pictures of a part of pushed bitmaps are those bitmaps: grey of at least 64, never the
// black of an empty canvas.
void ExpectPushedPictures(const std::string& path) {
  const std::vector<media_test::Rgb> colours = media_test::FrameColours(path);
  ASSERT_FALSE(colours.empty()) << path;
  for (size_t i = 0; i < colours.size(); ++i) {
    EXPECT_GT(colours[i].g, 48) << path << " picture " << i;
    EXPECT_NEAR(colours[i].r, colours[i].g, 12) << path << " picture " << i;
    EXPECT_NEAR(colours[i].b, colours[i].g, 12) << path << " picture " << i;
  }
}

class RecorderControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL";
    SetRenderLogCallback(&Quiet);
  }
  void TearDown() override { SetRenderLogCallback(nullptr); }
};

// Every operation in every state: -20008011 where the state does not allow it, and never where
// it does. The state-changing operations are what moves the recorder from row to row.
TEST_F(RecorderControlTest, StateGates) {
  base_test::TempDir dir;
  Rig rig;
  auto& r = rig.recorder;
  auto spare = PushedVideoSource();
  const int64_t video_id = rig.video->GetSourceId();
  struct Op {
    const char* name;
    int32_t allowed;
    std::function<int32_t()> call;
  };
  const int32_t k2 = kRecorderPrepared, k4 = kRecorderPreviewing, k8 = kRecorderRecording, k16 = kRecorderStopping;
  const std::vector<Op> ops = {
      {"StartPreview", k2 | k4, [&] { return r->StartPreview(); }},
      {"StartRecord", k4, [&] { return r->StartRecord(dir.File("never.mp4"), -1); }},
      {"StopRecord", k8, [&] { return r->StopRecord(); }},
      {"CancelRecord", k8, [&] { return r->CancelRecord(); }},
      {"Seek", k2 | k4, [&] { return r->Seek(0); }},
      {"AddSource", k2 | k4, [&] { return r->AddSource(spare); }},
      {"UpdateSource", k2 | k4 | k8, [&] { return r->UpdateSource(rig.video); }},
      {"RemoveSource", k2 | k4, [&] { return r->RemoveSource(spare->GetSourceId()); }},
      {"AddVideoBuffer", k4 | k8 | k16, [&] { return r->AddVideoBuffer(999, 5); }},
      {"AddVideoBufferBitmap", k4 | k8 | k16, [&] { return r->AddVideoBufferBitmap(999, Bitmap(0)); }},
      // The video source has no audio track: -2 once the state allows the push.
      {"AddAudioBuffer", k8 | k16, [&] { return rig.PushAudio(video_id); }},
      {"SetParam", k2 | k4, [&] { return r->SetParam(kParamGopSize, 30); }},
      {"SetVideoSize", k2 | k4, [&] { return r->SetVideoSize(kW, kH); }},
      {"SetVideoTempo", k2 | k4, [&] { return r->SetVideoTempo(1.0f); }},
  };
  // Operations that would move the recorder out of the row's state are only checked refused.
  auto moves = [](const std::string& name) {
    return name == "StartPreview" || name == "StartRecord" || name == "StopRecord" || name == "CancelRecord";
  };
  auto row = [&](int32_t state) {
    SCOPED_TRACE("state " + std::to_string(state));
    ASSERT_EQ(r->GetRecorderState(), state);
    for (const Op& op : ops) {
      const int32_t ret = op.call();
      if (op.allowed & state) {
        EXPECT_NE(ret, kRecorderErrState) << op.name;
        if (!moves(op.name)) {
          EXPECT_EQ(r->GetRecorderState(), state) << op.name;
        }
      } else {
        EXPECT_EQ(ret, kRecorderErrState) << op.name;
        EXPECT_EQ(r->GetRecorderState(), state) << op.name;
      }
      if (moves(op.name) && (op.allowed & state)) return;
    }
  };
  // Row 2 ends with StartPreview, which moves to 4; rows 4 and 8 go on with the moves by hand.
  row(k2);
  EXPECT_EQ(r->GetRecorderState(), k4);
  // In 4 StartPreview is allowed and stays; StartRecord is then the move.
  {
    SCOPED_TRACE("state 4");
    for (const Op& op : ops) {
      if (op.name == std::string("StartRecord")) continue;
      const int32_t ret = op.call();
      if (op.allowed & k4) {
        EXPECT_NE(ret, kRecorderErrState) << op.name;
      } else {
        EXPECT_EQ(ret, kRecorderErrState) << op.name;
      }
      EXPECT_EQ(r->GetRecorderState(), k4) << op.name;
    }
  }
  ASSERT_EQ(r->StartRecord(dir.File("gates.mp4"), -1), 0);
  for (int32_t state : {k8, k16}) {
    SCOPED_TRACE("state " + std::to_string(state));
    // A stop whose audio never comes stays in 16 until its wait is over.
    if (state == k16) {
      r->SetStopWaitForTesting(600000);
      ASSERT_EQ(r->StopRecord(), 0);
    }
    for (const Op& op : ops) {
      if (moves(op.name) && (op.allowed & state)) continue;
      const int32_t ret = op.call();
      if (op.allowed & state) {
        EXPECT_NE(ret, kRecorderErrState) << op.name;
      } else {
        EXPECT_EQ(ret, kRecorderErrState) << op.name;
      }
      EXPECT_EQ(r->GetRecorderState(), state) << op.name;
    }
  }
  // The wait over, the stopping part finishes with what arrived.
  LogLines logs;
  r->SetStopWaitForTesting(0);
  ASSERT_TRUE(WaitFor([&] { return r->GetRecorderState() == k4; }, 10000));
  EXPECT_EQ(logs.Matching("stop finished before the audio reached the final duration").size(), 1u);
  EXPECT_TRUE(rig.listener->Exited());
  // No picture was pushed, so the video encoder never reported a time: no -1 reaches Java.
  for (const std::string& e : rig.listener->Events()) EXPECT_EQ(e.find("-1"), std::string::npos) << e;
}

// A part of pushed bitmaps at 30 fps and pushed 16-bit stereo PCM: H.264 at the set size, AAC at
// 44.1 kHz, the callbacks in their order with onExit(0, d, d) where d is the file's duration,
// and the statistics lines with their texts.
TEST_F(RecorderControlTest, PartOfPushedBitmapsAndPcm) {
  base_test::TempDir dir;
  event_test::RecordingReports reports;
  std::shared_ptr<TarzoEventReport> report = reports.Create();
  Rig rig(report->GetId());
  ASSERT_EQ(rig.recorder->StartPreview(), 0);
  const std::string path = dir.File("part.mp4");
  ASSERT_TRUE(rig.Part(path, -1, 45));
  ASSERT_EQ(rig.recorder->GetRecorderState(), kRecorderPreviewing);

  const std::vector<std::string> events = rig.listener->Events();
  const PartEvents part = Split(events);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 3], "info 0 0 0 0") << "onEncoderInfoBack when stop is called";
  EXPECT_FALSE(part.progress.empty());
  for (size_t i = 0; i < part.progress.size(); ++i) {
    EXPECT_GE(part.progress[i], 0) << "no -1 reaches Java";
    if (i) {
      EXPECT_GE(part.progress[i], part.progress[i - 1]);
    }
  }
  EXPECT_GT(part.final_duration, 1000000);
  EXPECT_EQ(part.exit_a, part.final_duration);
  EXPECT_EQ(part.exit_b, part.final_duration);
  ExpectPartFile(path, 2);
  ExpectPushedPictures(path);
  EXPECT_NEAR(ProbeDuration(path), part.final_duration / 1e6, kFrameUs / 1e6 + 1e-3);

  ASSERT_TRUE(WaitFor([&] { return RecorderLines(reports).size() >= 3; }));
  const auto texts = RecorderLines(reports);
  ASSERT_EQ(texts.size(), 3u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(texts[0].second, m, std::regex("output_path=(.*)&sid=([0-9]+)")));
  EXPECT_EQ(texts[0].first, 2001);
  EXPECT_EQ(m[1].str(), path);
  const std::string sid = m[2].str();
  EXPECT_EQ(texts[1], (std::pair<int32_t, std::string>{2002, "width=160&height=120&sid=" + sid}));
  EXPECT_EQ(texts[2], (std::pair<int32_t, std::string>{2003, "sid=" + sid}));
}

// Several parts in a row, each starting where the last ended; cancel with its events and
// statistics line, leaving the start where the cancelled part started; seek snapping.
TEST_F(RecorderControlTest, PartsCancelAndSeek) {
  base_test::TempDir dir;
  event_test::RecordingReports reports;
  std::shared_ptr<TarzoEventReport> report = reports.Create();
  Rig rig(report->GetId());
  auto& r = rig.recorder;
  ASSERT_EQ(r->StartPreview(), 0);
  EXPECT_EQ(rig.service->GetTimeOffset(), 0);
  ASSERT_TRUE(rig.Part(dir.File("a.mp4"), -1, 20));
  const int64_t d1 = Split(rig.listener->Events()).final_duration;
  ASSERT_GT(d1, 0);
  ASSERT_TRUE(WaitFor([&] { return rig.service->GetTimeOffset() == d1; })) << "the next part continues the timeline";
  ExpectPartFile(dir.File("a.mp4"), 2);

  ASSERT_TRUE(rig.Part(dir.File("b.mp4"), -1, 20));
  const int64_t d2 = Split(rig.listener->Events()).final_duration;
  ASSERT_GT(d2, 0);
  ASSERT_TRUE(WaitFor([&] { return rig.service->GetTimeOffset() == d1 + d2; }));
  ExpectPartFile(dir.File("b.mp4"), 2);
  ExpectPushedPictures(dir.File("b.mp4"));
  EXPECT_NEAR(ProbeDuration(dir.File("b.mp4")), d2 / 1e6, kFrameUs / 1e6 + 1e-3);

  // Cancel: duration 0 and exit 0 0, and the start stays at the end of the last finished part.
  ASSERT_TRUE(rig.Part(dir.File("c.mp4"), -1, 10, true));
  EXPECT_EQ(r->GetRecorderState(), kRecorderPreviewing);
  const std::vector<std::string> cancelled = rig.listener->Events();
  ASSERT_GE(cancelled.size(), 2u);
  EXPECT_EQ(cancelled[cancelled.size() - 2], "duration 0");
  EXPECT_EQ(cancelled.back(), "exit 0 0");
  EXPECT_EQ(std::count(cancelled.begin(), cancelled.end(), "info 0 0 0 0"), 0);
  EXPECT_EQ(rig.service->GetTimeOffset(), d1 + d2);
  ASSERT_TRUE(WaitFor([&] { return RecorderLines(reports).size() >= 8; }));
  EXPECT_EQ(RecorderLines(reports).back(), (std::pair<int32_t, std::string>{2013, "sid=" + RecorderSid(reports)}));

  // Seek: within 999 µs of the recorded end it snaps to the end; 1000 µs away it does not.
  const int64_t end = d1 + d2;
  EXPECT_EQ(r->Seek(end + 999), 0);
  EXPECT_EQ(rig.service->GetTimeOffset(), end);
  EXPECT_EQ(r->Seek(end - 999), 0);
  EXPECT_EQ(rig.service->GetTimeOffset(), end);
  EXPECT_EQ(r->Seek(end + 1000), 0);
  EXPECT_EQ(rig.service->GetTimeOffset(), end + 1000);
  EXPECT_EQ(r->Seek(0), 0);
  EXPECT_EQ(rig.service->GetTimeOffset(), 0);
}

// The duration cap: progress never goes past the maximum given to start; with -1 it does.
TEST_F(RecorderControlTest, DurationCap) {
  base_test::TempDir dir;
  Rig rig;
  ASSERT_EQ(rig.recorder->StartPreview(), 0);
  constexpr int64_t kCap = 400000;
  // Pictures keep coming until the progress reaches the cap: a loaded machine's encoder may
  // still be far behind the pictures sent when it first reports.
  ASSERT_TRUE(rig.Part(dir.File("capped.mp4"), kCap, 30, false, kCap - 1));
  PartEvents capped = Split(rig.listener->Events());
  ASSERT_FALSE(capped.progress.empty());
  EXPECT_EQ(*std::max_element(capped.progress.begin(), capped.progress.end()), kCap);
  EXPECT_GT(capped.final_duration, 0);
  ExpectPartFile(dir.File("capped.mp4"), 2);

  ASSERT_TRUE(rig.Part(dir.File("free.mp4"), -1, 30, false, kCap));
  PartEvents free_part = Split(rig.listener->Events());
  ASSERT_FALSE(free_part.progress.empty());
  EXPECT_GT(*std::max_element(free_part.progress.begin(), free_part.progress.end()), kCap);
}

// A muxer that cannot open its file (the output lies under a regular file): the start fails with
// the muxer's code, the undo steps leave nothing set up, the state stays 4, and a later good
// start records.
TEST_F(RecorderControlTest, FailingMuxerOpenUndoesTheStart) {
  base_test::TempDir dir;
  ASSERT_TRUE(base_test::WriteBytes(dir.File("plain"), "x"));
  // No source gives audio: the start adds the silent source, and the undo removes it again.
  auto listener = std::make_shared<RecordingListener>();
  NativeRecorderBridge bridge(-1);
  auto r = bridge.GetPlugin();
  r->SetCallback(listener);
  ASSERT_EQ(bridge.SetVideoSize(kW, kH), 0);
  auto video = PushedVideoSource();
  ASSERT_EQ(r->AddSource(video), 0);
  EXPECT_EQ(video->GetSourceId(), 1);
  ASSERT_EQ(r->StartPreview(), 0);
  auto service = r->GetMediaSourceService();

  LogLines logs;
  const int32_t ret = r->StartRecord(dir.File("plain/part.mp4"), -1);
  EXPECT_LT(ret, 0);
  EXPECT_EQ(logs.Matching("Failed with code(" + std::to_string(ret) + "); initMuxer(outputPath)").size(), 1u);
  EXPECT_EQ(r->GetRecorderState(), kRecorderPreviewing);
  // The silent source took id 2 and is gone again, with its audio track; no output rendering.
  EXPECT_FALSE(service->GetTrack(2));
  EXPECT_TRUE(service->GetTrack(1));
  EXPECT_TRUE(r->GetAudioLayoutModel()->GetTracks().empty());
  EXPECT_FALSE(r->GetVideoLayoutModel()->IsRecording());
  EXPECT_TRUE(listener->Events().empty());
  // The video encoder set up by the start is uninitialised again (read on its own thread).
  auto video_service = r->GetVideoEncoderService();
  auto* video_encoder = static_cast<VideoEncoderPlugin*>(video_service->QueryInterface(VideoEncoderPlugin::TypeId()));
  ASSERT_NE(video_encoder, nullptr);
  bool has_video_encoder = true;
  video_encoder->ReceiveSyncTask([&] {
    has_video_encoder = video_encoder->HasEncoder();
    return 0;
  });
  EXPECT_FALSE(has_video_encoder);

  // A good start works after it; the silent source is added afresh with a new id.
  const std::string path = dir.File("good.mp4");
  ASSERT_EQ(r->StartRecord(path, -1), 0);
  EXPECT_TRUE(service->GetTrack(3));
  // The media time follows the audio: the silent source takes pushed samples like any other.
  auto push_silence = [&] {
    auto* pcm = static_cast<uint8_t*>(calloc(kSamplesPerFrame, 2));
    return r->AddAudioBuffer(3, pcm, kSamplesPerFrame * 2);
  };
  const int64_t base = service->GetCurrentTime();
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(push_silence(), 0);
    const int64_t due = base + i * kFrameUs;
    ASSERT_TRUE(WaitFor([&] { return service->GetCurrentTime() >= due; }));
    EXPECT_EQ(r->AddVideoBufferBitmap(1, Bitmap(i)), 0);
  }
  // No more audio after the stop: its bounded wait finishes the part.
  r->SetStopWaitForTesting(300);
  ASSERT_EQ(r->StopRecord(), 0);
  ASSERT_TRUE(WaitFor([&] { return listener->Exited(); }, 15000));
  EXPECT_EQ(r->GetRecorderState(), kRecorderPreviewing);
  rapidjson::Document doc;
  ASSERT_TRUE(media_test::Probe(path, &doc));
  const auto* v = media_test::StreamOf(doc, "video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(media_test::Str(*v, "codec_name"), "h264");
  EXPECT_EQ(media_test::PassthroughDecodeErrors(path), "");
  for (const std::string& e : listener->Events()) EXPECT_EQ(e.find("-1"), std::string::npos) << e;
}

// Source ids, refused removals, and the requests as they leave for the media source: pushed
// audio in the source's format with its duration, bitmaps as given, texture ids.
TEST_F(RecorderControlTest, SourcesAndPushedRequests) {
  NativeRecorderBridge bridge(-1);
  auto r = bridge.GetPlugin();
  auto sink = std::make_shared<RequestSink>(r->GetMicroCore());
  ASSERT_EQ(sink->CommonInit(), 0);
  ASSERT_EQ(r->Link(sink, MediaBasePlugin::kLinkAll), 0);

  auto first = PushedAudioSource();
  auto second = PushedVideoSource();
  auto named = PushedAudioSource(1);
  named->SetSourceId(40);
  EXPECT_EQ(r->AddSource(first), 0);
  EXPECT_EQ(r->AddSource(second), 0);
  EXPECT_EQ(r->AddSource(named), 0);
  EXPECT_EQ(first->GetSourceId(), 1);
  EXPECT_EQ(second->GetSourceId(), 2);
  EXPECT_EQ(named->GetSourceId(), 40) << "a source with an id keeps it";
  EXPECT_EQ(r->AddSource(nullptr), -2);

  // Removing an id never added: -2 with the error, the layouts untouched.
  LogLines logs;
  const size_t tracks = r->GetAudioLayoutModel()->GetTracks().size();
  EXPECT_EQ(r->RemoveSource(77), -2);
  EXPECT_EQ(logs.Matching("RemoveSource error for mediaSourceService sourceId:77  ret:-2 ").size(), 1u);
  EXPECT_EQ(r->GetAudioLayoutModel()->GetTracks().size(), tracks);
  // A source removed and added again keeps its first id; ids are never reused.
  EXPECT_EQ(r->RemoveSource(1), 0);
  EXPECT_FALSE(r->GetAudioLayoutModel()->FindTrack(1));
  EXPECT_EQ(r->AddSource(first), 0);
  EXPECT_EQ(first->GetSourceId(), 1);
  auto third = PushedVideoSource();
  EXPECT_EQ(r->AddSource(third), 0);
  EXPECT_EQ(third->GetSourceId(), 3);
  // Updating a source never added.
  EXPECT_EQ(r->UpdateSource(PushedVideoSource()), -2);
  EXPECT_EQ(logs.Matching("want UpdateSource but source not add before").size(), 1u);

  // A texture push while prepared is refused; pushes while previewing go out.
  EXPECT_EQ(r->AddVideoBuffer(2, 7), kRecorderErrState);
  EXPECT_EQ(r->AddVideoBufferBitmap(2, nullptr), -2);
  ASSERT_EQ(r->StartPreview(), 0);
  EXPECT_EQ(r->AddVideoBuffer(2, 7), 0);
  EXPECT_EQ(r->AddVideoBufferBitmap(2, Bitmap(0, 100, 50, 416)), 0);
  const auto video = sink->Video();
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0]->sourceId, 2u);
  EXPECT_EQ(video[0]->tid, 7);
  EXPECT_FALSE(video[0]->frame);
  EXPECT_EQ(video[0]->kind(), PluginData::kVideoFrame);
  EXPECT_EQ(video[1]->tid, 0);
  ASSERT_TRUE(video[1]->frame);
  EXPECT_EQ(video[1]->frame->mPixelFormat, kPixelFormatABGR);
  EXPECT_EQ(video[1]->frame->mWidth, 100);
  EXPECT_EQ(video[1]->frame->mLineSize[0], 416);
  EXPECT_EQ(video[1]->frame->mPlaneSize[0], 20800);

  // Audio while previewing is refused (the bytes are freed here: the leak check sees it).
  auto* refused = static_cast<uint8_t*>(malloc(4096));
  EXPECT_EQ(r->AddAudioBuffer(1, refused, 4096), kRecorderErrState);
  EXPECT_TRUE(sink->Audio().empty());
}

// Pushed audio as the media source gets it while recording: the source's format, the length
// given, the duration from both, and -2 with the warning for a source without an audio track.
TEST_F(RecorderControlTest, PushedAudioLayoutAndDuration) {
  base_test::TempDir dir;
  Rig rig;
  auto& r = rig.recorder;
  auto sink = std::make_shared<RequestSink>(r->GetMicroCore());
  ASSERT_EQ(sink->CommonInit(), 0);
  ASSERT_EQ(r->Link(sink, MediaBasePlugin::kLinkAll), 0);
  auto mono = PushedAudioSource(1);
  ASSERT_EQ(r->AddSource(mono), 0);
  ASSERT_EQ(r->StartPreview(), 0);
  ASSERT_EQ(r->StartRecord(dir.File("a.mp4"), -1), 0);
  struct Case {
    int64_t id;
    int32_t bytes;
    int channels;
    int64_t duration;
  } cases[] = {
      {rig.audio->GetSourceId(), 4096, 2, 23219},  // 16-bit stereo at 44.1 kHz
      {mono->GetSourceId(), 4096, 1, 46439},
      {rig.audio->GetSourceId(), 3, 2, 0},  // less than one sample frame
  };
  for (const Case& c : cases) {
    auto* pcm = static_cast<uint8_t*>(calloc(1, c.bytes));
    EXPECT_EQ(r->AddAudioBuffer(c.id, pcm, c.bytes), 0);
  }
  const auto audio = sink->Audio();
  ASSERT_EQ(audio.size(), 3u);
  for (size_t i = 0; i < audio.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(audio[i]->sourceId, static_cast<uint64_t>(cases[i].id));
    EXPECT_EQ(audio[i]->kind(), PluginData::kAudioFrame);
    ASSERT_TRUE(audio[i]->frame);
    EXPECT_EQ(audio[i]->frame->DataSize(), static_cast<uint32_t>(cases[i].bytes));
    EXPECT_EQ(audio[i]->frame->mChannels, cases[i].channels);
    EXPECT_EQ(audio[i]->frame->mSampleRate, 44100);
    EXPECT_EQ(audio[i]->frame->mSampleFormat, 1);
    EXPECT_EQ(audio[i]->frame->GetDuration(), cases[i].duration);
  }
  LogLines logs;
  EXPECT_EQ(rig.PushAudio(rig.video->GetSourceId()), -2);
  EXPECT_EQ(logs.Matching("AddAudioBufer but not found source sourceId:" + std::to_string(rig.video->GetSourceId()) +
                          "  bufLenth:5880 ")
                .size(),
            1u);
  EXPECT_EQ(sink->Audio().size(), 3u);
  EXPECT_EQ(r->CancelRecord(), 0);
}

// A part recorded from a file source's video beside pushed PCM, as the main job records: the
// file's pictures reach the MP4 through the pools, the render plugin and the encoder, in the
// file's order (red for its first half second, then blue).
TEST_F(RecorderControlTest, PartFromAFileSource) {
  base_test::TempDir dir;
  const std::string clip = dir.File("clip.mp4");
  ASSERT_TRUE(media_test::Ffmpeg("-f lavfi -i color=c=red:size=160x120:rate=25:duration=0.5 -f lavfi -i "
                                 "color=c=blue:size=160x120:rate=25:duration=1.5 -filter_complex concat=n=2 "
                                 "-c:v libx264 -g 25 -pix_fmt yuv420p",
                                 clip));
  auto listener = std::make_shared<RecordingListener>();
  NativeRecorderBridge bridge(-1);
  auto r = bridge.GetPlugin();
  r->SetCallback(listener);
  ASSERT_EQ(bridge.SetParam(kParamFrameRate, 30), 0);
  ASSERT_EQ(bridge.SetVideoSize(kW, kH), 0);
  auto media = VideoMediaSource::CreateFromFile(clip);
  ASSERT_TRUE(media);
  // A file of one stream has no length until it is given one, as the natives give Java's.
  ASSERT_TRUE(AsFileSourceInfo(media->GetFileInfo())->SetDuration(2000000));
  auto file = std::make_shared<RecordVideoSource>(media, MakeVideoItem(media), false);
  file->GetSettings()->SetNeedOutput(true);
  auto audio = PushedAudioSource();
  ASSERT_EQ(r->AddSource(file), 0);
  ASSERT_EQ(r->AddSource(audio), 0);
  // A track starts paused; the update hands the media source the source's own state, playing.
  ASSERT_EQ(r->UpdateSource(file), 0);
  ASSERT_EQ(r->StartPreview(), 0);
  const std::string path = dir.File("part.mp4");
  constexpr int64_t kCap = 1000000;
  ASSERT_EQ(r->StartRecord(path, kCap), 0);
  // Audio as a microphone gives it, on the wall clock, until the cap is reached; then the stop,
  // and audio until the part has finished.
  const int64_t begun = RtcTimeMicros();
  int64_t pushed = 0;
  bool stopped = false;
  while (!listener->Exited() && RtcTimeMicros() - begun < 120000000) {
    const int64_t due = begun + pushed * 1000000 / 44100;
    WaitFor([&] { return RtcTimeMicros() >= due; }, 1000);
    auto* pcm = static_cast<uint8_t*>(calloc(kSamplesPerFrame, 4));
    r->AddAudioBuffer(audio->GetSourceId(), pcm, kSamplesPerFrame * 4);
    pushed += kSamplesPerFrame;
    if (!stopped) {
      const PartEvents part = Split(listener->Events());
      if (!part.progress.empty() && part.progress.back() >= kCap) {
        ASSERT_EQ(r->StopRecord(), 0);
        stopped = true;
      }
    }
  }
  ASSERT_TRUE(listener->Exited());
  const PartEvents part = Split(listener->Events());
  EXPECT_EQ(*std::max_element(part.progress.begin(), part.progress.end()), kCap);
  EXPECT_EQ(part.exit_a, part.final_duration);
  ExpectPartFile(path, 2);
  // The file's pictures in its order: red first, and no red once blue has shown. A loaded
  // machine may draw only a few pictures of the second (4 were seen under the thread sanitizer),
  // and its decoding may not have reached the blue half by the cap: the recording then shows the
  // latest picture it has, as a live source would, so blue is not required here (the file-source
  // tests of the JVM suite check the timing).
  const std::vector<media_test::Rgb> colours = media_test::FrameColours(path);
  ASSERT_GE(colours.size(), 2u);
  EXPECT_GT(colours.front().r, 150) << "the file's first picture, red";
  EXPECT_LT(colours.front().b, 80);
  bool blue = false;
  for (size_t i = 0; i < colours.size(); ++i) {
    const bool red = colours[i].r > 150 && colours[i].b < 80;
    EXPECT_FALSE(blue && red) << "picture " << i << " is red after blue";
    blue = blue || (colours[i].b > 150 && colours[i].r < 80);
  }
}

// Holds a plugin's data back: on its thread, commands run as they come (commands go ahead of
// data), while the data waits until Open() ends the hold.
class DataHold {
 public:
  explicit DataHold(std::shared_ptr<TarzoPlugin> plugin) : plugin_(std::move(plugin)) {
    if (plugin_) Post();
  }
  ~DataHold() { Open(); }
  void Open() {
    stop_ = true;
    WaitFor([&] { return live_ == 0; }, 60000);
  }

 private:
  // Waits for a command behind it, then goes behind that command again, so that no data task
  // finds the thread free.
  void Post() {
    ++live_;
    plugin_->ReceiveAsyncTask([this] {
      const std::shared_ptr<SerialTaskQueue> queue = plugin_->GetTaskQueue();
      WaitFor([&] { return stop_ || queue->GetCommandTaskCount() > 0; }, 120000);
      if (!stop_) Post();
      --live_;
    });
  }
  std::shared_ptr<TarzoPlugin> plugin_;
  std::atomic<bool> stop_{false};
  std::atomic<int> live_{0};
};

// The plugin whose name starts so at the start of one of the core's links.
std::shared_ptr<TarzoPlugin> LinkSource(MicroCoreHandler* core, const std::string& name) {
  for (const auto& link : core->GetLinks()) {
    std::shared_ptr<PluginInterface> source = link->GetSource();
    if (source && source->full_name().rfind(name, 0) == 0) return std::dynamic_pointer_cast<TarzoPlugin>(source);
  }
  return nullptr;
}

// A cancel while the sound has not reached the muxer (the audio encoder has encoded nothing, so
// it has given no configuration): the pictures already written make the file, and it stays, with
// no error, as a cancelled part's file does.
TEST_F(RecorderControlTest, CancelBeforeTheSoundKeepsThePictures) {
  base_test::TempDir dir;
  Rig rig;
  auto& r = rig.recorder;
  ASSERT_EQ(r->StartPreview(), 0);
  LogLines logs;
  const std::string path = dir.File("silent.mp4");
  {
    std::shared_ptr<TarzoPlugin> encoder = LinkSource(r->GetMicroCore(), "audio_encoder_plugin");
    ASSERT_TRUE(encoder);
    DataHold hold(encoder);
    ASSERT_EQ(r->StartRecord(path, -1), 0);
    // Pictures until the encoder has reported one: it is on its way to the muxer, which the
    // cancel flushes before it closes the file.
    auto encoded = [&] { return !Split(rig.listener->Events()).progress.empty(); };
    for (int i = 0; i < 600 && !encoded(); ++i) {
      ASSERT_EQ(rig.PushFrame(), 0);
      ASSERT_EQ(rig.PushAudio(), 0);
      WaitFor(encoded, 50);
    }
    ASSERT_TRUE(WaitFor(encoded, 60000)) << "no picture encoded";
    ASSERT_EQ(r->CancelRecord(), 0);
  }
  ASSERT_EQ(logs.Matching("audio configuration never arrived").size(), 1u) << "the sound reached the muxer";
  const std::vector<std::string> events = rig.listener->Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "duration 0");
  EXPECT_EQ(events.back(), "exit 0 0");
  for (const std::string& e : events) EXPECT_EQ(e.rfind("error ", 0), std::string::npos) << e;
  rapidjson::Document doc;
  ASSERT_TRUE(media_test::Probe(path, &doc)) << base_test::Run("ffprobe -v error -show_format '" + path + "' 2>&1");
  const auto* v = media_test::StreamOf(doc, "video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(media_test::Str(*v, "codec_name"), "h264");
  EXPECT_EQ(media_test::PassthroughDecodeErrors(path), "");
  ExpectPushedPictures(path);
}

// Threads of this process by name.
std::map<std::string, int> ThreadNames() {
  std::map<std::string, int> names;
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string name = base_test::ReadBytes(std::string("/proc/self/task/") + e->d_name + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    ++names[name];
  }
  closedir(d);
  return names;
}

// Names with more threads now than before. Mesa's llvmpipe workers take the name of the
// render thread that made them and live with their X screen: they are not the recorder's.
std::vector<std::string> ThreadsLeft(const std::map<std::string, int>& before) {
  std::vector<std::string> left;
  for (const auto& [name, n] : ThreadNames()) {
    if (name.rfind("render_plugin10", 0) == 0) continue;
    const auto it = before.find(name);
    if (n > (it == before.end() ? 0 : it->second)) left.push_back(name + " x" + std::to_string(n));
  }
  return left;
}

std::vector<std::string> DirEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// 100 start/stop and start/cancel cycles in one recorder, then release: every finished part is a
// valid file that ffmpeg decodes, the cancelled ones are closed files too (never half-written,
// and nothing else is left in the directory), and no thread of the recorder is left running.
TEST_F(RecorderControlTest, SoakOfStartStopAndCancel) {
  constexpr int kSoakCycles = 100;
  base_test::TempDir dir;
  const std::map<std::string, int> before = ThreadNames();
  std::vector<std::string> expected;
  {
    Rig rig;
    auto& r = rig.recorder;
    r->SetStopWaitForTesting(200);
    ASSERT_EQ(r->StartPreview(), 0);
    for (int i = 0; i < kSoakCycles; ++i) {
      SCOPED_TRACE(i);
      const bool cancel = i % 2 == 1;
      const std::string name = "soak" + std::to_string(i) + ".mp4";
      expected.push_back(name);
      ASSERT_TRUE(rig.Part(dir.File(name), -1, 2, cancel));
      ASSERT_EQ(r->GetRecorderState(), kRecorderPreviewing);
      if (!cancel) {
        const PartEvents part = Split(rig.listener->Events());
        EXPECT_GT(part.final_duration, 0);
        EXPECT_EQ(part.exit_a, part.final_duration);
      }
    }
  }
  // Released: the recorder's eight threads, the pools', the encoders' and the audio engine's go.
  std::vector<std::string> left;
  EXPECT_TRUE(WaitFor([&] { return (left = ThreadsLeft(before)).empty(); }, 30000))
      << ::testing::PrintToString(left);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(DirEntries(dir.path()), expected);
  for (int i = 0; i < kSoakCycles; ++i) {
    const std::string path = dir.File("soak" + std::to_string(i) + ".mp4");
    rapidjson::Document doc;
    ASSERT_TRUE(media_test::Probe(path, &doc))
        << path << ": "
        << base_test::Run("ffprobe -v error -show_format '" + path + "' 2>&1");
    if (i % 2 == 0) {
      EXPECT_NE(media_test::StreamOf(doc, "video"), nullptr) << path;
    }
    EXPECT_EQ(media_test::PassthroughDecodeErrors(path), "") << path;
  }
}

}  // namespace
