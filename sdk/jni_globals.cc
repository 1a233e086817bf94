#include "sdk/jni_globals.h"

#include <atomic>

#include "sdk/jni_env.h"

namespace {
// Read by native threads opening a scope while the unloading thread clears it.
std::atomic<JavaVM*> g_vm{nullptr};
jint g_version = JNI_VERSION_1_6;
int g_load_count = 0;
}  // namespace

void JniGlobals::OnLoad(JavaVM* vm) {
  if (g_load_count == 0) {
    g_vm.store(vm);
    g_version = JNI_VERSION_1_6;
  }
  ++g_load_count;
}

void JniGlobals::OnUnload() {
  if (--g_load_count == 0) JniGlobalCache::Clear();
}

void JniGlobals::SetJavaVM(JavaVM* vm) { g_vm.store(vm); }
JavaVM* JniGlobals::GetJavaVM() { return g_vm.load(); }
void JniGlobals::SetJniVersion(jint version) { g_version = version; }
jint JniGlobals::GetJniVersion() { return g_version; }
int JniGlobals::GetLoadCount() { return g_load_count; }

void JniGlobals::InitFromEnv(JNIEnv* env) {
  if (g_vm.load() || !env) return;
  JavaVM* vm = nullptr;
  if (env->GetJavaVM(&vm) != JNI_OK) return;
  g_vm.store(vm);
  g_version = env->GetVersion();
}

void JniGlobals::CacheSdkClassLoader(JNIEnv* env, const char* class_name) {
  JniGlobalCache::CacheClassLoader(env, class_name);
}
