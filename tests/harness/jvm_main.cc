// main() of every JNI test binary: one JVM, then the test library loaded through the SDK loader
// so that JNI_OnLoad runs as it does in an application.
#include <gtest/gtest.h>

#include "pxne_test_paths.h"
#include "tests/harness/jvm.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!pxne::test::CreateJvm(pxne::test::DefaultOptions())) return 2;
  if (!pxne::test::LoadLibraryThroughSdk(pxne::test::Env(), PXNE_TEST_LIB_PATH)) return 2;
  return RUN_ALL_TESTS();
}
