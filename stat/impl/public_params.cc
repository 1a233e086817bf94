#include "stat/impl/public_params.h"

#include <android/log.h>
#include <stdio.h>

#include <algorithm>

#include "base/device/device_info.h"
#include "base/thread/mutex.h"
#include "base/time/time_util.h"
#include "sdk/jni_env.h"

namespace {

std::atomic<PublicParamSnapshotSink*> g_snapshot_sink{nullptr};

const char* const kDefaultNames[PublicParams::kCount] = {
    "event_id", "stm",       "stat_log_id", "stat_log_seq", "stat_log_prio", "sid",          "tt",
    "dm",       "os",        "osv",         "uuid",         "appid",         "appname",      "appver",
    "cpu_pro",  "cpu_info",  "gpu_info",    "opengl_ver",   "db",            "d_manu",       "d_feat",
    "cpu_usage", "mem_usage", "mem_total",  "ele_usage",    "nt",            "android_sdkv", "install_uuid",
    "stat_log_ver", "tz",    "tar_pf",      "pro_n",        "cpu_arch"};

std::string Printf(const char* fmt, double v) {
  char buf[64];
  snprintf(buf, sizeof(buf), fmt, v);
  return buf;
}

Mutex g_session_mutex;
std::atomic<std::string*> g_session_id{nullptr};

}  // namespace

void SetPublicParamSnapshotSink(PublicParamSnapshotSink* sink) { g_snapshot_sink.store(sink); }

PublicParams::PublicParams(std::shared_ptr<TaskRunner>, const std::string& business_type,
                           const std::string& cache_path)
    : business_type_(business_type), cache_path_(cache_path) {
  FillKeyTable();
  files_ = AcquireDataFiles(business_type, cache_path);
}

PublicParams::~PublicParams() {
  ReleaseDataFiles(business_type_, cache_path_);
}

void PublicParams::FillKeyTable() {
  if (key_table_filled_.load()) return;
  MutexLock lock(&key_table_mutex_);
  if (key_table_filled_.load()) return;
  for (int32_t i = 0; i < kCount; ++i) default_names_[i] = kDefaultNames[i];
  dynamic_ = {21, 22, 23, 24, 25};
  key_table_filled_.store(true);
}

std::string PublicParams::ProcessSessionId() {
  if (std::string* id = g_session_id.load()) return *id;
  MutexLock lock(&g_session_mutex);
  if (std::string* id = g_session_id.load()) return *id;
  auto* id = new std::string(DeviceInfo::RandomUuidNoDashes());
  g_session_id.store(id);
  __android_log_print(ANDROID_LOG_INFO, "zel_stat", "zel_stat generate process sessionId: %s", id->c_str());
  return *id;
}

std::string PublicParams::GetKeyName(int32_t index) {
  {
    MutexLock lock(&mutex_);
    auto it = custom_names_.find(index);
    if (it != custom_names_.end() && !it->second.empty()) return it->second;
  }
  auto it = default_names_.find(index);
  return it == default_names_.end() ? std::string() : it->second;
}

std::string PublicParams::Identity() {
  if (!files_.identity) return std::string();
  std::string uuid = files_.identity->GetUuid();
  if (uuid.empty()) uuid = files_.identity->SetUuidIfEmpty(DeviceInfo::RandomUuidNoDashes());
  return uuid;
}

std::string PublicParams::GetValue(int32_t index, int32_t priority) {
  int32_t ntp;
  {
    MutexLock lock(&mutex_);
    auto it = preset_values_.find(index);
    if (it != preset_values_.end() && !it->second.empty()) return it->second;
    ntp = ntp_offset_sec_;
  }
  switch (index) {
    case 0: return "unknown";
    case 1: return std::to_string(static_cast<int64_t>(TimeUtil::NowMs(0)) + static_cast<int64_t>(ntp) * 1000);
    case 2: return DeviceInfo::RandomUuidNoDashes();
    case 3:
      if ((priority == 0 || priority == 1) && files_.sequence) {
        return std::to_string(files_.sequence->NextSequence(priority));
      }
      return "0";
    case 4: return std::to_string(priority);
    case 5: return ProcessSessionId();
    case 6: return DeviceInfo::GetScreenLayout();
    case 7: return DeviceInfo::GetModel();
    case 8: return "android";
    case 9: return DeviceInfo::GetOsVersion();
    case 10: return Identity();
    case 11: return DeviceInfo::GetPackageName();
    case 12: return DeviceInfo::GetAppLabel();
    case 13: return DeviceInfo::GetAppVersionName();
    case 14: return DeviceInfo::GetCpuCount();
    case 15: return DeviceInfo::GetBoardPlatform();
    case 16: return std::string();
    case 17: return DeviceInfo::GetGlEsVersion();
    case 18: return DeviceInfo::GetBrand();
    case 19: return DeviceInfo::GetManufacturer();
    case 20: return "unknown";
    case 21: return std::string();
    case 22: return Printf("%f", static_cast<float>(DeviceInfo::GetProcessPss()) / 1024.0f);
    case 23: return Printf("%f", static_cast<float>(DeviceInfo::GetTotalMemory()) / 1024.0f);
    case 24: return Printf("%f", DeviceInfo::GetBatteryLevel());
    case 25: return NetworkObserver::GetNetworkType();
    case 26: return DeviceInfo::GetSystemInfo(1);
    case 27: return Identity();
    case 28: return "1.6.3";
    case 29: return std::to_string(static_cast<int>(static_cast<int8_t>(TimeUtil::TimeZoneHours())));
    case 30: return "android";
    case 31: return DeviceInfo::GetProcessName();
    case 32: return "aarch64";
    default: return "unknown";
  }
}

std::string PublicParams::GetPublicParamValue(int32_t index, int32_t priority) {
  std::string value = GetValue(index, priority);
  if (snapshot_enabled_.load()) {
    if (PublicParamSnapshotSink* sink = g_snapshot_sink.load()) sink->SetValue(index, GetKeyName(index), value);
  }
  return value;
}

void PublicParams::SetPresetValue(int32_t index, const std::string& value) {
  MutexLock lock(&mutex_);
  preset_values_[index] = value;
}

void PublicParams::SetKeyName(int32_t index, const std::string& name) {
  MutexLock lock(&mutex_);
  custom_names_[index] = name;
}

void PublicParams::SetNtpOffset(int32_t seconds) {
  MutexLock lock(&mutex_);
  ntp_offset_sec_ = seconds;
}

void PublicParams::SetSnapshotEnabled(bool enabled) { snapshot_enabled_.store(enabled); }
void PublicParams::SetTextGetter(const StatTextParamGetter& getter) { text_getter_ = getter; }
void PublicParams::SetIntGetter(const StatIntParamGetter& getter) { int_getter_ = getter; }
void PublicParams::SetDoubleGetter(const StatDoubleParamGetter& getter) { double_getter_ = getter; }

std::string PublicParams::GetTagValue(const StatTag& tag, const std::string& default_text) {
  std::string value;
  if (tag.type == 2) {
    value = Printf("%f", double_getter_ ? double_getter_(tag.name) : 0.0);
  } else if (tag.type == 1) {
    value = std::to_string(int_getter_ ? int_getter_(tag.name) : 0);
  } else {
    value = text_getter_ ? text_getter_(tag.name) : default_text;
  }
  if (value.empty()) value = default_text;
  if (snapshot_enabled_.load()) {
    if (PublicParamSnapshotSink* sink = g_snapshot_sink.load()) sink->SetTagValue(tag.name, value);
  }
  return value;
}

int32_t PublicParams::GetIntTagValue(const StatTag& tag, int32_t default_value) {
  return int_getter_ ? int_getter_(tag.name) : default_value;
}

double PublicParams::GetDoubleTagValue(const StatTag& tag, double default_value) {
  return double_getter_ ? double_getter_(tag.name) : default_value;
}

bool PublicParams::IsDynamic(int32_t index) {
  return std::find(dynamic_.begin(), dynamic_.end(), index) != dynamic_.end();
}

std::vector<int32_t> PublicParams::DynamicSubset(const std::vector<int32_t>& indexes) {
  std::vector<int32_t> out;
  for (int32_t i : indexes)
    if (IsDynamic(i)) out.push_back(i);
  return out;
}

bool PublicParams::IsNumericPublicParam(int32_t index) { return index == 21 || index == 22 || index == 24; }

AndroidPublicParams::AndroidPublicParams(std::shared_ptr<TaskRunner> runner, const std::string& business_type,
                                         const std::string& cache_path)
    : PublicParams(std::move(runner), business_type, cache_path),
      class_path_(JavaClassPathWithPrefix("com/vantor/zel_stat/ParamGetter")) {}

std::string AndroidPublicParams::GetValue(int32_t index, int32_t priority) {
  if (index == kDeviceFeature || index == kCpuUsage) {
    std::string host = HostValue(index);
    if (!host.empty()) return host;
  }
  return PublicParams::GetValue(index, priority);
}

std::string AndroidPublicParams::HostValue(int32_t index) {
  ScopedJniEnv env;
  JNIEnv* e = env.GetEnv();
  if (!e) return std::string();
  jclass cls = env.FindClass(class_path_.c_str());
  if (e->ExceptionCheck()) e->ExceptionClear();
  if (!cls) return std::string();
  // Resolved once per process; the class stays loaded with its loader.
  static std::atomic<jmethodID> method{nullptr};
  jmethodID m = method.load();
  if (!m) {
    m = e->GetStaticMethodID(cls, "getParamValue", "(I)Ljava/lang/String;");
    if (e->ExceptionCheck()) e->ExceptionClear();
    method.store(m);
  }
  std::string out;
  if (m) {
    auto s = static_cast<jstring>(e->CallStaticObjectMethod(cls, m, static_cast<jint>(index)));
    if (e->ExceptionCheck()) {
      e->ExceptionClear();
      s = nullptr;
    }
    if (s) {
      JniStringHolder holder(s);
      out = JniStringToStdString(holder);
    }
  }
  e->DeleteLocalRef(cls);
  return out;
}
