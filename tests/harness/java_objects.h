// Java objects for JVM tests, every call checked for an exception.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk/jni_string.h"

#include "tests/harness/jvm.h"

namespace pxne {
namespace test {

// A new object of an SDK class through its no-argument constructor (local reference), or null;
// the running test fails when the class or its constructor is missing or throws.
inline jobject NewSdkObject(JNIEnv* env, const char* class_name) {
  jclass cls = FindSdkClass(env, class_name);
  EXPECT_NE(nullptr, cls) << class_name;
  if (!cls) return nullptr;
  jmethodID init = env->GetMethodID(cls, "<init>", "()V");
  EXPECT_FALSE(ClearException(env)) << class_name;
  jobject obj = init ? env->NewObject(cls, init) : nullptr;
  EXPECT_FALSE(ClearException(env)) << class_name;
  env->DeleteLocalRef(cls);
  return obj;
}

// A global reference to a new SDK object and its methods, every call checked for an exception.
class JavaObject {
 public:
  JavaObject(JNIEnv* env, const char* class_name) : env_(env) {
    jobject local = NewSdkObject(env, class_name);
    if (!local) return;
    obj_ = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
  }
  ~JavaObject() {
    if (obj_) env_->DeleteGlobalRef(obj_);
  }
  JavaObject(const JavaObject&) = delete;
  JavaObject& operator=(const JavaObject&) = delete;
  jobject obj() const { return obj_; }

  jmethodID Method(const char* name, const char* sig) const {
    jclass cls = env_->GetObjectClass(obj_);
    jmethodID m = env_->GetMethodID(cls, name, sig);
    EXPECT_FALSE(ClearException(env_)) << name;
    env_->DeleteLocalRef(cls);
    return m;
  }
  template <class... A>
  jint Int(const char* name, const char* sig, A... args) const {
    jint r = env_->CallIntMethod(obj_, Method(name, sig), args...);
    EXPECT_FALSE(ClearException(env_)) << name;
    return r;
  }
  template <class... A>
  jlong Long(const char* name, const char* sig, A... args) const {
    jlong r = env_->CallLongMethod(obj_, Method(name, sig), args...);
    EXPECT_FALSE(ClearException(env_)) << name;
    return r;
  }
  template <class... A>
  void Void(const char* name, const char* sig, A... args) const {
    env_->CallVoidMethod(obj_, Method(name, sig), args...);
    EXPECT_FALSE(ClearException(env_)) << name;
  }
  // The strings of a String[] method, each cut at its first " @".
  std::vector<std::string> Strings(const char* name) const {
    std::vector<std::string> out;
    for (auto& [text, tail] : SplitStrings(name)) out.push_back(std::move(text));
    return out;
  }
  // The strings of a String[] method as (text before the first " @", text after it or "").
  std::vector<std::pair<std::string, std::string>> SplitStrings(const char* name) const {
    auto array = static_cast<jobjectArray>(env_->CallObjectMethod(obj_, Method(name, "()[Ljava/lang/String;")));
    EXPECT_FALSE(ClearException(env_));
    std::vector<std::pair<std::string, std::string>> out;
    const jsize n = array ? env_->GetArrayLength(array) : 0;
    for (jsize i = 0; i < n; ++i) {
      auto s = static_cast<jstring>(env_->GetObjectArrayElement(array, i));
      std::string text;
      JavaStringToUtf8(env_, s, &text);
      const size_t at = text.find(" @");
      out.emplace_back(text.substr(0, at), at == std::string::npos ? "" : text.substr(at + 2));
      env_->DeleteLocalRef(s);
    }
    if (array) env_->DeleteLocalRef(array);
    return out;
  }

 protected:
  JNIEnv* env_;
  jobject obj_ = nullptr;
};

}  // namespace test
}  // namespace pxne
