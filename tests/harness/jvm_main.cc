// main() of every JNI test binary: one JVM, then the test library loaded through the SDK loader
// so that JNI_OnLoad runs as it does in an application.
#include <gtest/gtest.h>

#include "pxne_test_paths.h"
#include "tests/harness/jvm.h"

namespace {

// The main thread never returns to Java, so its local references would pile up from test to
// test: each test gets a local frame of its own.
class LocalFramePerTest : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    JNIEnv* env = pxne::test::Env();
    pushed_ = env && env->PushLocalFrame(kCapacity) == 0;
  }
  void OnTestEnd(const testing::TestInfo&) override {
    if (pushed_) pxne::test::Env()->PopLocalFrame(nullptr);
    pushed_ = false;
  }

 private:
  static constexpr jint kCapacity = 256;
  bool pushed_ = false;
};

}  // namespace

// The JVM's own allocations are not the library's to leak-check: a binary that runs one turns the
// leak check off, whatever the environment asks (the sanitizer runtime calls this at exit).
extern "C" int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing needs no JVM: every test is registered before main.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  pxne::test::RunBeforeJvmSteps();
  if (!pxne::test::CreateJvm(pxne::test::DefaultOptions())) return 2;
  if (!pxne::test::LoadLibraryThroughSdk(pxne::test::Env(), PXNE_TEST_LIB_PATH)) return 2;
  testing::UnitTest::GetInstance()->listeners().Append(new LocalFramePerTest);
  pxne::test::EndProcess(RUN_ALL_TESTS());
}
