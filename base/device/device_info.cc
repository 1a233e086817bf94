#include "base/device/device_info.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/system_properties.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "base/device/cached_text.h"
#include "base/file/file_util.h"
#include "base/thread/mutex.h"
#include "sdk/jni_env.h"

namespace {

// ---- JNI identifiers, looked up once and kept for the process ----

Mutex g_ids_mutex;
std::map<std::string, jclass>* g_classes = nullptr;
std::map<std::string, void*>* g_members = nullptr;

// A global reference to the class; app_loader: through the application's class loader first.
jclass Class(JNIEnv* env, const char* name, bool app_loader = false) {
  {
    MutexLock lock(&g_ids_mutex);
    if (g_classes) {
      auto it = g_classes->find(name);
      if (it != g_classes->end()) return it->second;
    }
  }
  jclass local = app_loader ? JniClassLoaderFindClass(env, name) : nullptr;
  if (!local) {
    env->ExceptionClear();
    local = env->FindClass(name);
  }
  if (!local) {
    env->ExceptionClear();
    return nullptr;
  }
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  MutexLock lock(&g_ids_mutex);
  if (!g_classes) g_classes = new std::map<std::string, jclass>();
  auto inserted = g_classes->emplace(name, global);
  if (!inserted.second) env->DeleteGlobalRef(global);  // a racing lookup stored first
  return inserted.first->second;
}

enum class Kind { kMethod, kStaticMethod, kField, kStaticField };

void* Member(JNIEnv* env, const char* cls_name, jclass cls, Kind kind, const char* name, const char* sig) {
  if (!cls) return nullptr;
  std::string key = std::string(cls_name) + "|" + std::to_string(static_cast<int>(kind)) + "|" + name + "|" + sig;
  {
    MutexLock lock(&g_ids_mutex);
    if (g_members) {
      auto it = g_members->find(key);
      if (it != g_members->end()) return it->second;
    }
  }
  void* id = nullptr;
  switch (kind) {
    case Kind::kMethod: id = env->GetMethodID(cls, name, sig); break;
    case Kind::kStaticMethod: id = env->GetStaticMethodID(cls, name, sig); break;
    case Kind::kField: id = env->GetFieldID(cls, name, sig); break;
    case Kind::kStaticField: id = env->GetStaticFieldID(cls, name, sig); break;
  }
  if (!id) {
    env->ExceptionClear();
    return nullptr;
  }
  MutexLock lock(&g_ids_mutex);
  if (!g_members) g_members = new std::map<std::string, void*>();
  (*g_members)[key] = id;
  return id;
}

jmethodID Method(JNIEnv* env, const char* cls, const char* name, const char* sig) {
  return static_cast<jmethodID>(Member(env, cls, Class(env, cls), Kind::kMethod, name, sig));
}
jmethodID StaticMethod(JNIEnv* env, const char* cls, const char* name, const char* sig, bool app_loader = false) {
  return static_cast<jmethodID>(Member(env, cls, Class(env, cls, app_loader), Kind::kStaticMethod, name, sig));
}
jfieldID Field(JNIEnv* env, const char* cls, const char* name, const char* sig) {
  return static_cast<jfieldID>(Member(env, cls, Class(env, cls), Kind::kField, name, sig));
}
jfieldID StaticField(JNIEnv* env, const char* cls, const char* name, const char* sig) {
  return static_cast<jfieldID>(Member(env, cls, Class(env, cls), Kind::kStaticField, name, sig));
}

std::string ToStd(JNIEnv* env, jstring s) {
  if (!s) return std::string();
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (!chars) {
    env->ExceptionClear();
    return std::string();
  }
  std::string out = chars;
  env->ReleaseStringUTFChars(s, chars);
  return out;
}

// True (and cleared) when the last call threw.
bool Threw(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// Runs fn(env, context) in a local frame when there is a context and an environment;
// otherwise, or when fn leaves an exception behind, gives fail.
template <typename T, typename Fn>
T WithEnv(bool need_context, T fail, Fn fn) {
  jobject context = JniGlobalCache::Get(JniGlobalCache::kContext);
  if (need_context && !context) return fail;
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  if (!env) return fail;
  if (env->PushLocalFrame(32) != 0) {
    env->ExceptionClear();
    return fail;
  }
  T result = fn(env, context);
  if (Threw(env)) result = fail;
  env->PopLocalFrame(nullptr);
  return result;
}

jstring StaticString(JNIEnv* env, const char* cls, const char* name) {
  jfieldID f = StaticField(env, cls, name, "Ljava/lang/String;");
  if (!f) return nullptr;
  auto s = static_cast<jstring>(env->GetStaticObjectField(Class(env, cls), f));
  return Threw(env) ? nullptr : s;
}

jobject ActivityManager(JNIEnv* env, jobject context) {
  jmethodID get_service = Method(env, "android/content/Context", "getSystemService",
                                 "(Ljava/lang/String;)Ljava/lang/Object;");
  jstring name = StaticString(env, "android/content/Context", "ACTIVITY_SERVICE");
  if (!get_service || !name) return nullptr;
  jobject am = env->CallObjectMethod(context, get_service, name);
  return Threw(env) ? nullptr : am;
}

jobject PackageManager(JNIEnv* env, jobject context) {
  jmethodID get_pm = Method(env, "android/content/Context", "getPackageManager",
                            "()Landroid/content/pm/PackageManager;");
  if (!get_pm) return nullptr;
  jobject pm = env->CallObjectMethod(context, get_pm);
  return Threw(env) ? nullptr : pm;
}

std::string ObjectToString(JNIEnv* env, jobject obj) {
  jmethodID to_string = Method(env, "java/lang/Object", "toString", "()Ljava/lang/String;");
  if (!obj || !to_string) return std::string();
  auto s = static_cast<jstring>(env->CallObjectMethod(obj, to_string));
  return Threw(env) ? std::string() : ToStd(env, s);
}

// ---- getters behind the cached texts ----

std::string FetchPackageName() {
  return WithEnv<std::string>(true, "", [](JNIEnv* env, jobject context) -> std::string {
    jmethodID m = Method(env, "android/content/Context", "getPackageName", "()Ljava/lang/String;");
    if (!m) return "";
    auto s = static_cast<jstring>(env->CallObjectMethod(context, m));
    return Threw(env) ? "" : ToStd(env, s);
  });
}

std::string FetchVersionName() {
  const std::string package = DeviceInfo::GetPackageName();
  if (package.empty()) return "";
  return WithEnv<std::string>(true, "", [&](JNIEnv* env, jobject context) -> std::string {
    jobject pm = PackageManager(env, context);
    jmethodID get_info = Method(env, "android/content/pm/PackageManager", "getPackageInfo",
                                "(Ljava/lang/String;I)Landroid/content/pm/PackageInfo;");
    jfieldID version = Field(env, "android/content/pm/PackageInfo", "versionName", "Ljava/lang/String;");
    if (!pm || !get_info || !version) return "";
    jobject info = env->CallObjectMethod(pm, get_info, env->NewStringUTF(package.c_str()), 64);
    if (Threw(env) || !info) return "";
    return ToStd(env, static_cast<jstring>(env->GetObjectField(info, version)));
  });
}

std::string FetchAppLabel() {
  const std::string package = DeviceInfo::GetPackageName();
  if (package.empty()) return "";
  return WithEnv<std::string>(true, "", [&](JNIEnv* env, jobject context) -> std::string {
    jobject pm = PackageManager(env, context);
    jmethodID get_app = Method(env, "android/content/pm/PackageManager", "getApplicationInfo",
                               "(Ljava/lang/String;I)Landroid/content/pm/ApplicationInfo;");
    jmethodID get_label = Method(env, "android/content/pm/PackageManager", "getApplicationLabel",
                                 "(Landroid/content/pm/ApplicationInfo;)Ljava/lang/CharSequence;");
    if (!pm || !get_app || !get_label) return "";
    jobject app = env->CallObjectMethod(pm, get_app, env->NewStringUTF(package.c_str()), 0);
    if (Threw(env) || !app) return "";
    jobject label = env->CallObjectMethod(pm, get_label, app);
    if (Threw(env)) return "";
    return ObjectToString(env, label);
  });
}

std::string FetchGlEsVersion() {
  return WithEnv<std::string>(true, "", [](JNIEnv* env, jobject context) -> std::string {
    jobject am = ActivityManager(env, context);
    jmethodID get_config = Method(env, "android/app/ActivityManager", "getDeviceConfigurationInfo",
                                  "()Landroid/content/pm/ConfigurationInfo;");
    jfieldID gles = Field(env, "android/content/pm/ConfigurationInfo", "reqGlEsVersion", "I");
    if (!am || !get_config || !gles) return "";
    jobject info = env->CallObjectMethod(am, get_config);
    if (Threw(env) || !info) return "";
    char buf[16];
    snprintf(buf, sizeof(buf), "%x", static_cast<unsigned>(env->GetIntField(info, gles)));
    return buf;
  });
}

std::string ReadProcessName() {
  FILE* f = fopen("/proc/self/cmdline", "rb");
  if (!f) return "unknown";
  char buf[256] = {0};
  size_t n = fread(buf, 1, 255, f);
  fclose(f);
  buf[n] = '\0';
  std::string name = buf;  // up to the first zero byte
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string ReadUname() {
  struct utsname u;
  if (uname(&u) != 0) return "none";
  return std::string(u.sysname) + " version " + u.release + " " + u.version;
}

std::string ReadLibraryName() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&ReadLibraryName), &info) == 0 || !info.dli_fname) return "";
  std::string name = FileUtil::BaseName(info.dli_fname);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

// The process-wide values below are never destroyed: detached threads (the logger's) may still
// read them while the exit handlers run.
std::string DeviceInfo::GetLibraryName() {
  static const std::string* name = new std::string(ReadLibraryName());
  return *name;
}

std::string DeviceInfo::GetPackageName() {
  static CachedText* text = new CachedText(FetchPackageName);
  return text->Get();
}

std::string DeviceInfo::GetAppVersionName() {
  static CachedText* text = new CachedText(FetchVersionName);
  return text->Get();
}

std::string DeviceInfo::GetAppLabel() {
  static CachedText* text = new CachedText(FetchAppLabel);
  return text->Get();
}

std::string DeviceInfo::GetGlEsVersion() {
  static CachedText* text = new CachedText(FetchGlEsVersion);
  return text->Get();
}

int32_t DeviceInfo::GetProcessPss() {
  return WithEnv<int32_t>(true, 0, [](JNIEnv* env, jobject context) -> int32_t {
    jobject am = ActivityManager(env, context);
    jmethodID get_info = Method(env, "android/app/ActivityManager", "getProcessMemoryInfo",
                                "([I)[Landroid/os/Debug$MemoryInfo;");
    jmethodID total = Method(env, "android/os/Debug$MemoryInfo", "getTotalPss", "()I");
    if (!am || !get_info || !total) return 0;
    jintArray pids = env->NewIntArray(1);
    if (!pids) return 0;
    const jint pid = static_cast<jint>(getpid());
    env->SetIntArrayRegion(pids, 0, 1, &pid);
    auto infos = static_cast<jobjectArray>(env->CallObjectMethod(am, get_info, pids));
    if (Threw(env) || !infos || env->GetArrayLength(infos) < 1) return 0;
    jobject first = env->GetObjectArrayElement(infos, 0);
    if (Threw(env) || !first) return 0;
    jint pss = env->CallIntMethod(first, total);
    return Threw(env) ? 0 : pss;
  });
}

int64_t DeviceInfo::GetTotalMemory() {
  static std::atomic<int64_t> kept{0};
  int64_t v = kept.load(std::memory_order_acquire);
  if (v > 0) return v;
  v = WithEnv<int64_t>(true, 0, [](JNIEnv* env, jobject context) -> int64_t {
    jobject am = ActivityManager(env, context);
    const char* info_cls = "android/app/ActivityManager$MemoryInfo";
    jmethodID ctor = Method(env, info_cls, "<init>", "()V");
    jmethodID get = Method(env, "android/app/ActivityManager", "getMemoryInfo",
                           "(Landroid/app/ActivityManager$MemoryInfo;)V");
    jfieldID total = Field(env, info_cls, "totalMem", "J");
    if (!am || !ctor || !get || !total) return 0;
    jobject info = env->NewObject(Class(env, info_cls), ctor);
    if (Threw(env) || !info) return 0;
    env->CallVoidMethod(am, get, info);
    if (Threw(env)) return 0;
    return static_cast<int64_t>(env->GetLongField(info, total)) / 1024;
  });
  if (v > 0) kept.store(v, std::memory_order_release);
  return v > 0 ? v : 0;
}

std::string DeviceInfo::GetProcessName() {
  static const std::string* name = new std::string(ReadProcessName());
  return *name;
}

std::string DeviceInfo::GetSystemProperty(const std::string& name) {
  // Larger than any property value, zeroed so a missing one reads as "".
  char buf[125];
  memset(buf, 0, sizeof(buf));
  if (__system_property_get(name.c_str(), buf) <= 0) return std::string();
  buf[sizeof(buf) - 1] = '\0';
  return buf;
}

std::string DeviceInfo::GetModel() { return GetSystemProperty("ro.product.model"); }

std::string DeviceInfo::GetOsVersion() { return GetSystemProperty("ro.build.version.release"); }

std::string DeviceInfo::GetUnameVersion() {
  static const std::string* text = new std::string(ReadUname());
  return *text;
}

std::string DeviceInfo::GetSystemInfo(int kind) {
  switch (kind) {
    case 0: return GetSystemProperty("ro.build.version.release");
    case 1: return GetSystemProperty("ro.build.version.sdk");
    case 2: return GetSystemProperty("ro.build.fingerprint");
    case 3: return GetUnameVersion();
    case 4:
      return WithEnv<std::string>(false, "", [](JNIEnv* env, jobject) -> std::string {
        return ToStd(env, StaticString(env, "android/os/Build$VERSION", "INCREMENTAL"));
      });
    case 5: return GetSystemProperty("ro.board.platform");
    case 6: return GetSystemProperty("ro.product.brand");
    case 7: return GetSystemProperty("ro.product.manufacturer");
    default: return std::string();
  }
}

std::string DeviceInfo::GetBoardPlatform() { return GetSystemInfo(5); }

std::string DeviceInfo::GetBrand() { return GetSystemInfo(6); }

std::string DeviceInfo::GetManufacturer() { return GetSystemInfo(7); }

std::string DeviceInfo::GetCpuCount() {
  return std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
}

std::string DeviceInfo::GetScreenLayout() {
  return WithEnv<std::string>(true, "", [](JNIEnv* env, jobject context) -> std::string {
    const char* config_cls = "android/content/res/Configuration";
    jmethodID get_res = Method(env, "android/content/Context", "getResources",
                               "()Landroid/content/res/Resources;");
    jmethodID get_config = Method(env, "android/content/res/Resources", "getConfiguration",
                                  "()Landroid/content/res/Configuration;");
    jfieldID layout = Field(env, config_cls, "screenLayout", "I");
    jfieldID mask_f = StaticField(env, config_cls, "SCREENLAYOUT_SIZE_MASK", "I");
    jfieldID large_f = StaticField(env, config_cls, "SCREENLAYOUT_SIZE_LARGE", "I");
    if (!get_res || !get_config || !layout || !mask_f || !large_f) return "";
    static const jint mask = env->GetStaticIntField(Class(env, config_cls), mask_f);
    static const jint large = env->GetStaticIntField(Class(env, config_cls), large_f);
    jobject res = env->CallObjectMethod(context, get_res);
    if (Threw(env) || !res) return "";
    jobject config = env->CallObjectMethod(res, get_config);
    if (Threw(env) || !config) return "";
    return (env->GetIntField(config, layout) & mask) > large ? "pad" : "phone";
  });
}

double DeviceInfo::GetBatteryLevel() {
  return WithEnv<double>(true, 0.0, [](JNIEnv* env, jobject context) -> double {
    jmethodID filter_ctor = Method(env, "android/content/IntentFilter", "<init>", "(Ljava/lang/String;)V");
    jmethodID register_receiver =
        Method(env, "android/content/Context", "registerReceiver",
               "(Landroid/content/BroadcastReceiver;Landroid/content/IntentFilter;)Landroid/content/Intent;");
    jmethodID get_int = Method(env, "android/content/Intent", "getIntExtra", "(Ljava/lang/String;I)I");
    jstring action = StaticString(env, "android/content/Intent", "ACTION_BATTERY_CHANGED");
    jstring level_key = StaticString(env, "android/os/BatteryManager", "EXTRA_LEVEL");
    jstring scale_key = StaticString(env, "android/os/BatteryManager", "EXTRA_SCALE");
    if (!filter_ctor || !register_receiver || !get_int || !action || !level_key || !scale_key) return 0.0;
    jobject filter = env->NewObject(Class(env, "android/content/IntentFilter"), filter_ctor, action);
    if (Threw(env) || !filter) return 0.0;
    jobject intent = env->CallObjectMethod(context, register_receiver, nullptr, filter);
    if (Threw(env) || !intent) return 0.0;
    jint level = env->CallIntMethod(intent, get_int, level_key, -1);
    if (Threw(env)) return 0.0;
    jint scale = env->CallIntMethod(intent, get_int, scale_key, -1);
    if (Threw(env) || level < 1 || scale < 1) return 0.0;
    return static_cast<double>(static_cast<float>(level) * 100.0f / static_cast<float>(scale));
  });
}

std::string DeviceInfo::GetExternalFilesDir(const std::string& type) {
  return WithEnv<std::string>(true, "", [&](JNIEnv* env, jobject context) -> std::string {
    jmethodID get_dir = Method(env, "android/content/Context", "getExternalFilesDir",
                               "(Ljava/lang/String;)Ljava/io/File;");
    jmethodID abs_path = Method(env, "java/io/File", "getAbsolutePath", "()Ljava/lang/String;");
    if (!get_dir || !abs_path) return "";
    jstring jtype = type.empty() ? nullptr : env->NewStringUTF(type.c_str());
    if (!type.empty() && !jtype) return "";
    jobject file = env->CallObjectMethod(context, get_dir, jtype);
    if (Threw(env) || !file) return "";
    auto path = static_cast<jstring>(env->CallObjectMethod(file, abs_path));
    return Threw(env) ? "" : ToStd(env, path);
  });
}

std::string DeviceInfo::RandomUuidNoDashes() {
  return WithEnv<std::string>(false, "", [](JNIEnv* env, jobject) -> std::string {
    jclass uuid_cls = Class(env, "java/util/UUID", true);
    jmethodID random = StaticMethod(env, "java/util/UUID", "randomUUID", "()Ljava/util/UUID;", true);
    jmethodID to_string = Method(env, "java/util/UUID", "toString", "()Ljava/lang/String;");
    jmethodID replace = Method(env, "java/lang/String", "replace",
                               "(Ljava/lang/CharSequence;Ljava/lang/CharSequence;)Ljava/lang/String;");
    if (!uuid_cls || !random || !to_string || !replace) return "";
    jobject uuid = env->CallStaticObjectMethod(uuid_cls, random);
    if (Threw(env) || !uuid) return "";
    jobject text = env->CallObjectMethod(uuid, to_string);
    if (Threw(env) || !text) return "";
    jobject plain = env->CallObjectMethod(text, replace, env->NewStringUTF("-"), env->NewStringUTF(""));
    return Threw(env) ? "" : ToStd(env, static_cast<jstring>(plain));
  });
}

namespace {
const char kNetworkObserver[] = "com/vantor/common/zel_util/NetworkObserver";
}  // namespace

bool NetworkObserver::IsNetworkAvailable() {
  return WithEnv<bool>(true, false, [](JNIEnv* env, jobject context) -> bool {
    jmethodID m = StaticMethod(env, kNetworkObserver, "isNetworkAvailable", "(Landroid/content/Context;)Z", true);
    if (!m) return false;
    jboolean ok = env->CallStaticBooleanMethod(Class(env, kNetworkObserver, true), m, context);
    return !Threw(env) && ok == JNI_TRUE;
  });
}

std::string NetworkObserver::GetNetworkType() {
  return WithEnv<std::string>(true, "unknown", [](JNIEnv* env, jobject context) -> std::string {
    jmethodID m = StaticMethod(env, kNetworkObserver, "getNetworkType",
                               "(Landroid/content/Context;)Ljava/lang/String;", true);
    if (!m) return "unknown";
    auto s = static_cast<jstring>(env->CallStaticObjectMethod(Class(env, kNetworkObserver, true), m, context));
    if (Threw(env) || !s) return "unknown";
    return ToStd(env, s);
  });
}
