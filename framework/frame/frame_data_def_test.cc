/*
 * Checks the audio arithmetic, buffer ownership, the kind-of test and the plane sizes, largely
 * with tables of cases and worked-out numbers. Ownership is made visible by counting: the tracked
 * types bump a caller's counter in their destructors, and the counting producer notes the calls it
 * gets. Error paths are checked through their log text as well as their result, with LogLines
 * limiting the search to lines written since it was made. Frames made with new start with one
 * reference, which a test either releases or hands to MakeSharedFrame.
 */
#include "framework/frame/frame_data_def.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/log/zel_log.h"
#include "base/rtc/rtc_time.h"
#include "decoder/media_packet.h"
#include "host/log/host_logcat.h"

namespace {

// Counts log lines written after its construction. The table tests make a new one for each case,
// so an expected count of 1 isn't disturbed by earlier cases.
class LogLines {
 public:
  LogLines() : mark_(HostLogcatMark()) { ZelLogInitModuleTables(); }
  int Count(const std::string& needle) {
    int n = 0;
    for (auto& r : HostLogcatSince(mark_)) n += r.text.find(needle) != std::string::npos;
    return n;
  }

 private:
  size_t mark_;
};

// Comes from malloc because the frames and packets given this block take it over and free it; the
// caller must not free it too.
uint8_t* Block(uint32_t size, uint8_t fill) {
  auto* p = static_cast<uint8_t*>(malloc(size));
  memset(p, fill, size);
  return p;
}

// A buffer that notes its destruction.
class TrackedBuffer : public RefCountedDataBuffer {
 public:
  TrackedBuffer(uint32_t size, int* destroyed) : RefCountedDataBuffer(size), destroyed_(destroyed) {}
  // Counts up instead of setting a flag, so a second destruction would show. The counter must
  // outlive the object.
  ~TrackedBuffer() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// A frame that notes its destruction.
class TrackedFrame : public AudioFrame {
 public:
  // 16 stereo samples of format 1, which makes 16 * 2 * 2 = 64 zeroed bytes.
  TrackedFrame(int* destroyed) : AudioFrame(44100, 2, 1, 16, 0), destroyed_(destroyed) {}
  ~TrackedFrame() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(AudioFrame, DurationAndSampleCount) {
  AudioFrame frame(Block(4096, 1), 4096, 44100, 2, 1, 500);
  // 4096 bytes / 2 per sample / 2 channels = 1024 samples, and 1024 * 1000000 / 44100 = 23219.9,
  // cut to 23219.
  EXPECT_EQ(frame.GetSampleCount(), 1024u);
  EXPECT_EQ(frame.GetDuration(), 23219);
  EXPECT_EQ(frame.mPts, 500);
  EXPECT_EQ(frame.mSampleDepth, 2);
  EXPECT_EQ(frame.kind(), PluginData::kAudioFrame);

  struct Case {
    int32_t format, channels, rate;
  } bad[] = {{9, 2, 44100}, {-1, 2, 44100}, {1, 0, 44100}, {1, 2, 0}};
  // Each row makes one divisor zero: formats 9 and -1 have no sample size, then comes the channel
  // count, then the rate. The last frame does hold 64 * 2 * 2 = 256 bytes, so its 0 comes from the
  // rate check alone.
  for (auto& c : bad) {
    LogLines log;
    AudioFrame f(c.rate, c.channels, c.format, 64, 0);
    EXPECT_EQ(f.GetDuration(), 0) << c.format << " " << c.channels << " " << c.rate;
    EXPECT_EQ(log.Count("get audioframe duration. format " + std::to_string(c.format)), 1);
  }
  // The sample rate does not enter the sample count.
  AudioFrame no_rate(0, 2, 1, 64, 0);
  EXPECT_EQ(no_rate.GetSampleCount(), 64u);

  // The allocating forms give zeroed buffers of the asked size.
  AudioFrame by_samples(48000, 2, 3, 1024, 7);
  EXPECT_EQ(by_samples.DataSize(), 2u * 1024 * 4);
  AudioFrame by_bytes(AudioFrame::BySize{}, 100, 48000, 1, 1, 7);
  EXPECT_EQ(by_bytes.DataSize(), 100u);
  // Reads 32 bytes past DataSize() on purpose: the allocation is that much longer and zeroed too.
  for (uint32_t i = 0; i < 100 + 32; ++i) ASSERT_EQ(by_bytes.Data()[i], 0) << i;
  for (int32_t f = -1; f <= 7; ++f) {
    // Codes 4 to 7 repeat the widths of 0 to 3, so f % 4 gives 1, 2, 4, 4 for both groups.
    const int expect = f < 0 ? 0 : (f % 4 == 0 ? 1 : f % 4 == 1 ? 2 : 4);
    EXPECT_EQ(AudioFrame::GetBytesPerSample(f), expect) << f;
    EXPECT_EQ(FindSampleFormat(f).planar, f < 0 ? -1 : f >= 4 ? 1 : 0);
  }
}

TEST(AudioFrame, SplitMovesWholeSampleFrames) {
  struct Case {
    uint32_t size;
    uint32_t offset;
    bool null;
    uint32_t head;
    int64_t advance;
  } cases[] = {
      {8192, 8192, false, 8192, 42666},  // everything: an empty frame stays behind
      {8192, 8193, true, 0, 0},          // beyond the data
      {8192, 3, false, 0, 0},            // less than one sample frame
      {8192, 4102, false, 4100, 21354},  // rounded down to whole sample frames
  };
  for (auto& c : cases) {
    LogLines log;
    AudioFrame frame(Block(c.size, 9), c.size, 48000, 2, 1, 1000);
    frame.mDts = 2000;
    // Marks the byte that should lead the remainder after the split at 4102, which is rounded down
    // to 4100.
    frame.Data()[4100] = 42;
    AudioFrame* head = frame.Split(c.offset);
    if (c.null) {
      EXPECT_EQ(head, nullptr);
      // A refused split must leave the frame's data and times as they were.
      EXPECT_EQ(frame.DataSize(), c.size);
      EXPECT_EQ(frame.mPts, 1000);
      EXPECT_EQ(log.Count("audioframe split. offset 8193 mDataSize 8192."), 1);
      continue;
    }
    ASSERT_NE(head, nullptr) << c.offset;
    EXPECT_EQ(head->DataSize(), c.head);
    EXPECT_EQ(head->mPts, 1000);
    EXPECT_EQ(head->mDts, 2000);
    EXPECT_EQ(frame.DataSize(), c.size - c.head);
    // For 4100 bytes the advance is 4100 * 1000000 / 48000 / 2 / 2 = 21354; with an empty head the
    // times stay put.
    EXPECT_EQ(frame.mPts, 1000 + c.advance) << c.offset;
    EXPECT_EQ(frame.mDts, 2000 + c.advance);
    if (c.head > 0) {
      EXPECT_EQ(head->Data()[0], 9);
    }
    if (c.head == 4100) {
      EXPECT_EQ(frame.Data()[0], 42);
    }
    // Drops the caller's reference, the only one the new frame has.
    head->Release();
  }
  LogLines log;
  // Format 99 is not in the table, so its sample depth is 0 and Split refuses before dividing.
  AudioFrame unknown(Block(64, 0), 64, 48000, 2, 99, 0);
  EXPECT_EQ(unknown.Split(8), nullptr);
  EXPECT_EQ(log.Count("audioframe split. format 99 sampleDepth 0 channel 2, sampleRate 48000."), 1);

  AudioFrame a(Block(8, 1), 8, 16000, 1, 1, 100);
  a.mDts = 90;
  AudioFrame b(Block(4, 2), 4, 16000, 1, 1, 999);
  // 8 + 4 bytes give 12, with the seam between bytes 7 and 8. The times are a's; b's 999 is
  // dropped.
  AudioFrame* joined = AudioFrame::Concat(&a, &b);
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(joined->DataSize(), 12u);
  EXPECT_EQ(joined->Data()[7], 1);
  EXPECT_EQ(joined->Data()[8], 2);
  EXPECT_EQ(joined->mPts, 100);
  EXPECT_EQ(joined->mDts, 90);
  joined->Release();

  // Takes format and times from a but its bytes from the new block; a keeps its own buffer.
  AudioFrame like(a, Block(6, 3), 6);
  EXPECT_EQ(like.mPts, 100);
  EXPECT_EQ(like.mDts, 90);
  EXPECT_EQ(like.mSampleRate, 16000);
  EXPECT_EQ(like.DataSize(), 6u);
}

TEST(DataBuffer, OwnershipAndWindows) {
  uint8_t stack[16] = {1, 2, 3};
  {
    DataBuffer borrowed(stack, sizeof(stack), true, false, false);  // never frees
    EXPECT_EQ(borrowed.Data(), stack);
    borrowed.Skip(2);
    EXPECT_EQ(borrowed.Data(), stack + 2);
    EXPECT_EQ(borrowed.mDataSize, 14u);
    EXPECT_EQ(borrowed.mCapacity, 16u);
    // Asks for more than the 14 bytes left, so the offset stops at 2 + 14 = 16.
    borrowed.Skip(100);
    EXPECT_EQ(borrowed.mDataSize, 0u);
    EXPECT_EQ(borrowed.mOffset, 16u);
  }
  DataBuffer copied(stack, 3, false, false, true);
  EXPECT_NE(copied.Data(), stack);
  EXPECT_EQ(copied.Data()[2], 3);
  DataBuffer array(new uint8_t[8], 8, true, true, true);  // released with delete[]
  DataBuffer empty(nullptr, 0, true, false, true);
  EXPECT_EQ(empty.Data(), nullptr);

  int destroyed = 0;
  // The buffer is born with count 0 and this pointer raises it to 1; each frame below adds one
  // more.
  DataBufferPtr shared(new TrackedBuffer(32, &destroyed));
  EXPECT_EQ(shared->mRefCount, 1);
  {
    MediaFrame first(shared);
    MediaFrame second(shared);
    EXPECT_EQ(shared->mRefCount, 3);
    EXPECT_EQ(first.Data(), second.Data());
  }
  EXPECT_EQ(destroyed, 0);
  shared = nullptr;
  EXPECT_EQ(destroyed, 1);  // the last holder freed it, once

  MediaFrame allocated(uint32_t{10});
  EXPECT_EQ(allocated.DataSize(), 10u);
  // The 32 spare bytes behind the data are not counted in the capacity either.
  EXPECT_EQ(allocated.mBuffer->mCapacity, 10u);
  MediaFrame nothing(uint32_t{0});
  EXPECT_EQ(nothing.Data(), nullptr);
  EXPECT_EQ(nothing.DataSize(), 0u);
}

TEST(MediaFrame, IntrusiveCountAndSharedPointers) {
  int destroyed = 0;
  auto* frame = new TrackedFrame(&destroyed);
  {
    // With add_ref true the pointer holds a second reference, so the creator's can go without
    // destroying the frame.
    std::shared_ptr<TrackedFrame> shared = MakeSharedFrame(frame, true);
    frame->Release();  // the creator's reference
    EXPECT_EQ(destroyed, 0);
    // Converting shares the control block, whose deleter still holds the TrackedFrame pointer, so
    // the frame lives until as_data goes as well.
    std::shared_ptr<PluginData> as_data = shared;
    shared.reset();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  {
    // Here the pointer takes over the creator's reference, so the count stays 1 and no extra
    // Release is due.
    auto adopted = MakeSharedFrame(new TrackedFrame(&destroyed), false);
    EXPECT_EQ(adopted->mRefCount, 1);
  }
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(MakeSharedFrame<AudioFrame>(nullptr, true));
}

TEST(KindOf, FramesAnswerForThemselvesAndTheirMessagePart) {
  auto* audio = new AudioFrame(44100, 1, 1, 8, 0);
  std::shared_ptr<AudioFrame> a = MakeSharedFrame(audio, false);
  EXPECT_EQ(audio->IsKindOf(AudioFrame::TypeId()), static_cast<void*>(audio));
  // The message part sits at another address than the frame, so the expected pointer is cast to
  // MediaMessage before void; a direct cast would give the frame's start.
  EXPECT_EQ(audio->IsKindOf(MediaMessage::TypeId()),
            static_cast<void*>(static_cast<MediaMessage*>(audio)));
  // AudioFrame passes unknown ids on to MediaMessage alone, so its frame bases go unanswered
  // though it derives from them.
  EXPECT_EQ(audio->IsKindOf(MediaFrame::TypeId()), nullptr);
  EXPECT_EQ(audio->IsKindOf(MediaObject::TypeId()), nullptr);
  EXPECT_EQ(audio->IsKindOf(VideoFrame::TypeId()), nullptr);

  const int32_t lines[4] = {64, 0, 0, 0};
  std::shared_ptr<VideoFrame> v =
      MakeSharedFrame(new VideoFrame(16, 16, lines, kPixelFormatBGRA, 0), false);
  // Asked through the message base, the virtual call still reaches VideoFrame and returns the
  // start of the whole object.
  MediaMessage* message_part = v.get();
  EXPECT_EQ(message_part->IsKindOf(VideoFrame::TypeId()), static_cast<void*>(v.get()));
  EXPECT_EQ(message_part->IsKindOf(MediaFrame::TypeId()), nullptr);
  EXPECT_EQ(v->kind(), PluginData::kVideoFrame);

  auto* packet = new MediaPacket(Block(4, 0), 4);
  std::shared_ptr<MediaPacket> p = MakeSharedFrame(packet, false);
  // A MediaPacket answers the other way round: for its frame and object parts, but not for
  // MediaMessage.
  EXPECT_EQ(packet->IsKindOf(MediaPacket::TypeId()), static_cast<void*>(packet));
  EXPECT_EQ(packet->IsKindOf(MediaFrame::TypeId()), static_cast<void*>(static_cast<MediaFrame*>(packet)));
  EXPECT_EQ(packet->IsKindOf(MediaObject::TypeId()),
            static_cast<void*>(static_cast<MediaObject*>(packet)));
  EXPECT_EQ(packet->IsKindOf(MediaMessage::TypeId()), nullptr);

  // Class ids are unique and stable within the process.
  EXPECT_EQ(AudioFrame::TypeId(), AudioFrame::TypeId());
  EXPECT_NE(AudioFrame::TypeId(), VideoFrame::TypeId());
  EXPECT_GE(MediaObject::TypeId(), 1);
}

TEST(CastTo, FollowsTheRealSubobjectAcrossMultipleBases) {
  auto* audio = new AudioFrame(44100, 2, 1, 16, 123);
  std::shared_ptr<PluginData> data = MakeSharedFrame(audio, false);
  // The item as a link carries it points at the message part, not at the frame.
  ASSERT_NE(static_cast<void*>(data.get()), static_cast<void*>(audio));
  std::shared_ptr<AudioFrame> back = CastTo<AudioFrame>(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.get(), audio);
  EXPECT_EQ(back->mPts, 123);
  EXPECT_EQ(back->GetSampleCount(), 16u);
  // The cast result shares data's control block and takes no intrusive reference, so the two
  // pointers count as two owners of one block.
  EXPECT_EQ(data.use_count(), 2);
  EXPECT_FALSE(CastTo<VideoFrame>(data));
  EXPECT_FALSE(CastTo<MediaFrame>(data));  // frames do not answer for MediaFrame

  std::shared_ptr<MediaMessage> message = CastTo<MediaMessage>(back);
  ASSERT_TRUE(message);
  EXPECT_EQ(message.get(), static_cast<MediaMessage*>(audio));

  // A packet as data: its frame part lies at another address again.
  auto* packet = new MediaPacket(Block(8, 5), 8, PluginData::kVideoPacket);
  std::shared_ptr<PluginData> packet_data = MakeSharedFrame(packet, false);
  // The first cast starts from PluginData and finds the message part by dynamic_cast; the second
  // asks the packet directly and moves to its MediaFrame part.
  std::shared_ptr<MediaFrame> frame = CastTo<MediaFrame>(CastTo<MediaPacket>(packet_data));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame.get(), static_cast<MediaFrame*>(packet));
  EXPECT_EQ(frame->Data()[0], 5);
  // The typed packets answer for themselves and their message part only.
  auto video = MakeSharedFrame(new VideoPacket(Block(8, 6), 8, 1), false);
  EXPECT_TRUE(CastTo<VideoPacket>(std::shared_ptr<PluginData>(video)));
  EXPECT_FALSE(CastTo<MediaFrame>(video));

  // Data that is no media message casts to nothing.
  std::shared_ptr<PluginData> plain = std::make_shared<PluginData>(PluginData::kOther);
  EXPECT_FALSE(CastTo<AudioFrame>(plain));
  EXPECT_FALSE(CastTo<AudioFrame>(std::shared_ptr<PluginData>()));
}

TEST(PixelFormats, PlaneSizesOfEveryFormat) {
  struct Case {
    int32_t format;
    int32_t height;
    int32_t lines[4];
    int32_t want[4];
  } cases[] = {
      {3, 10, {30}, {300}},
      {4, 10, {30}, {300}},
      {5, 10, {40}, {400}},
      {6, 10, {40}, {400}},
      {7, 10, {40}, {400}},
      {9, 480, {640, 320, 320}, {307200, 76800, 76800}},
      {10, 480, {640, 320, 320}, {307200, 76800, 76800}},
      {11, 720, {1280, 1280}, {921600, 460800}},
      {12, 720, {1280, 1280}, {921600, 460800}},
      {13, 480, {640, 320, 320}, {307200, 76800, 76800}},
      {15, 720, {1280, 1280}, {921600, 460800}},
      {16, 10, {8, 8, 8}, {80, 80, 80}},
      {17, 10, {8, 4, 4}, {80, 40, 40}},
      {18, 10, {8, 8, 8}, {80, 80, 80}},
      {21, 10, {40}, {400}},
      {22, 1280, {2880}, {3686400}},
      {24, 7, {13, 77}, {91, 1024}},  // the palette is always 1024 bytes
      {25, 10, {64}, {640}},
      // Odd heights: subsampled planes keep their last row.
      {9, 481, {641, 321, 321}, {308321, 77361, 77361}},
      {12, 3, {5, 6}, {15, 12}},
      {11, 1, {4, 4}, {4, 4}},
      // Unused planes, beyond the plane count or with line size 0, stay 0.
      {9, 480, {640, 0, 320, 99}, {307200, 0, 76800, 0}},
      {5, 10, {40, 40, 40, 40}, {400, 0, 0, 0}},
  };
  for (auto& c : cases) {
    // Filled with -9 so that an entry the function fails to write shows up, even where 0 is
    // wanted.
    int32_t out[4] = {-9, -9, -9, -9};
    ASSERT_EQ(CalcPlaneSizes(c.format, c.height, c.lines, out), 0) << c.format;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.want[i]) << c.format << " plane " << i;
  }
  for (int32_t unknown : {8, 14, 0, 26, -1}) {
    int32_t out[4] = {1, 1, 1, 1};
    int32_t lines[4] = {10, 10, 10, 10};
    EXPECT_EQ(CalcPlaneSizes(unknown, 10, lines, out), -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], 0);
    EXPECT_EQ(FindPixelFormat(unknown), -1);
  }
  int32_t lines[4] = {1, 1, 1, 1};
  EXPECT_EQ(CalcPlaneSizes(9, 10, lines, nullptr), -1);
  // An index into the table: formats 3 to 7 fill rows 0 to 4, so 9 is in row 5.
  EXPECT_EQ(FindPixelFormat(9), 5);
  EXPECT_EQ(PixelFormatRow(FindPixelFormat(24))->planes, 2);
}

TEST(PixelFormats, OddSizedI420HoldsWhatTheRawFrameSizeSays) {
  for (int32_t w : {1, 2, 3, 63, 640, 641}) {
    for (int32_t h : {1, 2, 3, 479, 480, 481}) {
      const int32_t lines[4] = {w, (w + 1) / 2, (w + 1) / 2, 0};
      int32_t out[4];
      ASSERT_EQ(CalcPlaneSizes(kPixelFormatI420, h, lines, out), 0);
      // For 3x3 the line sizes are 3, 2, 2 and the rows 3, 2, 2, so the sum is 9 + 4 + 4 = 17
      // bytes.
      EXPECT_EQ(int64_t{out[0]} + out[1] + out[2], VideoBufferSize(1, w, h)) << w << "x" << h;
    }
  }
}

TEST(VideoFrame, ConstructorsFillTheFieldsAndPlanes) {
  const int32_t lines[4] = {640, 320, 320, 0};
  VideoFrame allocated(640, 481, lines, kPixelFormatI420, 1000, 33333, 90, 1, 1);
  // 640 * 481 = 307840 for the first plane and 320 * 241 = 77120 for each of the other two.
  EXPECT_EQ(allocated.DataSize(), 307840u + 77120u * 2);  // 241 chroma rows
  EXPECT_EQ(allocated.mPlaneSize[1], 77120);
  EXPECT_EQ(allocated.mRotation, 90);
  EXPECT_EQ(allocated.mDuration, 33333);
  EXPECT_EQ(allocated.mColorSpace, 1);
  EXPECT_EQ(allocated.mColorRange, 1);
  EXPECT_FLOAT_EQ(allocated.mDisplayAspectRatio, 1.0f);
  EXPECT_FALSE(allocated.mTextureRef);
  EXPECT_EQ(allocated.mImageHandle, 0u);
  EXPECT_EQ(allocated.mImageObject, nullptr);

  VideoFrame defaults(16, 16, lines, kPixelFormatBGRA, 0);
  EXPECT_EQ(defaults.mColorRange, 2);
  EXPECT_EQ(defaults.mColorSpace, 0);

  // An unknown format builds the frame with an empty buffer.
  VideoFrame unknown(16, 16, lines, 8, 0);
  EXPECT_EQ(unknown.DataSize(), 0u);
  EXPECT_EQ(unknown.mPlaneSize[0], 0);

  const int32_t rgba[4] = {64, 0, 0, 0};
  VideoFrame wrapped(Block(1024, 7), 1024, 16, 16, rgba, kPixelFormatABGR, 5);
  EXPECT_EQ(wrapped.Data()[1023], 7);
  // Worked out from line size and height, 64 * 16, not from the size of the block.
  EXPECT_EQ(wrapped.mPlaneSize[0], 1024);
}

// Counts calls, keeps the last arguments and returns answer from UpdateTexImg, so a test can make
// rendering fail; the matrix is filled either way.
class CountingProducer : public EglImgProducer {
 public:
  int32_t ReleaseBuffer(int32_t index, int64_t pts) override {
    ++releases;
    last_index = index;
    last_pts = pts;
    return 0;
  }
  bool UpdateTexImg(int32_t index, int64_t, float* matrix) override {
    ++updates;
    last_index = index;
    for (int i = 0; i < 16; ++i) matrix[i] = static_cast<float>(i);
    return answer;
  }
  int releases = 0, updates = 0, last_index = -1;
  int64_t last_pts = -1;
  bool answer = true;
};

TEST(TextureBufferRef, GivesItsImageBackExactlyOnceUnlessTaken) {
  auto producer = std::make_shared<CountingProducer>();
  const int32_t lines[4] = {2880, 0, 0, 0};
  {
    auto* ref = new TextureBufferRef(3, 4000, 11, producer);
    VideoFrame* frame = new VideoFrame(ref, 720, 1280, kPixelFormatTextureOES, lines, 4000);
    ref->Release();  // the frame holds the only reference now
    EXPECT_EQ(frame->mTextureRef->mRefCount, 1);
    EXPECT_EQ(frame->DataSize(), 0u);
    // Worked out from the line size, 2880 * 1280, even though a texture frame has no bytes of its
    // own.
    EXPECT_EQ(frame->mPlaneSize[0], 3686400);
    // Destroys the frame, which drops the last texture reference; the image was never rendered, so
    // it goes back to the producer.
    frame->Release();
  }
  EXPECT_EQ(producer->releases, 1);
  EXPECT_EQ(producer->last_index, 3);
  EXPECT_EQ(producer->last_pts, 4000);

  {
    // Adopt takes over the creator's reference without adding one, so leaving the scope destroys
    // the object.
    ScopedRefPtr<TextureBufferRef> ref(new TextureBufferRef(4, 5000, 12, producer),
                                       ScopedRefPtr<TextureBufferRef>::Adopt{});
    float m[16] = {};
    producer->answer = false;  // a refused buffer still counts as taken
    EXPECT_FALSE(ref->UpdateTexImg(m));
    EXPECT_EQ(m[15], 15.0f);
    LogLines log;
    EXPECT_FALSE(ref->UpdateTexImg(m));
    EXPECT_EQ(log.Count("UpdateTexImg failed. because already release."), 1);
    // The second call was turned away before it reached the producer.
    EXPECT_EQ(producer->updates, 1);
  }
  EXPECT_EQ(producer->releases, 1);  // rendered: nothing given back

  auto gone = std::make_shared<CountingProducer>();
  auto* orphan = new TextureBufferRef(5, 1, 1, gone);
  // The texture reference holds its producer weakly, so this reset destroys the producer.
  gone.reset();
  float m[16];
  EXPECT_FALSE(orphan->UpdateTexImg(m));
  // Nothing was rendered, so the image still counts as pending.
  EXPECT_EQ(orphan->mPending, 1);
  orphan->Release();  // no producer: nothing to give back, no crash

  auto* kept = new TextureBufferRef(6, 1, 1, producer);
  // The image is pending and its producer alive, so only this flag stops the return; releases
  // stays at 1.
  kept->mNoRelease = true;
  kept->Release();
  EXPECT_EQ(producer->releases, 1);
}

TEST(MediaPacket, KindsDefaultsAndKindOf) {
  AudioPacket audio(Block(4, 0), 4, 1001);
  EXPECT_EQ(audio.kind(), PluginData::kAudioPacket);
  EXPECT_EQ(audio.type, kPacketAudio);
  EXPECT_FALSE(audio.discard);
  EXPECT_EQ(audio.codecId, 1001);
  VideoPacket video(Block(4, 0), 4, 1);
  EXPECT_EQ(video.kind(), PluginData::kVideoPacket);
  EXPECT_EQ(video.nalFormat, kNalFormatContainer);
  EXPECT_EQ(video.IsKindOf(VideoPacket::TypeId()), static_cast<void*>(&video));
  EXPECT_EQ(video.IsKindOf(MediaMessage::TypeId()), static_cast<void*>(static_cast<MediaMessage*>(&video)));
  EXPECT_EQ(TaskQueueStats::TrafficClass(video.kind()), 1);
  EXPECT_EQ(TaskQueueStats::TrafficClass(audio.kind()), 0);
  DataBufferPtr shared(new RefCountedDataBuffer(16));
  VideoPacket sharing(shared, 4);
  EXPECT_EQ(sharing.Data(), shared->Data());
  // One reference is held by shared and one by the packet; the bytes aren't copied.
  EXPECT_EQ(shared->mRefCount, 2);
}

}  // namespace
