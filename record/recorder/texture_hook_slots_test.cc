// The texture hook slots while the render thread calls their callables and the Java thread
// moves, replaces and drops the hook: every call answers the hook's result or the default, and
// once the hook is gone only the default.
#include "record/recorder/texture_hook_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

class ServingHook : public TextureHook {
 public:
  ServingHook() { flags = kPreTexture | kPostTexture; }
  int32_t OnPreTexture(int32_t texture, int32_t, int32_t) override { return texture + 1000; }
  int32_t OnPostTexture(int32_t texture, int32_t, int32_t) override { return texture + 1000; }
  void OnDestroyTexture() override { destroyed.fetch_add(1); }
  std::atomic<int> destroyed{0};
};

TEST(TextureHookSlots, CallsRacingMovesSeeTheirSourceOrTheDefault) {
  TextureHookSlots slots;
  auto hook = std::make_shared<ServingHook>();
  ASSERT_TRUE(slots.Set(1, hook));
  TextureHookSlots::Functors first = slots.Get();

  std::atomic<bool> stop{false};
  std::atomic<int> served{0}, defaulted{0}, wrong{0};
  std::thread render([&] {
    while (!stop.load()) {
      for (const auto& fn : {first.pre, first.post}) {
        const int32_t r = fn(7, 16, 16);
        if (r == 7) {
          defaulted.fetch_add(1);
        } else if (r == 1007) {
          served.fetch_add(1);
        } else {
          wrong.fetch_add(1);
        }
      }
      first.destroy();
    }
  });
  // Calls are under way, through the hook serving its source.
  auto wait_until = [](const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    return cond();
  };
  ASSERT_TRUE(wait_until([&] { return served.load() > 0; }));
  // Moves between sources, back again, and a new hook for the first source.
  for (int i = 0; i < 2000; ++i) {
    slots.Set(2, hook);
    slots.Set(1, hook);
    if (i % 100 == 99) slots.Set(1, std::make_shared<ServingHook>());
    if (i % 100 == 0) slots.Set(1, hook);
  }
  // Dropped by Java while calls go on.
  slots.Set(2, hook);
  hook.reset();
  const int after = defaulted.load();
  EXPECT_TRUE(wait_until([&] { return defaulted.load() > after + 100; }));
  stop = true;
  render.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(first.pre(7, 16, 16), 7);
  EXPECT_EQ(first.post(7, 16, 16), 7);
}

}  // namespace
