#include "sdk/jni_env.h"

#include <android/asset_manager_jni.h>
#include <string.h>
#include <sys/prctl.h>

#include <atomic>
#include <unordered_map>

#include "base/thread/mutex.h"
#include "sdk/jni_globals.h"

namespace {

struct Cache {
  Cache() { map.max_load_factor(1.0f); }
  // Recursive: CacheClassLoader and CacheContext hold it across their Get and Put.
  RecursiveMutex mutex;
  std::unordered_map<int, jobject> map PXNE_GUARDED_BY(mutex);
};

// Made before JNI_OnLoad; never destroyed, so late threads can still use it at exit.
Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}
[[maybe_unused]] Cache& g_cache_init = cache();

// Looked up by whichever thread first needs it; several may race to store the same id.
std::atomic<jmethodID> g_load_class{nullptr};

}  // namespace

JniThreadAttacher::JniThreadAttacher() {
  JavaVM* vm = JniGlobals::GetJavaVM();
  if (!vm) return;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JniGlobals::GetJniVersion()) == JNI_OK && env) {
    env_ = env;
    return;
  }
  AttachCurrentThread(vm);
}

void JniThreadAttacher::AttachCurrentThread(JavaVM* vm) {
  char name[17] = {0};
  if (prctl(PR_GET_NAME, name) != 0) strcpy(name, "<name unknown>");
  JavaVMAttachArgs args;
  args.version = JniGlobals::GetJniVersion();
  args.name = name;
  args.group = nullptr;
  JNIEnv* env = nullptr;
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), &args) >= 0) {
    vm_ = vm;
    env_ = env;
    attached_ = true;
  }
}

JniThreadAttacher::~JniThreadAttacher() {
  if (attached_) vm_->DetachCurrentThread();
}

jclass JniThreadAttacher::FindClass(const char* name) {
  if (!env_) return nullptr;
  return JniClassLoaderFindClass(env_, name);
}

ScopedJniEnv::ScopedJniEnv() : attacher_(std::make_shared<JniThreadAttacher>()) {}

JNIEnv** ScopedJniEnv::GetEnvPtr() {
  env_copy_ = attacher_->GetEnv();
  return &env_copy_;
}

jclass JniClassLoaderFindClass(JNIEnv* env, const char* name) {
  if (!env || !name) return nullptr;
  jobject loader = JniGlobalCache::Get(JniGlobalCache::kClassLoader);
  if (!loader) return nullptr;
  jmethodID load_class = g_load_class.load(std::memory_order_acquire);
  if (!load_class) {
    jclass cl = env->FindClass("java/lang/ClassLoader");
    if (!cl) return nullptr;
    load_class = env->GetMethodID(cl, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
    env->DeleteLocalRef(cl);
    if (!load_class) return nullptr;
    g_load_class.store(load_class, std::memory_order_release);
  }
  // Callers pass the slash form; loadClass takes binary names, which every VM accepts dotted.
  std::string binary_name = name;
  for (auto& c : binary_name)
    if (c == '/') c = '.';
  jstring jname = env->NewStringUTF(binary_name.c_str());
  if (!jname) return nullptr;
  auto cls = static_cast<jclass>(env->CallObjectMethod(loader, load_class, jname));
  env->DeleteLocalRef(jname);
  if (env->ExceptionCheck()) return nullptr;
  return cls;
}

jobject JniGlobalCache::Get(int key) {
  Cache& c = cache();
  RecursiveMutexLock lock(&c.mutex);
  auto it = c.map.find(key);
  return it == c.map.end() ? nullptr : it->second;
}

void JniGlobalCache::Put(int key, jobject global_ref) {
  Cache& c = cache();
  RecursiveMutexLock lock(&c.mutex);
  if (c.map.count(key)) {
    if (global_ref) {
      ScopedJniEnv env;
      if (env.IsValid()) env->DeleteGlobalRef(global_ref);
    }
    return;
  }
  c.map[key] = global_ref;
}

void JniGlobalCache::CacheClassLoader(JNIEnv* env, const char* class_name) {
  Cache& c = cache();
  RecursiveMutexLock lock(&c.mutex);
  if (Get(kClassLoader) || !env || !class_name) return;
  // A missing class leaves the cache empty instead of calling through a null reference.
  jclass cls = env->FindClass(class_name);
  if (!cls) {
    env->ExceptionClear();
    return;
  }
  jclass class_class = env->GetObjectClass(cls);
  jmethodID get_loader = env->GetMethodID(class_class, "getClassLoader", "()Ljava/lang/ClassLoader;");
  jobject loader = get_loader ? env->CallObjectMethod(cls, get_loader) : nullptr;
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (loader) Put(kClassLoader, env->NewGlobalRef(loader));
  env->DeleteLocalRef(loader);
  env->DeleteLocalRef(class_class);
  env->DeleteLocalRef(cls);
}

void JniGlobalCache::CacheContext(JNIEnv* env, jobject context) {
  Cache& c = cache();
  RecursiveMutexLock lock(&c.mutex);
  if (Get(kAssetManager) || !env || !context) return;
  jclass ctx_class = env->FindClass("android/content/Context");
  if (!ctx_class) {
    env->ExceptionClear();
    return;
  }
  jmethodID get_assets = env->GetMethodID(ctx_class, "getAssets", "()Landroid/content/res/AssetManager;");
  jobject assets = get_assets ? env->CallObjectMethod(context, get_assets) : nullptr;
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (assets) {
    Put(kAssetManager, env->NewGlobalRef(assets));
    Put(kContext, env->NewGlobalRef(context));
  }
  env->DeleteLocalRef(ctx_class);
  env->DeleteLocalRef(assets);
}

void JniGlobalCache::SetApplicationContext(jobject context) {
  ScopedJniEnv env;
  CacheContext(env.GetEnv(), context);
}

AAssetManager* JniGlobalCache::GetAssetManager(JNIEnv* env) {
  jobject assets = Get(kAssetManager);
  if (!assets || !env) return nullptr;
  return AAssetManager_fromJava(env, assets);
}

void JniGlobalCache::Clear() {
  ScopedJniEnv env;
  Cache& c = cache();
  RecursiveMutexLock lock(&c.mutex);
  c.map.clear();
}

JniLocalRefHolder::~JniLocalRefHolder() { Reset(); }

void JniLocalRefHolder::Reset() {
  if (!ref_) return;
  ScopedJniEnv env;
  if (env.IsValid()) env->DeleteLocalRef(ref_);
  ref_ = nullptr;
}

JniStringHolder::~JniStringHolder() { Release(); }

const char* JniStringHolder::GetUtfChars() {
  if (chars_ || !ref_) return chars_;
  ScopedJniEnv env;
  if (env.IsValid()) chars_ = env->GetStringUTFChars(string(), nullptr);
  return chars_;
}

int JniStringHolder::GetUtfLength() {
  if (length_ != -1) return length_;
  if (!ref_) return -1;
  ScopedJniEnv env;
  if (env.IsValid()) length_ = env->GetStringUTFLength(string());
  return length_;
}

void JniStringHolder::Release() {
  if (ref_) {
    ScopedJniEnv env;
    if (env.IsValid()) {
      if (chars_) env->ReleaseStringUTFChars(string(), chars_);
      env->DeleteLocalRef(ref_);
    }
  }
  ref_ = nullptr;
  chars_ = nullptr;
  length_ = -1;
}

std::string JniStringToStdString(JniStringHolder& holder) {
  if (!holder.get()) return {};
  ScopedJniEnv env;
  if (!env.IsValid()) return {};
  const char* chars = env->GetStringUTFChars(holder.string(), nullptr);
  if (!chars) return {};
  std::string result(chars);
  env->ReleaseStringUTFChars(holder.string(), chars);
  return result;
}
