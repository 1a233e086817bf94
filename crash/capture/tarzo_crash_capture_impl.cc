/*
 * Keeps the process-wide crash state and turns it into statistics records. InitRecords picks the
 * records directory, reads what the previous run left there and reports it, then sends the records
 * saved at crash time. While a crash is handled, ReportCrashBegin starts the count and the clock
 * that the later result record reads. The reports all pass through ReportStat, which adds the
 * shared pairs and either saves the record to a file or gives it to the statistics manager. Texts
 * and flags sit behind one mutex, while the status, the crash counter and the start time are
 * atomics.
 */
#include "crash/capture/tarzo_crash_capture_impl.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/device/device_info.h"
#include "base/file/file_util.h"
#include "base/thread/mutex.h"
#include "base/usage/usage_counters.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "sdk/jni_env.h"
#include "stat/stat_manager.h"
#include "stat/common/common_stat_channel.h"
#include "stat/common/crash_stat_recorder.h"
#include "stat/common/public_param_snapshot.h"

namespace {

struct Records {
  Mutex mutex;
  std::string records_dir PXNE_GUARDED_BY(mutex);
  std::string sdk_name PXNE_GUARDED_BY(mutex);
  std::string sdk_version PXNE_GUARDED_BY(mutex);
  std::string sdk_build_id PXNE_GUARDED_BY(mutex);
  std::string sdk_build_time PXNE_GUARDED_BY(mutex);
  std::string crash_user_id PXNE_GUARDED_BY(mutex);
  std::string crash_session_id PXNE_GUARDED_BY(mutex);
  bool last_exit_abnormal PXNE_GUARDED_BY(mutex) = false;
  bool init_done PXNE_GUARDED_BY(mutex) = false;
};

// Allocated once and never destroyed, so exit handlers and threads still running at exit can use
// the mutex and the strings.
Records& R() {
  static Records* records = new Records();
  return *records;
}

// 0 until the first SetAppStatus, in which case GetCustomInfo adds no "app_status" pair.
std::atomic<int32_t> g_app_status{0};
std::atomic<uint64_t> g_crash_count{0};
// -1 means no crash has begun; the result record then leaves out "handle_cost".
std::atomic<int64_t> g_crash_start_ns{-1};
// Owns the string it points to. It changes hands only by exchange, so whoever takes the pointer
// out is the one to delete it.
std::atomic<std::string*> g_setup_mark_path{nullptr};

// Unaffected by changes of the wall clock, so the difference of two readings is a true duration.
int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}


// The application's files directory + "/.zel_tarzo_crashsdk" + prefix, made when missing; empty
// without a Java VM, a context or a usable files directory.
std::string ComputeSideFileDir() {
  JniThreadAttacher attacher;
  JNIEnv* env = attacher.GetEnv();
  jobject context = JniGlobalCache::Get(JniGlobalCache::kContext);
  if (!env || !context) return std::string();
  std::string files_dir;
  jclass context_class = env->GetObjectClass(context);
  jmethodID get_files_dir = env->GetMethodID(context_class, "getFilesDir", "()Ljava/io/File;");
  env->DeleteLocalRef(context_class);
  if (!get_files_dir) {
    // A failed lookup leaves a Java exception pending, and most JNI calls are not allowed until it
    // is cleared.
    env->ExceptionClear();
    return std::string();
  }
  jobject file = env->CallObjectMethod(context, get_files_dir);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    file = nullptr;
  }
  if (file) {
    jclass file_class = env->GetObjectClass(file);
    jmethodID get_path = env->GetMethodID(file_class, "getAbsolutePath", "()Ljava/lang/String;");
    env->DeleteLocalRef(file_class);
    jstring path = get_path ? static_cast<jstring>(env->CallObjectMethod(file, get_path)) : nullptr;
    // Covers both a failed lookup of getAbsolutePath, where the call was skipped, and an exception
    // thrown by the call itself.
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      path = nullptr;
    }
    if (path) {
      JniStringHolder holder(path);
      files_dir = JniStringToStdString(holder);
    }
    env->DeleteLocalRef(file);
  }
  if (files_dir.empty() || !FileUtil::Exists(files_dir)) return std::string();
  std::string dir = files_dir + "/.zel_tarzo_crashsdk" + GetJavaClassPathPrefix();
  // mkdir makes one level only, which is why the files directory itself was checked first.
  if (!FileUtil::Exists(dir) && mkdir(dir.c_str(), 0755) != 0) return std::string();
  return dir;
}

// Computed on the first call and kept for the life of the process, an empty result included. The
// Java VM and the context therefore have to be in place before InitRecords first asks.
const std::string& SideFileDir() {
  static const std::string* dir = new std::string(ComputeSideFileDir());
  return *dir;
}

// The first decimal integer of the file, -1 when missing or not within int32.
int32_t ReadStatusFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return -1;
  // Read wider than the result, so that a value out of range is seen before the cast: 4294967297
  // cut to 32 bits would pass as 1.
  long long value = 0;
  int n = fscanf(f, "%lld", &value);
  fclose(f);
  if (n != 1 || value < INT32_MIN || value > INT32_MAX) return -1;
  return static_cast<int32_t>(value);
}

}  // namespace

// Works byte by byte, so a character of three UTF-8 bytes becomes "___". The ":" is kept:
// "com.app/x:push" gives "com.app_x:push".
std::string FileNameSafe(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '_' || c == '-' || c == ':';
    if (!safe) c = '_';
  }
  return out;
}

void TarzoCrashCaptureImpl::SetSdkName(const std::string& text) {
  MutexLock lock(&R().mutex);
  R().sdk_name = text;
}
void TarzoCrashCaptureImpl::SetSdkVersion(const std::string& text) {
  MutexLock lock(&R().mutex);
  R().sdk_version = text;
}
void TarzoCrashCaptureImpl::SetSdkBuildId(const std::string& text) {
  MutexLock lock(&R().mutex);
  R().sdk_build_id = text;
}
void TarzoCrashCaptureImpl::SetSdkBuildTime(const std::string& text) {
  MutexLock lock(&R().mutex);
  R().sdk_build_time = text;
}

CrashPairs TarzoCrashCaptureImpl::GetSdkInfo() {
  MutexLock lock(&R().mutex);
  return {{"sdk_name", R().sdk_name},
          {"sdk_version", R().sdk_version},
          {"sdk_build_id", R().sdk_build_id},
          {"sdk_build_time", R().sdk_build_time}};
}

void TarzoCrashCaptureImpl::SetAppStatus(bool foreground) {
  const int32_t status = foreground ? 1 : 2;
  // Stored before the file is tried, so records of this run carry the new status even when the
  // file cannot be written.
  g_app_status.store(status);
  // Before the set-up there is no records directory: the file would land in the working
  // directory, where the next start never looks.
  const std::string dir = GetRecordsDir();
  if (dir.empty()) return;
  FILE* f = fopen((dir + ".app_status").c_str(), "w");
  if (!f) return;
  // Read back by InitRecords at the next start: a run last seen in the background leaves "2",
  // reported there as "last_app_status".
  fprintf(f, "%d", status);
  fclose(f);
}

int32_t TarzoCrashCaptureImpl::GetAppStatus() { return g_app_status.load(); }

CrashPairs TarzoCrashCaptureImpl::GetCustomInfo() {
  // GetSdkInfo takes the same mutex, so it is called before the lock below; inside that block the
  // mutex would be taken twice.
  CrashPairs info = GetSdkInfo();
  info["crash_sdk_version"] = kCrashSdkVersion;
  {
    MutexLock lock(&R().mutex);
    info["crash_user_id"] = R().crash_user_id;
    info["crash_session_id"] = R().crash_session_id;
  }
  const int32_t status = GetAppStatus();
  if (status == 1) info["app_status"] = "foreground";
  if (status == 2) info["app_status"] = "background";
  return info;
}

uint64_t TarzoCrashCaptureImpl::GetCrashCount() { return g_crash_count.load(); }

CrashPairs TarzoCrashCaptureImpl::CompleteRecord(CrashPairs pairs) {
  // emplace leaves a key that is already there alone: a crash record that set "app_status" to "1"
  // keeps it and does not get "foreground". "module" is assigned instead, so it replaces a
  // caller's value.
  for (auto& [key, value] : GetCustomInfo()) pairs.emplace(key, value);
  pairs["module"] = "crash";
  return pairs;
}

void TarzoCrashCaptureImpl::ReportStat(int32_t event_id, CrashPairs pairs, bool at_crash_time) {
  // Skipped at crash time, where the record only goes to the file and needs no channel.
  if (!at_crash_time) EnsureCommonChannel();
  pairs = CompleteRecord(std::move(pairs));
  if (at_crash_time) {
    // Nothing may be sent while the process is going down: the record goes to the crash record
    // file, sent at the next start.
    PublicParamSnapshot* snapshot = PublicParamSnapshot::GetInstance();
    CrashStatRecorder::Add(snapshot, event_id, pairs);
    if (!CrashStatRecorder::Flush(snapshot)) CRASH_LOG(kZelLogDebug, "crash-time record %d not kept", event_id);
    return;
  }
  StatManager* manager = GetGlobalStatManager();
  // Without a manager the event is dropped; it is not put in the crash record file.
  if (!manager) return;
  manager->Stat(event_id, pairs, kStatPriorityHigh, {}, {}, nullptr);
}

void TarzoCrashCaptureImpl::ReportModuleRegister(const std::string& module_name, const CrashPairs& module_info) {
  UsageCounters::Increment(UsageCounters::kCrashModuleInfo);
  CrashPairs pairs{{"module_name", module_name}};
  // The prefix keeps the module's own keys apart from the rest: a key "module_name" becomes
  // "moduleinfo_module_name" and cannot replace the name above.
  for (auto& [key, value] : module_info) pairs["moduleinfo_" + key] = value;
  ReportStat(kCrashEventModuleRegister, std::move(pairs), false);
}

void TarzoCrashCaptureImpl::ReportModuleUnregister(const std::string& module_name) {
  ReportStat(kCrashEventModuleUnregister, {{"module_name", module_name}}, false);
}

// Has to run before the result is reported: "crash_count" then includes this crash and
// "handle_cost" is measured from here. Another crash beginning meanwhile restarts the clock.
void TarzoCrashCaptureImpl::ReportCrashBegin(int32_t crash_type, const std::string& detail) {
  g_crash_count.fetch_add(1);
  g_crash_start_ns.store(MonotonicNs());
  ReportStat(kCrashEventCrashBegin,
             {{"crash_type", std::to_string(crash_type)},
              {"crash_detail", detail.substr(0, kMaxCrashDetailBytes)},
              {"app_status", std::to_string(GetAppStatus())}},
             true);
}

CrashPairs TarzoCrashCaptureImpl::MakeCrashResultPairs(int32_t crash_type, int32_t match_level,
                                                       int32_t app_first_index, int32_t module_first_index,
                                                       int64_t stack_deep, const std::string& stack_id,
                                                       const std::string& stack, bool success,
                                                       const std::string& log_name, const CrashPairs& extra,
                                                       const std::string& detail_message) {
  CrashPairs pairs;
  pairs["crash_type"] = std::to_string(crash_type);
  pairs["match_level"] = std::to_string(match_level);
  pairs["log_name"] = log_name;
  pairs["app_status"] = std::to_string(GetAppStatus());
  pairs["crash_count"] = std::to_string(GetCrashCount());
  pairs["detail_message"] = detail_message;
  // The order decides who wins: extra may replace the pairs set above, while those set below
  // replace what extra brought.
  for (auto& [key, value] : extra) pairs[key] = value;
  const int64_t start = g_crash_start_ns.load();
  // Whole milliseconds, rounded down: 1999999 ns gives "1".
  if (start >= 0) pairs["handle_cost"] = std::to_string((MonotonicNs() - start) / 1000000);
  // Levels -1 (failure) and 0 (no dump) have no stack to describe, so these five keys are left out
  // rather than sent empty.
  if (match_level > 0) {
    pairs["app_first_index"] = std::to_string(app_first_index);
    pairs["module_first_index"] = std::to_string(module_first_index);
    pairs["stack_deep"] = std::to_string(stack_deep);
    pairs["stack"] = stack;
    pairs["stack_id"] = stack_id;
  }
  pairs["handle_success"] = success ? "1" : "0";
  pairs["component_usage_record"] = FormatUsageRecord(UsageCounters::Snapshot());
  return pairs;
}

void TarzoCrashCaptureImpl::ReportCrashResult(int32_t crash_type, int32_t match_level, int32_t app_first_index,
                                              int32_t module_first_index, int64_t stack_deep,
                                              const std::string& stack_id, const std::string& stack, bool success,
                                              const std::string& log_name, const CrashPairs& extra,
                                              const std::string& detail_message) {
  ReportStat(kCrashEventCrashResult,
             MakeCrashResultPairs(crash_type, match_level, app_first_index, module_first_index, stack_deep, stack_id,
                                  stack, success, log_name, extra, detail_message),
             true);
}

void TarzoCrashCaptureImpl::ReportCrashFailure(int32_t crash_type, const std::string& detail) {
  ReportCrashResult(crash_type, -1, 0, 0, 0, "", "", false, "", {}, detail);
}

// Counts as handled: level 0 with success true, whereas ReportCrashFailure sends -1 with false and
// a detail message.
void TarzoCrashCaptureImpl::ReportCrashNoDump(int32_t crash_type) {
  ReportCrashResult(crash_type, 0, 0, 0, 0, "", "", true, "", {}, "");
}

int32_t TarzoCrashCaptureImpl::MatchLevel(const StackInfo* stack_info) {
  // Tested before the comparison, since two indexes of -1 would be equal and pass for level 3.
  // With the module at 6 and the application at 4 the result is 2; with both at 4 it is 3.
  if (!stack_info || stack_info->moduleFirstIndex < 0) return 1;
  return stack_info->moduleFirstIndex == stack_info->appFirstIndex ? 3 : 2;
}

void TarzoCrashCaptureImpl::ReportCrashDumped(int32_t crash_type, bool success, const StackInfo* stack_info,
                                              const std::string& stack, const std::string& log_name,
                                              const CrashPairs& extra) {
  const int32_t level = MatchLevel(stack_info);
  // A level above 1 also proves that stack_info is not null, so it may be read here. Level 1 still
  // sends the stack text, with zero indexes and an empty id.
  if (level > 1) {
    ReportCrashResult(crash_type, level, stack_info->appFirstIndex, stack_info->moduleFirstIndex,
                      stack_info->stackDeep, stack_info->stackId, stack, success, log_name, extra, "");
  } else {
    ReportCrashResult(crash_type, level, 0, 0, 0, "", stack, success, log_name, extra, "");
  }
}

// Two items give "0,frameA,id1;1,frameB,id2". Items past kMaxStackItems are left out without a
// mark; no items give an empty text.
std::string TarzoCrashCaptureImpl::FormatStackItems(const std::vector<StackInfoItem>& items) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < kMaxStackItems; ++i) {
    if (i) out += ";";
    out += std::to_string(items[i].index) + "," + items[i].frame + "," + items[i].buildId;
  }
  return out;
}

std::string TarzoCrashCaptureImpl::MakeStackId(const std::string& text) { return CrashMd5Hex(text); }

void TarzoCrashCaptureImpl::ReportUploadResultAtCrash(const std::string& log_name, int64_t crash_time,
                                                      bool success) {
  // Comes before the sender starts, so that this result is already in the file and can leave with
  // the other saved records.
  ReportStat(kCrashEventUploadAtCrash,
             {{"log_name", log_name}, {"crash_time", std::to_string(crash_time)}, {"upload_success", success ? "1" : "0"}},
             true);
  // The saved crash records leave now, on a thread of their own that the caller waits for.
  std::thread sender([] { CrashStatRecorder::SendSaved(PublicParamSnapshot::GetInstance()); });
  sender.join();
}

void TarzoCrashCaptureImpl::ReportUploadResult(const std::string& log_name, int64_t crash_time, bool success) {
  ReportStat(kCrashEventUpload,
             {{"log_name", log_name}, {"crash_time", std::to_string(crash_time)}, {"upload_success", success ? "1" : "0"}},
             false);
}

void TarzoCrashCaptureImpl::ReportObserverCrash() { ReportStat(kCrashEventObserverCrash, {}, true); }

void TarzoCrashCaptureImpl::ReportInstallError(int32_t signal_number) {
  ReportStat(kCrashEventInstallError, {{"signal", std::to_string(signal_number)}}, false);
}

std::shared_ptr<int64_t> TarzoCrashCaptureImpl::MakeLaunchTime() { return std::make_shared<int64_t>(NowSeconds()); }

// Zero counters are left out: {1: 3, 2: 0, 5: 7} gives "1=3&5=7", and all zeros give an empty
// text.
std::string TarzoCrashCaptureImpl::FormatUsageRecord(const std::map<int, int64_t>& counters) {
  std::string out;
  for (auto& [index, value] : counters) {
    if (value == 0) continue;
    if (!out.empty()) out += "&";
    // The longest pair needs 33 bytes: 11 for the index, 1 for "=", 20 for the value and the
    // closing zero.
    char buf[48];
    snprintf(buf, sizeof(buf), "%d=%llu", index, static_cast<unsigned long long>(value));
    out += buf;
  }
  return out;
}

void TarzoCrashCaptureImpl::EnsureCommonChannel() { CommonStatChannel::GetInstance()->Init("", ""); }

// Runs at normal exit and may be called earlier: the exchange lets one caller remove the file, and
// a later one finds null and returns. A run that dies without reaching this leaves the mark
// behind.
void TarzoCrashCaptureImpl::RemoveSetupMark() {
  std::string* path = g_setup_mark_path.exchange(nullptr);
  if (!path) return;
  unlink(path->c_str());
  delete path;
}

std::string TarzoCrashCaptureImpl::GetRecordsDir() {
  MutexLock lock(&R().mutex);
  return R().records_dir;
}

bool TarzoCrashCaptureImpl::LastExitAbnormal() {
  MutexLock lock(&R().mutex);
  return R().last_exit_abnormal;
}

void TarzoCrashCaptureImpl::InitRecords(const std::string& crash_dir) {
  {
    MutexLock lock(&R().mutex);
    if (R().init_done) return;
    // Set at the start, not the end: a second caller returns at once, even while the first is
    // still working.
    R().init_done = true;
  }
  // Done without the mutex, so the Java calls and mkdir do not hold up others who need the
  // records.
  std::string dir = SideFileDir();
  if (dir.empty()) dir = crash_dir;
  // File names are appended directly, so the directory must end in "/": "/data/x" becomes
  // "/data/x/".
  if (dir.empty() || dir.back() != '/') dir += "/";
  {
    MutexLock lock(&R().mutex);
    R().records_dir = dir;
  }
  EnsureCommonChannel();
  CommonStatChannel::GetInstance()->SetPublicParams(GetSdkInfo());

  const std::string mark = dir + ".crash_setup_mark";
  bool abnormal = false;
  // A mark still present means the previous run never removed it, through a crash or a kill alike.
  // It stays in place and serves this run too. If it can be neither read nor made, the last exit
  // counts as normal.
  if (FILE* f = fopen(mark.c_str(), "r")) {
    fclose(f);
    abnormal = true;
  } else if (FILE* created = fopen(mark.c_str(), "w")) {
    fclose(created);
  }
  {
    MutexLock lock(&R().mutex);
    R().last_exit_abnormal = abnormal;
  }
  // The path is published before the exit handler is registered, so the handler finds it. A path
  // left from before is freed, and deleting null does nothing.
  delete g_setup_mark_path.exchange(new std::string(mark));
  atexit(&TarzoCrashCaptureImpl::RemoveSetupMark);

  const std::string status_file = dir + ".app_status";
  const int32_t last_status = ReadStatusFile(status_file);
  // Removed once read, so a run that never sets a status does not pass this old one on; the next
  // start then reports -1.
  unlink(status_file.c_str());

  // The process name keeps apart the counters of processes that share the directory.
  const std::string usage_file = dir + "component_usage_record." + FileNameSafe(DeviceInfo::GetProcessName());
  // Read before AttachFile ties this run's counters to the same file, so that the text holds the
  // previous run's values.
  const std::string usage = FormatUsageRecord(UsageCounters::ReadFile(usage_file));
  UsageCounters::AttachFile(usage_file);

  // Sent before the user and session ids are stored below, so in this record both are still empty.
  ReportStat(kCrashEventSetup,
             {{"last_exit_normal", abnormal ? "0" : "1"},
              {"last_app_status", std::to_string(last_status)},
              {"component_usage_record", usage}},
             false);

  if (StatManager* manager = GetGlobalStatManager()) {
    // Both values are fetched before the lock is taken, so the mutex is not held during calls into
    // the manager.
    std::string uuid = manager->GetInstallUuid();
    std::string session = manager->GetSessionId();
    MutexLock lock(&R().mutex);
    R().crash_user_id = uuid;
    R().crash_session_id = session;
  }
  // What a previous run saved at crash time goes out now.
  CrashStatRecorder::SendSaved(PublicParamSnapshot::GetInstance());
}
