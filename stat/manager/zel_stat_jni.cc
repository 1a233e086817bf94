#include "stat/manager/zel_stat_jni.h"

#include <android/log.h>


#include "base/thread/mutex.h"
#include "sdk/jni_env.h"
#include "sdk/jni_globals.h"
#include "stat/stat_manager.h"

namespace {

Mutex g_mutex;
std::string* g_class_path PXNE_PT_GUARDED_BY(g_mutex) = new std::string();
jclass g_class PXNE_GUARDED_BY(g_mutex) = nullptr;  // a global reference

jboolean JNICALL NativeInit(JNIEnv*, jclass) { return JNI_FALSE; }

jboolean JNICALL NativeRelease(JNIEnv*, jclass) { return JNI_FALSE; }

void JNICALL NativeSetApplicationContext(JNIEnv*, jclass, jobject context) {
  __android_log_print(ANDROID_LOG_INFO, "zel_stat", "ZelStat SetApplicationContext [context: %p]",
                      static_cast<void*>(context));
  JniThreadAttacher attacher;
  if (attacher.GetEnv()) JniGlobalCache::CacheContext(attacher.GetEnv(), context);
}

const JNINativeMethod kNatives[] = {
    {const_cast<char*>("nInit"), const_cast<char*>("()Z"), reinterpret_cast<void*>(&NativeInit)},
    {const_cast<char*>("nRelease"), const_cast<char*>("()Z"), reinterpret_cast<void*>(&NativeRelease)},
    {const_cast<char*>("nSetApplicationContext"), const_cast<char*>("(Landroid/content/Context;)V"),
     reinterpret_cast<void*>(&NativeSetApplicationContext)},
};

}  // namespace

std::string ZelStatClassPath() {
  MutexLock lock(&g_mutex);
  return *g_class_path;
}

int Zel_stat_JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (!vm || vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK || !env) {
    __android_log_print(ANDROID_LOG_INFO, "zel_stat", "Zel_stat_JNI_OnLoad [env: %p]", static_cast<void*>(env));
    return -1;
  }
  std::string path;
  {
    MutexLock lock(&g_mutex);
    *g_class_path = JavaClassPathWithPrefix("com/vantor/zel_stat/ZelStat");
    path = *g_class_path;
    jclass local = env->FindClass(path.c_str());
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      local = nullptr;
    }
    if (local) {
      if (g_class) env->DeleteGlobalRef(g_class);
      g_class = static_cast<jclass>(env->NewGlobalRef(local));
      env->DeleteLocalRef(local);
      if (env->RegisterNatives(g_class, kNatives, sizeof(kNatives) / sizeof(kNatives[0])) != JNI_OK ||
          env->ExceptionCheck()) {
        env->ExceptionClear();
      }
    }
  }
  __android_log_print(ANDROID_LOG_INFO, "zel_stat", "Zel_stat_JNI_OnLoad [env: %p]", static_cast<void*>(env));
  {
    JniThreadAttacher attacher;
    JniGlobals::SetJavaVM(vm);
    JNIEnv* attached = attacher.GetEnv() ? attacher.GetEnv() : env;
    JniGlobalCache::CacheClassLoader(attached, path.c_str());
    if (attached->ExceptionCheck()) attached->ExceptionClear();
  }
  return JNI_VERSION_1_6;
}

int Zel_stat_JNI_OnUnload() {
  JniThreadAttacher attacher;
  JNIEnv* env = attacher.GetEnv();
  {
    MutexLock lock(&g_mutex);
    if (g_class && env) {
      env->UnregisterNatives(g_class);
      if (env->ExceptionCheck()) env->ExceptionClear();
      env->DeleteGlobalRef(g_class);
    }
    g_class = nullptr;
  }
  JniGlobalCache::Clear();
  JniGlobals::SetJavaVM(nullptr);
  return 0;
}
