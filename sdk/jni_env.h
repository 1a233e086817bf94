// The calling thread's JNI environment for one scope, the process's cache of global references
// (asset manager, context, SDK class loader) and class lookup through that loader.
#pragma once
#include <jni.h>

#include <memory>
#include <string>

struct AAssetManager;

class JniThreadAttacher {
 public:
  JniThreadAttacher();
  ~JniThreadAttacher();
  JniThreadAttacher(const JniThreadAttacher&) = delete;
  JniThreadAttacher& operator=(const JniThreadAttacher&) = delete;

  JNIEnv* GetEnv() const { return env_; }
  bool attached() const { return attached_; }
  jclass FindClass(const char* name);

 private:
  void AttachCurrentThread(JavaVM* vm);
  // The machine this scope attached to; it detaches from that one even after an unload.
  JavaVM* vm_ = nullptr;
  JNIEnv* env_ = nullptr;
  bool attached_ = false;
};

class ScopedJniEnv {
 public:
  ScopedJniEnv();
  JNIEnv* GetEnv() const { return attacher_->GetEnv(); }
  JNIEnv** GetEnvPtr();
  bool IsValid() const { return GetEnv() != nullptr; }
  JNIEnv* operator->() const { return GetEnv(); }
  jclass FindClass(const char* name) { return attacher_->FindClass(name); }

 private:
  std::shared_ptr<JniThreadAttacher> attacher_;
  JNIEnv* env_copy_ = nullptr;
};

// Class lookup through the cached SDK class loader; a local reference, or null (a Java
// exception is left pending when the class is missing).
jclass JniClassLoaderFindClass(JNIEnv* env, const char* name);

class JniGlobalCache {
 public:
  enum Key { kAssetManager = 0, kContext = 1, kClassLoader = 2 };

  static jobject Get(int key);
  // Keeps the first reference for a key; a later one is deleted.
  static void Put(int key, jobject global_ref);
  static void CacheClassLoader(JNIEnv* env, const char* class_name);
  static void CacheContext(JNIEnv* env, jobject context);
  static void SetApplicationContext(jobject context);
  static AAssetManager* GetAssetManager(JNIEnv* env);
  // Forgets every entry; the references themselves are not deleted.
  static void Clear();
};

// Owns one local reference.
class JniLocalRefHolder {
 public:
  JniLocalRefHolder() = default;
  explicit JniLocalRefHolder(jobject ref) : ref_(ref) {}
  virtual ~JniLocalRefHolder();
  JniLocalRefHolder(const JniLocalRefHolder&) = delete;
  JniLocalRefHolder& operator=(const JniLocalRefHolder&) = delete;

  jobject get() const { return ref_; }
  void Reset();

 protected:
  jobject ref_ = nullptr;
};

class JniStringHolder : public JniLocalRefHolder {
 public:
  JniStringHolder() = default;
  explicit JniStringHolder(jstring s) : JniLocalRefHolder(s) {}
  ~JniStringHolder() override;

  jstring string() const { return static_cast<jstring>(ref_); }
  const char* GetUtfChars();
  int GetUtfLength();
  void Release();

 private:
  const char* chars_ = nullptr;
  int length_ = -1;
};

std::string JniStringToStdString(JniStringHolder& holder);
