/*
 * Builds the name of a crash dump and reads a dump's name back. SetCrashDeviceTexts stores the
 * device texts for the whole process, MakeName joins them with version, times, app status and kind
 * into "_"-separated fields, and AdoptName recovers the crash time from such a name. The device
 * texts must be set before MakeName runs for the name to carry them. GetFullPath joins the path
 * when it is first asked for, and naming the file again discards the joined path.
 */
#include "crash/capture/tarzo_crash_log_file.h"

#include <stdio.h>
#include <time.h>

#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/sdk/crash_version_info.h"

namespace {
// Allocated once and never deleted, so the text can still be read while static objects are being
// destroyed at exit.
std::string& DeviceModelText() {
  static std::string* text = new std::string();
  return *text;
}
std::string& SystemVersionText() {
  static std::string* text = new std::string();
  return *text;
}
// "_" is left out because it separates the fields of a dump name.
bool NameSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '+' || c == ',' || c == '=';
}
// Fields taken as they are still must not hold a "/" or other text a file name cannot take;
// their "_" stays.
std::string PathSafe(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (!NameSafe(c) && c != '_') c = '-';
  return out;
}
}  // namespace

void SetCrashDeviceTexts(const std::string& device_model, const std::string& system_version) {
  std::string model = device_model;
  // Spaces are replaced here without a log line, so Param finds "Pixel 7" already as "Pixel-7".
  for (char& c : model)
    if (c == ' ') c = '-';
  DeviceModelText() = model;
  SystemVersionText() = system_version;
}

const std::string& CrashDeviceModel() { return DeviceModelText(); }
const std::string& CrashSystemVersion() { return SystemVersionText(); }

std::string Param(const std::string& text, const char* name) {
  std::string out = text;
  char first = 0;
  for (char& c : out) {
    if (NameSafe(c)) continue;
    // One warning covers the whole text: "a_b c" becomes "a-b-c" and the log names '_'.
    if (!first) first = c;
    c = '-';
  }
  if (first) CRASH_LOG(kZelLogWarn, "Param(%s) include inValid char: '%c'", name, first);
  return out;
}

std::shared_ptr<TarzoCrashLogFile> TarzoCrashLogFile::Create(const std::string& directory) {
  return std::make_shared<TarzoCrashLogFile>(directory);
}

bool TarzoCrashLogFile::AdoptName(const std::string& name) {
  name_ = name;
  full_path_.clear();
  // Field 6 of a dump name is its local crash time.
  return parseCrashTime(*this, name, "_", 6);
}

void TarzoCrashLogFile::MakeName(int64_t crash_time, TarzoCrashSdkProvider& provider, const char* kind) {
  CrashVersionInfo& info = provider.GetSDKInfo();
  const std::string version = Param(info.getUploadVersion(), "provider->GetSDKInfo().getUploadVersion()");
  const std::string model = Param(CrashDeviceModel(), "s_deviceModel");
  const std::string system = Param(CrashSystemVersion(), "s_systemVersion");
  const time_t t = static_cast<time_t>(crash_time);
  struct tm local = {};
  localtime_r(&t, &local);
  char buffer[512];
  // Counted from 0, the local time is field 6, where AdoptName looks for it. A name over 511 bytes
  // is cut.
  snprintf(buffer, sizeof(buffer), "%s_%s_%s_%s_%s_%lld_%4d%02d%02d%02d%02d%02d_%s_%s.log",
           PathSafe(info[CrashVersionInfo::kSdkId]).c_str(), version.c_str(),
           PathSafe(info[CrashVersionInfo::kBuildTime]).c_str(),
           model.c_str(), system.c_str(), static_cast<long long>(crash_time), local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           TarzoCrashCaptureImpl::GetAppStatus() == 2 ? "bg" : "fg", PathSafe(kind ? kind : "").c_str());
  name_ = buffer;
  crash_time_ = crash_time;
  full_path_.clear();
}

const std::string& TarzoCrashLogFile::GetFullPath() {
  // An unnamed file gives "" and not the bare directory.
  if (full_path_.empty() && !name_.empty()) full_path_ = directory_ + GetSeparator() + name_;
  return full_path_;
}
