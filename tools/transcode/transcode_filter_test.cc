// The filters between the transcoder's two sides and the encoder settings: crop mapping, colour,
// the bitrate table, queue contracts, and the end marker's place behind the stream's data.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/thread/mutex.h"
#include "decoder/media_packet.h"
#include "framework/task/task_test_util.h"
#include "render/core/testing/video_frames.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tools/transcode/audio_filter_transcode.h"
#include "tools/transcode/tarzo_h264_encoder.h"
#include "tools/transcode/transcode_filter.h"
#include "tools/transcode/video_filter_render_engine.h"
#include "decoder/demuxer/ffmpeg_demuxer.h"

namespace {

// Keeps what a filter reports so that a test can compare it later. Calls may arrive on a worker
// thread, so the vectors are guarded by the mutex, while the two counters are atomic and can be
// polled without it.
class Recorder : public TranscodeFilterListener {
 public:
  void OnProgress(int64_t t) override {
    MutexLock lock(&mutex);
    progress.push_back(t);
  }
  void OnError(int32_t code) override {
    MutexLock lock(&mutex);
    errors.push_back(code);
  }
  void OnInputConsumed() override { ++consumed; }
  void OnOutputReady() override { ++ready; }

  Mutex mutex;
  std::vector<int64_t> progress;
  std::vector<int32_t> errors;
  std::atomic<int> consumed{0}, ready{0};
};

TEST(TranscodeFilterTest, CropIsMappedToTheStoredOrientation) {
  struct Case {
    int32_t rotation;
    CropRect want;
  };
  // A 1920 x 1080 coded frame; the upright crop (100, 200, 300, 400).
  const Case cases[] = {
      {0, {100, 200, 300, 400}},
      {90, {200, 1080 - 100 - 300, 400, 300}},
      {180, {1920 - 100 - 300, 1080 - 200 - 400, 300, 400}},
      {270, {1920 - 200 - 400, 100, 400, 300}},
      {45, {100, 200, 300, 400}},
  };
  // At 90 degrees the crop's upright y becomes the stored x (200), the stored y is 1080 - 100 -
  // 300 = 680, and width and height swap to 400x300. At 270 the stored x is 1920 - 200 - 400 =
  // 1320 and y is 100. A rotation that is no quarter turn, such as 45, leaves the crop as it was.
  for (const Case& c : cases) {
    const CropRect got = MapCropToFrame({100, 200, 300, 400}, c.rotation, 1920, 1080);
    EXPECT_TRUE(got == c.want) << c.rotation << ": " << got.x << "," << got.y << " " << got.width << "x" << got.height;
  }
}

TEST(TranscodeFilterTest, BackgroundColourSplitsIntoChannels) {
  // 65280 is 0x00ff00, hence green alone. -1 has all bits set, and the bits above the low 24 must
  // not leak into red, so it gives plain white.
  const struct {
    int32_t color, r, g, b;
  } cases[] = {{65280, 0, 255, 0}, {0xff0000, 255, 0, 0}, {0x0000ff, 0, 0, 255}, {0x123456, 0x12, 0x34, 0x56},
               {-1, 255, 255, 255}};
  for (const auto& c : cases) {
    int32_t rgb[3];
    SplitBackgroundColor(c.color, rgb);
    EXPECT_EQ(rgb[0], c.r) << c.color;
    EXPECT_EQ(rgb[1], c.g) << c.color;
    EXPECT_EQ(rgb[2], c.b) << c.color;
  }
}

TEST(TranscodeFilterTest, EncoderSettingsBecomeItsConfiguration) {
  struct Case {
    int32_t bps, quality, mode, crf, feature, hw;
    int32_t avg, max, want_crf, want_feature, strategy;
  };
  // The first six columns are the settings, the last five the expected configuration. A bitrate of
  // 0 is replaced, here by 600. The maximum is 1.2 times the average (600 gives 720, 1000 gives
  // 1200), except in the row with mode 2, where both are 600. A crf of 23 is kept, while 0 takes
  // one from the quality: 0 gives 16, 7 gives 22, 3 gives 28. Feature 1 yields 0x1010 or 0x10
  // depending on the row, so that result does not rest on the feature column alone.
  const Case cases[] = {
      {0, 5, -1, 23, 1, 0, 600, 720, 23, 0x1010, 0},
      {0, 5, 2, 23, 1, 1, 600, 600, 23, 0x1010, 3},
      {1000, 1, -1, 23, 0, 2, 1000, 1200, 23, 0x110, 2},
      {1000, 0, -1, 0, 1, 3, 1000, 1200, 16, 0x10, 4},
      {1000, 7, -1, 0, 3, 0, 1000, 1200, 22, 0x100010, 0},
      {1000, 3, -1, 0, 9, 0, 1000, 1200, 28, 0, 0},
  };
  for (const Case& c : cases) {
    TranscodeEncoderSettings s;
    s.outputWidth = 1280;
    s.outputHeight = 720;
    s.EncBps = c.bps;
    s.EncQuality = c.quality;
    s.EncBitrateMode = c.mode;
    s.EncCrf = c.crf;
    s.EncFeature = c.feature;
    s.useHWEncoder = c.hw;
    VideoEncoderConfig config;
    ASSERT_TRUE(BuildVideoEncoderConfig(s, &config));
    EXPECT_EQ(config.mAvgBitRate, c.avg) << c.bps << "/" << c.quality;
    EXPECT_EQ(config.mMaxBitRate, c.max) << c.bps << "/" << c.quality;
    EXPECT_EQ(config.mCrf, c.want_crf) << c.quality;
    EXPECT_EQ(config.mEncoderFeature, c.want_feature) << c.feature;
    EXPECT_EQ(config.mStrategyType, c.strategy) << c.hw;
    EXPECT_EQ(config.mThreads, 8);
    EXPECT_EQ(config.mStreamType, 1);
    EXPECT_EQ(config.mSpareCount, 2);
    EXPECT_EQ(config.mRateControlMode, c.mode);
  }
  // The table above covers the useHWEncoder values 0 to 3; the neighbours on both sides must be
  // refused.
  for (int32_t bad : {4, -1}) {
    TranscodeEncoderSettings s;
    s.useHWEncoder = bad;
    VideoEncoderConfig config;
    EXPECT_FALSE(BuildVideoEncoderConfig(s, &config));
    TarzoVideoEncoder encoder;
    EXPECT_EQ(encoder.Init(&s), kTranscodeEncErrStrategy);
    // After the failed Init, Encode has to answer with its own error code instead of using an
    // encoder that was never set up.
    EXPECT_EQ(encoder.Encode(MakeSharedFrame(new VideoFrame(16, 16, std::array<int32_t, 4>{16, 8, 8, 0}.data(), 9, 0), false)),
              kTranscodeEncErrNotInited);
  }
  // Pairs of input and expected output. -1 passes through unchanged, while -2 and 14 give 9, the
  // same result as 5.
  const int32_t formats[][2] = {{-1, -1}, {0, 3}, {5, 9}, {10, 22}, {13, 18}, {14, 9}, {-2, 9}};
  for (const auto& f : formats) EXPECT_EQ(MapEncoderFormat(f[0]), f[1]) << f[0];
}

// The pass-through filter: one queue for both sides, capacity 4, and its listener calls.
TEST(TranscodeFilterTest, PassThroughKeepsOrderAndReports) {
  Recorder rec;
  TranscodeFilter* filter = CreateTranscodeFilter(kTranscodeFilterPassThrough);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(CreateTranscodeFilter(2), nullptr);
  TranscodeFilterConfig config;
  config.listener = &rec;
  ASSERT_EQ(filter->Init(&config), 0);
  EXPECT_EQ(filter->QueryInterface(TranscodeFilter::TypeId()), filter);
  // The pass-through filter answers only to the base type's id, so asking for a derived filter
  // gives null rather than a wrongly typed pointer.
  EXPECT_EQ(filter->QueryInterface(VideoFilterRenderEngine::TypeId()), nullptr);
  EXPECT_TRUE(filter->IsOutputEmpty());
  for (int i = 0; i < 4; ++i) {
    auto* p = new AudioPacket(static_cast<uint8_t*>(malloc(8)), 8, kAudioCodecAac);
    p->mPts = i * 1000;
    p->mDuration = 1000;
    filter->PushInput(MakeSharedFrame<MediaObject>(p, false));
  }
  EXPECT_TRUE(filter->IsInputFull());
  // The full state is advice to the producer, not a barrier: the marker still goes in as a fifth
  // item.
  filter->PushInput(std::make_shared<TranscodeEndOfStream>());
  EXPECT_EQ(filter->InputCount(), 5u);
  // Each value is an end time, mPts plus duration: the packet at 3000 reports 4000. The marker has
  // no time and adds no entry, but it does count in ready, hence four values against five calls.
  EXPECT_EQ(rec.progress, (std::vector<int64_t>{1000, 2000, 3000, 4000}));
  EXPECT_EQ(rec.ready, 5);
  for (int i = 0; i < 4; ++i) {
    // FrontOutput leaves the item queued, so the loop would see the first packet again without the
    // PopOutput below.
    auto p = TranscodeItemAs<AudioPacket>(filter->FrontOutput());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->mPts, i * 1000);
    filter->PopOutput();
  }
  EXPECT_TRUE(TranscodeItemAs<TranscodeEndOfStream>(filter->FrontOutput()));
  filter->PopOutput();
  filter->PopOutput();  // empty: still reported as consumed
  // Four packets, the marker and the pop on the empty queue make six.
  EXPECT_EQ(rec.consumed, 6);
  filter->Release();
}

class VideoFilterTest : public gltest::GLTest {};

// Frames drawn in order, the marker behind them, also when one frame cannot be drawn; a full
// output holds the next frame back until the encode side takes one.
TEST_F(VideoFilterTest, MarkerFollowsTheFramesAndTheOutputBoundsDrawing) {
  Recorder rec;
  TranscodeFilter* filter = CreateTranscodeFilter(kTranscodeFilterVideo);
  ASSERT_NE(filter, nullptr);
  // QueryInterface returns void*, so the cast back must name exactly the class whose id was asked
  // for.
  auto* engine = static_cast<VideoFilterRenderEngine*>(filter->QueryInterface(VideoFilterRenderEngine::TypeId()));
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(filter->Start(), -1);  // never initialised
  TranscodeFilterConfig config;
  config.crop_width = 64;
  config.crop_height = 48;
  config.output_width = 32;
  config.output_height = 24;
  config.crop_mode = 1;
  config.listener = &rec;
  ASSERT_EQ(filter->Init(&config), 0);
  EXPECT_GT(engine->GetTextureId(), 0);
  const std::string packed = rendertest::Testsrc(64, 48, "yuv420p");
  // Everything is queued before Start, so the input is complete whenever the worker begins. Six
  // frames and the marker exceed the capacity of four, which works because PushInput is called
  // without testing IsInputFull.
  for (int i = 0; i < 6; ++i) {
    VideoFrame* f = rendertest::MakeFrame(kPixelFormatI420, 64, 48, 0, packed, i * 40000);
    // A pixel format the loader has no planes for cannot be drawn.
    if (i == 2) f->mPixelFormat = 999;
    f->mPts = i * 40000;
    f->mDuration = 40000;
    filter->PushInput(MakeSharedFrame<MediaObject>(f, false));
  }
  filter->PushInput(std::make_shared<TranscodeEndOfStream>());
  ASSERT_EQ(filter->Start(), 0);
  // Starting a filter that already runs succeeds too.
  EXPECT_EQ(filter->Start(), 0);
  // Four drawn frames fill the output; the rest waits.
  ASSERT_TRUE(task_test::WaitFor([&] {
    MutexLock lock(&rec.mutex);
    // Five reports are due before anything is popped: progress for frames 0, 1, 3 and 4, and one
    // error for frame 2, which takes no place in the output.
    return rec.progress.size() + rec.errors.size() >= 5;
  })) << testing::PrintToString(rec.progress) << " / " << testing::PrintToString(rec.errors) << " out "
      << !filter->IsOutputEmpty() << " in " << filter->InputCount();
  EXPECT_FALSE(filter->IsOutputEmpty());
  std::vector<int64_t> out_pts;
  bool marker = false;
  while (!marker) {
    ASSERT_TRUE(task_test::WaitFor([&] { return !filter->IsOutputEmpty(); }));
    // The shared pointer keeps the item alive after PopOutput has removed it from the queue.
    TranscodeItem item = filter->FrontOutput();
    filter->PopOutput();
    if (auto f = TranscodeItemAs<VideoFrame>(item)) {
      EXPECT_EQ(f->mWidth, 32);
      EXPECT_EQ(f->mPixelFormat, kPixelFormatI420);
      out_pts.push_back(f->mPts);
    } else {
      marker = TranscodeItemAs<TranscodeEndOfStream>(item) != nullptr;
    }
  }
  // Frame 2, at 80000, is missing; the others keep their order and timestamps, and frame 5 came
  // through once popping had made room.
  EXPECT_EQ(out_pts, (std::vector<int64_t>{0, 40000, 120000, 160000, 200000}));
  {
    MutexLock lock(&rec.mutex);
    EXPECT_EQ(rec.errors, std::vector<int32_t>{-2});
    // End times again: 120000, where frame 2 would have ended, is absent because a failed frame
    // reports an error in place of progress.
    EXPECT_EQ(rec.progress, (std::vector<int64_t>{40000, 80000, 160000, 200000, 240000}));
  }
  filter->Stop();
  filter->Uninit();
  // Read before Release, since engine points into the filter. State 0 is kTranscodeUninited.
  EXPECT_EQ(engine->GetState(), 0);
  filter->Release();
}

// The audio filter's configuration for a demuxed stream: 16-bit out at the stream's own rate and
// channels.
TranscodeFilterConfig AudioConfig(const StreamInfo& info, TranscodeFilterListener* listener) {
  TranscodeFilterConfig config;
  config.listener = listener;
  config.input_sample_rate = config.output_sample_rate = info.audio.sampleRate;
  config.input_channels = config.output_channels = info.audio.channel;
  config.input_sample_format = info.audio.sampleFormat;
  config.codec_id = info.audio.codecId;
  config.output_sample_format = 1;
  return config;
}

// The audio filter: MP3 packets in, AAC packets out, every one before the marker; a stream
// that starts with broken packets reports their codes and goes on.
TEST(AudioFilterTest, PacketsThenMarker) {
  media_test::MediaDir dir;
  const std::string mp3 = dir.Make("a.mp3", media_test::AudioSource(44100, 1) + " -ac 2 -c:a libmp3lame");
  ASSERT_FALSE(mp3.empty());
  FFmpegDemuxer demuxer;
  ASSERT_EQ(demuxer.Open(mp3), 0);
  demuxer.SetStreamMask(2);
  const StreamInfo info = demuxer.GetStreamInfo();
  Recorder rec;
  TranscodeFilter* filter = CreateTranscodeFilter(kTranscodeFilterAudio);
  TranscodeFilterConfig config = AudioConfig(info, &rec);
  ASSERT_EQ(filter->Init(&config), 0);
  ASSERT_EQ(filter->Start(), 0);
  std::vector<TranscodeItem> out;
  int pushed = 0, broken = 0;
  // This one thread both feeds and empties the filter. Without draining during the waits, a full
  // output would stop the worker, the input would stay full and the wait for room could not end.
  auto drain = [&] {
    while (!filter->IsOutputEmpty()) {
      out.push_back(filter->FrontOutput());
      filter->PopOutput();
    }
  };
  while (MediaPacket* p = demuxer.ReadPacket()) {
    // The count is taken before the increment, so packet 0 stays intact and packets 1 and 2 are
    // overwritten.
    if (pushed == 1 || pushed == 2) {
      // Garbage in place of the first two frames.
      memset(p->Data(), 0x55, p->DataSize());
      ++broken;
    }
    ++pushed;
    ASSERT_TRUE(task_test::WaitFor([&] {
      drain();
      return !filter->IsInputFull();
    }));
    filter->PushInput(MakeSharedFrame<MediaObject>(p, false));
  }
  filter->PushInput(std::make_shared<TranscodeEndOfStream>());
  ASSERT_TRUE(task_test::WaitFor([&] {
    drain();
    // The marker being last is enough to stop: it comes behind the stream's data, so all packets
    // have been collected by then.
    return !out.empty() && TranscodeItemAs<TranscodeEndOfStream>(out.back());
  }));
  size_t packets = 0;
  bool config_seen = false;
  // Leaves out the marker at the end. Written as i + 1 < size() because size() - 1 would wrap
  // around on an empty vector.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    auto p = TranscodeItemAs<AudioPacket>(out[i]);
    ASSERT_TRUE(p) << i;
    EXPECT_EQ(p->codecId, kAudioCodecAac);
    // Packets of type 10 are noted apart and kept out of the count, which is about encoded audio
    // only.
    if (p->type == 10) {
      config_seen = true;
    } else {
      ++packets;
    }
  }
  EXPECT_TRUE(config_seen);
  // One second at 44.1 kHz is 44 AAC frames; two MP3 frames (1152 samples) were broken.
  EXPECT_GE(packets, 38u);
  {
    MutexLock lock(&rec.mutex);
    // Two packets were broken, but the test asks for just one error, as it does not rely on one
    // code per bad packet.
    EXPECT_GE(rec.errors.size(), 1u);
    // Broken packets report progress as well, so there is one entry for each pushed packet and
    // none for the marker.
    EXPECT_EQ(rec.progress.size(), static_cast<size_t>(pushed));
  }
  // Start, Stop and Start again: a new worker.
  filter->Stop();
  // Stop goes back to state 1, kTranscodeInited, not to 0, which is why the next Start needs no
  // new Init.
  EXPECT_EQ(static_cast<AudioFilterTranscode*>(filter)->GetState(), 1);
  ASSERT_EQ(filter->Start(), 0);
  // Called while the filter is running, without a Stop before it, so Uninit has to cope with a
  // live worker.
  filter->Uninit();
  filter->Release();
  (void)broken;
}

// Paused, the audio filter takes no new packet; Start goes on with what waited.
TEST(AudioFilterTest, PauseHoldsTheInput) {
  media_test::MediaDir dir;
  const std::string mp3 = dir.Make("p.mp3", media_test::AudioSource(44100, 1) + " -c:a libmp3lame");
  ASSERT_FALSE(mp3.empty());
  FFmpegDemuxer demuxer;
  ASSERT_EQ(demuxer.Open(mp3), 0);
  demuxer.SetStreamMask(2);
  const StreamInfo info = demuxer.GetStreamInfo();
  Recorder rec;
  TranscodeFilter* filter = CreateTranscodeFilter(kTranscodeFilterAudio);
  TranscodeFilterConfig config = AudioConfig(info, &rec);
  ASSERT_EQ(filter->Init(&config), 0);
  // Pausing before Start must not move the state to paused; it stays at 1.
  filter->Pause();  // not started: nothing
  EXPECT_EQ(static_cast<AudioFilterTranscode*>(filter)->GetState(), 1);
  ASSERT_EQ(filter->Start(), 0);
  // Running, the worker takes a packet in some time on this machine; paused, it takes none in
  // several times that.
  const auto before = std::chrono::steady_clock::now();
  filter->PushInput(MakeSharedFrame<MediaObject>(demuxer.ReadPacket(), false));
  // The long timeout only bounds a hang. The time this first packet really takes becomes the
  // yardstick for the pause below.
  ASSERT_TRUE(task_test::WaitFor([&] { return rec.consumed == 1; }, 60000));
  const auto one = std::chrono::steady_clock::now() - before;
  filter->Pause();
  EXPECT_EQ(static_cast<AudioFilterTranscode*>(filter)->GetState(), 2);
  // Three packets stay below the capacity of four, so no test for room is needed even though
  // nothing is being taken.
  for (int i = 0; i < 3; ++i) filter->PushInput(MakeSharedFrame<MediaObject>(demuxer.ReadPacket(), false));
  // Scales with the machine: if one packet took 5 ms, the wait is 100 + 4 * 5 = 120 ms, enough for
  // a worker that ignored the pause to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100) + 4 * one);
  // All three must still be queued, and consumed must still be at the single packet taken before
  // the pause.
  EXPECT_EQ(filter->InputCount(), 3u);
  EXPECT_EQ(rec.consumed, 1);
  // From the paused state, Start resumes and the state goes from 2 to 3; neither Stop nor Init is
  // needed in between.
  ASSERT_EQ(filter->Start(), 0);
  EXPECT_EQ(static_cast<AudioFilterTranscode*>(filter)->GetState(), 3);
  ASSERT_TRUE(task_test::WaitFor([&] { return filter->InputCount() == 0; }));
  EXPECT_EQ(rec.consumed, 4);
  filter->Uninit();
  filter->Release();
}

}  // namespace
