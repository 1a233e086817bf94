/*
 * Collects events and public parameters per report and passes them to a statistics manager, which
 * exists only once a cache path is known. Until then events wait in a bounded queue, and Init
 * sends them in order. The registry hands out reports by id, gives them the shared cache path and
 * leaves their shutdown to one worker thread. TarzoPylonReporter reaches a report only through its
 * id. A report's main mutex covers the manager, while separate mutexes cover parameters and
 * waiting events, so statistics threads can read tags while the main one is held.
 */
#include "event/tarzo_event_report.h"

#include <android/log.h>
#include <stdarg.h>
#include <stdio.h>

#include <vector>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "logger/region/region_env_config.h"
#include "stat/manager/stat_manager_proxy.h"
#include "stat/stat_manager.h"

namespace {

constexpr char kPairSeparator[] = " *||* ";
constexpr char kKeySeparator[] = " * ";

Mutex g_settings_mutex;
size_t g_pending_limit PXNE_GUARDED_BY(g_settings_mutex) = TarzoEventReportManager::kDefaultPendingLimit;
TarzoEventReportManager::ReportFactory* g_factory PXNE_GUARDED_BY(g_settings_mutex) = nullptr;

}  // namespace

// Splits the text at " *||* " and each piece at its first " * ", so "a * 1 *||* b * 2" gives a=1
// and b=2, and a value may itself contain " * ". A key that appears twice keeps its last value.
std::map<std::string, std::string> ParseEventPairText(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(kPairSeparator, start);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + sizeof(kPairSeparator) - 1;
  }
  std::map<std::string, std::string> pairs;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const size_t at = pieces[i].find(kKeySeparator);
    // Pieces without a separator or with an empty key are skipped without an error.
    if (at == std::string::npos || at == 0) continue;
    std::string value = pieces[i].substr(at + sizeof(kKeySeparator) - 1);
    // An empty value is dropped only in the last piece; earlier pieces keep their key with an
    // empty value.
    if (i + 1 == pieces.size() && value.empty()) continue;
    pairs[pieces[i].substr(0, at)] = std::move(value);
  }
  return pairs;
}

TarzoEventReport::TarzoEventReport(int64_t id) : id_(id) {}

TarzoEventReport::~TarzoEventReport() { Release(); }

void TarzoEventReport::Release() {
  std::unique_ptr<StatManager> manager;
  {
    RecursiveMutexLock lock(&mutex_);
    if (released_.load()) return;
    manager = std::move(manager_);
    // Destroying the manager waits for its threads, which may be asking the tag getter.
    manager.reset();
    // Set while the mutex is still held, so a sender that was waiting for it finds the flag at its
    // second check and does not touch the missing manager.
    released_.store(true);
  }
  MutexLock pending_lock(&pending_mutex_);
  // Events that never reached a manager are discarded here.
  pending_.clear();
}

void TarzoEventReport::Init() {
  if (released_.load()) return;
  RecursiveMutexLock lock(&mutex_);
  // The manager is built once. A path set later is stored but does not change the running manager.
  if (released_.load() || manager_ || cache_path_.empty()) return;
  const RegionLogStoreRow row = RegionEnvConfig::GetInstance()->GetLogServiceEnv().rows[1];
  StatConfig config;
  config.businessType = "Clipra";
  config.kvrLogStore = "clipra";
  // The region's entry for "Clipra" replaces endpoint, project and logstore.
  config.kvrEndPoint = row.endpoint;
  config.kvrProject = row.project;
  config.cachePath = cache_path_;
  config.argsKey = "";
  config.minPriority = 0;
  config.ntpTimeOffset = 0;
  config.enableLog = false;
  config.useKvrTagsSendPublicParam = false;
  config.useHttpsProtocol = true;
  config.enableStsTokenApi = true;
  config.autoInsertEventId = true;
  config.saveRecordWhenLeave = true;
  manager_ = MakeStatManager();
  manager_->Init(config);
  // Capturing this is valid because Release destroys the manager, and waits for its threads,
  // before the report goes away.
  manager_->SetCustomParamGetter([this](const std::string& name) { return TagValue(name); });
  manager_->SetPublicParamKeyName(0, "e");
  manager_->SetPublicParamKeyName(1, "t");
  // Locks mutex_ again on the same thread, which is why that mutex is recursive.
  PushPublicParams();
  // Events that waited for the manager leave now, in their order.
  std::deque<Pending> waiting;
  {
    MutexLock pending_lock(&pending_mutex_);
    // Taking the whole queue at once lets SendOne run without holding pending_mutex_.
    waiting.swap(pending_);
  }
  for (const Pending& event : waiting) SendOne(event);
}

// Only the parameter mutex: the statistics threads ask while the report may hold its main
// mutex waiting for them (Release).
std::string TarzoEventReport::TagValue(const std::string& name) {
  if (released_.load()) return std::string();
  MutexLock lock(&param_mutex_);
  auto it = params_.find(name);
  return it == params_.end() ? std::string() : it->second;
}

void TarzoEventReport::PushPublicParams() {
  if (released_.load()) return;
  RecursiveMutexLock lock(&mutex_);
  std::vector<StatTag> tags;
  {
    MutexLock param_lock(&param_mutex_);
    if (!manager_ || params_.empty()) return;
    // Only the names are registered. The manager asks TagValue for the values, so changing the
    // value of a known name needs no new push.
    for (const auto& entry : params_) tags.push_back({entry.first, 0});
  }
  manager_->SetPublicParamKeys({}, tags);
}

int32_t TarzoEventReport::SetPublicParams(const char* text) {
  if (released_.load()) return kReleased;
  RecursiveMutexLock lock(&mutex_);
  if (released_.load()) return kReleased;
  if (!text || !*text) return kBadArgument;
  const std::map<std::string, std::string> pairs = ParseEventPairText(text);
  if (!pairs.empty()) {
    {
      MutexLock param_lock(&param_mutex_);
      // insert leaves existing names alone: after "uid * 1", a later "uid * 2" still reads 1.
      // UpdatePublicParam is the way to overwrite.
      for (const auto& entry : pairs) params_.insert(entry);
    }
    PushPublicParams();
  }
  return kOk;
}

int32_t TarzoEventReport::UpdatePublicParam(const char* key, const char* value) {
  if (released_.load()) return kReleased;
  RecursiveMutexLock lock(&mutex_);
  if (released_.load()) return kReleased;
  if (!key || !*key || !value || !*value) return kBadArgument;
  bool added = false;
  {
    MutexLock param_lock(&param_mutex_);
    // second is true only for a new name, the one case in which the manager's list of names
    // changes.
    added = params_.insert_or_assign(key, value).second;
  }
  if (added) PushPublicParams();
  return kOk;
}

void TarzoEventReport::SetListener(TarzoEventReportListener*) {}

int32_t TarzoEventReport::SendEvent(int32_t event_id, const char* text, bool flush) {
  if (released_.load()) return kReleased;
  RecursiveMutexLock lock(&mutex_);
  // Checked again under the lock because Release may have finished while this call was waiting for
  // it.
  if (released_.load()) return kReleased;
  if (!text) return kBadArgument;
  Dispatch({event_id, text, true, flush});
  return kOk;
}

int32_t TarzoEventReport::SendEventFormat(int32_t event_id, bool flush, const char* format, ...) {
  if (released_.load()) return kReleased;
  RecursiveMutexLock lock(&mutex_);
  if (released_.load()) return kReleased;
  if (!format) return kBadArgument;
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int needed = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (needed < 0) return kBadArgument;
  std::string text;
  // vsnprintf returns the full length without the terminator, so 255 characters still fit, while
  // 256 take the second path with a 257-byte buffer.
  if (static_cast<size_t>(needed) < sizeof(buffer)) {
    text.assign(buffer, static_cast<size_t>(needed));
  } else {
    std::vector<char> longer(static_cast<size_t>(needed) + 1);
    // The first vsnprintf used up the argument list, so it has to be started again for the second
    // pass.
    va_start(args, format);
    vsnprintf(longer.data(), longer.size(), format, args);
    va_end(args);
    text.assign(longer.data(), static_cast<size_t>(needed));
  }
  // parse_pairs is false here: formatted text goes out as it is, even if it contains the
  // separators.
  Dispatch({event_id, std::move(text), false, flush});
  return kOk;
}

int32_t TarzoEventReport::ResetAccessTokenInfo(const char*, const char*, const char*, const char*) { return kOk; }

void TarzoEventReport::SetCachePath(const std::string& path) {
  {
    RecursiveMutexLock lock(&mutex_);
    cache_path_ = path;
  }
  Init();
}

// Under the main mutex. Events that waited go first, so the manager sees them in arrival order.
void TarzoEventReport::Dispatch(Pending event) {
  if (manager_) {
    std::deque<Pending> waiting;
    {
      MutexLock pending_lock(&pending_mutex_);
      waiting.swap(pending_);
    }
    for (const Pending& earlier : waiting) SendOne(earlier);
    SendOne(event);
    return;
  }
  const size_t limit = TarzoEventReportManager::PendingEventLimit();
  MutexLock pending_lock(&pending_mutex_);
  // When the queue is full the newest event is dropped and the older ones stay. With a limit of 2,
  // the third event is logged and lost, yet the sender still gets kOk.
  if (pending_.size() >= limit) {
    __android_log_print(ANDROID_LOG_WARN, "pylon", "TarzoEventReport pending events full, event %d dropped",
                        event.event_id);
    return;
  }
  pending_.push_back(std::move(event));
}

// Needs a live manager_, so it is called only from Init and Dispatch, under the main mutex. Pairs
// are joined in key order, so "b * 2 *||* a * 1" becomes "a=1&b=2". Empty text sends the event
// without "args".
void TarzoEventReport::SendOne(const Pending& event) {
  std::string value;
  if (event.parse_pairs) {
    for (const auto& [key, pair_value] : ParseEventPairText(event.text)) {
      if (!value.empty()) value += "&";
      value += key + "=" + pair_value;
    }
  } else {
    value = event.text;
  }
  std::map<std::string, std::string> params;
  if (!value.empty()) params["args"] = value;
  std::string log_id;
  manager_->Stat(event.event_id, params, kStatPriorityHigh, {}, {}, &log_id);
}

std::unique_ptr<StatManager> TarzoEventReport::MakeStatManager() { return std::make_unique<StatManagerProxy>(); }

std::map<std::string, std::string> TarzoEventReport::PublicParams() {
  MutexLock lock(&param_mutex_);
  return params_;
}

size_t TarzoEventReport::PendingCount() {
  MutexLock lock(&pending_mutex_);
  return pending_.size();
}

TarzoEventReportManager* TarzoEventReportManager::GetInstance() {
  // Never deleted, so the worker thread and the registry stay usable until the process ends.
  static auto* instance = new TarzoEventReportManager();
  return instance;
}

TarzoEventReportManager::TarzoEventReportManager() : worker_([this] { WorkerLoop(); }) {}

void TarzoEventReportManager::WorkerLoop() {
  while (running_.load()) {
    std::shared_ptr<TarzoEventReport> report;
    {
      MutexLock lock(&queue_mutex_);
      if (!running_.load()) return;
      if (!destroy_queue_.empty()) {
        report = std::move(destroy_queue_.front());
        destroy_queue_.pop_front();
      } else {
        // The wait can end with the queue still empty; report is then null and the loop simply
        // goes round again.
        queue_cv_.Wait(&lock);
      }
    }
    // Callers that still share the report find it released.
    if (report) report->Release();
    report.reset();
    // Each pass handles one report and then pauses, so five queued reports take at least 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::shared_ptr<TarzoEventReport> TarzoEventReportManager::CreateEventReport(const TarzoEventReportConfig&) {
  const int64_t id = next_id_.fetch_add(1);
  std::shared_ptr<TarzoEventReport> report;
  {
    MutexLock lock(&g_settings_mutex);
    // Runs under g_settings_mutex, so a factory must not create reports or change these settings
    // itself.
    if (g_factory) report = (*g_factory)(id);
  }
  // A factory result that is null or carries another id is replaced, since the registry looks
  // reports up by this id.
  if (!report || report->GetId() != id) report = std::make_shared<TarzoEventReport>(id);
  report->SetCachePath(GetCachePath());
  MutexLock lock(&mutex_);
  reports_[report->GetId()] = report;
  __android_log_print(ANDROID_LOG_INFO, "pylon", "TarzoEventReportManager::CreateEventReport %ld",
                      static_cast<long>(reinterpret_cast<intptr_t>(report.get())));
  return report;
}

std::shared_ptr<TarzoEventReport> TarzoEventReportManager::GetEventReportById(int64_t id) {
  MutexLock lock(&mutex_);
  auto it = reports_.find(id);
  return it == reports_.end() ? nullptr : it->second;
}

void TarzoEventReportManager::SetCachePath(const std::string& path) {
  MutexLock lock(&mutex_);
  cache_path_ = path;
  // Each report may start its manager and send waiting events while the registry mutex is held.
  // The lock order is registry first, then report, so code holding a report's mutex must not call
  // back into the registry.
  for (auto& entry : reports_) entry.second->SetCachePath(path);
}

std::string TarzoEventReportManager::GetCachePath() {
  MutexLock lock(&mutex_);
  return cache_path_;
}

void TarzoEventReportManager::ReleaseEventReport(const std::shared_ptr<TarzoEventReport>& report) {
  if (!report) return;
  std::shared_ptr<TarzoEventReport> removed;
  {
    MutexLock lock(&mutex_);
    auto it = reports_.find(report->GetId());
    // Comparing the pointer as well as the id keeps a different report under the same id
    // registered. A second release finds nothing and returns, so a report is queued only once.
    if (it != reports_.end() && it->second == report) {
      removed = std::move(it->second);
      reports_.erase(it);
    }
  }
  if (!removed) return;
  __android_log_print(ANDROID_LOG_INFO, "pylon", "TarzoEventReportManager::ReleaseEventReport %ld",
                      static_cast<long>(reinterpret_cast<intptr_t>(removed.get())));
  MutexLock lock(&queue_mutex_);
  destroy_queue_.push_back(std::move(removed));
  queue_cv_.NotifyAll();
}

void TarzoEventReportManager::SetPendingEventLimit(size_t limit) {
  MutexLock lock(&g_settings_mutex);
  // Applies to events that arrive later; a queue already longer than the new limit is not
  // shortened.
  g_pending_limit = limit;
}

size_t TarzoEventReportManager::PendingEventLimit() {
  MutexLock lock(&g_settings_mutex);
  return g_pending_limit;
}

void TarzoEventReportManager::SetEventReportFactory(ReportFactory factory) {
  MutexLock lock(&g_settings_mutex);
  // Factories are called under this same mutex, so none can be running when it is deleted. An
  // empty factory brings back plain reports.
  delete g_factory;
  g_factory = factory ? new ReportFactory(std::move(factory)) : nullptr;
}

int32_t TarzoPylonReporter::ReportById(int64_t report_id, int32_t event_id, const std::string& text, bool flush) {
  if (report_id < 0) return -1;
  std::shared_ptr<TarzoEventReport> report = TarzoEventReportManager::GetInstance()->GetEventReportById(report_id);
  if (!report) return 0;
  // The text is passed as an argument to "%s", so percent signs in it are not read as format
  // codes. The 0 returned below also covers an unknown id and does not prove delivery.
  report->SendEventFormat(event_id, flush, "%s", text.c_str());
  return 0;
}

int32_t TarzoPylonReporter::Report(int32_t event_id, bool flush, const char* format, ...) {
  if (report_id_ < 0) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, "tarzo_pylon_reporter", 44, "TarzoPylonReporter", "Invalid reportId %li",
                 static_cast<long>(report_id_));
    return 0;
  }
  std::shared_ptr<TarzoEventReport> report = TarzoEventReportManager::GetInstance()->GetEventReportById(report_id_);
  if (!report) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, "tarzo_pylon_reporter", 39, "TarzoPylonReporter",
                 "GetEventReportById failed! reportId %li", static_cast<long>(report_id_));
    return 0;
  }
  // Text beyond 4095 characters is cut off. The zeroed buffer means that a null format sends the
  // event with empty text.
  char buffer[4096] = {0};
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
  }
  report->SendEventFormat(event_id, flush, "%s", buffer);
  return 0;
}
