#include "tools/tools_jni.h"

#include <memory>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "sdk/jni_env.h"
#include "sdk/jni_handle_table.h"
#include "sdk/jni_native_row.h"
#include "tools/file_thumbnails.h"
#include "tools/media_info_parser.h"
#include "tools/tools_log.h"

constexpr char kLogTag[] = "FileThumbnails";

namespace {

// A Java string's text as UTF-8; false for null or when the characters cannot be had.
bool PathOf(JNIEnv* env, jstring s, std::string* out) {
  if (!s) return false;
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (!chars) {
    env->ExceptionClear();
    return false;
  }
  *out = chars;
  env->ReleaseStringUTFChars(s, chars);
  return true;
}

// Clears what a callback threw, so the native thread goes on.
void ClearException(JNIEnv* env) {
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
}

// ---- parser ----

// One parser and the lock that serialises the natives of every Java thread on it.
struct ParserEntry {
  Mutex mutex;
  MediaInfoParser parser PXNE_GUARDED_BY(mutex);
};

JniHandleTable<ParserEntry>& Parsers() {
  static auto* table = new JniHandleTable<ParserEntry>();
  return *table;
}

jlong ParserCreate(JNIEnv*, jobject) { return Parsers().Add(std::make_shared<ParserEntry>()); }

// The parser's file closes when the last native still working on it returns.
void ParserDispose(JNIEnv*, jobject, jlong handle) { Parsers().Take(handle); }

jint ParserInit(JNIEnv* env, jobject, jlong handle, jstring path) {
  std::string text;
  std::shared_ptr<ParserEntry> entry = Parsers().Find(handle);
  if (!entry || !PathOf(env, path, &text)) return kDemuxErrorOpen;
  MutexLock lock(&entry->mutex);
  return entry->parser.Init(text);
}

void ParserRelease(JNIEnv*, jobject, jlong handle) {
  std::shared_ptr<ParserEntry> entry = Parsers().Find(handle);
  if (!entry) return;
  MutexLock lock(&entry->mutex);
  entry->parser.Close();
}

jstring ParserGetValue(JNIEnv* env, jobject, jlong handle, jint key) {
  std::string value;
  std::shared_ptr<ParserEntry> entry = Parsers().Find(handle);
  bool found = false;
  if (entry) {
    MutexLock lock(&entry->mutex);
    found = entry->parser.GetValue(key, &value);
  }
  if (!found || value == "unknow") value = "unknown";
  jstring out = env->NewStringUTF(value.c_str());
  if (!out) env->ExceptionClear();
  return out;
}

void ParserPrint(JNIEnv*, jobject, jlong) {}

jboolean ParserCheckInvert(JNIEnv*, jobject, jlong handle) {
  std::shared_ptr<ParserEntry> entry = Parsers().Find(handle);
  if (!entry) return JNI_FALSE;
  MutexLock lock(&entry->mutex);
  return entry->parser.CheckInvertAvailable() ? JNI_TRUE : JNI_FALSE;
}

jint ParserGetMaxGopSize(JNIEnv*, jobject, jlong handle) {
  std::shared_ptr<ParserEntry> entry = Parsers().Find(handle);
  if (!entry) return 0;
  MutexLock lock(&entry->mutex);
  return static_cast<jint>(entry->parser.GetInt(11, 0));
}

jboolean ParserCheckBFrame(JNIEnv*, jobject, jlong handle) {
  std::shared_ptr<ParserEntry> entry = Parsers().Find(handle);
  if (!entry) return JNI_FALSE;
  MutexLock lock(&entry->mutex);
  return entry->parser.CheckBFrame(2000000) ? JNI_TRUE : JNI_FALSE;
}

const JNINativeMethod kParserMethods[] = {
    PXNE_JNI_NATIVE("nativeCreate", "()J", ParserCreate),
    PXNE_JNI_NATIVE("nativeDispose", "(J)V", ParserDispose),
    PXNE_JNI_NATIVE("nativeInit", "(JLjava/lang/String;)I", ParserInit),
    PXNE_JNI_NATIVE("nativeRelease", "(J)V", ParserRelease),
    PXNE_JNI_NATIVE("nativeGetValue", "(JI)Ljava/lang/String;", ParserGetValue),
    PXNE_JNI_NATIVE("nativePrint", "(J)V", ParserPrint),
    PXNE_JNI_NATIVE("nativeCheckInvertAvailable", "(J)Z", ParserCheckInvert),
    PXNE_JNI_NATIVE("nativeGetMaxGopSize", "(J)I", ParserGetMaxGopSize),
    PXNE_JNI_NATIVE("nativeCheckBFrame", "(J)Z", ParserCheckBFrame),
};

// ---- thumbnails ----

struct ThumbnailsEntry;

// The extractor whose Java callback this thread is running, if any: a native called from inside
// that callback must neither wait for the extractor's lock (the caller holding it may be joining
// this very thread) nor join its own thread.
thread_local const ThumbnailsEntry* t_in_callback = nullptr;

class CallbackScope {
 public:
  explicit CallbackScope(const ThumbnailsEntry* entry) : saved_(t_in_callback) { t_in_callback = entry; }
  ~CallbackScope() { t_in_callback = saved_; }

 private:
  const ThumbnailsEntry* saved_;
};

// The bridge to the Java callback object; called on the worker thread.
class AndThumbnailsCallback : public ThumbnailsCallback {
 public:
  AndThumbnailsCallback(JNIEnv* env, jobject callback, const ThumbnailsEntry* entry) : entry_(entry) {
    callback_ = env->NewGlobalRef(callback);
    jclass cls = env->GetObjectClass(callback);
    on_error_ = env->GetMethodID(cls, "onError", "(I)V");
    ClearException(env);
    on_exit_ = env->GetMethodID(cls, "onExit", "()V");
    ClearException(env);
    on_pic_available_ = env->GetMethodID(cls, "onPicAvailable", "(Ljava/nio/ByteBuffer;JII)V");
    ClearException(env);
    on_pic_error_ = env->GetMethodID(cls, "onPicError", "(IJZ)V");
    ClearException(env);
    env->DeleteLocalRef(cls);
  }

  ~AndThumbnailsCallback() override {
    if (!callback_) return;
    ScopedJniEnv env;
    if (env.IsValid()) env->DeleteGlobalRef(callback_);
  }

  void OnPicError(int32_t code, int64_t time, bool flag) override {
    ScopedJniEnv env;
    if (!Usable(env, on_pic_error_)) return;
    CallbackScope scope(entry_);
    env->CallVoidMethod(callback_, on_pic_error_, static_cast<jint>(code), static_cast<jlong>(time),
                        flag ? JNI_TRUE : JNI_FALSE);
    ClearException(env.GetEnv());
  }

  void OnPicAvailable(uint8_t* buffer, int64_t time, int32_t width, int32_t height, int32_t size) override {
    ScopedJniEnv env;
    if (!Usable(env, on_pic_available_)) return;
    CallbackScope scope(entry_);
    jobject bytes = env->NewDirectByteBuffer(buffer, size);
    if (!bytes) {
      ClearException(env.GetEnv());
      return;
    }
    env->CallVoidMethod(callback_, on_pic_available_, bytes, static_cast<jlong>(time), static_cast<jint>(width),
                        static_cast<jint>(height));
    ClearException(env.GetEnv());
    env->DeleteLocalRef(bytes);
  }

  void OnError(int32_t code) override {
    ScopedJniEnv env;
    if (!Usable(env, on_error_)) return;
    CallbackScope scope(entry_);
    env->CallVoidMethod(callback_, on_error_, static_cast<jint>(code));
    ClearException(env.GetEnv());
  }

 private:
  bool Usable(const ScopedJniEnv& env, jmethodID method) {
    if (!env.IsValid()) {
      TOOLS_LOG(kZelLogError, kLogTag, "file thumbnails attach current thread");
      return false;
    }
    return callback_ && method;
  }

  const ThumbnailsEntry* entry_;
  jobject callback_ = nullptr;
  jmethodID on_error_ = nullptr;
  jmethodID on_exit_ = nullptr;
  jmethodID on_pic_available_ = nullptr;
  jmethodID on_pic_error_ = nullptr;
};

// One extractor with every bridge its Prepares made. The bridges go only after the extractor, so
// no picture can reach a deleted bridge; a bridge handle from Java is never used as a pointer.
struct ThumbnailsEntry {
  ~ThumbnailsEntry() { thumbs.reset(); }

  Mutex mutex;  // serialises the natives of every Java thread on this extractor
  // Set under mutex by the release: a native that found the entry just before waits for the
  // release, then finds nothing.
  bool released = false;
  std::vector<std::unique_ptr<AndThumbnailsCallback>> bridges;
  std::unique_ptr<FileThumbnails> thumbs{new FileThumbnails()};
};

JniHandleTable<ThumbnailsEntry>& Thumbnails() {
  static auto* table = new JniHandleTable<ThumbnailsEntry>();
  return *table;
}

// The live extractor for handle, locked for the caller unless the caller runs inside the
// extractor's own callback.
class ThumbsCall {
 public:
  // The lock is taken only on some paths, which the static analysis cannot follow.
  explicit ThumbsCall(jlong handle) PXNE_NO_THREAD_SAFETY_ANALYSIS : entry_(Thumbnails().Find(handle)) {
    if (entry_ && t_in_callback != entry_.get()) {
      entry_->mutex.Lock();
      locked_ = true;
      if (entry_->released) {
        entry_->mutex.Unlock();
        locked_ = false;
        entry_.reset();
      }
    }
  }
  ~ThumbsCall() PXNE_NO_THREAD_SAFETY_ANALYSIS {
    if (locked_) entry_->mutex.Unlock();
  }
  ThumbsCall(const ThumbsCall&) = delete;
  ThumbsCall& operator=(const ThumbsCall&) = delete;

  explicit operator bool() const { return entry_ != nullptr; }
  // Inside the extractor's own callback: stopping the worker would join the calling thread.
  bool InOwnCallback() const { return entry_ && !locked_; }
  ThumbnailsEntry* operator->() const { return entry_.get(); }

 private:
  std::shared_ptr<ThumbnailsEntry> entry_;
  bool locked_ = false;
};

jlong ThumbInit(JNIEnv*, jobject) { return Thumbnails().Add(std::make_shared<ThumbnailsEntry>()); }

jlong ThumbPrepare(JNIEnv* env, jobject, jstring path, jobject callback, jlong handle) {
  std::string text;
  ThumbsCall call(handle);
  if (!call || call.InOwnCallback() || !callback || !PathOf(env, path, &text)) {
    TOOLS_LOG(kZelLogError, kLogTag, "vantor_thumbnails_prepare  failed ret %d", -1);
    return kThumbErrorPrepare;
  }
  std::unique_ptr<AndThumbnailsCallback> bridge(new AndThumbnailsCallback(env, callback, call.operator->()));
  int32_t ret = call->thumbs->Prepare(text, bridge.get());
  if (ret != 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "vantor_thumbnails_prepare  failed ret %d", ret);
    return kThumbErrorPrepare;
  }
  const jlong bridge_handle = reinterpret_cast<jlong>(bridge.get());
  call->bridges.push_back(std::move(bridge));
  return bridge_handle;
}

jint ThumbSetDstSize(JNIEnv*, jobject, jint width, jint height, jlong handle) {
  ThumbsCall call(handle);
  if (!call) return -1;
  return call->thumbs->SetDstSize(width & ~1, height & ~1);
}

void ThumbAddPicTime(JNIEnv* env, jobject, jlongArray times, jint count, jlong handle) {
  if (!times || count <= 0) return;
  ThumbsCall call(handle);
  if (!call) return;
  const jsize length = env->GetArrayLength(times);
  const jsize n = count < length ? count : length;
  jlong* values = env->GetLongArrayElements(times, nullptr);
  if (!values) {
    env->ExceptionClear();
    return;
  }
  std::vector<int64_t> copy(values, values + n);
  env->ReleaseLongArrayElements(times, values, JNI_ABORT);
  call->thumbs->AddPicTime(copy.data(), static_cast<int32_t>(copy.size()));
}

void ThumbSetCutSize(JNIEnv*, jobject, jint mode, jint x, jint y, jint width, jint height, jlong handle) {
  ThumbsCall call(handle);
  if (call) call->thumbs->SetCutSize(mode, x, y, width, height);
}

jint ThumbSetFastMode(JNIEnv*, jobject, jboolean on, jlong handle) {
  ThumbsCall call(handle);
  return call ? call->thumbs->SetFastMode(on == JNI_TRUE) : -1;
}

void ThumbStart(JNIEnv*, jobject, jlong handle) {
  ThumbsCall call(handle);
  if (!call) return;
  if (call.InOwnCallback()) {
    TOOLS_LOG(kZelLogError, kLogTag, "nativeStart from the extractor's own callback refused");
    return;
  }
  call->thumbs->Start();
}

void ThumbCancel(JNIEnv*, jobject, jlong handle) {
  ThumbsCall call(handle);
  if (!call) return;
  if (call.InOwnCallback()) {
    TOOLS_LOG(kZelLogError, kLogTag, "nativeCancel from the extractor's own callback refused");
    return;
  }
  call->thumbs->Cancel();
}

// The bridge handle needs no look-up: every bridge goes with its extractor, and a value that is
// no bridge (such as a failed prepare's error code) is simply not used.
void ThumbRelease(JNIEnv*, jobject, jlong handle, jlong) {
  std::shared_ptr<ThumbnailsEntry> entry;
  {
    ThumbsCall call(handle);
    if (!call) return;
    if (call.InOwnCallback()) {
      TOOLS_LOG(kZelLogError, kLogTag, "nativeRelease from the extractor's own callback refused");
      return;
    }
    entry = Thumbnails().Take(handle);
    // The worker stops here; what else holds the entry lets it go when it returns.
    if (entry) {
      entry->thumbs->Release();
      entry->released = true;
    }
  }
}

const JNINativeMethod kThumbMethods[] = {
    PXNE_JNI_NATIVE("nativeInit", "()J", ThumbInit),
    PXNE_JNI_NATIVE("nativePrepare",
                    "(Ljava/lang/String;Lcom/vantor/cliprasdk/thumbnail/FileThumbnailsCallback;J)J", ThumbPrepare),
    PXNE_JNI_NATIVE("nativeSetDstSize", "(IIJ)I", ThumbSetDstSize),
    PXNE_JNI_NATIVE("nativeAddPicTime", "([JIJ)V", ThumbAddPicTime),
    PXNE_JNI_NATIVE("nativeSetCutSize", "(IIIIIJ)V", ThumbSetCutSize),
    PXNE_JNI_NATIVE("nativeSetFastMode", "(ZJ)I", ThumbSetFastMode),
    PXNE_JNI_NATIVE("nativeStart", "(J)V", ThumbStart),
    PXNE_JNI_NATIVE("nativeCancel", "(J)V", ThumbCancel),
    PXNE_JNI_NATIVE("nativeRelease", "(JJ)V", ThumbRelease),
};

}  // namespace

void RegisterNativeParserNatives(JNIEnv* env, const char* class_name) {
  BindNatives(env, class_name, kParserMethods, sizeof(kParserMethods) / sizeof(kParserMethods[0]));
}

void RegisterFileThumbnailsNatives(JNIEnv* env, const char* class_name) {
  if (BindNatives(env, class_name, kThumbMethods, sizeof(kThumbMethods) / sizeof(kThumbMethods[0])) < 0) {
    TOOLS_LOG(kZelLogError, kLogTag, "fail to register FileThumbnails native methods");
  }
}
