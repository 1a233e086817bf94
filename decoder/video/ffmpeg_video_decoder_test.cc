/*
 * Runs real clips, encoded once per suite with ffmpeg, through the demuxer and the decoder, and
 * compares what arrives at the listener with ffmpeg's own output. A test reads a file's packets,
 * builds the configuration from the stream information that reading left behind, feeds the packets
 * in order and drains. In the demuxed clips with a configuration packet it comes first, so packet
 * i carries frame i - 1 in decode order, and the packet and frame counts differ by one. The later
 * tests cover stamping, recovery after an error, reopening, flushing and refused input.
 */
#include "decoder/video/ffmpeg_video_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/crypto/md5.h"
#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "tests/fixtures/media/media_fixture.h"
#include "framework/frame/frame_data_def.h"

using namespace media_test;

namespace {

// The output stage releases its reference as soon as the callback returns, so the collector holds
// one of its own to let a test read the pixels afterwards. Messages are kept by id in order of
// arrival.
class Collector : public VideoDecoderListener {
 public:
  void OnDecodedFrame(VideoFrame* frame) override { frames.push_back(MakeSharedFrame(frame, true)); }
  void OnDecodedMsgHandle(int msg_id) override { messages.push_back(msg_id); }
  std::vector<std::shared_ptr<VideoFrame>> frames;
  std::vector<int> messages;
};

// Row bytes and row count of each plane, without the decoder's padding.
std::string TightMd5(const VideoFrame& f) {
  // Chroma sizes round up, so an odd edge keeps its last sample: 161x119 luma has 81x60 chroma in
  // 4:2:0.
  const int w = f.mWidth, h = f.mHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<std::pair<int, int>> planes;
  // Each pair is bytes per row and number of rows. 4:2:2 halves only the width, so its chroma
  // planes keep the full height h.
  switch (f.mPixelFormat) {
    case kPixelFormatI420: case kPixelFormatI420Full: planes = {{w, h}, {cw, ch}, {cw, ch}}; break;
    case kPixelFormatI422: planes = {{w, h}, {cw, h}, {cw, h}}; break;
    case kPixelFormatI444: case kPixelFormatI444Full: planes = {{w, h}, {w, h}, {w, h}}; break;
    case kPixelFormatRGB24: case kPixelFormatBGR24: planes = {{3 * w, h}}; break;
    // Anything not listed is hashed as one plane of 4 bytes per pixel, so a new planar or
    // differently packed format needs its own case.
    default: planes = {{4 * w, h}}; break;
  }
  Md5 md5;
  const uint8_t* base = f.Data();
  for (size_t i = 0; i < planes.size(); ++i) {
    // Rows start mLineSize apart but only the visible bytes are hashed. Padding differs between
    // allocations and would make equal pictures hash differently.
    for (int y = 0; y < planes[i].second; ++y) md5.Update(base + static_cast<size_t>(y) * f.mLineSize[i], planes[i].first);
    // The planes lie one after another in a single buffer, so mPlaneSize, which counts padding
    // too, leads to the next one.
    base += f.mPlaneSize[i];
  }
  uint8_t digest[16];
  md5.Final(digest);
  // 32 hex digits and the terminator. Each snprintf writes two digits and a zero that the next one
  // overwrites; the last zero ends the string.
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// The directory and the stream information are static and shared by all tests. Each call of
// Packets overwrites info_, so a configuration must be built from it before another file is read.
class VideoDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new MediaDir();
    const std::string v = VideoSource();
    Make("h264.mp4", v + " -c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p");
    Make("h264_bf.mp4", v + " -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p");
    Make("hevc.mp4", v + " -c:v libx265 -x265-params keyint=10:log-level=0 -tag:v hvc1");
    Make("mpeg4.mp4", v + " -c:v mpeg4 -g 10 -bf 1");
    // Odd width and height test the rounding of the chroma planes.
    Make("odd.avi", VideoSource(161, 119, 10, 1.0) + " -c:v mjpeg");
    Make("mjpeg422.avi", VideoSource(64, 48, 10, 1.0) + " -c:v mjpeg -pix_fmt yuvj422p");
    Make("anim.gif", VideoSource(64, 48, 10, 1.0));
    Make("rgb.png", VideoSource(33, 17, 1, 1.0) + " -frames:v 1 -pix_fmt rgb24");
    Make("pal.png", VideoSource(33, 17, 1, 1.0) + " -frames:v 1 -pix_fmt pal8");
    Make("deep.png", VideoSource(33, 17, 1, 1.0) + " -frames:v 1 -pix_fmt rgba64be");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static void Make(const std::string& name, const std::string& args) {
    // A fatal assertion returns only from this helper, so the failure is recorded while the
    // remaining clips are still made.
    ASSERT_FALSE(dir_->Make(name, args).empty()) << name;
  }
  static std::string File(const std::string& name) { return dir_->File(name); }

  static VideoDecoderConfig ConfigFor(const StreamInfo& info, uint32_t threads = 4) {
    VideoDecoderConfig c;
    c.mWidth = info.video.width;
    c.mHeight = info.video.height;
    c.mCodec = info.video.codecId;
    c.mCodecType = 2;  // the FFmpeg decoder, also once a platform decoder is built in
    c.mThreads = threads;
    return c;
  }

  // Every packet of the file's video stream.
  static std::vector<std::shared_ptr<MediaPacket>> Packets(const std::string& name, int mode = 2) {
    FFmpegDemuxer d;
    d.SetStreamMask(9);
    d.SetOutputMode(mode);
    EXPECT_EQ(d.Open(File(name)), 0);
    // Copied out while the demuxer is open; the demuxer is local and gone when the caller builds
    // its configuration.
    info_ = d.GetStreamInfo();
    std::vector<std::shared_ptr<MediaPacket>> out;
    while (MediaPacket* p = d.ReadPacket()) out.push_back(MakeSharedFrame(p, false));
    return out;
  }

  static MediaDir* dir_;
  static StreamInfo info_;
};
MediaDir* VideoDecoderTest::dir_ = nullptr;
StreamInfo VideoDecoderTest::info_;

// The cast is unchecked: the packet must really be a VideoPacket, which holds for what Packets
// reads from the video stream.
VideoPacket* AsVideo(const std::shared_ptr<MediaPacket>& p) { return static_cast<VideoPacket*>(p.get()); }

// Compares every picture, in output order, by the MD5 of its visible bytes with the one ffmpeg
// gives for the same frame. This catches lost, repeated and reordered pictures as well as wrong
// pixels.
TEST_F(VideoDecoderTest, FramesEqualFfmpegFrameForFrame) {
  struct Case {
    const char* file;
    int mode;
    int32_t format;
    const char* pix_fmt;
  };
  // The expected format is the one after the output stage, so the palette image is listed as ARGB.
  // It is compared with ffmpeg's bgra because ARGB pixels lie in memory as B, G, R, A.
  const Case cases[] = {
      {"h264.mp4", 2, kPixelFormatI420, "yuv420p"},   {"h264.mp4", 1, kPixelFormatI420, "yuv420p"},
      {"h264_bf.mp4", 2, kPixelFormatI420, "yuv420p"}, {"hevc.mp4", 2, kPixelFormatI420, "yuv420p"},
      {"hevc.mp4", 1, kPixelFormatI420, "yuv420p"},    {"mpeg4.mp4", 2, kPixelFormatI420, "yuv420p"},
      {"odd.avi", 2, kPixelFormatI420Full, "yuvj420p"}, {"mjpeg422.avi", 2, kPixelFormatI422, "yuvj422p"},
      {"anim.gif", 2, kPixelFormatARGB, "bgra"},      {"rgb.png", 2, kPixelFormatRGB24, "rgb24"},
      {"pal.png", 2, kPixelFormatARGB, "bgra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " mode " + std::to_string(c.mode));
    auto packets = Packets(c.file, c.mode);
    Collector out;
    VideoDecoder* decoder = createVideoDecoder(ConfigFor(info_), &out);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->GetType(), 2);
    for (const auto& p : packets) ASSERT_EQ(decoder->Decode(AsVideo(p)), 0);
    EXPECT_EQ(decoder->FlushCache(true), 0);
    const auto want = FrameMd5s(File(c.file), c.pix_fmt);
    // Must be fatal: the loop below indexes out.frames by the length of want.
    ASSERT_EQ(out.frames.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(out.frames[i]->mPixelFormat, c.format);
      EXPECT_EQ(TightMd5(*out.frames[i]), want[i]) << "frame " << i;
    }
    decoder->Close();
    decoder->Release();
  }
}

// The source has 16 bits per channel, which the output stage narrows to 8. The expected pixels are
// built by hand from ffmpeg's raw output instead of its own conversion, so the rule of keeping the
// high byte is checked exactly, without rounding.
TEST_F(VideoDecoderTest, DeepColourBecomesArgbFromTheTopBytes) {
  auto packets = Packets("deep.png");
  Collector out;
  VideoDecoder* decoder = createVideoDecoder(ConfigFor(info_), &out);
  ASSERT_NE(decoder, nullptr);
  for (const auto& p : packets) ASSERT_EQ(decoder->Decode(AsVideo(p)), 0);
  decoder->FlushCache(true);
  ASSERT_EQ(out.frames.size(), 1u);
  const VideoFrame& f = *out.frames[0];
  EXPECT_EQ(f.mPixelFormat, kPixelFormatARGB);
  std::string raw = media_test::Run("ffmpeg -nostdin -loglevel error -i '" + File("deep.png") + "' -f rawvideo -pix_fmt rgba64be -");
  // 8 bytes per pixel. A failed or partial ffmpeg run stops here instead of giving a short
  // reference.
  ASSERT_EQ(raw.size(), static_cast<size_t>(f.mWidth) * f.mHeight * 8);
  std::string want;
  for (size_t px = 0; px < raw.size() / 8; ++px) {
    const char* s = raw.data() + px * 8;
    // Big-endian puts the high byte of each 16-bit channel first, at offsets 0, 2, 4 and 6 for R,
    // G, B and A. A channel stored as 12 34 thus becomes 12.
    want += {s[4], s[2], s[0], s[6]};  // B, G, R, A: the most significant bytes
  }
  std::string got;
  // Copied row by row, since the raw reference has no padding and the frame's line size may
  // include some.
  for (int y = 0; y < f.mHeight; ++y) got.append(reinterpret_cast<const char*>(f.Data()) + y * f.mLineSize[0], f.mWidth * 4);
  EXPECT_EQ(got, want);
  decoder->Close();
  decoder->Release();
}

// Checks that the configured rotation, flips, aspect ratio and colour values reach every picture,
// and that each picture keeps the tag and duration of its own packet although B-frames change the
// order.
TEST_F(VideoDecoderTest, StampsAndTimesOfTheConfiguration) {
  auto packets = Packets("h264_bf.mp4");
  Collector out;
  VideoDecoderConfig config = ConfigFor(info_);
  config.mRotate = 90;
  config.mHFlip = true;
  config.mDisplayAspectRatio = 0.75f;
  config.mColorSpace = 1;
  config.mColorRange = 2;
  VideoDecoder* decoder = createVideoDecoder(config, &out);
  ASSERT_NE(decoder, nullptr);
  int64_t tag = 100;
  for (const auto& p : packets) {
    // Every packet gets a different tag, the configuration packet 100 and the first picture's
    // packet 101, so a mix-up between neighbours shows.
    p->mDecodeTag = tag++;
    ASSERT_EQ(decoder->Decode(AsVideo(p)), 0);
  }
  // Frames still inside come out with the drain, not before.
  const size_t before = out.frames.size();
  // The configuration packet gives no picture, hence the minus one. If all pictures were already
  // out, the drain below would prove nothing.
  EXPECT_LT(before, packets.size() - 1);
  EXPECT_EQ(decoder->FlushCache(false), 0);
  ASSERT_EQ(out.frames.size(), packets.size() - 1);
  int64_t last_pts = -1;
  for (const auto& f : out.frames) {
    // Packets go in by decode order, pictures come out by display order, so the timestamps must
    // rise strictly.
    EXPECT_GT(f->mPts, last_pts);
    last_pts = f->mPts;
    EXPECT_EQ(f->mRotation, 90);
    EXPECT_TRUE(f->mHFlip);
    EXPECT_FALSE(f->mVFlip);
    EXPECT_FLOAT_EQ(f->mDisplayAspectRatio, 0.75f);
    EXPECT_EQ(f->mColorSpace, 1);
    EXPECT_EQ(f->mColorRange, 2);
    // The decode tag of the packet the frame came from.
    bool matched = false;
    for (const auto& p : packets) {
      // Pairing goes by timestamp because positions differ between the two orders. Packets flagged
      // 8 are left out, as they carry configuration and no picture.
      if (!(p->type & 8) && p->mPts == f->mPts) {
        EXPECT_EQ(f->mDecodeTag, p->mDecodeTag);
        EXPECT_EQ(f->mDuration, p->mDuration);
        matched = true;
      }
    }
    EXPECT_TRUE(matched);
  }
  decoder->Close();
  decoder->Release();
}

TEST_F(VideoDecoderTest, AfterAnErrorPacketsAreDroppedUntilAKeyFrame) {
  auto packets = Packets("h264.mp4");  // key frames at 0, 10, 20
  Collector out;
  // With one thread the error surfaces in the very Decode call that sent the broken packet; frame
  // threading in libavcodec may report it on a later call.
  VideoDecoder* decoder = createVideoDecoder(ConfigFor(info_, 1), &out);
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(decoder->Decode(AsVideo(packets[0])), 0);  // configuration
  ASSERT_EQ(decoder->Decode(AsVideo(packets[1])), 0);
  // A length prefix that runs past the payload.
  uint8_t* bad = static_cast<uint8_t*>(calloc(1, 64 + 32));
  // The four bytes read as a big-endian length of 32767, far more than the 60 bytes that follow
  // them.
  bad[0] = 0x00, bad[1] = 0x00, bad[2] = 0x7f, bad[3] = 0xff, bad[4] = 0x65;
  auto* broken = new VideoPacket(bad, 64, 1);
  broken->type = 1;
  // The broken packet stands in the place of packets[2], which is never sent.
  broken->mPts = broken->mDts = packets[2]->mPts;
  media_test::LogCapture log;
  EXPECT_EQ(decoder->Decode(broken), kVdecInvalidData);
  broken->Release();
  EXPECT_EQ(log.Count("decode packet failed. ret 10004101"), 1);
  const size_t frames = out.frames.size();
  // Packet i holds frame i - 1, so packets 3 to 10 are frames 2 to 9: eight drops, each still
  // returning 0.
  for (int i = 3; i <= 10; ++i) EXPECT_EQ(decoder->Decode(AsVideo(packets[i])), 0);
  EXPECT_EQ(log.Count("mThrowPacket = true. drop frame"), 8);  // frames 2 to 9; frame 10 is a key frame
  for (int i = 11; i < static_cast<int>(packets.size()); ++i) EXPECT_EQ(decoder->Decode(AsVideo(packets[i])), 0);
  decoder->FlushCache(true);
  // Decoding resumes at frame 10, and frames 10 to 29 make the 20 further pictures.
  EXPECT_EQ(out.frames.size(), frames + 20);
  EXPECT_EQ(out.frames.back()->mPts, packets.back()->mPts);
  decoder->Close();
  decoder->Release();
}

TEST_F(VideoDecoderTest, ASecondConfigurationReopensAfterDrainingTheFirst) {
  auto packets = Packets("h264_bf.mp4");  // key frames at frames 0, 12 and 24
  Collector out;
  VideoDecoder* decoder = createVideoDecoder(ConfigFor(info_), &out);
  ASSERT_NE(decoder, nullptr);
  // The configuration and the 12 frames of the first group.
  for (int i = 0; i <= 12; ++i) ASSERT_EQ(decoder->Decode(AsVideo(packets[i])), 0);
  // Some pictures must still be inside, or the reopening would have nothing to drain.
  ASSERT_LT(out.frames.size(), 12u);
  // The same configuration again, as a later file of a list would bring it.
  ASSERT_EQ(decoder->Decode(AsVideo(packets[0])), 0);
  EXPECT_EQ(out.frames.size(), 12u);
  // Packet 13 is the key frame of the second group, so the reopened codec needs no picture from
  // before.
  for (size_t i = 13; i < packets.size(); ++i) ASSERT_EQ(decoder->Decode(AsVideo(packets[i])), 0);
  decoder->FlushCache(true);
  const auto want = FrameMd5s(File("h264_bf.mp4"), "yuv420p");
  ASSERT_EQ(out.frames.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(TightMd5(*out.frames[i]), want[i]) << i;
  decoder->Close();
  decoder->Release();
}

TEST_F(VideoDecoderTest, FlushDropsWhatIsInside) {
  auto packets = Packets("h264_bf.mp4");
  Collector out;
  VideoDecoder* decoder = createVideoDecoder(ConfigFor(info_), &out);
  ASSERT_NE(decoder, nullptr);
  // The configuration and seven frames, which stop in the middle of the first group.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(decoder->Decode(AsVideo(packets[i])), 0);
  const size_t before = out.frames.size();
  decoder->Flush();
  // The drain finds nothing and still returns 0: Flush discarded the pending pictures instead of
  // delivering them.
  EXPECT_EQ(decoder->FlushCache(false), 0);
  EXPECT_EQ(out.frames.size(), before);
  // Data packets wait for the next key frame (packet 13 is the second group's first).
  EXPECT_EQ(decoder->Decode(AsVideo(packets[8])), 0);
  EXPECT_EQ(out.frames.size(), before);
  decoder->Close();
  decoder->Release();
}

TEST_F(VideoDecoderTest, InitAndPacketErrors) {
  media_test::LogCapture log;
  VideoDecoderConfig config;
  config.mCodec = 2;
  config.mOutputFormat = kPixelFormatTextureOES;
  Collector out;
  EXPECT_EQ(createVideoDecoder(config, &out), nullptr);
  EXPECT_EQ(log.Count("ffmpeg not support TEXTURE_OES."), 1);
  EXPECT_EQ(log.Count("init failed. ret -10004101"), 1);

  // Made without the factory's Init, so the test sees the return code of Init itself; the factory
  // reports a failure only as null.
  VideoDecoder* decoder = NewVideoDecoderByType(2);
  EXPECT_EQ(NewVideoDecoderByType(3), nullptr);
  VideoDecoderConfig unknown;
  unknown.mCodec = 0;
  EXPECT_EQ(decoder->Init(unknown), kVdecErrorNoDecoder);
  decoder->Release();

  decoder = NewVideoDecoderByType(2);
  decoder->SetCallback(&out);
  VideoDecoderConfig mpeg4;
  mpeg4.mCodec = 2;
  ASSERT_EQ(decoder->Init(mpeg4), 0);
  auto* audio_typed = new VideoPacket(static_cast<uint8_t*>(calloc(1, 40)), 8, 2);
  // The object is a VideoPacket, yet it is refused: the type field decides, not the class.
  audio_typed->type = 2;
  EXPECT_EQ(decoder->Decode(audio_typed), kVdecErrorPacketType);
  EXPECT_EQ(log.Count("decoder decode packet with unknown type 2"), 1);
  audio_typed->Release();
  // An empty data packet is consumed; it does not end the stream.
  auto* empty = new VideoPacket(static_cast<uint8_t*>(calloc(1, 32)), 0, 2);
  empty->type = 5;
  EXPECT_EQ(decoder->Decode(empty), 0);
  empty->Release();
  // Draining with nothing inside is no failure.
  EXPECT_EQ(decoder->FlushCache(true), 0);
  decoder->Close();
  decoder->Release();
}

}  // namespace
