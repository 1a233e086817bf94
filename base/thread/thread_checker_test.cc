#include "base/thread/thread_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ThreadCheckerTest, BindsToOneThreadUntilDetached) {
  ThreadChecker checker;
  EXPECT_FALSE(checker.IsBound());
  EXPECT_TRUE(checker.CalledOnValidThread());  // no owner yet
  checker.Bind();
  EXPECT_TRUE(checker.IsCurrent());
  bool elsewhere_valid = true, elsewhere_current = true;
  std::thread([&] {
    elsewhere_valid = checker.CalledOnValidThread();
    elsewhere_current = checker.IsCurrent();
  }).join();
  EXPECT_FALSE(elsewhere_valid);
  EXPECT_FALSE(elsewhere_current);

  // A new owner takes over after a detach.
  checker.Detach();
  std::thread([&] {
    checker.Bind();
    elsewhere_valid = checker.CalledOnValidThread();
  }).join();
  EXPECT_TRUE(elsewhere_valid);
  EXPECT_FALSE(checker.CalledOnValidThread());
}

void CheckFromAnotherThread(ThreadChecker* checker) {
  std::thread([checker] { PXNE_DCHECK_CALLED_ON_VALID_THREAD(*checker) << "in the test"; }).join();
}

TEST(ThreadCheckerTest, ACallOffTheThreadStopsDebugBuildsOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadChecker checker;
  checker.Bind();
#if PXNE_DCHECK_IS_ON
  // The fatal line goes to the stream log, not to stderr.
  EXPECT_DEATH(CheckFromAnotherThread(&checker), "");
#else
  CheckFromAnotherThread(&checker);  // compiled, never evaluated
  SUCCEED();
#endif
}

}  // namespace
