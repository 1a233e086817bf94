// The SDK build description and the set-up that a crash module is created from, and the
// questions captures and dump writers ask of the crash core.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

struct CrashVersionInfo {
  enum Field {
    kSdkId = 0,
    kSdkVersion = 1,
    kSubVersion = 2,
    kBuildId = 3,
    kBuildTime = 4,
    kSdkType = 5,
    kAppName = 6,
    kAppVersion = 7,
    kUuid = 8,
    kSdkKind = 9,
    kModuleName = 10,
    kUploadVersion = 11,
  };
  static constexpr int kFieldCount = 12;

  CrashVersionInfo() { fields[kSubVersion] = "release"; }

  // The SDK version, "-" and the type suffix when there is one; cached in field 11.
  const std::string& getUploadVersion() {
    if (fields[kUploadVersion].empty()) {
      fields[kUploadVersion] = fields[kSdkVersion];
      if (!fields[kSdkType].empty()) fields[kUploadVersion] += "-" + fields[kSdkType];
    }
    return fields[kUploadVersion];
  }

  std::string& operator[](int i) { return fields[i]; }
  const std::string& operator[](int i) const { return fields[i]; }

  std::string fields[kFieldCount];
};

struct CrashInitParam {
  std::string crashDir;
  bool uploadEnabled = true;
  int32_t pendingUploadLimit = 10;  // -1: no limit
};

class TarzoCrashSdkProvider {
 public:
  virtual ~TarzoCrashSdkProvider() = default;
  virtual CrashVersionInfo& GetSDKInfo() = 0;
  virtual const CrashInitParam& GetInitParam() = 0;
  virtual std::vector<std::string> GetProxyModules() = 0;
  virtual std::shared_ptr<int64_t> GetLaunchTime() = 0;
};
