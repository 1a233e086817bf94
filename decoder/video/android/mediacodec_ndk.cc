/*
 * Binds the functions of the NDK media library into one table per process and drives a codec
 * through it. Create turns the Java surface into a window, Configure picks a codec by name and
 * makes the handles, and Start and the buffer calls return -1 until that has worked. An index from
 * DequeueInput goes to QueueInput; one from DequeueOutput goes to GetOutput and then to
 * ReleaseOutput, with info_ carrying the buffer's metadata from the dequeue to GetOutput. The
 * table and its state are shared by all instances and are set up under g_mutex.
 */
#include "decoder/video/android/mediacodec_ndk.h"

#include <android/native_window.h>
#include <android/native_window_jni.h>
#include <dlfcn.h>
#include <string.h>
#include <sys/types.h>

#include "base/log/zel_log.h"
#include "base/thread/mutex.h"
#include "decoder/decoder_log.h"
#include <mutex>
#include "sdk/jni_env.h"

constexpr char kLogTag[] = "video_decoder";

namespace {

// The library's functions by their C signatures.
struct NdkTable {
  AMediaCodec* (*createCodecByName)(const char*);
  AMediaCodec* (*createDecoderByType)(const char*);
  int (*configure)(AMediaCodec*, const AMediaFormat*, ANativeWindow*, void*, uint32_t);
  int (*start)(AMediaCodec*);
  int (*stop)(AMediaCodec*);
  int (*flush)(AMediaCodec*);
  int (*del)(AMediaCodec*);
  AMediaFormat* (*getOutputFormat)(AMediaCodec*);
  ssize_t (*dequeueInputBuffer)(AMediaCodec*, int64_t);
  uint8_t* (*getInputBuffer)(AMediaCodec*, size_t, size_t*);
  int (*queueInputBuffer)(AMediaCodec*, size_t, int64_t, size_t, uint64_t, uint32_t);
  ssize_t (*dequeueOutputBuffer)(AMediaCodec*, AMediaCodecBufferInfo*, int64_t);
  uint8_t* (*getOutputBuffer)(AMediaCodec*, size_t, size_t*);
  int (*releaseOutputBuffer)(AMediaCodec*, size_t, bool);
  // Null when the library lacks it: the one entry bound as optional, so SetOutputSurface tests it
  // before calling.
  int (*setOutputSurface)(AMediaCodec*, ANativeWindow*);
  AMediaFormat* (*formatNew)();
  int (*formatDelete)(AMediaFormat*);
  void (*formatSetString)(AMediaFormat*, const char*, const char*);
  void (*formatSetInt32)(AMediaFormat*, const char*, int32_t);
  bool (*formatGetInt32)(AMediaFormat*, const char*, int32_t*);
};

// Guards g_state and the filling of g_table. Once g_state is 1 the table is no longer written, so
// its pointers are read without the lock.
Mutex g_mutex;
int g_state = -1;  // -1 not tried, 0 failed, 1 bound
NdkTable g_table;

// The caller holds g_mutex. On success the library handle is deliberately not closed: the table
// points into the library, and unloading it would leave those pointers dangling.
bool BindLocked() {
  void* lib = dlopen("libmediandk.so", RTLD_NOW);
  if (!lib) return false;
  struct Entry {
    const char* name;
    // The address of a table field, viewed as void**, lets one loop fill function pointers of
    // different signatures.
    void** slot;
    bool required;
  } entries[] = {
      {"AMediaCodec_createCodecByName", reinterpret_cast<void**>(&g_table.createCodecByName), true},
      {"AMediaCodec_createDecoderByType", reinterpret_cast<void**>(&g_table.createDecoderByType), true},
      {"AMediaCodec_configure", reinterpret_cast<void**>(&g_table.configure), true},
      {"AMediaCodec_start", reinterpret_cast<void**>(&g_table.start), true},
      {"AMediaCodec_stop", reinterpret_cast<void**>(&g_table.stop), true},
      {"AMediaCodec_flush", reinterpret_cast<void**>(&g_table.flush), true},
      {"AMediaCodec_delete", reinterpret_cast<void**>(&g_table.del), true},
      {"AMediaCodec_getOutputFormat", reinterpret_cast<void**>(&g_table.getOutputFormat), true},
      {"AMediaCodec_dequeueInputBuffer", reinterpret_cast<void**>(&g_table.dequeueInputBuffer), true},
      {"AMediaCodec_getInputBuffer", reinterpret_cast<void**>(&g_table.getInputBuffer), true},
      {"AMediaCodec_queueInputBuffer", reinterpret_cast<void**>(&g_table.queueInputBuffer), true},
      {"AMediaCodec_dequeueOutputBuffer", reinterpret_cast<void**>(&g_table.dequeueOutputBuffer), true},
      {"AMediaCodec_getOutputBuffer", reinterpret_cast<void**>(&g_table.getOutputBuffer), true},
      {"AMediaCodec_releaseOutputBuffer", reinterpret_cast<void**>(&g_table.releaseOutputBuffer), true},
      {"AMediaCodec_setOutputSurface", reinterpret_cast<void**>(&g_table.setOutputSurface), false},
      {"AMediaFormat_new", reinterpret_cast<void**>(&g_table.formatNew), true},
      {"AMediaFormat_delete", reinterpret_cast<void**>(&g_table.formatDelete), true},
      {"AMediaFormat_setString", reinterpret_cast<void**>(&g_table.formatSetString), true},
      {"AMediaFormat_setInt32", reinterpret_cast<void**>(&g_table.formatSetInt32), true},
      {"AMediaFormat_getInt32", reinterpret_cast<void**>(&g_table.formatGetInt32), true},
  };
  for (const Entry& e : entries) {
    *e.slot = dlsym(lib, e.name);
    // A missing optional symbol just leaves its slot null. Without AMediaCodec_setOutputSurface
    // the binding still succeeds; without AMediaCodec_start it fails as a whole.
    if (!*e.slot && e.required) {
      dlclose(lib);
      // The slots filled so far point into the library that was just closed, so none of them may
      // survive.
      memset(&g_table, 0, sizeof(g_table));
      return false;
    }
  }
  return true;
}

// Gives the bound table, or null when binding failed. A failure is final for the process: g_state
// moves from -1 to 0 and stays there, so later calls log the error without loading the library
// again.
const NdkTable* Table() {
  MutexLock lock(&g_mutex);
  if (g_state == -1) g_state = BindLocked() ? 1 : 0;
  if (g_state == 0) {
    DECODER_LOG(kZelLogError, kLogTag, "MediaCodec NDK init failed");
    return nullptr;
  }
  return &g_table;
}

// Reports through no_env whether the thread had no JNIEnv, which a null result alone would not
// tell apart from a surface without a window. A returned window carries a reference that the
// caller must drop with ANativeWindow_release.
ANativeWindow* WindowFrom(jobject surface, bool* no_env) {
  ScopedJniEnv scoped;
  JNIEnv* env = scoped.GetEnv();
  *no_env = env == nullptr;
  return env ? ANativeWindow_fromSurface(env, surface) : nullptr;
}

}  // namespace

// Shares the single binding attempt with Table but logs nothing on failure, so it can serve as a
// plain probe.
bool MediaCodecNdk::IsAvailable() {
  MutexLock lock(&g_mutex);
  if (g_state == -1) g_state = BindLocked() ? 1 : 0;
  return g_state == 1;
}

// Inside a destructor the virtual call resolves to this class's Release. Release nulls the handles
// it frees, so an earlier explicit call does no harm.
MediaCodecNdk::~MediaCodecNdk() { Release(); }

// Creates no codec yet, since that needs the format given to Configure. Returns -1 when the
// library or the JNIEnv is missing and -2 when the surface yields no window.
int32_t MediaCodecNdk::Create(const std::string& mime, bool audio, jobject surface) {
  mime_ = mime;
  audio_ = audio;
  if (!Table()) {
    DECODER_LOG(kZelLogError, kLogTag, "init ndk symbol failed");
    return -1;
  }
  // Without a surface window_ stays null, and Configure then sets the codec up to deliver its
  // output in byte buffers.
  if (!surface) return 0;
  bool no_env = false;
  window_ = WindowFrom(surface, &no_env);
  if (no_env) {
    DECODER_LOG(kZelLogError, kLogTag, "Android MediaCodec creating failed!");
    return -1;
  }
  if (!window_) {
    DECODER_LOG(kZelLogError, kLogTag, "Android MediaCodec creating surfacewin failed!");
    return -2;
  }
  surface_ = surface;
  return 0;
}

// Returns 0 or a code that names the step that failed. Once the codec exists, each failure path
// deletes it and nulls the handle, so later calls stop at their codec_ check.
int32_t MediaCodecNdk::Configure(int32_t profile, const CodecFormat& format) {
  const NdkTable* t = Table();
  if (!t) return kConfigureCreate;
  const std::string name = FindMediaCodecName(mime_, format, profile);
  if (name.empty()) {
    DECODER_LOG(kZelLogError, kLogTag, "can not get mediacodec name.");
    return kConfigureNoCodec;
  }
  codec_ = t->createCodecByName(name.c_str());
  if (!codec_) {
    DECODER_LOG(kZelLogError, kLogTag, "AMediaCodec.createCodecByName for %s failed", name.c_str());
    return kConfigureCreate;
  }
  format_ = t->formatNew();
  if (!format_) {
    DECODER_LOG(kZelLogError, kLogTag, "AMediaFormat.new failed");
    t->del(codec_);
    codec_ = nullptr;
    return kConfigureFormat;
  }
  t->formatSetInt32(format_, "encoder", 0);
  t->formatSetString(format_, "mime", mime_.c_str());
  t->formatSetInt32(format_, "max-input-size", 0);
  if (audio_) {
    // For audio the two size fields carry other values: width 48000 and height 2 configure 48 kHz
    // stereo.
    t->formatSetInt32(format_, "sample-rate", format.width);
    t->formatSetInt32(format_, "channel-count", format.height);
  } else {
    t->formatSetInt32(format_, "width", format.width);
    t->formatSetInt32(format_, "height", format.height);
    t->formatSetInt32(format_, "rotation-degrees", format.rotation);
  }
  // The null argument means no crypto object, and flags of 0 select decoding, as an encoder would
  // need its own flag. A null window_ is valid here.
  const int rc = t->configure(codec_, format_, window_, nullptr, 0);
  if (rc != 0) {
    DECODER_LOG(kZelLogError, kLogTag, "AMediaCodec.configure failed %d", rc);
    t->del(codec_);
    t->formatDelete(format_);
    codec_ = nullptr;
    format_ = nullptr;
    return kConfigureRefused;
  }
  return 0;
}

int32_t MediaCodecNdk::Start() {
  const NdkTable* t = Table();
  if (!t || !codec_ || t->start(codec_) != 0) {
    DECODER_LOG(kZelLogError, kLogTag, "AMediaCodec.start failed");
    return -1;
  }
  started_ = true;
  return 0;
}

// Calls the library just when a Start succeeded since the last Stop, so a repeated Stop does
// nothing and still returns 0.
int32_t MediaCodecNdk::Stop() {
  const NdkTable* t = Table();
  if (t && codec_ && started_) t->stop(codec_);
  started_ = false;
  return 0;
}

// A successful flush hands all buffers back to the codec, so indices dequeued before it must not
// be queued or released afterwards.
int32_t MediaCodecNdk::Flush() {
  const NdkTable* t = Table();
  if (!t || !codec_) return -1;
  if (t->flush(codec_) == 0) return 0;
  // A failed flush leaves the codec stopped on some devices: start it again, and say so.
  t->start(codec_);
  return -1;
}

int32_t MediaCodecNdk::DequeueInput(int64_t timeout_us) {
  const NdkTable* t = Table();
  if (!t || !codec_) return -1;
  const ssize_t rv = t->dequeueInputBuffer(codec_, timeout_us);
  if (rv >= 0) return static_cast<int32_t>(rv);
  // The library's -1 means that no buffer came free within the timeout, while -1 from this class
  // means failure, so the value has to be translated.
  if (rv == -1) return kCodecTryAgain;
  DECODER_LOG(kZelLogError, kLogTag, "AMediaCodec.dequeueInputBuffer failed rv %zd", rv);
  return -1;
}

// Fills the buffer at an index from DequeueInput and hands it to the codec. Null data marks the
// end of the stream.
int32_t MediaCodecNdk::QueueInput(int32_t index, const uint8_t* data, int64_t size, int64_t pts, bool config) {
  const NdkTable* t = Table();
  if (!t || !codec_ || index < 0) return -1;
  size_t capacity = 0;
  uint8_t* buffer = t->getInputBuffer(codec_, static_cast<size_t>(index), &capacity);
  if (!buffer) return -1;
  size_t copied = 0;
  if (data && size > 0) {
    // The size is known to be positive here, so the cast keeps its value. On refusal nothing is
    // queued, and the index stays with the caller.
    if (static_cast<uint64_t>(size) > capacity) {
      // A cut access unit would decode wrongly: refuse it.
      DECODER_LOG(kZelLogError, kLogTag, "access unit of %lld bytes does not fit the input buffer of %zu",
                  static_cast<long long>(size), capacity);
      return -1;
    }
    memcpy(buffer, data, static_cast<size_t>(size));
    copied = static_cast<size_t>(size);
  }
  // Bit 4 is end of stream and bit 2 codec configuration. Configuration bytes give 0 | 2 = 2, and
  // null data without config gives 4 | 0 = 4. Non-null data of size 0 gives 0, an empty buffer
  // that does not end the stream.
  const uint32_t flags = (data ? 0u : 4u) | (config ? 2u : 0u);
  const int rc = t->queueInputBuffer(codec_, static_cast<size_t>(index), 0, copied, static_cast<uint64_t>(pts), flags);
  if (rc != 0) {
    DECODER_LOG(kZelLogError, kLogTag, "AMediaCodec.queueInputBuffer failed, ret %d", rc);
    return -1;
  }
  return 0;
}

// Each call hands info_ to the library to fill, so GetOutput for an index must run before the next
// dequeue or it would report another buffer's time and size.
int32_t MediaCodecNdk::DequeueOutput(int64_t timeout_us) {
  const NdkTable* t = Table();
  if (!t || !codec_) return -1;
  const ssize_t rv = t->dequeueOutputBuffer(codec_, &info_, timeout_us);
  if (rv >= 0) return static_cast<int32_t>(rv);
  if (rv == -1) return kCodecTryAgain;
  // Not a failure: passing this result to GetOutput reads the new format.
  if (rv == -2) return kCodecFormatChanged;
  if (rv == -3) return kCodecBuffersChanged;
  DECODER_LOG(kZelLogWarn, kLogTag, "AMediaCodec.dequeueOutputBuffer failed");
  return -1;
}

// Returns 1 when out was filled, 0 when the index stands for no buffer, and -1 on failure.
int32_t MediaCodecNdk::GetOutput(int32_t index, CodecOutput* out, bool want_data) {
  const NdkTable* t = Table();
  if (!t || !codec_ || !out) return -1;
  if (index == kCodecFormatChanged) {
    AMediaFormat* format = t->getOutputFormat(codec_);
    static const char* const kVideoKeys[] = {"width", "height", "stride", "slice-height", "color-format",
                                             "crop-left", "crop-top", "crop-right", "crop-bottom"};
    static const char* const kAudioKeys[] = {"channel-count", "channel-mask", "sample-rate"};
    out->format_changed = 1;
    out->end_of_stream = false;
    // Cleared first, so a key that the codec does not report reads as 0. Audio uses three of the
    // nine slots: stereo at 48 kHz without a channel mask gives 2, 0, 48000 and then zeros.
    for (int i = 0; i < 9; ++i) out->format[i] = 0;
    const int n = audio_ ? 3 : 9;
    for (int i = 0; format && i < n; ++i) {
      int32_t v = 0;
      if (t->formatGetInt32(format, audio_ ? kAudioKeys[i] : kVideoKeys[i], &v)) out->format[i] = v;
    }
    // The library returns a new format object on each request, and the caller has to delete it.
    if (format) t->formatDelete(format);
    return 1;
  }
  if (index < 0) return 0;
  out->format_changed = 0;
  out->index = index;
  out->pts = info_.presentationTimeUs;
  out->end_of_stream = (info_.flags & 4) != 0;
  out->data = nullptr;
  out->size = 0;
  if (want_data) {
    size_t capacity = 0;
    uint8_t* buffer = t->getOutputBuffer(codec_, static_cast<size_t>(index), &capacity);
    // The buffer that ends the stream may have no memory behind it, so a null pointer is an error
    // just for the others.
    if (!buffer && !out->end_of_stream) {
      DECODER_LOG(kZelLogError, kLogTag, "AMediaCodec.getOutputBuffer failed");
      return -1;
    }
    // Points into the codec's own memory: the bytes must be used or copied before ReleaseOutput
    // gives the buffer back.
    out->data = buffer ? buffer + info_.offset : nullptr;
    out->size = info_.size;
  }
  return 1;
}

// Gives the buffer back to the codec, and with render set also sends it to the output surface. An
// index that is never released is lost to the codec, which stalls once its buffers run out.
int32_t MediaCodecNdk::ReleaseOutput(int32_t index, bool render) {
  const NdkTable* t = Table();
  if (!t || !codec_ || index < 0) return -1;
  return t->releaseOutputBuffer(codec_, static_cast<size_t>(index), render) == 0 ? 0 : -1;
}

int32_t MediaCodecNdk::SetOutputSurface(jobject surface) {
  const NdkTable* t = Table();
  if (!t || !t->setOutputSurface || !codec_) return -1;
  bool no_env = false;
  ANativeWindow* window = WindowFrom(surface, &no_env);
  if (no_env) {
    DECODER_LOG(kZelLogError, kLogTag, "Android MediaCodec creating failed!");
    return -1;
  }
  // The old window is kept until the codec has accepted the new one, so the codec never draws into
  // a released window. On refusal the new reference is dropped, and window_ and surface_ stay as
  // they were.
  if (!window || t->setOutputSurface(codec_, window) != 0) {
    if (window) ANativeWindow_release(window);
    return -1;
  }
  if (window_) ANativeWindow_release(window_);
  window_ = window;
  surface_ = surface;
  return 0;
}

int32_t MediaCodecNdk::Release() {
  const NdkTable* t = nullptr;
  {
    // Reads the state directly instead of calling Table, so releasing an object that never used
    // the library neither loads it nor logs an error.
    MutexLock lock(&g_mutex);
    if (g_state == 1) t = &g_table;
  }
  // The codec goes before the window, because it may draw into that window until it is deleted.
  if (t && codec_) t->del(codec_);
  if (t && format_) t->formatDelete(format_);
  codec_ = nullptr;
  format_ = nullptr;
  if (window_) ANativeWindow_release(window_);
  window_ = nullptr;
  return 0;
}
