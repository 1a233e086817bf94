/*
 * Drives the cache through a hand-set clock and a counting decoder, so that eviction order,
 * time-outs and retries come out the same on every run. Most tests go through LoadAt, which sets
 * the time, requests a path and waits for its entry; the real worker thread still does the
 * loading. Closing the gate in Decodes holds that worker inside a decode, which is how a stalled
 * load is staged.
 */
#include "base/thread/mutex.h"
#include "render/core/image_cache_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs/file_system.h"

namespace {

// Time that only moves when the test moves it, or, in auto mode, jumps to a waiter's deadline.
class TestClock : public ImageCacheManager::Clock {
 public:
  int64_t NowNanos() override { return now_.load(); }
  bool WaitUntil(CondVar& cv, MutexLock& lock, int64_t deadline_ns) override {
    if (jump_.load()) {
      // Time never moves backwards here, even if the deadline has already passed.
      if (now_.load() < deadline_ns) now_.store(deadline_ns);
      return false;
    }
    // Outside auto mode the deadline is ignored and only a notification ends the wait. The caller
    // holds the cache lock from its lookup until this wait, so a store in between cannot be
    // missed.
    cv.Wait(&lock);
    return true;
  }
  void Set(int64_t ns) { now_.store(ns); }
  void SetJumping(bool jump) { jump_.store(jump); }

 private:
  std::atomic<int64_t> now_{1};
  std::atomic<bool> jump_{false};
};

// Pictures of 2 x 2 pixels made from the path; paths in `fail` fail their next decode.
struct Decodes {
  Mutex mutex;
  std::map<std::string, int> count;
  std::map<std::string, int> fail;
  CondVar gate_cv;
  bool gated = false;

  RefPtr<Image> Decode(const std::string& path) {
    // Waiting on the gate releases this lock, which lets Gate take it and open up.
    MutexLock lock(&mutex);
    while (gated) gate_cv.Wait(&lock);
    ++count[path];
    if (fail[path] > 0) {
      --fail[path];
      return nullptr;
    }
    RefPtr<Image> image(new Image);
    // 2 x 2 RGBA pixels are 16 bytes, the unit in which the byte budget test counts.
    std::vector<uint8_t> px(16, static_cast<uint8_t>(path.size()));
    image->SetPixelsRGBA(px.data(), px.size(), 2, 2, false);
    return image;
  }
  int Count(const std::string& path) {
    MutexLock lock(&mutex);
    return count[path];
  }
  void Gate(bool on) {
    {
      MutexLock lock(&mutex);
      gated = on;
    }
    gate_cv.NotifyAll();
  }
};

class ImageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<TestClock>();
    cache_ = RefPtr<ImageCacheManager>(new ImageCacheManager(
        CreateFileSystem(), [this](const std::string& p) { return decodes_.Decode(p); }, clock_));
  }
  // Requests the path at the given time and waits until its entry is stored.
  RefPtr<Image> LoadAt(const std::string& path, int64_t ns) {
    // Set before the request, because the worker stamps the entry with whatever the clock shows
    // when it loads.
    clock_->Set(ns);
    cache_->RequestLoad(path);
    return cache_->WaitForImage(path, 3);
  }

  // Declared before cache_ and so destroyed after it: the worker calls into decodes_ until the
  // cache's destructor has joined it.
  Decodes decodes_;
  std::shared_ptr<TestClock> clock_;
  RefPtr<ImageCacheManager> cache_;
};

std::string P(int i) { return "/frames/" + std::to_string(i) + ".png"; }

TEST_F(ImageCacheTest, EvictsTheLeastRecentlyUsedEntryAtItsCapacity) {
  EXPECT_EQ(cache_->GetCapacity(), 12u);
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(LoadAt(P(i), 100 + i));
  EXPECT_EQ(cache_->GetEntryCount(), 12u);
  // A second request of a held path touches it instead of decoding it again.
  ASSERT_TRUE(LoadAt(P(0), 200));
  EXPECT_EQ(decodes_.Count(P(0)), 1);
  // The thirteenth path pushes out path 1, now the oldest.
  ASSERT_TRUE(LoadAt(P(12), 300));
  EXPECT_EQ(cache_->GetEntryCount(), 12u);
  EXPECT_FALSE(cache_->Holds(P(1)));
  EXPECT_TRUE(cache_->Holds(P(0)));
  EXPECT_TRUE(cache_->Holds(P(2)));
  EXPECT_TRUE(cache_->Holds(P(12)));
  // Path 2, last used at 102, is the oldest once path 1 has gone.
  ASSERT_TRUE(LoadAt(P(13), 301));
  EXPECT_FALSE(cache_->Holds(P(2)));
  EXPECT_TRUE(cache_->Holds(P(3)));
}

TEST_F(ImageCacheTest, OnEqualLastUsesTheFirstPathInByteOrderGoes) {
  // Twelve entries with the same time fill the cache. Path 5 is loaded first, so eviction by order
  // of insertion would show up as a different victim.
  for (int i : {5, 3, 11, 4, 6, 7, 8, 9, 10, 12, 13, 14}) ASSERT_TRUE(LoadAt(P(i), 50));
  ASSERT_TRUE(LoadAt(P(1), 60));
  EXPECT_FALSE(cache_->Holds(P(10)));  // "10.png" sorts before "11.png" and "3.png"
  EXPECT_TRUE(cache_->Holds(P(11)));
  EXPECT_TRUE(cache_->Holds(P(3)));
}

TEST_F(ImageCacheTest, CapacityIsOnlyRaised) {
  cache_->SetCapacity(5);
  EXPECT_EQ(cache_->GetCapacity(), 12u);
  cache_->SetCapacity(30);
  EXPECT_EQ(cache_->GetCapacity(), 30u);
  cache_->SetCapacity(20);
  EXPECT_EQ(cache_->GetCapacity(), 30u);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(LoadAt(P(i), 10 + i));
  EXPECT_EQ(cache_->GetEntryCount(), 30u);
}

TEST_F(ImageCacheTest, TheByteBudgetBoundsWhatARaisedCapacityHolds) {
  cache_->SetCapacity(100);
  cache_->SetByteBudget(16 * 5);  // five pictures of 16 bytes
  // The sixth load would make 96 bytes against 80, so from there on each load evicts one: paths 0,
  // 1 and 2 go.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(LoadAt(P(i), 10 + i));
  EXPECT_EQ(cache_->GetEntryCount(), 5u);
  EXPECT_EQ(cache_->GetHeldBytes(), 80u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache_->Holds(P(i))) << i;
  for (int i = 3; i < 8; ++i) EXPECT_TRUE(cache_->Holds(P(i))) << i;
}

TEST_F(ImageCacheTest, AFailedLoadAnswersNullAndIsRetriedByTheNextRequest) {
  decodes_.fail["/bad.png"] = 1;
  EXPECT_FALSE(LoadAt("/bad.png", 10));
  EXPECT_EQ(cache_->GetEntryCount(), 0u);  // the waiter dropped the failed entry
  RefPtr<Image> again = LoadAt("/bad.png", 20);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetWidth(), 2);
  // One decode failed and one succeeded; a remembered failure would have left the count at 1.
  EXPECT_EQ(decodes_.Count("/bad.png"), 2);
}

TEST_F(ImageCacheTest, AWaitForAPathNeverAskedForTimesOutAfterTheFullTime) {
  clock_->Set(5);
  // The wait now jumps straight to its deadline, so three seconds pass without real delay.
  clock_->SetJumping(true);
  EXPECT_FALSE(cache_->WaitForImage("/never.png", 3));
  EXPECT_EQ(clock_->NowNanos(), 5 + 3000000000LL);
}

TEST_F(ImageCacheTest, AStalledLoadTimesOutAndServesTheNextRequestOnceDone) {
  decodes_.Gate(true);
  cache_->RequestLoad("/slow.png");
  clock_->SetJumping(true);
  // Load stores its entry only after decoding, so the gated path has none yet.
  EXPECT_FALSE(cache_->WaitForImage("/slow.png", 3));
  decodes_.Gate(false);
  // Back to real waiting, or the next wait could time out before the worker finishes.
  clock_->SetJumping(false);
  cache_->RequestLoad("/slow.png");
  EXPECT_TRUE(cache_->WaitForImage("/slow.png", 3));
  // The second request finds the picture that the late first load stored.
  EXPECT_EQ(decodes_.Count("/slow.png"), 1);
}

TEST_F(ImageCacheTest, DestructionRunsTheLoadsQueuedBeforeIt) {
  decodes_.Gate(true);
  for (int i = 0; i < 4; ++i) cache_->RequestLoad(P(i));
  // Opened before the reset, since the destructor joins the worker and would hang on a closed
  // gate.
  decodes_.Gate(false);
  cache_.reset();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(decodes_.Count(P(i)), 1) << i;
}

}  // namespace
