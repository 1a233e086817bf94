// The JNI side of the android.media.MediaCodec stand-in: each call goes to the host's NDK codec
// stand-in, opened by its full path so that the same decoder serves both roads (and a test that
// hides a function of the NDK library from the library under test still decodes here).
#include <dlfcn.h>
#include <jni.h>
#include <stdint.h>
#include <sys/types.h>

// The stand-in's types as the NDK names them (opaque here).
struct AMediaCodec;
struct AMediaFormat;
struct ANativeWindow;
// The library fills this through a pointer, so field order and widths must match the NDK's struct.
struct AMediaCodecBufferInfo {
  int32_t offset;
  int32_t size;
  int64_t presentationTimeUs;
  uint32_t flags;
};

namespace {

// Entry points of the codec library, found by name at run time. The signatures are written by hand
// and dlsym() checks none of them, so each must agree with the function named for it in
// nativeInit. The int results are status codes, with 0 for success.
struct Table {
  AMediaCodec* (*create)(const char*);
  int (*configure)(AMediaCodec*, const AMediaFormat*, ANativeWindow*, void*, uint32_t);
  int (*start)(AMediaCodec*);
  int (*stop)(AMediaCodec*);
  int (*flush)(AMediaCodec*);
  int (*del)(AMediaCodec*);
  AMediaFormat* (*get_format)(AMediaCodec*);
  ssize_t (*dequeue_in)(AMediaCodec*, int64_t);
  uint8_t* (*input)(AMediaCodec*, size_t, size_t*);
  int (*queue_in)(AMediaCodec*, size_t, int64_t, size_t, uint64_t, uint32_t);
  ssize_t (*dequeue_out)(AMediaCodec*, AMediaCodecBufferInfo*, int64_t);
  uint8_t* (*output)(AMediaCodec*, size_t, size_t*);
  int (*release_out)(AMediaCodec*, size_t, bool);
  AMediaFormat* (*format_new)();
  int (*format_delete)(AMediaFormat*);
  void (*format_set_int)(AMediaFormat*, const char*, int32_t);
  bool (*format_get_int)(AMediaFormat*, const char*, int32_t*);
};
Table g;
// Set only once each slot of the table is filled. nativeCreate tests it, so a nonzero handle from
// there implies a usable table; the calls taking a handle don't test it again.
bool g_ready = false;

// Undoes the cast in nativeCreate: Java keeps the codec pointer as a long.
AMediaCodec* Of(jlong h) { return reinterpret_cast<AMediaCodec*>(static_cast<intptr_t>(h)); }

}  // namespace

extern "C" {

// Loads the library and fills the table. After a success, later calls return at once and ignore
// their path, so the first library loaded serves the whole process.
JNIEXPORT jboolean JNICALL Java_android_media_MediaCodec_nativeInit(JNIEnv* env, jclass, jstring path) {
  if (g_ready) return JNI_TRUE;
  const char* p = path ? env->GetStringUTFChars(path, nullptr) : nullptr;
  // RTLD_NOW makes unresolved symbols fail here and not in the middle of decoding; RTLD_LOCAL
  // keeps the library's symbols from being used to resolve those of libraries loaded later.
  void* lib = p ? dlopen(p, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (p) env->ReleaseStringUTFChars(path, p);
  if (!lib) return JNI_FALSE;
  // Pairs each exported name with the slot it fills. A new function needs both a field in the
  // table and a line here.
  struct {
    const char* name;
    void** slot;
  } entries[] = {
      {"AMediaCodec_createCodecByName", reinterpret_cast<void**>(&g.create)},
      {"AMediaCodec_configure", reinterpret_cast<void**>(&g.configure)},
      {"AMediaCodec_start", reinterpret_cast<void**>(&g.start)},
      {"AMediaCodec_stop", reinterpret_cast<void**>(&g.stop)},
      {"AMediaCodec_flush", reinterpret_cast<void**>(&g.flush)},
      {"AMediaCodec_delete", reinterpret_cast<void**>(&g.del)},
      {"AMediaCodec_getOutputFormat", reinterpret_cast<void**>(&g.get_format)},
      {"AMediaCodec_dequeueInputBuffer", reinterpret_cast<void**>(&g.dequeue_in)},
      {"AMediaCodec_getInputBuffer", reinterpret_cast<void**>(&g.input)},
      {"AMediaCodec_queueInputBuffer", reinterpret_cast<void**>(&g.queue_in)},
      {"AMediaCodec_dequeueOutputBuffer", reinterpret_cast<void**>(&g.dequeue_out)},
      {"AMediaCodec_getOutputBuffer", reinterpret_cast<void**>(&g.output)},
      {"AMediaCodec_releaseOutputBuffer", reinterpret_cast<void**>(&g.release_out)},
      {"AMediaFormat_new", reinterpret_cast<void**>(&g.format_new)},
      {"AMediaFormat_delete", reinterpret_cast<void**>(&g.format_delete)},
      {"AMediaFormat_setInt32", reinterpret_cast<void**>(&g.format_set_int)},
      {"AMediaFormat_getInt32", reinterpret_cast<void**>(&g.format_get_int)},
  };
  for (auto& e : entries) {
    *e.slot = dlsym(lib, e.name);
    // One missing name fails the whole call, and with g_ready still false nativeCreate goes on
    // returning 0.
    if (!*e.slot) return JNI_FALSE;
  }
  // The library handle is not closed after this, since the table's pointers lead into its code.
  g_ready = true;
  return JNI_TRUE;
}

// Returns the codec pointer as a long, or 0 when the table isn't ready, the name is null or the
// library makes no codec. The caller ends its life with nativeRelease.
JNIEXPORT jlong JNICALL Java_android_media_MediaCodec_nativeCreate(JNIEnv* env, jclass, jstring name) {
  if (!g_ready || !name) return 0;
  const char* n = env->GetStringUTFChars(name, nullptr);
  AMediaCodec* c = n ? g.create(n) : nullptr;
  if (n) env->ReleaseStringUTFChars(name, n);
  return static_cast<jlong>(reinterpret_cast<intptr_t>(c));
}

JNIEXPORT jboolean JNICALL Java_android_media_MediaCodec_nativeConfigure(JNIEnv*, jclass, jlong h, jint w, jint hgt) {
  AMediaFormat* f = g.format_new();
  g.format_set_int(f, "width", w);
  g.format_set_int(f, "height", hgt);
  // No window and no crypto object are given, so pictures are read from output buffers through
  // nativeOutputBuffer. The format stays ours and is deleted whatever the result.
  const int rc = g.configure(Of(h), f, nullptr, nullptr, 0);
  g.format_delete(f);
  return rc == 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_android_media_MediaCodec_nativeStart(JNIEnv*, jclass, jlong h) {
  return g.start(Of(h)) == 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeStop(JNIEnv*, jclass, jlong h) { g.stop(Of(h)); }

JNIEXPORT jboolean JNICALL Java_android_media_MediaCodec_nativeFlush(JNIEnv*, jclass, jlong h) {
  return g.flush(Of(h)) == 0 ? JNI_TRUE : JNI_FALSE;
}

// Deletes the codec, so the handle must not be used in any call afterwards.
JNIEXPORT void JNICALL Java_android_media_MediaCodec_nativeRelease(JNIEnv*, jclass, jlong h) { g.del(Of(h)); }

JNIEXPORT jintArray JNICALL Java_android_media_MediaCodec_nativeOutputFormat(JNIEnv* env, jclass, jlong h) {
  // The order is the layout of the returned array: width at index 0, stride at 2, crop-bottom at
  // 8. The Java reader depends on it, and the count of 9 is repeated below.
  static const char* const kKeys[] = {"width", "height", "stride", "slice-height", "color-format",
                                      "crop-left", "crop-top", "crop-right", "crop-bottom"};
  AMediaFormat* f = g.get_format(Of(h));
  if (!f) return nullptr;
  jint values[9] = {};
  for (int i = 0; i < 9; ++i) {
    int32_t v = 0;
    // A key the format lacks leaves 0 in its place, so an absent value and a real 0 look alike to
    // Java.
    if (g.format_get_int(f, kKeys[i], &v)) values[i] = v;
  }
  g.format_delete(f);
  jintArray out = env->NewIntArray(9);
  if (out) env->SetIntArrayRegion(out, 0, 9, values);
  return out;
}

JNIEXPORT jobject JNICALL Java_android_media_MediaCodec_nativeInputBuffer(JNIEnv* env, jclass, jlong h, jint i) {
  size_t size = 0;
  // A negative index, such as a dequeue result passed on unchecked, would become a huge size_t, so
  // it gives null without asking the codec.
  uint8_t* p = i >= 0 ? g.input(Of(h), static_cast<size_t>(i), &size) : nullptr;
  // Wraps the codec's memory without a copy: what Java writes lands directly in the input buffer.
  // The Java object doesn't keep that memory alive, so it should be dropped once the buffer is
  // queued.
  return p ? env->NewDirectByteBuffer(p, static_cast<jlong>(size)) : nullptr;
}

JNIEXPORT jobject JNICALL Java_android_media_MediaCodec_nativeOutputBuffer(JNIEnv* env, jclass, jlong h, jint i) {
  size_t size = 0;
  uint8_t* p = i >= 0 ? g.output(Of(h), static_cast<size_t>(i), &size) : nullptr;
  // Also a view without a copy, to be read before nativeReleaseOutput gives the buffer back to the
  // codec.
  return p ? env->NewDirectByteBuffer(p, static_cast<jlong>(size)) : nullptr;
}

JNIEXPORT jint JNICALL Java_android_media_MediaCodec_nativeDequeueInput(JNIEnv*, jclass, jlong h, jlong timeout) {
  // A result of 0 or more is a buffer index for nativeInputBuffer and nativeQueueInput; a negative
  // one means no buffer was obtained.
  return static_cast<jint>(g.dequeue_in(Of(h), timeout));
}

JNIEXPORT jint JNICALL Java_android_media_MediaCodec_nativeDequeueOutput(JNIEnv* env, jclass, jlong h, jlongArray meta,
                                                                      jlong timeout) {
  AMediaCodecBufferInfo info{};
  const ssize_t rc = g.dequeue_out(Of(h), &info, timeout);
  // The array is written only when a buffer came out. For buffer 2 holding 4096 bytes at offset 0,
  // stamped 33333 with no flags, it gets {0, 4096, 33333, 0} and the call returns 2. Negative
  // codes, such as the NDK's -2 for a changed output format, go back to Java unchanged, with the
  // array untouched.
  if (rc >= 0 && meta && env->GetArrayLength(meta) >= 4) {
    const jlong v[4] = {info.offset, info.size, info.presentationTimeUs, static_cast<jlong>(info.flags)};
    env->SetLongArrayRegion(meta, 0, 4, v);
  }
  return static_cast<jint>(rc);
}

JNIEXPORT jboolean JNICALL Java_android_media_MediaCodec_nativeQueueInput(JNIEnv*, jclass, jlong h, jint i, jint offset,
                                                                       jint size, jlong pts, jint flags) {
  // Both values turn into size_t below, where a negative one would read as an enormous index or
  // length.
  if (i < 0 || size < 0) return JNI_FALSE;
  return g.queue_in(Of(h), static_cast<size_t>(i), offset, static_cast<size_t>(size), static_cast<uint64_t>(pts),
                    static_cast<uint32_t>(flags)) == 0
             ? JNI_TRUE
             : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_android_media_MediaCodec_nativeReleaseOutput(JNIEnv*, jclass, jlong h, jint i,
                                                                          jboolean render) {
  if (i < 0) return JNI_FALSE;
  // Hands the buffer back to the codec for reuse. The render flag is passed along, though
  // nativeConfigure sets codecs up without a window.
  return g.release_out(Of(h), static_cast<size_t>(i), render) == 0 ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
