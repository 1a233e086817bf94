/*
 * Checks the encoder's settings, frames and picture ids against known results, without encoding
 * any video. The config tests follow values from VideoEncoderConfig through MakeVideoCodecFormat
 * into MakeCodecConfig, then into the report texts. The frame tests start from a pipeline
 * VideoFrame and look at the planes, colour values and timing that ToRawVideoFrame hands to an
 * encoder. The last test runs a picture id counter past the 16-bit limit. Each test builds its own
 * objects, so they can run in any order; the ARGB test also writes media files to a MediaDir.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "encoder/video/encoder_frame.h"
#include "encoder/video/picture_id_manager.h"
#include "encoder/video/soft_h264_encoder_factory.h"
#include "encoder/video/video_encoder.h"
#include "encoder/video/video_encoder_config.h"
#include "tests/fixtures/media/media_fixture.h"

namespace {

TEST(VideoEncoderConfigTest, BitrateAndCrfTables) {
  // 720 x 1280 by quality 0..10.
  const int32_t expected[11] = {11000, 6200, 3400, 2000, 1000, 600, 1000, 2000, 3400, 6200, 11000};
  // The table mirrors around quality 5, the cheapest setting: 4 and 6 both give 1000, and 0 and 10
  // both give 11000.
  for (int q = 0; q <= 10; ++q) EXPECT_EQ(CalcVideoBitrate(q, 720, 1280), expected[q]) << q;
  EXPECT_EQ(CalcVideoBitrate(5, 90, 120), 8);
  EXPECT_EQ(CalcVideoBitrate(5, 134667, 1), 100);  // b is exactly 101000
  for (int size : {16, 320, 1080, 1920}) EXPECT_EQ(CalcVideoBitrate(4, size, size), CalcVideoBitrate(6, size, size));
  const std::pair<int32_t, int32_t> crf[] = {{-1, 22}, {0, 16}, {1, 20}, {2, 24}, {3, 28}, {4, 32}, {5, 36}, {6, 22}, {100, 22}};
  // Qualities 0 to 5 give 16 + 4 * q, for example 16 + 4 * 3 = 28. The values tried outside that
  // range, -1, 6 and 100, fall back to 22.
  for (const auto& c : crf) EXPECT_EQ(QualityToCrf(c.first), c.second) << c.first;
}

TEST(VideoEncoderConfigTest, DerivedRecordsAndGop) {
  struct Gop {
    int32_t fps, frames;
    uint32_t gop;
  } gops[] = {{25, 250, 10}, {30, 1, 0}, {0, 250, 0}, {30, 60, 2}, {15, 16, 1}};
  // gop is mGopSize / mFps in whole seconds, rounded down: 250 / 25 = 10, 16 / 15 = 1 and 1 / 30 =
  // 0. A frame rate of 0 must give 0 instead of dividing by zero.
  for (const Gop& g : gops) {
    VideoEncoderConfig config;
    config.mFps = g.fps;
    config.mGopSize = g.frames;
    EXPECT_EQ(MakeCodecConfig(config, MakeVideoCodecFormat(config)).gop, g.gop) << g.fps << " " << g.frames;
  }
  VideoEncoderConfig config;
  config.mDstWidth = 70000;  // truncated to 16 bits
  config.mDstHeight = 720;
  config.mAvgBitRate = 2000;
  config.mMaxBitRate = 2400;
  // Only the low 8 bits survive, so 258 - 256 leaves the 2 threads expected below.
  config.mThreads = 258;
  // Modes 0, 2 and 3 pass through unchanged, while -1 and 7 become 3.
  const std::pair<int32_t, int32_t> modes[] = {{-1, 3}, {0, 0}, {2, 2}, {3, 3}, {7, 3}};
  for (const auto& m : modes) {
    config.mRateControlMode = m.first;
    EXPECT_EQ(MakeVideoCodecFormat(config).rate_mode, m.second);
  }
  const std::pair<int32_t, int32_t> types[] = {{1, 3}, {4, 4}, {2, 0}, {7, 0}};
  for (const auto& t : types) {
    config.mCodec = t.first;
    EXPECT_EQ(MakeVideoCodecFormat(config).type, t.second);
  }
  // The loop above left mCodec at 7, so it has to go back to 1 before the rest of the format is
  // checked.
  config.mCodec = 1;
  VideoCodecFormat format = MakeVideoCodecFormat(config);
  EXPECT_EQ(format.profile, 2);
  EXPECT_EQ(format.value_2, 1);
  EXPECT_EQ(format.marker, 65535);
  EXPECT_EQ(format.value_5, 1);
  EXPECT_EQ(format.value_6, 1);
  VideoEncoderCodecConfig c = MakeCodecConfig(config, format);
  EXPECT_EQ(c.width, 70000 - 65536);
  EXPECT_EQ(c.height, 720);
  EXPECT_EQ(c.sb_kbps, 2000u);
  EXPECT_EQ(c.maxb_kbps, 2400u);
  EXPECT_EQ(c.threads, 2);
  EXPECT_FALSE(c.drop_frames);
  EXPECT_TRUE(c.use_texture);
  EXPECT_TRUE(c.texture_outside);
  EXPECT_EQ(c.extra_4, 60000);
  EXPECT_EQ(c.extra_12, -1);
  // Strategy 3 turns off both texture flags, which the default strategy 0 left on, although the
  // format passed in is the same.
  config.mStrategyType = 3;
  c = MakeCodecConfig(config, format);
  EXPECT_FALSE(c.use_texture);
  EXPECT_FALSE(c.texture_outside);

  // A missing choice is filled in without touching bits already set. From 0, both 0x10 and 0x10000
  // are added; 0x1 gains only 0x10000, 0x10000 gains only 0x10, and 0x110 needs neither.
  EXPECT_EQ(CompleteEncoderFeature(0), 0x10010);
  EXPECT_EQ(CompleteEncoderFeature(0x110), 0x110);
  EXPECT_EQ(CompleteEncoderFeature(0x1), 0x10001);
  EXPECT_EQ(CompleteEncoderFeature(0x10000), 0x10010);
}

TEST(VideoEncoderConfigTest, ReportTexts) {
  VideoEncoderConfig config;
  // The whole string is compared, so a renamed, reordered or added field fails here, as does a
  // changed default. The feature value appears as stored, 0, because completing it is a separate
  // step.
  EXPECT_EQ(DumpVideoEncoderConfig(config, "&", "="),
            "mDstWidth=0&mDstHeight=0&mAvgBitRate=1000&mMaxBitRate=1000&mFps=25&mGopSize=250&mThreads=8&"
            "mEncoderFeature=0&mVideoFormat=9&mStreamType=2&mCodec=1&mCrf=23&mColorSpace=0&mColorRange=0&"
            "mStrategyType=0");
  config.mEncoderFeature = CompleteEncoderFeature(config.mEncoderFeature);
  config.mDstWidth = -4;
  // The 44 characters end after the first digit of mAvgBitRate's 1000, enough to show both
  // separators and the negative width.
  EXPECT_EQ(DumpVideoEncoderConfig(config, ", ", ": ").substr(0, 44), "mDstWidth: -4, mDstHeight: 0, mAvgBitRate: 1");
  // 0x10010 is 65536 + 16, printed in decimal as 65552.
  EXPECT_NE(DumpVideoEncoderConfig(config, "&", "=").find("&mEncoderFeature=65552&"), std::string::npos);

  VideoEncoderCodecConfig c;
  c.format.type = 3;
  // Above the signed 32-bit maximum of 2147483647, so formatting it as a signed int would print
  // -294967296. max_gop_ms below tests the same limit.
  c.sb_kbps = 4000000000u;
  c.max_gop_ms = 3000000000u;
  c.width = 65535;
  auto dump = DumpCodecConfig(c);
  const char* keys[] = {"type", "width", "height", "sb_kbps", "minb_kbps", "maxb_kbps", "fps", "gop", "fskfi",
                        "max_gop_ms", "b_frames", "latency", "content_type", "drop_frames", "use_texture",
                        "texture_outside"};
  // Size and keys are checked before the lookups below, because dump[...] inserts a missing key
  // and would hide its absence.
  EXPECT_EQ(dump.size(), 16u);
  for (const char* k : keys) EXPECT_EQ(dump.count(k), 1u) << k;
  EXPECT_EQ(dump["type"], "3");
  EXPECT_EQ(dump["sb_kbps"], "4000000000");
  EXPECT_EQ(dump["max_gop_ms"], "3000000000");
  EXPECT_EQ(dump["width"], "65535");
  EXPECT_EQ(dump["drop_frames"], "1");
  EXPECT_EQ(dump["use_texture"], "0");
}

TEST(VideoEncoderInterfaceTest, PixelFormatsAndSoftwareFactory) {
  const std::pair<int32_t, int32_t> map[] = {{3, 20}, {4, 9},  {5, 11},  {6, 8},   {7, 7},   {9, 0},  {10, 5},
                                             {11, 2}, {12, 1}, {20, 13}, {21, 18}, {22, 16}, {8, -1}, {13, -1},
                                             {19, -1}, {2, -1}, {23, -1}, {-5, -1}};
  // Formats without a counterpart must give -1, including gaps between mapped values such as 8, 13
  // and 19.
  for (const auto& m : map) EXPECT_EQ(ToEncoderPixelFormat(m.first), m.second) << m.first;

  SoftH264EncoderFactory factory;
  EXPECT_EQ(factory.GetName(), "SoftH264Encoder");
  ASSERT_EQ(factory.GetSupportedFormats().size(), 1u);
  const VideoCodecFormat& entry = factory.GetSupportedFormats()[0];
  EXPECT_EQ(entry.type, 3);
  EXPECT_EQ(entry.marker, 65535);
  EXPECT_EQ(entry.rate_mode, 1);
  EXPECT_EQ(entry.min_qp, 15);
  EXPECT_EQ(entry.max_qp, 45);
  EXPECT_TRUE(entry.options.empty());
  VideoCodecFormat h265;
  h265.type = 4;
  // The factory lists type 3 only, so types 4 and 0 must yield no encoder.
  EXPECT_EQ(factory.Create(h265), nullptr);
  h265.type = 0;
  EXPECT_EQ(factory.Create(h265), nullptr);
  factory.Destroy(nullptr);

  // The constructor argument 7 does not end up in value, which starts at 0.
  auto param = std::make_shared<EncoderParam>(7);
  EXPECT_EQ(param->value, 0);
  EXPECT_TRUE(param->text.empty());
  EncoderQueueParam queue;
  EXPECT_EQ(queue.kind, 3);
  EXPECT_EQ(queue.queue, nullptr);
}

TEST(EncoderFrameTest, ColorSpaceSetters) {
  ColorSpace cs;
  EXPECT_EQ(cs.primaries(), 2);
  EXPECT_EQ(cs.transfer(), 2);
  EXPECT_EQ(cs.matrix(), 2);
  EXPECT_EQ(cs.range(), 0);
  EXPECT_EQ(sizeof(ColorSpace), 8u);
  // field selects the setter: 0 primaries, 1 transfer, 2 matrix, 3 range. ok says whether the
  // value must be accepted.
  struct Case {
    int field;
    int value;
    bool ok;
  } cases[] = {{0, 1, true},   {0, 3, false},  {0, 12, true},  {0, 13, false}, {0, 22, true},  {0, 64, false},
               {1, 18, true},  {1, 19, false}, {1, 3, false},  {2, 0, true},   {2, 3, false},  {2, 14, true},
               {2, 15, false}, {3, 3, true},   {3, 4, false},  {3, -1, false}};
  for (const Case& c : cases) {
    ColorSpace s;
    bool ok = false;
    int got = 0;
    switch (c.field) {
      case 0: ok = s.SetPrimaries(static_cast<uint8_t>(c.value)); got = s.primaries(); break;
      case 1: ok = s.SetTransfer(static_cast<uint8_t>(c.value)); got = s.transfer(); break;
      case 2: ok = s.SetMatrix(static_cast<uint8_t>(c.value)); got = s.matrix(); break;
      // The range goes in without the uint8_t cast, so the case value -1 is not turned into 255 on
      // the way.
      default: ok = s.SetRange(c.value); got = s.range(); break;
    }
    EXPECT_EQ(ok, c.ok) << c.field << " " << c.value;
    // A refused value must leave the default in place: primaries 13 returns false and still reads
    // 2, while a refused range still reads 0.
    EXPECT_EQ(got, ok ? c.value : (c.field == 3 ? 0 : 2)) << c.field << " " << c.value;
  }
}

TEST(EncoderFrameTest, PlaneOffsets) {
  const int32_t lines[4] = {1280, 640, 640, 0};
  // Larger than the 720-row picture because the 721-row layout below needs 1280 * 721 + 2 * 361 *
  // 640 = 1384960 bytes, and this block has 1386240.
  uint8_t* buffer = static_cast<uint8_t*>(malloc(1280 * 722 * 3 / 2));
  RawVideoFrame frame(buffer, 1280 * 720 * 3 / 2, lines, 1280, 720, 0, 0);
  EXPECT_EQ(frame.DataY(), buffer);
  // Y takes 1280 * 720 = 921600 bytes, and U adds 640 * 360 = 230400, which puts V at 1152000.
  EXPECT_EQ(frame.DataU() - buffer, 921600);
  EXPECT_EQ(frame.DataV() - buffer, 1152000);
  frame.height = 721;  // odd: V after (721 + 1) / 2 rows of U
  frame.SetBuffer(buffer, 0, false);
  EXPECT_EQ(frame.DataV() - frame.DataU(), 361 * 640);
  frame.SetBuffer(frame.buffer(), 16, false);  // no planes for other formats
  EXPECT_EQ(frame.DataY(), nullptr);

  RawVideoFrame empty;
  EXPECT_EQ(empty.format, -1);
  EXPECT_EQ(empty.tag, 4);
  EXPECT_EQ(empty.texture_id, -1);
  EXPECT_EQ(empty.unused_2, -1);

  // The release notification runs once, and only while its object lives.
  int runs = 0;
  RtcWeakRefOwner owner;
  {
    RawVideoFrame f;
    f.SetReleaseNotification(owner.GetRef(), [&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  {
    RawVideoFrame f;
    f.SetReleaseNotification(owner.GetRef(), [&] { ++runs; });
    // Invalidating the owner before the frame goes out of scope must suppress the callback, so
    // runs stays at 1.
    owner.Invalidate();
  }
  EXPECT_EQ(runs, 1);

  uint8_t* payload = static_cast<uint8_t*>(malloc(4));
  // The payload starts with a zero byte, so it is copied by length; a string copy would stop at
  // once.
  memcpy(payload, "\0\0\1e", 4);
  EncodedVideoFrame encoded(payload, 4, 640, 360, 77, 33, 33333, kEncodedKeyFrame, 90, 3);
  EXPECT_EQ(encoded.Data(), payload);
  EXPECT_EQ(encoded.size, 4);
  EXPECT_EQ(encoded.ssrc, 77);
  EXPECT_EQ(encoded.capture_pts_us, 33333);
  // Only the capture time comes from the constructor; dts_us and pts_us start at 0 and are left
  // for later code to fill.
  EXPECT_EQ(encoded.dts_us, 0);
  EXPECT_EQ(encoded.pts_us, 0);
  EncodedVideoFrame none(nullptr, 0, 0, 0, 0, 0, 0, 2, 0, 4);
  EXPECT_EQ(none.Data(), nullptr);
}

TEST(EncoderFrameTest, PipelineFrameFields) {
  const int32_t lines[4] = {16, 8, 8, 0};
  // Spaces 1, 2 and 6 set all three colour codes; 0, 3 and 7 keep the default 2. The range
  // numbering differs between the two sides: 2 becomes 1, 1 becomes 2, 0 becomes 3, and both 3 and
  // -1 become 0.
  struct Colour {
    int32_t space, range;
    uint8_t primaries, transfer, matrix;
    int32_t raw_range;
  } colours[] = {{0, 2, 2, 2, 2, 1}, {1, 1, 1, 1, 1, 2}, {2, 0, 6, 6, 6, 3}, {3, 3, 2, 2, 2, 0},
                 {6, 2, 9, 14, 9, 1}, {7, -1, 2, 2, 2, 0}};
  for (const Colour& c : colours) {
    // A rotation of 45 is not a quarter turn and must come out as 0; the loop after this one shows
    // that 90, 180 and 270 are kept. The 33333 microseconds become 33 whole milliseconds.
    VideoFrame frame(16, 8, lines, kPixelFormatI420, 33333, 0, 45, c.space, c.range);
    memset(frame.Data(), 0x55, frame.DataSize());
    auto raw = ToRawVideoFrame(frame);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->color_space.primaries(), c.primaries) << c.space;
    EXPECT_EQ(raw->color_space.transfer(), c.transfer) << c.space;
    EXPECT_EQ(raw->color_space.matrix(), c.matrix) << c.space;
    EXPECT_EQ(raw->color_space.range(), c.raw_range) << c.range;
    EXPECT_EQ(raw->timestamp_ms, 33);
    EXPECT_EQ(raw->pts_us, 33333);
    EXPECT_EQ(raw->rotation, 0);
    EXPECT_EQ(raw->format, 0);
    EXPECT_EQ(raw->size, 16 * 8 * 3 / 2);
    EXPECT_EQ(raw->DataU() - raw->DataY(), 128);
    EXPECT_EQ(raw->DataV() - raw->DataU(), 32);
    // Index 31 is the last byte of the 8 x 4 V plane, so this catches a copy that stops short.
    EXPECT_EQ(raw->DataV()[31], 0x55);
    EXPECT_NE(raw->DataY(), frame.Data());  // a copy
  }
  for (int rotation : {90, 180, 270}) {
    VideoFrame frame(16, 8, lines, kPixelFormatI420, 0, 0, rotation);
    EXPECT_EQ(ToRawVideoFrame(frame)->rotation, rotation);
  }
  // A texture frame carries its geometry and texture only.
  TextureBufferRef* texture = new TextureBufferRef(0, 0, 42, std::weak_ptr<EglImgProducer>());
  const int32_t tex_lines[4] = {64, 0, 0, 0};
  VideoFrame tex(texture, 16, 8, kPixelFormatTextureOES, tex_lines, 1000);
  // The test drops its own reference before converting. Texture 42 must still be reachable through
  // the one the frame holds.
  texture->Release();
  auto raw = ToRawVideoFrame(tex);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->format, 16);
  EXPECT_EQ(raw->texture_id, 42);
  EXPECT_EQ(raw->width, 16);
  EXPECT_EQ(raw->lineSize_[0], 64);
  EXPECT_EQ(raw->DataY(), nullptr);
  // Pixels that do not fit the frame's buffer are refused.
  const int32_t argb_lines[4] = {64, 0, 0, 0};
  uint8_t* small = static_cast<uint8_t*>(malloc(100));
  VideoFrame bad(small, 100, 16, 8, argb_lines, kPixelFormatARGB, 0);
  // 16 x 8 ARGB needs 64 * 8 = 512 bytes, and the frame declares only 100.
  EXPECT_EQ(ToRawVideoFrame(bad), nullptr);
}

// A file that cannot be opened gives an empty vector, which the size assertions in the caller then
// catch.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ARGB (bytes B, G, R, A) to I420 against ffmpeg's conversion of the same picture.
TEST(EncoderFrameTest, ArgbConversionMatchesFfmpeg) {
  // 162 x 90 has chroma planes of 81 x 45, odd in both directions, which exercises row and column
  // ends that 320 x 240 does not.
  for (auto size : {std::make_pair(320, 240), std::make_pair(162, 90)}) {
    const int w = size.first, h = size.second;
    SCOPED_TRACE(w);
    media_test::MediaDir dir;
    const std::string argb = dir.Make("in.bgra", media_test::VideoSource(w, h, 30, 0.1) +
                                                     " -frames:v 1 -vf gblur=sigma=2 -pix_fmt bgra -f rawvideo");
    ASSERT_FALSE(argb.empty());
    // Raw video has no header, so the pixel format and size must be repeated for the input.
    const std::string i420 = dir.Make("out.yuv", "-f rawvideo -pix_fmt bgra -s " + std::to_string(w) + "x" +
                                                     std::to_string(h) + " -i '" + argb +
                                                     "' -sws_flags area+accurate_rnd -pix_fmt yuv420p -f rawvideo");
    ASSERT_FALSE(i420.empty());
    std::vector<uint8_t> in = ReadAll(argb);
    std::vector<uint8_t> ref = ReadAll(i420);
    ASSERT_EQ(in.size(), static_cast<size_t>(w * h * 4));
    ASSERT_EQ(ref.size(), static_cast<size_t>(w * h * 3 / 2));
    uint8_t* data = static_cast<uint8_t*>(malloc(in.size()));
    memcpy(data, in.data(), in.size());
    const int32_t lines[4] = {4 * w, 0, 0, 0};
    VideoFrame frame(data, static_cast<uint32_t>(in.size()), w, h, lines, kPixelFormatARGB, 0);
    auto raw = ToRawVideoFrame(frame);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->format, 0);
    EXPECT_EQ(raw->lineSize_[0], w);
    EXPECT_EQ(raw->lineSize_[1], w / 2);
    // For 162 x 90, U starts at 14580 and V at 14580 * 5 / 4 = 18225.
    EXPECT_EQ(raw->DataU() - raw->DataY(), w * h);
    EXPECT_EQ(raw->DataV() - raw->DataY(), w * h * 5 / 4);
    int worst[3] = {0, 0, 0};
    const uint8_t* planes[3] = {raw->DataY(), raw->DataU(), raw->DataV()};
    const size_t offsets[3] = {0, static_cast<size_t>(w * h), static_cast<size_t>(w * h * 5 / 4)};
    const size_t counts[3] = {static_cast<size_t>(w * h), static_cast<size_t>(w * h / 4), static_cast<size_t>(w * h / 4)};
    for (int p = 0; p < 3; ++p) {
      // Each plane is read as one unbroken run, which works only because its rows have no padding,
      // as the line sizes above require.
      for (size_t i = 0; i < counts[p]; ++i) worst[p] = std::max(worst[p], abs(planes[p][i] - ref[offsets[p] + i]));
    }
    // Two levels of difference are allowed per sample, since the two converters may round
    // differently.
    EXPECT_LE(worst[0], 2);
    EXPECT_LE(worst[1], 2);
    EXPECT_LE(worst[2], 2);
  }
}

TEST(PictureIdManagerTest, StartAndWrap) {
  // Start values computed independently (python) for these seeds.
  const std::pair<uint64_t, int64_t> starts[] = {{0, 0}, {1, 23837}, {123456789, 25559}, {1766371200000000, 7514}};
  for (const auto& s : starts) EXPECT_EQ(PictureIdManager::StartPictureId(s.first), s.second) << s.first;
  PictureIdManager a(1766371200000000), b(1766371200000000);
  EXPECT_EQ(a.picture_id(), b.picture_id());
  EXPECT_EQ(a.NextPictureId(), 7515);
  // Reset does not go back to the start value: the id after 7515 is 7516.
  a.Reset();
  EXPECT_EQ(a.NextPictureId(), 7516);

  // This seed gives 32767, the highest start value allowed, so the ids soon pass the 16-bit limit.
  PictureIdManager top(1766371200005002);
  EXPECT_EQ(top.picture_id(), 32767);
  std::vector<uint16_t> stored;
  int64_t id = 0;
  for (int i = 0; i < 32770; ++i) {
    id = top.NextPictureId();
    // Keeps the first two ids and those from 65535 on. The counter itself does not wrap, and 32767
    // + 32770 ends at 65537; only the 16-bit copy turns 65536 and 65537 into 0 and 1.
    if (i < 2 || id >= 65535) stored.push_back(static_cast<uint16_t>(id));
  }
  EXPECT_EQ(stored, (std::vector<uint16_t>{32768, 32769, 65535, 0, 1}));
  EXPECT_EQ(id, 65537);
  // Without a seed the start cannot be predicted, so only its range is checked.
  for (int i = 0; i < 100; ++i) {
    const int64_t start = PictureIdManager().picture_id();
    EXPECT_GE(start, 0);
    EXPECT_LE(start, 32767);
  }
}

}  // namespace
