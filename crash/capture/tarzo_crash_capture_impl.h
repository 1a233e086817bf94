// The crash capture's process-wide records: app status and its ".app_status" file, the
// ".crash_setup_mark" that tells whether the previous run ended normally, the usage counters of
// the previous run, the build description carried by every crash record, the crash counter, and
// the crash statistics events. Records made while a crash is handled are crash-time records;
// the others go straight to the process-wide statistics manager.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crash/common/crash_types.h"

using CrashPairs = std::map<std::string, std::string>;

enum CrashStatEvent : int32_t {
  kCrashEventSetup = 20101,
  kCrashEventModuleRegister = 20102,
  kCrashEventModuleUnregister = 20103,
  kCrashEventCrashBegin = 20104,
  kCrashEventCrashResult = 20105,
  kCrashEventUploadAtCrash = 20106,
  kCrashEventUpload = 20107,
  kCrashEventObserverCrash = 20109,
  kCrashEventInstallError = 20110,
};

// Every character outside letters, digits and "._-:" becomes "_": a process name read from
// /proc may hold "/" (a path), which would send the file elsewhere or nowhere.
std::string FileNameSafe(const std::string& text);

class TarzoCrashCaptureImpl {
 public:
  static constexpr const char* kCrashSdkVersion = "1.14.1";
  static constexpr size_t kMaxCrashDetailBytes = 2048;
  static constexpr size_t kMaxStackItems = 31;

  // Build description, written during set-up before captures are active.
  static void SetSdkName(const std::string& text);
  static void SetSdkVersion(const std::string& text);
  static void SetSdkBuildId(const std::string& text);
  static void SetSdkBuildTime(const std::string& text);
  static CrashPairs GetSdkInfo();

  // 1 foreground, 2 background; also replaces records directory + ".app_status" once there is
  // a records directory.
  static void SetAppStatus(bool foreground);
  static int32_t GetAppStatus();
  static CrashPairs GetCustomInfo();
  static uint64_t GetCrashCount();

  static void ReportStat(int32_t event_id, CrashPairs pairs, bool at_crash_time);
  // The pairs of GetCustomInfo that pairs lacks, then "module" = "crash".
  static CrashPairs CompleteRecord(CrashPairs pairs);

  static void ReportModuleRegister(const std::string& module_name, const CrashPairs& module_info);
  static void ReportModuleUnregister(const std::string& module_name);
  static void ReportCrashBegin(int32_t crash_type, const std::string& detail);
  static void ReportCrashResult(int32_t crash_type, int32_t match_level, int32_t app_first_index,
                                int32_t module_first_index, int64_t stack_deep, const std::string& stack_id,
                                const std::string& stack, bool success, const std::string& log_name,
                                const CrashPairs& extra, const std::string& detail_message);
  // The pairs of event 20105, before CompleteRecord.
  static CrashPairs MakeCrashResultPairs(int32_t crash_type, int32_t match_level, int32_t app_first_index,
                                         int32_t module_first_index, int64_t stack_deep,
                                         const std::string& stack_id, const std::string& stack, bool success,
                                         const std::string& log_name, const CrashPairs& extra,
                                         const std::string& detail_message);
  static void ReportCrashFailure(int32_t crash_type, const std::string& detail);
  static void ReportCrashNoDump(int32_t crash_type);
  static void ReportCrashDumped(int32_t crash_type, bool success, const StackInfo* stack_info,
                                const std::string& stack, const std::string& log_name, const CrashPairs& extra);
  // Match level 3 when the module's first frame is the application's first, 2 when not, 1 when
  // no frame named the module (or there is no stack information).
  static int32_t MatchLevel(const StackInfo* stack_info);
  static std::string FormatStackItems(const std::vector<StackInfoItem>& items);
  static std::string MakeStackId(const std::string& text);
  static void ReportUploadResultAtCrash(const std::string& log_name, int64_t crash_time, bool success);
  static void ReportUploadResult(const std::string& log_name, int64_t crash_time, bool success);
  static void ReportObserverCrash();
  static void ReportInstallError(int32_t signal_number);

  static std::shared_ptr<int64_t> MakeLaunchTime();
  // Once per process, after the build description is set.
  static void InitRecords(const std::string& crash_dir);
  static std::string FormatUsageRecord(const std::map<int, int64_t>& counters);
  static void EnsureCommonChannel();
  static void RemoveSetupMark();

  // Where the records live ("" before InitRecords), and what the set-up found.
  static std::string GetRecordsDir();
  static bool LastExitAbnormal();
};
