// What the device, the system, the host application and this process are. Every query gives
// an ordinary value on failure (empty text, "unknown", "none" or 0) and never an error.
#pragma once

#include <stdint.h>

#include <string>

class DeviceInfo {
 public:
  // File name of the loaded library holding this code, without directory and extension.
  static std::string GetLibraryName();
  // Application values through the context in the JNI global cache; retried until known.
  static std::string GetPackageName();
  static std::string GetAppVersionName();
  static std::string GetAppLabel();
  // reqGlEsVersion as lowercase hex ("30002" for GL ES 3.2).
  static std::string GetGlEsVersion();
  // Total PSS of this process in kB.
  static int32_t GetProcessPss();
  // Total device memory in kB.
  static int64_t GetTotalMemory();
  static std::string GetProcessName();
  static std::string GetSystemProperty(const std::string& name);
  static std::string GetModel();
  static std::string GetOsVersion();
  static std::string GetUnameVersion();
  // 0 release, 1 sdk, 2 fingerprint, 3 uname, 4 Build.VERSION.INCREMENTAL, 5 board platform,
  // 6 brand, 7 manufacturer; other kinds give empty text.
  static std::string GetSystemInfo(int kind);
  static std::string GetBoardPlatform();
  static std::string GetBrand();
  static std::string GetManufacturer();
  static std::string GetCpuCount();
  // "pad" for screens larger than SCREENLAYOUT_SIZE_LARGE, else "phone".
  static std::string GetScreenLayout();
  // Percent, 0 when unknown.
  static double GetBatteryLevel();
  // Empty type asks for the directory itself.
  static std::string GetExternalFilesDir(const std::string& type);
  // 32 lowercase hexadecimal characters.
  static std::string RandomUuidNoDashes();
};

// The SDK's Java network helper, com.vantor.common.zel_util.NetworkObserver.
class NetworkObserver {
 public:
  static bool IsNetworkAvailable();
  // "unknown" without a context or when Java answers null.
  static std::string GetNetworkType();
};
