// The video encoder plugin over the real encoders: the MediaCodec bridge stand-in first, the
// software encoder when the stand-in's script makes the platform encoder fail to initialise;
// then the whole road of a recording without the recorder: a file source and a pushed audio
// source through the media source service, the render plugin (real EGL), the video encoder
// plugin, the audio engine and encoder and the muxer into an MP4 checked with ffprobe and ffmpeg
// and compared with the source pictures.
#include "encoder/video/video_encoder_plugin.h"

#include <android/native_window.h>
#include <gtest/gtest.h>
#include <ctype.h>
#include <math.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "audio/engine/audio_engine_service.h"
#include "decoder/media_packet.h"
#include "encoder/audio/audio_encoder_plugin.h"
#include "encoder/packet_msg.h"
#include "framework/core/clock.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_helper.h"
#include "framework/core/plugin_test_util.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "muxer/muxer_plugin.h"
#include "record/effect_records/action_info.h"
#include "record/source/audio_layout_model.h"
#include "record/source/media_source.h"
#include "record/source/media_source_msg.h"
#include "record/source/media_source_service.h"
#include "record/source/source_input.h"
#include "record/source/testing/file_source.h"
#include "render/core/render_log.h"
#include "render/core/testing/encoder_road.h"
#include "render/plugin/render_plugin.h"
#include "source/renderer/testing/gl_test_env.h"
#include "stat/stat_manager.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_test_util.h"
#include "tests/harness/jvm.h"

namespace {

[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

using plugin_test::WaitFor;

JNIEnv* E() { return pxne::test::Env(); }

// The MediaCodec stand-in's static failure script, reset around each use.
struct Script {
  Script() {
    JNIEnv* env = E();
    cls = pxne::test::FindSdkClass(env, "com.vantor.ket.MediaCodecVideoEncoder");
    EXPECT_TRUE(cls);
    Reset();
  }
  ~Script() {
    Reset();
    if (cls) E()->DeleteLocalRef(cls);
  }
  void Reset() {
    if (!cls) return;
    JNIEnv* env = E();
    env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "resetScript", "()V"));
    EXPECT_FALSE(pxne::test::ClearException(env));
  }
  void SetBool(const char* name, bool v) {
    JNIEnv* env = E();
    env->SetStaticBooleanField(cls, env->GetStaticFieldID(cls, name, "Z"), v);
    EXPECT_FALSE(pxne::test::ClearException(env));
  }
  jclass cls = nullptr;
};

class RecordingStat : public StatManager {
 public:
  int64_t Stat(int32_t id, const std::map<std::string, std::string>& params, int32_t, const std::vector<int32_t>&,
               const std::vector<StatTag>&, std::string*) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (id == kStatEventEncoderCreate)
      creations.push_back(params.at("codec_hard") + "/" + params.at("res") + "/" + params.at("enc_class"));
    return 1;
  }
  std::vector<std::string> Creations() {
    std::lock_guard<std::mutex> lock(mutex);
    return creations;
  }
  std::mutex mutex;
  std::vector<std::string> creations;
};

// The owner and the muxer's place: keeps events and packets.
class Sink : public TarzoPlugin {
 public:
  Sink(MicroCoreHandler* core, int32_t id) : TarzoPlugin(core, id, "test_sink", "test_s", kTaskQueueThreadFixed) {}
  int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (msg->type() == kVideoEncoderEventMsgType) events_.push_back(static_cast<VideoEncoderEventMsg&>(*msg).code);
    if (msg->type() == kVideoEncoderProgressMsgType) progress.fetch_add(1);
    if (msg->type() == kAudioEncoderProgressMsgType) {
      const auto& m = static_cast<AudioEncoderProgressMsg&>(*msg);
      if (m.flag) audio_taken_to.store(std::max(audio_taken_to.load(), m.end_time));
    }
    return 0;
  }
  int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
    auto msg = CastVideoPacketMsg(data);
    std::lock_guard<std::mutex> lock(mutex_);
    if (msg) packets_.push_back(msg->packet());
    return 0;
  }
  // Frames the video encoder took.
  std::atomic<int> progress{0};
  // The end of the audio the audio encoder took, µs.
  std::atomic<int64_t> audio_taken_to{0};
  std::vector<std::shared_ptr<VideoPacket>> Packets() {
    Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  std::vector<int32_t> Events() {
    Flush();
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<int32_t> events_;
  std::vector<std::shared_ptr<VideoPacket>> packets_;
};

// Raw I420 pictures of a clip, decoded by the ffmpeg CLI.
std::string DecodeI420(const std::string& path, const std::string& extra = "") {
  int status = -1;
  std::string out = base_test::Run("ffmpeg -nostdin -v error -i '" + path + "' " + extra +
                                       " -f rawvideo -pix_fmt yuv420p -",
                                   &status);
  return status == 0 ? out : std::string();
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double mse = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    mse += d * d;
  }
  mse /= static_cast<double>(n);
  return 10 * log10(255.0 * 255.0 / std::max(mse, 1e-9));
}

// n testsrc2 pictures of w x h at 30 fps as raw I420, one after another; empty when ffmpeg
// fails.
std::string TestPictures(const base_test::TempDir& dir, int w, int h, int n) {
  const std::string path = dir.File("src.yuv");
  if (!media_test::Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
                              ":rate=30 -frames:v " + std::to_string(n) + " -c:v rawvideo -pix_fmt yuv420p -f rawvideo",
                          path)) {
    return "";
  }
  return base_test::ReadBytes(path);
}

std::shared_ptr<EncoderFrameMsg> I420Frame(const std::string& pictures, int index, int w, int h, int64_t pts) {
  const int32_t lines[4] = {w, w / 2, w / 2, 0};
  auto* frame = new VideoFrame(w, h, lines, 9, pts, 33333);
  const size_t size = static_cast<size_t>(w) * h * 3 / 2;
  memcpy(frame->Data(), pictures.data() + (index * size) % pictures.size(), size);
  auto msg = std::make_shared<EncoderFrameMsg>(index == 0);
  msg->data = MakeSharedFrame(frame, false);
  return msg;
}

using VideoEncoderPluginJniTest = ::testing::Test;

// The platform encoder first; when the stand-in fails or throws in its initialisation the same
// Init makes the software encoder, and either way the frames come out as a decodable stream.
TEST_F(VideoEncoderPluginJniTest, HardwareFirstThenSoftwareWhenThePlatformEncoderFailsToInitialise) {
  constexpr int kW = 160, kH = 120, kFrames = 30;
  base_test::TempDir dir;
  const std::string pictures = TestPictures(dir, kW, kH, kFrames);
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kW * kH * 3 / 2 * kFrames));
  struct Case {
    const char* name;
    const char* script;
    bool hardware;
    std::vector<std::string> creations;
  } cases[] = {
      {"platform encoder works", nullptr, true, {"1/1/MediaCodecEncoder"}},
      {"initialisation fails", "scriptFailInit", false, {"1/1/MediaCodecEncoder", "0/1/SoftH264Encoder"}},
      {"initialisation throws", "scriptThrowInit", false, {"1/1/MediaCodecEncoder", "0/1/SoftH264Encoder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    if (c.script) script.SetBool(c.script, true);
    RecordingStat stat;
    SetGlobalStatManager(&stat);
    auto core = MakeMicroCoreHandler();
    auto plugin = std::make_shared<VideoEncoderPlugin>(core.get());
    auto sink = std::make_shared<Sink>(core.get(), 8);
    plugin->SetOwnerId(8);
    ASSERT_EQ(plugin->CommonInit(), 0);
    ASSERT_EQ(sink->CommonInit(), 0);
    ASSERT_EQ(core->LinkSourceDest(plugin, sink, std::make_shared<MediaLinkConf>(3, 8, 1)), 0);
    VideoEncoderConfig config;
    config.mDstWidth = kW;
    config.mDstHeight = kH;
    config.mFps = 30;
    config.mGopSize = 30;
    ASSERT_EQ(plugin->Init(config), 0);
    EXPECT_EQ(plugin->IsHardwareEncoder(), c.hardware);
    EXPECT_EQ(stat.Creations(), c.creations);
    // The platform encoder starts in surface mode and lends its input surface.
    VideoEncoderSurfaceHolder* holder = plugin->GetSurface();
    if (c.hardware) {
      ASSERT_NE(holder, nullptr);
      EXPECT_EQ(holder->GetKind(), 1);
      ASSERT_NE(holder->GetWindow(), nullptr);
      EXPECT_EQ(ANativeWindow_getWidth(holder->GetWindow()), kW);
    } else {
      EXPECT_EQ(holder, nullptr);
    }
    // I420 read-back frames switch it to buffer input.
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(plugin->PushData(I420Frame(pictures, i, kW, kH, i * 33333), true), 0);
    EXPECT_EQ(plugin->Flush(), 0);
    EXPECT_EQ(plugin->UnInit(), 0);
    SetGlobalStatManager(nullptr);
    auto packets = sink->Packets();
    // Every frame, the one that switched the platform encoder to buffer input included.
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(packets[0]->type, 5);
    std::string stream;
    for (const auto& p : packets) {
      EXPECT_EQ(p->mDuration, 33333);
      stream.append(reinterpret_cast<const char*>(p->Data()), p->DataSize());
    }
    ASSERT_TRUE(base_test::WriteBytes(dir.File("out.h264"), stream));
    const std::string decoded = DecodeI420(dir.File("out.h264"));
    ASSERT_EQ(decoded.size(), pictures.size());
    EXPECT_GT(Psnr(reinterpret_cast<const uint8_t*>(decoded.data()), reinterpret_cast<const uint8_t*>(pictures.data()),
                   pictures.size()),
              30.0);
    // The failed platform encoder reports its error; nothing else goes wrong.
    int errors = 0;
    for (int32_t code : sink->Events()) errors += code < 0;
    EXPECT_EQ(errors, c.hardware ? 0 : 1);
    plugin->CommonUninit();
    sink->CommonUninit();
  }
}

// ---- The road of a recording ----

class FakeTimeline : public MediaSourceTimeline {
 public:
  int64_t GetPlayTime() override { return time.load(); }
  std::atomic<int64_t> time{0};
};

int Quiet(int, const char*, int, const char*, int, const char*, const char*) { return 0; }

// 10 s of a 30 fps clip and a pushed 440 Hz tone, recorded at 30 fps: every video frame
// 33,333 µs after the one before, audio beside it from the same start, a clean decode, and the
// pictures those of the clip.
TEST_F(VideoEncoderPluginJniTest, FileAndPushedSourcesRecordAnAudioVideoMp4) {
  constexpr int kW = 320, kH = 240;
  constexpr int64_t kStep = 33333;
  constexpr int kTicks = 300;
  ASSERT_TRUE(gltest::Xvfb::Ensure());
  SetRenderLogCallback(&Quiet);
  Script script;
  base_test::TempDir dir;
  ASSERT_TRUE(media_test::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=30:duration=16 -c:v libx264 -crf 8 -g 30 "
                                 "-pix_fmt yuv420p",
                                 dir.File("clip.mp4")));
  auto core = MakeMicroCoreHandler();
  auto owner = std::make_shared<Sink>(core.get(), 50);
  auto service = std::make_shared<MediaSourceService>(core.get(), nullptr);
  auto render = std::make_shared<RenderPlugin>(core.get());
  auto venc = std::make_shared<VideoEncoderPlugin>(core.get());
  auto engine = std::make_shared<AudioEngineService>(core.get(), kAudioEngineServiceType, nullptr);
  auto aenc = std::make_shared<AudioEncoderPlugin>(core.get());
  auto muxer = std::make_shared<MuxerPlugin>(core.get(), 8);
  auto clock = MakeMediaClock();
  auto timeline_clock = MakeMediaClock();
  timeline_clock->RegisterClockHandler(clock);
  service->SetClock(clock);
  service->SetOwnerId(50);
  venc->SetOwnerId(50);
  aenc->SetOwnerId(50);
  muxer->SetClock(MakeMediaClock());
  for (auto p : std::vector<std::shared_ptr<TarzoPlugin>>{owner, service, render, venc, engine, aenc, muxer})
    ASSERT_EQ(p->CommonInit(), 0);
  ASSERT_EQ(service->Link(render, MediaBasePlugin::kLinkVideo), 0);
  ASSERT_EQ(service->Link(engine, MediaBasePlugin::kLinkAudio), 0);
  ASSERT_EQ(core->LinkSourceDest(render, venc, std::make_shared<MediaLinkConf>(10, 3, 1)), 0);
  ASSERT_EQ(core->LinkSourceDest(venc, muxer, std::make_shared<MediaLinkConf>(3, 8, 1)), 0);
  ASSERT_EQ(engine->Link(aenc, MediaBasePlugin::kLinkAudio), 0);
  ASSERT_EQ(core->LinkSourceDest(aenc, muxer, std::make_shared<MediaLinkConf>(5, 8, 2)), 0);

  // The scene: the encoder output over the file source's stream.
  int64_t report = -1;
  ASSERT_EQ(RenderInit(render.get(), &report), 0);
  rendertest::OutputScene scene(kW, kH, 30.0);
  ASSERT_EQ(RenderReqScene(render.get(), scene.description), 0);

  VideoEncoderConfig vconfig;
  vconfig.mDstWidth = kW;
  vconfig.mDstHeight = kH;
  vconfig.mFps = 30;
  vconfig.mGopSize = 30;
  ASSERT_EQ(venc->Init(vconfig), 0);
  EXPECT_TRUE(venc->IsHardwareEncoder());

  // Audio: the pushed source (stereo 44.1 kHz) alone into the recording.
  AudioLayoutModel model;
  auto audio_input = std::make_shared<AudioSourceInfo>();
  audio_input->SetFormat(2, 44100, 1);
  auto audio_settings = std::make_shared<AudioSourceSettings>(audio_input);
  audio_settings->SetSourceId(2);
  audio_settings->SetNeedRender(false);
  audio_settings->SetNeedOutput(true);
  model.AddSource(audio_settings);
  PluginHelper::Prepare(engine, true);
  ASSERT_EQ(engine->Init(model.GetInputNodes(), model.GetOutputNode()), 0);
  model.TakeChanges();
  AudioEncoderParams aparams;
  aparams.channels = model.GetOutputFormat()->GetChannels();
  aparams.sample_rate = 44100;
  aparams.stream_type = kAacAdts;
  aparams.flag = true;
  ASSERT_EQ(aenc->Init(&aparams), 0);
  MuxerInitParam mp;
  mp.path = dir.File("out.mp4");
  mp.config.has_video = true;
  mp.config.video_codec = 1;
  mp.config.width = kW;
  mp.config.height = kH;
  mp.config.has_audio = true;
  mp.config.audio_codec = 1001;
  mp.config.channels = aparams.channels;
  mp.config.sample_rate = 44100;
  mp.config.sample_format = 1;
  ASSERT_EQ(muxer->Init(mp), 0);
  ASSERT_EQ(engine->Setup(), 0);
  ASSERT_EQ(PluginHelper::Play(engine, true), 0);

  // Sources: the clip (video only) and the pushed audio.
  auto clip = sourcetest::FileSource(1, dir.File("clip.mp4"), 16000000, true, false);
  auto pushed = AudioMediaSource::CreateFromInfo(2, 44100, 1);
  pushed->SetSourceId(2);
  service->SetFrameRate(30);
  auto timeline = std::make_shared<FakeTimeline>();
  service->SetTimeline(timeline);
  ASSERT_EQ(service->AddSource(clip, false), 0);
  ASSERT_EQ(service->AddSource(pushed, false), 0);
  ASSERT_EQ(service->UpdateSource(1, 0), 0);
  ASSERT_EQ(service->UpdateSource(2, 0), 0);
  service->PushMessage(std::make_shared<PluginMsg>(kPrepareMsgType), true);
  service->PushMessage(std::make_shared<PluginMsg>(kPlayMsgType), true);
  // The clip's track has nothing out and nothing due: the service has asked for the tick's
  // picture and has its answer. Its requests come from its idle pass, which a busy machine may
  // hold off over many ticks; without waiting for it, those ticks would give no picture.
  auto settled = [&] {
    const int64_t now = service->GetCurrentTime();
    bool done = true;
    service->ReceiveSyncTask([&] {
      if (auto t = service->GetTrack(1))
        done = !t->IsPending(false) && !t->IsPending(true) && t->GetNextVideoTime() > now;
      return 0;
    });
    return done;
  };
  // One tick a frame. The pool takes a while to deliver the clip's first frame (seconds on a
  // loaded machine); the recording's time starts with it, and the pushed tone (one frame's worth
  // a tick) starts then too, as a microphone that the recorder starts with the first picture
  // would. The ticks before it are not counted: the wait is for the picture, up to a deadline.
  const int samples_per_tick = 1470;
  int64_t tone_at = 0;
  int n = 0;
  auto tick = [&] {
    const int64_t t = n * kStep;
    timeline->time = t;
    timeline_clock->SetTime(t);
    service->Flush();
  };
  const auto first_picture_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;; ++n) {
    tick();
    render->Flush();
    venc->ReceiveSyncTask([] { return 0; });
    owner->Flush();
    if (owner->progress.load() > 0) break;
    ASSERT_LT(std::chrono::steady_clock::now(), first_picture_deadline) << "no picture reached the encoder";
    ASSERT_TRUE(WaitFor(settled, 10000)) << n;
  }
  for (int ticks = 0; ticks < kTicks * 2 && service->GetCurrentTime() < kTicks * kStep; ++ticks) {
    if (ticks > 0) {
      ++n;
      tick();
    }
    auto* pcm = new AudioFrame(44100, 2, 1, samples_per_tick, 0);
    auto* s = reinterpret_cast<int16_t*>(pcm->Data());
    for (int i = 0; i < samples_per_tick; ++i, ++tone_at)
      s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(lround(8000 * sin(2 * M_PI * 440 * tone_at / 44100.0)));
    auto req = std::make_shared<AddAudioSourceBufferReq>();
    req->frame = MakeSharedFrame(pcm, false);
    req->sourceId = 2;
    service->PushData(req, true);
    ASSERT_TRUE(WaitFor(settled, 10000)) << n;
    // The ticks run faster than real time: they keep no more than a second of pictures on the
    // way to a slow encoder, whose plugin queues are bounded and refuse what comes beyond.
    WaitFor([&] { return owner->progress.load() >= ticks - 30; }, 30000);
  }
  service->Flush();
  render->Flush();
  EXPECT_EQ(venc->Flush(), 0);
  // What the video encoder took, less the repeats of the first picture's time (refused while
  // the recording's time waited for the audio): every one of them must reach the file.
  const auto events = owner->Events();
  const int repeats = static_cast<int>(std::count(events.begin(), events.end(), VideoEncoderPlugin::kErrPts));
  const int taken = owner->progress.load() - repeats;
  // The audio engine's nodes run on threads of their own: the tone is all with the encoder
  // (less the engine's last partial frame) before the engine pauses.
  const int64_t tone_us = tone_at * 1000000 / 44100;
  EXPECT_TRUE(WaitFor([&] { return owner->audio_taken_to.load() >= tone_us - 50000; }, 30000))
      << owner->audio_taken_to.load() << " of " << tone_us;
  ASSERT_EQ(PluginHelper::Pause(engine, true), 0);
  ASSERT_EQ(engine->Remove(), 0);
  ASSERT_EQ(aenc->UnInit(true), 0);
  EXPECT_EQ(venc->UnInit(), 0);
  muxer->Flush();
  ASSERT_EQ(muxer->UnInit(true), 0);
  for (auto p : std::vector<std::shared_ptr<TarzoPlugin>>{service, render, venc, engine, aenc, muxer, owner})
    p->CommonUninit();
  SetRenderLogCallback(nullptr);

  const std::string mp4 = dir.File("out.mp4");
  rapidjson::Document doc;
  ASSERT_TRUE(media_test::Probe(mp4, &doc));
  const auto* v = media_test::StreamOf(doc, "video");
  const auto* a = media_test::StreamOf(doc, "audio");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(media_test::Str(*v, "codec_name"), "h264");
  EXPECT_EQ(media_test::Str(*a, "codec_name"), "aac");
  EXPECT_EQ((*v)["width"].GetInt(), kW);
  EXPECT_EQ(media_test::DecodeErrors(mp4), "");
  // Every frame one step after the one before, from start to end.
  const std::string steps = base_test::Run("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 '" +
                                           mp4 + "' | sort -g | awk 'NR>1{printf \"%.0f\\n\", ($1-p)*1000000} {p=$1}' | sort -u");
  EXPECT_EQ(steps, "33333\n");
  const std::string count = base_test::Run("ffprobe -v error -select_streams v -count_packets -show_entries "
                                           "stream=nb_read_packets -of csv=p=0 '" + mp4 + "'");
  EXPECT_EQ(atoi(count.c_str()), taken) << count;
  // Each tick waits for its picture, so every tick gives one, on a loaded machine too.
  EXPECT_GE(taken, kTicks);
  // Start times as presented: the edit list takes the AAC encoder's priming off the audio.
  const double v_start = std::stod(media_test::Str(*v, "start_time"));
  const double a_start = std::stod(media_test::Str(*a, "start_time"));
  EXPECT_LE(fabs(v_start - a_start), kStep / 1e6 + 1e-6) << v_start << " " << a_start;
  EXPECT_NEAR(std::stod(media_test::Str(*a, "duration")), kTicks * kStep / 1e6, 0.3);

  // The pictures are the clip's. Which clip picture a tick gets is the pool's choice (it plays
  // the clip on its own loop and skips ahead when it falls behind), so each output frame is held
  // against the best of the clip's pictures from the previous match on, never going back.
  const std::string got = DecodeI420(mp4);
  const std::string want = DecodeI420(dir.File("clip.mp4"));
  const size_t size = static_cast<size_t>(kW) * kH * 3 / 2;
  const size_t out_frames = got.size() / size;
  const size_t clip_frames = want.size() / size;
  ASSERT_EQ(out_frames, static_cast<size_t>(taken));
  const auto* out_pictures = reinterpret_cast<const uint8_t*>(got.data());
  const auto* clip_pictures = reinterpret_cast<const uint8_t*>(want.data());
  size_t from = 0;
  double sum = 0, worst = 1e9;
  for (size_t k = 0; k < out_frames; ++k) {
    double best = 0;
    size_t best_j = from;
    for (size_t j = from; j < std::min(clip_frames, from + 90); ++j) {
      const double p = Psnr(out_pictures + k * size, clip_pictures + j * size, size);
      if (p > best) {
        best = p;
        best_j = j;
      }
    }
    from = best_j;
    sum += best;
    worst = std::min(worst, best);
  }
  EXPECT_GT(sum / static_cast<double>(out_frames), 35.0) << "worst " << worst;
  EXPECT_GT(worst, 30.0);
  EXPECT_GE(from, out_frames - 1) << "the clip went backwards";
}

// The recording configuration on the software encoder (portrait 720x1280, 30 fps, bitrate mode)
// through the plugin and the muxer: the file decodes, and its profile agrees with its entropy
// coding (a Baseline stream never carries CABAC).
TEST_F(VideoEncoderPluginJniTest, SoftwareRecordingConfigurationIntoAnMp4) {
  constexpr int kW = 720, kH = 1280, kFrames = 20;
  base_test::TempDir dir;
  const std::string pictures = TestPictures(dir, kW, kH, kFrames);
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kW * kH * 3 / 2 * kFrames));
  auto core = MakeMicroCoreHandler();
  auto venc = std::make_shared<VideoEncoderPlugin>(core.get());
  auto muxer = std::make_shared<MuxerPlugin>(core.get(), 8);
  muxer->SetClock(MakeMediaClock());
  ASSERT_EQ(venc->CommonInit(), 0);
  ASSERT_EQ(muxer->CommonInit(), 0);
  ASSERT_EQ(core->LinkSourceDest(venc, muxer, std::make_shared<MediaLinkConf>(3, 8, 1)), 0);
  VideoEncoderConfig config;
  config.mDstWidth = kW;
  config.mDstHeight = kH;
  config.mFps = 30;
  config.mGopSize = 60;
  config.mAvgBitRate = 4000;
  config.mMaxBitRate = 6000;
  config.mRateControlMode = 1;
  config.mStrategyType = 3;
  ASSERT_EQ(venc->Init(config), 0);
  EXPECT_FALSE(venc->IsHardwareEncoder());
  MuxerInitParam mp;
  mp.path = dir.File("out.mp4");
  mp.config.has_video = true;
  mp.config.video_codec = 1;
  mp.config.width = kW;
  mp.config.height = kH;
  mp.config.has_audio = false;
  ASSERT_EQ(muxer->Init(mp), 0);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(venc->PushData(I420Frame(pictures, i, kW, kH, i * 33333), true), 0);
  EXPECT_EQ(venc->Flush(), 0);
  EXPECT_EQ(venc->UnInit(), 0);
  muxer->Flush();
  ASSERT_EQ(muxer->UnInit(true), 0);
  venc->CommonUninit();
  muxer->CommonUninit();

  const std::string mp4 = dir.File("out.mp4");
  rapidjson::Document doc;
  ASSERT_TRUE(media_test::Probe(mp4, &doc));
  const auto* v = media_test::StreamOf(doc, "video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(media_test::Str(*v, "codec_name"), "h264");
  EXPECT_EQ((*v)["width"].GetInt(), kW);
  EXPECT_EQ((*v)["height"].GetInt(), kH);
  EXPECT_EQ(media_test::DecodeErrors(mp4), "");
  const std::string profile = media_test::Str(*v, "profile");
  const std::string trace = base_test::Run("ffmpeg -nostdin -loglevel verbose -i '" + mp4 +
                                           "' -c copy -bsf:v trace_headers -f null - 2>&1 | grep entropy_coding_mode_flag");
  ASSERT_FALSE(trace.empty());
  // The settings' Baseline profile switches CABAC off at set-up; the core keeps the Main SPS it
  // was initialised with, since the first frame's size needs no re-initialisation.
  const bool cabac = trace.find("= 1") != std::string::npos;
  EXPECT_EQ(profile, "Main");
  EXPECT_FALSE(cabac) << profile << "\n" << trace;
  const std::string got = DecodeI420(mp4);
  ASSERT_EQ(got.size(), pictures.size()) << "every pushed frame is in the file";
  EXPECT_GT(Psnr(reinterpret_cast<const uint8_t*>(got.data()), reinterpret_cast<const uint8_t*>(pictures.data()),
                 pictures.size()),
            30.0);
}

}  // namespace
