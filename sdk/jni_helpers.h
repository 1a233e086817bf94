// Strict JNI helpers for the hardware encoder bridge: every JNI failure is a fatal check.
// Threads these helpers attach stay attached until they end.
#pragma once
#include <jni.h>

#include <map>
#include <string>
#include <vector>

jint InitGlobalJniVariables(JavaVM* vm);
// Forgets the machine at unload; the per-thread key stays for a later load.
void ClearGlobalJniVariables();
JNIEnv* RtcJniGetEnv();
JNIEnv* RtcJniAttachCurrentThreadIfNeeded();

class ClassReferenceHolder {
 public:
  ~ClassReferenceHolder();
  void LoadClass(JNIEnv* env, const std::string& name);
  jclass GetClass(const std::string& name);
  void FreeReferences(JNIEnv* env);
  bool Holds(const std::string& name) const { return classes_.count(name) != 0; }
  size_t size() const { return classes_.size(); }

 private:
  std::map<std::string, jclass> classes_;
};

void LoadClassReferences(const std::vector<std::string>& names);
void FreeClassReferences();
// The process holder, or null before LoadClassReferences / after FreeClassReferences.
ClassReferenceHolder* GetClassReferenceHolder();
jclass RtcJniGetClass(const std::string& name);

jmethodID RtcJniGetMethodID(JNIEnv* jni, jclass c, const std::string& name, const char* signature);
jfieldID RtcJniGetFieldID(JNIEnv* jni, jclass c, const char* name, const char* signature);
jclass RtcJniGetObjectClass(JNIEnv* jni, jobject object);
jobject RtcJniGetObjectField(JNIEnv* jni, jobject object, jfieldID id);
jlong RtcJniGetLongField(JNIEnv* jni, jobject object, jfieldID id);
jint RtcJniGetIntField(JNIEnv* jni, jobject object, jfieldID id);
bool RtcJniGetBooleanField(JNIEnv* jni, jobject object, jfieldID id);
bool RtcJniIsNull(JNIEnv* jni, jobject object);
std::string RtcJavaToStdString(JNIEnv* jni, jstring j_string);
void RtcJniDeleteGlobalRef(JNIEnv* jni, jobject o);

class RtcJniLocalFrame {
 public:
  explicit RtcJniLocalFrame(JNIEnv* jni);
  ~RtcJniLocalFrame();
  RtcJniLocalFrame(const RtcJniLocalFrame&) = delete;
  RtcJniLocalFrame& operator=(const RtcJniLocalFrame&) = delete;

 private:
  JNIEnv* jni_;
};

// Owns a global reference.
template <typename T>
class RtcJniGlobalRef {
 public:
  RtcJniGlobalRef(JNIEnv* jni, T ref) : ref_(static_cast<T>(jni->NewGlobalRef(ref))) {}
  ~RtcJniGlobalRef() { RtcJniDeleteGlobalRef(RtcJniAttachCurrentThreadIfNeeded(), ref_); }
  RtcJniGlobalRef(const RtcJniGlobalRef&) = delete;
  RtcJniGlobalRef& operator=(const RtcJniGlobalRef&) = delete;
  T Get() const { return ref_; }

 private:
  T ref_;
};
