/*
 * Runs one HTTP exchange by driving the SDK's Java classes through JNI. The constructor looks up
 * the classes, methods and fields once; Execute then checks the URL, fills a Java request, makes
 * the static Java call and lets ReadResponse copy the result into an HttpResponse. Failures come
 * back as negative statuses, and Java exceptions are cleared on the way, so none reaches the
 * caller. The cached ids and the JNIEnv tie an object to the thread that made it.
 */
#include "http/tarzo_http_transport.h"

#include "base/device/device_info.h"
#include "base/log/zel_log.h"
#include "http/url_util.h"
#include "stat/stat_manager.h"

namespace {

constexpr char kTag[] = "TarzoHttpTransport";
// Slash-separated JNI names. Both the class lookup and the signatures in Bind pass them through
// JavaClassPathWithPrefix, so the two agree.
constexpr char kHttpClass[] = "com/vantor/common/network/TarzoHttp";
constexpr char kRequestClass[] = "com/vantor/common/network/TarzoHttpRequest";
constexpr char kResponseClass[] = "com/vantor/common/network/TarzoHttpResponse";
constexpr char kMetricsClass[] = "com/vantor/common/network/TarzoHttpMetrics";

// Clears the exception as well as reporting it, because most JNI calls are not allowed while one
// is pending. In tests such as "Threw(env) || !x" it must stand first, or a null result would skip
// the clearing.
bool Threw(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

// Through the bytes, so that any text (also invalid UTF-8) reaches Java without fault.
jstring NewJavaString(JNIEnv* env, const std::string& text) {
  // An empty text gives a zero-length array and so an empty Java string, not null. The caller owns
  // the returned local reference and deletes it.
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(text.size()));
  if (!bytes) return nullptr;
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(text.size()), reinterpret_cast<const jbyte*>(text.data()));
  jclass string_class = env->FindClass("java/lang/String");
  jmethodID ctor = string_class ? env->GetMethodID(string_class, "<init>", "([BLjava/lang/String;)V") : nullptr;
  jstring charset = env->NewStringUTF("UTF-8");
  jstring out = nullptr;
  if (ctor && charset) out = static_cast<jstring>(env->NewObject(string_class, ctor, bytes, charset));
  // A constructor that threw has no usable result; the exception ends here and the caller sees
  // just null.
  if (Threw(env)) out = nullptr;
  env->DeleteLocalRef(charset);
  env->DeleteLocalRef(string_class);
  env->DeleteLocalRef(bytes);
  return out;
}

// Standard UTF-8 (not the modified form of GetStringUTFChars); empty for null.
std::string ToStd(JNIEnv* env, jstring s) {
  if (!s) return std::string();
  jclass string_class = env->FindClass("java/lang/String");
  jmethodID get_bytes = string_class ? env->GetMethodID(string_class, "getBytes", "(Ljava/lang/String;)[B") : nullptr;
  jstring charset = env->NewStringUTF("UTF-8");
  std::string out;
  if (get_bytes && charset) {
    auto bytes = static_cast<jbyteArray>(env->CallObjectMethod(s, get_bytes, charset));
    if (!Threw(env) && bytes) {
      const jsize n = env->GetArrayLength(bytes);
      // Sized by the array length, so zero bytes inside the text are kept.
      out.resize(static_cast<size_t>(n));
      if (n > 0) env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(&out[0]));
    }
    env->DeleteLocalRef(bytes);
  }
  // Clears what a failed class, method or string lookup left pending, so the caller can go on with
  // JNI calls.
  Threw(env);
  env->DeleteLocalRef(charset);
  env->DeleteLocalRef(string_class);
  return out;
}

// Touches status and message only; the metrics keep their defaults, so the phase times remain
// unset.
void SetError(HttpResponse* response, int64_t code) {
  response->status = code;
  response->message = HttpErrorText(code);
}

// One local frame per exchange: everything made or received on the way goes with it.
class LocalFrame {
 public:
  // A failed push leaves an exception pending, which is cleared here; the caller must ask ok()
  // before it goes on.
  LocalFrame(JNIEnv* env, jint capacity) : env_(env), ok_(env->PushLocalFrame(capacity) == 0) {
    if (!ok_) env->ExceptionClear();
  }
  ~LocalFrame() {
    // Popped only if the push succeeded, otherwise the frame of someone further out would be
    // released. Null means that no reference is carried out of the frame.
    if (ok_) env_->PopLocalFrame(nullptr);
  }
  bool ok() const { return ok_; }

 private:
  JNIEnv* env_;
  bool ok_;
};

}  // namespace

HttpTransportFactory DefaultHttpTransportFactory() {
  // Only the returned function makes the transport, so the JNI set-up in the constructor happens
  // on the thread that calls it.
  return []() -> std::unique_ptr<HttpTransport> { return std::make_unique<TarzoHttpTransport>(); };
}

// Never fails as a constructor: without a JNIEnv or with a failed Bind the object exists but is
// not ready. Binding is not tried again later.
TarzoHttpTransport::TarzoHttpTransport() {
  JNIEnv* env = env_.GetEnv();
  if (!env) return;
  ready_ = Bind(env);
  if (!ready_) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, __FILE__, __LINE__, kTag, "Java HTTP transport classes not found");
  }
}

TarzoHttpTransport::~TarzoHttpTransport() {
  JNIEnv* env = env_.GetEnv();
  if (!env) return;
  // Bind may have found only some of the classes, so each is checked. Method and field ids need no
  // release, and env_ is still alive here because members are destroyed after this body.
  for (jclass c : {http_class_, request_class_, response_class_, metrics_class_}) {
    if (c) env->DeleteGlobalRef(c);
  }
}

jclass TarzoHttpTransport::Global(JNIEnv* env, const std::string& name) {
  jclass local = env_.FindClass(JavaClassPathWithPrefix(name).c_str());
  if (Threw(env) || !local) return nullptr;
  // The global reference keeps the class loaded, which the cached method and field ids depend on.
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  // Deleted by hand, since no LocalFrame is open while the constructor runs.
  env->DeleteLocalRef(local);
  return global;
}

bool TarzoHttpTransport::Bind(JNIEnv* env) {
  http_class_ = Global(env, kHttpClass);
  request_class_ = Global(env, kRequestClass);
  response_class_ = Global(env, kResponseClass);
  metrics_class_ = Global(env, kMetricsClass);
  // Must come before the lookups below, which need valid classes. Classes already found stay in
  // their fields for the destructor to release.
  if (!http_class_ || !request_class_ || !response_class_ || !metrics_class_) return false;

  // JNI writes a class type as "L" + path + ";", so the request method gets a signature of the
  // form "(L...TarzoHttpRequest;)L...TarzoHttpResponse;".
  const std::string request_type = "L" + JavaClassPathWithPrefix(kRequestClass) + ";";
  const std::string response_type = "L" + JavaClassPathWithPrefix(kResponseClass) + ";";
  const std::string metrics_type = "L" + JavaClassPathWithPrefix(kMetricsClass) + ";";
  request_ = env->GetStaticMethodID(http_class_, "request", ("(" + request_type + ")" + response_type).c_str());
  request_ctor_ = env->GetMethodID(request_class_, "<init>", "()V");
  set_url_ = env->GetMethodID(request_class_, "setUrl", "(Ljava/lang/String;)V");
  set_method_ = env->GetMethodID(request_class_, "setMethod", "(Ljava/lang/String;)V");
  set_body_ = env->GetMethodID(request_class_, "setBody", "([B)V");
  set_read_timeout_ = env->GetMethodID(request_class_, "setReadTimeout", "(I)V");
  set_connect_timeout_ = env->GetMethodID(request_class_, "setConnectTimeout", "(I)V");
  set_trust_all_ = env->GetMethodID(request_class_, "setTrustAllSSLCert", "(Z)V");
  set_follow_redirects_ = env->GetMethodID(request_class_, "setFollowRedirects", "(Z)V");
  add_header_ = env->GetMethodID(request_class_, "addHeader", "(Ljava/lang/String;Ljava/lang/String;)V");
  get_status_code_ = env->GetMethodID(response_class_, "getStatusCode", "()I");
  get_status_message_ = env->GetMethodID(response_class_, "getStatusMessage", "()Ljava/lang/String;");
  get_body_ = env->GetMethodID(response_class_, "getBody", "()Ljava/lang/String;");
  get_header_size_ = env->GetMethodID(response_class_, "getResponseHeaderSize", "()I");
  get_header_key_ = env->GetMethodID(response_class_, "getResponseHeaderKey", "(I)Ljava/lang/String;");
  get_header_value_ = env->GetMethodID(response_class_, "getResponseHeaderValue", "(I)Ljava/lang/String;");
  get_metrics_ = env->GetMethodID(response_class_, "getMetrics", ("()" + metrics_type).c_str());
  total_time_ = env->GetFieldID(metrics_class_, "totalTimeMs", "J");
  connect_time_ = env->GetFieldID(metrics_class_, "connectTimeMs", "J");
  send_time_ = env->GetFieldID(metrics_class_, "sendTimeMs", "J");
  response_time_ = env->GetFieldID(metrics_class_, "responseTimeMs", "J");
  read_time_ = env->GetFieldID(metrics_class_, "readTimeMs", "J");
  if (Threw(env)) return false;
  // Method and field ids are cast to one pointer type to fit one list. An id added above must be
  // added here too, or the transport would call itself ready with that id null.
  for (const void* id : {static_cast<const void*>(request_), static_cast<const void*>(request_ctor_),
                         static_cast<const void*>(set_url_), static_cast<const void*>(set_method_),
                         static_cast<const void*>(set_body_), static_cast<const void*>(set_read_timeout_),
                         static_cast<const void*>(set_connect_timeout_), static_cast<const void*>(set_trust_all_),
                         static_cast<const void*>(set_follow_redirects_), static_cast<const void*>(add_header_),
                         static_cast<const void*>(get_status_code_), static_cast<const void*>(get_status_message_),
                         static_cast<const void*>(get_body_), static_cast<const void*>(get_header_size_),
                         static_cast<const void*>(get_header_key_), static_cast<const void*>(get_header_value_),
                         static_cast<const void*>(get_metrics_), static_cast<const void*>(total_time_),
                         static_cast<const void*>(connect_time_), static_cast<const void*>(send_time_),
                         static_cast<const void*>(response_time_), static_cast<const void*>(read_time_)}) {
    if (!id) return false;
  }
  return true;
}

std::shared_ptr<HttpResponse> TarzoHttpTransport::Execute(const HttpRequestData& request) {
  auto response = std::make_shared<HttpResponse>();
  std::string url = request.url;
  if (!IsSupportedHttpUrl(url)) {
    SetError(response.get(), kHttpErrorInvalidUrl);
    return response;
  }
  // Without a scheme the request goes over TLS: it may carry a token.
  if (!UrlHasScheme(url)) url = "https://" + url;
  if (request.carries_credentials && !UrlIsSecure(url)) {
    ZelLogPrintf(kZelLogWarn, kZelLogModuleSdk, __FILE__, __LINE__, kTag, "credentials refused over plain HTTP");
    SetError(response.get(), kHttpErrorInvalidUrl);
    return response;
  }
  url = HttpAppendQuery(url, request.query);

  JNIEnv* env = env_.GetEnv();
  if (!env || !ready_) {
    SetError(response.get(), kHttpErrorUninitTransport);
    return response;
  }
  // Releases the references on every return path below. 64 is the room asked for at the start, not
  // a cap on headers, as the references made for each header are deleted at once.
  LocalFrame frame(env, 64);
  if (!frame.ok()) {
    SetError(response.get(), kHttpErrorUnknown);
    return response;
  }

  jobject java_request = env->NewObject(request_class_, request_ctor_);
  if (Threw(env) || !java_request) {
    SetError(response.get(), kHttpErrorUnknown);
    return response;
  }
  // The arguments go through C varargs, where the compiler cannot check them against the Java
  // signature; pass JNI types only, as the jint casts below do.
  auto call_void = [&](jmethodID m, auto... args) {
    env->CallVoidMethod(java_request, m, args...);
    return !Threw(env);
  };
  auto string_call = [&](jmethodID m, const std::string& a) {
    jstring s = NewJavaString(env, a);
    bool ok = s && call_void(m, s);
    // Drops only the native handle; a string that the Java request has stored stays alive.
    env->DeleteLocalRef(s);
    return ok;
  };

  // From here ok carries the first failure: later steps are skipped and the check before the
  // exchange answers -1, so a half-filled request is never sent.
  bool ok = string_call(set_url_, url);
  if (ok && (request.method == kHttpPost || request.method == kHttpPut)) {
    // An empty body is passed as a zero-length array, not as null.
    jbyteArray body = env->NewByteArray(static_cast<jsize>(request.body.size()));
    ok = body != nullptr;
    if (ok) {
      env->SetByteArrayRegion(body, 0, static_cast<jsize>(request.body.size()),
                              reinterpret_cast<const jbyte*>(request.body.data()));
      ok = call_void(set_body_, body);
      env->DeleteLocalRef(body);
    }
    ok = ok && string_call(set_method_, request.method == kHttpPost ? "POST" : "PUT");
  } else if (ok) {
    // Any method value other than POST or PUT is sent as GET, and its body is ignored.
    ok = string_call(set_method_, "GET");
  }
  auto header_call = [&](const std::string& name, const std::string& value) {
    jstring n = NewJavaString(env, name);
    jstring v = NewJavaString(env, value);
    bool done = n && v && call_void(add_header_, n, v);
    env->DeleteLocalRef(n);
    env->DeleteLocalRef(v);
    return done;
  };
  // An empty user agent adds no header.
  if (ok && !request.user_agent.empty()) ok = header_call("User-agent", request.user_agent);
  for (auto it = request.headers.begin(); ok && it != request.headers.end(); ++it) ok = header_call(it->first, it->second);
  // The request counts in seconds and Java in milliseconds: the default 10 is passed as 10000.
  ok = ok && call_void(set_read_timeout_, static_cast<jint>(request.read_timeout_s * 1000));
  ok = ok && call_void(set_connect_timeout_, static_cast<jint>(request.connect_timeout_s * 1000));
  // Passed as false on every request, so certificate checking does not hang on the default of the
  // Java object.
  ok = ok && call_void(set_trust_all_, JNI_FALSE);
  ok = ok && call_void(set_follow_redirects_, request.follow_redirects ? JNI_TRUE : JNI_FALSE);
  if (!ok) {
    SetError(response.get(), kHttpErrorUnknown);
    return response;
  }

  // The whole exchange takes place inside this call, and the thread is blocked until it returns.
  jobject java_response = env->CallStaticObjectMethod(http_class_, request_, java_request);
  // Allowed even while an exception is pending, so it may come before the check.
  env->DeleteLocalRef(java_request);
  if (Threw(env) || !java_response) {
    SetError(response.get(), kHttpErrorUnknown);
    return response;
  }
  ReadResponse(env, java_response, response.get());
  env->DeleteLocalRef(java_response);
  return response;
}

// Only a failure to read the status code makes the response an error. Later failures leave the
// text empty, the headers cut short or the metrics unset, and the status stands.
void TarzoHttpTransport::ReadResponse(JNIEnv* env, jobject java_response, HttpResponse* response) {
  const jint code = env->CallIntMethod(java_response, get_status_code_);
  if (Threw(env)) {
    SetError(response, kHttpErrorUnknown);
    return;
  }
  // A negative code is kept while a network is available. Without one, a code of -1 becomes status
  // -6 and the -1 moves to error_code. For codes from 0 up the network is not asked at all.
  if (code >= 0 || NetworkObserver::IsNetworkAvailable()) {
    response->status = code;
  } else {
    response->status = kHttpErrorNoNetwork;
    response->metrics->error_code = code;
  }

  // Gives an empty string for a null result or an exception, so message and body need no check of
  // their own.
  auto text = [&](jmethodID m) {
    auto s = static_cast<jstring>(env->CallObjectMethod(java_response, m));
    if (Threw(env)) return std::string();
    std::string out = ToStd(env, s);
    env->DeleteLocalRef(s);
    return out;
  };
  response->message = text(get_status_message_);
  // The body arrives as a Java string, so it holds the UTF-8 form of that text.
  response->body = text(get_body_);

  const jint n = env->CallIntMethod(java_response, get_header_size_);
  // Threw is asked before n is compared: on the first pass it catches a failed size call, whose
  // result must not be used.
  for (jint i = 0; !Threw(env) && i < n; ++i) {
    auto key = static_cast<jstring>(env->CallObjectMethod(java_response, get_header_key_, i));
    if (Threw(env)) break;
    auto value = static_cast<jstring>(env->CallObjectMethod(java_response, get_header_value_, i));
    if (Threw(env)) {
      // The break skips the deletes at the end of the loop, so the key is released here.
      env->DeleteLocalRef(key);
      break;
    }
    // An entry with a null name or value is left out; when the same name comes twice, the later
    // value wins.
    if (key && value) response->headers[ToStd(env, key)] = ToStd(env, value);
    env->DeleteLocalRef(key);
    env->DeleteLocalRef(value);
  }

  jobject metrics = env->CallObjectMethod(java_response, get_metrics_);
  // Without metrics the times keep their defaults, and the rest of the response is still good.
  if (Threw(env) || !metrics) return;
  HttpMetrics* m = response->metrics.get();
  m->total_ms = env->GetLongField(metrics, total_time_);
  m->connect_ms = env->GetLongField(metrics, connect_time_);
  m->send_ms = env->GetLongField(metrics, send_time_);
  m->response_ms = env->GetLongField(metrics, response_time_);
  m->read_ms = env->GetLongField(metrics, read_time_);
  env->DeleteLocalRef(metrics);
}
