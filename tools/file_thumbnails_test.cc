/*
 * Runs the extractor on small clips that ffmpeg generates and checks which frame answers each
 * asked time. The index clips carry their frame number in their luma, so the mean red of a picture
 * gives back the frame it shows. Answers come in on the extractor's worker thread and are gathered
 * by a recorder under its mutex. A test queues times, starts, waits for a number of answers and
 * releases the extractor before it checks the pictures. Two further tests damage a clip's bytes
 * and expect the times they ask for to be answered all the same.
 */
#include "base/thread/mutex.h"
#include "tools/file_thumbnails.h"

#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "decoder/demuxer/demuxer.h"
#include "tests/fixtures/media/media_fixture.h"

namespace {

using media_test::MediaDir;

constexpr int kW = 64, kH = 48;

// Answers as they come, with each picture's mean red value.
class Recorder : public ThumbnailsCallback {
 public:
  void OnPicError(int32_t code, int64_t time, bool flag) override {
    MutexLock lock(&mutex_);
    EXPECT_FALSE(flag);
    errors.emplace_back(code, time);
    cv_.NotifyAll();
  }
  void OnPicAvailable(uint8_t* buffer, int64_t time, int32_t width, int32_t height, int32_t size) override {
    MutexLock lock(&mutex_);
    EXPECT_EQ(width * height * 4, size);
    // Copies the bytes, because the buffer belongs to the extractor. Pictures are kept in a list
    // per time, so a second answer to the same time shows up instead of replacing the first.
    pictures[time].push_back(std::vector<uint8_t>(buffer, buffer + size));
    cv_.NotifyAll();
  }
  void OnError(int32_t code) override {
    MutexLock lock(&mutex_);
    global.push_back(code);
    cv_.NotifyAll();
  }
  // Until n answers (pictures plus picture errors) came, or a generous bound.
  bool WaitAnswers(size_t n) {
    MutexLock lock(&mutex_);
    // Fixed once before the loop, so a wake-up for each single answer does not extend the 60
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Answers() < n && cv_.WaitUntil(&lock, deadline)) {
    }
    return Answers() >= n;
  }
  // Takes no lock itself, because WaitAnswers calls it with the mutex held. Codes in global are
  // not counted: they belong to no requested time.
  size_t Answers() const {
    size_t n = errors.size();
    for (auto& p : pictures) n += p.second.size();
    return n;
  }

  Mutex mutex_;
  CondVar cv_;
  std::map<int64_t, std::vector<std::vector<uint8_t>>> pictures;
  std::vector<std::pair<int32_t, int64_t>> errors;
  std::vector<int32_t> global;
};

// The frame number a picture of the index fixture shows (luma 16 + 2 x n, converted to RGB).
int FrameIndex(const std::vector<uint8_t>& rgba) {
  double sum = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) sum += rgba[i];
  const double r = sum / (rgba.size() / 4);
  // Undoes the limited-range luma to RGB conversion; chroma is 128, so red stands for grey. Frame
  // 25 has luma 66, which becomes red 58; 58 x 219 / 255 + 16 is 65.8, and (65.8 - 16) / 2 rounds
  // to 25. One frame is about 2.3 red levels, so rounding to whole levels cannot reach the next
  // frame.
  const double y = r * 219.0 / 255.0 + 16.0;
  return static_cast<int>(lround((y - 16.0) / 2.0));
}

// ffmpeg's picture of the same time and size.
std::vector<uint8_t> Reference(const std::string& path, int64_t time_us) {
  char ss[32];
  // Six decimals keep the full microsecond: 1733333 becomes 1.733333.
  snprintf(ss, sizeof(ss), "%.6f", time_us / 1e6);
  std::string out = media_test::Run(std::string("ffmpeg -nostdin -v error -ss ") + ss + " -i '" + path +
                                    "' -frames:v 1 -s " + std::to_string(kW) + "x" + std::to_string(kH) +
                                    " -pix_fmt rgba -f rawvideo -");
  return std::vector<uint8_t>(out.begin(), out.end());
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // An ffmpeg run that gave no output, or a picture of another size, scores 0 and so fails the
  // callers' limit of 35.
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Skips alpha, whose equal values in opaque pictures would dilute the mean error.
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
    ++n;
  }
  // Identical pictures would divide by zero, so they get a fixed high score.
  return se == 0 ? 99 : 10 * log10(255.0 * 255.0 / (se / n));
}

// Makes the clips once for the suite. Tests that need a damaged file write it under a new name,
// which leaves the shared clips intact for the others.
class ThumbnailsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new MediaDir();
    // 4 s at 25 fps: luma 16 + 2 x frame number, one-second groups of pictures.
    const std::string index = "-f lavfi -i nullsrc=s=128x96:r=25:d=4 -vf geq=lum='16+2*N':cb=128:cr=128 "
                              "-c:v libx264 -pix_fmt yuv420p -qp 0 -x264-params keyint=25:min-keyint=25:scenecut=0 ";
    // Lossless coding (qp 0) keeps the luma steps of 2 that FrameIndex relies on. The fixed key
    // interval puts key frames at 0, 25, 50 and 75, which are the whole seconds. The two clips
    // differ in their B-frames alone.
    plain_ = dir_->Make("index.mp4", index + "-bf 0");
    bframes_ = dir_->Make("index_bf.mp4", index + "-bf 2");
  }
  static void TearDownTestSuite() { delete dir_; }

  // Returns an extractor that is not started, so a test can queue times first. The recorder is not
  // owned and must outlive the extractor; tests declare it first, so it is destroyed last.
  std::unique_ptr<FileThumbnails> Make(const std::string& path, Recorder* rec) {
    auto t = std::make_unique<FileThumbnails>();
    EXPECT_EQ(0, t->SetDstSize(kW, kH));
    EXPECT_EQ(0, t->Prepare(path, rec));
    return t;
  }

  static MediaDir* dir_;
  static std::string plain_, bframes_;
};
MediaDir* ThumbnailsTest::dir_;
std::string ThumbnailsTest::plain_, ThumbnailsTest::bframes_;

TEST_F(ThumbnailsTest, PictureOfEachRequestedTime) {
  Recorder rec;
  auto t = Make(plain_, &rec);
  const std::vector<int64_t> times = {0, 500000, 1000000, 1733333, 2000000, 2500000, 1000000};
  t->AddPicTime(times.data(), static_cast<int32_t>(times.size()));
  t->Start();
  ASSERT_TRUE(rec.WaitAnswers(6));
  t->Release();
  MutexLock lock(&rec.mutex_);
  EXPECT_TRUE(rec.errors.empty());
  ASSERT_EQ(6u, rec.pictures.size());
  for (auto& [time, pics] : rec.pictures) {
    SCOPED_TRACE(time);
    // The duplicate time is answered once.
    ASSERT_EQ(1u, pics.size());
    // The answer is the first frame at or after the time: 500000 gives 12.5, so frame 13, and
    // 1733333 gives 43.3, so frame 44. Taking off 1e-9 keeps an exact hit such as 25 from being
    // rounded up to 26 by floating-point noise.
    const int expected = static_cast<int>(ceil(time * 25 / 1e6 - 1e-9));
    EXPECT_EQ(expected, FrameIndex(pics[0]));
    // Checks colour and scaling, not the frame choice: a neighbouring frame differs by about 2.3
    // levels and would still score near 41 dB, so the index check above is needed as well.
    EXPECT_GT(Psnr(pics[0], Reference(plain_, time)), 35);
  }
}

TEST_F(ThumbnailsTest, BFramesAtGroupStartsAndPastTheEnd) {
  Recorder rec;
  auto t = Make(bframes_, &rec);
  // A time far past the end gets the last frame (decode order), with the warning.
  const std::vector<int64_t> times = {0, 1000000, 2000000, 3600000000LL};
  t->AddPicTime(times.data(), 4);
  t->Start();
  ASSERT_TRUE(rec.WaitAnswers(4));
  t->Release();
  MutexLock lock(&rec.mutex_);
  EXPECT_TRUE(rec.errors.empty());
  EXPECT_EQ(0, FrameIndex(rec.pictures[0][0]));
  EXPECT_EQ(25, FrameIndex(rec.pictures[1000000][0]));
  EXPECT_EQ(50, FrameIndex(rec.pictures[2000000][0]));
  ASSERT_EQ(1u, rec.pictures[3600000000LL].size());
  const int last = FrameIndex(rec.pictures[3600000000LL][0]);
  // The last picture in decode order need not be the last one shown, so the final five of frames 0
  // to 99 are accepted.
  EXPECT_GE(last, 95);
  EXPECT_LE(last, 99);
}

TEST_F(ThumbnailsTest, BatchesAfterTheFirstAreServedToo) {
  Recorder rec;
  auto t = Make(plain_, &rec);
  // Started with nothing queued, so the worker has to pick up times that arrive later.
  t->Start();
  for (int64_t time : {3000000LL, 200000LL, 2100000LL}) {
    const size_t before = rec.Answers();
    t->AddPicTime(&time, 1);
    // Waiting before the next time is added keeps the requests in separate batches. Otherwise they
    // could be sorted into one, and the step back from 3 s to 0.2 s would not be tested.
    ASSERT_TRUE(rec.WaitAnswers(before + 1));
  }
  t->Release();
  EXPECT_EQ(75, FrameIndex(rec.pictures[3000000][0]));
  EXPECT_EQ(5, FrameIndex(rec.pictures[200000][0]));
  EXPECT_EQ(53, FrameIndex(rec.pictures[2100000][0]));
}

TEST_F(ThumbnailsTest, SizeStateAndSetUpErrors) {
  FileThumbnails t;
  EXPECT_EQ(kThumbErrorDstSize, t.SetDstSize(0, 0));
  EXPECT_EQ(kThumbErrorDstSize, t.SetDstSize(64, 0));
  Recorder rec;
  EXPECT_EQ(kDemuxErrorOpen, t.Prepare(dir_->File("none.mp4"), &rec));
  // The same object is prepared again after the failed open, so that failure must leave it usable.
  ASSERT_EQ(0, t.Prepare(plain_, &rec));
  t.Start();
  EXPECT_EQ(kThumbErrorStarted, t.SetFastMode(true));
  // The refusal must also leave the size unset, because the pictures below are expected to fail
  // for lack of one.
  EXPECT_EQ(kThumbErrorStarted, t.SetDstSize(kW, kH));
  // Without a destination size every picture fails to set up its matrix, every time.
  const std::vector<int64_t> times = {0, 1000000};
  t.AddPicTime(times.data(), 2);
  ASSERT_TRUE(rec.WaitAnswers(2));
  t.Release();
  ASSERT_EQ(2u, rec.errors.size());
  for (auto& e : rec.errors) EXPECT_EQ(kThumbErrorMatrixInit, e.first);
  EXPECT_TRUE(rec.pictures.empty());
}

TEST_F(ThumbnailsTest, FastModeSpacing) {
  // The clip has a key frame each second. Times one second apart can be served by key frames
  // alone, while times half a second apart fall between them.
  for (auto [step, expect_key_only] : {std::pair<int64_t, bool>{1000000, true}, {500000, false}}) {
    SCOPED_TRACE(step);
    Recorder rec;
    auto t = std::make_unique<FileThumbnails>();
    ASSERT_EQ(0, t->SetDstSize(kW, kH));
    ASSERT_EQ(0, t->SetFastMode(true));
    ASSERT_EQ(0, t->Prepare(plain_, &rec));
    const std::vector<int64_t> times = {step, 2 * step, 3 * step};
    t->AddPicTime(times.data(), 3);
    t->Start();
    ASSERT_TRUE(rec.WaitAnswers(3));
    t->Release();
    // The flag starts out true, so the 500000 case proves that it gets switched off.
    EXPECT_EQ(expect_key_only, t->key_frames_only());
    EXPECT_TRUE(rec.errors.empty());
    if (expect_key_only) {
      // The key frames the seeks land on.
      for (int i = 1; i <= 3; ++i) EXPECT_EQ(25 * i, FrameIndex(rec.pictures[i * step][0]));
    }
  }
}

TEST_F(ThumbnailsTest, TimesTheDemuxerCannotServeAreAnswered) {
  // The index promises frames the truncated file no longer holds.
  const std::string whole = dir_->Make("fast.mp4", "-f lavfi -i testsrc2=size=128x96:rate=25:duration=4 -c:v libx264 "
                                                   "-pix_fmt yuv420p -g 25 -bf 0 -movflags +faststart");
  ASSERT_FALSE(whole.empty());
  const std::string bytes = base_test::ReadBytes(whole);
  const std::string cut = dir_->File("cut.mp4");
  // With faststart the index sits at the front, so the first half still holds it whole and the
  // file opens normally. The packets for 3.2 s and 3.6 s are gone.
  ASSERT_TRUE(base_test::WriteBytes(cut, bytes.substr(0, bytes.size() / 2)));
  Recorder rec;
  auto t = Make(cut, &rec);
  const std::vector<int64_t> times = {3200000, 3600000};
  t->AddPicTime(times.data(), 2);
  t->Start();
  ASSERT_TRUE(rec.WaitAnswers(2));
  // The next batch is served as usual.
  const int64_t early = 200000;
  t->AddPicTime(&early, 1);
  ASSERT_TRUE(rec.WaitAnswers(3));
  t->Release();
  MutexLock lock(&rec.mutex_);
  ASSERT_EQ(2u, rec.errors.size());
  // Both times fail with one batch and are reported in ascending order.
  EXPECT_EQ(kThumbErrorNullPacket, rec.errors[0].first);
  EXPECT_EQ(3200000, rec.errors[0].second);
  EXPECT_EQ(3600000, rec.errors[1].second);
  ASSERT_FALSE(rec.global.empty());
  EXPECT_EQ(kThumbErrorNullPacket, rec.global[0]);
  EXPECT_EQ(1u, rec.pictures.count(early));
}

// HEVC with open groups of pictures and B-frames: the picture that shows first at or after a
// time is coded after pictures that show later.
TEST_F(ThumbnailsTest, HevcPictureAtTheAskedTime) {
  const std::string hevc = dir_->Make(
      "index_hevc.mp4", "-f lavfi -i nullsrc=s=128x96:r=30:d=10 -vf \"geq=lum=16+2*mod(N\\,100):cb=128:cr=128\" "
                        "-c:v libx265 -x265-params keyint=30:min-keyint=30:scenecut=0:open-gop=1:bframes=4:log-level=error "
                        "-pix_fmt yuv420p");
  ASSERT_FALSE(hevc.empty());
  Recorder rec;
  auto t = Make(hevc, &rec);
  // 950000 maps to frame 29, shown just before the key frame at 30; with open groups it may be
  // coded after that key frame. 1000000 asks for the key frame itself.
  const std::vector<int64_t> times = {100000, 950000, 1000000, 4900000, 5510000, 9500000, 9900000};
  t->AddPicTime(times.data(), static_cast<int32_t>(times.size()));
  t->Start();
  ASSERT_TRUE(rec.WaitAnswers(times.size()));
  t->Release();
  MutexLock lock(&rec.mutex_);
  EXPECT_TRUE(rec.errors.empty());
  for (int64_t time : times) {
    SCOPED_TRACE(time);
    ASSERT_EQ(1u, rec.pictures[time].size());
    const int frame = static_cast<int>(ceil(time * 30 / 1e6 - 1e-9));
    // The clip has 300 frames and its luma repeats every 100, which keeps it within range: 5510000
    // gives frame 166, which reads as 66.
    EXPECT_EQ(frame % 100, FrameIndex(rec.pictures[time][0]));
    EXPECT_GT(Psnr(rec.pictures[time][0], Reference(hevc, time)), 35);
  }
}

// A clip whose payload is garbled from a point on: every time asked gets its picture or an
// error, none goes unanswered.
TEST_F(ThumbnailsTest, TimesThatCannotBeDecodedGetAnError) {
  std::string bytes = base_test::ReadBytes(plain_);
  const size_t mdat = bytes.find("mdat");
  ASSERT_NE(std::string::npos, mdat);
  const size_t moov = bytes.find("moov");
  ASSERT_NE(std::string::npos, moov);
  // The payload lies between the two boxes, whichever comes first; the last three quarters of
  // it become noise (the index still promises every packet).
  const size_t begin = mdat + 4;
  // A box starts with a 4-byte size before its 4-byte name. The payload therefore begins 4 bytes
  // after the start of the mdat name, and a moov box that follows begins 4 bytes before its own
  // name.
  const size_t end = moov > mdat ? moov - 4 : bytes.size();
  ASSERT_GT(end, begin + 1000);
  uint32_t x = 12345;
  for (size_t i = begin + (end - begin) / 4; i < end; ++i) {
    // A fixed seed gives the same noise in each run; the top byte is taken because the low bits of
    // such a generator repeat quickly.
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  const std::string garbled = dir_->File("garbled.mp4");
  ASSERT_TRUE(base_test::WriteBytes(garbled, bytes));
  Recorder rec;
  auto t = Make(garbled, &rec);
  const std::vector<int64_t> times = {200000, 1500000, 2500000, 3500000};
  t->AddPicTime(times.data(), static_cast<int32_t>(times.size()));
  t->Start();
  // Expects rather than asserts, so that after a timeout the test goes on and the counts below
  // name the unanswered time.
  EXPECT_TRUE(rec.WaitAnswers(times.size()));
  // A later batch is answered too.
  const int64_t again = 3000000;
  t->AddPicTime(&again, 1);
  EXPECT_TRUE(rec.WaitAnswers(times.size() + 1));
  t->Release();
  MutexLock lock(&rec.mutex_);
  std::map<int64_t, int> answers;
  for (auto& e : rec.errors) ++answers[e.second];
  // Errors and pictures add up per time, so a time that got both fails the check for exactly one
  // answer.
  for (auto& p : rec.pictures) answers[p.first] += static_cast<int>(p.second.size());
  for (int64_t time : times) EXPECT_EQ(1, answers[time]) << time;
  EXPECT_EQ(1, answers[again]);
  // The intact start still gives its picture; the noise gives errors.
  ASSERT_EQ(1u, rec.pictures.count(200000));
  EXPECT_EQ(5, FrameIndex(rec.pictures[200000][0]));
  EXPECT_FALSE(rec.errors.empty());
}

TEST_F(ThumbnailsTest, CancelThenReleaseSendsNothingMore) {
  Recorder rec;
  auto t = Make(plain_, &rec);
  std::vector<int64_t> times;
  // One time per frame, 40 ms apart, so that plenty of work is normally left when the first answer
  // arrives.
  for (int i = 0; i < 100; ++i) times.push_back(i * 40000);
  t->AddPicTime(times.data(), static_cast<int32_t>(times.size()));
  t->Start();
  ASSERT_TRUE(rec.WaitAnswers(1));
  t->Cancel();
  const size_t answered = rec.Answers();
  // Time 0 is asked again after the cancel. An answer to it would raise the count even if 0 was
  // answered before, because pictures are kept per answer.
  t->AddPicTime(times.data(), 1);
  t->Release();
  EXPECT_EQ(answered, rec.Answers());
  EXPECT_LE(answered, times.size());
}

}  // namespace
