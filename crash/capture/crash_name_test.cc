// Dump file names: their fields, the characters a name cannot hold, and the round trip through
// the name reader.
#include <gtest/gtest.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/sdk/crash_version_info.h"

namespace {

// The info member is public and GetSDKInfo returns it by reference, so a test fills the fields it
// needs before it calls MakeName.
class FixedProvider : public TarzoCrashSdkProvider {
 public:
  CrashVersionInfo info;
  CrashInitParam param;
  CrashVersionInfo& GetSDKInfo() override { return info; }
  const CrashInitParam& GetInitParam() override { return param; }
  std::vector<std::string> GetProxyModules() override { return {}; }
  std::shared_ptr<int64_t> GetLaunchTime() override { return nullptr; }
};

// Splits at each "_" and keeps empty pieces: "a__b" gives "a", "", "b". The piece after the last
// "_" is added behind the loop, so a name without "_" comes back as one field.
std::vector<std::string> Fields(const std::string& name) {
  std::vector<std::string> out;
  size_t begin = 0;
  for (size_t p = name.find('_'); p != std::string::npos; begin = p + 1, p = name.find('_', begin))
    out.push_back(name.substr(begin, p - begin));
  out.push_back(name.substr(begin));
  return out;
}

}  // namespace

TEST(CrashDumpName, FieldsAndUnsafeCharacters) {
  std::vector<std::string> warnings;
  TarzoCrashLogger::GetInstance().SetLogCallback(
      [&](int32_t level, const std::string&, const std::string& m) {
        if (level == kCrashLogWarn) warnings.push_back(m);
      });
  struct Case {
    std::string model, system, sdk_type, expect_model, expect_system, expect_version;
    // Counted per text, not per character: "A/B\C" has two replaced characters but adds one
    // warning, and with the system and the type the last case comes to 3. The spaces in "Pixel 7
    // Pro" and the "/" in the build time are replaced without a warning.
    size_t warnings;
  } cases[] = {
      {"Pixel 7 Pro", "14", "", "Pixel-7-Pro", "14", "3.0.0", 0},
      {"SM_G991B", "13", "basic", "SM-G991B", "13", "3.0.0-basic", 1},
      // A "/" would point the open at a directory that does not exist.
      {"A/B\\C", "14/beta", "x/y", "A-B-C", "14-beta", "3.0.0-x-y", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    warnings.clear();
    SetCrashDeviceTexts(c.model, c.system);
    FixedProvider provider;
    provider.info[CrashVersionInfo::kSdkId] = "cliprasdk";
    provider.info[CrashVersionInfo::kSdkVersion] = "3.0.0";
    provider.info[CrashVersionInfo::kSdkType] = c.sdk_type;
    provider.info[CrashVersionInfo::kBuildTime] = "20240101/1200";
    TarzoCrashLogFile file("/tmp/crash");
    const int64_t t = 1709622489;
    file.MakeName(t, provider, "java");
    const std::vector<std::string> f = Fields(file.GetName());
    // A "_" left inside a value would split it and push the count past nine, so this check guards
    // the indexes used below.
    ASSERT_EQ(f.size(), 9u) << file.GetName();
    EXPECT_EQ(f[0], "cliprasdk");
    EXPECT_EQ(f[1], c.expect_version);
    EXPECT_EQ(f[2], "20240101-1200");
    EXPECT_EQ(f[3], c.expect_model);
    EXPECT_EQ(f[4], c.expect_system);
    EXPECT_EQ(f[5], std::to_string(t));
    // The expected stamp is built in the time zone of the machine running the test; in UTC it
    // would be 20240305070809.
    const time_t tt = t;
    struct tm local = {};
    localtime_r(&tt, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local);
    EXPECT_EQ(f[6], stamp);
    EXPECT_EQ(f[8], "java.log");
    EXPECT_EQ(file.GetCrashTime(), t);
    EXPECT_EQ(file.GetFullPath(), "/tmp/crash/" + file.GetName());
    EXPECT_EQ(warnings.size(), c.warnings);
    EXPECT_EQ(CrashDeviceModel().find(' '), std::string::npos);

    // The name reader takes back the same local time.
    TarzoCrashLogFile again("/tmp/crash");
    EXPECT_TRUE(again.AdoptName(file.GetName()));
    EXPECT_EQ(again.GetCrashTime(), t);
  }
  // The callback refers to the local vector, so it is taken off while that vector still lives.
  TarzoCrashLogger::GetInstance().SetLogCallback(nullptr);
  SetCrashDeviceTexts("", "");
  TarzoCrashLogFile bad("/tmp/crash");
  // Nine fields, but the time stamp has 13 digits where the stamp above has 14.
  EXPECT_FALSE(bad.AdoptName("a_b_c_d_e_1_2024030507080_fg_java.log"));
  EXPECT_EQ(Param("a_b", "x"), "a-b");
}

TEST(CrashDumpName, TheAppStatusNamesBackground) {
  FixedProvider provider;
  provider.info[CrashVersionInfo::kSdkId] = "cliprasdk";
  // Only the id is set here: the missing version, type and build time must not shift fields 7 and
  // 8.
  TarzoCrashLogFile file("/tmp/crash");
  TarzoCrashCaptureImpl::SetAppStatus(false);
  file.MakeName(1709622489, provider, "jni");
  EXPECT_EQ(Fields(file.GetName())[7], "bg");
  TarzoCrashCaptureImpl::SetAppStatus(true);
  file.MakeName(1709622489, provider, "jni");
  EXPECT_EQ(Fields(file.GetName())[7], "fg");
  EXPECT_EQ(Fields(file.GetName())[8], "jni.log");
}
