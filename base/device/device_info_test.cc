#include "base/device/device_info.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

// The values as first read, kept where no exit handler frees them.
const std::string* g_library = nullptr;
const std::string* g_process = nullptr;
const std::string* g_uname = nullptr;

// Runs after the destructors of every static made after it was registered: threads that
// outlive main (the detached logger threads) read the same values at that point.
void CheckValuesAtExit() {
  const bool same = DeviceInfo::GetLibraryName() == *g_library && DeviceInfo::GetProcessName() == *g_process &&
                    DeviceInfo::GetUnameVersion() == *g_uname;
  if (!same) {
    fprintf(stderr, "process values changed at exit\n");
    _exit(3);
  }
  _exit(0);
}

}  // namespace

TEST(DeviceInfoDeathTest, ProcessValuesOutliveStaticDestruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        atexit(CheckValuesAtExit);
        g_library = new std::string(DeviceInfo::GetLibraryName());
        g_process = new std::string(DeviceInfo::GetProcessName());
        g_uname = new std::string(DeviceInfo::GetUnameVersion());
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  // Long enough to live outside the string object, where a freed copy would show.
  EXPECT_GT(DeviceInfo::GetUnameVersion().size(), 16u);
  EXPECT_FALSE(DeviceInfo::GetProcessName().empty());
}
