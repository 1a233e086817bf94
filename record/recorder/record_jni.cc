/*
 * Binds the Java recorder's native methods to NativeRecorderBridge and its plugin. Java holds
 * integer handles. Two process-wide tables turn them into recorder bridges and sticker managers,
 * and RecordSourceRegistry does the same for sources. A call looks up its handles, converts
 * strings, bitmaps, arrays and listeners into native objects, and then calls the bridge or the
 * plugin. Where a method returns a status, -1 means that a handle led to no live object and -2
 * that the input could not be read or copied; other values come from the layer below.
 */
#include "record/recorder/record_jni.h"

#include <android/bitmap.h>
#include <android/log.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "framework/core/plugin_helper.h"
#include "framework/frame/frame_data_def.h"
#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/recorder_callbacks_jni.h"
#include "record/recorder/recorder_log.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "record/recorder_records/effect_actions.h"
#include "record/recorder_records/sticker_manager_model.h"
#include "record/source/record_source_registry.h"
#include "record/source/source_settings.h"
#include "sdk/jni_handle_table.h"
#include "sdk/jni_native_row.h"
#include "sdk/jni_string.h"
#include "tools/video_stitcher.h"

namespace {

// The table is created on first use and never deleted, so no static destructor can remove it while
// a Java thread still makes calls during process exit.
JniHandleTable<NativeRecorderBridge>& Recorders() {
  static auto* table = new JniHandleTable<NativeRecorderBridge>();
  return *table;
}

JniHandleTable<StickerManagerModel>& StickerManagers() {
  static auto* table = new JniHandleTable<StickerManagerModel>();
  return *table;
}

// The shared pointer keeps the bridge alive until the calling function ends, even if another
// thread releases the handle in the meantime.
std::shared_ptr<NativeRecorderBridge> Bridge(jlong handle) { return Recorders().Find(handle); }

// ---- Lifecycle ----

jlong Prepare(JNIEnv*, jobject, jlong report_id, jboolean) {
  return Recorders().Add(std::make_shared<NativeRecorderBridge>(report_id));
}

void Release(JNIEnv*, jobject, jlong handle) {
  // Take removes the handle from the table, so later calls with it find nothing and a second
  // release returns at the next line.
  std::shared_ptr<NativeRecorderBridge> bridge = Recorders().Take(handle);
  if (!bridge) return;
  // Called explicitly instead of waiting for the destructor: another thread may still hold the
  // bridge, and the plugin has to stop now, not when that last reference goes.
  bridge->Release();
}

jint StartPreview(JNIEnv*, jobject, jlong handle) {
  auto bridge = Bridge(handle);
  return bridge ? bridge->StartPreview() : -1;
}

jint Start(JNIEnv* env, jobject, jlong handle, jstring path, jlong max_duration) {
  std::string text;
  JavaStringToUtf8(env, path, &text);
  auto bridge = Bridge(handle);
  return bridge ? bridge->StartRecord(text, max_duration) : -1;
}

jint Seek(JNIEnv*, jobject, jlong handle, jlong time) {
  auto bridge = Bridge(handle);
  return bridge ? bridge->Seek(time) : -1;
}

jint Stop(JNIEnv*, jobject, jlong handle) {
  auto bridge = Bridge(handle);
  return bridge ? bridge->StopRecord() : -1;
}

void Cancel(JNIEnv*, jobject, jlong handle) {
  // The Java method returns nothing, so the bridge's status is dropped and an unknown handle
  // passes silently. SetParam and SetVideoSize work the same way.
  if (auto bridge = Bridge(handle)) bridge->CancelRecord();
}

// ---- Settings ----

void SetParam(JNIEnv*, jobject, jlong handle, jint key, jint value) {
  if (auto bridge = Bridge(handle)) bridge->SetParam(key, value);
}

void SetVideoSize(JNIEnv*, jobject, jlong handle, jint width, jint height) {
  if (auto bridge = Bridge(handle)) bridge->SetVideoSize(width, height);
}

jint SetVideoTempo(JNIEnv*, jobject, jlong handle, jfloat rate) {
  auto bridge = Bridge(handle);
  return bridge ? bridge->SetVideoTempo(rate) : -1;
}

std::shared_ptr<RecorderMultiSourcePlugin> Plugin(jlong handle) {
  // Two steps can give null here: the handle is unknown, or the bridge exists but has already been
  // released. Callers treat both alike.
  auto bridge = Bridge(handle);
  return bridge ? bridge->GetPlugin() : nullptr;
}

// A colour of -1 is none; the bitmap, when given, is copied before the call returns.
jint SetBackground(JNIEnv* env, jobject, jlong handle, jlong color, jobject bitmap, jint fill_mode) {
  auto plugin = Plugin(handle);
  if (!plugin) return -1;
  BackgroundAction background;
  background.set = true;
  background.setting.fill_mode = LayoutAction::ModeFromJava(fill_mode);
  // The test is on the full 64-bit value, before the cut to 32 bits. So 4294967295 (0xFFFFFFFF) is
  // a real colour with all bits set, while -1, which has the same low 32 bits, means no colour.
  background.setting.color_set = color != -1;
  background.setting.color = static_cast<uint32_t>(color);
  if (bitmap) {
    AndroidBitmapInfo info;
    void* pixels = nullptr;
    // Rows must hold at least four bytes per pixel. A bitmap 100 pixels wide needs a stride of 400
    // or more, so one with two bytes per pixel and a stride of 200 is refused with -2.
    if (AndroidBitmap_getInfo(env, bitmap, &info) < 0 || info.width == 0 || info.height == 0 ||
        info.stride < info.width * 4) {
      return -2;
    }
    if (AndroidBitmap_lockPixels(env, bitmap, &pixels) < 0 || !pixels) {
      // A pending Java exception is cleared, because the failure is reported through the return
      // code instead.
      if (env->ExceptionCheck()) env->ExceptionClear();
      return -2;
    }
    const auto* begin = static_cast<const uint8_t*>(pixels);
    // Copies whole rows, including any padding at their ends, which is why the stride is stored
    // with the size. At 1080 x 1920 with a stride of 4320 this is 8,294,400 bytes.
    background.setting.pixels =
        std::make_shared<const std::vector<uint8_t>>(begin, begin + static_cast<size_t>(info.height) * info.stride);
    background.setting.width = static_cast<int32_t>(info.width);
    background.setting.height = static_cast<int32_t>(info.height);
    background.setting.stride = static_cast<int32_t>(info.stride);
    // The pixel pointer is valid only while the bitmap is locked, so the copy has to be finished
    // before this call.
    AndroidBitmap_unlockPixels(env, bitmap);
  }
  return plugin->SetBackground(background);
}

jint ClearBackground(JNIEnv*, jobject, jlong handle) {
  auto plugin = Plugin(handle);
  // Sends a default-made BackgroundAction down the same path as SetBackground, without raising its
  // set flag.
  return plugin ? plugin->SetBackground(BackgroundAction()) : -1;
}

// ---- Outputs ----

jint StitchPart(JNIEnv* env, jobject, jlong handle, jobjectArray parts, jint, jstring output) {
  std::string out;
  JavaStringToUtf8(env, output, &out);
  auto bridge = Bridge(handle);
  if (!bridge) return -1;
  std::shared_ptr<RecorderMultiSourcePlugin> plugin = bridge->GetPlugin();
  // The stitcher needs nothing from the plugin but its report id, yet a released recorder still
  // refuses the job here.
  if (!plugin) return -1;
  std::vector<std::string> paths;
  // A null array counts as empty and ends in -2 at the check after the loop.
  const jsize n = parts ? env->GetArrayLength(parts) : 0;
  for (jsize i = 0; i < n; ++i) {
    auto element = static_cast<jstring>(env->GetObjectArrayElement(parts, i));
    if (env->ExceptionCheck()) {
      // Cleared before returning, so that Java sees the -2 and not an exception.
      env->ExceptionClear();
      return -2;
    }
    std::string text;
    const bool ok = JavaStringToUtf8(env, element, &text);
    // Each element is a new local reference. Dropping it inside the loop keeps a long list of
    // parts from filling the JNI local reference table.
    if (element) env->DeleteLocalRef(element);
    if (!ok) return -2;
    paths.push_back(std::move(text));
  }
  if (paths.empty()) return -2;
  std::vector<const char*> table;
  // The table holds pointers into the strings of paths. It is built only after the last push_back,
  // since a growing vector would move the strings and could leave earlier pointers dangling. From
  // here on paths must stay unchanged until Stitch returns.
  for (const std::string& p : paths) table.push_back(p.c_str());
  // Runs on the calling thread and returns the stitcher's own code, where 0 is success. A failure
  // is logged and then passed to Java unchanged.
  const int ret = VideoStitcher::Stitch(table.data(), static_cast<int>(table.size()), out.c_str(), plugin->GetReportId());
  if (ret != 0) {
    const std::string format = std::string("RecorderStitchReq failed") + LogValueFormat<int32_t>("ret");
    RECORDER_LOG(kZelLogError, "recorder_multi_source_p", format.c_str(), ret);
  }
  return ret;
}

jint CreateTexture(JNIEnv*, jobject, jlong handle) {
  auto plugin = Plugin(handle);
  return plugin ? plugin->CreateTexture() : -1;
}

void TakePhoto(JNIEnv*, jobject, jlong handle, jlong source) {
  auto plugin = Plugin(handle);
  std::shared_ptr<RecordBaseSource> record_source = RecordSourceRegistry::Find(source);
  // The Java handle only finds the source; the plugin knows it by its own source id. If either
  // object is missing, no photo is requested and Java gets no sign of it.
  if (plugin && record_source) plugin->TakePhoto(record_source->GetSourceId());
}

// Finds the video settings behind a source, trying the video-only kind first and then the combined
// one. The static casts are sound only because IsKindOf has just confirmed the type. A null source
// or one of another kind gives null.
std::shared_ptr<VideoSourceSettings> VideoSettingsOf(const std::shared_ptr<RecordBaseSource>& source) {
  if (auto* video = source ? static_cast<RecordVideoSource*>(source->IsKindOf(RecordVideoSource::TypeId())) : nullptr) {
    return video->GetSettings();
  }
  if (auto* av = source ? static_cast<RecordAVSource*>(source->IsKindOf(RecordAVSource::TypeId())) : nullptr) {
    return av->GetVideoSettings();
  }
  return nullptr;
}

// ---- Callbacks ----

void SetCallback(JNIEnv* env, jobject, jlong handle, jobject listener) {
  auto bridge = Bridge(handle);
  if (!bridge) return;
  auto callback = listener ? std::make_shared<AndRecorderCallback>(env, listener) : nullptr;
  // A wrapper that reports itself invalid is dropped, so the call then acts as if Java had passed
  // null and clears the previous listener.
  if (callback && !callback->IsValid()) callback.reset();
  bridge->SetCallback(std::move(callback));
}

void SetTextureCallback(JNIEnv* env, jobject, jlong handle, jlong source, jobject hook) {
  auto bridge = Bridge(handle);
  std::shared_ptr<RecordBaseSource> record_source = RecordSourceRegistry::Find(source);
  // Unlike the other two callback setters, this one also needs a live source, even when the hook
  // is null and the callback is being cleared.
  if (!bridge || !record_source) return;
  auto callback = hook ? std::make_shared<AndTextureCallback>(env, hook) : nullptr;
  if (callback && !callback->IsValid()) callback.reset();
  // The bridge and the plugin each get a reference. The bridge only stores its own, so the plugin
  // must be told separately below, together with the settings of the source that the hook belongs
  // to.
  bridge->SetTextureCallback(callback);
  std::shared_ptr<RecorderMultiSourcePlugin> plugin = bridge->GetPlugin();
  if (plugin) plugin->SetTextureCallback(callback, VideoSettingsOf(record_source));
}

void SetScreenshotCallback(JNIEnv* env, jobject, jlong handle, jobject photo) {
  auto bridge = Bridge(handle);
  if (!bridge) return;
  auto callback = photo ? std::make_shared<AndScreenshotCallback>(env, photo) : nullptr;
  if (callback && !callback->IsValid()) callback.reset();
  bridge->SetScreenshotCallback(std::move(callback));
}

// ---- Sources ----

// The recorder and the live source of a pair of handles; false when either is none.
bool SourceCall(jlong handle, jlong source, std::shared_ptr<RecorderMultiSourcePlugin>* plugin,
                std::shared_ptr<RecordBaseSource>* record_source) {
  // Callers may use the two outputs only after a true result. On false they can be untouched, or
  // one of them may be filled and the other empty.
  auto bridge = Bridge(handle);
  if (!bridge || !source) return false;
  *record_source = RecordSourceRegistry::Find(source);
  *plugin = bridge->GetPlugin();
  return *record_source && *plugin;
}

jint AddSource(JNIEnv*, jobject, jlong handle, jlong source) {
  std::shared_ptr<RecorderMultiSourcePlugin> plugin;
  std::shared_ptr<RecordBaseSource> s;
  // The condition is evaluated before either branch, so plugin and s are already filled when
  // AddSource is called. The other source calls rely on the same order.
  return SourceCall(handle, source, &plugin, &s) ? plugin->AddSource(s) : -1;
}

jint UpdateSource(JNIEnv*, jobject, jlong handle, jlong source) {
  std::shared_ptr<RecorderMultiSourcePlugin> plugin;
  std::shared_ptr<RecordBaseSource> s;
  return SourceCall(handle, source, &plugin, &s) ? plugin->UpdateSource(s) : -1;
}

jint RemoveSource(JNIEnv*, jobject, jlong handle, jlong source) {
  std::shared_ptr<RecorderMultiSourcePlugin> plugin;
  std::shared_ptr<RecordBaseSource> s;
  // Removal passes the source's own id, where adding and updating pass the object. The source must
  // still be in the registry for its handle to be resolved.
  return SourceCall(handle, source, &plugin, &s) ? plugin->RemoveSource(s->GetSourceId()) : -1;
}

jint AddAudioBuffer(JNIEnv* env, jobject, jlong handle, jlong source, jbyteArray pcm, jint length) {
  std::shared_ptr<RecorderMultiSourcePlugin> plugin;
  std::shared_ptr<RecordBaseSource> s;
  if (!SourceCall(handle, source, &plugin, &s)) return -1;
  const jsize n = pcm ? env->GetArrayLength(pcm) : 0;
  // The frame's size is the length given, never more than the bytes Java handed in.
  const jint size = std::max<jint>(0, std::min<jint>(length, n));
  // At least one byte is requested, because malloc(0) may return null and an empty array would
  // then look like a failed allocation. The whole array is copied, while size tells the plugin how
  // much counts: a length of 4096 with a 2048-byte array gives 2048, 1000 gives 1000, and -1 gives
  // 0.
  auto* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(std::max<jsize>(n, 1))));
  if (!copy) return -2;
  if (n > 0) {
    env->GetByteArrayRegion(pcm, 0, n, reinterpret_cast<jbyte*>(copy));
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      // This is the only path that frees the copy here. On success the plugin receives the pointer
      // and this function does not touch it again.
      free(copy);
      return -2;
    }
  }
  return plugin->AddAudioBuffer(s->GetSourceId(), copy, size);
}

jint AddVideoBuffer(JNIEnv*, jobject, jlong handle, jlong source, jint texture) {
  std::shared_ptr<RecorderMultiSourcePlugin> plugin;
  std::shared_ptr<RecordBaseSource> s;
  return SourceCall(handle, source, &plugin, &s) ? plugin->AddVideoBuffer(s->GetSourceId(), texture) : -1;
}

// A copy of a bitmap's locked pixels as a frame of format 7; empty for no bitmap or when its
// pixels cannot be had.
std::shared_ptr<VideoFrame> BitmapFrame(JNIEnv* env, jobject bitmap) {
  if (!bitmap) return nullptr;
  AndroidBitmapInfo info;
  if (AndroidBitmap_getInfo(env, bitmap, &info) < 0) return nullptr;
  void* pixels = nullptr;
  if (AndroidBitmap_lockPixels(env, bitmap, &pixels) < 0 || !pixels) return nullptr;
  const size_t size = static_cast<size_t>(info.height) * info.stride;
  std::shared_ptr<VideoFrame> frame;
  // These limits protect the narrowing casts below: the frame takes its size as uint32_t and its
  // stride as int32_t. A bitmap without pixels also stops here and leaves the frame empty.
  if (size > 0 && size <= UINT32_MAX && info.stride <= INT32_MAX) {
    if (auto* copy = static_cast<uint8_t*>(malloc(size))) {
      memcpy(copy, pixels, size);
      // The pixels form a single plane, so only the first line size is set. It is the bitmap's
      // stride in bytes, which may exceed width x 4.
      const int32_t lines[4] = {static_cast<int32_t>(info.stride), 0, 0, 0};
      frame = MakeSharedFrame(new VideoFrame(copy, static_cast<uint32_t>(size), static_cast<int32_t>(info.width),
                                             static_cast<int32_t>(info.height), lines, kPixelFormatABGR, 0),
                              false);
    }
  }
  // Reached on every path once the lock has succeeded, also when the size check or malloc fails,
  // so the bitmap never stays locked.
  AndroidBitmap_unlockPixels(env, bitmap);
  return frame;
}

jint AddVideoBufferBitmap(JNIEnv* env, jobject, jlong handle, jlong source, jobject bitmap) {
  std::shared_ptr<RecorderMultiSourcePlugin> plugin;
  std::shared_ptr<RecordBaseSource> s;
  if (!SourceCall(handle, source, &plugin, &s)) return -1;
  // An empty frame is passed on as it is, so the plugin decides the answer for a null or
  // unreadable bitmap.
  return plugin->AddVideoBufferBitmap(s->GetSourceId(), BitmapFrame(env, bitmap));
}

// ---- Global stickers ----

jlong GetGlobalStickerManager(JNIEnv*, jobject) {
  // The manager belongs to no recorder yet. It gets its own handle, and UpdateGlobalStickers later
  // brings it together with one.
  return StickerManagers().Add(StickerManagerModel::Create(nullptr, 0));
}

jint UpdateGlobalStickers(JNIEnv*, jobject, jlong handle, jlong manager) {
  auto plugin = Plugin(handle);
  std::shared_ptr<StickerManagerModel> stickers = StickerManagers().Find(manager);
  if (!plugin || !stickers) return -1;
  return plugin->UpdateGlobalStickers(stickers);
}

// Drops the table's reference and makes the handle unknown. The model itself lives on for as long
// as someone else shares it.
void DestroyGlobalStickerManager(JNIEnv*, jobject, jlong manager) { StickerManagers().Take(manager); }

// Each row ties a Java method name and signature to a function, and all three have to agree with
// the Java class. For example, "(JZ)J" takes a long and a boolean and returns a long, as Prepare
// does after its two standard JNI arguments. When a function's parameters or result change, its
// row must change too.
const JNINativeMethod kMethods[] = {
    PXNE_JNI_NATIVE("prepare", "(JZ)J", Prepare),
    PXNE_JNI_NATIVE("release", "(J)V", Release),
    PXNE_JNI_NATIVE("setParam", "(JII)V", SetParam),
    PXNE_JNI_NATIVE("setVideoSize", "(JII)V", SetVideoSize),
    PXNE_JNI_NATIVE("startPreview", "(J)I", StartPreview),
    PXNE_JNI_NATIVE("start", "(JLjava/lang/String;J)I", Start),
    PXNE_JNI_NATIVE("seek", "(JJ)I", Seek),
    PXNE_JNI_NATIVE("stop", "(J)I", Stop),
    PXNE_JNI_NATIVE("cancel", "(J)V", Cancel),
    PXNE_JNI_NATIVE("stitchPart", "(J[Ljava/lang/String;ILjava/lang/String;)I", StitchPart),
    PXNE_JNI_NATIVE("createTexture", "(J)I", CreateTexture),
    PXNE_JNI_NATIVE("setBackground", "(JJLandroid/graphics/Bitmap;I)I", SetBackground),
    PXNE_JNI_NATIVE("clearBackground", "(J)I", ClearBackground),
    PXNE_JNI_NATIVE("takePhoto", "(JJ)V", TakePhoto),
    PXNE_JNI_NATIVE("setVideoTempo", "(JF)I", SetVideoTempo),
    PXNE_JNI_NATIVE("setCallback", "(JLjava/lang/Object;)V", SetCallback),
    PXNE_JNI_NATIVE("setTextureCallback", "(JJLjava/lang/Object;)V", SetTextureCallback),
    PXNE_JNI_NATIVE("setScreenshotCallback", "(JLjava/lang/Object;)V", SetScreenshotCallback),
    PXNE_JNI_NATIVE("nativeAddSource", "(JJ)I", AddSource),
    PXNE_JNI_NATIVE("nativeUpdateSource", "(JJ)I", UpdateSource),
    PXNE_JNI_NATIVE("nativeRemoveSource", "(JJ)I", RemoveSource),
    PXNE_JNI_NATIVE("nativeAddAudioBuffer", "(JJ[BI)I", AddAudioBuffer),
    PXNE_JNI_NATIVE("nativeAddVideoBuffer", "(JJI)I", AddVideoBuffer),
    PXNE_JNI_NATIVE("nativeAddVideoBufferBitmap", "(JJLandroid/graphics/Bitmap;)I", AddVideoBufferBitmap),
    PXNE_JNI_NATIVE("nativeGetGlobalStickerManager", "()J", GetGlobalStickerManager),
    PXNE_JNI_NATIVE("nativeUpdateGlobalStickers", "(JJ)I", UpdateGlobalStickers),
    PXNE_JNI_NATIVE("nativeDestroyGlobalStickerManager", "(J)V", DestroyGlobalStickerManager),
};

}  // namespace

void RegisterRecorderNatives(JNIEnv* env, const char* class_name) {
  // The row count is derived from the array, so a new row needs no other edit. A failure is only
  // logged, and the caller is not told.
  const jint r = BindNatives(env, class_name, kMethods, sizeof(kMethods) / sizeof(kMethods[0]));
  if (r != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "VyCore-Dev", "[%s %d] JNI_fail to register native methods", __FILE_NAME__,
                        __LINE__);
  }
}

namespace RecorderRegistry {
// These functions give code outside this file access to the same tables that the Java calls use,
// which are otherwise hidden in the unnamed namespace.
std::shared_ptr<NativeRecorderBridge> Find(jlong handle) { return Recorders().Find(handle); }
size_t Count() { return Recorders().Count(); }
std::shared_ptr<StickerManagerModel> FindStickerManager(jlong handle) { return StickerManagers().Find(handle); }
size_t StickerManagerCount() { return StickerManagers().Count(); }
}  // namespace RecorderRegistry
