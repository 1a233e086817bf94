// The counted base: its counts, the one call of the last-reference hook, and deletion of an
// object whose count is not its first base.
#include "base/memory/ref_counted.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/memory/ref_ptr.h"

namespace {

struct Payload {
  virtual ~Payload() = default;
  char bytes[24] = {};
};

// The count as second base: the last Release must delete the whole object.
struct Counted : Payload, RefCounted {
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }
  int* destroyed_;
};

// Keeps itself alive on its last reference, as a thread-bound object hands itself over.
struct HandsOver : RefCounted {
  void OnLastRef() override { ++last_refs; }
  int last_refs = 0;
};

TEST(RefCountedTest, CountsFromZeroAndDeletesOnceThroughAnyBase) {
  int destroyed = 0;
  auto* c = new Counted(&destroyed);
  EXPECT_EQ(c->RefCount(), 0);
  EXPECT_EQ(c->AddRef(), 1);
  EXPECT_EQ(c->AddRef(), 2);
  EXPECT_EQ(c->Release(), 1);
  EXPECT_EQ(destroyed, 0);
  {
    RefPtr<Counted> p(c);
    EXPECT_EQ(c->RefCount(), 2);
  }
  EXPECT_EQ(c->Release(), 0);
  EXPECT_EQ(destroyed, 1);

  HandsOver h;
  h.AddRef();
  h.AddRef();
  h.Release();
  EXPECT_EQ(h.last_refs, 0);
  h.Release();
  EXPECT_EQ(h.last_refs, 1);
}

TEST(RefCountedTest, ThreadsSharingOneObjectDestroyItOnce) {
  int destroyed = 0;
  RefPtr<Counted> shared(new Counted(&destroyed));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = shared]() mutable {
      for (int i = 0; i < 10000; ++i) {
        RefPtr<Counted> mine = copy;
        copy = mine;
      }
    });
  }
  shared = nullptr;
  for (auto& t : threads) t.join();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
