// Device and application queries against the Java framework stand-ins in a real JVM.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <thread>

#include "base/device/device_info.h"
#include "host/sysprop/host_sysprop.h"
#include "sdk/jni_env.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/harness/jvm.h"

namespace {

JNIEnv* E() { return pxne::test::Env(); }

jobject Call(jobject obj, const char* name, const char* sig, ...) {
  JNIEnv* env = E();
  jclass cls = env->GetObjectClass(obj);
  jmethodID m = env->GetMethodID(cls, name, sig);
  env->DeleteLocalRef(cls);
  EXPECT_TRUE(m) << name;
  if (!m) return nullptr;
  va_list ap;
  va_start(ap, sig);
  jobject r = nullptr;
  const char* ret = strchr(sig, ')') + 1;
  if (*ret == 'V') {
    env->CallVoidMethodV(obj, m, ap);
  } else {
    r = env->CallObjectMethodV(obj, m, ap);
  }
  va_end(ap);
  EXPECT_FALSE(pxne::test::ClearException(env)) << name;
  return r;
}

void SetInt(jobject obj, const char* field, int v) {
  JNIEnv* env = E();
  jclass cls = env->GetObjectClass(obj);
  env->SetIntField(obj, env->GetFieldID(cls, field, "I"), v);
  env->DeleteLocalRef(cls);
}

void SetLong(jobject obj, const char* field, jlong v) {
  JNIEnv* env = E();
  jclass cls = env->GetObjectClass(obj);
  env->SetLongField(obj, env->GetFieldID(cls, field, "J"), v);
  env->DeleteLocalRef(cls);
}

void SetString(jobject obj, const char* field, const char* v, const char* type = "Ljava/lang/String;") {
  JNIEnv* env = E();
  jclass cls = env->GetObjectClass(obj);
  jstring s = v ? env->NewStringUTF(v) : nullptr;
  env->SetObjectField(obj, env->GetFieldID(cls, field, type), s);
  env->DeleteLocalRef(cls);
}

jstring J(const char* s) { return E()->NewStringUTF(s); }

jobject NewObject(const char* cls_name, const char* sig, ...) {
  JNIEnv* env = E();
  jclass cls = env->FindClass(cls_name);
  jmethodID ctor = env->GetMethodID(cls, "<init>", sig);
  va_list ap;
  va_start(ap, sig);
  jobject o = env->NewObjectV(cls, ctor, ap);
  va_end(ap);
  env->DeleteLocalRef(cls);
  return o;
}

class DeviceInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    JNIEnv* env = E();
    ASSERT_TRUE(env);
    context_ = env->NewGlobalRef(NewObject("android/content/Context", "(Ljava/lang/String;)V", J("com.vantor.testapp")));
    Call(context_, "setAssetDirectory", "(Ljava/lang/String;)V", J(assets_.path().c_str()));
    jobject pm = Call(context_, "getPackageManager", "()Landroid/content/pm/PackageManager;");
    SetString(pm, "versionName", "3.2.1");
    SetString(pm, "label", "Test App", "Ljava/lang/CharSequence;");
    am_ = env->NewGlobalRef(Call(context_, "activityManager", "()Landroid/app/ActivityManager;"));
    SetInt(am_, "reqGlEsVersion", 0x30002);
    SetInt(am_, "totalPss", 54321);
    SetLong(am_, "totalMem", 4LL << 30);
    ForgetContext();
  }
  void TearDown() override { ForgetContext(); }

  // The cache as a process without an application context has it: only the class loader.
  void ForgetContext() {
    JniGlobalCache::Clear();
    JniGlobalCache::Put(JniGlobalCache::kClassLoader, E()->NewGlobalRef(pxne::test::SdkLoader()));
  }
  void UseContext() { JniGlobalCache::CacheContext(E(), context_); }

  jobject Configuration() {
    jobject res = Call(context_, "getResources", "()Landroid/content/res/Resources;");
    return Call(res, "getConfiguration", "()Landroid/content/res/Configuration;");
  }
  void SetBattery(int level, int scale) {
    jobject intent = NewObject("android/content/Intent", "(Ljava/lang/String;)V",
                               J("android.intent.action.BATTERY_CHANGED"));
    if (level != -100) Call(intent, "putExtra", "(Ljava/lang/String;I)Landroid/content/Intent;", J("level"), level);
    if (scale != -100) Call(intent, "putExtra", "(Ljava/lang/String;I)Landroid/content/Intent;", J("scale"), scale);
    Call(context_, "setStickyIntent", "(Landroid/content/Intent;)V", intent);
  }
  void SetNetwork(bool available, const char* type) {
    JNIEnv* env = E();
    jclass cls = pxne::test::FindSdkClass(env, "com/vantor/common/zel_util/NetworkObserver");
    ASSERT_TRUE(cls);
    jmethodID set = env->GetStaticMethodID(cls, "setState", "(ZLjava/lang/String;)V");
    env->CallStaticVoidMethod(cls, set, available ? JNI_TRUE : JNI_FALSE, type ? J(type) : nullptr);
    EXPECT_FALSE(pxne::test::ClearException(env));
  }

  base_test::TempDir assets_;
  jobject context_ = nullptr;
  jobject am_ = nullptr;
};

}  // namespace

TEST_F(DeviceInfoTest, WithoutContextQueriesFailAndCachedOnesRetry) {
  EXPECT_EQ(DeviceInfo::GetPackageName(), "");
  EXPECT_EQ(DeviceInfo::GetAppVersionName(), "");
  EXPECT_EQ(DeviceInfo::GetAppLabel(), "");
  EXPECT_EQ(DeviceInfo::GetGlEsVersion(), "");
  EXPECT_EQ(DeviceInfo::GetProcessPss(), 0);
  EXPECT_EQ(DeviceInfo::GetTotalMemory(), 0);
  EXPECT_EQ(DeviceInfo::GetScreenLayout(), "");
  EXPECT_EQ(DeviceInfo::GetBatteryLevel(), 0.0);
  EXPECT_EQ(DeviceInfo::GetExternalFilesDir(""), "");
  EXPECT_FALSE(NetworkObserver::IsNetworkAvailable());
  EXPECT_EQ(NetworkObserver::GetNetworkType(), "unknown");

  // A package manager that throws: the exception is cleared and the texts stay unknown.
  JNIEnv* env = E();
  jobject pm = Call(context_, "getPackageManager", "()Landroid/content/pm/PackageManager;");
  jclass pm_cls = env->GetObjectClass(pm);
  jfieldID installed = env->GetFieldID(pm_cls, "installed", "Z");
  env->SetBooleanField(pm, installed, JNI_FALSE);
  UseContext();
  EXPECT_EQ(DeviceInfo::GetPackageName(), "com.vantor.testapp");
  EXPECT_EQ(DeviceInfo::GetAppVersionName(), "");
  EXPECT_EQ(DeviceInfo::GetAppLabel(), "");
  EXPECT_FALSE(env->ExceptionCheck());

  env->SetBooleanField(pm, installed, JNI_TRUE);
  EXPECT_EQ(DeviceInfo::GetAppVersionName(), "3.2.1");
  EXPECT_EQ(env->GetIntField(pm, env->GetFieldID(pm_cls, "lastPackageInfoFlags", "I")), 64);
  EXPECT_EQ(DeviceInfo::GetAppLabel(), "Test App");
  EXPECT_EQ(DeviceInfo::GetGlEsVersion(), "30002");
  EXPECT_EQ(DeviceInfo::GetProcessPss(), 54321);
  jclass am_cls = env->GetObjectClass(am_);
  auto pids = static_cast<jintArray>(env->GetObjectField(am_, env->GetFieldID(am_cls, "lastPids", "[I")));
  ASSERT_TRUE(pids);
  ASSERT_EQ(env->GetArrayLength(pids), 1);
  jint pid = 0;
  env->GetIntArrayRegion(pids, 0, 1, &pid);
  EXPECT_EQ(pid, getpid());
  EXPECT_EQ(DeviceInfo::GetTotalMemory(), 4LL << 20);

  // The values that cannot change stay once known; the others follow the context.
  SetString(pm, "versionName", "9.9.9");
  SetLong(am_, "totalMem", 1LL << 30);
  SetInt(am_, "totalPss", 777);
  EXPECT_EQ(DeviceInfo::GetAppVersionName(), "3.2.1");
  EXPECT_EQ(DeviceInfo::GetTotalMemory(), 4LL << 20);
  EXPECT_EQ(DeviceInfo::GetProcessPss(), 777);
  ForgetContext();
  EXPECT_EQ(DeviceInfo::GetPackageName(), "com.vantor.testapp");
  EXPECT_EQ(DeviceInfo::GetProcessPss(), 0);
}

TEST_F(DeviceInfoTest, BatteryLevel) {
  UseContext();
  EXPECT_EQ(DeviceInfo::GetBatteryLevel(), 0.0) << "no sticky broadcast";
  const struct {
    int level, scale;
    double want;
  } cases[] = {
      {50, 200, 25.0}, {100, 100, 100.0}, {50, 0, 0.0}, {0, 100, 0.0}, {-100, 100, 0.0},
      {50, -100, 0.0}, {1, 3, static_cast<double>(1 * 100.0f / 3.0f)},
  };
  for (const auto& c : cases) {
    SetBattery(c.level, c.scale);
    EXPECT_EQ(DeviceInfo::GetBatteryLevel(), c.want) << c.level << "/" << c.scale;
  }
}

TEST_F(DeviceInfoTest, ScreenLayout) {
  UseContext();
  const std::pair<int, const char*> cases[] = {
      {0, "phone"}, {1, "phone"}, {2, "phone"}, {3, "phone"}, {4, "pad"}, {0x10 | 3, "phone"}, {0x20 | 4, "pad"},
  };
  jobject config = Configuration();
  for (const auto& c : cases) {
    SetInt(config, "screenLayout", c.first);
    EXPECT_EQ(DeviceInfo::GetScreenLayout(), c.second) << c.first;
  }
}

TEST_F(DeviceInfoTest, ExternalFilesDir) {
  UseContext();
  EXPECT_EQ(DeviceInfo::GetExternalFilesDir(""), "") << "no external storage";
  base_test::TempDir ext;
  jobject file = NewObject("java/io/File", "(Ljava/lang/String;)V", J(ext.path().c_str()));
  Call(context_, "setExternalFilesDir", "(Ljava/io/File;)V", file);
  EXPECT_EQ(DeviceInfo::GetExternalFilesDir(""), ext.path());
  EXPECT_EQ(DeviceInfo::GetExternalFilesDir("logs"), ext.path() + "/logs");
}

TEST_F(DeviceInfoTest, NetworkObserverPassesContextAndReadsResult) {
  UseContext();
  SetNetwork(true, "wifi");
  EXPECT_TRUE(NetworkObserver::IsNetworkAvailable());
  EXPECT_EQ(NetworkObserver::GetNetworkType(), "wifi");
  JNIEnv* env = E();
  jclass cls = pxne::test::FindSdkClass(env, "com/vantor/common/zel_util/NetworkObserver");
  jmethodID last = env->GetStaticMethodID(cls, "lastContext", "()Landroid/content/Context;");
  jobject seen = env->CallStaticObjectMethod(cls, last);
  ASSERT_FALSE(pxne::test::ClearException(env));
  EXPECT_TRUE(env->IsSameObject(seen, context_));
  SetNetwork(false, nullptr);
  EXPECT_FALSE(NetworkObserver::IsNetworkAvailable());
  EXPECT_EQ(NetworkObserver::GetNetworkType(), "unknown");
  SetNetwork(true, "4g");
  EXPECT_EQ(NetworkObserver::GetNetworkType(), "4g");
}

TEST_F(DeviceInfoTest, RandomUuidNoDashes) {
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    const std::string id = DeviceInfo::RandomUuidNoDashes();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(DeviceInfoTest, SystemPropertiesKernelAndProcess) {
  const std::pair<const char*, const char*> props[] = {
      {"ro.build.version.release", "14"},    {"ro.build.version.sdk", "34"},
      {"ro.build.fingerprint", "pxne/fp:14"}, {"ro.board.platform", "kalama"},
      {"ro.product.brand", "VantorBrand"},   {"ro.product.manufacturer", "VantorMaker"},
      {"ro.product.model", "VX-1"},
  };
  for (const auto& p : props) HostSetSystemProperty(p.first, p.second);
  EXPECT_EQ(DeviceInfo::GetSystemInfo(0), "14");
  EXPECT_EQ(DeviceInfo::GetSystemInfo(1), "34");
  EXPECT_EQ(DeviceInfo::GetSystemInfo(2), "pxne/fp:14");
  EXPECT_EQ(DeviceInfo::GetBoardPlatform(), "kalama");
  EXPECT_EQ(DeviceInfo::GetBrand(), "VantorBrand");
  EXPECT_EQ(DeviceInfo::GetManufacturer(), "VantorMaker");
  EXPECT_EQ(DeviceInfo::GetModel(), "VX-1");
  EXPECT_EQ(DeviceInfo::GetOsVersion(), "14");
  EXPECT_EQ(DeviceInfo::GetSystemProperty("ro.not.set"), "");
  EXPECT_EQ(DeviceInfo::GetSystemInfo(8), "");
  EXPECT_EQ(DeviceInfo::GetSystemInfo(-1), "");

  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  const std::string kernel = std::string(u.sysname) + " version " + u.release + " " + u.version;
  EXPECT_EQ(DeviceInfo::GetUnameVersion(), kernel);
  EXPECT_EQ(DeviceInfo::GetSystemInfo(3), kernel);

  // Build.VERSION.INCREMENTAL through JNI, no context needed.
  JNIEnv* env = E();
  jclass version = env->FindClass("android/os/Build$VERSION");
  env->SetStaticObjectField(version, env->GetStaticFieldID(version, "INCREMENTAL", "Ljava/lang/String;"),
                            J("eng.build.42"));
  EXPECT_EQ(DeviceInfo::GetSystemInfo(4), "eng.build.42");

  EXPECT_EQ(DeviceInfo::GetCpuCount(), std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(DeviceInfo::GetLibraryName(), "libpxne_test");
  const std::string proc = DeviceInfo::GetProcessName();
  EXPECT_NE(proc.find("jni_base_device_test"), std::string::npos) << proc;
  EXPECT_LE(proc.size(), 255u);
}

TEST_F(DeviceInfoTest, QueriesFromAnUnattachedThread) {
  UseContext();
  SetInt(Configuration(), "screenLayout", 4);
  std::string layout, uuid, pkg;
  std::thread t([&] {
    layout = DeviceInfo::GetScreenLayout();
    uuid = DeviceInfo::RandomUuidNoDashes();
    pkg = DeviceInfo::GetPackageName();
  });
  t.join();
  EXPECT_EQ(layout, "pad");
  EXPECT_EQ(uuid.size(), 32u);
  EXPECT_EQ(pkg, "com.vantor.testapp");
}
