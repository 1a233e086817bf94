/*
 * Turns Java calls that carry a record source's handle into calls on the C++ object. The create
 * natives build a media source, wrap it in a record source and add that to the registry, whose
 * handle goes back to Java; 0 stands for failure. Setters look the handle up on each call and
 * reach the audio or video settings, or the capture input, by runtime type; a lookup that finds
 * nothing ends the call without effect. The table at the end ties these functions to the Java
 * class, and it has to be registered before Java calls any of them.
 */
#include "record/source/record_source_jni.h"

#include <android/native_window_jni.h>

#include <string>

#include "base/log/zel_log.h"
#include "record/recorder_records/sticker_manager_model.h"
#include "record/source/record_source_registry.h"
#include "sdk/jni_native_row.h"
#include "source/renderer/platform/android/native_window_holder.h"

namespace {

constexpr const char* kTag = "record_video_source_jni";

// IsKindOf hands back an untyped address, so the cast is right only because T and T::TypeId() name
// the same class. A null source or one of another type gives null, which lets callers try one type
// after another.
template <class T>
T* KindOf(RecordBaseSource* source) {
  return source ? static_cast<T*>(source->IsKindOf(T::TypeId())) : nullptr;
}

// The audio-only and the audio-and-video type both derive straight from the base, so at most one
// test matches. A video-only source gives null, which turns the audio setters into no-ops for it.
std::shared_ptr<AudioSourceSettings> AudioSettingsOf(RecordBaseSource* source) {
  if (auto* audio = KindOf<RecordAudioSource>(source)) return audio->GetSettings();
  if (auto* av = KindOf<RecordAVSource>(source)) return av->GetAudioSettings();
  return nullptr;
}

// A video source finds its settings from its item, while an audio-and-video source returns the
// pointer it keeps. Audio-only and null sources give null.
std::shared_ptr<VideoSourceSettings> VideoSettingsOf(RecordBaseSource* source) {
  if (auto* video = KindOf<RecordVideoSource>(source)) return video->GetSettings();
  if (auto* av = KindOf<RecordAVSource>(source)) return av->GetVideoSettings();
  return nullptr;
}

// The local pointer keeps the source alive while its settings are fetched. The result shares
// ownership of the settings themselves, so they stay valid for the caller even if another thread
// destroys the source right after.
std::shared_ptr<AudioSourceSettings> AudioSettings(jlong handle) {
  std::shared_ptr<RecordBaseSource> source = RecordSourceRegistry::Find(handle);
  return AudioSettingsOf(source.get());
}

std::shared_ptr<VideoSourceSettings> VideoSettings(jlong handle) {
  std::shared_ptr<RecordBaseSource> source = RecordSourceRegistry::Find(handle);
  return VideoSettingsOf(source.get());
}

// A Java string's UTF-8 text; false for null or when the characters cannot be had.
bool TextOf(JNIEnv* env, jstring s, std::string* out) {
  if (!s) return false;
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (!chars) {
    // The failed call leaves an exception pending, and JNI permits few other calls until it is
    // cleared. Java therefore sees no exception from this.
    env->ExceptionClear();
    return false;
  }
  *out = chars;
  // The text must be copied into out before this, because the release makes chars invalid.
  env->ReleaseStringUTFChars(s, chars);
  return true;
}

// Start time and duration from Java; the guarded setters apply since the source has no id yet.
// A negative start is no offset into the file, for every kind of file source; a duration below 1
// keeps the file's.
void ApplyFileTimes(const std::shared_ptr<MediaSource>& media, jlong start, jlong duration) {
  std::shared_ptr<FileSourceInfo> file = AsFileSourceInfo(media->GetFileInfo());
  if (!file) return;
  // With start 0 and duration 2000000 only the second setter runs: the start keeps its initial
  // value and the length becomes two seconds.
  if (start >= 1) file->SetStartTime(start);
  // A length below 1 is none given: the file's own stays.
  if (duration >= 1) file->SetDuration(duration);
}

// Each failure returns 0 before a record source exists: a null path, characters that cannot be
// had, or a file that yields no media source. The times are set before Add, while no other thread
// can find the source and give it an id, after which the file info refuses them.
jlong CreateAudioWithFile(JNIEnv* env, jobject, jstring path, jlong start, jlong duration, jboolean fixed_tempo) {
  std::string text;
  if (!TextOf(env, path, &text)) return 0;
  std::shared_ptr<AudioMediaSource> media = AudioMediaSource::CreateFromFile(text);
  if (!media) return 0;
  ApplyFileTimes(media, start, duration);
  return RecordSourceRegistry::Add(std::make_shared<RecordAudioSource>(media, fixed_tempo == JNI_TRUE));
}

jlong CreateAudioWithInfo(JNIEnv*, jobject, jint channels, jint sample_rate) {
  // The last argument is the sample format code, 1 being s16. There is no file, so no times are
  // applied and fixed tempo is off.
  auto media = AudioMediaSource::CreateFromInfo(channels, sample_rate, 1);
  return RecordSourceRegistry::Add(std::make_shared<RecordAudioSource>(media, false));
}

jlong CreateVideoWithFile(JNIEnv* env, jobject, jstring path, jlong start, jlong duration, jboolean fixed_tempo) {
  std::string text;
  if (!TextOf(env, path, &text)) return 0;
  std::shared_ptr<VideoMediaSource> media = VideoMediaSource::CreateFromFile(text);
  if (!media) return 0;
  ApplyFileTimes(media, start, duration);
  // The item is built over the media's video input, so the media source must exist first. Both
  // then share that one input, and what SetCaptureSurface writes to it is seen through either.
  auto source = std::make_shared<RecordVideoSource>(media, MakeVideoItem(media), fixed_tempo == JNI_TRUE);
  source->SetState(0);
  return RecordSourceRegistry::Add(source);
}

// A live source has no times and no fixed tempo. Its surface texture arrives later through
// SetCaptureSurface, which also sets the size anew.
jlong CreateVideoWithInfo(JNIEnv*, jobject, jint width, jint height) {
  auto media = VideoMediaSource::CreateFromInfo(width, height);
  return RecordSourceRegistry::Add(std::make_shared<RecordVideoSource>(media, MakeVideoItem(media), false));
}

jlong CreateAVWithFile(JNIEnv* env, jobject, jstring path, jlong start, jlong duration, jboolean fixed_tempo) {
  std::string text;
  if (!TextOf(env, path, &text)) return 0;
  std::shared_ptr<AVMediaSource> media = AVMediaSource::CreateFromFile(text);
  // Unlike the audio and video creators, this one also logs the failure; Java gets the same 0.
  if (!media) {
    ZEL_LOG_AT(kTag, 101, kZelLogWarn, kZelLogModuleSdk, kTag, "createAVWithFile failed: file is error");
    return 0;
  }
  ApplyFileTimes(media, start, duration);
  auto source = std::make_shared<RecordAVSource>(media, MakeVideoItem(media), fixed_tempo == JNI_TRUE);
  source->SetState(0);
  return RecordSourceRegistry::Add(source);
}

// Drops only the registry's hold: a native on another thread that has already found the source
// keeps it until it is done. Java must forget the handle afterwards, since it is an address that a
// later source may be given.
void Destroy(JNIEnv*, jobject, jlong handle) {
  if (handle != 0) RecordSourceRegistry::Remove(handle);
}

// Acts only on media that answers as a VideoMediaSource and has a video input. This is settled
// before the global reference is made, so an early return leaves no reference behind.
void SetCaptureSurface(JNIEnv* env, jobject, jlong handle, jobject surface_texture, jint width, jint height,
                       jint rotation) {
  std::shared_ptr<RecordBaseSource> source = RecordSourceRegistry::Find(handle);
  if (!source) return;
  std::shared_ptr<MediaSource> media = source->GetMediaSource();
  auto* video = media ? static_cast<VideoMediaSource*>(media->IsKindOf(VideoMediaSource::TypeId())) : nullptr;
  std::shared_ptr<CaptureSurfaceInput> input = video ? video->GetVideoInput() : nullptr;
  if (!input) return;
  // The parameter is a local reference that ends with this call, so the input needs a global one.
  // The input takes it over and deletes it when the texture is replaced or the input is destroyed,
  // so it must not be deleted here. Null detaches the current texture.
  input->SetSurfaceTexture(surface_texture ? env->NewGlobalRef(surface_texture) : nullptr);
  input->SetSize(width, height);
  std::shared_ptr<CaptureTextureInfo> info = input->GetTextureInfo();
  info->SetValid(true);
  // SetOrientation replaces the whole struct, so the current value is read and edited, which
  // carries v_flip over.
  TextureOrientation orientation = info->GetOrientation();
  orientation.rotation = rotation;
  orientation.h_flip = false;
  info->SetOrientation(orientation);
}

// A null path still reaches the setter, with the action as constructed. The parameters are
// optional: without their text the path is applied and params keeps its default.
void SetAnimationFilterInfo(JNIEnv* env, jobject, jlong handle, jstring path, jstring params) {
  AnimationFilterAction filter;
  std::string text;
  if (TextOf(env, path, &text)) {
    filter.set = true;
    filter.setting.path = text;
    TextOf(env, params, &filter.setting.params);
  }
  if (auto settings = VideoSettings(handle)) settings->SetAnimationFilter(filter);
}

void SetBeautyLevel(JNIEnv*, jobject, jlong handle, jint level) {
  BeautyAction beauty;
  beauty.set = true;
  beauty.setting.level = level;
  if (auto settings = VideoSettings(handle)) settings->SetBeauty(beauty);
}

void SetPureColorBorder(JNIEnv*, jobject, jlong handle, jfloat width, jint color, jfloat outer_width) {
  PureColorBorderAction border;
  // Either width alone makes a border: width 0 with outer width 2.5 is set, while 0 with 0 passes
  // the action as constructed and ignores the color.
  if (width != 0.0f || outer_width != 0.0f) {
    border.set = true;
    border.setting.border_width = width;
    border.setting.color = color;
    border.setting.outer_width = outer_width;
  }
  if (auto settings = VideoSettings(handle)) settings->SetPureColorBorder(border);
}

void SetDisplay(JNIEnv* env, jobject, jlong handle, jobject surface) {
  std::shared_ptr<VideoSourceSettings> settings = VideoSettings(handle);
  // No holder is made for a source that could not keep it.
  if (!settings) return;
  // Stays null for a null surface, and that null is what the settings receive.
  ANativeWindowHolder* holder = nullptr;
  if (surface) {
    holder = new ANativeWindowHolder();
    // ANativeWindow_fromSurface returns the window with a reference already acquired, which is not
    // released in this function.
    holder->Set(ANativeWindow_fromSurface(env, surface));
  }
  settings->SetDisplay(holder);
}

// Only a path without text leaves the filter unset. An empty Java string counts as text and gives
// a set filter with an empty path.
void SetFilterInfo(JNIEnv* env, jobject, jlong handle, jstring path) {
  FilterAction filter;
  std::string text;
  if (TextOf(env, path, &text)) {
    filter.set = true;
    filter.setting.path = text;
  }
  if (auto settings = VideoSettings(handle)) settings->SetFilter(filter);
}

void SetMirrorInfo(JNIEnv*, jobject, jlong handle, jint mode) {
  if (auto settings = VideoSettings(handle)) settings->SetOutputMirror(MirrorAction::FromJavaKind(mode));
}

// Output and preview mirroring have separate setters but read the Java mode the same way.
void SetPreviewMirrorInfo(JNIEnv*, jobject, jlong handle, jint mode) {
  if (auto settings = VideoSettings(handle)) settings->SetPreviewMirror(MirrorAction::FromJavaKind(mode));
}

// Builds a complete layout on each call, so Java has to pass all values and not just the changed
// ones. Only the mode is translated; the rest goes in as given.
void SetLayoutInfo(JNIEnv*, jobject, jlong handle, jfloat width_fraction, jfloat height_fraction, jfloat center_x,
                   jfloat center_y, jint order, jint mode, jint canvas_width, jint canvas_height) {
  LayoutAction layout;
  layout.layout.width_fraction = width_fraction;
  layout.layout.height_fraction = height_fraction;
  layout.layout.center_x = center_x;
  layout.layout.center_y = center_y;
  layout.layout.order = order;
  layout.layout.mode = LayoutAction::ModeFromJava(mode);
  layout.layout.canvas_width = canvas_width;
  layout.layout.canvas_height = canvas_height;
  if (auto settings = VideoSettings(handle)) settings->SetLayout(layout);
}

jlong GetStickerManager(JNIEnv*, jobject, jlong handle) {
  std::shared_ptr<RecordBaseSource> source = RecordSourceRegistry::Find(handle);
  std::shared_ptr<SceneItem> item;
  if (auto* video = KindOf<RecordVideoSource>(source.get())) {
    item = video->GetVideoItem();
  } else if (auto* av = KindOf<RecordAVSource>(source.get())) {
    item = av->GetVideoItem();
  }
  SceneItem* manager = item ? item->IsKindOf(StickerManagerModel::ClassTypeId()) : nullptr;
  // The number must be the address of the StickerManagerModel itself, which may differ from that
  // of its SceneItem base, so the cast comes before the conversion. It carries no ownership and is
  // good only while something else keeps the item alive. Null becomes 0.
  return reinterpret_cast<jlong>(static_cast<StickerManagerModel*>(manager));
}

// Two values of other are reserved: -1 ends the pairing and 0 changes nothing. Anything else must
// be the live handle of a source that carries audio.
void SetAECFarSource(JNIEnv*, jobject, jlong handle, jlong other) {
  std::shared_ptr<AudioSourceSettings> settings = AudioSettings(handle);
  if (!settings) return;
  if (other == -1) {
    settings->SetEchoFarEnd(std::nullopt);
    return;
  }
  if (other == 0) return;
  std::shared_ptr<RecordBaseSource> far = RecordSourceRegistry::Find(other);
  if (!far) {
    ZEL_LOG_AT(kTag, __LINE__, kZelLogWarn, kZelLogModuleSdk, kTag, "setAECFarSource: not a live record source");
    return;
  }
  if (!KindOf<RecordAudioSource>(far.get()) && !KindOf<RecordAVSource>(far.get())) return;
  // Pairing with id 0 would name no source: the far end must have been added first.
  if (!far->HasSourceId()) {
    ZEL_LOG_AT(kTag, __LINE__, kZelLogWarn, kZelLogModuleSdk, kTag, "setAECFarSource: far source has no source id yet");
    return;
  }
  // The id is read once and only the number is passed on, so the pairing does not keep the far
  // source alive.
  settings->SetEchoFarEnd(far->GetSourceId());
}

void SetDenoiseWeight(JNIEnv*, jobject, jlong handle, jfloat weight) {
  if (auto settings = AudioSettings(handle)) settings->SetDenoiseWeight(weight);
}

void SetEffect(JNIEnv*, jobject, jlong handle, jint effect, jfloat value) {
  if (auto settings = AudioSettings(handle)) settings->SetEffect(IntFloatPair{effect, value});
}

void SetFadeIn(JNIEnv*, jobject, jlong handle, jint type, jlong duration) {
  if (auto settings = AudioSettings(handle)) settings->SetFadeIn(IntInt64Pair{type, duration});
}

void SetFadeOut(JNIEnv*, jobject, jlong handle, jint type, jlong duration) {
  if (auto settings = AudioSettings(handle)) settings->SetFadeOut(IntInt64Pair{type, duration});
}

void SetVolume(JNIEnv*, jobject, jlong handle, jfloat volume) {
  if (auto settings = AudioSettings(handle)) settings->SetVolume(volume);
}

// value, then whether it goes to the audio and to the video settings.
template <void (SourceSettings::*Setter)(bool)>
void SetFlag(JNIEnv*, jobject, jlong handle, jboolean value, jboolean audio, jboolean video) {
  // The setter is a template argument, so each instantiation is a plain function that can stand in
  // the native table. One lookup serves both halves, so audio and video belong to the same source
  // even if it is destroyed meanwhile.
  std::shared_ptr<RecordBaseSource> source = RecordSourceRegistry::Find(handle);
  if (!source) return;
  if (audio == JNI_TRUE) {
    // shared_ptr has no ->* operator, hence get(). A half that the source lacks is skipped: with
    // both flags true, an audio-only source changes just its audio settings.
    if (auto settings = AudioSettingsOf(source.get())) (settings.get()->*Setter)(value == JNI_TRUE);
  }
  if (video == JNI_TRUE) {
    if (auto settings = VideoSettingsOf(source.get())) (settings.get()->*Setter)(value == JNI_TRUE);
  }
}

void SetPreviewScaleType(JNIEnv*, jobject, jlong handle, jint type) {
  // Java's 2 becomes 1, and every other value, such as 0 or 1, becomes 2.
  if (auto settings = VideoSettings(handle)) settings->SetPreviewScaleType(type == 2 ? 1 : 2);
}

// A signature lists the parameters after the environment and the object: (JIJ)V is a jlong, a jint
// and a jlong returning nothing, as SetFadeIn takes them. Name and signature must match the Java
// declaration, or RegisterNatives fails.
const JNINativeMethod kMethods[] = {
    PXNE_JNI_NATIVE("nativeCreateAudioWithFile", "(Ljava/lang/String;JJZ)J", CreateAudioWithFile),
    PXNE_JNI_NATIVE("nativeCreateAudioWithInfo", "(II)J", CreateAudioWithInfo),
    PXNE_JNI_NATIVE("nativeCreateVideoWithFile", "(Ljava/lang/String;JJZ)J", CreateVideoWithFile),
    PXNE_JNI_NATIVE("nativeCreateVideoWithInfo", "(II)J", CreateVideoWithInfo),
    PXNE_JNI_NATIVE("nativeCreateAVWithFile", "(Ljava/lang/String;JJZ)J", CreateAVWithFile),
    PXNE_JNI_NATIVE("nativeDestroy", "(J)V", Destroy),
    PXNE_JNI_NATIVE("nativeSetCaptureSurface", "(JLandroid/graphics/SurfaceTexture;III)V", SetCaptureSurface),
    PXNE_JNI_NATIVE("nativeSetAnimationFilterInfo", "(JLjava/lang/String;Ljava/lang/String;)V",
                    SetAnimationFilterInfo),
    PXNE_JNI_NATIVE("nativeSetBeautyLevel", "(JI)V", SetBeautyLevel),
    PXNE_JNI_NATIVE("nativeSetPureColorBorder", "(JFIF)V", SetPureColorBorder),
    PXNE_JNI_NATIVE("nativeSetDisplay", "(JLandroid/view/Surface;)V", SetDisplay),
    PXNE_JNI_NATIVE("nativeSetFilterInfo", "(JLjava/lang/String;)V", SetFilterInfo),
    PXNE_JNI_NATIVE("nativeSetMirrorInfo", "(JI)V", SetMirrorInfo),
    PXNE_JNI_NATIVE("nativeSetPreviewMirrorInfo", "(JI)V", SetPreviewMirrorInfo),
    PXNE_JNI_NATIVE("nativeSetLayoutInfo", "(JFFFFIIII)V", SetLayoutInfo),
    PXNE_JNI_NATIVE("nativeGetStickerManager", "(J)J", GetStickerManager),
    PXNE_JNI_NATIVE("nativeSetAECFarSource", "(JJ)V", SetAECFarSource),
    PXNE_JNI_NATIVE("nativeSetDenoiseWeight", "(JF)V", SetDenoiseWeight),
    PXNE_JNI_NATIVE("nativeSetEffect", "(JIF)V", SetEffect),
    PXNE_JNI_NATIVE("nativeSetFadeIn", "(JIJ)V", SetFadeIn),
    PXNE_JNI_NATIVE("nativeSetFadeOut", "(JIJ)V", SetFadeOut),
    PXNE_JNI_NATIVE("nativeSetVolume", "(JF)V", SetVolume),
    PXNE_JNI_NATIVE("nativeSetIsFixedTempo", "(JZZZ)V", SetFlag<&SourceSettings::SetFixedTempo>),
    PXNE_JNI_NATIVE("nativeSetNeedOutput", "(JZZZ)V", SetFlag<&SourceSettings::SetNeedOutput>),
    PXNE_JNI_NATIVE("nativeSetNeedRender", "(JZZZ)V", SetFlag<&SourceSettings::SetNeedRender>),
    PXNE_JNI_NATIVE("nativeSetPreviewScaleType", "(JI)V", SetPreviewScaleType),
};

}  // namespace

void RegisterRecordSourceNatives(JNIEnv* env, const char* class_name) {
  // FindClass searches with the class loader of the calling Java code, so an SDK class is found
  // while the library is being loaded but usually not from a thread that native code started.
  jclass cls = env->FindClass(class_name);
  if (!cls) {
    env->ExceptionClear();
    ZEL_LOG_AT(kTag, 483, kZelLogError, kZelLogModuleSdk, kTag, "fail to register native methods");
    return;
  }
  if (env->RegisterNatives(cls, kMethods, sizeof(kMethods) / sizeof(kMethods[0])) < 0) {
    env->ExceptionClear();
    ZEL_LOG_AT(kTag, 483, kZelLogError, kZelLogModuleSdk, kTag, "fail to register native methods");
  }
  // Reached after a failed registration too, so the local reference is dropped either way.
  env->DeleteLocalRef(cls);
}
