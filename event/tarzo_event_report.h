// Event reports: the statistics channel behind one Java event reporter object, and the
// process-wide registry that numbers them, finds them by id and destroys released ones on a
// worker of its own. Components that hold only a report id report through TarzoPylonReporter,
// which looks the report up at every call, so a released report is simply not found.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/thread/mutex.h"

class StatManager;

// The configuration of a Java event reporter; the texts (null when the field is) are valid only
// during the call that hands it over, and no report keeps them.
struct TarzoEventReportConfig {
  const char* clientId = nullptr;
  const char* terminalType = nullptr;
  const char* deviceModel = nullptr;
  int32_t businessType = 0;
  bool useExternalAuth = false;
  const char* endPoint = nullptr;
  const char* projectName = nullptr;
  const char* logStore = nullptr;
  const char* accessKey = nullptr;
  const char* secretKey = nullptr;
  const char* securityToken = nullptr;
  const char* expireTime = nullptr;
  const char* sdkVersion = nullptr;
};

class TarzoEventReportListener;

// Pair text: pairs separated by " *||* ", key and value by the first " * ". A piece without the
// separator or with an empty key is skipped, and so is the last piece when its value is empty;
// a repeated key keeps its last value.
std::map<std::string, std::string> ParseEventPairText(const std::string& text);

class TarzoEventReport {
 public:
  // Result codes of the report operations.
  enum : int32_t { kOk = 0, kBadArgument = -1, kReleased = -3 };

  explicit TarzoEventReport(int64_t id);
  virtual ~TarzoEventReport();
  TarzoEventReport(const TarzoEventReport&) = delete;
  TarzoEventReport& operator=(const TarzoEventReport&) = delete;

  // Creates the statistics manager once the cache path is known.
  virtual void Init();
  virtual int64_t GetId() const { return id_; }
  // Adds the pairs of a pair text; a key already present keeps its value.
  virtual int32_t SetPublicParams(const char* text);
  // Sets one parameter, replacing an old value.
  virtual int32_t UpdatePublicParam(const char* key, const char* value);
  // Keeps nothing.
  virtual void SetListener(TarzoEventReportListener* listener);
  // An event whose text is a pair text.
  virtual int32_t SendEvent(int32_t event_id, const char* text, bool flush);
  // An event whose printf-formatted text is taken unchanged.
  virtual int32_t SendEventFormat(int32_t event_id, bool flush, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  virtual int32_t ResetAccessTokenInfo(const char* access_key, const char* secret_key, const char* security_token,
                                       const char* expire_time);
  // Stores the path, then Init.
  virtual void SetCachePath(const std::string& path);

  // Destroys the statistics manager (waiting for its thread) and refuses every later
  // operation; the registry's worker calls it.
  void Release();
  bool released() const { return released_.load(); }

  // What the report holds, for the natives' and tests' checks.
  std::map<std::string, std::string> PublicParams();
  size_t PendingCount();

 protected:
  // The statistics manager Init creates: a StatManagerProxy.
  virtual std::unique_ptr<StatManager> MakeStatManager();

 private:
  struct Pending {
    int32_t event_id;
    std::string text;
    bool parse_pairs;
    bool flush;
  };

  void Dispatch(Pending event) PXNE_REQUIRES(mutex_);
  void SendOne(const Pending& event) PXNE_REQUIRES(mutex_);
  void PushPublicParams();
  std::string TagValue(const std::string& name);

  const int64_t id_;
  // Recursive: the operations that change the parameters hold it and push them
  // (PushPublicParams), which takes it again.
  RecursiveMutex mutex_;
  std::unique_ptr<StatManager> manager_ PXNE_GUARDED_BY(mutex_);
  std::string cache_path_ PXNE_GUARDED_BY(mutex_);
  Mutex param_mutex_;
  std::map<std::string, std::string> params_ PXNE_GUARDED_BY(param_mutex_);
  Mutex pending_mutex_;
  std::deque<Pending> pending_ PXNE_GUARDED_BY(pending_mutex_);
  std::atomic<bool> released_{false};
};

class TarzoEventReportManager {
 public:
  static constexpr size_t kDefaultPendingLimit = 1000;

  static TarzoEventReportManager* GetInstance();

  // A new report with the next id, handed the manager's cache path.
  std::shared_ptr<TarzoEventReport> CreateEventReport(const TarzoEventReportConfig& config);
  // The report with that id, or null; the caller shares ownership, so a report the worker
  // destroys meanwhile only refuses the caller's operations.
  std::shared_ptr<TarzoEventReport> GetEventReportById(int64_t id);
  // Stores the path and gives it to every report.
  void SetCachePath(const std::string& path);
  std::string GetCachePath();
  // Takes the report out of the table and has the worker destroy it; null or an unknown report
  // does nothing.
  void ReleaseEventReport(const std::shared_ptr<TarzoEventReport>& report);

  // Events a report keeps while it has no statistics manager; beyond the limit the newest are
  // dropped (a setting, kDefaultPendingLimit at start).
  static void SetPendingEventLimit(size_t limit);
  static size_t PendingEventLimit();
  // Makes the reports CreateEventReport hands out, from their id (a plain TarzoEventReport
  // when empty): for stand-ins in tests.
  using ReportFactory = std::function<std::shared_ptr<TarzoEventReport>(int64_t id)>;
  static void SetEventReportFactory(ReportFactory factory);

 private:
  TarzoEventReportManager();
  ~TarzoEventReportManager() = default;
  void WorkerLoop();

  std::atomic<int64_t> next_id_{0};
  Mutex mutex_;
  std::map<int64_t, std::shared_ptr<TarzoEventReport>> reports_ PXNE_GUARDED_BY(mutex_);
  std::string cache_path_ PXNE_GUARDED_BY(mutex_);
  Mutex queue_mutex_;
  CondVar queue_cv_;
  std::list<std::shared_ptr<TarzoEventReport>> destroy_queue_ PXNE_GUARDED_BY(queue_mutex_);
  std::atomic<bool> running_{true};
  std::thread worker_;
};

class TarzoPylonReporter {
 public:
  // A reporter bound to the id, owned by the caller.
  static TarzoPylonReporter* Create(int64_t report_id) { return new TarzoPylonReporter(report_id); }
  explicit TarzoPylonReporter(int64_t report_id) : report_id_(report_id) {}
  virtual ~TarzoPylonReporter() { report_id_ = -1; }
  // Formats the text (at most 4095 characters) and sends it through the bound report; 0
  // always. A negative id or one without a report is logged and sends nothing.
  virtual int32_t Report(int32_t event_id, bool flush, const char* format, ...) __attribute__((format(printf, 4, 5)));

  // Sends text as the event through the report with that id: -1 for a negative id; 0
  // otherwise, also when no report has the id (nothing is sent then).
  static int32_t ReportById(int64_t report_id, int32_t event_id, const std::string& text, bool flush);

 private:
  int64_t report_id_;
};
