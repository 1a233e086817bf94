// The library's entry into a real JVM: load steps, the caches they fill, unload and reload.
#include <dlfcn.h>
#include <gtest/gtest.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "encoder/hw_encoder_permission.h"
#include "host/log/host_logcat.h"
#include "pxne_test_paths.h"
#include "sdk/jni_env.h"
#include "sdk/jni_globals.h"
#include "sdk/jni_helpers.h"
#include "sdk/jni_natives.h"
#include "sdk/jni_register.h"
#include "stat/manager/zel_stat_jni.h"
#include "tests/harness/jvm.h"

using pxne::test::Env;
using pxne::test::RunInSdkContext;

namespace {

using OnLoadFn = jint (*)(JavaVM*, void*);
using OnUnloadFn = void (*)(JavaVM*, void*);

template <typename Fn>
Fn LibSymbol(const char* name) {
  void* lib = dlopen(PXNE_TEST_LIB_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(lib, nullptr);
  Fn fn = reinterpret_cast<Fn>(dlsym(lib, name));
  dlclose(lib);
  return fn;
}

void SetStaticString(JNIEnv* env, const char* cls_name, const char* field, const char* value, bool sdk) {
  jclass cls = sdk ? pxne::test::FindSdkClass(env, cls_name) : env->FindClass(cls_name);
  ASSERT_NE(cls, nullptr) << cls_name;
  jfieldID f = env->GetStaticFieldID(cls, field, "Ljava/lang/String;");
  ASSERT_NE(f, nullptr);
  jstring s = value ? env->NewStringUTF(value) : nullptr;
  env->SetStaticObjectField(cls, f, s);
  env->DeleteLocalRef(cls);
}

}  // namespace

TEST(JniOnLoad, LoadFillsGlobalsCachesAndHolder) {
  JNIEnv* env = Env();
  EXPECT_EQ(JniGlobals::GetLoadCount(), 1);
  EXPECT_EQ(JniGlobals::GetJavaVM(), pxne::test::Vm());
  EXPECT_EQ(JniGlobals::GetJniVersion(), 0x00010006);
  EXPECT_EQ(JniRegister::GetJavaVM(), pxne::test::Vm());
  EXPECT_STREQ(JniRegister::GetModel(), "PXNE-HOST");
  EXPECT_STREQ(JniRegister::GetHardware(), "host");
  EXPECT_EQ(JniRegister::GetSdkInt(), 30);
  // The hardware encoder's permission checks run against the same device.
  EXPECT_EQ(GetEncoderDevice().model, "PXNE-HOST");
  EXPECT_EQ(GetEncoderDevice().sdk_level, 30);
  EXPECT_NE(JniRegister::Record().audio_proxy_class, nullptr);
  EXPECT_EQ(JniRegister::Record().audio_output_class, nullptr);
  EXPECT_NE(JniRegister::Record().decoder_surface_texture_class, nullptr);

  // The cached loader is the SDK's own, not the system loader.
  jobject loader = JniGlobalCache::Get(JniGlobalCache::kClassLoader);
  ASSERT_NE(loader, nullptr);
  EXPECT_TRUE(env->IsSameObject(loader, pxne::test::SdkLoader()));

  // Twelve built-in classes and the ten of the encoder bridge.
  ASSERT_NE(GetClassReferenceHolder(), nullptr);
  EXPECT_EQ(GetClassReferenceHolder()->size(), 22u);
  EXPECT_TRUE(GetClassReferenceHolder()->Holds("com/vantor/ket/WrappedNativeI420Buffer"));
  EXPECT_TRUE(GetClassReferenceHolder()->Holds("java/util/LinkedHashMap"));

  // The last step, the event reporter's load, ran the statistics library's load step.
  EXPECT_EQ(ZelStatClassPath(), "com/vantor/zel_stat/ZelStat");
}

TEST(JniOnLoad, SecondLoadCountsTwoThenUnloadsClearEverything) {
  JNIEnv* env = Env();
  auto on_load = LibSymbol<OnLoadFn>("JNI_OnLoad");
  auto on_unload = LibSymbol<OnUnloadFn>("JNI_OnUnload");
  ASSERT_TRUE(on_load && on_unload);

  jint version = 0;
  RunInSdkContext(env, [&](JNIEnv*) { version = on_load(pxne::test::Vm(), nullptr); });
  EXPECT_EQ(version, 0x00010006);
  EXPECT_EQ(JniGlobals::GetLoadCount(), 2);
  EXPECT_EQ(JniGlobals::GetJavaVM(), pxne::test::Vm());
  EXPECT_EQ(InitGlobalJniVariables(pxne::test::Vm()), 0x00010006);  // same VM: no fatal check

  on_unload(pxne::test::Vm(), nullptr);
  EXPECT_EQ(GetClassReferenceHolder(), nullptr);
  EXPECT_STREQ(JniRegister::GetModel(), "");
  EXPECT_EQ(JniRegister::GetSdkInt(), 0);
  EXPECT_EQ(JniGlobals::GetLoadCount(), 1);
  // The statistics library's unload step, run last, empties the cache at every unload.
  EXPECT_EQ(JniGlobalCache::Get(JniGlobalCache::kClassLoader), nullptr);
  EXPECT_EQ(JniGlobals::GetJavaVM(), nullptr);

  on_unload(pxne::test::Vm(), nullptr);
  EXPECT_EQ(JniGlobals::GetLoadCount(), 0);
  EXPECT_EQ(JniGlobalCache::Get(JniGlobalCache::kClassLoader), nullptr);

  // A fresh load brings everything back.
  RunInSdkContext(env, [&](JNIEnv*) { version = on_load(pxne::test::Vm(), nullptr); });
  EXPECT_EQ(version, 0x00010006);
  EXPECT_EQ(JniGlobals::GetLoadCount(), 1);
  EXPECT_STREQ(JniRegister::GetModel(), "PXNE-HOST");
  EXPECT_NE(JniGlobalCache::Get(JniGlobalCache::kClassLoader), nullptr);
  EXPECT_EQ(GetClassReferenceHolder()->size(), 22u);
}

// A dependency built with fast math turns on flush-to-zero and denormals-are-zero in its load-time
// constructor, on the loading thread: the load step turns them off before it calls into Java, so
// the JVM gets back the control it had (with -Xcheck:jni it would warn at the load's return).
TEST(JniOnLoad, LoadGivesTheJvmItsFloatingPointControlBack) {
#if defined(__x86_64__) || defined(__i386__)
  JNIEnv* env = Env();
  auto on_load = LibSymbol<OnLoadFn>("JNI_OnLoad");
  auto on_unload = LibSymbol<OnUnloadFn>("JNI_OnUnload");
  ASSERT_TRUE(on_load && on_unload);
  constexpr unsigned kFastMathModes = 0x8040;  // flush-to-zero, denormals-are-zero
  unsigned after = kFastMathModes;
  RunInSdkContext(env, [&](JNIEnv*) {
    const unsigned before = _mm_getcsr();
    _mm_setcsr(before | kFastMathModes);
    EXPECT_EQ(on_load(pxne::test::Vm(), nullptr), 0x00010006);
    after = _mm_getcsr();
    _mm_setcsr(before);
  });
  EXPECT_EQ(after & kFastMathModes, 0u) << std::hex << after;
  on_unload(pxne::test::Vm(), nullptr);
  EXPECT_EQ(JniGlobals::GetLoadCount(), 1);
#else
  GTEST_SKIP() << "x86 only";
#endif
}

TEST(JniOnLoad, AScopeOpenedAfterUnloadGetsNoEnvironment) {
  JNIEnv* env = Env();
  auto on_load = LibSymbol<OnLoadFn>("JNI_OnLoad");
  auto on_unload = LibSymbol<OnUnloadFn>("JNI_OnUnload");
  ASSERT_TRUE(on_load && on_unload);
  ASSERT_EQ(JniGlobals::GetLoadCount(), 1);

  // A scope open across the unload detaches from the machine it attached to.
  JavaVM* vm = pxne::test::Vm();
  std::promise<void> opened, unloaded;
  jint open_after = JNI_OK;
  std::thread open_scope([&] {
    {
      ScopedJniEnv scope;
      opened.set_value();
      unloaded.get_future().wait();
    }
    JNIEnv* e = nullptr;
    open_after = vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_6);
  });
  opened.get_future().wait();
  on_unload(pxne::test::Vm(), nullptr);
  unloaded.set_value();
  open_scope.join();
  EXPECT_EQ(open_after, JNI_EDETACHED);

  EXPECT_EQ(JniGlobals::GetJavaVM(), nullptr);
  EXPECT_EQ(JniRegister::GetJavaVM(), nullptr);
  EXPECT_EQ(RtcJniGetEnv(), nullptr);
  bool scope_valid = true, attacher_attached = true;
  JNIEnv* strict = reinterpret_cast<JNIEnv*>(1);
  std::thread t([&] {
    ScopedJniEnv scope;
    scope_valid = scope.IsValid();
    JniThreadAttacher attacher;
    attacher_attached = attacher.attached() || attacher.GetEnv() != nullptr;
    strict = RtcJniAttachCurrentThreadIfNeeded();
  });
  t.join();
  EXPECT_FALSE(scope_valid);
  EXPECT_FALSE(attacher_attached);
  EXPECT_EQ(strict, nullptr);

  jint version = 0;
  RunInSdkContext(env, [&](JNIEnv*) { version = on_load(pxne::test::Vm(), nullptr); });
  EXPECT_EQ(version, 0x00010006);
  EXPECT_EQ(JniGlobals::GetJavaVM(), pxne::test::Vm());
  EXPECT_EQ(RtcJniGetEnv(), env);
  std::thread again([&] { scope_valid = ScopedJniEnv().IsValid(); });
  again.join();
  EXPECT_TRUE(scope_valid);
}

TEST(JniOnLoad, RefusedTableLeavesLaterClassesBound) {
  JNIEnv* env = Env();
  static JNINativeMethod bad[] = {
      {const_cast<char*>("notDeclared"), const_cast<char*>("()I"), reinterpret_cast<void*>(+[](JNIEnv*, jclass) -> jint { return 1; })}};
  static JNINativeMethod good[] = {
      {const_cast<char*>("answer"), const_cast<char*>("()I"), reinterpret_cast<void*>(+[](JNIEnv*, jclass) -> jint { return 42; })}};
  static jint results[2];
  std::vector<JavaNativeRegistration> steps = {
      {"pxnetest/NativesA", [](JNIEnv* e, const char* c) { results[0] = BindNatives(e, c, bad, 1); }},
      {"pxnetest/NothingHere", [](JNIEnv* e, const char* c) { BindNatives(e, c, bad, 1); }},
      {"pxnetest/NativesB", [](JNIEnv* e, const char* c) { results[1] = BindNatives(e, c, good, 1); }},
  };
  RunInSdkContext(env, [&](JNIEnv* e) { RegisterJavaNatives(e, steps); });
  EXPECT_LT(results[0], 0);
  EXPECT_EQ(results[1], 0);
  jclass b = pxne::test::FindSdkClass(env, "pxnetest/NativesB");
  jmethodID answer = env->GetStaticMethodID(b, "answer", "()I");
  EXPECT_EQ(env->CallStaticIntMethod(b, answer), 42);
  EXPECT_FALSE(env->ExceptionCheck());
}

TEST(JniDeviceRecord, ModelCutAndAudioClasses) {
  JNIEnv* env = Env();
  const std::string forty(40, 'm');
  SetStaticString(env, "android/os/Build", "MODEL", forty.c_str(), false);
  SetStaticString(env, "com/vantor/cliprasdk/nativeload/TarzoAudioProxy", "sPackageName", "no.such.AudioClass", true);
  bool pending = true;
  RunInSdkContext(env, [&](JNIEnv* e) {
    EXPECT_EQ(JniRegister::Register(e), 0);
    pending = e->ExceptionCheck();
  });
  EXPECT_FALSE(pending);
  EXPECT_EQ(std::string(JniRegister::GetModel()), forty.substr(0, 31));
  EXPECT_NE(JniRegister::Record().audio_proxy_class, nullptr);
  EXPECT_EQ(JniRegister::Record().audio_output_class, nullptr);

  SetStaticString(env, "com/vantor/cliprasdk/nativeload/TarzoAudioProxy", "sPackageName", "pxnetest.AudioOut", true);
  RunInSdkContext(env, [&](JNIEnv* e) { JniRegister::Register(e); });
  ASSERT_NE(JniRegister::Record().audio_output_class, nullptr);
  jclass audio_out = pxne::test::FindSdkClass(env, "pxnetest/AudioOut");
  EXPECT_TRUE(env->IsSameObject(JniRegister::Record().audio_output_class, audio_out));

  // A missing model ends the reading early.
  SetStaticString(env, "android/os/Build", "MODEL", nullptr, false);
  JniRegister::Clear();
  RunInSdkContext(env, [&](JNIEnv* e) { JniRegister::Register(e); });
  EXPECT_STREQ(JniRegister::GetModel(), "");
  EXPECT_STREQ(JniRegister::GetHardware(), "");

  SetStaticString(env, "android/os/Build", "MODEL", "PXNE-HOST", false);
  SetStaticString(env, "com/vantor/cliprasdk/nativeload/TarzoAudioProxy", "sPackageName", nullptr, true);
  RunInSdkContext(env, [&](JNIEnv* e) { JniRegister::Register(e); });
  EXPECT_STREQ(JniRegister::GetModel(), "PXNE-HOST");
}

TEST(ScopedJniEnvTest, NativeThreadAttachesFindsSdkClassAndDetaches) {
  JavaVM* vm = pxne::test::Vm();
  bool attached = false, nested_attached = true, plain_found = true, loader_found = false;
  jint after = JNI_OK;
  std::thread t([&] {
    {
      ScopedJniEnv env;
      ASSERT_TRUE(env.IsValid());
      {
        JniThreadAttacher inner;
        nested_attached = inner.attached();
      }
      // The thread's own lookup sees only the system class path.
      jclass plain = env->FindClass("com/vantor/cliprasdk/TarzoSdkCore");
      plain_found = plain != nullptr;
      env->ExceptionClear();
      jclass cls = env.FindClass("com/vantor/cliprasdk/TarzoSdkCore");
      loader_found = cls != nullptr;
      if (cls) env->DeleteLocalRef(cls);
      ScopedJniEnv copy = env;
      attached = true;
    }
    JNIEnv* e = nullptr;
    after = vm->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_6);
  });
  t.join();
  EXPECT_TRUE(attached);
  EXPECT_FALSE(nested_attached);
  EXPECT_FALSE(plain_found);
  EXPECT_TRUE(loader_found);
  EXPECT_EQ(after, JNI_EDETACHED);

  // A thread the JVM already knows is neither attached nor detached by a scope.
  { JniThreadAttacher main_thread; EXPECT_FALSE(main_thread.attached()); EXPECT_NE(main_thread.GetEnv(), nullptr); }
  EXPECT_NE(Env(), nullptr);
}

// Records the global references deleted through env while it lives (a deleted reference may not
// be asked about under checked JNI).
class DeletedGlobalRefs {
 public:
  explicit DeletedGlobalRefs(JNIEnv* env) : env_(env), saved_(env->functions), table_(*env->functions) {
    real_ = saved_->DeleteGlobalRef;
    deleted_.clear();
    table_.DeleteGlobalRef = &Hook;
    env_->functions = &table_;
  }
  ~DeletedGlobalRefs() { env_->functions = saved_; }
  bool Contains(jobject ref) const { return std::find(deleted_.begin(), deleted_.end(), ref) != deleted_.end(); }

 private:
  static void JNICALL Hook(JNIEnv* env, jobject ref) {
    deleted_.push_back(ref);
    real_(env, ref);
  }
  static inline std::vector<jobject> deleted_;
  static inline void(JNICALL* real_)(JNIEnv*, jobject) = nullptr;
  JNIEnv* env_;
  const JNINativeInterface_* saved_;
  JNINativeInterface_ table_;
};

TEST(JniGlobalCacheTest, FirstEntriesWinAndClearEmpties) {
  JNIEnv* env = Env();
  jobject loader = JniGlobalCache::Get(JniGlobalCache::kClassLoader);
  // A second caching with another class keeps the first loader.
  JniGlobalCache::CacheClassLoader(env, "java/lang/String");
  EXPECT_EQ(JniGlobalCache::Get(JniGlobalCache::kClassLoader), loader);
  // A taken key keeps its reference; the new one is deleted, not leaked.
  jobject extra = env->NewGlobalRef(env->FindClass("java/lang/String"));
  {
    DeletedGlobalRefs deleted(env);
    JniGlobalCache::Put(JniGlobalCache::kClassLoader, extra);
    EXPECT_TRUE(deleted.Contains(extra));
  }
  EXPECT_EQ(JniGlobalCache::Get(JniGlobalCache::kClassLoader), loader);
}

TEST(JniStringHolderTest, EmptyHolderAndCopies) {
  JniStringHolder empty;
  EXPECT_EQ(empty.GetUtfLength(), -1);
  EXPECT_EQ(empty.GetUtfChars(), nullptr);
  EXPECT_EQ(JniStringToStdString(empty), "");

  JNIEnv* env = Env();
  JniStringHolder s(env->NewStringUTF("h\xc3\xa9llo"));
  EXPECT_EQ(s.GetUtfLength(), 6);
  EXPECT_STREQ(s.GetUtfChars(), "h\xc3\xa9llo");
  EXPECT_EQ(JniStringToStdString(s), "h\xc3\xa9llo");
  s.Release();
  EXPECT_EQ(s.get(), nullptr);
  EXPECT_EQ(s.GetUtfLength(), -1);
}
