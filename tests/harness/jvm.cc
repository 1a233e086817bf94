#include "tests/harness/jvm.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "pxne_test_paths.h"

namespace pxne::test {
namespace {
JavaVM* g_vm = nullptr;
jobject g_loader = nullptr;

std::string ToUrl(const std::string& path) {
  std::string url = "file:" + path;
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".jar") != 0 && url.back() != '/') url += '/';
  return url;
}

std::vector<void (*)()>& BeforeJvmSteps() {
  static auto* steps = new std::vector<void (*)()>;
  return *steps;
}
}  // namespace

bool RunBeforeJvm(void (*step)()) {
  BeforeJvmSteps().push_back(step);
  return true;
}

void RunBeforeJvmSteps() {
  for (auto step : BeforeJvmSteps()) step();
}

JvmOptions DefaultOptions() {
  JvmOptions o;
  o.android_jar = PXNE_ANDROID_JAR;
  o.sdk_class_path = {PXNE_SDK_JAR};
  // Every JNI call of the library is checked; a misuse prints a warning that fails the test.
  o.extra_options = {"-Xcheck:jni", std::string("-Dpxne.hostcodec=") + PXNE_HOSTCODEC_LIB,
                     std::string("-Dpxne.hostmediacodec=") + PXNE_HOSTMEDIACODEC_LIB,
                     std::string("-Dpxne.hostmediandk=") + PXNE_HOSTMEDIANDK_LIB,
                     std::string("-Dpxne.hostsurfacetexture=") + PXNE_HOSTSURFACETEXTURE_LIB};
  return o;
}

bool ClearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

bool CreateJvm(const JvmOptions& options) {
  std::vector<std::string> texts = {"-Djava.class.path=" + options.android_jar,
                                    "-Djava.awt.headless=true", "-Xss2m"};
  for (const auto& o : options.extra_options) texts.push_back(o);
  std::vector<JavaVMOption> opts(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    opts[i].optionString = const_cast<char*>(texts[i].c_str());
    opts[i].extraInfo = nullptr;
  }
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_6;
  args.nOptions = static_cast<jint>(opts.size());
  args.options = opts.data();
  args.ignoreUnrecognized = JNI_FALSE;
  JNIEnv* env = nullptr;
  // The test library came in at the process's start with its dependencies, and the host's
  // SoundTouch (built with fast math) then turned on flush-to-zero and denormals-are-zero on this
  // thread: the JVM made here gets the standard floating-point control, as an application's has.
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(_mm_getcsr() & ~(0x8000u | 0x0040u));
#endif
  if (JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    fprintf(stderr, "JNI_CreateJavaVM failed\n");
    return false;
  }
  // new URLClassLoader(urls, ClassLoader.getSystemClassLoader())
  jclass url_cls = env->FindClass("java/net/URL");
  jmethodID url_ctor = env->GetMethodID(url_cls, "<init>", "(Ljava/lang/String;)V");
  jobjectArray urls = env->NewObjectArray(static_cast<jsize>(options.sdk_class_path.size()), url_cls, nullptr);
  for (size_t i = 0; i < options.sdk_class_path.size(); ++i) {
    jstring s = env->NewStringUTF(ToUrl(options.sdk_class_path[i]).c_str());
    jobject url = env->NewObject(url_cls, url_ctor, s);
    env->SetObjectArrayElement(urls, static_cast<jsize>(i), url);
    env->DeleteLocalRef(url);
    env->DeleteLocalRef(s);
  }
  jclass cl_cls = env->FindClass("java/lang/ClassLoader");
  jmethodID sys = env->GetStaticMethodID(cl_cls, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
  jobject parent = env->CallStaticObjectMethod(cl_cls, sys);
  if (ClearException(env)) return false;
  jclass ucl_cls = env->FindClass("java/net/URLClassLoader");
  jmethodID ucl_ctor = env->GetMethodID(ucl_cls, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
  jobject loader = env->NewObject(ucl_cls, ucl_ctor, urls, parent);
  if (ClearException(env) || !loader) return false;
  g_loader = env->NewGlobalRef(loader);
  env->DeleteLocalRef(loader);
  return true;
}

// The JVM is never destroyed here (threads of the library may still be attached to it), so it
// keeps running through exit: exit's static destructors would free the JVM's table of the signal
// handlers it installed while its watcher thread still checks them against it under -Xcheck:jni,
// and it would warn that every handler was modified. Leaving with _exit runs no destructor.
void EndProcess(int status) {
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}

JavaVM* Vm() { return g_vm; }

JNIEnv* Env() {
  JNIEnv* env = nullptr;
  if (!g_vm || g_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return nullptr;
  return env;
}

jobject SdkLoader() { return g_loader; }

jclass FindSdkClass(JNIEnv* env, const char* name) {
  std::string dotted = name;
  for (auto& c : dotted)
    if (c == '/') c = '.';
  jclass cls_cls = env->FindClass("java/lang/Class");
  jmethodID for_name =
      env->GetStaticMethodID(cls_cls, "forName", "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;");
  jstring s = env->NewStringUTF(dotted.c_str());
  auto cls = static_cast<jclass>(env->CallStaticObjectMethod(cls_cls, for_name, s, JNI_TRUE, g_loader));
  env->DeleteLocalRef(s);
  env->DeleteLocalRef(cls_cls);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return cls;
}

jobject NewContext(JNIEnv* env, const char* package, const std::string& asset_dir,
                   const std::string& external_files_dir) {
  jclass cls = env->FindClass("android/content/Context");
  jobject context;
  if (package) {
    jstring name = env->NewStringUTF(package);
    context = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), name);
    env->DeleteLocalRef(name);
  } else {
    context = env->NewObject(cls, env->GetMethodID(cls, "<init>", "()V"));
  }
  jstring assets = env->NewStringUTF(asset_dir.c_str());
  env->CallVoidMethod(context, env->GetMethodID(cls, "setAssetDirectory", "(Ljava/lang/String;)V"), assets);
  ClearException(env);
  jclass file_cls = env->FindClass("java/io/File");
  jstring ext_path = env->NewStringUTF(external_files_dir.c_str());
  jobject ext = env->NewObject(file_cls, env->GetMethodID(file_cls, "<init>", "(Ljava/lang/String;)V"), ext_path);
  env->CallVoidMethod(context, env->GetMethodID(cls, "setExternalFilesDir", "(Ljava/io/File;)V"), ext);
  ClearException(env);
  for (jobject o : {static_cast<jobject>(assets), static_cast<jobject>(ext_path), ext, static_cast<jobject>(file_cls),
                    static_cast<jobject>(cls)})
    env->DeleteLocalRef(o);
  return context;
}

bool LoadLibraryThroughSdk(JNIEnv* env, const std::string& path) {
  jclass loader = FindSdkClass(env, "pxnehost/Loader");
  if (!loader) {
    fprintf(stderr, "pxnehost.Loader not found\n");
    return false;
  }
  jmethodID load = env->GetStaticMethodID(loader, "load", "(Ljava/lang/String;)V");
  jstring s = env->NewStringUTF(path.c_str());
  env->CallStaticVoidMethod(loader, load, s);
  env->DeleteLocalRef(s);
  env->DeleteLocalRef(loader);
  return !ClearException(env);
}

}  // namespace pxne::test
