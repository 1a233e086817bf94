// The platform decoder on the host: codec selection over the MediaCodecList stand-in, the NDK
// road over the NDK library stand-in and the Java road over the MediaCodec stand-in (both really
// decode), device layouts of the output buffers, and the decoder's flow rules.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoder/demuxer/demuxer.h"
#include "decoder/demuxer/ffmpeg_demuxer.h"
#include "decoder/media_packet.h"
#include "decoder/video/android/android_h264_decoder_api18.h"
#include "decoder/video/android/frame_producer.h"
#include "decoder/video/android/mediacodec_jni.h"
#include "decoder/video/android/mediacodec_ndk.h"
#include "decoder/video/android/surface_frame_producer.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_test_util.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "framework/frame/frame_data_def.h"
#include "media_pool/video_decoder_plugin.h"
#include "record/source/media_source_msg.h"
#include "pxne_test_paths.h"
#include "render/core/frame_async_loader.h"
#include "render/core/testing/render_gl_test.h"
#include "sdk/jni_env.h"
#include "sdk/jni_register.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tests/harness/jvm.h"
#include "tests/jni/mediacodec_device.h"

namespace {

JNIEnv* E() { return pxne::test::Env(); }

using mediacodec_test::CodecEntry;
using mediacodec_test::kDevice;
using mediacodec_test::SetCodecs;

// The stand-in's layout controls, reached as a test reaches a device's settings.
void SetLayout(int color, int stride_align, int slice_align, int input_capacity = 0) {
  // Looked up once and kept, since the library handle is never closed. The layout is state of the
  // whole process, so it stays in force until the next call. A failed assertion leaves this helper
  // only, and the calling test goes on.
  static auto fn = reinterpret_cast<void (*)(int, int, int, int)>(
      dlsym(dlopen("libmediandk.so", RTLD_NOW), "HostMediaCodecSetOutputLayout"));
  ASSERT_TRUE(fn);
  fn(color, stride_align, slice_align, input_capacity);
}

// With input set, the codec hands out no input buffer; with output set, the end of stream does not
// come out. Like the layout, this holds for the whole process until it is set again.
void SetStalls(bool input, bool output) {
  static auto fn =
      reinterpret_cast<void (*)(int, int)>(dlsym(dlopen("libmediandk.so", RTLD_NOW), "HostMediaCodecSetStalls"));
  ASSERT_TRUE(fn);
  fn(input, output);
}

// Copies each picture inside the callback, so nothing refers to the frame once it returns.
// Callbacks may come from a thread other than the test's, so code that reads the vectors directly
// has to hold the mutex; Count takes it by itself and must not be called with it held.
class Frames : public VideoDecoderListener {
 public:
  void OnDecodedFrame(VideoFrame* frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Packed I420, as ffmpeg's framemd5 of yuv420p hashes it.
    const int w = frame->mWidth, h = frame->mHeight, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::string out;
    const uint8_t* y = frame->Data();
    for (int r = 0; r < h; ++r) out.append(reinterpret_cast<const char*>(y + r * frame->mLineSize[0]), w);
    // The chroma start is taken from the plane size and not from height times line size, since a
    // plane may hold padding rows below the picture.
    const uint8_t* c = y + frame->mPlaneSize[0];
    if (frame->mPixelFormat == kPixelFormatI420) {
      for (int r = 0; r < ch; ++r) out.append(reinterpret_cast<const char*>(c + r * frame->mLineSize[1]), cw);
      const uint8_t* v = c + frame->mPlaneSize[1];
      for (int r = 0; r < ch; ++r) out.append(reinterpret_cast<const char*>(v + r * frame->mLineSize[2]), cw);
    } else {
      // Both remaining formats store chroma as byte pairs. NV12 has U at 2x and V at 2x + 1, NV21
      // the other way round. They are split into separate planes so that one reference serves
      // every layout.
      const bool vu = frame->mPixelFormat == kPixelFormatNV21;
      std::string u, v;
      for (int r = 0; r < ch; ++r)
        for (int x = 0; x < cw; ++x) {
          u.push_back(static_cast<char>(c[r * frame->mLineSize[1] + 2 * x + (vu ? 1 : 0)]));
          v.push_back(static_cast<char>(c[r * frame->mLineSize[1] + 2 * x + (vu ? 0 : 1)]));
        }
      out += u + v;
    }
    pictures.push_back(out);
    formats.push_back(frame->mPixelFormat);
  }
  void OnDecodedMsgHandle(int msg) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(msg);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return pictures.size();
  }
  std::mutex mutex;
  std::vector<std::string> pictures;
  std::vector<int> formats;
  std::vector<int> messages;
};

struct Clip {
  media_test::MediaDir dir;
  std::string path;
  std::vector<std::shared_ptr<MediaPacket>> packets;
  StreamInfo info;
  std::string raw;  // ffmpeg's decode, yuv420p
};

// Encodes a clip, demuxes it with the project's own demuxer and decodes the same file with ffmpeg
// as the reference. If encoding or opening fails, the packet list stays empty. The caller gets a
// heap object, which the tests keep for the whole process.
Clip* MakeClip(int w, int h, const char* extra) {
  auto* c = new Clip();
  c->path = c->dir.Make("clip.mp4", media_test::VideoSource(w, h, 30, 1.0) + " -c:v libx264 -g 10 " + extra +
                                         " -pix_fmt yuv420p");
  FFmpegDemuxer d;
  d.SetStreamMask(9);
  if (!c->path.empty() && d.Open(c->path) == 0) {
    while (MediaPacket* p = d.ReadPacket()) c->packets.push_back(MakeSharedFrame(p, false));
    c->info = d.GetStreamInfo();
  }
  c->raw = base_test::Run("ffmpeg -nostdin -v error -i '" + c->path + "' -f rawvideo -pix_fmt yuv420p -");
  return c;
}

// Shared by most tests and built on first use. It has no B-frames, so pictures leave in the order
// they were fed, and one key frame alone yields a picture.
Clip* SmallClip() {
  static Clip* clip = MakeClip(176, 144, "-bf 0");
  return clip;
}

// The size comes from the demuxer. Tests that need another size, or a texture as the output,
// change their copy before Init.
VideoDecoderConfig Config(const Clip& clip) {
  VideoDecoderConfig c;
  c.mWidth = static_cast<uint32_t>(clip.info.video.width);
  c.mHeight = static_cast<uint32_t>(clip.info.video.height);
  c.mCodec = clip.info.video.codecId;
  c.mCodecType = 1;
  return c;
}

// Feeds every packet (offering again on the retry code), drains, and checks each picture
// against ffmpeg's decode.
void DecodeAndCompare(AndroidMediaCodecDecoder* dec, Frames* frames, const Clip& clip) {
  for (const auto& p : clip.packets) {
    auto* v = static_cast<VideoPacket*>(p.get());
    int rc = kVdecTryAgain;
    // Bounded, so that a codec that stays stuck leaves the retry code in rc and fails the
    // assertion below.
    for (int i = 0; i < 1000 && rc == kVdecTryAgain; ++i) rc = dec->Decode(v);
    ASSERT_EQ(0, rc);
  }
  ASSERT_EQ(0, dec->FlushCache(false));
  // One packed I420 picture: for 176 x 144 that is 25344 luma bytes and 12672 chroma bytes, 38016
  // together.
  const size_t size = static_cast<size_t>(clip.info.video.width) * clip.info.video.height * 3 / 2;
  std::lock_guard<std::mutex> lock(frames->mutex);
  // Stops at the shorter of the two sides, so a wrong picture is reported by its index before the
  // count is compared. Plain equality inside ASSERT_TRUE keeps a mismatch from printing whole
  // pictures.
  for (size_t i = 0; i < frames->pictures.size() && i * size < clip.raw.size(); ++i)
    ASSERT_TRUE(frames->pictures[i] == clip.raw.substr(i * size, size)) << "picture " << i << " size " << frames->pictures[i].size() << " of " << size;
  ASSERT_EQ(clip.raw.size() / size, frames->pictures.size());
}

class MediaCodecDecoderTest : public ::testing::Test {
 protected:
  // Codec list, layout and stalls are shared by the whole process. They are set here and reset in
  // TearDown, so a test that fails halfway does not pass its settings on. TearDown leaves an empty
  // codec list, so a test outside this fixture has to set its own.
  void SetUp() override {
    ASSERT_TRUE(SetCodecs(kDevice));
    SetLayout(21, 1, 1);
    SetStalls(false, false);
  }
  void TearDown() override {
    EXPECT_TRUE(SetCodecs({}));
    SetLayout(21, 1, 1);
    SetStalls(false, false);
  }
};

TEST_F(MediaCodecDecoderTest, SelectionSkipsByNameKindSizeAndProfile) {
  CodecFormat hd;
  hd.width = 1280;
  hd.height = 720;
  // Each of the first five entries is unfit for one reason: its name, the secure suffix, being an
  // encoder, throwing when queried, or a limit of 640 x 480 for a 1280 x 720 request. The sixth
  // can be found only if the search goes on past all of them, including the one that throws.
  SetCodecs({{"OMX.google.h264.decoder", false, "video/avc", 4096, 4096, {}, false},
             {"c2.vendor.avc.decoder.secure", false, "video/avc", 4096, 4096, {}, false},
             {"OMX.vendor.avc.encoder", true, "video/avc", 4096, 4096, {}, false},
             {"OMX.throws.avc", false, "video/avc", 4096, 4096, {}, true},
             {"OMX.small.avc", false, "video/avc", 640, 480, {}, false},
             {"OMX.vendor.avc", false, "video/avc", 1920, 1088, {8}, false}});
  EXPECT_EQ("OMX.vendor.avc", FindMediaCodecName("video/avc", hd, 0));
  EXPECT_EQ("", FindMediaCodecName("video/hevc", hd, 0));
  // Portrait: refused as asked, accepted with the sides swapped.
  CodecFormat portrait;
  // The height of 1920 is over the entry's limit of 1088, but turned round, 1920 x 1080 fits.
  portrait.width = 1080;
  portrait.height = 1920;
  EXPECT_EQ("OMX.vendor.avc", FindMediaCodecName("video/avc", portrait, 0));
  CodecFormat huge;
  // Swapping does not help here, since 4000 and 3000 are both over 1920.
  huge.width = 4000;
  huge.height = 3000;
  EXPECT_EQ("", FindMediaCodecName("video/avc", huge, 0));
  // Profile values map 8 -> 100 (High); 66 is not listed.
  EXPECT_EQ("OMX.vendor.avc", FindMediaCodecName("video/avc", hd, 100));
  EXPECT_EQ("", FindMediaCodecName("video/avc", hd, 66));
  // The entry above listed profile 8 only and was refused for 66. This one lists no profiles and
  // is taken for the same request.
  SetCodecs({{"OMX.LUMEVideoDecoder.avc", false, "video/avc", 1920, 1088, {}, false}});
  EXPECT_EQ("OMX.LUMEVideoDecoder.avc", FindMediaCodecName("video/avc", hd, 66));
}

TEST_F(MediaCodecDecoderTest, BlackListedModelAndUnknownCodecAreRefused) {
  JNIEnv* env = E();
  jclass build = env->FindClass("android/os/Build");
  jfieldID model = env->GetStaticFieldID(build, "MODEL", "Ljava/lang/String;");
  auto old = static_cast<jstring>(env->GetStaticObjectField(build, model));
  jstring black = env->NewStringUTF("PE-TL00M");
  env->SetStaticObjectField(build, model, black);
  // The decoder does not see a change of the field by itself: registration has to run again to
  // pick it up. It therefore runs once after the model is replaced and once more after the old one
  // is put back, before the other refusals are checked.
  auto reread = [&] { pxne::test::RunInSdkContext(env, [](JNIEnv* e) { JniRegister::Register(e); }); };
  reread();
  {
    AndroidMediaCodecDecoder dec;
    EXPECT_EQ(kMcdecBlackList, dec.Init(Config(*SmallClip())));
  }
  env->SetStaticObjectField(build, model, old);
  reread();
  AndroidMediaCodecDecoder dec;
  VideoDecoderConfig vp8 = Config(*SmallClip());
  // The codec list still holds the device's entries at this point, so the refusal comes from the
  // codec id alone.
  vp8.mCodec = 99;
  EXPECT_EQ(kMcdecCodec, dec.Init(vp8));
  EXPECT_TRUE(SetCodecs({}));
  AndroidMediaCodecDecoder none;
  EXPECT_EQ(kMcdecConfigure, none.Init(Config(*SmallClip())));  // no codec fits
  ASSERT_FALSE(pxne::test::ClearException(env));
}

TEST_F(MediaCodecDecoderTest, BufferRoadMatchesFfmpegInEveryDeviceLayout) {
  // Alignment 1 adds no padding. Aligning to 64 and 32 rounds 176 x 144 up to 192 x 160, so a copy
  // that ignored stride or slice height would shift the picture. The row with 32 and 16 pads the
  // lines only, and in the row with 16 and 16 both sides are already multiples.
  struct Case {
    int color;
    int stride_align;
    int slice_align;
    int pixel_format;
  } cases[] = {{21, 1, 1, kPixelFormatNV12},  {21, 64, 32, kPixelFormatNV12},         {19, 32, 16, kPixelFormatI420},
               {39, 16, 16, kPixelFormatNV21}, {0x7FA30C04, 1, 1, kPixelFormatNV12}, {0x7FA30C03, 1, 1, kPixelFormatNV12}};
  for (const Case& c : cases) {
    // The layout is set before Init, and each case gets a fresh decoder and listener, so nothing
    // learnt from one layout reaches the next.
    SetLayout(c.color, c.stride_align, c.slice_align);
    Frames frames;
    AndroidMediaCodecDecoder dec;
    // The default constructor picks the NDK road when the library can be bound. Without this check
    // the test could pass on the Java road unnoticed.
    ASSERT_EQ(1, dec.useNdk);
    dec.SetCallback(&frames);
    ASSERT_EQ(0, dec.Init(Config(*SmallClip()))) << c.color;
    DecodeAndCompare(&dec, &frames, *SmallClip());
    ASSERT_FALSE(frames.formats.empty());
    EXPECT_EQ(c.pixel_format, frames.formats[0]) << c.color;
    dec.Close();
  }
}

TEST_F(MediaCodecDecoderTest, JavaRoadMatchesFfmpegWithBFrames) {
  // With B-frames the packets arrive in another order than the pictures are shown in. ffmpeg
  // writes its reference in display order, so a match also proves that the pictures were put back
  // in order.
  static Clip* clip = MakeClip(320, 240, "-bf 2");
  SetLayout(21, 64, 16);
  Frames frames;
  AndroidMediaCodecDecoder dec(std::make_unique<MediaCodecJni>());
  dec.SetCallback(&frames);
  ASSERT_EQ(0, dec.Init(Config(*clip)));
  DecodeAndCompare(&dec, &frames, *clip);
  EXPECT_EQ(320, dec.width());
  EXPECT_EQ(240, dec.height());
  dec.Close();
}

TEST_F(MediaCodecDecoderTest, RetryCodeFlushAndKeyFrameWait) {
  const Clip& clip = *SmallClip();
  Frames frames;
  AndroidMediaCodecDecoder dec;
  dec.SetCallback(&frames);
  ASSERT_EQ(0, dec.Init(Config(clip)));
  size_t k = 0;
  auto* config = static_cast<VideoPacket*>(clip.packets[k].get());
  // The configuration packet is optional at this point; k ends up at the first key frame either
  // way.
  if (config->type == 9) {
    ASSERT_EQ(0, dec.Decode(config));
    ++k;
  }
  auto* key = static_cast<VideoPacket*>(clip.packets[k].get());
  // While no input buffer is free, Decode must leave the packet with the caller and the count
  // unchanged, so that offering the same packet again neither loses nor doubles it.
  SetStalls(true, false);
  EXPECT_EQ(kVdecTryAgain, dec.Decode(key));  // no free input buffer: offer it again
  EXPECT_EQ(0, dec.input_count());
  SetStalls(false, false);
  EXPECT_EQ(0, dec.Decode(key));
  // Only access units are counted. The configuration packet sent earlier does not appear, so the
  // count is 1 after the key frame.
  EXPECT_EQ(1, dec.input_count());
  EXPECT_EQ(0, dec.Decode(static_cast<VideoPacket*>(clip.packets[k + 1].get())));
  // A flush sets the count back to zero and makes the decoder wait for a key frame. The clip has
  // one every ten frames, so the third picture, offered next, is not one.
  dec.Flush();
  EXPECT_EQ(0, dec.input_count());
  // After a flush a non-key packet is consumed without being queued.
  EXPECT_EQ(0, dec.Decode(static_cast<VideoPacket*>(clip.packets[k + 2].get())));
  EXPECT_EQ(0, dec.input_count());
  EXPECT_EQ(0, dec.FlushCache(false));  // nothing queued since the flush
}

TEST_F(MediaCodecDecoderTest, WakeInterruptsAWaitingFlushCache) {
  const Clip& clip = *SmallClip();
  // The argument of Wake decides the answer of the interrupted drain: true yields
  // kMcdecFlushWoken, false yields 0.
  for (bool flag : {true, false}) {
    Frames frames;
    AndroidMediaCodecDecoder dec;
    dec.SetCallback(&frames);
    ASSERT_EQ(0, dec.Init(Config(clip)));
    SetStalls(false, true);  // the end of stream never comes out
    for (size_t i = 0; i < 4; ++i) ASSERT_GE(dec.Decode(static_cast<VideoPacket*>(clip.packets[i].get())), 0);
    // Starts at 1, which is neither of the two expected answers if Wake is called with false, so a
    // drain that did not write its result is noticed there.
    std::atomic<int> result{1};
    std::thread flusher([&] { result = dec.FlushCache(false); });
    while (dec.state() != 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // No signal marks the flush as asleep on its wait; a wake before it is kept (the flush arms
    // it before queueing its marker) and answers the same, so the pause only makes the wait likely.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dec.Wake(flag);
    // The result may be read only after the join, which also ensures that the drain has left the
    // decoder before it is closed.
    flusher.join();
    EXPECT_EQ(flag ? kMcdecFlushWoken : 0, result.load());
    // Lifted before Close, so that neither the closing nor the next round runs against a stalled
    // output.
    SetStalls(false, false);
    dec.Close();
  }
}

TEST_F(MediaCodecDecoderTest, AnAccessUnitLargerThanTheInputBufferIsRefused) {
  // Limits each input buffer to 64 bytes, less than the first picture of the clip needs.
  SetLayout(21, 1, 1, 64);
  Frames frames;
  AndroidMediaCodecDecoder dec;
  dec.SetCallback(&frames);
  ASSERT_EQ(0, dec.Init(Config(*SmallClip())));
  int rc = 0;
  for (const auto& p : SmallClip()->packets) {
    auto* v = static_cast<VideoPacket*>(p.get());
    // The configuration packet is passed over, so the refusal below belongs to the first real
    // access unit. As rc starts at 0, a clip without one would fail the check as well.
    if (v->type == 9) continue;
    rc = dec.Decode(v);
    break;
  }
  // A code of its own and not the retry code: a caller that offered this packet again would never
  // get it in.
  EXPECT_EQ(kMcdecQueueData, rc);
}

// A codec that never frees an input buffer: configuration and end-of-stream input give up after
// a bounded number of tries, and the decoder works again once buffers come back.
TEST_F(MediaCodecDecoderTest, InputDequeueRetriesForConfigAndEndOfStreamAreBounded) {
  const Clip& clip = *SmallClip();
  auto* config = static_cast<VideoPacket*>(clip.packets[0].get());
  ASSERT_EQ(9, config->type);
  Frames frames;
  AndroidMediaCodecDecoder dec;
  dec.SetCallback(&frames);
  ASSERT_EQ(0, dec.Init(Config(clip)));
  SetStalls(true, false);
  // Unlike a picture, a configuration packet does not answer with the retry code. Decode tries for
  // a buffer itself and then gives up with an error, after which the same packet can be sent
  // again.
  EXPECT_EQ(kMcdecConfigInput, dec.Decode(config));
  SetStalls(false, false);
  ASSERT_EQ(0, dec.Decode(config));
  ASSERT_EQ(0, dec.Decode(static_cast<VideoPacket*>(clip.packets[1].get())));
  ASSERT_EQ(1, dec.input_count());
  SetStalls(true, false);
  EXPECT_EQ(kMcdecEosInput, dec.FlushCache(false));
  EXPECT_EQ(2, dec.state());  // still decoding: the drain can be asked for again
  SetStalls(false, false);
  EXPECT_EQ(0, dec.FlushCache(false));
  // One access unit was queued, so exactly one picture may come out. The drain that failed before
  // must not have left a marker behind or swallowed it.
  ASSERT_EQ(1u, frames.Count());
  const size_t size = static_cast<size_t>(clip.info.video.width) * clip.info.video.height * 3 / 2;
  std::lock_guard<std::mutex> lock(frames.mutex);
  EXPECT_TRUE(frames.pictures[0] == clip.raw.substr(0, size));
  dec.Close();
}

// The Java road refuses an access unit larger than its input buffer, as the NDK road does, and
// the refused unit is not counted as queued: the drain that follows ends with what was queued.
TEST_F(MediaCodecDecoderTest, JavaRoadRefusesAnAccessUnitLargerThanTheInputBuffer) {
  const Clip& clip = *SmallClip();
  // Both roads go through the same steps with the same expectations, so a difference between them
  // shows up with its flag in the message.
  for (bool java : {false, true}) {
    Frames frames;
    std::unique_ptr<AndroidMediaCodecDecoder> dec =
        java ? std::make_unique<AndroidMediaCodecDecoder>(std::make_unique<MediaCodecJni>())
             : std::make_unique<AndroidMediaCodecDecoder>();
    dec->SetCallback(&frames);
    auto* key = static_cast<VideoPacket*>(clip.packets[1].get());
    // The buffer is about to be made one byte smaller than the key frame. This makes sure that the
    // configuration packet still fits with more than 64 bytes to spare, so only the key frame can
    // be refused for its size.
    ASSERT_GT(key->DataSize(), clip.packets[0]->DataSize() + 64);
    SetLayout(21, 1, 1, static_cast<int>(key->DataSize()) - 1);  // one byte short of the key frame
    ASSERT_EQ(0, dec->Init(Config(clip)));
    ASSERT_EQ(0, dec->Decode(static_cast<VideoPacket*>(clip.packets[0].get())));
    // More refusals than the codec has input buffers: each buffer comes back.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(kMcdecQueueData, dec->Decode(key)) << java << " " << i;
    EXPECT_EQ(0, dec->input_count()) << java;
    // Input buffers are still there (the configuration needs one, or it gives up).
    EXPECT_EQ(0, dec->Decode(static_cast<VideoPacket*>(clip.packets[0].get()))) << java;
    EXPECT_EQ(0, dec->FlushCache(false)) << java;  // nothing counted: nothing to wait for
    EXPECT_EQ(0u, frames.Count()) << java;
    dec->Close();
  }
}

// The decoder plugin's clear keeps only the last configuration packet of its queue. The queue
// builds up behind a key frame the codec has no input buffer for; a broken configuration sits
// before the good one, so pictures come out right only if the good one was kept.
TEST_F(MediaCodecDecoderTest, PluginClearKeepsOnlyTheLastConfigurationPacket) {
  const Clip& clip = *SmallClip();
  ASSERT_EQ(9, clip.packets[0]->type);
  // Takes the part of the plugin's owner: it counts flush replies, collects errors and passes
  // pictures on to a listener. Its counters are written while messages are handled and read by the
  // test, so they are guarded by its mutex; the pictures have the listener's own.
  class Owner : public TarzoPlugin {
   public:
    explicit Owner(MicroCoreHandler* core) : TarzoPlugin(core, 7, "owner_plugin", "owner_p", kTaskQueueThreadFixed) {}
    int32_t HandleMessage(const std::shared_ptr<PluginMsg>& msg) override {
      std::lock_guard<std::mutex> lock(mutex);
      if (msg->type() == kVideoDecoderFlushRspType) ++flush_replies;
      if (msg->type() == kVideoDecoderErrorRspType) {
        const int32_t id = static_cast<VideoDecoderErrorRsp&>(*msg).msgId;
        // Reports that the queue is full or has drained are normal while the test builds up a
        // backlog, so they are not counted as errors.
        if (id != kVideoDecoderQueueFull && id != kVideoDecoderQueueDrained) errors.push_back(id);
      }
      return 0;
    }
    int32_t OnReceiveData(const std::shared_ptr<PluginData>& data, const std::shared_ptr<PluginLink>&) override {
      auto msg = CastTo<MediaDataMessage>(data);
      // Data that is no media message, or carries no video frame, gives a null pointer here and is
      // passed over.
      std::shared_ptr<VideoFrame> frame = msg ? CastTo<VideoFrame>(msg->data) : nullptr;
      if (frame) frames.OnDecodedFrame(frame.get());
      return 0;
    }
    int32_t OnAddOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
    int32_t OnRemoveOutputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
    int32_t OnAddInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
    int32_t OnRemoveInputLink(const std::shared_ptr<PluginLink>&) override { return 0; }
    int Replies() {
      std::lock_guard<std::mutex> lock(mutex);
      return flush_replies;
    }
    std::mutex mutex;
    int flush_replies = 0;
    std::vector<int32_t> errors;
    Frames frames;
  };
  // Both plugins are given a plain pointer to the core, so it is created first and, as a local,
  // destroyed last.
  auto core = MakeMicroCoreHandler();
  auto owner = std::make_shared<Owner>(core.get());
  auto plugin = std::make_shared<VideoDecoderPlugin>(core.get(), 15007);
  ASSERT_EQ(0, owner->CommonInit());
  plugin->SetOwnerId(7);
  ASSERT_EQ(0, plugin->CommonInit());
  // The link has to exist before packets are pushed, as the pictures reach the owner over it.
  ASSERT_EQ(0, core->LinkSourceDest(plugin, owner, std::make_shared<MediaLinkConf>(15007, 7, 1)));
  VideoDecoderPluginConfig pc;
  pc.decoderConfig = Config(clip);
  pc.trackId = 7;
  ASSERT_EQ(0, plugin->Init(pc));

  auto* good = static_cast<VideoPacket*>(clip.packets[0].get());
  uint8_t* junk_bytes = static_cast<uint8_t*>(malloc(good->DataSize() + 64));
  memcpy(junk_bytes, good->Data(), good->DataSize());
  // The first eight bytes stay as they are and the rest is overwritten, for example byte 8 with
  // 0x52 and byte 9 with 0x53. The length does not change, so only the content tells the packet
  // from the good one.
  for (size_t i = 8; i < good->DataSize(); ++i) junk_bytes[i] = static_cast<uint8_t>(0x5A ^ i);  // after the avcC head
  auto* junk_packet = new VideoPacket(junk_bytes, static_cast<uint32_t>(good->DataSize()), good->codecId);
  // Type and NAL format are copied, so the plugin has to treat the packet as configuration just
  // like the good one.
  junk_packet->type = 9;
  junk_packet->nalFormat = good->nalFormat;
  std::shared_ptr<MediaPacket> junk = MakeSharedFrame<MediaPacket>(junk_packet, false);
  // [key, broken config, data, data, good config, data]
  const std::vector<std::shared_ptr<MediaPacket>> queue = {clip.packets[1], junk, clip.packets[2], clip.packets[3],
                                                           clip.packets[0], clip.packets[4]};
  // The stall comes before the first push. The key frame at the head then cannot go in, and
  // everything behind it has to wait.
  SetStalls(true, false);
  for (const auto& p : queue) plugin->PushData(p, false);
  // All six packets are still waiting at this point, the stuck key frame included, so the clear
  // meets the whole queue.
  ASSERT_TRUE(plugin_test::WaitFor(
      [&] { return plugin->GetLeavePktSize() == static_cast<int32_t>(queue.size()); }, 60000));
  // Buffers come back in the same step as the clear, so the stuck key frame never goes in.
  plugin->GetTaskQueue()->Invoke(Location("t", "t"), [&] {
    // Invoke runs this on the plugin's own task queue, so no decode step can slip in between
    // freeing the buffers and clearing.
    SetStalls(false, false);
    return plugin->ClearStep();
  });
  // Starts at 1 and so leaves out the configuration packet. The decoder can only get it from what
  // the clear kept, and with the broken one no picture would match.
  for (size_t i = 1; i < clip.packets.size(); ++i) plugin->PushData(clip.packets[i], false);
  plugin->PushMessage(std::make_shared<VideoDecoderFlushReq>(7, true), false);
  ASSERT_TRUE(plugin_test::WaitFor([&] { return owner->Replies() == 1; }, 60000));
  // The owner's own queue is run out as well before its pictures are counted and compared.
  owner->Flush();
  EXPECT_EQ(0, plugin->GetLeavePktSize());
  {
    std::lock_guard<std::mutex> lock(owner->mutex);
    EXPECT_TRUE(owner->errors.empty());
    const size_t size = static_cast<size_t>(clip.info.video.width) * clip.info.video.height * 3 / 2;
    std::lock_guard<std::mutex> frames_lock(owner->frames.mutex);
    ASSERT_EQ(clip.raw.size() / size, owner->frames.pictures.size());
    for (size_t i = 0; i < owner->frames.pictures.size(); ++i)
      ASSERT_TRUE(owner->frames.pictures[i] == clip.raw.substr(i * size, size)) << "picture " << i;
  }
  // The plugin is shut down before the owner it reports to.
  plugin->UnInit();
  plugin->CommonUninit();
  owner->CommonUninit();
}

TEST_F(MediaCodecDecoderTest, FactoryPrefersThePlatformDecoderWhenACodecFits) {
  Frames frames;
  VideoDecoderConfig c = Config(*SmallClip());
  // Leaves the choice to the factory, where Config asks for a given type. The same request yields
  // the platform decoder while a codec fits and the FFmpeg one once the list is empty.
  c.mCodecType = 0;
  VideoDecoder* dec = createVideoDecoder(c, &frames);
  ASSERT_TRUE(dec);
  EXPECT_EQ(kVideoDecoderMediaCodec, dec->GetType());
  dec->Close();
  dec->Release();
  EXPECT_TRUE(SetCodecs({}));
  dec = createVideoDecoder(c, &frames);
  ASSERT_TRUE(dec);
  EXPECT_EQ(kVideoDecoderFFmpeg, dec->GetType());
  dec->Close();
  dec->Release();
}

// A device whose NDK library lacks a required function decodes through Java; one without the
// optional surface switch still binds the NDK. Each runs in a process of its own, since the
// binding is made once per process.
// Texture frames as the render engine takes them: queued by the output thread, latched on a
// thread of their own.
class TextureFrames : public VideoDecoderListener {
 public:
  // The argument limits how many frames are kept at once; by default there is no limit.
  explicit TextureFrames(size_t keep = SIZE_MAX) : keep_(keep) {}
  void OnDecodedFrame(VideoFrame* frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++seen;
    // The frame was already counted in seen, so that number covers dropped frames too.
    if (kept.size() >= keep_) return;  // dropped unlatched
    // The frame is used after the callback has returned, so a reference is taken here. Whoever
    // removes it from the queue has to release it.
    frame->AddRef();
    kept.push_back(frame);
    cv.notify_all();
  }
  void OnDecodedMsgHandle(int) override {}
  // Returns null when nothing is queued, so the caller looks at done to tell a pause from the end.
  // The wait is cut off after 20 ms because done is set without a signal on the condition
  // variable. The reference passes to the caller.
  VideoFrame* Pop(const std::atomic<bool>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return !kept.empty() || done.load(); });
    if (kept.empty()) return nullptr;
    VideoFrame* f = kept.front();
    kept.pop_front();
    return f;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<VideoFrame*> kept;
  size_t seen = 0;

 private:
  size_t keep_;
};

// The surface texture the decoder surface made last, as a local reference.
jobject LastTexture(JNIEnv* env) {
  // Taken from the registration record, since a lookup by name on a natively created thread would
  // not see the application's classes.
  jclass cls = JniRegister::Record().decoder_surface_texture_class;
  if (!cls) return nullptr;
  jmethodID m = env->GetStaticMethodID(cls, "lastTexture", "()Landroid/graphics/SurfaceTexture;");
  jobject t = env->CallStaticObjectMethod(cls, m);
  // A pending exception would spoil the JNI calls that follow, so it is printed and cleared, and
  // the caller gets null.
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    return nullptr;
  }
  return t;
}

// Calls a counter method without arguments on the texture. The class reference is freed at once,
// as local references made on an attached native thread otherwise pile up until it detaches.
int TextureCount(JNIEnv* env, jobject texture, const char* name) {
  jclass cls = env->GetObjectClass(texture);
  jint n = env->CallIntMethod(texture, env->GetMethodID(cls, name, "()I"));
  env->DeleteLocalRef(cls);
  EXPECT_FALSE(env->ExceptionCheck());
  return n;
}

// The latched NV12 picture as packed I420.
std::string LatchedI420(JNIEnv* env, jobject texture, int w, int h) {
  jclass cls = env->GetObjectClass(texture);
  auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(texture, env->GetMethodID(cls, "latchedPicture", "()[B")));
  env->DeleteLocalRef(cls);
  if (env->ExceptionCheck() || !bytes) return "";
  std::string nv12(static_cast<size_t>(env->GetArrayLength(bytes)), '\0');
  env->GetByteArrayRegion(bytes, 0, static_cast<jsize>(nv12.size()), reinterpret_cast<jbyte*>(&nv12[0]));
  env->DeleteLocalRef(bytes);
  const size_t luma = static_cast<size_t>(w) * h;
  // A missing or short picture gives an empty string, which then fails the comparison. At 176 x
  // 144 at least 38016 bytes are needed.
  if (nv12.size() < luma * 3 / 2) return "";
  std::string u, v;
  // Chroma follows the luma as pairs: at 176 x 144, byte 25344 is the first U and byte 25345 the
  // first V, with 6336 of each in total.
  for (size_t i = luma; i < luma * 3 / 2; i += 2) {
    u.push_back(nv12[i]);
    v.push_back(nv12[i + 1]);
  }
  return nv12.substr(0, luma) + u + v;
}

// Makes a new Java object and passes it the handle as a bare number, so a test can report a frame
// for a surface that never existed or is already gone.
void CallOnFrameAvailable(JNIEnv* env, int64_t handle) {
  jclass cls = JniRegister::Record().decoder_surface_texture_class;
  ASSERT_NE(nullptr, cls);
  jobject obj = env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
  ASSERT_NE(nullptr, obj);
  env->CallVoidMethod(obj, env->GetMethodID(cls, "onFrameAvailable", "(J)V"), static_cast<jlong>(handle));
  EXPECT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(obj);
}

// The feeding half of DecodeAndCompare, for tests whose pictures are collected on a render thread.
void FeedAll(AndroidMediaCodecDecoder* dec, const Clip& clip) {
  for (const auto& p : clip.packets) {
    auto* v = static_cast<VideoPacket*>(p.get());
    int rc = kVdecTryAgain;
    for (int i = 0; i < 1000 && rc == kVdecTryAgain; ++i) rc = dec->Decode(v);
    ASSERT_EQ(0, rc);
  }
  ASSERT_EQ(0, dec->FlushCache(false));
}

TEST_F(MediaCodecDecoderTest, SurfaceRoadLatchesEachPictureOnceInDecodeOrder) {
  const Clip& clip = *SmallClip();
  const int w = clip.info.video.width, h = clip.info.video.height;
  TextureFrames frames;
  AndroidMediaCodecDecoder dec(std::make_unique<MediaCodecJni>());
  dec.SetCallback(&frames);
  VideoDecoderConfig config = Config(clip);
  // A texture id in the configuration sends the output to a surface. The frames must then carry
  // this id and no pixel data.
  config.mOutputTextureId = 7;
  ASSERT_EQ(0, dec.Init(config));
  ASSERT_NE(nullptr, dec.producer()->GetSurface());
  std::atomic<bool> done{false};
  std::vector<std::string> pictures;
  int latched_twice = 0, wrong_frames = 0;
  std::thread render([&] {
    // This thread was created natively and has to be attached to the virtual machine before it can
    // make JNI calls.
    ScopedJniEnv scoped;
    JNIEnv* env = scoped.GetEnv();
    jobject texture = LastTexture(env);
    for (;;) {
      VideoFrame* f = frames.Pop(done);
      if (!f) {
        if (done) break;
        continue;
      }
      float m[16] = {};
      if (f->mPixelFormat != kPixelFormatTextureOES || f->mWidth != w || f->mHeight != h || !f->mTextureRef ||
          f->mTextureRef->mTextureId != 7)
        ++wrong_frames;
      // The picture is read right after its latch, before the next latch replaces it. Latching the
      // same frame a second time has to report false.
      if (f->mTextureRef && f->mTextureRef->UpdateTexImg(m)) {
        pictures.push_back(LatchedI420(env, texture, w, h));
        latched_twice += f->mTextureRef->UpdateTexImg(m) ? 1 : 0;
        // The matrix starts as zeros, so ones at these two places show that the latch really
        // filled it in.
        if (m[0] != 1.0f || m[5] != 1.0f) ++wrong_frames;
      }
      f->Release();
    }
    if (texture) {
      // Equal counts mean that no buffer was sent to the surface without being latched, and that
      // refused latches did not update the texture.
      EXPECT_EQ(static_cast<int>(pictures.size()), TextureCount(env, texture, "queuedCount"));
      EXPECT_EQ(static_cast<int>(pictures.size()), TextureCount(env, texture, "updateCount"));
      env->DeleteLocalRef(texture);
    }
  });
  FeedAll(&dec, clip);
  // Set only once the drain has returned. Close waits for the join, because latching needs the
  // decoder's surface to be alive.
  done = true;
  render.join();
  dec.Close();
  EXPECT_EQ(0, wrong_frames);
  EXPECT_EQ(0, latched_twice);
  const size_t size = static_cast<size_t>(w) * h * 3 / 2;
  ASSERT_EQ(clip.raw.size() / size, pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i)
    ASSERT_TRUE(pictures[i] == clip.raw.substr(i * size, size)) << "picture " << i;
}

// A configuration whose size is not the stream's: the sequence parameter set's size wins, and
// texture frames carry it.
TEST_F(MediaCodecDecoderTest, SurfaceFramesTakeTheSizeOfTheStreamParameterSets) {
  const Clip& clip = *SmallClip();
  for (bool java : {false, true}) {
    TextureFrames frames;
    std::unique_ptr<AndroidMediaCodecDecoder> dec =
        java ? std::make_unique<AndroidMediaCodecDecoder>(std::make_unique<MediaCodecJni>())
             : std::make_unique<AndroidMediaCodecDecoder>();
    dec->SetCallback(&frames);
    VideoDecoderConfig config = Config(clip);
    config.mWidth = 320;
    config.mHeight = 240;
    config.mOutputTextureId = 7;
    ASSERT_EQ(0, dec->Init(config));
    // Before any packet is decoded the decoder still reports the configured size; the stream's 176
    // x 144 replaces it during decoding.
    EXPECT_EQ(320, dec->width());
    std::atomic<bool> done{false};
    std::vector<std::pair<int, int>> sizes;
    std::thread render([&] {
      ScopedJniEnv scoped;
      for (;;) {
        VideoFrame* f = frames.Pop(done);
        if (!f) {
          if (done) break;
          continue;
        }
        sizes.emplace_back(f->mWidth, f->mHeight);
        f->Release();  // unlatched: the buffer goes back to the codec
      }
    });
    FeedAll(dec.get(), clip);
    done = true;
    render.join();
    dec->Close();
    EXPECT_EQ(176, dec->width()) << java;
    EXPECT_EQ(144, dec->height()) << java;
    const size_t count = clip.raw.size() / (static_cast<size_t>(176) * 144 * 3 / 2);
    EXPECT_EQ(count, sizes.size()) << java;
    for (const auto& s : sizes) {
      EXPECT_EQ(176, s.first) << java;
      EXPECT_EQ(144, s.second) << java;
    }
  }
}

// Both roads onto a surface texture, as the render engine takes their frames: each picture is
// latched into the external texture on the render thread and drawn by the loader's shader as
// ffmpeg converts the same frame to RGBA.
TEST_F(MediaCodecDecoderTest, SurfaceRoadsDrawEachPictureInTheRenderEngine) {
  const Clip& clip = *SmallClip();
  const int w = clip.info.video.width, h = clip.info.video.height;
  const size_t frame_bytes = static_cast<size_t>(w) * h * 4;
  const std::string rgba =
      base_test::Run("ffmpeg -nostdin -v error -i '" + clip.path + "' -f rawvideo -pix_fmt rgba -");
  // Makes sure that both references hold the same number of pictures before they are used. An RGBA
  // picture takes 176 x 144 x 4 = 101376 bytes.
  ASSERT_EQ(clip.raw.size() / (static_cast<size_t>(w) * h * 3 / 2), rgba.size() / frame_bytes);
  for (const bool ndk : {false, true}) {
    SCOPED_TRACE(ndk ? "NDK road" : "Java road");
    TextureFrames frames;
    // The texture can only be made on the thread that owns the GL context, while the decoder needs
    // its name before Init. The promise carries it across, with 0 standing for failure, as GL does
    // not hand out that name.
    std::promise<GLuint> named;
    std::future<GLuint> name = named.get_future();
    std::atomic<bool> done{false};
    std::vector<std::vector<uint8_t>> drawn;
    int not_external = 0;
    std::thread render([&] {
      ScopedJniEnv scoped;
      RenderContext* context = RenderContext::GetCurrent();
      if (!gltest::Xvfb::Ensure() || !context->Init(true)) {
        // The promise must be fulfilled on this path too, or the test thread would not get a value
        // from its future.
        named.set_value(0);
        return;
      }
      GLuint tex = 0;
      glGenTextures(1, &tex);
      named.set_value(tex);
      auto* device = static_cast<GLDevice*>(context->GetDevice().Get());
      {
        // Node and loader live in an inner block, so they are gone before the texture is deleted
        // and the context destroyed.
        Node node(1);
        FrameAsyncLoader loader;
        loader.SetNode(&node);
        for (;;) {
          VideoFrame* f = frames.Pop(done);
          if (!f) {
            if (done) break;
            continue;
          }
          loader.OnLoaded(f);
          FrameTextures* t = loader.GetFrameTextures();
          if (t && t->pixelFormat == kPixelFormatTextureOES && t->slots.size() == 1) {
            drawn.push_back(rendertest::DrawFrameTextures(device, context, t, w, h));
          } else {
            ++not_external;
          }
          // The loader gives up the external texture before the frame is released, so it does not
          // hold on to a buffer that goes back to the codec.
          loader.ReleaseExternalTexture();
          f->Release();
        }
      }
      glDeleteTextures(1, &tex);
      RenderContext::DestroyCurrent();
    });
    const GLuint tex = name.get();
    if (tex) {
      std::unique_ptr<MediaCodecApi> api;
      if (ndk) {
        api = std::make_unique<MediaCodecNdk>();
      } else {
        api = std::make_unique<MediaCodecJni>();
      }
      AndroidMediaCodecDecoder dec(std::move(api));
      dec.SetCallback(&frames);
      VideoDecoderConfig config = Config(clip);
      config.mOutputTextureId = static_cast<int32_t>(tex);
      EXPECT_EQ(0, dec.Init(config));
      FeedAll(&dec, clip);
      done = true;
      render.join();
      dec.Close();
    } else {
      // The thread has to be joined here as well: the assertion after this may leave the test, and
      // destroying a thread that is still joinable ends the process.
      render.join();
    }
    ASSERT_NE(0u, tex) << "no EGL context on the render thread";
    EXPECT_EQ(0, not_external);
    ASSERT_EQ(rgba.size() / frame_bytes, drawn.size());
    for (size_t i = 0; i < drawn.size(); ++i) {
      int worst = 0;
      for (size_t k = 0; k < frame_bytes; ++k) {
        // Every fourth byte is alpha and is left out; only the colour channels are compared.
        if (k % 4 == 3) continue;
        // The reference is held in a string whose char may be signed, so it is cast first:
        // otherwise 200 could be read as -56.
        worst = std::max(worst, std::abs(static_cast<int>(drawn[i][k]) - static_cast<uint8_t>(rgba[i * frame_bytes + k])));
      }
      // The shader and ffmpeg round differently, so a small distance is allowed: 118 against 120
      // passes, 116 against 120 does not.
      EXPECT_LE(worst, 3) << "picture " << i;
    }
  }
}

TEST_F(MediaCodecDecoderTest, SurfaceFramesDroppedOrOutlivingTheDecoderRenderNothing) {
  JNIEnv* env = E();
  const Clip& clip = *SmallClip();
  TextureFrames frames(2);
  auto dec = std::make_unique<AndroidMediaCodecDecoder>(std::make_unique<MediaCodecJni>());
  dec->SetCallback(&frames);
  VideoDecoderConfig config = Config(clip);
  config.mOutputTextureId = 3;
  ASSERT_EQ(0, dec->Init(config));
  auto* producer = static_cast<SurfaceFrameProducer*>(dec->producer());
  // Noted while the producer is alive, because the late call further down needs the number after
  // the decoder is gone.
  const int64_t handle = producer->surface_handle();
  FeedAll(dec.get(), clip);
  // This local reference keeps the Java texture alive beyond the decoder, so its counters can
  // still be read at the end.
  jobject texture = LastTexture(env);
  ASSERT_NE(nullptr, texture);
  // Every frame but the two kept went back unrendered, so the codec never stalled.
  EXPECT_EQ(clip.raw.size() / (static_cast<size_t>(clip.info.video.width) * clip.info.video.height * 3 / 2),
            frames.seen);
  // The two kept frames were not latched either, so nothing has reached the surface yet.
  EXPECT_EQ(0, TextureCount(env, texture, "queuedCount"));
  {
    media_test::LogCapture log;
    CallOnFrameAvailable(env, handle + 1000);  // forged: names no live surface
    EXPECT_EQ(1, log.Count("onFrameAvailable for unknown surface"));
  }
  dec->Close();
  dec.reset();
  media_test::LogCapture log;
  CallOnFrameAvailable(env, handle);  // late: the surface is gone
  EXPECT_EQ(1, log.Count("onFrameAvailable for unknown surface"));
  ASSERT_EQ(2u, frames.kept.size());
  float m[16] = {};
  // The frame still holds its texture reference, but there is no decoder left to render the
  // buffer. The latch has to fail, and releasing both frames must not touch the texture's
  // counters.
  EXPECT_FALSE(frames.kept[0]->mTextureRef->UpdateTexImg(m));
  frames.kept[0]->Release();
  frames.kept[1]->Release();
  EXPECT_EQ(0, TextureCount(env, texture, "updateCount"));
  EXPECT_EQ(0, TextureCount(env, texture, "queuedCount"));
  env->DeleteLocalRef(texture);
}

TEST_F(MediaCodecDecoderTest, TheStopHookLeavesTextureFramesOnlyAWarning) {
  std::shared_ptr<TextureBufferOwner> owner;
  {
    SurfaceFrameProducer producer;
    // A shared reference that outlives the producer, in the way texture frames hold it.
    owner = producer.owner();
    producer.Stop();
    media_test::LogCapture log;
    float m[16] = {};
    // After Stop, latching reports false and releasing reports 0. Each leaves a warning with its
    // own key and time stamp.
    EXPECT_FALSE(owner->LatchBuffer(3, 40, m));
    EXPECT_EQ(0, owner->ReleaseBuffer(4, 80));
    EXPECT_EQ(1, log.Count("SurfaceProducer invalid. failed. key 3, pts 40"));
    EXPECT_EQ(1, log.Count("SurfaceProducer invalid. failed. key 4, pts 80"));
  }
  media_test::LogCapture log;
  // Here the producer is destroyed and not merely stopped. Latching and releasing together leave
  // just one warning for this key.
  auto* ref = new TextureBufferRef(5, 120, 3, owner);
  float m[16] = {};
  EXPECT_FALSE(ref->UpdateTexImg(m));
  ref->Release();
  EXPECT_EQ(1, log.Count("SurfaceProducer invalid. failed. key 5, pts 120"));
}

TEST_F(MediaCodecDecoderTest, ASecondFrameAvailableBeforeTheLatchKeepsTheFlag) {
  SurfaceFrameProducer producer;
  media_test::LogCapture log;
  // The first call finds the flag clear and logs nothing. The second comes without a latch in
  // between and accounts for the single warning.
  producer.OnFrameAvailable();
  producer.OnFrameAvailable();
  EXPECT_EQ(1, log.Count("onFrameAvailable mbAvailable is true"));
}

TEST_F(MediaCodecDecoderTest, NdkBindingPerDeviceLibrary) {
  char self[4096] = {};
  // One byte is held back because readlink does not end the path with a zero; the cleared array
  // supplies it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
  const std::string dir = std::string(PXNE_BINARY_DIR) + "/host/";
  for (auto c : {std::make_pair("ndk_broken", "0"), std::make_pair("ndk_nosurface", "1")}) {
    int status = 0;
    // The library path is read when a process starts, so the test starts its own program again
    // with the other library folder in front and runs only the child test there.
    const std::string out = base_test::Run("LD_LIBRARY_PATH='" + dir + c.first + "' PXNE_MC_EXPECT_NDK=" + c.second +
                                               " '" + self + "' --gtest_filter='MediaCodecChild.*' 2>&1",
                                           &status);
    EXPECT_EQ(0, status) << out;
    // The exit status alone would not do, since a child that skipped its test ends with 0 too. A
    // skipped test is not counted as passed, so this text would be missing.
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
  }
}

TEST(MediaCodecChild, BindsAsTheDeviceLibraryAllows) {
  const char* expect = getenv("PXNE_MC_EXPECT_NDK");
  // In an ordinary run the variable is not set, and the test has no library to judge.
  if (!expect) GTEST_SKIP() << "run by NdkBindingPerDeviceLibrary";
  // There is no fixture here to provide the codec list, so the test sets it and empties it again
  // at the end.
  ASSERT_TRUE(SetCodecs(kDevice));
  EXPECT_EQ(std::string(expect) == "1", MediaCodecNdk::IsAvailable());
  Frames frames;
  AndroidMediaCodecDecoder dec;
  EXPECT_EQ(std::string(expect) == "1" ? 1 : 0, dec.useNdk);
  dec.SetCallback(&frames);
  ASSERT_EQ(0, dec.Init(Config(*SmallClip())));
  // The pictures must be the same whichever road was bound; a library that cannot be used may
  // change the road but not the result.
  DecodeAndCompare(&dec, &frames, *SmallClip());
  dec.Close();
  EXPECT_TRUE(SetCodecs({}));
}

}  // namespace
