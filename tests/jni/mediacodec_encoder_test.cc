// The hardware encoder through the Java bridge stand-in, which encodes for real (libx264 /
// libx265): buffer and surface input, timestamps, the colour-format map, rate caps, and the
// reset-then-fallback error rule with its reports.
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <android/host_native_window.h>
#include <android/native_window.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoder/video/mediacodec_encoder.h"
#include "decoder/media_packet.h"
#include "encoder/bitstream/h264_bitstream_parser.h"
#include "encoder/video/mediacodec_encoder_factory.h"
#include "muxer/ffmpeg_muxer.h"
#include "framework/task/serial_task_queue.h"
#include "framework/task/task_base_dispatcher.h"
#include "framework/core/plugin_test_util.h"
#include "source/renderer/platform/android/egl_context.h"
#include "source/renderer/testing/gl_test_env.h"
#include "stat/stat_manager.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/harness/jvm.h"

namespace {

[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

constexpr int kW = 160;
constexpr int kH = 120;

JNIEnv* E() { return pxne::test::Env(); }

// The stand-in's static script and record fields.
struct Script {
  Script() {
    JNIEnv* env = E();
    cls = pxne::test::FindSdkClass(env, "com.vantor.ket.MediaCodecVideoEncoder");
    EXPECT_TRUE(cls);
    if (!cls) return;
    env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "resetScript", "()V"));
    EXPECT_FALSE(pxne::test::ClearException(env));
  }
  ~Script() {
    if (!cls) return;
    JNIEnv* env = E();
    env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "resetScript", "()V"));
    EXPECT_FALSE(pxne::test::ClearException(env));
    env->DeleteLocalRef(cls);
  }
  void SetInt(const char* name, int v) {
    JNIEnv* env = E();
    env->SetStaticIntField(cls, env->GetStaticFieldID(cls, name, "I"), v);
    EXPECT_FALSE(pxne::test::ClearException(env));
  }
  void SetBool(const char* name, bool v) {
    JNIEnv* env = E();
    env->SetStaticBooleanField(cls, env->GetStaticFieldID(cls, name, "Z"), v);
    EXPECT_FALSE(pxne::test::ClearException(env));
  }
  int GetInt(const char* name) {
    JNIEnv* env = E();
    int v = env->GetStaticIntField(cls, env->GetStaticFieldID(cls, name, "I"));
    EXPECT_FALSE(pxne::test::ClearException(env));
    return v;
  }
  std::vector<int> InitArgs() {
    JNIEnv* env = E();
    auto arr = static_cast<jintArray>(env->GetStaticObjectField(cls, env->GetStaticFieldID(cls, "lastInitArgs", "[I")));
    EXPECT_FALSE(pxne::test::ClearException(env));
    std::vector<int> out;
    if (!arr) return out;
    out.resize(static_cast<size_t>(env->GetArrayLength(arr)));
    env->GetIntArrayRegion(arr, 0, static_cast<jsize>(out.size()), out.data());
    env->DeleteLocalRef(arr);
    return out;
  }
  // Pictures the stand-in's input surface has handed to its codec, over every codec so far.
  int SurfaceFramesTaken() {
    JNIEnv* env = E();
    const int n = env->CallStaticIntMethod(cls, env->GetStaticMethodID(cls, "surfaceFramesTakenTotal", "()I"));
    EXPECT_FALSE(pxne::test::ClearException(env));
    return n;
  }
  jclass cls = nullptr;
};

class Collector : public VideoEncoderCallback {
 public:
  int32_t OnEncodedFrame(const std::shared_ptr<EncodedVideoFrame>& frame) override {
    frames.push_back(frame);
    return next_result;
  }
  int32_t OnEncoderEvent(const std::shared_ptr<EncoderEvent>& event) override {
    events.push_back(event);
    return 0;
  }
  std::vector<int32_t> Kinds() const {
    std::vector<int32_t> k;
    for (const auto& e : events) k.push_back(e->kind);
    return k;
  }
  std::vector<int32_t> ErrorMajors() const {
    std::vector<int32_t> k;
    for (const auto& e : events)
      if (e->kind == kEncoderEventError) k.push_back(e->major);
    return k;
  }
  std::vector<std::shared_ptr<EncodedVideoFrame>> frames;
  std::vector<std::shared_ptr<EncoderEvent>> events;
  int32_t next_result = 0;
};

class RecordingStat : public StatManager {
 public:
  int64_t Stat(int32_t id, const std::map<std::string, std::string>& params, int32_t, const std::vector<int32_t>&,
               const std::vector<StatTag>&, std::string*) override {
    reports.push_back({id, params});
    return 1;
  }
  std::vector<std::pair<int32_t, std::map<std::string, std::string>>> reports;
};

VideoEncoderCodecConfig Config(int fps = 30, int b_frames = 0, bool surface = false) {
  VideoEncoderCodecConfig c;
  c.width = kW;
  c.height = kH;
  c.fps = static_cast<uint16_t>(fps);
  c.sb_kbps = 600;
  c.maxb_kbps = 900;
  c.gop = 1;
  c.b_frames = static_cast<uint8_t>(b_frames);
  c.drop_frames = true;
  c.use_texture = surface;
  c.texture_outside = surface;
  return c;
}

// Picture i into the codec's input surface, cleared to (red, 0.5, blue); then, one picture at a
// time, waits until the codec has taken it before the next is drawn, as a device's would.
void DrawPicture(Script* script, renderer::EGLContext* c, const SurfaceRecord& record, int i, float red, float blue) {
  const int before = script->SurfaceFramesTaken();
  c->MakeCurrent(record);
  glViewport(0, 0, kW, kH);
  glClearColor(red, 0.5f, blue, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_EQ(0, c->SwapBuffers(record));
  glFinish();
  for (int k = 0; k < 400 && script->SurfaceFramesTaken() == before; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(script->SurfaceFramesTaken(), before) << "picture " << i << " never reached the codec";
}

// The codec's input surface, opened as a window surface of the test's GL context.
struct InputSurface {
  ANativeWindowHolder holder;
  SurfaceRecord record;
};

void OpenInputSurface(MediaCodecEncoder* enc, renderer::EGLContext* c, InputSurface* s) {
  auto* window = static_cast<ANativeWindow*>(enc->GetInputSurface());
  ASSERT_TRUE(window);
  ANativeWindow_acquire(window);
  s->holder.Set(window);
  s->record = c->CreateWindowSurface(&s->holder);
  ASSERT_TRUE(s->record.surface);
}

std::unique_ptr<MediaCodecEncoder> Make(int type = 3) {
  VideoCodecFormat format;
  format.type = type;
  format.profile = 4;
  format.value_2 = 2;
  format.rate_mode = 1;
  format.options["ssrc"] = "4294967295";
  return std::unique_ptr<MediaCodecEncoder>(
      static_cast<MediaCodecEncoder*>(MediaCodecEncoderFactory().Create(format)));
}

// testsrc2 pictures as I420, made once by the ffmpeg CLI.
const std::vector<uint8_t>& Pictures() {
  static std::vector<uint8_t>* pictures = [] {
    static base_test::TempDir dir;
    const std::string path = dir.path() + "/src.yuv";
    base_test::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -frames:v 300 "
                    "-pix_fmt yuv420p -f rawvideo '" + path + "'");
    const std::string bytes = base_test::ReadBytes(path);
    return new std::vector<uint8_t>(bytes.begin(), bytes.end());
  }();
  return *pictures;
}

std::shared_ptr<RawVideoFrame> Picture(int i) {
  const size_t size = kW * kH * 3 / 2;
  auto* buffer = static_cast<uint8_t*>(malloc(size));
  const auto& all = Pictures();
  if (all.size() >= (i + 1) * size) {
    memcpy(buffer, all.data() + i * size, size);
  } else {
    memset(buffer, 16, size);
  }
  const int32_t lines[4] = {kW, kW / 2, kW / 2, 0};
  auto f = std::make_shared<RawVideoFrame>(buffer, static_cast<int32_t>(size), lines, kW, kH, 0, 0);
  f->timestamp_ms = i * 33;
  f->pts_us = i * 33333;
  return f;
}

std::shared_ptr<RawVideoFrame> TextureFrame(int i) {
  auto f = std::make_shared<RawVideoFrame>();
  f->format = 16;
  f->width = kW;
  f->height = kH;
  f->timestamp_ms = i * 33;
  return f;
}

std::string WriteStream(const std::vector<std::shared_ptr<EncodedVideoFrame>>& frames, const std::string& path) {
  std::string bytes;
  for (const auto& f : frames) bytes.append(reinterpret_cast<const char*>(f->Data()), static_cast<size_t>(f->size));
  base_test::WriteBytes(path, bytes);
  return path;
}

int DecodedFrames(const std::string& path, const char* format = "h264") {
  const std::string out = base_test::Run(std::string("ffmpeg -nostdin -v error -f ") + format + " -i '" + path +
                                          "' -fps_mode passthrough -f framemd5 - 2>&1 | grep -c '^0,'");
  return atoi(out.c_str());
}

// Encoded frames into an MP4 through the muxer: the parameter sets of the first key frame as the
// stream's configuration, then every frame with its pts, dts and one frame's duration.
int32_t Mux(const std::vector<std::shared_ptr<EncodedVideoFrame>>& frames, const std::string& path) {
  FFmpegMuxer muxer;
  MuxerConfig config;
  config.path = path;
  config.has_video = true;
  config.video_codec = 1;
  config.width = kW;
  config.height = kH;
  if (muxer.Open(config) != 0 || frames.empty()) return -1;
  std::string parameter_sets;
  const auto& key = frames[0];
  const auto units = FindNaluIndices(key->Data(), static_cast<size_t>(key->size));
  for (const auto& u : units) {
    const int type = key->Data()[u.payload_start_offset] & 0x1f;
    if (type == 7 || type == 8)
      parameter_sets.append(reinterpret_cast<const char*>(key->Data() + u.start_offset),
                            u.payload_start_offset - u.start_offset + u.payload_size);
  }
  auto* conf = new VideoPacket(static_cast<uint8_t*>(malloc(parameter_sets.size())),
                               static_cast<uint32_t>(parameter_sets.size()), 1);
  memcpy(conf->Data(), parameter_sets.data(), parameter_sets.size());
  conf->type = 9;
  int32_t rc = muxer.WritePacket(conf);
  conf->Release();
  for (const auto& f : frames) {
    if (rc != 0) break;
    auto* p = new VideoPacket(static_cast<uint8_t*>(malloc(static_cast<size_t>(f->size))),
                              static_cast<uint32_t>(f->size), 1);
    memcpy(p->Data(), f->Data(), static_cast<size_t>(f->size));
    p->type = f->frame_type == 1 ? 5 : 1;
    p->mPts = f->pts_us;
    p->mDts = f->dts_us;
    p->mDuration = 33333;
    rc = muxer.WritePacket(p);
    p->Release();
  }
  const int32_t closed = muxer.Close(0);
  return rc != 0 ? rc : closed;
}

using MediaCodecEncoderTest = gltest::GLTest;

TEST_F(MediaCodecEncoderTest, BufferModeEncodesEveryFrameWithPtsAndQp) {
  Script script;
  for (int b_frames : {0, 2}) {
    Collector out;
    auto enc = Make();
    ASSERT_TRUE(enc);
    enc->RegisterEncodeCompleteCallback(&out);
    ASSERT_EQ(0, enc->InitEncode(Config(30, b_frames), 2));
    EXPECT_EQ("YU12", enc->encoder_fourcc());
    EXPECT_EQ(b_frames * 33333 * 2, enc->b_frame_delay_us());
    for (int i = 0; i < 300; ++i) ASSERT_EQ(0, enc->Encode(Picture(i), i == 0 ? kEncodeKeyFrame : 2)) << i;
    EXPECT_EQ(0, enc->Flush());
    ASSERT_EQ(300u, out.frames.size()) << b_frames;
    EXPECT_EQ(1, out.frames[0]->frame_type);
    std::vector<int64_t> pts;
    int64_t last_dts = INT64_MIN;
    for (size_t k = 0; k < out.frames.size(); ++k) {
      const auto& f = out.frames[k];
      // Decode times rise one frame at a time from minus the delay, and never pass the pts.
      EXPECT_EQ(static_cast<int64_t>(k) * 33333 - enc->b_frame_delay_us(), f->dts_us) << k;
      EXPECT_LE(f->dts_us, f->pts_us);
      EXPECT_GT(f->dts_us, last_dts);
      last_dts = f->dts_us;
      EXPECT_GT(f->qp, 0);
      EXPECT_EQ(4294967295u, static_cast<uint32_t>(f->ssrc));
      pts.push_back(f->pts_us);
    }
    std::sort(pts.begin(), pts.end());
    for (int i = 0; i < 300; ++i) EXPECT_EQ(i * 33333, pts[i]) << i;
    base_test::TempDir dir;
    const std::string file = WriteStream(out.frames, dir.path() + "/out.264");
    EXPECT_EQ(300, DecodedFrames(file));
    const std::string probe = base_test::Run("ffprobe -v error -select_streams v -show_entries stream=width,height "
                                              "-of csv=p=0 '" + file + "'");
    EXPECT_EQ("160,120\n", probe);
    // Into an MP4: every frame at its 33,333 µs step, decodable.
    const std::string mp4 = dir.path() + "/out.mp4";
    ASSERT_EQ(0, Mux(out.frames, mp4));
    EXPECT_EQ(300, DecodedFrames(mp4, "mp4"));
    const std::string times = base_test::Run("ffprobe -v error -select_streams v -show_entries packet=pts_time "
                                             "-of csv=p=0 '" + mp4 + "' | sort -g | awk 'NR>1{printf \"%.0f\\n\", "
                                             "($1-p)*1000000} {p=$1}' | sort -u");
    EXPECT_EQ("33333\n", times) << b_frames;
    EXPECT_EQ(0, enc->Release());
  }
}

TEST_F(MediaCodecEncoderTest, ColourFormatsMapToTheirLayouts) {
  struct Case {
    int color;
    const char* fourcc;
  } cases[] = {{19, "YU12"}, {21, "NV12"}, {0x7FA30C00, "NV12"}, {39, "NV21"}, {0x7FA30C04, "NV21"}, {42, nullptr}};
  for (const auto& c : cases) {
    Script script;
    script.SetInt("scriptColorFormat", c.color);
    Collector out;
    auto enc = Make();
    enc->RegisterEncodeCompleteCallback(&out);
    const int32_t rc = enc->InitEncode(Config(), 2);
    if (!c.fourcc) {
      EXPECT_EQ(-1, rc);
      EXPECT_EQ(std::vector<int32_t>{kMcErrColorFormat}, out.ErrorMajors());
      continue;
    }
    ASSERT_EQ(0, rc) << c.color;
    EXPECT_EQ(c.fourcc, enc->encoder_fourcc());
    for (int i = 0; i < 10; ++i) ASSERT_EQ(0, enc->Encode(Picture(i), 2));
    enc->Flush();
    ASSERT_EQ(10u, out.frames.size()) << c.color;
    // The picture went through the layout and back: the decode matches the source closely.
    base_test::TempDir dir;
    const std::string file = WriteStream(out.frames, dir.path() + "/out.264");
    const std::string decoded = base_test::Run("ffmpeg -nostdin -v error -f h264 -i '" + file +
                                               "' -f rawvideo -pix_fmt yuv420p -");
    const size_t frame_size = kW * kH * 3 / 2;
    ASSERT_EQ(10 * frame_size, decoded.size()) << c.color;
    double mse = 0;
    for (size_t i = 0; i < decoded.size(); ++i) {
      const double d = static_cast<uint8_t>(decoded[i]) - static_cast<double>(Pictures()[i]);
      mse += d * d;
    }
    mse /= static_cast<double>(decoded.size());
    EXPECT_GT(10 * log10(255.0 * 255.0 / std::max(mse, 1e-9)), 40.0) << c.color;
  }
}

TEST_F(MediaCodecEncoderTest, ConfigurationCapsAndInitFailures) {
  {
    Script script;
    auto enc = Make();
    ASSERT_EQ(0, enc->InitEncode(Config(45), 2));
    const auto args = script.InitArgs();
    ASSERT_EQ(13u, args.size());
    EXPECT_EQ(2, args[0]);       // business type
    EXPECT_EQ(3, args[1]);       // H.264
    EXPECT_EQ(524288, args[2]);  // profile index 4
    EXPECT_EQ(4096, args[3]);    // level index 2
    EXPECT_EQ(600, args[6]);
    EXPECT_EQ(30, args[7]);      // 45 fps capped
    EXPECT_EQ(0, enc->SetRates(900000, 70));
    EXPECT_EQ(60, script.GetInt("lastFps"));
    EXPECT_EQ(900, script.GetInt("lastKbps"));
    EXPECT_EQ(0, enc->SetRates(800, 20));  // below 1000 bps keeps the bitrate
    EXPECT_EQ(900, script.GetInt("lastKbps"));
    EXPECT_EQ(20, script.GetInt("lastFps"));
    script.SetBool("scriptFailSetRates", true);
    EXPECT_EQ(-1, enc->SetRates(500000, 20));
    EXPECT_EQ(1, enc->hardware_errors());
  }
  {
    Script script;
    auto enc = Make();
    VideoEncoderCodecConfig small = Config();
    small.width = 158;
    small.height = 90;
    EXPECT_EQ(-13, enc->InitEncode(small, 0));
    EXPECT_TRUE(enc->software_fallback());
    auto ok = Make();
    small.width = 160;
    EXPECT_EQ(0, ok->InitEncode(small, 0));
  }
  for (bool throws : {false, true}) {
    Script script;
    script.SetBool(throws ? "scriptThrowInit" : "scriptFailInit", true);
    RecordingStat stat;
    SetGlobalStatManager(&stat);
    Collector out;
    auto enc = Make();
    enc->RegisterEncodeCompleteCallback(&out);
    EXPECT_EQ(-1, enc->InitEncode(Config(), 2));
    SetGlobalStatManager(nullptr);
    ASSERT_EQ(1u, out.ErrorMajors().size());
    EXPECT_EQ(kMcErrInitEncode, out.events.back()->major);
    EXPECT_EQ(throws ? -2 : -1, out.events.back()->minor);
    ASSERT_GE(stat.reports.size(), 2u);
    EXPECT_EQ(kStatEventEncoderError, stat.reports[0].first);
    EXPECT_EQ("5", stat.reports[0].second["type"]);
    EXPECT_EQ("MediaCodec", stat.reports[0].second["imp_name_"]);
    EXPECT_EQ(std::to_string(kMcErrInitEncode), stat.reports[0].second["major_err"]);
    EXPECT_EQ(kStatEventEncoderInit, stat.reports.back().first);
    EXPECT_EQ("-1", stat.reports.back().second["res"]);
    EXPECT_EQ(-7, enc->Encode(Picture(0), 2));  // never initialised
  }
}

TEST_F(MediaCodecEncoderTest, FactoryServesH264AndH265Only) {
  MediaCodecEncoderFactory factory;
  EXPECT_EQ("MediaCodecEncoder", factory.GetName());
  ASSERT_EQ(2u, factory.GetSupportedFormats().size());
  EXPECT_EQ(3, factory.GetSupportedFormats()[0].type);
  EXPECT_EQ(4, factory.GetSupportedFormats()[1].type);
  EXPECT_EQ(48, factory.GetSupportedFormats()[0].marker);
  VideoCodecFormat none;
  EXPECT_EQ(nullptr, factory.Create(none));
  factory.Destroy(nullptr);
  Script script;
  for (auto size : {std::make_pair(160, 90), std::make_pair(90, 160)}) {
    auto enc = Make();
    VideoEncoderCodecConfig c = Config();
    c.width = static_cast<uint16_t>(size.first);
    c.height = static_cast<uint16_t>(size.second);
    EXPECT_EQ(0, enc->InitEncode(c, 0)) << size.first;
  }
  auto enc = Make();
  EXPECT_EQ(-1, enc->InitEncode(Config(0), 2));  // a frame rate of 0 paces nothing
  auto name = std::make_shared<EncoderParam>(kEncoderPropertyImplName);
  enc->QueryProperty(name);
  EXPECT_EQ("MediaCodec", name->text);
  auto align = std::make_shared<EncoderParam>(kEncoderPropertyWidthAlignment);
  enc->QueryProperty(align);
  EXPECT_EQ(16, align->value);
}

TEST_F(MediaCodecEncoderTest, FirstFailureResetsSecondFallsBackToSoftware) {
  Script script;
  script.SetInt("scriptFailEncodeAt", 5);
  RecordingStat stat;
  SetGlobalStatManager(&stat);
  Collector out;
  auto enc = Make();
  enc->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(0, enc->InitEncode(Config(), 2));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, enc->Encode(Picture(i), 2));
  out.events.clear();
  EXPECT_EQ(-1, enc->Encode(Picture(4), 2));  // the bridge refused: reset
  EXPECT_EQ(1, enc->hardware_errors());
  EXPECT_FALSE(enc->software_fallback());
  EXPECT_EQ((std::vector<int32_t>{kEncoderEventError, kEncoderEventDestroyed, kEncoderEventInitResult}), out.Kinds());
  EXPECT_EQ(kMcErrEncodeBuffer, out.events[0]->major);
  EXPECT_EQ(2, script.GetInt("initCount"));
  // The reset encoder works; its count of encodes starts again, so the 5th fails once more.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(0, enc->Encode(Picture(i), 2));
  EXPECT_EQ(-13, enc->Encode(Picture(4), 2));
  EXPECT_TRUE(enc->software_fallback());
  EXPECT_EQ(-13, enc->Encode(Picture(5), 2));
  EXPECT_EQ(0, enc->InitEncode(Config(), 2));  // inert from now on
  EXPECT_EQ(0, enc->SetRates(100000, 10));
  SetGlobalStatManager(nullptr);
  std::vector<std::pair<std::string, std::string>> errors;
  for (auto& r : stat.reports)
    if (r.first == kStatEventEncoderError) errors.push_back({r.second["major_err"], r.second["minor_err"]});
  const std::pair<std::string, std::string> refused{std::to_string(kMcErrEncodeBuffer), "-1"};
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{refused, refused}), errors);

  // H.265 has no software encoder: every failure resets.
  Script h265;
  h265.SetInt("scriptFailEncodeAt", 2);
  auto hevc = Make(4);
  ASSERT_EQ(0, hevc->InitEncode(Config(), 2));
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(0, hevc->Encode(Picture(0), 2));
    EXPECT_EQ(-1, hevc->Encode(Picture(1), 2));
    EXPECT_FALSE(hevc->software_fallback());
  }
  EXPECT_EQ(3, hevc->hardware_errors());
}

TEST_F(MediaCodecEncoderTest, StuckCodecAndFullInputQueue) {
  Script script;
  script.SetBool("scriptStallOutput", true);
  Collector out;
  auto enc = Make();
  enc->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(0, enc->InitEncode(Config(), 2));
  for (int i = 0; i < MediaCodecEncoder::kQueueLimit; ++i) ASSERT_EQ(0, enc->Encode(Picture(i), 2));
  EXPECT_EQ(6u, enc->pending_frames());
  for (int i = 0; i < 59; ++i) ASSERT_EQ(0, enc->Encode(Picture(0), 2)) << i;
  EXPECT_EQ(59, enc->frames_dropped());
  EXPECT_TRUE(out.ErrorMajors().empty());
  EXPECT_EQ(-1, enc->Encode(Picture(0), 2));  // the 60th drop: stuck, reset
  EXPECT_EQ(std::vector<int32_t>{kMcErrStuck}, out.ErrorMajors());
  EXPECT_EQ(1, enc->hardware_errors());
  EXPECT_EQ(0u, enc->pending_frames());

  // No free input buffer on the first frame: the received count starts again at 0.
  Script full;
  full.SetBool("scriptQueueFull", true);
  auto enc2 = Make();
  ASSERT_EQ(0, enc2->InitEncode(Config(), 2));
  EXPECT_EQ(0, enc2->Encode(Picture(0), 2));
  EXPECT_EQ(0, enc2->frames_received());
  EXPECT_EQ(0, enc2->Encode(Picture(1), 2));
  EXPECT_EQ(0, enc2->frames_received());
  EXPECT_EQ(0, enc2->frames_dropped());
}

TEST_F(MediaCodecEncoderTest, OutputWithoutStartCodeIsReleasedBeforeTheErrorRule) {
  Script script;
  script.SetBool("scriptOutputWithoutStartCode", true);
  Collector out;
  auto enc = Make();
  enc->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(0, enc->InitEncode(Config(), 2));
  EXPECT_EQ(0, enc->Encode(Picture(0), 2));
  EXPECT_EQ(0, enc->Encode(Picture(1), 2));  // the first output is bad: reset, encoding goes on
  EXPECT_TRUE(out.frames.empty());
  EXPECT_EQ(1, enc->hardware_errors());
  EXPECT_EQ(2, script.GetInt("initCount"));
  EXPECT_EQ(1, script.GetInt("releaseCount"));
  // The bad output went back to the codec before the reset released it, not with it.
  EXPECT_EQ(1, script.GetInt("outputsReleased"));
  EXPECT_EQ(0, script.GetInt("outputsHeldAtRelease"));
}

TEST_F(MediaCodecEncoderTest, CallbackAskingForADropSkipsTheNextInput) {
  Script script;
  Collector out;
  out.next_result = -2;
  auto enc = Make();
  enc->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(0, enc->InitEncode(Config(), 2));
  ASSERT_EQ(0, enc->Encode(Picture(0), kEncodeKeyFrame));
  ASSERT_EQ(0, enc->Encode(Picture(1), 2));  // drains frame 0, whose answer asks for a drop
  EXPECT_EQ(1, enc->frames_dropped());
  out.next_result = 0;
  ASSERT_EQ(0, enc->Encode(Picture(2), 2));
  enc->Flush();
  EXPECT_EQ(2u, out.frames.size());
}

TEST_F(MediaCodecEncoderTest, OutputPollDeliversWithoutFurtherInput) {
  Script script;
  TaskBaseDispatcher::GetInstance()->Start();  // the timers' clock
  auto queue = SerialTaskQueue::Create(1, "venc");
  Collector out;
  std::unique_ptr<MediaCodecEncoder> enc;
  queue->Invoke(RTC_FROM_HERE, [&] {
    enc = Make();
    enc->RegisterEncodeCompleteCallback(&out);
    auto param = std::make_shared<EncoderQueueParam>();
    param->queue = queue;
    enc->HandleControlMessage(param);
    EXPECT_EQ(0, enc->InitEncode(Config(), 2));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, enc->Encode(Picture(i), 2));
    EXPECT_TRUE(enc->poll_armed());
  });
  size_t delivered = 0;
  for (int i = 0; i < 300 && delivered < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    delivered = queue->Invoke(RTC_FROM_HERE, [&] { return out.frames.size(); });
  }
  EXPECT_EQ(3u, delivered);
  queue->Invoke(RTC_FROM_HERE, [&] {
    EXPECT_EQ(0, enc->Release());
    EXPECT_FALSE(enc->poll_armed());
    enc.reset();
  });
  queue->Stop();
}

// The poll leaves the draining to Encode while Encode drained in the last 100 ms: it only
// arms itself again. The encoder's clock is the test's, so the machine's speed decides nothing.
TEST_F(MediaCodecEncoderTest, OutputPollWaitsWhileEncodeDrainedRecently) {
  Script script;
  TaskBaseDispatcher::GetInstance()->Start();  // the timers' clock
  auto queue = SerialTaskQueue::Create(1, "venc");
  Collector out;
  std::atomic<int64_t> now_ms{1000000};
  std::atomic<int> clock_reads{0};
  std::unique_ptr<MediaCodecEncoder> enc;
  queue->Invoke(RTC_FROM_HERE, [&] {
    enc = Make();
    enc->SetClockForTesting([&] {
      clock_reads.fetch_add(1);
      return now_ms.load();
    });
    enc->RegisterEncodeCompleteCallback(&out);
    auto param = std::make_shared<EncoderQueueParam>();
    param->queue = queue;
    enc->HandleControlMessage(param);
    EXPECT_EQ(0, enc->InitEncode(Config(), 2));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, enc->Encode(Picture(i), 2));
    // Each Encode drained the one before it: the third output waits in the codec.
    EXPECT_EQ(2u, out.frames.size());
    EXPECT_TRUE(enc->poll_armed());
  });
  const int reads = clock_reads.load();
  const int dequeues = script.GetInt("dequeueOutputCalls");
  // The first run (20 ms) and two more, each one clock read: the poll armed itself again.
  ASSERT_TRUE(plugin_test::WaitFor([&] { return clock_reads.load() >= reads + 3; }, 30000));
  queue->Invoke(RTC_FROM_HERE, [&] {
    EXPECT_EQ(2u, out.frames.size());
    EXPECT_TRUE(enc->poll_armed());
  });
  EXPECT_EQ(dequeues, script.GetInt("dequeueOutputCalls")) << "the poll drained within 100 ms of an Encode";
  // 100 ms on: the next run drains.
  now_ms.fetch_add(100);
  ASSERT_TRUE(plugin_test::WaitFor(
      [&] { return queue->Invoke(RTC_FROM_HERE, [&] { return out.frames.size(); }) == 3u; }, 30000));
  EXPECT_GT(script.GetInt("dequeueOutputCalls"), dequeues);
  queue->Invoke(RTC_FROM_HERE, [&] {
    EXPECT_TRUE(enc->poll_armed());
    EXPECT_EQ(0, enc->Release());
    enc.reset();
  });
  queue->Stop();
}

// The QP of each output, H.264 and H.265, is its last slice's: 26 + init_qp_minus26 +
// slice_qp_delta as ffmpeg's header trace reads them.
TEST_F(MediaCodecEncoderTest, EachOutputCarriesItsSliceQp) {
  struct Case {
    int type;
    const char* format;
  } cases[] = {{3, "h264"}, {4, "hevc"}};
  for (const auto& c : cases) {
    Script script;
    Collector out;
    auto enc = Make(c.type);
    enc->RegisterEncodeCompleteCallback(&out);
    ASSERT_EQ(0, enc->InitEncode(Config(), 2)) << c.format;
    for (int i = 0; i < 30; ++i) ASSERT_EQ(0, enc->Encode(Picture(i), i == 0 ? kEncodeKeyFrame : 2));
    EXPECT_EQ(0, enc->Flush());
    ASSERT_EQ(30u, out.frames.size()) << c.format;
    base_test::TempDir dir;
    const std::string file = WriteStream(out.frames, dir.path() + "/out." + c.format);
    const std::string trace = base_test::Run(std::string("ffmpeg -nostdin -f ") + c.format + " -i '" + file +
                                             "' -c copy -bsf:v trace_headers -f null - 2>&1 | grep -E "
                                             "'init_qp_minus26|slice_qp_delta' | awk '/init_qp_minus26/{i=$NF} "
                                             "/slice_qp_delta/{print 26+i+$NF}'");
    std::vector<int> expected;
    std::istringstream lines(trace);
    for (int qp; lines >> qp;) expected.push_back(qp);
    std::vector<int> got;
    for (const auto& f : out.frames) got.push_back(f->qp);
    EXPECT_EQ(expected, got) << c.format;
    EXPECT_EQ(0, enc->Release());
  }
}

TEST_F(MediaCodecEncoderTest, SurfaceModeEncodesWhatIsDrawnIntoTheInputSurface) {
  Script script;
  Collector out;
  auto enc = Make();
  enc->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(0, enc->InitEncode(Config(30, 0, true), 2));
  auto* window = static_cast<ANativeWindow*>(enc->GetInputSurface());
  ASSERT_TRUE(window);
  EXPECT_EQ(kW, ANativeWindow_getWidth(window));
  const auto kinds = out.Kinds();
  ASSERT_NE(std::find(kinds.begin(), kinds.end(), kEncoderEventSurfaceChanged), kinds.end());

  const int taken_before = script.SurfaceFramesTaken();
  ANativeWindow_acquire(window);
  ANativeWindowHolder holder;
  holder.Set(window);
  auto* c = static_cast<renderer::EGLContext*>(device()->GetGraphicsContext().Get());
  SurfaceRecord record = c->CreateWindowSurface(&holder);
  ASSERT_TRUE(record.surface);
  constexpr int kFrames = 300;
  for (int i = 0; i < kFrames; ++i) {
    // Red rises, blue falls: each picture tells its number.
    ASSERT_NO_FATAL_FAILURE(DrawPicture(&script, c, record, i, i / float(kFrames), 1.0f - i / float(kFrames)));
    ASSERT_EQ(0, enc->Encode(TextureFrame(i), 2));
  }
  c->DestroySurface(record);
  enc->Flush();
  ASSERT_EQ(static_cast<size_t>(kFrames), out.frames.size());
  EXPECT_EQ(kFrames, script.SurfaceFramesTaken() - taken_before);
  base_test::TempDir dir;
  const std::string file = WriteStream(out.frames, dir.path() + "/surface.264");
  // Through the muxer: exactly the pictures drawn, each of the configured size.
  const std::string mp4 = dir.path() + "/surface.mp4";
  ASSERT_EQ(0, Mux(out.frames, mp4));
  EXPECT_EQ(kFrames, DecodedFrames(mp4, "mp4"));
  EXPECT_EQ("160,120\n", base_test::Run("ffprobe -v error -select_streams v -show_entries stream=width,height "
                                         "-of csv=p=0 '" + mp4 + "'"));
  const std::string pictures = base_test::Run("ffmpeg -nostdin -v error -i '" + mp4 +
                                              "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
  EXPECT_EQ(static_cast<size_t>(kFrames) * kW * kH * 3 / 2, pictures.size());
  // The last picture is mostly red, the first mostly blue.
  const std::string first = base_test::Run("ffmpeg -nostdin -v error -f h264 -i '" + file +
                                            "' -frames:v 1 -vf scale=1:1 -f rawvideo -pix_fmt rgb24 - | od -An -tu1");
  int r = 0, g = 0, b = 0;
  ASSERT_EQ(3, sscanf(first.c_str(), "%d %d %d", &r, &g, &b)) << first;
  EXPECT_LT(r, 40);
  EXPECT_GT(b, 200);
  EXPECT_EQ(0, enc->Release());
}


// A surface-fed codec finishes a picture as soon as it is drawn, often before the Encode call
// that records the frame: each output must still carry its own frame's information and times.
TEST_F(MediaCodecEncoderTest, SurfaceOutputsAheadOfTheirEncodeKeepTheirFramesInformation) {
  Script script;
  Collector out;
  auto enc = Make();
  enc->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(0, enc->InitEncode(Config(30, 0, true), 2));
  auto* c = static_cast<renderer::EGLContext*>(device()->GetGraphicsContext().Get());
  InputSurface input;
  ASSERT_NO_FATAL_FAILURE(OpenInputSurface(enc.get(), c, &input));
  const SurfaceRecord& record = input.record;
  constexpr int kFrames = 12;
  for (int i = 0; i < kFrames; ++i) {
    // DrawPicture returns once the codec has taken the picture, and the stand-in counts it only
    // after its packet is out (no B-frames, no look-ahead): the Encode call below finds it waiting.
    ASSERT_NO_FATAL_FAILURE(DrawPicture(&script, c, record, i, i / float(kFrames), 0.5f));
    auto frame = TextureFrame(i);
    frame->user_data[0] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(0, enc->Encode(frame, 2));
  }
  c->DestroySurface(record);
  enc->Flush();
  ASSERT_EQ(out.frames.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(out.frames[i]->user_data[0], i + 1) << i;
    if (i > 0) {
      EXPECT_GT(out.frames[i]->dts_us, out.frames[i - 1]->dts_us) << i;
    }
  }
  EXPECT_EQ(0, enc->Release());
}

// A busy plugin thread can fall several pictures behind the surface: outputs then go out before
// their frames are recorded, and the records that arrive later belong to earlier pictures.
// Without B-frames each decode time is still its own presentation time: none falls behind (the
// file's last picture would then end short of the part) and the muxer keeps every packet.
TEST_F(MediaCodecEncoderTest, SurfaceOutputsFarAheadOfTheirEncodeStillMuxInOrder) {
  Script script;
  Collector out;
  auto enc = Make();
  enc->RegisterEncodeCompleteCallback(&out);
  ASSERT_EQ(0, enc->InitEncode(Config(30, 0, true), 2));
  auto* c = static_cast<renderer::EGLContext*>(device()->GetGraphicsContext().Get());
  InputSurface input;
  ASSERT_NO_FATAL_FAILURE(OpenInputSurface(enc.get(), c, &input));
  const SurfaceRecord& record = input.record;
  constexpr int kFrames = 10;
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_NO_FATAL_FAILURE(DrawPicture(&script, c, record, i, i / float(kFrames), 0.25f));
  }
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(0, enc->Encode(TextureFrame(i), 2));
  c->DestroySurface(record);
  enc->Flush();
  ASSERT_EQ(out.frames.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(out.frames[i]->dts_us, out.frames[i]->pts_us) << i;
    if (i > 0) {
      EXPECT_GT(out.frames[i]->dts_us, out.frames[i - 1]->dts_us) << i;
    }
  }
  base_test::TempDir dir;
  const std::string mp4 = dir.File("ahead.mp4");
  EXPECT_EQ(Mux(out.frames, mp4), 0);
  EXPECT_EQ(DecodedFrames(mp4, "mp4"), kFrames);
  EXPECT_EQ(0, enc->Release());
}

}  // namespace

namespace {

// A 2D texture of the caller's context, four quadrants in GL order (row 0 at the bottom):
// bottom red and green, top blue and white, left to right.
std::vector<uint8_t> QuadrantTexels() {
  static const uint8_t kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  std::vector<uint8_t> texels(static_cast<size_t>(kW) * kH * 4);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const uint8_t* c = kColours[(y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0)];
      uint8_t* t = &texels[(static_cast<size_t>(y) * kW + x) * 4];
      t[0] = c[0];
      t[1] = c[1];
      t[2] = c[2];
      t[3] = 255;
    }
  }
  return texels;
}

std::shared_ptr<RawVideoFrame> Texture2dFrame(int i, GLuint texture) {
  auto f = std::make_shared<RawVideoFrame>();
  f->format = 18;  // a 2D texture
  f->width = kW;
  f->height = kH;
  f->texture_id = static_cast<int32_t>(texture);
  f->texture_width = kW;
  f->texture_height = kH;
  for (int k = 0; k < 4; ++k) f->transform[k * 5] = 1.0f;
  f->timestamp_ms = i * 33;
  return f;
}

}  // namespace

TEST_F(MediaCodecEncoderTest, TextureInputEncodesTheTexturesPicture) {
  Script script;
  Collector out;
  auto enc = Make();
  enc->RegisterEncodeCompleteCallback(&out);
  VideoEncoderCodecConfig config = Config();
  config.use_texture = true;
  config.texture_outside = false;  // textures go to the codec through "encodeTexture"
  config.drop_frames = false;
  // Business type 0 takes 2D textures as textures.
  ASSERT_EQ(0, enc->InitEncode(config, 0));
  EXPECT_EQ(nullptr, enc->GetInputSurface());
  const std::vector<uint8_t> texels = QuadrantTexels();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  ASSERT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
  constexpr int kFrames = 8;
  for (int i = 0; i < kFrames; ++i) {
    auto frame = Texture2dFrame(i, texture);
    if (i == kFrames - 1) {
      frame->tag = 1;
      frame->texture_flag = 1;
    }
    ASSERT_EQ(0, enc->Encode(frame, i == 0 ? kEncodeKeyFrame : 2)) << i;
  }
  EXPECT_EQ(kFrames, script.GetInt("textureCalls"));
  JNIEnv* env = E();
  auto args = static_cast<jintArray>(
      env->GetStaticObjectField(script.cls, env->GetStaticFieldID(script.cls, "lastTextureArgs", "[I")));
  ASSERT_TRUE(args);
  std::vector<int> got(5);
  env->GetIntArrayRegion(args, 0, 5, got.data());
  env->DeleteLocalRef(args);
  // Texture id, the 2D flag, its size, and tag 1 as mode 2 with the texture flag's bit.
  EXPECT_EQ((std::vector<int>{static_cast<int>(texture), 1, kW, kH, 0x12}), got);
  EXPECT_EQ(0, enc->Flush());
  glDeleteTextures(1, &texture);
  ASSERT_EQ(static_cast<size_t>(kFrames), out.frames.size());
  EXPECT_EQ(1, out.frames[0]->frame_type);
  base_test::TempDir dir;
  const std::string file = WriteStream(out.frames, dir.path() + "/texture.264");
  EXPECT_EQ(kFrames, DecodedFrames(file));
  // Every decoded picture is the texture as a codec's input surface shows it: its last row on top.
  const std::string rgb = base_test::Run("ffmpeg -nostdin -v error -f h264 -i '" + file +
                                         "' -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(static_cast<size_t>(kFrames) * kW * kH * 3, rgb.size());
  for (int i = 0; i < kFrames; ++i) {
    int64_t error = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t* want = &texels[(static_cast<size_t>(kH - 1 - y) * kW + x) * 4];
        const auto* have =
            reinterpret_cast<const uint8_t*>(rgb.data()) + ((static_cast<size_t>(i) * kH + y) * kW + x) * 3;
        for (int k = 0; k < 3; ++k) error += std::abs(int(have[k]) - int(want[k]));
      }
    }
    EXPECT_LT(error / (kW * kH * 3), 6) << "picture " << i;
  }
  EXPECT_EQ(0, enc->Release());
}

TEST_F(MediaCodecEncoderTest, BusinessTypeOneParametersKeyFrameGateAndResetBeforeFallback) {
  struct Case {
    int profile, level, rate_mode;
    int want_profile, want_level, want_mode;
  };
  for (const Case& c : {Case{1, 1, 0, 65536, 512, 0}, Case{2, 2, 2, 1, 4096, 2}, Case{3, 0, 3, 2, -1, -1},
                        Case{4, 2, 1, 524288, 4096, 1}, Case{5, 1, 1, 8, 512, 1}, Case{6, 3, -1, -1, -1, -1}}) {
    Script script;
    VideoCodecFormat format;
    format.type = 3;
    format.profile = c.profile;
    format.value_2 = c.level;
    format.rate_mode = c.rate_mode;
    std::unique_ptr<MediaCodecEncoder> enc(static_cast<MediaCodecEncoder*>(MediaCodecEncoderFactory().Create(format)));
    VideoEncoderCodecConfig config = Config();
    config.gop = 3;  // kept as it is, not read as milliseconds
    ASSERT_EQ(0, enc->InitEncode(config, 1)) << c.profile;
    // Business type, codec, profile, level, size, kbps, fps, key interval, rate mode, B-frames,
    // flag 3, texture outside.
    EXPECT_EQ((std::vector<int>{1, 3, c.want_profile, c.want_level, kW, kH, 600, 30, 3, c.want_mode, 0, 0, 0}),
              script.InitArgs())
        << c.profile;
    EXPECT_EQ(0, enc->Release());
  }

  // A key frame asked for within 600 ms of the last one delivered is not made.
  {
    Script script;
    Collector out;
    auto enc = Make();
    int64_t now = 1000;
    enc->SetClockForTesting([&now] { return now; });
    enc->RegisterEncodeCompleteCallback(&out);
    VideoEncoderCodecConfig config = Config();
    config.drop_frames = false;
    config.gop = 10;  // no key frame of the codec's own in this run
    ASSERT_EQ(0, enc->InitEncode(config, 1));
    int i = 0;
    ASSERT_EQ(0, enc->Encode(Picture(i++), kEncodeKeyFrame));
    // Until the key frame is delivered (each Encode drains what the codec has made).
    while (out.frames.empty() && i < 20) {
      now += 10;
      ASSERT_EQ(0, enc->Encode(Picture(i++), 2));
    }
    ASSERT_FALSE(out.frames.empty());
    const int64_t key_delivered = now;
    now = key_delivered + 600;
    const int refused = i;
    ASSERT_EQ(0, enc->Encode(Picture(i++), kEncodeKeyFrame));
    now = key_delivered + 601;
    const int made = i;
    ASSERT_EQ(0, enc->Encode(Picture(i++), kEncodeKeyFrame));
    ASSERT_EQ(0, enc->Flush());
    ASSERT_EQ(static_cast<size_t>(i), out.frames.size());
    for (int k = 0; k < i; ++k) {
      EXPECT_EQ(k == 0 || k == made ? 1 : 0, out.frames[k]->frame_type == 1 ? 1 : 0) << k << " refused " << refused;
    }
    EXPECT_EQ(0, enc->Release());
  }

  // Under business type 1 the fallback to software starts from a reset codec; type 2 falls back
  // as it is.
  for (int business : {1, 2}) {
    Script script;
    script.SetInt("scriptFailEncodeAt", 2);
    auto enc = Make();
    ASSERT_EQ(0, enc->InitEncode(Config(), business));
    ASSERT_EQ(0, enc->Encode(Picture(0), 2));
    EXPECT_EQ(-1, enc->Encode(Picture(1), 2));  // the first failure resets
    EXPECT_EQ(2, script.GetInt("initCount"));
    ASSERT_EQ(0, enc->Encode(Picture(2), 2));
    EXPECT_EQ(-13, enc->Encode(Picture(3), 2));
    EXPECT_TRUE(enc->software_fallback());
    EXPECT_EQ(business == 1 ? 3 : 2, script.GetInt("initCount")) << business;
    EXPECT_EQ(business == 1 ? 2 : 1, script.GetInt("releaseCount")) << business;
  }
}
