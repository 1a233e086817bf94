/*
 * Tests the AAC encoders from the bottom up: the record conversions, the software encoder on its
 * own, the facade with real and failing implementations, the choice of implementation, and the
 * extension-backed encoder. Recording callbacks copy what comes out, so that times, types and
 * bytes can be compared after the encoder is gone. The software encoder runs for real and its
 * stream is decoded again by external tools. The extension-backed one runs against a scripted host
 * whose log shows which PCM reached the extension and in what order.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "encoder/audio/android_audio_encoder.h"
#include "encoder/audio/audio_encoder.h"
#include "encoder/audio/audio_encoder_extension.h"
#include "encoder/audio/fdkaac_audio_encoder.h"
#include "encoder/audio/plugin_audio_encoder_aac.h"
#include "tests/fixtures/base/base_test_util.h"

namespace {

struct Unit {
  int32_t type;
  int64_t pts;
  int64_t duration;
  std::vector<uint8_t> bytes;
};

class RecordingImplCallback : public AudioEncoderImplCallback {
 public:
  int32_t OnEncoded(const std::shared_ptr<EncodedAudioData>& d) override {
    // The bytes are copied because the record may not outlive the call. A unit is recorded even
    // when refuse then turns it down, so refused offers count too.
    units.push_back({d->type, d->pts, d->duration,
                     std::vector<uint8_t>(d->Payload(), d->Payload() + d->size)});
    return refuse ? -1 : 0;
  }
  int32_t OnEncodedMsg(int32_t) override { return 0; }
  std::vector<Unit> units;
  bool refuse = false;
};

class RecordingCallback : public AudioEncoderCallback {
 public:
  int32_t OnEncoded(AudioPacket* p) override {
    packets.push_back({p->type, p->mPts, p->mDuration,
                       std::vector<uint8_t>(p->Data(), p->Data() + p->DataSize())});
    EXPECT_EQ(p->codecId, 1001);
    // Holds for every packet of every test: audio units are not reordered, so decoding and
    // presentation time are equal.
    EXPECT_EQ(p->mDts, p->mPts);
    return 0;
  }
  int32_t OnEncodedMsg(int32_t code) override {
    codes.push_back(code);
    return 0;
  }
  std::vector<Unit> packets;
  std::vector<int32_t> codes;
};

// Interleaved 16-bit sine of freq Hz.
AudioFrame* SineFrame(int rate, int channels, int samples, double freq, int64_t pts, int64_t start) {
  auto* frame = new AudioFrame(rate, channels, 1, static_cast<uint32_t>(samples), pts);
  auto* out = reinterpret_cast<int16_t*>(frame->Data());
  for (int i = 0; i < samples; ++i) {
    // The phase follows the position in the whole stream, not in the frame. With start raised by
    // the samples already made, the tone runs on without a jump at frame borders.
    const int16_t v = static_cast<int16_t>(12000 * sin(2 * M_PI * freq * static_cast<double>(start + i) / rate));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return frame;
}

// Begins with the conversion the factory offers and then sets what that leaves alone. Codec and
// software together are what makes SelectAudioEncoderImpl pick the software encoder.
AudioEncoderConfig FacadeConfig(int rate, int channels, int stream_type) {
  AudioEncoderParams params;
  params.sample_rate = rate;
  params.channels = channels;
  params.stream_type = stream_type;
  AudioEncoderConfig config = MakeAudioEncoderConfig(params);
  config.codec = kAudioEncoderCodecAac;
  config.software = 1;
  config.delay_compensation = 1;
  config.accumulate = 0;
  return config;
}

TEST(AudioEncoderRecords, PacketTypesFormatsAndEmptyFrames) {
  EXPECT_EQ(ToPacketType(1), 6);
  EXPECT_EQ(ToPacketType(2), 10);
  // The codes are not a plain copy: 4 is skipped, so everything from there on is shifted, and 8
  // and 9 share code 10. The last two rows lie just outside the range on either side.
  const int32_t formats[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 5}, {5, 6}, {6, 7},
                                {7, 8}, {8, 10}, {9, 10}, {10, -1}, {-1, -1}};
  for (auto& f : formats) EXPECT_EQ(ToAudioDataFormat(f[0]), f[1]) << f[0];

  const uint8_t asc[] = {0x12, 0x10};
  EncodedAudioData config(asc, 2);
  config.type = EncodedAudioData::kConfig;
  // A record starts with pts -1, so the 0 expected in the packet below has to be set here.
  config.pts = 0;
  AudioPacket* packet = MakeAudioPacket(config);
  EXPECT_EQ(packet->type, 10);
  EXPECT_EQ(packet->mPts, 0);
  EXPECT_EQ(packet->mDts, 0);
  EXPECT_EQ(packet->mDuration, 0);
  ASSERT_EQ(packet->DataSize(), 2u);
  EXPECT_EQ(packet->Data()[0], 0x12);
  // Gives back the one reference that came with the packet; the record keeps its own hold on the
  // buffer.
  packet->Release();

  // No copy on the way in: the record shares the frame's bytes.
  AudioFrame* frame = SineFrame(44100, 2, 100, 1000, 7, 0);
  auto data = MakeAudioDataFromFrame(frame);
  EXPECT_EQ(data->samples, 100);
  EXPECT_EQ(data->Payload(), frame->Data());
  EXPECT_EQ(data->pts, 7);
  frame->mChannels = 0;
  // Without channels there are no samples to count, although the frame still has its buffer.
  EXPECT_EQ(MakeAudioDataFromFrame(frame)->samples, 0);
  frame->Release();
}

TEST(FdkAacEncoder, RefusedSettingsAndMissingPieces) {
  RecordingImplCallback cb;
  struct Case {
    int channels;
    int stream_type;
    int32_t result;
  } cases[] = {{7, kAacAdts, kFdkErrParam}, {0, kAacAdts, kFdkErrOpen}, {2, 3, kFdkErrParam}};
  for (const Case& c : cases) {
    // A fresh encoder for each case, so that no refusal depends on the one before.
    FdkAacEncoder enc;
    enc.SetCallback(&cb);
    int32_t ret = enc.Init(FacadeConfig(44100, c.channels, c.stream_type));
    // Zero channels may already fail at open; either way Init refuses.
    if (c.channels == 0) {
      EXPECT_NE(ret, 0);
    } else {
      EXPECT_EQ(ret, c.result) << c.channels << " " << c.stream_type;
    }
  }
  FdkAacEncoder without_callback;
  // The settings themselves are good here, so the missing callback is the only reason to refuse.
  EXPECT_EQ(without_callback.Init(FacadeConfig(44100, 1, kAacRaw)), kFdkErrNoCallback);
  FdkAacEncoder not_open;
  not_open.SetCallback(&cb);
  // The state is reported as the error, not the null input: after a successful start null is
  // accepted.
  EXPECT_EQ(not_open.Encode(nullptr), kFdkErrNotReady);
  EXPECT_EQ(not_open.Flush(), kFdkErrNotReady);
}

// Packet times follow the count of emitted frames from the first input's pts less the delay.
TEST(FdkAacEncoder, ConfigurationFirstThenFramesTimedByCount) {
  struct Case {
    int rate;
    int channels;
    int stream_type;
  } cases[] = {{44100, 1, kAacRaw}, {44100, 2, kAacAdts}, {48000, 1, kAacAdts}, {48000, 2, kAacRaw}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.stream_type));
    RecordingImplCallback cb;
    FdkAacEncoder enc;
    enc.SetCallback(&cb);
    ASSERT_EQ(enc.Init(FacadeConfig(c.rate, c.channels, c.stream_type)), 0);
    // The expected times and counts below are worked out with 1024, so another frame length must
    // stop the test here.
    ASSERT_EQ(enc.frame_length(), 1024);
    const int64_t start_pts = 500000;
    int64_t fed = 0;
    for (int i = 0; i < 20; ++i) {
      // The pts is computed from the samples fed so far, not by adding up rounded steps. At 44100
      // Hz the second frame starts at 500000 + 10000; at 48000 Hz at 500000 + 9187, the half
      // microsecond being cut off.
      AudioFrame* frame = SineFrame(c.rate, c.channels, 441, 1000, start_pts + fed * 1000000 / c.rate, fed);
      ASSERT_EQ(enc.Encode(MakeAudioDataFromFrame(frame)), 0);
      frame->Release();
      fed += 441;
    }
    ASSERT_EQ(enc.Flush(), 0);
    ASSERT_GE(cb.units.size(), 2u);
    // The configuration is handed out ahead of the frames and stands outside the timeline: its pts
    // is 0 although the input starts at 500000.
    EXPECT_EQ(cb.units[0].type, EncodedAudioData::kConfig);
    EXPECT_EQ(cb.units[0].pts, 0);
    EXPECT_EQ(cb.units[0].duration, 0);
    EXPECT_FALSE(cb.units[0].bytes.empty());
    // Unsigned 32-bit arithmetic, which holds up to a delay of 4294 samples. A delay of 2048 at
    // 44100 Hz gives 2048000000 / 44100 = 46439, so the first frame would be at 453561.
    const int64_t first = start_pts - static_cast<uint32_t>(enc.encoder_delay()) * 1000000u / static_cast<uint32_t>(c.rate);
    for (size_t k = 1; k < cb.units.size(); ++k) {
      const Unit& u = cb.units[k];
      EXPECT_EQ(u.type, EncodedAudioData::kFrame);
      // Multiplied before dividing, so rounding does not add up. At 44100 Hz the frames lie 0,
      // 23219 and 46439 after the first, whereas adding the duration twice would give 46438.
      EXPECT_EQ(u.pts, first + static_cast<int64_t>(k - 1) * 1024 * 1000000 / c.rate) << k;
      EXPECT_EQ(u.duration, 1024 * 1000000 / c.rate);
      if (c.stream_type == kAacAdts) {
        // An ADTS header without checksum takes 7 bytes, and the comparison below reads them.
        ASSERT_GE(u.bytes.size(), 7u);
        EXPECT_EQ(u.bytes[0], 0xFF);
        // The upper half belongs to the sync word and the two layer bits must be 0. The mask
        // leaves out the MPEG version bit and the bit that tells whether a checksum follows.
        EXPECT_EQ(u.bytes[1] & 0xF6, 0xF0);
        // Our own header builder agrees with the library on every field but the fullness.
        uint8_t header[7];
        // The builder is given the payload length alone, so the 7 header bytes are taken off the
        // unit's size.
        BuildAdtsHeader(header, 2, c.rate, c.channels, static_cast<int32_t>(u.bytes.size()) - 7);
        EXPECT_EQ(header[2], u.bytes[2]);
        EXPECT_EQ(header[3] & 0xC3, u.bytes[3] & 0xC3);
        EXPECT_EQ(header[4], u.bytes[4]);
        // The upper three bits end the frame length; the lower five already belong to the buffer
        // fullness.
        EXPECT_EQ(header[5] & 0xE0, u.bytes[5] & 0xE0);
      }
    }
    // Every input sample comes out again (the flush drains the library's delay).
    EXPECT_GE(static_cast<int64_t>(cb.units.size() - 1) * 1024, fed);
  }
}

TEST(FdkAacEncoder, RefusedConfigurationIsRetriedOnTheNextCall) {
  RecordingImplCallback cb;
  // Refused offers are recorded as well, so the two units counted at the end are one refusal and
  // one acceptance.
  cb.refuse = true;
  FdkAacEncoder enc;
  enc.SetCallback(&cb);
  ASSERT_EQ(enc.Init(FacadeConfig(44100, 1, kAacRaw)), 0);
  EXPECT_EQ(enc.Encode(nullptr), kFdkErrNotReady);
  cb.refuse = false;
  // With null input the call has only the configuration to deliver, and that alone is success.
  EXPECT_EQ(enc.Encode(nullptr), 0);
  EXPECT_EQ(enc.Encode(nullptr), 0);
  // Offered again once, then never more.
  ASSERT_EQ(cb.units.size(), 2u);
  EXPECT_EQ(cb.units[1].type, EncodedAudioData::kConfig);
}

// An ADTS stream from the facade decodes with ffmpeg, and a 1 kHz tone comes back at 1 kHz.
TEST(AudioEncoderFacade, AdtsOutputDecodesToTheToneItWasGiven) {
  base_test::TempDir dir;
  RecordingCallback cb;
  AudioEncoderParams params;
  params.sample_rate = 44100;
  params.channels = 2;
  params.bit_rate_kbps = 128;
  params.stream_type = kAacAdts;
  AudioEncoder* enc = CreateAudioEncoder(&params, &cb);
  ASSERT_NE(enc, nullptr);
  EXPECT_TRUE(enc->IsFormatSupported(1));
  EXPECT_FALSE(enc->IsFormatSupported(3));
  EXPECT_TRUE(enc->IsStreamTypeSupported(7));
  // 100 frames of 10 ms are one second, or 44100 samples. That makes 43 whole AAC frames, which is
  // why more than 40 packets are expected.
  for (int i = 0; i < 100; ++i) {
    AudioFrame* frame = SineFrame(44100, 2, 441, 1000, i * 10000, i * 441);
    ASSERT_EQ(enc->Encode(frame), 0);
    frame->Release();
  }
  ASSERT_EQ(enc->Flush(), 0);
  // The callback lives on this stack, so the encoder goes first, after the flush has delivered its
  // last packets.
  enc->Destroy();
  ASSERT_GT(cb.packets.size(), 40u);
  EXPECT_EQ(cb.packets[0].type, 10);
  std::string adts;
  // Begins at 1 because the configuration packet is no part of an ADTS stream, where each frame
  // carries its own header.
  for (size_t i = 1; i < cb.packets.size(); ++i) {
    EXPECT_EQ(cb.packets[i].type, 6);
    adts.append(cb.packets[i].bytes.begin(), cb.packets[i].bytes.end());
  }
  ASSERT_TRUE(base_test::WriteBytes(dir.File("tone.aac"), adts));
  int status = 0;
  // Mixing down to one channel makes each 16-bit value one point in time, as the frequency
  // analysis below expects.
  base_test::Run("ffmpeg -nostdin -v error -y -i '" + dir.File("tone.aac") + "' -ac 1 -f s16le '" +
                     dir.File("tone.pcm") + "' 2>&1",
                 &status);
  ASSERT_EQ(status, 0);
  // Skips the first 4096 samples, where the delay and the onset lie, and analyses the next 32768;
  // together 36864, which fits into the second of sound. One bin is 44100 / 32768 = 1.35 Hz wide,
  // so 1000 Hz falls into bin 743 and the tolerance of 3 covers about two bins.
  const std::string peak = base_test::Run(
      "/usr/bin/python3 -c \"import numpy as n,sys;a=n.fromfile(sys.argv[1],dtype='<i2').astype(float);"
      "s=abs(n.fft.rfft(a[4096:4096+32768]));print(int(round(n.argmax(s)*44100/32768)))\" '" +
      dir.File("tone.pcm") + "'");
  EXPECT_NEAR(std::stoi(peak), 1000, 3) << peak;
}

TEST(AudioEncoderFacade, WithoutWorkAndPositiveLibraryCodesAreFailures) {
  AudioEncoderFacade no_callback;
  AudioEncoderParams params;
  // Without a callback Init gets no implementation going, so the later calls fail with the same
  // code and both support questions answer false.
  EXPECT_EQ(no_callback.Init(params), kAudioEncErrNoWork);
  EXPECT_EQ(no_callback.Encode(nullptr), kAudioEncErrNoWork);
  EXPECT_EQ(no_callback.Flush(), kAudioEncErrNoWork);
  EXPECT_FALSE(no_callback.IsFormatSupported(1));
  EXPECT_FALSE(no_callback.IsStreamTypeSupported(0));

  // The library's failure codes are positive: the facade must not pass them on as success.
  struct FailingImpl : AudioEncoderImpl {
    int32_t Init(const AudioEncoderConfig&) override { return 0; }
    int32_t UnInit() override { return 0; }
    // These two return the library's positive codes unchanged, which is the case the facade has to
    // translate.
    int32_t Encode(const std::shared_ptr<AudioData>&) override { return kFdkErrEncode; }
    int32_t Flush() override { return kFdkErrNotReady; }
  };
  RecordingCallback cb;
  AudioEncoderFacade facade;
  facade.SetCallback(&cb);
  facade.SetImplForTesting(std::make_unique<FailingImpl>());
  AudioFrame* frame = SineFrame(44100, 1, 2048, 440, 0, 0);
  // The plugin takes a result below 0 as failure, so a positive code passed through would look
  // like success there.
  EXPECT_EQ(facade.Encode(frame), kAudioEncErrEncode);
  EXPECT_EQ(facade.Flush(), kAudioEncErrFlush);
  frame->Release();

  params.channels = 9;
  // The facade's Init refuses nine channels, and the factory turns that into null.
  EXPECT_EQ(CreateAudioEncoder(&params, &cb), nullptr);
}

TEST(AudioEncoderSelection, OnlyTheSoftwareEncoderIsEverMadeHere) {
  AudioEncoderConfig config = FacadeConfig(44100, 1, kAacAdts);
  auto impl = SelectAudioEncoderImpl(nullptr, config);
  // The factory returns the base type, so the cast is what tells which encoder was made.
  EXPECT_NE(dynamic_cast<FdkAacEncoder*>(impl.get()), nullptr);
  config.codec = 1000;
  // The codec is tested before the other choices: software is still set here and does not help.
  EXPECT_EQ(SelectAudioEncoderImpl(nullptr, config), nullptr);

  // The two others build but cannot start in this system.
  RecordingImplCallback cb;
  config.codec = kAudioEncoderCodecAac;
  config.implementation = 1;
  auto extension = SelectAudioEncoderImpl(nullptr, config);
  ASSERT_NE(dynamic_cast<PluginAudioEncoderAac*>(extension.get()), nullptr);
  extension->SetCallback(&cb);
  // The encoder was made with a null host, so there is nothing to create an extension with.
  EXPECT_EQ(extension->Init(config), -1);
  // An encoder that has not started must refuse before it touches the output pointer, which is
  // null here.
  EXPECT_EQ(extension->EncodeFrame(AudioData(1, 1, 44100, 0, 0, 0, -1, -1, 0), nullptr), -1);
  EXPECT_EQ(extension->Encode(nullptr), -1);
  EXPECT_EQ(extension->SetBitRate(64000), -1);

  config.implementation = 0;
  config.software = 0;
  auto platform = SelectAudioEncoderImpl(nullptr, config);
  ASSERT_NE(dynamic_cast<AndroidAacEncoder*>(platform.get()), nullptr);
  EXPECT_EQ(platform->Init(config), -1);  // no callback
  platform->SetCallback(&cb);
  EXPECT_EQ(platform->Init(config), -1);  // no Java class behind it
  // Flushing a platform encoder that never started is no error, unlike the software encoder, which
  // answers kFdkErrNotReady.
  EXPECT_EQ(platform->Flush(), 0);
  EXPECT_TRUE(cb.units.empty());
}

// A test extension host: its extension hands back, per frame, the frame's byte count and first
// bytes, and records every call.
struct TestExtensionLog {
  std::string name, type;
  int32_t kind = 0, reserved = -1, count = 0;
  AudioExtensionParams params;
  int informations = 0;
  std::vector<std::vector<uint8_t>> frames;  // inputs of the encode calls, in order
  std::vector<std::pair<int32_t, int32_t>> controls;
  int closes = 0, deletions = 0, drains = 0;
};

class TestExtension : public AudioEncoderExtension {
 public:
  TestExtension(TestExtensionLog* log, int32_t frame_length, int32_t channels, std::vector<int32_t> codes)
      : log_(log), frame_length_(frame_length), channels_(channels), codes_(std::move(codes)) {}
  ~TestExtension() override { ++log_->deletions; }
  int32_t Information(AudioExtensionInfo* info) override {
    ++log_->informations;
    info->frame_length = frame_length_;
    info->channels = channels_;
    return 0;
  }
  int32_t Control(int32_t id, void* value) override {
    log_->controls.emplace_back(id, *static_cast<int32_t*>(value));
    return 0;
  }
  int32_t Encode(const AudioExtensionBuffer& in, AudioExtensionBuffer* out, AudioExtensionInfo*) override {
    // Empty input is a drain call. It is counted apart from the frames and uses up none of the
    // scripted codes.
    if (in.size == 0) {
      // Three drained frames, then empty.
      return ++log_->drains < 3 ? 0 : 2;
    }
    log_->frames.emplace_back(in.data, in.data + in.size);
    // The unit carries the frame's number, counted from 1, and the first two input bytes, so an
    // output can be matched to its input.
    const uint8_t unit[] = {0x21, static_cast<uint8_t>(log_->frames.size()), in.data[0], in.data[1]};
    memcpy(out->data, unit, sizeof(unit));
    out->size = sizeof(unit);
    // One scripted code per frame, taken from the front; once they are used up each frame returns
    // 0.
    const int32_t code = codes_.empty() ? 0 : codes_.front();
    if (!codes_.empty()) codes_.erase(codes_.begin());
    return code;
  }
  void Close() override { ++log_->closes; }

 private:
  // Points into the host, which has to outlive the extension. That is how closes and deletions can
  // still be read after UnInit.
  TestExtensionLog* log_;
  int32_t frame_length_, channels_;
  std::vector<int32_t> codes_;
};

class TestExtensionHost : public AudioExtensionHost {
 public:
  TestExtensionHost(int32_t frame_length, int32_t channels, std::vector<int32_t> codes = {})
      : frame_length_(frame_length), channels_(channels), codes_(std::move(codes)) {}
  AudioEncoderExtension* CreateExtension(const char* name, const char* type, int32_t kind, int32_t reserved,
                                         const AudioExtensionParams* params, int32_t count) override {
    // The request is logged before refuse is looked at, so a refused creation is on record too.
    log.name = name;
    log.type = type;
    log.kind = kind;
    log.reserved = reserved;
    log.params = *params;
    log.count = count;
    return refuse ? nullptr : new TestExtension(&log, frame_length_, channels_, codes_);
  }
  TestExtensionLog log;
  bool refuse = false;

 private:
  int32_t frame_length_, channels_;
  std::vector<int32_t> codes_;
};

// PCM whose bytes count up from start, so that every frame shows where it came from.
AudioData CountingPcm(int32_t samples, int32_t channels, uint8_t start, int64_t pts, int64_t time3) {
  // Two bytes per sample and channel: 1024 samples in stereo make 4096 bytes.
  const int32_t size = samples * channels * 2;
  AudioData d(1, channels, 44100, samples, 0, pts, -1, time3, size);
  // The values wrap at 256. A caller that passes the previous start plus the previous size gets
  // one unbroken count across inputs.
  for (int32_t i = 0; i < size; ++i) d.Payload()[i] = static_cast<uint8_t>(start + i);
  return d;
}

// The record keeps these values as the bit pattern of a float in an integer; copying the bytes
// reads them back without breaking the aliasing rules.
float FloatOf(int32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

TEST(PluginAudioEncoderAac, MadeByTheHostWithTheConfiguration) {
  TestExtensionHost host(1024, 2);
  PluginAudioEncoderAac enc(&host);
  AudioEncoderConfig config = FacadeConfig(44100, 2, kAacAdts);
  config.implementation = 1;
  // Rate and sbr are set to values of their own, so a parameter that was not handed on would show
  // in the log.
  config.bit_rate = 96000;
  config.sbr = 1;
  ASSERT_EQ(enc.Init(config), 0);
  EXPECT_EQ(host.log.name, "PluginAAC");
  EXPECT_EQ(host.log.type, "PluginAAC");
  EXPECT_EQ(host.log.kind, 0x20003);
  EXPECT_EQ(host.log.reserved, 0);
  EXPECT_EQ(host.log.count, 1);
  EXPECT_EQ(host.log.params.sample_rate, 44100);
  EXPECT_EQ(host.log.params.channels, 2);
  EXPECT_EQ(host.log.params.bit_rate, 96000);
  EXPECT_EQ(host.log.params.audio_object_type, config.audio_object_type);
  EXPECT_EQ(host.log.params.sbr, 1);
  EXPECT_EQ(host.log.params.stream_type, kAacAdts);
  EXPECT_EQ(host.log.informations, 1);
  // A second Init is refused; the extension stays the one it was.
  EXPECT_EQ(enc.Init(config), -1);
  EXPECT_EQ(host.log.informations, 1);

  EXPECT_EQ(enc.SetBitRate(64000), 0);
  EXPECT_EQ(enc.SetCBR(true), 0);
  EXPECT_EQ(enc.SetCBR(false), 0);
  EXPECT_EQ(host.log.controls,
            (std::vector<std::pair<int32_t, int32_t>>{{257, 64000}, {258, 0}, {258, 3}}));
  // The asynchronous form is not this encoder's.
  EXPECT_EQ(enc.Encode(std::make_shared<AudioData>(CountingPcm(1024, 2, 0, 0, 0))), -1);

  EXPECT_EQ(enc.UnInit(), 0);
  EXPECT_EQ(host.log.closes, 1);
  EXPECT_EQ(host.log.deletions, 1);
  // The extension is deleted by now, so the calls have to be refused rather than passed on to it.
  EXPECT_EQ(enc.SetBitRate(64000), -1);
  EXPECT_EQ(enc.SetCBR(true), -1);
  std::shared_ptr<EncodedAudioData> out;
  EXPECT_EQ(enc.EncodeFrame(CountingPcm(1024, 2, 0, 0, 0), &out), -1);

  TestExtensionHost refusing(1024, 2);
  refusing.refuse = true;
  PluginAudioEncoderAac none(&refusing);
  EXPECT_EQ(none.Init(config), -1);
}

// Inputs of any size gather until one frame (1024 samples x 2 channels x 2 bytes) is there; each
// call encodes at most one frame, in input order, and the rest waits for the next call.
TEST(PluginAudioEncoderAac, AccumulatesWholeFrames) {
  // Of the scripted codes, 0 and 1 both come back as 0 while 2 and 5 come back unchanged; in all
  // four cases the encoded frame is still delivered.
  TestExtensionHost host(1024, 2, {0, 1, 2, 5});
  PluginAudioEncoderAac enc(&host);
  AudioEncoderConfig config = FacadeConfig(44100, 2, kAacRaw);
  config.implementation = 1;
  ASSERT_EQ(enc.Init(config), 0);
  std::vector<uint8_t> sent;
  struct Step {
    int32_t samples;
    int64_t time3;
    int64_t frame_time;  // -1: no frame comes out of this call
    int32_t code;        // the extension's codes 0, 1, 2, 5 in turn: 2 and above come back
  };
  // 700 + 700 > 1024: the second input completes the first frame, whose time is the first input's;
  // the next frame starts 324 samples into the second input. Each call gives at most one frame,
  // so the 3000 samples of the third input come out over the later calls; 4000 samples in one
  // input are more than the ring was made for.
  const Step steps[] = {{700, 10, -1, 0}, {700, 20, 10, 0}, {3000, 30, 20, 0},
                        {10, 40, 30, 2},  {4000, 50, 30, 5}, {10, 60, 30, 0}};
  uint8_t start = 0;
  size_t frames = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.time3);
    // The pts is twice time3, so the comparison of out->pts below shows that a frame takes its
    // time from time3.
    AudioData pcm = CountingPcm(step.samples, 2, start, step.time3 * 2, step.time3);
    sent.insert(sent.end(), pcm.Payload(), pcm.Payload() + pcm.size);
    start = static_cast<uint8_t>(start + pcm.size);
    std::shared_ptr<EncodedAudioData> out;
    // After the six calls 700, 376, 2352, 1338, 4314 and 3300 samples are left waiting. The fifth
    // frame starts at sample 4096, still inside the third input (1400 to 4399), hence time 30
    // although two later inputs have arrived.
    EXPECT_EQ(enc.EncodeFrame(pcm, &out), step.code);
    ASSERT_EQ(out != nullptr, step.frame_time >= 0);
    if (!out) continue;
    ++frames;
    ASSERT_EQ(host.log.frames.size(), frames);
    EXPECT_EQ(out->codec, 1006);
    EXPECT_EQ(out->duration, 0);
    EXPECT_EQ(out->pts, step.frame_time);
    EXPECT_EQ(out->field1, 1024);
    EXPECT_EQ(FloatOf(out->ints[0]), 125.0f);
    EXPECT_EQ(FloatOf(out->ints[1]), 125.0f);
    ASSERT_EQ(out->size, 4);
    // The extension's own frame number: the output belongs to this call's frame and not to an
    // earlier one.
    EXPECT_EQ(out->Payload()[1], frames);
  }
  EXPECT_EQ(host.log.frames.size(), 5u);
  // What the extension got is exactly the PCM sent, cut into frames, nothing lost or repeated.
  std::vector<uint8_t> seen;
  for (const auto& f : host.log.frames) {
    EXPECT_EQ(f.size(), 4096u);
    seen.insert(seen.end(), f.begin(), f.end());
  }
  // More was sent than seen: of 8420 samples five frames took 5120, and 3300 are still gathered
  // when the test ends.
  ASSERT_LE(seen.size(), sent.size());
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), sent.begin()));
}

// The drain calls the extension with empty input until it says it is empty, and what had
// gathered is dropped: the next frame starts with the next input.
TEST(PluginAudioEncoderAac, DrainEmptiesExtensionAndAccumulation) {
  TestExtensionHost host(1024, 1);
  PluginAudioEncoderAac enc(&host);
  AudioEncoderConfig config = FacadeConfig(44100, 1, kAacRaw);
  config.implementation = 1;
  ASSERT_EQ(enc.Init(config), 0);
  std::shared_ptr<EncodedAudioData> out;
  // 1000 samples stay below the 1024 of a frame, so they only gather.
  EXPECT_EQ(enc.EncodeFrame(CountingPcm(1000, 1, 0, 0, 100), &out), 0);
  EXPECT_FALSE(out);
  EXPECT_EQ(enc.Flush(), 0);
  // The extension answers the first two drain calls with 0 and the third with 2, which ends the
  // loop.
  EXPECT_EQ(host.log.drains, 3);
  EXPECT_TRUE(host.log.frames.empty());
  // Had the flush kept the first 1000 samples, these would complete a frame here; no output shows
  // they were dropped.
  EXPECT_EQ(enc.EncodeFrame(CountingPcm(1000, 1, 0x80, 0, 200), &out), 0);
  EXPECT_FALSE(out);
  EXPECT_EQ(enc.EncodeFrame(CountingPcm(100, 1, 0, 0, 300), &out), 0);
  ASSERT_TRUE(out);
  ASSERT_EQ(host.log.frames.size(), 1u);
  // The first byte and the time both belong to the second input; 1000 + 100 samples are enough for
  // one frame.
  EXPECT_EQ(host.log.frames[0][0], 0x80);
  EXPECT_EQ(out->pts, 200);
}

}  // namespace
