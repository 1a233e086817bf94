// The interface every statistics reporter talks to, the records that travel through it and the
// process-wide registry of the manager that components without one of their own report to.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

enum StatPriority : int32_t {
  kStatPriorityLow = 0,
  kStatPriorityHigh = 1,
};

// "low" or "high"; any other value is "high" as reporters only use the two.
const char* StatPriorityName(int32_t priority);

// Event ids of the system's statistics.
enum StatEventId : int32_t {
  kStatEventHttpRequest = 20001,
  kStatEventCrashSetup = 20101,
  kStatEventCrashModuleRegister = 20102,
  kStatEventCrashModuleUnregister = 20103,
  kStatEventCrashUpload = 20107,
  kStatEventCrashSignalInstall = 20110,
  kStatEventEncoderCreate = 20201,
  kStatEventEncoderInit = 20202,
  kStatEventEncoderError = 20203,
  kStatEventDecoderCreate = 20302,
  kStatEventDecoderError = 20303,
  kStatEventStatFlow = 710101,
};

// A public parameter that travels by name: type 1 integer, 2 floating point, other text.
struct StatTag {
  std::string name;
  int32_t type = 0;
};

struct StatConfig {
  std::string uuid;
  std::string businessType;
  std::string kvrEndPoint;
  std::string kvrProject;
  std::string kvrLogStore;
  int32_t minPriority = 0;
  std::string cachePath;
  std::string argsKey = "args";
  int32_t argsFormat = 1;
  bool useKvrTagsSendPublicParam = false;
  bool useHttpsProtocol = true;
  bool enableLog = false;
  bool enableStsTokenApi = true;
  int32_t ntpTimeOffset = 0;
  bool autoInsertEventId = true;
  bool saveRecordWhenLeave = true;
};

struct StatOptions {
  int32_t countScale = 1;
  int32_t timeScale = 1;
  bool keepCrashSnapshot = false;
  int32_t strategyOption = 0;
};

// (statPriority, seq, allSent)
using StatUploadResultCallback = std::function<void(int32_t, int64_t, bool)>;
using StatTextParamGetter = std::function<std::string(const std::string&)>;
using StatIntParamGetter = std::function<int32_t(const std::string&)>;
using StatDoubleParamGetter = std::function<double(const std::string&)>;

// Every operation has a harmless default so that a manager overrides only what it serves.
// Arguments are copied by the callee.
class StatManager {
 public:
  virtual ~StatManager();

  virtual bool Init(const StatConfig& config);
  // The record's sequence number, 0 when no record was made; out_log_id (may be null) gets the
  // record's "stat_log_id".
  virtual int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
                       const std::vector<int32_t>& public_param_keys, const std::vector<StatTag>& tags,
                       std::string* out_log_id);
  virtual void StatAggregated(int32_t event_id, const std::map<std::string, std::string>& dimensions,
                              const std::map<std::string, double>& metrics, int32_t priority, int32_t interval_ms,
                              int32_t max_count);
  virtual void SetPublicParamKeys(const std::vector<int32_t>& keys, const std::vector<StatTag>& tags);
  // A cycle id, -1 when refused.
  virtual int32_t StartCycleStat(int32_t event_id, int32_t cycle_ms, int32_t sample_ms,
                                 const std::vector<int32_t>& public_param_keys,
                                 const std::vector<int32_t>& sampled_params, const std::vector<StatTag>& tags,
                                 const std::vector<StatTag>& sampled_tags, int32_t priority);
  virtual void StopCycleStat(int32_t cycle_id);
  virtual void SetUploadResultCallback(const StatUploadResultCallback& callback);
  virtual void SetPublicParamKeyName(int32_t index, const std::string& name);
  virtual void SetCustomParamGetter(const StatTextParamGetter& getter);
  virtual void SetCustomIntParamGetter(const StatIntParamGetter& getter);
  virtual void SetCustomDoubleParamGetter(const StatDoubleParamGetter& getter);
  virtual void PresetStsToken(const std::string& access_key_id, const std::string& access_key_secret,
                              const std::string& security_token, int64_t expiration);
  virtual void SetNtpTimeOffset(int32_t seconds);
  // rate: percent, 1 to 99.
  virtual void SetEventSampleRate(int32_t event_id, uint8_t rate);
  virtual const StatConfig& GetStatConfig();
  virtual std::string GetInstallUuid();
  virtual std::string GetSessionId();
  virtual bool InitWithOptions(const StatConfig& config, const StatOptions& options);
  virtual void Flush(int32_t priority);
  // Sends again what the manager keeps for retry (records of failed uploads and those still
  // cached), without waiting for a later success; its final upload report follows as usual.
  virtual void ResendStored();
};

// The registered manager, or null while none is registered. The registry does not own it.
StatManager* GetGlobalStatManager();
// Replaces any earlier manager; null empties the slot.
void SetGlobalStatManager(StatManager* manager);
bool IsStatisticsEnabled();
// Put in front of the Java class paths of the reporting side, joined with "/"; empty here.
const std::string& GetJavaClassPathPrefix();
// path alone with an empty prefix, else prefix + "/" + path.
std::string JoinJavaClassPath(const std::string& prefix, const std::string& path);
// The path joined to GetJavaClassPathPrefix.
std::string JavaClassPathWithPrefix(const std::string& path);
