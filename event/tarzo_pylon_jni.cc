/*
 * Connects a Java reporter object with a native event report. OnLoad stores the VM, registers the
 * natives and looks up the Java ids that the rest depends on, so it has to run first. InitNative
 * builds a report from the object's fields and writes a handle back into the object; the other
 * natives turn that handle into a report through a locked table, and DestoryNative takes it out
 * again. In the other direction a listener calls the Java object through a global reference, with
 * a JNIEnv fetched for whatever thread it runs on.
 */
#include "event/tarzo_pylon_jni.h"

#include <android/log.h>
#include <pthread.h>

#include <memory>
#include <mutex>

#include "base/thread/mutex.h"
#include "event/tarzo_event_report.h"
#include "sdk/jni_env.h"
#include "stat/manager/zel_stat_jni.h"

namespace {

// Requested on each JavaVM GetEnv call here. A VM that does not support it answers with an error
// other than JNI_EDETACHED, and TarzoPylonJni::GetEnv then gives null instead of trying to attach.
constexpr jint kJniVersion = 0x10004;

// Atomic because OnLoad writes it while any native thread may read it; null until then, which
// makes TarzoPylonJni::GetEnv return null.
std::atomic<JavaVM*> g_vm{nullptr};
// Holds a value only on threads that TarzoPylonJni::GetEnv attached itself. The destructor of the
// key therefore detaches those threads and leaves the ones Java started alone.
pthread_key_t g_env_key;
// Shared by OnLoad and GetEnv, whichever comes first, so that the key is created once.
std::once_flag g_key_once;
// A global reference, since the local one FindClass returns ends with the load call; holding the
// class also keeps the cached method and field ids valid.
jclass g_reporter_class = nullptr;

// An id stays null when the Java class lacks the member. Each use tests for that, so a missing
// field reads as null, 0 or false and a missing callback is not called.
struct Ids {
  jmethodID on_event_report = nullptr;
  jmethodID on_error = nullptr;
  jmethodID on_will_expire = nullptr;
  jmethodID on_expired = nullptr;
  jfieldID client_id = nullptr, terminal_type = nullptr, device_model = nullptr, business_type = nullptr,
           use_external_auth = nullptr, end_point = nullptr, project_name = nullptr, log_store = nullptr,
           access_key = nullptr, secret_key = nullptr, security_token = nullptr, expire_time = nullptr,
           native_handler = nullptr, native_callback = nullptr;
};
Ids g_ids;

// The reports the natives handed out, by the handle stored in mNativeHandler: a handle not in
// this table (cleared, copied, made up) reaches nothing.
struct Binding {
  // Shared with the registry. Natives work on a copy, so a call in progress keeps its report alive
  // even if the binding is destroyed meanwhile.
  std::shared_ptr<TarzoEventReport> report;
  // Owned by the binding although it is a plain pointer: DestroyBinding deletes it. Null when
  // InitNative could get no JNIEnv.
  TarzoEventReportListener* listener = nullptr;
};
Mutex g_bindings_mutex;
// Allocated once and not freed, so the table is still valid for native calls made while static
// objects are being destroyed at exit.
std::map<jlong, Binding>* g_bindings PXNE_PT_GUARDED_BY(g_bindings_mutex) = new std::map<jlong, Binding>();

// Runs when a thread that GetEnv attached ends. Android's runtime aborts the process if a native
// thread exits while still attached.
void DetachThread(void* value) {
  JavaVM* vm = g_vm.load();
  if (value && vm) {
    vm->DetachCurrentThread();
    pthread_setspecific(g_env_key, nullptr);
  }
}

// Most JNI functions must not be called with an exception pending, so this follows the calls that
// may throw. The exception is dropped, and the code goes on with whatever null or 0 the call
// returned.
void ClearPending(JNIEnv* env) {
  if (env->ExceptionCheck()) env->ExceptionClear();
}

// 0 stands for no report, be it that the field id was not found or that the field has not been set
// or was cleared.
jlong Handle(JNIEnv* env, jobject thiz) {
  if (!g_ids.native_handler) return 0;
  jlong handle = env->GetLongField(thiz, g_ids.native_handler);
  ClearPending(env);
  return handle;
}

// The handle serves only as a key and is not turned back into a pointer, so a stale value finds no
// entry instead of freed memory. The lock covers the lookup alone; the caller uses its shared copy
// without it.
std::shared_ptr<TarzoEventReport> FindReport(JNIEnv* env, jobject thiz) {
  const jlong handle = Handle(env, thiz);
  if (!handle) return nullptr;
  MutexLock lock(&g_bindings_mutex);
  auto it = g_bindings->find(handle);
  return it == g_bindings->end() ? nullptr : it->second.report;
}

// A Java text: the UTF-8 characters, or null.
class JavaText {
 public:
  // Null comes out both for a null string and for a failed conversion. The reference is kept, not
  // duplicated, so it must stay valid until the destructor has released the characters.
  JavaText(JNIEnv* env, jstring text) : env_(env), text_(text) {
    if (text_) chars_ = env_->GetStringUTFChars(text_, nullptr);
    ClearPending(env_);
  }
  ~JavaText() {
    if (chars_) env_->ReleaseStringUTFChars(text_, chars_);
  }
  JavaText(const JavaText&) = delete;
  JavaText& operator=(const JavaText&) = delete;
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_ = nullptr;
};

// A string field's text; the local reference goes with it.
class FieldText {
 public:
  // Clears an exception from the field read before JavaText makes further JNI calls. A null id
  // skips the read and gives a null text.
  FieldText(JNIEnv* env, jobject object, jfieldID id)
      : env_(env), value_(id ? static_cast<jstring>(env->GetObjectField(object, id)) : nullptr) {
    ClearPending(env_);
    text_ = std::make_unique<JavaText>(env_, value_);
  }
  ~FieldText() {
    text_.reset();
    if (value_) env_->DeleteLocalRef(value_);
  }
  FieldText(const FieldText&) = delete;
  FieldText& operator=(const FieldText&) = delete;
  const char* get() const { return text_->get(); }

 private:
  JNIEnv* env_;
  jstring value_;
  // Held by pointer so that the destructor can end it while value_ is still a valid reference; a
  // plain member would be destroyed only after the destructor body had deleted that reference.
  std::unique_ptr<JavaText> text_;
};

// Ends a binding that TakeBinding has already removed from the table, so no other native can find
// it while this runs.
void DestroyBinding(JNIEnv* env, jobject thiz, Binding binding) {
  if (binding.report) binding.report->SetListener(nullptr);
  if (binding.listener) {
    // Gives up the global reference that kept the Java object from being collected.
    binding.listener->DropReference();
    delete binding.listener;
  }
  // The fields go first, so nothing reaches the freed objects through them again.
  if (thiz && g_ids.native_handler) env->SetLongField(thiz, g_ids.native_handler, 0);
  if (thiz && g_ids.native_callback) env->SetLongField(thiz, g_ids.native_callback, 0);
  ClearPending(env);
  // The registry forgets the report and its worker destroys the manager. A native still holding a
  // shared copy gets kReleased from then on.
  TarzoEventReportManager::GetInstance()->ReleaseEventReport(binding.report);
}

// Takes the binding of the object's handle out of the table; empty for an unknown handle.
Binding TakeBinding(JNIEnv* env, jobject thiz) {
  const jlong handle = Handle(env, thiz);
  Binding binding;
  if (!handle) return binding;
  // Lookup and removal happen under one lock, so when two threads destroy the same object, one
  // gets the binding and the other an empty one. The destruction itself then runs outside the
  // lock.
  MutexLock lock(&g_bindings_mutex);
  auto it = g_bindings->find(handle);
  if (it == g_bindings->end()) return binding;
  binding = std::move(it->second);
  g_bindings->erase(it);
  return binding;
}

// Every step that fails along the way, such as a missing field or version, leaves a null, 0 or
// false in the configuration, and the report is created all the same.
void JNICALL InitNative(JNIEnv* env, jobject thiz, jobject context) {
  // A second init replaces the first report rather than leaking it.
  Binding old = TakeBinding(env, thiz);
  if (old.report) DestroyBinding(env, thiz, std::move(old));

  // These objects own the characters that config points to below, so they have to live past
  // CreateEventReport; they are released when the function returns.
  FieldText client_id(env, thiz, g_ids.client_id), terminal_type(env, thiz, g_ids.terminal_type),
      device_model(env, thiz, g_ids.device_model), end_point(env, thiz, g_ids.end_point),
      project_name(env, thiz, g_ids.project_name), log_store(env, thiz, g_ids.log_store),
      access_key(env, thiz, g_ids.access_key), secret_key(env, thiz, g_ids.secret_key),
      security_token(env, thiz, g_ids.security_token), expire_time(env, thiz, g_ids.expire_time);
  jint business_type = g_ids.business_type ? env->GetIntField(thiz, g_ids.business_type) : 0;
  jboolean external_auth = g_ids.use_external_auth ? env->GetBooleanField(thiz, g_ids.use_external_auth) : JNI_FALSE;
  ClearPending(env);

  // Stays null when the class or its version method is not found; config.sdkVersion is then null
  // too.
  jstring version = nullptr;
  jclass pylon = env->FindClass(TarzoPylonJni::kPylonClass);
  ClearPending(env);
  if (!pylon) {
    __android_log_print(ANDROID_LOG_ERROR, "Pylon", "can not find pylon class");
  } else {
    jmethodID get_version = env->GetStaticMethodID(pylon, "getSDKVersion", "()Ljava/lang/String;");
    ClearPending(env);
    if (!get_version) {
      __android_log_print(ANDROID_LOG_ERROR, "Pylon", "can not find pylon version method");
    } else {
      version = static_cast<jstring>(env->CallStaticObjectMethod(pylon, get_version));
      ClearPending(env);
    }
    env->DeleteLocalRef(pylon);
  }
  // On the heap so that it can be ended before the version reference is deleted at the bottom.
  auto sdk_version = std::make_unique<JavaText>(env, version);

  // What the statistics library's nSetApplicationContext does.
  if (context) JniGlobalCache::CacheContext(env, context);
  ClearPending(env);

  TarzoEventReportConfig config;
  config.clientId = client_id.get();
  config.terminalType = terminal_type.get();
  config.deviceModel = device_model.get();
  config.businessType = business_type;
  config.useExternalAuth = external_auth == JNI_TRUE;
  config.endPoint = end_point.get();
  config.projectName = project_name.get();
  config.logStore = log_store.get();
  config.accessKey = access_key.get();
  config.secretKey = secret_key.get();
  config.securityToken = security_token.get();
  config.expireTime = expire_time.get();
  config.sdkVersion = sdk_version->get();
  std::shared_ptr<TarzoEventReport> report = TarzoEventReportManager::GetInstance()->CreateEventReport(config);
  report->Init();

  TarzoEventReportListener* listener = nullptr;
  if (JNIEnv* attached = TarzoPylonJni::GetEnv()) {
    // The reference passed in is valid only during this call, while the listener is used later and
    // on other threads. The global one keeps the Java object from being collected until
    // destoryNative or another initNative drops it.
    listener = new TarzoEventReportListener(attached->NewGlobalRef(thiz));
    ClearPending(attached);
  }
  report->SetListener(listener);
  // The address of the report is unique as a key because the table's own shared pointer keeps the
  // object alive for as long as the entry exists.
  const jlong handle = static_cast<jlong>(reinterpret_cast<intptr_t>(report.get()));
  {
    // The entry is made before the handle is written to the object, so a handle read from the
    // field already has its report in the table.
    MutexLock lock(&g_bindings_mutex);
    (*g_bindings)[handle] = {report, listener};
  }
  // The natives reach the listener through the table and not through this field.
  if (g_ids.native_callback)
    env->SetLongField(thiz, g_ids.native_callback, static_cast<jlong>(reinterpret_cast<intptr_t>(listener)));
  if (g_ids.native_handler) env->SetLongField(thiz, g_ids.native_handler, handle);
  ClearPending(env);
  // Releasing the characters needs the string reference, so this comes before DeleteLocalRef.
  sdk_version.reset();
  if (version) env->DeleteLocalRef(version);
}

// Registry ids are not negative, so -1 can't be mistaken for one; TarzoPylonReporter sends nothing
// for it.
jlong JNICALL GetIdNative(JNIEnv* env, jobject thiz) {
  std::shared_ptr<TarzoEventReport> report = FindReport(env, thiz);
  return report ? report->GetId() : -1;
}

// An unknown handle and a null text both give -1, the value of kBadArgument. A failed conversion
// ends the same way, as SetPublicParams refuses a null text.
jint JNICALL SetPublicParamNative(JNIEnv* env, jobject thiz, jstring text) {
  std::shared_ptr<TarzoEventReport> report = FindReport(env, thiz);
  if (!report || !text) return -1;
  JavaText chars(env, text);
  return report->SetPublicParams(chars.get());
}

jint JNICALL UpdatePublicParamNative(JNIEnv* env, jobject thiz, jstring key, jstring value) {
  std::shared_ptr<TarzoEventReport> report = FindReport(env, thiz);
  if (!report || !key || !value) return -1;
  JavaText k(env, key), v(env, value);
  return report->UpdatePublicParam(k.get(), v.get());
}

// Common path of sendEventNative and flushEventNative, which differ only in the flag. The result
// is -1 without a report or text, otherwise the report's own code, for instance -3 once it is
// released.
jint Send(JNIEnv* env, jobject thiz, jint event_id, jstring text, bool flush) {
  std::shared_ptr<TarzoEventReport> report = FindReport(env, thiz);
  if (!report || !text) return -1;
  JavaText chars(env, text);
  return report->SendEvent(event_id, chars.get(), flush);
}

jint JNICALL SendEventNative(JNIEnv* env, jobject thiz, jint event_id, jstring text) {
  return Send(env, thiz, event_id, text, false);
}

jint JNICALL FlushEventNative(JNIEnv* env, jobject thiz, jint event_id, jstring text) {
  return Send(env, thiz, event_id, text, true);
}

// Takes no arguments: the four values are read from the object's fields at this moment, so Java
// has to store the new ones before it calls.
jint JNICALL ResetAccessTokenInfoNative(JNIEnv* env, jobject thiz) {
  std::shared_ptr<TarzoEventReport> report = FindReport(env, thiz);
  if (!report) return -1;
  FieldText access_key(env, thiz, g_ids.access_key), secret_key(env, thiz, g_ids.secret_key),
      security_token(env, thiz, g_ids.security_token), expire_time(env, thiz, g_ids.expire_time);
  return report->ResetAccessTokenInfo(access_key.get(), secret_key.get(), security_token.get(), expire_time.get());
}

// A second call finds the handle cleared to 0, gets an empty binding and returns.
void JNICALL DestoryNative(JNIEnv* env, jobject thiz) {
  Binding binding = TakeBinding(env, thiz);
  if (!binding.report) return;
  DestroyBinding(env, thiz, std::move(binding));
}

const JNINativeMethod kNatives[] = {
    {const_cast<char*>("initNative"), const_cast<char*>("(Landroid/content/Context;)V"),
     reinterpret_cast<void*>(&InitNative)},
    {const_cast<char*>("getIdNative"), const_cast<char*>("()J"), reinterpret_cast<void*>(&GetIdNative)},
    {const_cast<char*>("setPublicParamNative"), const_cast<char*>("(Ljava/lang/String;)I"),
     reinterpret_cast<void*>(&SetPublicParamNative)},
    {const_cast<char*>("updatePublicParamNative"), const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;)I"),
     reinterpret_cast<void*>(&UpdatePublicParamNative)},
    {const_cast<char*>("sendEventNative"), const_cast<char*>("(ILjava/lang/String;)I"),
     reinterpret_cast<void*>(&SendEventNative)},
    {const_cast<char*>("flushEventNative"), const_cast<char*>("(ILjava/lang/String;)I"),
     reinterpret_cast<void*>(&FlushEventNative)},
    {const_cast<char*>("resetAcessTokenInfoNative"), const_cast<char*>("()I"),
     reinterpret_cast<void*>(&ResetAccessTokenInfoNative)},
    {const_cast<char*>("destoryNative"), const_cast<char*>("()V"), reinterpret_cast<void*>(&DestoryNative)},
};

// Needs g_reporter_class to be set. An unknown name raises a Java error, which is cleared so that
// the next lookup can run, and the id is null.
jmethodID Method(JNIEnv* env, const char* name, const char* signature) {
  jmethodID id = env->GetMethodID(g_reporter_class, name, signature);
  ClearPending(env);
  return id;
}

jfieldID Field(JNIEnv* env, const char* name, const char* signature) {
  jfieldID id = env->GetFieldID(g_reporter_class, name, signature);
  ClearPending(env);
  return id;
}

}  // namespace

// Clearing reporter_ makes a second call do nothing and makes the callbacks below return early.
void TarzoEventReportListener::DropReference() {
  if (!reporter_) return;
  if (JNIEnv* env = TarzoPylonJni::GetEnv()) env->DeleteGlobalRef(reporter_);
  reporter_ = nullptr;
}

// Copies the event into a new java.util.HashMap and passes that to onEventReport; an event {a: 1}
// becomes put("a", "1") and one callback. If the map can't be made, Java is not called.
void TarzoEventReportListener::OnEventReport(int64_t, const std::map<std::string, std::string>& event) {
  JNIEnv* env = TarzoPylonJni::GetEnv();
  if (!g_ids.on_event_report || !reporter_ || !env) return;
  // Looking a class up by name works here even on an attached native thread because HashMap is a
  // system class; application classes are generally not found from such a thread.
  jclass map_class = env->FindClass("java/util/HashMap");
  ClearPending(env);
  if (!map_class) return;
  jmethodID init = env->GetMethodID(map_class, "<init>", "()V");
  jmethodID put = env->GetMethodID(map_class, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
  ClearPending(env);
  jobject map = init && put ? env->NewObject(map_class, init) : nullptr;
  ClearPending(env);
  if (map) {
    for (const auto& [key, value] : event) {
      jstring k = env->NewStringUTF(key.c_str());
      jstring v = env->NewStringUTF(value.c_str());
      ClearPending(env);
      if (k && v) {
        jobject old = env->CallObjectMethod(map, put, k, v);
        ClearPending(env);
        // The put call returns the value it replaced as another local reference; it is null for a
        // new key.
        if (old) env->DeleteLocalRef(old);
      }
      // Freed for each entry: an attached native thread has no return to Java that would clear its
      // local references, so they would pile up over a large map.
      if (k) env->DeleteLocalRef(k);
      if (v) env->DeleteLocalRef(v);
    }
    env->CallVoidMethod(reporter_, g_ids.on_event_report, map);
    ClearPending(env);
    env->DeleteLocalRef(map);
  }
  env->DeleteLocalRef(map_class);
}

// Like the two callbacks after it, this does nothing when the Java method was not found, the
// reference was dropped or no JNIEnv is available. An exception thrown by the Java method is
// cleared and goes no further.
void TarzoEventReportListener::OnEventReportErrorOccur(int64_t, int32_t code) {
  JNIEnv* env = TarzoPylonJni::GetEnv();
  if (!g_ids.on_error || !reporter_ || !env) return;
  env->CallVoidMethod(reporter_, g_ids.on_error, static_cast<jint>(code));
  ClearPending(env);
}

void TarzoEventReportListener::OnStsWillExpireSoon(int64_t, int64_t value) {
  JNIEnv* env = TarzoPylonJni::GetEnv();
  if (!g_ids.on_will_expire || !reporter_ || !env) return;
  env->CallVoidMethod(reporter_, g_ids.on_will_expire, static_cast<jlong>(value));
  ClearPending(env);
}

void TarzoEventReportListener::OnStsExpired(int64_t) {
  JNIEnv* env = TarzoPylonJni::GetEnv();
  if (!g_ids.on_expired || !reporter_ || !env) return;
  env->CallVoidMethod(reporter_, g_ids.on_expired);
  ClearPending(env);
}

// A missing reporter class does not fail the load: the natives stay unregistered, the ids stay
// null, and the result is still that of Zel_stat_JNI_OnLoad.
int TarzoPylonJni::OnLoad(JavaVM* vm, void* reserved) {
  g_vm.store(vm);
  JNIEnv* env = nullptr;
  if (!vm) return JNI_ERR;
  const jint got = vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
  // Passes the VM's own error code on, or JNI_ERR if the VM reported success without giving an
  // environment.
  if (got != JNI_OK || !env) return got != JNI_OK ? got : JNI_ERR;
  std::call_once(g_key_once, [] { pthread_key_create(&g_env_key, &DetachThread); });
  jclass local = env->FindClass(kReporterClass);
  ClearPending(env);
  if (local) {
    // If OnLoad runs again, the earlier global reference is freed before it is replaced.
    if (g_reporter_class) env->DeleteGlobalRef(g_reporter_class);
    g_reporter_class = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    // A failed registration is only logged; the ids are looked up regardless.
    if (env->RegisterNatives(g_reporter_class, kNatives, sizeof(kNatives) / sizeof(kNatives[0])) != JNI_OK)
      __android_log_print(ANDROID_LOG_ERROR, "Pylon", "register natives of %s failed", kReporterClass);
    ClearPending(env);
    // The lookups read g_reporter_class, so they have to follow its assignment above.
    g_ids.on_event_report = Method(env, "onEventReport", "(Ljava/util/Map;)V");
    g_ids.on_error = Method(env, "onEventReportErrorOccur", "(I)V");
    g_ids.on_will_expire = Method(env, "onStsWillExpireSoon", "(J)V");
    g_ids.on_expired = Method(env, "onStsExpired", "()V");
    const char* text = "Ljava/lang/String;";
    g_ids.client_id = Field(env, "mClientID", text);
    g_ids.terminal_type = Field(env, "mTerminalType", text);
    g_ids.device_model = Field(env, "mDeviceModel", text);
    g_ids.business_type = Field(env, "mBussinessType", "I");
    g_ids.use_external_auth = Field(env, "mUseExternalAuth", "Z");
    g_ids.end_point = Field(env, "mEndPoint", text);
    g_ids.project_name = Field(env, "mProjectName", text);
    g_ids.log_store = Field(env, "mLogStore", text);
    g_ids.access_key = Field(env, "mAccessKey", text);
    g_ids.secret_key = Field(env, "mSecretKey", text);
    g_ids.security_token = Field(env, "mSecurityToken", text);
    g_ids.expire_time = Field(env, "mExpireTime", text);
    g_ids.native_handler = Field(env, "mNativeHandler", "J");
    g_ids.native_callback = Field(env, "mNativeCallback", "J");
  }
  return Zel_stat_JNI_OnLoad(vm, reserved);
}

// Gives the JNIEnv of the current thread, attaching the thread if Java does not know it yet. On a
// plain native thread the first call sees JNI_EDETACHED and attaches; later calls get JNI_OK and
// return at once. Null means that there is no VM or that it refused.
JNIEnv* TarzoPylonJni::GetEnv() {
  JavaVM* vm = g_vm.load();
  if (!vm) return nullptr;
  JNIEnv* env = nullptr;
  const jint got = vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
  if (got == JNI_OK) return env;
  if (got != JNI_EDETACHED) return nullptr;
  std::call_once(g_key_once, [] { pthread_key_create(&g_env_key, &DetachThread); });
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return nullptr;
  // Any non-null value would do, as it only makes the key's destructor run at thread exit. Without
  // it the thread would end while still attached.
  pthread_setspecific(g_env_key, env);
  return env;
}
