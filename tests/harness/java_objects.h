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

// Sets field name (JNI type sig: I, Z, J, or an object type) of obj; false, with the running test
// failed, when the field is missing or the call throws.
inline bool SetFieldValue(JNIEnv* env, jobject obj, const char* name, const char* sig, jvalue v) {
  jclass cls = env->GetObjectClass(obj);
  jfieldID f = env->GetFieldID(cls, name, sig);
  env->DeleteLocalRef(cls);
  const bool found = f != nullptr && !ClearException(env);
  EXPECT_TRUE(found) << name;
  if (!found) return false;
  switch (sig[0]) {
    case 'I': env->SetIntField(obj, f, v.i); break;
    case 'Z': env->SetBooleanField(obj, f, v.z); break;
    case 'J': env->SetLongField(obj, f, v.j); break;
    default: env->SetObjectField(obj, f, v.l); break;
  }
  const bool ok = !ClearException(env);
  EXPECT_TRUE(ok) << name;
  return ok;
}
inline bool SetIntField(JNIEnv* env, jobject obj, const char* name, int value) {
  jvalue v;
  v.i = value;
  return SetFieldValue(env, obj, name, "I", v);
}
inline bool SetBoolField(JNIEnv* env, jobject obj, const char* name, bool value) {
  jvalue v;
  v.z = value ? JNI_TRUE : JNI_FALSE;
  return SetFieldValue(env, obj, name, "Z", v);
}
inline bool SetStringField(JNIEnv* env, jobject obj, const char* name, const std::string& value) {
  jvalue v;
  v.l = env->NewStringUTF(value.c_str());
  const bool ok = v.l != nullptr && SetFieldValue(env, obj, name, "Ljava/lang/String;", v);
  if (v.l) env->DeleteLocalRef(v.l);
  return ok;
}

// The result of obj's method () -> String; "" when it is missing, throws (the running test then
// fails) or returns null.
inline std::string CallStringMethod(JNIEnv* env, jobject obj, const char* method) {
  jclass cls = env->GetObjectClass(obj);
  jmethodID m = env->GetMethodID(cls, method, "()Ljava/lang/String;");
  env->DeleteLocalRef(cls);
  const bool found = m != nullptr && !ClearException(env);
  EXPECT_TRUE(found) << method;
  if (!found) return "";
  auto s = static_cast<jstring>(env->CallObjectMethod(obj, m));
  EXPECT_FALSE(ClearException(env)) << method;
  if (!s) return "";
  std::string out;
  JavaStringToUtf8(env, s, &out);
  env->DeleteLocalRef(s);
  return out;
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
