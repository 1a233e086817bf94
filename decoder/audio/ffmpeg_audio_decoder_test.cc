/*
 * Checks the audio decoder end to end against the ffmpeg command-line tool, and its output stage
 * alone with hand-made frames. The suite encodes short two-tone files once into a shared
 * directory. DecodeFile then demuxes one of them, feeds every packet to a decoder and drains it,
 * while Collector keeps the frames for the test to examine. StageProbe skips codec and demuxer and
 * pushes frames straight into the output stage, where limiting and channel conversion can be
 * checked with exact numbers. The remaining tests cover the discarding flush and the error codes.
 */
#include "decoder/audio/ffmpeg_audio_decoder.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "tests/fixtures/media/media_fixture.h"
#include "framework/frame/frame_data_def.h"

using namespace media_test;

namespace {

// Keeps every frame through a shared pointer, so a test can read the samples after the decoder has
// been closed and released.
class Collector : public AudioDecoderListener {
 public:
  void OnDecodedFrame(AudioFrame* frame) override { frames.push_back(MakeSharedFrame(frame, true)); }
  void OnDecodedMsgHandle(int) override {}
  // Interleaved 16-bit samples of every frame, in order.
  std::vector<int16_t> S16() const {
    std::vector<int16_t> out;
    for (const auto& f : frames) {
      const int16_t* s = reinterpret_cast<const int16_t*>(f->Data());
      // DataSize counts bytes, so half of it is the number of 16-bit values: 4096 bytes give 2048
      // values, or 1024 per channel in stereo. This reading holds only for interleaved 16-bit
      // output.
      out.insert(out.end(), s, s + f->DataSize() / 2);
    }
    return out;
  }
  std::vector<std::shared_ptr<AudioFrame>> frames;
};

class AudioDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new MediaDir();
    // Two mono sines of different pitch are merged into one stereo stream, so swapped or mixed-up
    // channels would show in the comparison with ffmpeg.
    const std::string a = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -f lavfi -i "
                          "sine=frequency=660:sample_rate=44100:duration=1 -filter_complex amerge=inputs=2";
    ASSERT_FALSE(dir_->Make("tone.wav", a + " -c:a pcm_s16le").empty());
    ASSERT_FALSE(dir_->Make("tone.aac", a + " -c:a aac").empty());
    // Without the Xing header the MP3 carries no encoder delay and padding counts by which ffmpeg
    // would trim samples.
    ASSERT_FALSE(dir_->Make("tone.mp3", a + " -c:a libmp3lame -write_xing 0").empty());
    ASSERT_FALSE(dir_->Make("tone.m4a", a + " -c:a aac").empty());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string File(const std::string& name) { return dir_->File(name); }

  // Decodes every audio packet of the file, then the end of stream.
  static void DecodeFile(const std::string& name, AudioDecoderConfig config, Collector* out) {
    // The caller's config supplies the output side only; the source fields are overwritten from
    // the demuxed stream. A failed ASSERT leaves just this function, and the calling test goes on.
    FFmpegDemuxer d;
    d.SetStreamMask(10);
    ASSERT_EQ(d.Open(File(name)), 0);
    const AudioStreamInfo info = d.GetStreamInfo().audio;
    config.sampleRate = info.sampleRate;
    config.channels = info.channel;
    config.sampleFormat = info.sampleFormat;
    config.codecId = info.codecId;
    AudioDecoder* decoder = CreateAudioDecoder(config, out);
    ASSERT_NE(decoder, nullptr);
    while (MediaPacket* p = d.ReadPacket()) {
      EXPECT_EQ(decoder->Decode(static_cast<AudioPacket*>(p)), 0);
      // Decode leaves the caller's reference alone, so each packet is released here after use.
      p->Release();
    }
    // Draining must come before Close: it brings out the samples still held back, and the exact
    // length comparison depends on them.
    decoder->FlushCache();
    decoder->Close();
    decoder->Release();
  }

  // ffmpeg's decode of the file at that rate and channel count, as 16-bit samples.
  static std::vector<int16_t> Reference(const std::string& name, int rate, int channels) {
    // The tool writes raw interleaved samples to its standard output with no header, so the
    // captured string is the sample data itself.
    std::string raw = media_test::Run("ffmpeg -nostdin -loglevel error -i '" + File(name) + "' -ar " + std::to_string(rate) + " -ac " +
                          std::to_string(channels) + " -f s16le -");
    // Two bytes make one value: one second of 44100 Hz stereo is 176400 bytes and 88200 values.
    std::vector<int16_t> out(raw.size() / 2);
    memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
  }

  static MediaDir* dir_;
};
MediaDir* AudioDecoderTest::dir_ = nullptr;

// The cases change the rate only, the channel count only, both, or neither: tone.aac at 44100/2
// keeps the rate and channels of its source. Lengths must match exactly before the samples are
// compared one by one.
TEST_F(AudioDecoderTest, DecodedAndResampledAudioEqualsFfmpeg) {
  struct Case {
    const char* file;
    int rate;
    int channels;
  };
  const Case cases[] = {{"tone.wav", 48000, 1}, {"tone.wav", 22050, 2}, {"tone.aac", 44100, 2},
                        {"tone.aac", 16000, 1}, {"tone.mp3", 32000, 2}, {"tone.mp3", 44100, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.rate) + "/" + std::to_string(c.channels));
    AudioDecoderConfig config;
    config.outSampleRate = c.rate;
    config.outChannels = c.channels;
    config.outSampleFormat = 1;  // s16
    Collector out;
    DecodeFile(c.file, config, &out);
    const std::vector<int16_t> got = out.S16();
    const std::vector<int16_t> want = Reference(c.file, c.rate, c.channels);
    // The resampler's tail is there: nothing missing at the end, nothing padded in.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    // One 16-bit step of rounding difference passes: 1000 against 1001 is accepted, 1000 against
    // 1002 is not.
    EXPECT_LE(worst, 1);
    for (const auto& f : out.frames) {
      EXPECT_EQ(f->mSampleRate, c.rate);
      EXPECT_EQ(f->mChannels, c.channels);
      EXPECT_EQ(f->mSampleFormat, 1);
    }
  }
}

// A default config names no output rate, channel count or format, and the frames are then expected
// to come out as the codec made them.
TEST_F(AudioDecoderTest, WithoutConversionFramesKeepTheDecodersFormat) {
  Collector out;
  DecodeFile("tone.m4a", AudioDecoderConfig(), &out);
  ASSERT_FALSE(out.frames.empty());
  int64_t samples = 0;
  for (const auto& f : out.frames) {
    EXPECT_EQ(f->mSampleFormat, 7);  // planar float
    EXPECT_EQ(f->mSampleRate, 44100);
    EXPECT_EQ(f->mChannels, 2);
    // Planes hold exactly the samples of the frame.
    EXPECT_EQ(f->DataSize() % (2 * 4), 0u);
    // One sample for both channels takes 2 x 4 = 8 bytes, so a frame of 8192 bytes adds 1024.
    samples += f->DataSize() / 8;
  }
  ProbeResult probe = Probe(File("tone.m4a"), "-count_frames");
  // Every packet decodes to 1024 samples per channel.
  EXPECT_EQ(samples, 1024 * static_cast<int64_t>(probe.Num(probe.Stream("audio") + "nb_read_frames")));
}

// Hands made frames straight to the output stage.
class StageProbe : public FFmpegAudioDecoder {
 public:
  // Output and mConfig are inherited from the base class; reaching them here lets a test run the
  // output stage with no codec opened.
  void Push(AudioFrame* f) { Output(f); }
  void Configure(const AudioDecoderConfig& c) { mConfig = c; }
};

// Makes a mono frame of 4-byte floats, sample format 3. The caller holds the reference and must
// release it. The timestamp is in microseconds: three samples at 1000 Hz last 3000.
AudioFrame* FloatFrame(const std::vector<float>& samples, int rate, int64_t pts) {
  auto* f = new AudioFrame(rate, 1, 3, static_cast<uint32_t>(samples.size()), pts);
  memcpy(f->Data(), samples.data(), samples.size() * 4);
  return f;
}

TEST_F(AudioDecoderTest, PeakLimiterHoldsSamplesInRangeAndRecovers) {
  // One stage handles all four frames, because the limiter's peak carries over from one frame to
  // the next. The order of the pushes is therefore part of the test.
  StageProbe stage;
  Collector out;
  stage.SetCallback(&out);
  stage.Configure(AudioDecoderConfig());
  // One loud sample: it becomes 1.0, and the samples right behind it are scaled with it.
  AudioFrame* loud = FloatFrame({2.0f, 1.0f, -1.0f}, 1000, 0);
  stage.Push(loud);
  loud->Release();
  const float* s = reinterpret_cast<const float*>(out.frames[0]->Data());
  EXPECT_FLOAT_EQ(s[0], 1.0f);
  // The peak of 2.0 sets a gain of 0.5, which turns 1.0 into about 0.5. The tolerance leaves room
  // for the peak to start falling from the very next sample.
  EXPECT_NEAR(s[1], 0.5f, 0.01f);
  EXPECT_NEAR(s[2], -0.5f, 0.01f);
  // Two seconds later the peak has fallen back: full-scale samples pass unchanged.
  AudioFrame* later = FloatFrame(std::vector<float>(2000, 0.25f), 1000, 3000);
  stage.Push(later);
  later->Release();
  // The quiet frame starts at 3000 and holds 2000 samples at 1000 Hz, so this one follows on at
  // 3000 + 2000000 = 2003000 without a gap.
  AudioFrame* after = FloatFrame({1.0f, -0.5f}, 1000, 2003000);
  stage.Push(after);
  after->Release();
  const float* t = reinterpret_cast<const float*>(out.frames[2]->Data());
  EXPECT_FLOAT_EQ(t[0], 1.0f);
  EXPECT_FLOAT_EQ(t[1], -0.5f);
  // 16-bit samples are never limited.
  auto* s16 = new AudioFrame(1000, 1, 1, 2, 0);
  reinterpret_cast<int16_t*>(s16->Data())[0] = 32767;
  stage.Push(s16);
  s16->Release();
  EXPECT_EQ(reinterpret_cast<const int16_t*>(out.frames[3]->Data())[0], 32767);
}

TEST_F(AudioDecoderTest, MonoToPlanarStereoFillsBothPlanes) {
  StageProbe stage;
  Collector out;
  stage.SetCallback(&out);
  AudioDecoderConfig config;
  config.outChannels = 2;
  config.outSampleFormat = 5;  // s16 planar
  stage.Configure(config);
  auto* mono = new AudioFrame(8000, 1, 1, 800, 0);
  int16_t* m = reinterpret_cast<int16_t*>(mono->Data());
  for (int i = 0; i < 800; ++i) m[i] = static_cast<int16_t>(1000 * sin(i * 0.1));
  stage.Push(mono);
  mono->Release();
  ASSERT_EQ(out.frames.size(), 1u);
  const AudioFrame& f = *out.frames[0];
  EXPECT_EQ(f.mChannels, 2);
  // Planar data holds the left plane and then the right, each half of the bytes. For 800 samples
  // that is 3200 bytes in all and 1600 per plane.
  const uint32_t plane = f.DataSize() / 2;
  const int16_t* left = reinterpret_cast<const int16_t*>(f.Data());
  const int16_t* right = reinterpret_cast<const int16_t*>(f.Data() + plane);
  for (uint32_t i = 0; i < plane / 2; ++i) ASSERT_EQ(left[i], right[i]) << i;
  // Two silent planes would pass the equality check too. Input sample 100 is 1000 * sin(10), about
  // -544, so it has to differ from zero.
  EXPECT_NE(left[100], 0);
}

TEST_F(AudioDecoderTest, DiscardingFlushDropsTheResamplersSamplesToo) {
  FFmpegDemuxer d;
  d.SetStreamMask(10);
  ASSERT_EQ(d.Open(File("tone.wav")), 0);
  AudioDecoderConfig config;
  config.sampleRate = 44100;
  config.channels = 2;
  config.sampleFormat = 1;
  config.codecId = 1002;
  // Going from 44100 to 48000 Hz puts a resampler in the path, which is what holds back samples
  // between packets.
  config.outSampleRate = 48000;
  Collector out;
  AudioDecoder* decoder = CreateAudioDecoder(config, &out);
  ASSERT_NE(decoder, nullptr);
  for (int i = 0; i < 4; ++i) {
    MediaPacket* p = d.ReadPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(decoder->Decode(static_cast<AudioPacket*>(p)), 0);
    p->Release();
  }
  const size_t frames = out.frames.size();
  ASSERT_GT(frames, 0u);
  // Flush throws held samples away, while FlushCache outputs them. Calling the second right after
  // the first must add no frame, otherwise sound from before the flush would leak through.
  decoder->Flush();
  decoder->FlushCache();
  EXPECT_EQ(out.frames.size(), frames);
  // Decoding goes on after the flush.
  MediaPacket* p = d.ReadPacket();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(decoder->Decode(static_cast<AudioPacket*>(p)), 0);
  p->Release();
  EXPECT_GT(out.frames.size(), frames);
  decoder->Close();
  decoder->Release();
}

TEST_F(AudioDecoderTest, InitAndPacketErrors) {
  media_test::LogCapture log;
  FFmpegAudioDecoder decoder;
  AudioDecoderConfig config;
  config.codecId = 1001;
  config.channels = 2;
  config.sampleFormat = 7;
  ASSERT_EQ(decoder.Init(config), 0);
  // Init has returned 0 although the message was logged, so a missing preferred decoder is no
  // failure: one is chosen by codec type instead. The count of 1 expects an FFmpeg build without
  // libfdk_aac.
  EXPECT_EQ(log.Count("cannot find libfdk_aac audio decoder. choose by type."), 1);
  // A second Init on the same object is refused and does not replace the first setup.
  EXPECT_EQ(decoder.Init(config), kAdecErrorReinit);
  EXPECT_EQ(decoder.Decode(nullptr), kAdecErrorState);
  auto* video_typed = new AudioPacket(static_cast<uint8_t*>(calloc(1, 40)), 8, 1001);
  // The object is an AudioPacket, but its type field says something else, and Decode answers that
  // with -1.
  video_typed->type = 1;
  EXPECT_EQ(decoder.Decode(video_typed), -1);
  video_typed->Release();
  // Bytes that are no AAC: consumed, nothing decoded.
  auto* junk = new AudioPacket(static_cast<uint8_t*>(calloc(1, 64 + 32)), 64, 1001);
  memset(junk->Data(), 0xff, 64);
  junk->type = 2;
  const int ret = decoder.Decode(junk);
  EXPECT_TRUE(ret == kAdecInvalidData || ret == kAdecErrorDecode) << ret;
  junk->Release();

  AudioDecoderConfig unknown;
  unknown.codecId = 1000;
  Collector out;
  // For a codec it does not know the factory returns null, so callers have to check the pointer
  // before using it.
  EXPECT_EQ(CreateAudioDecoder(unknown, &out), nullptr);
  EXPECT_EQ(NewAudioDecoderByType(3), nullptr);
}

}  // namespace
