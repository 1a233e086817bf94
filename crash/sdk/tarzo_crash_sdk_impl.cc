#include "crash/sdk/tarzo_crash_sdk_impl.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "crash/capture/tarzo_crash_capture_impl.h"
#include "crash/capture/tarzo_crash_log_file.h"
#include "crash/common/crash_util.h"
#include "crash/common/tarzo_crash_logger.h"
#include "crash/sdk/tarzo_crash_sdk.h"
#include "base/log/zel_logger_manager.h"
#include "crash/upload/tarzo_crash_uploader.h"
#include "logger/region/region_env_config.h"
#include "stat/stat_manager.h"

namespace {
std::atomic<int64_t> g_crash_upload_timeout_ms{0};
}  // namespace

void TarzoCrashSdkImpl::SetCrashUploadTimeoutForTest(int64_t ms) { g_crash_upload_timeout_ms.store(ms); }

std::shared_ptr<TarzoCrashSdkImpl> TarzoCrashSdkImpl::GetInstance() {
  // Lives until the process ends, with its uploader and capture.
  static std::shared_ptr<TarzoCrashSdkImpl>* instance =
      new std::shared_ptr<TarzoCrashSdkImpl>(std::make_shared<TarzoCrashSdkImpl>());
  return *instance;
}

void TarzoCrashSdkImpl::SetCaptureFactory(CaptureFactory factory) {
  MutexLock lock(&setup_mutex_);
  capture_factory_ = std::move(factory);
}

void TarzoCrashSdkImpl::SetDefaultCaptureFactory(CaptureFactory factory) {
  MutexLock lock(&setup_mutex_);
  if (!capture_factory_) capture_factory_ = std::move(factory);
}

void TarzoCrashSdkImpl::SetCrashUploadHost(const std::string& host) {
  MutexLock lock(&setup_mutex_);
  upload_host_ = host;
}

bool TarzoCrashSdkImpl::initialised() {
  MutexLock lock(&setup_mutex_);
  return initialised_;
}

void TarzoCrashSdkImpl::Init(const CrashInitParam& param, const CrashVersionInfo& info) {
  if (!RegionEnvConfig::GetInstance()->IsCrashUploadEnabled()) {
    CRASH_LOG(kZelLogInfo, "crash capture is close");
    return;
  }
  {
    MutexLock lock(&setup_mutex_);
    if (initialised_) return;
    TarzoCrashCaptureImpl::SetSdkName(info[CrashVersionInfo::kSdkKind]);
    TarzoCrashCaptureImpl::SetSdkVersion(info[CrashVersionInfo::kSdkVersion]);
    TarzoCrashCaptureImpl::SetSdkBuildId(info[CrashVersionInfo::kBuildId]);
    TarzoCrashCaptureImpl::SetSdkBuildTime(info[CrashVersionInfo::kBuildTime]);
    TarzoCrashCaptureImpl::InitRecords(param.crashDir);
    param_ = param;
    info_ = info;
    if (capture_factory_) {
      std::weak_ptr<TarzoCrashSdkImpl> weak = weak_from_this();
      capture_ = capture_factory_(
          shared_from_this(), TarzoCrashLogFile::Create(param.crashDir),
          [weak](const std::string& keyword, int32_t type, int32_t failed, StackInfo& stack,
                 const std::shared_ptr<TarzoCrashLogFile>& file) {
            if (auto core = weak.lock()) core->OnCrash(keyword, type, failed, stack, file);
          });
    }
    if (param.uploadEnabled) uploader_ = std::make_shared<TarzoCrashUploaderImpl>();
    initialised_ = true;
  }
  {
    MutexLock lock(&proxy_mutex_);
    launch_time_ = TarzoCrashCaptureImpl::MakeLaunchTime();
  }
  parseCrashDescInfo(*this, param_);
  UploadLastCrashLog();
  UploadPendingDumps();
}

bool TarzoCrashSdkImpl::RegisterModule(const std::shared_ptr<TarzoCrashModule>& module) {
  if (!initialised() || !module) return false;
  {
    MutexLock lock(&module_mutex_);
    if (modules_.count(module)) return true;
    if (modules_.empty() && !(capture_ && capture_->TryRegister())) return false;
    capture_->Activate();
    modules_.insert(module);
  }
  UpdateProxyModules();
  return true;
}

void TarzoCrashSdkImpl::UnRegisterModule(const std::shared_ptr<TarzoCrashModule>& module) {
  if (!initialised() || !module) return;
  MutexLock lock(&module_mutex_);
  if (!modules_.erase(module)) return;
  capture_->Deactivate();
  if (modules_.empty()) capture_->TryUnRegister();
}

size_t TarzoCrashSdkImpl::module_count() {
  MutexLock lock(&module_mutex_);
  return modules_.size();
}

void TarzoCrashSdkImpl::UpdateProxyModules() {
  static const std::vector<std::string>* common = [] {
    std::string prefix = GetJavaClassPathPrefix();
    if (!prefix.empty()) prefix += ".";
    auto* list = new std::vector<std::string>();
    for (const char* package : {"com.vantor.common.network", "com.vantor.utils", "com.vantor.zel_stat"})
      list->push_back(prefix + package);
    return list;
  }();
  auto list = std::make_shared<std::vector<std::string>>(*common);
  {
    MutexLock lock(&module_mutex_);
    for (const auto& module : modules_) {
      if (!module) {
        CRASH_LOG(kZelLogDebug, "proxy is null");
        continue;
      }
      const std::vector<std::string> keywords = module->keywords();
      CRASH_LOG(kZelLogDebug, "try add proxy's modules, size=%zu", keywords.size());
      for (const auto& keyword : keywords) {
        if (std::find(list->begin(), list->end(), keyword) == list->end()) {
          CRASH_LOG(kZelLogDebug, "add proxy's module: %s", keyword.c_str());
          list->push_back(keyword);
        } else {
          CRASH_LOG(kZelLogDebug, "proxy's module is added: %s", keyword.c_str());
        }
      }
    }
  }
  MutexLock lock(&proxy_mutex_);
  proxy_modules_ = std::move(list);
}

std::vector<std::string> TarzoCrashSdkImpl::GetProxyModules() {
  MutexLock lock(&proxy_mutex_);
  return proxy_modules_ ? *proxy_modules_ : std::vector<std::string>();
}

std::shared_ptr<int64_t> TarzoCrashSdkImpl::GetLaunchTime() {
  MutexLock lock(&proxy_mutex_);
  return launch_time_;
}

std::string TarzoCrashSdkImpl::GetCrashUploadUrl() {
  std::string host;
  {
    MutexLock lock(&setup_mutex_);
    host = upload_host_;
  }
  if (host.empty()) host = RegionEnvConfig::GetInstance()->GetCrashEnv().upload_host;
  return "https://" + host + "/upload";
}

void TarzoCrashSdkImpl::OnCrash(const std::string& module_keyword, int32_t crash_type, int32_t capture_failed,
                                StackInfo& stack_info, const std::shared_ptr<TarzoCrashLogFile>& file) {
  if (stack_info.stackId.empty()) {
    stack_info.stackId = CrashMd5Hex(std::to_string(stack_info.appFirstIndex) + "," +
                                     std::to_string(stack_info.moduleFirstIndex) + "," +
                                     std::to_string(stack_info.stackDeep) + "," + stack_info.crashTag + "," +
                                     stack_info.crashMsg + ",");
  }
  const CrashDescInfo desc = saveCrashDescInfo(*this, module_keyword, stack_info, crash_type, capture_failed, file);
  if (!desc.IsValid()) return;
  // A native crash reports from the dump sub-process, a copy of the crashed process without its
  // threads or its JVM: the description is all it keeps. The next start reports the crash to
  // the modules and uploads the dump with the pending ones.
  if (crash_type == kCrashTypeNative) return;
  // The reporting thread waits; the task holds only references that outlive the wait.
  std::thread task([&] { RunCrashTask(module_keyword, capture_failed, file, desc); });
  task.join();
}

void TarzoCrashSdkImpl::RunCrashTask(const std::string& module_keyword, int32_t capture_failed,
                                     const std::shared_ptr<TarzoCrashLogFile>& file, const CrashDescInfo& desc) {
  CRASH_LOG(kZelLogInfo, "callback in async thread");
  std::vector<TarzoCrashModule::CrashCallback> callbacks;
  {
    MutexLock lock(&module_mutex_);
    for (const auto& module : modules_)
      if (module && module->HasKeyword(module_keyword)) callbacks.push_back(module->callback());
  }
  for (auto& callback : callbacks)
    if (callback) callback(desc);

  if (capture_failed != 0 || !param_.uploadEnabled || !uploader_ || !file) return;
  const std::string path = file->GetFullPath();
  const std::string name = file->GetName();
  const std::string url = GetCrashUploadUrl();
  CRASH_LOG(kZelLogInfo, "upload to remote, url = %s, file_name = %s", url.c_str(), name.c_str());
  const int64_t timeout_ms = g_crash_upload_timeout_ms.load();
  auto [code, message] = uploader_->UploadSync(url, name, path, timeout_ms > 0 ? timeout_ms : kCrashUploadTimeoutMs);
  CRASH_LOG(kZelLogInfo, "upload to remote finish:(%d) %s, url = %s, file_name = %s", code, message.c_str(),
            url.c_str(), name.c_str());
  TarzoCrashCaptureImpl::ReportUploadResultAtCrash(name, file->GetCrashTime(), code == 200);
  if (code == 200) unlink(path.c_str());
}

void TarzoCrashSdkImpl::UploadPendingDumps() {
  if (!param_.uploadEnabled || !uploader_ || param_.crashDir.empty()) return;
  DIR* dir = opendir(param_.crashDir.c_str());
  if (!dir) return;
  std::vector<std::shared_ptr<TarzoCrashLogFile>> files;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = stat((param_.crashDir + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    auto file = TarzoCrashLogFile::Create(param_.crashDir);
    if (file->AdoptName(entry->d_name)) files.push_back(std::move(file));
  }
  const int32_t limit = param_.pendingUploadLimit;
  if (limit != -1 && static_cast<size_t>(std::max(limit, 0)) < files.size()) {
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a->GetCrashTime() > b->GetCrashTime(); });
    files.resize(static_cast<size_t>(std::max(limit, 0)));
  }
  const std::string url = GetCrashUploadUrl();
  for (const auto& file : files) {
    const std::string name = file->GetName();
    const std::string path = file->GetFullPath();
    const int64_t crash_time = file->GetCrashTime();
    CRASH_LOG(kZelLogInfo, "upload to remote, url = %s, file_name = %s", url.c_str(), name.c_str());
    {
      MutexLock lock(&pending_mutex_);
      ++pending_uploads_;
    }
    std::weak_ptr<TarzoCrashSdkImpl> weak = weak_from_this();
    uploader_->UploadAsync(url, name, path, [weak, name, path, crash_time](int32_t code, const std::string&) {
      TarzoCrashCaptureImpl::ReportUploadResult(name, crash_time, code == 200);
      if (code == 200) unlink(path.c_str());
      if (auto core = weak.lock()) {
        MutexLock lock(&core->pending_mutex_);
        --core->pending_uploads_;
        core->pending_cv_.NotifyAll();
      }
    });
  }
  closedir(dir);
}

bool TarzoCrashSdkImpl::WaitPendingUploads(int64_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  MutexLock lock(&pending_mutex_);
  while (pending_uploads_ != 0) {
    if (!pending_cv_.WaitUntil(&lock, deadline) && pending_uploads_ != 0) return false;
  }
  return true;
}

void TarzoCrashSdkImpl::UploadLastCrashLog() {
  if (!last_crash_.IsValid()) {
    CRASH_LOG(kZelLogInfo, "want upload log but last crash is invalid so ignore");
    return;
  }
  const long long t = strtoll(last_crash_.crashTime.c_str(), nullptr, 10);
  if (t <= 0) {
    CRASH_LOG(kZelLogInfo, "want upload log but last crash time(%lld) <= 0 so ignore", t);
    return;
  }
  const long long launch = strtoll(last_crash_.launchTime.c_str(), nullptr, 10);
  const long long start = launch >= 1 ? launch - 1800 : t - 86400 - 1800;
  CRASH_LOG(kZelLogInfo, "upload log from %lld to %lld", start, t);
  ZelLoggerManager::GetInstance()->UploadLogRange(start, t);
}

namespace {

std::string EscapeDescValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '|')
      out += "\\p";
    else
      out += c;
  }
  return out;
}

// Files of earlier versions hold no escapes: any other backslash stays as it was.
std::string UnescapeDescValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '\\' || value[i + 1] == 'p')) {
      out += value[i + 1] == 'p' ? '|' : '\\';
      ++i;
    } else {
      out += value[i];
    }
  }
  return out;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

bool parseCrashDescContent(TarzoCrashSdkImpl& core, const std::string& text) {
  CrashDescInfo desc;
  int count = 0;
  size_t begin = 0;
  for (size_t bar = text.find('|'); bar != std::string::npos; begin = bar + 1, bar = text.find('|', begin)) {
    const std::string value = UnescapeDescValue(text.substr(begin, bar - begin));
    const int index = count;
    if (index >= 14) return false;
    if (value.empty()) {
      CRASH_LOG(kZelLogError, "parseCrashDescContent failed: value(index=%d) is empty", index);
      return false;
    }
    int32_t number = 0;
    switch (index) {
      case 0: desc.crashModule = value; break;
      case 1:
        if (!AllDigits(value)) {
          CRASH_LOG(kZelLogError, "parseCrashDescContent failed: crashTime(%s) is invalide", value.c_str());
          return false;
        }
        desc.crashTime = value;
        break;
      case 2:
        if (!CrashParseDecimal(value, &number)) {
          CRASH_LOG(kZelLogError, "parseCrashDescContent failed: crashType(%s) is invalide", value.c_str());
          return false;
        }
        if (number >= 6) {
          CRASH_LOG(kZelLogError, "parseCrashDescContent failed: crashType(%s) is over range", value.c_str());
          return false;
        }
        desc.crashType = number;
        break;
      case 3: desc.logName = value; break;
      case 4: desc.logPath = value; break;
      case 5:
        if (value != "0" && value != "1") {
          CRASH_LOG(kZelLogError, "parseCrashDescContent failed: captureResult(%s) is invalid", value.c_str());
          return false;
        }
        desc.captureResult = value == "1" ? 1 : 0;
        break;
      case 6: desc.crashId = value; break;
      case 7:
      case 8:
      case 9: {
        static const char* const kNames[] = {"appFirstIndex", "moduleFirstIndex", "stackDeep"};
        if (!CrashParseDecimal(value, &number)) {
          CRASH_LOG(kZelLogError, "parseCrashDescContent failed: %s(%s) is invalid", kNames[index - 7], value.c_str());
          return false;
        }
        if (index == 7) desc.stackInfo.appFirstIndex = number;
        if (index == 8) desc.stackInfo.moduleFirstIndex = number;
        if (index == 9) desc.stackInfo.stackDeep = number;
        break;
      }
      case 10: desc.stackInfo.crashTag = value; break;
      case 11: desc.stackInfo.crashMsg = value; break;
      case 12: desc.stackInfo.stackId = value; break;
      default: desc.launchTime = value; break;
    }
    ++count;
  }
  // Earlier formats ended after 6, 7 or 13 values.
  if (desc.crashId.empty()) {
    desc.crashId = CrashMd5Hex(desc.logPath);
    count += 1;
  }
  if (desc.stackInfo.stackId.empty()) count += 6;
  if (desc.launchTime.empty()) count += 1;
  if (count != 14) {
    CRASH_LOG(kZelLogError, "parseCrashDescContent failed: index(%d) not macthed(%d)", count, 14);
    return false;
  }
  core.mutable_last_crash() = desc;
  CRASH_LOG(kZelLogInfo, "parseCrashDescContent end");
  return true;
}

void parseCrashDescInfo(TarzoCrashSdkImpl& core, const CrashInitParam& param) {
  auto file = TarzoCrashLogFile::Create(param.crashDir);
  const std::string path = param.crashDir + file->GetSeparator() + ".crash_desc_info";
  std::string text;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  CRASH_LOG(kZelLogInfo, "parseCrashDescInfo{%s}", text.c_str());
  if (text.empty()) return;
  parseCrashDescContent(core, text);
  unlink(path.c_str());
}

std::string CrashDescText(const CrashDescInfo& d) {
  const StackInfo& s = d.stackInfo;
  const std::string values[] = {d.crashModule,
                                d.crashTime,
                                std::to_string(d.crashType),
                                d.logName,
                                d.logPath,
                                std::to_string(d.captureResult),
                                d.crashId,
                                std::to_string(s.appFirstIndex),
                                std::to_string(s.moduleFirstIndex),
                                std::to_string(s.stackDeep),
                                s.crashTag,
                                s.crashMsg,
                                s.stackId,
                                d.launchTime};
  std::string text;
  for (const auto& v : values) text += EscapeDescValue(v) + "|";
  return text;
}

CrashDescInfo saveCrashDescInfo(TarzoCrashSdkImpl& core, const std::string& module_keyword,
                                const StackInfo& stack_info, int32_t crash_type, int32_t capture_failed,
                                const std::shared_ptr<TarzoCrashLogFile>& file) {
  CrashDescInfo desc;
  if (module_keyword.empty()) {
    CRASH_LOG(kZelLogInfo, "saveCrashDescInfo failed: crashModule is empty");
    return desc;
  }
  desc.crashModule = module_keyword;
  desc.crashType = crash_type;
  desc.captureResult = capture_failed;
  if (file) {
    desc.crashTime = std::to_string(file->GetCrashTime());
    desc.logName = file->GetName();
    desc.logPath = file->GetFullPath();
  }
  desc.launchTime = std::to_string(GetLaunchTimeValue(core.GetLaunchTime()));
  desc.crashId = CrashMd5Hex(core.GetSDKInfo()[CrashVersionInfo::kUuid] + desc.logPath);
  desc.stackInfo = stack_info;
  const std::string text = CrashDescText(desc);
  CRASH_LOG(kZelLogInfo, "saveCrashDescInfo{%s}", text.c_str());
  if (FILE* f = fopen((core.GetInitParam().crashDir + "/.crash_desc_info").c_str(), "w")) {
    fputs((text + "\n").c_str(), f);
    fclose(f);
  }
  return desc;
}
