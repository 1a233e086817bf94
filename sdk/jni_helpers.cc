#include "sdk/jni_helpers.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "base/rtc/rtc_log.h"

// Fatal checks name these sources, not the build path.
#define JNI_CHECK_AT(src, cond) \
  (cond) ? (void)0 : RtcLogVoidify() & RtcFatalMessage::CheckFailed(src, __LINE__, #cond).stream()
#define HCHECK(cond) JNI_CHECK_AT("jni_helpers", cond)
// The same with the condition text given (the reported text names the original expression).
#define HCHECK_TEXT(cond, text) \
  (cond) ? (void)0 : RtcLogVoidify() & RtcFatalMessage::CheckFailed("jni_helpers", __LINE__, text).stream()
#define CRCHECK(cond) JNI_CHECK_AT("classreferenceholder", cond)

// A pending exception is described and cleared before the report.
#define CHECK_EXCEPTION(src, jni)                                                  \
  ((jni)->ExceptionCheck() ? ((jni)->ExceptionDescribe(), (jni)->ExceptionClear(), false) : true) \
      ? (void)0                                                                    \
      : RtcLogVoidify() & RtcFatalMessage::CheckFailed(src, __LINE__, "!jni->ExceptionCheck()").stream()

namespace {
std::atomic<JavaVM*> g_jvm{nullptr};
pthread_once_t g_jni_ptr_once = PTHREAD_ONCE_INIT;
pthread_key_t g_jni_ptr;
ClassReferenceHolder* g_class_reference_holder = nullptr;

const char* const kBuiltInClasses[] = {
    "android/graphics/SurfaceTexture", "android/os/Build",     "android/os/Build$VERSION",
    "java/lang/Boolean",               "java/lang/Double",     "java/lang/Integer",
    "java/lang/Long",                  "java/lang/String",     "java/math/BigInteger",
    "java/nio/ByteBuffer",             "java/util/ArrayList",  "java/util/LinkedHashMap",
};

JNIEnv* GetEnv() {
  JavaVM* vm = g_jvm.load();
  if (!vm) return nullptr;
  void* env = nullptr;
  jint status = vm->GetEnv(&env, JNI_VERSION_1_6);
  HCHECK(((env != nullptr) && (status == JNI_OK)) || ((env == nullptr) && (status == JNI_EDETACHED)))
      << "Unexpected GetEnv return: " << status << ":" << env;
  return static_cast<JNIEnv*>(env);
}

}  // namespace

extern "C" void RtcJniThreadDestructor(void* prev_jni_ptr) {
  if (!GetEnv()) return;
  HCHECK(GetEnv() == prev_jni_ptr) << "Detaching from another thread: " << prev_jni_ptr << ":" << GetEnv();
  JavaVM* vm = g_jvm.load();
  if (!vm) return;
  jint status = vm->DetachCurrentThread();
  HCHECK(status == JNI_OK) << "Failed to detach thread: " << status;
  HCHECK(!GetEnv()) << "Detaching was a successful no-op???";
}

static void RtcJniCreateThreadKey() {
  HCHECK_TEXT(!pthread_key_create(&g_jni_ptr, &RtcJniThreadDestructor),
              "!pthread_key_create(&g_jni_ptr, &ThreadDestructor)")
      << "pthread_key_create";
}

jint InitGlobalJniVariables(JavaVM* vm) {
  if (vm == g_jvm.load()) return JNI_VERSION_1_6;
  HCHECK(!g_jvm.load()) << "InitGlobalJniVariables!";
  g_jvm.store(vm);
  HCHECK_TEXT(!pthread_once(&g_jni_ptr_once, &RtcJniCreateThreadKey),
              "!pthread_once(&g_jni_ptr_once, &CreateJNIPtrKey)")
      << "pthread_once";
  JNIEnv* jni = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&jni), JNI_VERSION_1_6) != JNI_OK) return -1;
  return JNI_VERSION_1_6;
}

void ClearGlobalJniVariables() { g_jvm.store(nullptr); }

JNIEnv* RtcJniGetEnv() {
  if (!g_jvm.load()) return nullptr;
  return GetEnv();
}

JNIEnv* RtcJniAttachCurrentThreadIfNeeded() {
  JavaVM* vm = g_jvm.load();
  // Unloaded (or never loaded): no machine to attach to.
  if (!vm) return nullptr;
  if (JNIEnv* jni = RtcJniGetEnv()) return jni;
  HCHECK(!pthread_getspecific(g_jni_ptr)) << "TLS has a JNIEnv* but not attached?";
  char thread_name[17] = {0};
  std::string name = prctl(PR_GET_NAME, thread_name) == 0 ? thread_name : "<noname>";
  char tid[21];
  int n = snprintf(tid, sizeof(tid), "%ld", static_cast<long>(syscall(SYS_gettid)));
  HCHECK(n >= 0 && n < static_cast<int>(sizeof(tid))) << "Thread id is bigger than uint64??";
  name += " - ";
  name += tid;
  JavaVMAttachArgs args;
  args.version = JNI_VERSION_1_6;
  args.name = const_cast<char*>(name.c_str());
  args.group = nullptr;
  JNIEnv* env = nullptr;
  HCHECK_TEXT(!vm->AttachCurrentThread(reinterpret_cast<void**>(&env), &args),
              "!g_jvm->AttachCurrentThread(&env, &args)")
      << "Failed to attach thread";
  HCHECK(env) << "AttachCurrentThread handed back NULL!";
  JNIEnv* jni = env;
  HCHECK(!pthread_setspecific(g_jni_ptr, jni)) << "pthread_setspecific";
  return jni;
}

ClassReferenceHolder::~ClassReferenceHolder() {
  CRCHECK(classes_.empty()) << "Must call FreeReferences() before dtor!";
}

void ClassReferenceHolder::LoadClass(JNIEnv* jni, const std::string& name) {
  jclass localRef = jni->FindClass(name.c_str());
  CHECK_EXCEPTION("classreferenceholder", jni) << "error during FindClass: " << name;
  CRCHECK(localRef) << name;
  auto globalRef = static_cast<jclass>(jni->NewGlobalRef(localRef));
  CHECK_EXCEPTION("classreferenceholder", jni) << "error during NewGlobalRef: " << name;
  CRCHECK(globalRef) << name;
  jni->DeleteLocalRef(localRef);
  bool inserted = classes_.emplace(name, globalRef).second;
  CRCHECK(inserted) << "Duplicate class name: " << name;
}

jclass ClassReferenceHolder::GetClass(const std::string& name) {
  auto it = classes_.find(name);
  CRCHECK(it != classes_.end()) << "Unexpected GetClass() call for: " << name;
  return it->second;
}

void ClassReferenceHolder::FreeReferences(JNIEnv* jni) {
  for (auto& entry : classes_) jni->DeleteGlobalRef(entry.second);
  classes_.clear();
}

void LoadClassReferences(const std::vector<std::string>& names) {
  JNIEnv* jni = RtcJniGetEnv();
  if (!g_class_reference_holder) {
    g_class_reference_holder = new ClassReferenceHolder;
    for (const char* name : kBuiltInClasses) g_class_reference_holder->LoadClass(jni, name);
    for (const auto& name : names) g_class_reference_holder->LoadClass(jni, name);
    return;
  }
  for (const auto& name : names)
    if (!g_class_reference_holder->Holds(name)) g_class_reference_holder->LoadClass(jni, name);
}

void FreeClassReferences() {
  if (!g_class_reference_holder) return;
  g_class_reference_holder->FreeReferences(RtcJniAttachCurrentThreadIfNeeded());
  delete g_class_reference_holder;
  g_class_reference_holder = nullptr;
}

ClassReferenceHolder* GetClassReferenceHolder() { return g_class_reference_holder; }

jclass RtcJniGetClass(const std::string& name) {
  CRCHECK(g_class_reference_holder) << "Unexpected GetClass() call for: " << name;
  return g_class_reference_holder->GetClass(name);
}

jmethodID RtcJniGetMethodID(JNIEnv* jni, jclass c, const std::string& name, const char* signature) {
  jmethodID m = jni->GetMethodID(c, name.c_str(), signature);
  CHECK_EXCEPTION("jni_helpers", jni) << "error during GetMethodID: " << name << ", " << signature;
  HCHECK(m) << name << ", " << signature;
  return m;
}

jfieldID RtcJniGetFieldID(JNIEnv* jni, jclass c, const char* name, const char* signature) {
  jfieldID f = jni->GetFieldID(c, name, signature);
  CHECK_EXCEPTION("jni_helpers", jni) << "error during GetFieldID";
  HCHECK(f) << name << ", " << signature;
  return f;
}

jclass RtcJniGetObjectClass(JNIEnv* jni, jobject object) {
  jclass c = jni->GetObjectClass(object);
  CHECK_EXCEPTION("jni_helpers", jni) << "error during GetObjectClass";
  HCHECK(c) << "GetObjectClass returned NULL";
  return c;
}

bool RtcJniIsNull(JNIEnv* jni, jobject object) { return jni->IsSameObject(object, nullptr); }

jobject RtcJniGetObjectField(JNIEnv* jni, jobject object, jfieldID id) {
  jobject o = jni->GetObjectField(object, id);
  CHECK_EXCEPTION("jni_helpers", jni) << "error during GetObjectField";
  HCHECK(!RtcJniIsNull(jni, o)) << "GetObjectField returned NULL";
  return o;
}

jlong RtcJniGetLongField(JNIEnv* jni, jobject object, jfieldID id) {
  jlong l = jni->GetLongField(object, id);
  CHECK_EXCEPTION("jni_helpers", jni) << "error during GetLongField";
  return l;
}

jint RtcJniGetIntField(JNIEnv* jni, jobject object, jfieldID id) {
  jint i = jni->GetIntField(object, id);
  CHECK_EXCEPTION("jni_helpers", jni) << "error during GetIntField";
  return i;
}

bool RtcJniGetBooleanField(JNIEnv* jni, jobject object, jfieldID id) {
  jboolean b = jni->GetBooleanField(object, id);
  CHECK_EXCEPTION("jni_helpers", jni) << "error during GetBooleanField";
  return b;
}

std::string RtcJavaToStdString(JNIEnv* jni, jstring j_string) {
  jclass string_class = RtcJniGetObjectClass(jni, j_string);
  jmethodID get_bytes = RtcJniGetMethodID(jni, string_class, "getBytes", "(Ljava/lang/String;)[B");
  jstring charset = jni->NewStringUTF("ISO-8859-1");
  CHECK_EXCEPTION("jni_helpers", jni) << "error during NewStringUTF";
  auto bytes = static_cast<jbyteArray>(jni->CallObjectMethod(j_string, get_bytes, charset));
  CHECK_EXCEPTION("jni_helpers", jni) << "error during CallObjectMethod";
  jsize len = jni->GetArrayLength(bytes);
  CHECK_EXCEPTION("jni_helpers", jni) << "error during GetArrayLength";
  std::string result(static_cast<size_t>(len), '\0');
  if (len > 0) jni->GetByteArrayRegion(bytes, 0, len, reinterpret_cast<jbyte*>(&result[0]));
  CHECK_EXCEPTION("jni_helpers", jni) << "error during GetByteArrayRegion";
  jni->DeleteLocalRef(bytes);
  jni->DeleteLocalRef(charset);
  jni->DeleteLocalRef(string_class);
  return result;
}

void RtcJniDeleteGlobalRef(JNIEnv* jni, jobject o) {
  jni->DeleteGlobalRef(o);
  CHECK_EXCEPTION("jni_helpers", jni) << "error during DeleteGlobalRef";
}

RtcJniLocalFrame::RtcJniLocalFrame(JNIEnv* jni) : jni_(jni) {
  HCHECK(!jni_->PushLocalFrame(0)) << "Failed to PushLocalFrame";
}

RtcJniLocalFrame::~RtcJniLocalFrame() { jni_->PopLocalFrame(nullptr); }
