// The record-source class as Java drives it: files probed into sources, every setting native
// against the native state it sets, bad handles and arguments, and natives from several threads.
#include <android/host_native_window.h>
#include <android/native_window_jni.h>
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "record/recorder_records/sticker_manager_model.h"
#include "record/source/record_source_jni.h"
#include "record/source/record_source_registry.h"
#include "render/core/scene_description.h"
#include "source/renderer/platform/android/native_window_holder.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::ClearException;
using pxne::test::Env;

media_test::MediaDir* g_dir;
// Each holds the path of a media file made by Prepare. The first test takes an empty string to
// mean that a file could not be made, and stops there.
std::string g_audio, g_video, g_av;

// Before the JVM starts: ffmpeg and Xvfb run as child processes.
void Prepare() {
  g_dir = new media_test::MediaDir();
  // The requested lengths leave room for the spans asked for below: 3000000 from the 5 s audio,
  // and 500000 plus 900000 from the 2 s audio-and-video file. Shortening a file here means
  // changing those cases too.
  g_audio = g_dir->Make("a.m4a", media_test::AudioSource(44100, 5) + " -c:a aac");
  g_video = g_dir->Make("v.mp4", media_test::VideoSource(160, 120, 25, 2) + " -c:v libx264 -pix_fmt yuv420p");
  g_av = g_dir->Make("av.mp4", media_test::VideoSource(128, 96, 25, 2) + " " + media_test::AudioSource(44100, 2) +
                                   " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
  gltest::Xvfb::Ensure();
}
// A dynamic initialiser, so it runs before main and ahead of every test. It must stay below the
// strings that Prepare fills: initialisation follows the order of definition within a file, so
// they are already constructed even if Prepare is called at once.
const bool g_prepared = pxne::test::RunBeforeJvm(&Prepare);

constexpr const char* kClass = "com/vantor/cliprasdk/common/VantorRecordBaseSource";

// The Java object and its natives.
class Natives {
 public:
  // When the object cannot be created, obj_ stays null. Sources made through this class are not
  // tied to its lifetime, so every test passes its own handles to Destroy.
  explicit Natives(JNIEnv* env) : env_(env) {
    jobject local = pxne::test::NewSdkObject(env, kClass);
    if (!local) return;
    // A global reference, because the threaded test calls through obj_ from other threads, and a
    // local reference is valid only in the thread that got it.
    obj_ = env->NewGlobalRef(local);
    env->DeleteLocalRef(local);
  }
  // Uses the JNIEnv given at construction, which belongs to one thread, so the object has to be
  // destroyed on the thread that made it.
  ~Natives() {
    if (obj_) env_->DeleteGlobalRef(obj_);
  }
  jobject obj() const { return obj_; }

  // Looks the method up on every call with the caller's own env. A wrong name or signature raises
  // a Java exception; it is cleared here, so that it cannot spoil the next JNI call, and reported
  // under the method's name.
  jmethodID Method(JNIEnv* env, const char* name, const char* sig) const {
    jclass cls = env->GetObjectClass(obj_);
    jmethodID m = env->GetMethodID(cls, name, sig);
    EXPECT_FALSE(ClearException(env)) << name;
    // A thread attached from native code gets its local references back only when it detaches, so
    // without this the 300-round loops below would pile them up. The method ID is no reference and
    // stays usable after the class reference has gone.
    env->DeleteLocalRef(cls);
    return m;
  }

  template <class... A>
  jlong Long(const char* name, const char* sig, A... args) const {
    return LongOn(env_, name, sig, args...);
  }
  template <class... A>
  jlong LongOn(JNIEnv* env, const char* name, const char* sig, A... args) const {
    // The arguments travel through C varargs, where nothing converts them to the types in sig. A
    // literal 0 for a J parameter would go as a 32-bit int, which is why callers write
    // static_cast<jlong>(0). Floats are promoted to double, which JNI expects for F.
    jlong r = env->CallLongMethod(obj_, Method(env, name, sig), args...);
    EXPECT_FALSE(ClearException(env)) << name;
    return r;
  }
  template <class... A>
  void Void(const char* name, const char* sig, A... args) const {
    VoidOn(env_, name, sig, args...);
  }
  template <class... A>
  void VoidOn(JNIEnv* env, const char* name, const char* sig, A... args) const {
    env->CallVoidMethod(obj_, Method(env, name, sig), args...);
    EXPECT_FALSE(ClearException(env)) << name;
  }

  // An empty path stands for a Java null, so "" tests the null case and not an empty Java string.
  // The kind completes the method name: "AV" calls nativeCreateAVWithFile. The return value is the
  // handle, or 0 when no source was made.
  jlong CreateFile(const char* kind, const std::string& path, jlong start, jlong duration, bool fixed) const {
    jstring s = path.empty() ? nullptr : env_->NewStringUTF(path.c_str());
    const std::string name = std::string("nativeCreate") + kind + "WithFile";
    jlong h = Long(name.c_str(), "(Ljava/lang/String;JJZ)J", s, start, duration, static_cast<jboolean>(fixed));
    if (s) env_->DeleteLocalRef(s);
    return h;
  }
  jlong AudioInfo(jint channels, jint rate) const { return Long("nativeCreateAudioWithInfo", "(II)J", channels, rate); }
  jlong VideoInfo(jint w, jint h) const { return Long("nativeCreateVideoWithInfo", "(II)J", w, h); }
  void Destroy(jlong h) const { Void("nativeDestroy", "(J)V", h); }

 private:
  JNIEnv* env_;
  jobject obj_ = nullptr;
};

// Null for a handle that is not registered, such as a destroyed one. The result shares ownership,
// so a caller who keeps it can keep the source alive past Destroy.
std::shared_ptr<RecordBaseSource> Source(jlong h) { return RecordSourceRegistry::Find(h); }

std::shared_ptr<FileSourceInfo> FileOf(jlong h) {
  auto s = Source(h);
  return s ? AsFileSourceInfo(s->GetMediaSource()->GetFileInfo()) : nullptr;
}

// Tries the audio source first, then the audio-and-video one, since the two offer their audio
// settings under different method names. The result is null for a dead handle and for a video
// source, and the tests use that to show that a source has no audio side.
std::shared_ptr<AudioSourceSettings> AudioOf(jlong h) {
  auto s = Source(h);
  if (auto* a = s ? static_cast<RecordAudioSource*>(s->IsKindOf(RecordAudioSource::TypeId())) : nullptr) {
    return a->GetSettings();
  }
  if (auto* av = s ? static_cast<RecordAVSource*>(s->IsKindOf(RecordAVSource::TypeId())) : nullptr) {
    return av->GetAudioSettings();
  }
  return nullptr;
}

// The counterpart of AudioOf: the video source, then the audio-and-video one, and null for an
// audio source or a dead handle.
std::shared_ptr<VideoSourceSettings> VideoOf(jlong h) {
  auto s = Source(h);
  if (auto* v = s ? static_cast<RecordVideoSource*>(s->IsKindOf(RecordVideoSource::TypeId())) : nullptr) {
    return v->GetSettings();
  }
  if (auto* av = s ? static_cast<RecordAVSource*>(s->IsKindOf(RecordAVSource::TypeId())) : nullptr) {
    return av->GetVideoSettings();
  }
  return nullptr;
}

// A file's own length: the shorter of its streams, or its one stream's.
template <typename File>
int64_t AsProbed(File& file) {
  const int64_t a = file.GetAudioDuration(), v = file.GetVideoDuration();
  // A length of 0 or less counts as a missing stream. With 5000000 and 0 the larger, 5000000, is
  // the file's length; with 2000000 and 1990000 both streams exist and the smaller, 1990000, is
  // taken.
  return a > 0 && v > 0 ? std::min(a, v) : std::max(a, v);
}

jstring Str(JNIEnv* env, const char* s) { return s ? env->NewStringUTF(s) : nullptr; }

TEST(RecordSourceNatives, FileSourcesTheirTimesAndTheFailureTexts) {
  ASSERT_TRUE(g_prepared);
  ASSERT_FALSE(g_audio.empty() || g_video.empty() || g_av.empty());
  JNIEnv* env = Env();
  Natives n(env);
  media_test::LogCapture log;

  jlong audio = n.CreateFile("Audio", g_audio, 0, 0, false);
  ASSERT_NE(audio, 0);
  EXPECT_EQ(FileOf(audio)->GetStartTime(), 0);
  EXPECT_EQ(FileOf(audio)->GetDuration(), AsProbed(*FileOf(audio)));  // the length of its one stream
  // 2 stands for audio here. The video-only file further down gives 1, and a source made for both
  // has media type 3, the two together.
  EXPECT_EQ(Source(audio)->GetMediaSource()->GetValidMediaType(), 2);
  EXPECT_FALSE(Source(audio)->IsFixedTempo());

  // Start and duration from Java, and a negative start taken as none for every kind.
  constexpr int64_t kAsProbed = INT64_MIN;
  // INT64_MIN marks a duration known only once the file has been probed, and no expected length
  // can equal it. A duration of 0 from Java asks for the probed one, and the start is not taken
  // off it: start 1 with duration 0 still expects the full length.
  struct Case {
    const char* kind;
    const std::string* path;
    jlong start, duration;
    int64_t want_start, want_duration;
  } cases[] = {
      {"Audio", &g_audio, -5, 3000000, 0, 3000000}, {"Audio", &g_audio, 1, 0, 1, kAsProbed},
      {"Video", &g_video, -5, 0, 0, kAsProbed},            {"Video", &g_video, 250000, 1000000, 250000, 1000000},
      {"AV", &g_av, -5, 0, 0, kAsProbed},                  {"AV", &g_av, 500000, 900000, 500000, 900000},
  };
  for (const Case& c : cases) {
    jlong h = n.CreateFile(c.kind, *c.path, c.start, c.duration, true);
    ASSERT_NE(h, 0) << c.kind;
    EXPECT_EQ(FileOf(h)->GetStartTime(), c.want_start) << c.kind << " " << c.start;
    auto file = FileOf(h);
    // The probed length comes from the same file object whose duration is checked, so the test
    // does not depend on how the encoder rounds stream lengths.
    const int64_t want = c.want_duration == kAsProbed ? AsProbed(*file) : c.want_duration;
    EXPECT_EQ(file->GetDuration(), want) << c.kind << " " << c.start;
    EXPECT_TRUE(Source(h)->IsFixedTempo());
    n.Destroy(h);
    // The source leaves the registry on Destroy, so the handle finds nothing from here on.
    EXPECT_FALSE(Source(h));
  }

  // A video-only file as an audio-and-video source keeps its video only.
  jlong av_of_video = n.CreateFile("AV", g_video, 0, 0, false);
  ASSERT_NE(av_of_video, 0);
  EXPECT_EQ(Source(av_of_video)->GetMediaSource()->GetMediaType(), 3);
  // The media type tells what the source was made to carry, the valid type what the file really
  // holds. Here they differ, 3 against 1, because the file has no audio.
  EXPECT_EQ(Source(av_of_video)->GetMediaSource()->GetValidMediaType(), 1);

  // Missing files and null paths: no source; only the audio-and-video variant says so.
  const std::string missing = g_dir->File("missing.mp4");
  EXPECT_EQ(n.CreateFile("Audio", missing, 0, 0, false), 0);
  EXPECT_EQ(n.CreateFile("Video", missing, 0, 0, false), 0);
  // The count adds up over the whole test: 0 after the audio and video kinds, 1 after the
  // audio-and-video kind, and still 1 after the null paths, which are refused without this line.
  EXPECT_EQ(log.Count("createAVWithFile failed: file is error"), 0);
  EXPECT_EQ(n.CreateFile("AV", missing, 0, 0, false), 0);
  EXPECT_EQ(log.Count("createAVWithFile failed: file is error"), 1);
  EXPECT_EQ(n.CreateFile("Audio", "", 0, 0, false), 0);
  EXPECT_EQ(n.CreateFile("AV", "", 0, 0, false), 0);
  EXPECT_EQ(log.Count("createAVWithFile failed: file is error"), 1);

  n.Destroy(audio);
  n.Destroy(av_of_video);
}

TEST(RecordSourceNatives, VideoSettingNatives) {
  JNIEnv* env = Env();
  Natives n(env);
  jlong video = n.VideoInfo(640, 480);
  jlong audio = n.AudioInfo(2, 48000);
  ASSERT_NE(video, 0);
  ASSERT_NE(audio, 0);
  auto settings = VideoOf(video);
  ASSERT_TRUE(settings);
  auto* media = static_cast<VideoMediaSource*>(Source(video)->GetMediaSource()->IsKindOf(VideoMediaSource::TypeId()));
  ASSERT_TRUE(media);
  // The settings and the media source have to share one video input object, so that what is set on
  // it through one is seen through the other.
  EXPECT_EQ(settings->GetVideoInput(), media->GetVideoInput());

  struct ScaleCase {
    // Only Java's 2 is stored as 1; the other values tried, negative ones included, are stored as
    // 2.
    jint java, stored;
  } scales[] = {{2, 1}, {0, 2}, {1, 2}, {3, 2}, {-7, 2}};
  for (const ScaleCase& c : scales) {
    n.Void("nativeSetPreviewScaleType", "(JI)V", video, c.java);
    EXPECT_EQ(settings->GetPreviewScaleType(), c.stored) << c.java;
  }

  struct LayoutCase {
    // Java's 0 and 1 are swapped on the way to the stored mode, and the values outside that pair,
    // 5 and -1, become 2.
    jint java, mode;
  } layouts[] = {{0, 1}, {1, 0}, {5, 2}, {-1, 2}};
  for (const LayoutCase& c : layouts) {
    // The arguments are width and height fractions, centre x and y, order, mode, and canvas width
    // and height. Apart from the mode, which varies, they all differ from one another, so two
    // swapped in the native would fail one of the checks below.
    n.Void("nativeSetLayoutInfo", "(JFFFFIIII)V", video, 0.5f, 0.25f, 0.3f, 0.6f, 3, c.java, 720, 1280);
    LayoutInfo l = settings->GetLayout().layout;
    EXPECT_EQ(l.mode, c.mode) << c.java;
    EXPECT_FLOAT_EQ(l.width_fraction, 0.5f);
    EXPECT_FLOAT_EQ(l.height_fraction, 0.25f);
    EXPECT_FLOAT_EQ(l.center_x, 0.3f);
    EXPECT_FLOAT_EQ(l.center_y, 0.6f);
    EXPECT_EQ(l.order, 3);
    EXPECT_EQ(l.canvas_width, 720);
    EXPECT_EQ(l.canvas_height, 1280);
  }

  struct MirrorCase {
    // 1 sets the mirror with vertical 0, 2 sets it with vertical 1, and other values switch it
    // off. The 0 case follows a set one on purpose of the check: it has to clear both the flag and
    // the vertical value, not just find them at their defaults.
    jint java;
    bool set;
    int32_t vertical;
  } mirrors[] = {{1, true, 0}, {2, true, 1}, {0, false, 0}, {9, false, 0}};
  for (const MirrorCase& c : mirrors) {
    n.Void("nativeSetMirrorInfo", "(JI)V", video, c.java);
    EXPECT_EQ(settings->GetOutputMirror().set, c.set) << c.java;
    EXPECT_EQ(settings->GetOutputMirror().setting.vertical, c.vertical) << c.java;
    n.Void("nativeSetPreviewMirrorInfo", "(JI)V", video, c.java);
    EXPECT_EQ(settings->GetPreviewMirror().set, c.set) << c.java;
    EXPECT_EQ(settings->GetPreviewMirror().setting.vertical, c.vertical) << c.java;
  }

  // Beauty: level 0 is still present; the second equal call marks nothing.
  settings->SetChanged(~0ull, false);
  n.Void("nativeSetBeautyLevel", "(JI)V", video, 0);
  EXPECT_TRUE(settings->GetBeauty().set);
  EXPECT_TRUE(settings->IsChanged(kVideoChangeBeauty));
  // Clears every bit, including those left by the layout and mirror calls above, so that the mask
  // read next shows only what the repeated call marked.
  settings->SetChanged(~0ull, false);
  n.Void("nativeSetBeautyLevel", "(JI)V", video, 0);
  EXPECT_EQ(settings->GetChangeMask(), 0u);
  n.Void("nativeSetBeautyLevel", "(JI)V", video, 60);
  EXPECT_EQ(settings->GetBeauty().setting.level, 60);

  // Filters: a path sets, null switches off.
  jstring path = Str(env, "/sdcard/filters/warm");
  n.Void("nativeSetFilterInfo", "(JLjava/lang/String;)V", video, path);
  EXPECT_TRUE(settings->GetFilter().set);
  EXPECT_EQ(settings->GetFilter().setting.path, "/sdcard/filters/warm");
  n.Void("nativeSetFilterInfo", "(JLjava/lang/String;)V", video, static_cast<jstring>(nullptr));
  EXPECT_FALSE(settings->GetFilter().set);
  jstring params = Str(env, "[0.5]");
  n.Void("nativeSetAnimationFilterInfo", "(JLjava/lang/String;Ljava/lang/String;)V", video, path, params);
  EXPECT_TRUE(settings->GetAnimationFilter().set);
  EXPECT_EQ(settings->GetAnimationFilter().setting.params, "[0.5]");
  // The path alone decides whether the filter is set: without params it stays set, and without a
  // path it is switched off even when params are given.
  n.Void("nativeSetAnimationFilterInfo", "(JLjava/lang/String;Ljava/lang/String;)V", video, path,
         static_cast<jstring>(nullptr));
  EXPECT_TRUE(settings->GetAnimationFilter().set);
  EXPECT_EQ(settings->GetAnimationFilter().setting.params, "");
  n.Void("nativeSetAnimationFilterInfo", "(JLjava/lang/String;Ljava/lang/String;)V", video,
         static_cast<jstring>(nullptr), params);
  EXPECT_FALSE(settings->GetAnimationFilter().set);

  // Border: sized from the layout; both widths 0 switch it off.
  n.Void("nativeSetLayoutInfo", "(JFFFFIIII)V", video, 1.0f, 1.0f, 0.5f, 0.5f, 0, 0, 720, 1280);
  // The reference size of 720 by 1280 is never passed here. It comes from the canvas of the layout
  // call just above, so the layout has to be set before the border. The colour is above the
  // largest jint and needs the cast, which makes it negative.
  n.Void("nativeSetPureColorBorder", "(JFIF)V", video, 4.0f, static_cast<jint>(0xff00ff00), 0.0f);
  PureColorBorderAction border = settings->GetPureColorBorder();
  EXPECT_TRUE(border.set);
  EXPECT_FLOAT_EQ(border.setting.border_width, 4.0f);
  EXPECT_EQ(border.setting.color, static_cast<int32_t>(0xff00ff00));
  EXPECT_EQ(border.setting.reference_width, 720);
  EXPECT_EQ(border.setting.reference_height, 1280);
  n.Void("nativeSetPureColorBorder", "(JFIF)V", video, 0.0f, 5, 0.0f);
  EXPECT_FALSE(settings->GetPureColorBorder().set);

  // Flags: value, audio, video. A video source has only video settings.
  n.Void("nativeSetNeedRender", "(JZZZ)V", video, JNI_TRUE, JNI_TRUE, JNI_TRUE);
  EXPECT_TRUE(settings->NeedRender());
  // The video flag is false, so the video settings end up without output although the value is
  // true. The true audio flag has nothing to act on in a video source.
  n.Void("nativeSetNeedOutput", "(JZZZ)V", video, JNI_TRUE, JNI_TRUE, JNI_FALSE);
  EXPECT_FALSE(settings->NeedOutput());

  // Video natives on an audio source change nothing and do not crash.
  n.Void("nativeSetBeautyLevel", "(JI)V", audio, 3);
  n.Void("nativeSetLayoutInfo", "(JFFFFIIII)V", audio, 1.0f, 1.0f, 0.5f, 0.5f, 0, 0, 720, 1280);
  n.Void("nativeSetFilterInfo", "(JLjava/lang/String;)V", audio, path);
  EXPECT_FALSE(VideoOf(audio));
  EXPECT_EQ(n.Long("nativeGetStickerManager", "(J)J", audio), 0);

  // The sticker manager is the video item itself.
  jlong sticker = n.Long("nativeGetStickerManager", "(J)J", video);
  // The plain pointer outlives the temporary shared pointer it came from, and may be used only
  // because the source lives on until Destroy at the end of the test.
  auto* vs = static_cast<RecordVideoSource*>(Source(video)->IsKindOf(RecordVideoSource::TypeId()));
  ASSERT_TRUE(vs);
  // The number handed to Java is the address of the video item and not a registry handle, so it
  // means something only while that item exists.
  EXPECT_EQ(sticker, reinterpret_cast<jlong>(vs->GetVideoItem().get()));
  EXPECT_TRUE(vs->GetVideoItem()->IsKindOf(StickerManagerModel::ClassTypeId()));

  env->DeleteLocalRef(path);
  env->DeleteLocalRef(params);
  n.Destroy(video);
  n.Destroy(audio);
}

TEST(RecordSourceNatives, AudioSettingNativesAndTheFarEnd) {
  JNIEnv* env = Env();
  Natives n(env);
  media_test::LogCapture log;
  jlong audio = n.AudioInfo(1, 16000);
  jlong far = n.AudioInfo(2, 48000);
  jlong video = n.VideoInfo(320, 240);
  jlong av = n.CreateFile("AV", g_av, 0, 0, false);
  ASSERT_TRUE(audio && far && video && av);
  auto settings = AudioOf(audio);
  ASSERT_TRUE(settings);

  n.Void("nativeSetVolume", "(JF)V", audio, 0.25f);
  // A weight of 0 is a value of its own: the check below expects an optional that holds 0, not an
  // empty one.
  n.Void("nativeSetDenoiseWeight", "(JF)V", audio, 0.0f);
  n.Void("nativeSetEffect", "(JIF)V", audio, 3, 1.5f);
  n.Void("nativeSetFadeIn", "(JIJ)V", audio, 1, static_cast<jlong>(500000));
  n.Void("nativeSetFadeOut", "(JIJ)V", audio, 2, static_cast<jlong>(700000));
  EXPECT_FLOAT_EQ(settings->GetVolume(), 0.25f);
  EXPECT_EQ(settings->GetDenoiseWeight(), std::optional<float>(0.0f));
  EXPECT_EQ(settings->GetEffect()->id, 3);
  EXPECT_FLOAT_EQ(settings->GetEffect()->value, 1.5f);
  EXPECT_EQ(settings->GetFadeIn()->duration, 500000);
  EXPECT_EQ(settings->GetFadeOut()->type, 2);
  // Each of the five setters above marks one bit, 31 together. Comparing the whole mask also shows
  // that nothing else was marked.
  EXPECT_EQ(settings->GetChangeMask(), 1u | 2u | 4u | 8u | 16u);

  // Far end: a source without an id yet is refused, with a line saying so.
  n.Void("nativeSetAECFarSource", "(JJ)V", audio, far);
  EXPECT_FALSE(settings->GetEchoFarEnd());
  EXPECT_EQ(log.Count("far source has no source id yet"), 1);
  Source(far)->SetSourceId(5);
  // The same call as before now succeeds because the far source has been given id 5. The refused
  // attempt is not remembered, so the pairing has to be asked for again once there is an id. What
  // is stored is the id and not the handle.
  n.Void("nativeSetAECFarSource", "(JJ)V", audio, far);
  EXPECT_EQ(settings->GetEchoFarEnd(), std::optional<int64_t>(5));
  // A video source, 0 and a handle that was never a source change nothing.
  n.Void("nativeSetAECFarSource", "(JJ)V", audio, video);
  n.Void("nativeSetAECFarSource", "(JJ)V", audio, static_cast<jlong>(0));
  n.Void("nativeSetAECFarSource", "(JJ)V", audio, static_cast<jlong>(0x1234560));
  EXPECT_EQ(settings->GetEchoFarEnd(), std::optional<int64_t>(5));
  // The three refused calls above add one such line between them. The call with the destroyed
  // handle at the end of the test brings the count to 2.
  EXPECT_EQ(log.Count("not a live record source"), 1);
  // -1 removes the far end, unlike 0, which leaves the current one in place.
  n.Void("nativeSetAECFarSource", "(JJ)V", audio, static_cast<jlong>(-1));
  EXPECT_FALSE(settings->GetEchoFarEnd());
  // An audio-and-video far end.
  Source(av)->SetSourceId(9);
  n.Void("nativeSetAECFarSource", "(JJ)V", audio, av);
  EXPECT_EQ(settings->GetEchoFarEnd(), std::optional<int64_t>(9));

  // Fixed tempo on both settings of an audio-and-video source, one at a time.
  auto av_audio = AudioOf(av);
  auto av_video = VideoOf(av);
  n.Void("nativeSetIsFixedTempo", "(JZZZ)V", av, JNI_TRUE, JNI_TRUE, JNI_FALSE);
  EXPECT_TRUE(av_audio->IsFixedTempo());
  EXPECT_FALSE(av_video->IsFixedTempo());
  // The flags are the other way round from the tempo call, audio false and video true, so the two
  // calls together show that each flag reaches its own settings.
  n.Void("nativeSetNeedOutput", "(JZZZ)V", av, JNI_TRUE, JNI_FALSE, JNI_TRUE);
  EXPECT_FALSE(av_audio->NeedOutput());
  EXPECT_TRUE(av_video->NeedOutput());
  n.Void("nativeSetNeedRender", "(JZZZ)V", av, JNI_TRUE, JNI_TRUE, JNI_TRUE);
  EXPECT_TRUE(av_audio->NeedRender());
  EXPECT_TRUE(av_video->NeedRender());
  // The audio-and-video source's sticker manager.
  EXPECT_NE(n.Long("nativeGetStickerManager", "(J)J", av), 0);

  // Audio natives on a video source do nothing.
  n.Void("nativeSetVolume", "(JF)V", video, 0.1f);
  EXPECT_FALSE(AudioOf(video));

  // After the far source is destroyed its handle is refused.
  n.Destroy(far);
  n.Void("nativeSetAECFarSource", "(JJ)V", audio, far);
  EXPECT_EQ(log.Count("not a live record source"), 2);
  // A refused handle leaves the earlier pairing as it was, still the 9 of the audio-and-video
  // source.
  EXPECT_EQ(settings->GetEchoFarEnd(), std::optional<int64_t>(9));

  n.Destroy(audio);
  n.Destroy(video);
  n.Destroy(av);
}

// Returns a local reference that the caller has to delete. The constructor's int is the GL texture
// name.
jobject NewSurfaceTexture(JNIEnv* env) {
  jclass cls = env->FindClass("android/graphics/SurfaceTexture");
  jobject st = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(I)V"), 7);
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(cls);
  return st;
}

jobject NewSurface(JNIEnv* env, int w, int h) {
  jclass cls = env->FindClass("android/view/Surface");
  jobject s = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(II)V"), w, h);
  EXPECT_FALSE(ClearException(env));
  env->DeleteLocalRef(cls);
  return s;
}

TEST(RecordSourceNatives, CaptureSurfaceAndDisplays) {
  JNIEnv* env = Env();
  Natives n(env);
  jlong video = n.VideoInfo(320, 240);
  jlong av = n.CreateFile("AV", g_av, 0, 0, false);
  ASSERT_TRUE(video && av);
  jobject st = NewSurfaceTexture(env);

  auto media = Source(video)->GetMediaSource();
  auto input = static_cast<VideoMediaSource*>(media->IsKindOf(VideoMediaSource::TypeId()))->GetVideoInput();
  // Both flips start as true so that the effect of the native can be seen: it sets the rotation,
  // clears the horizontal flip and keeps the vertical one. Starting from false would hide the
  // difference.
  TextureOrientation flipped{true, true, 0};
  input->GetTextureInfo()->SetOrientation(flipped);
  n.Void("nativeSetCaptureSurface", "(JLandroid/graphics/SurfaceTexture;III)V", video, st, 1280, 720, 90);
  EXPECT_TRUE(input->HasSurfaceTexture());
  EXPECT_EQ(input->GetWidth(), 1280);
  EXPECT_EQ(input->GetHeight(), 720);
  EXPECT_TRUE(input->GetTextureInfo()->IsValid());
  TextureOrientation o = input->GetTextureInfo()->GetOrientation();
  EXPECT_EQ(o.rotation, 90);
  EXPECT_FALSE(o.h_flip);
  EXPECT_TRUE(o.v_flip);
  float matrix[16];
  EXPECT_TRUE(input->UpdateTexImage(matrix));
  // A null texture releases the bound one; the valid flag stays.
  n.Void("nativeSetCaptureSurface", "(JLandroid/graphics/SurfaceTexture;III)V", video, static_cast<jobject>(nullptr),
         1280, 720, 0);
  EXPECT_FALSE(input->HasSurfaceTexture());
  // The valid flag therefore does not tell whether a texture is bound; HasSurfaceTexture does.
  EXPECT_TRUE(input->GetTextureInfo()->IsValid());

  // An audio-and-video source takes no capture surface.
  auto av_input = static_cast<AVMediaSource*>(Source(av)->GetMediaSource()->IsKindOf(AVMediaSource::TypeId()))
                      ->GetVideoInput();
  n.Void("nativeSetCaptureSurface", "(JLandroid/graphics/SurfaceTexture;III)V", av, st, 64, 64, 0);
  EXPECT_FALSE(av_input->HasSurfaceTexture());
  EXPECT_FALSE(av_input->GetTextureInfo()->IsValid());

  // Displays: a holder replaced before the layout took it gives its window back.
  jobject s1 = NewSurface(env, 48, 32);
  jobject s2 = NewSurface(env, 64, 48);
  // ANativeWindow_fromSurface takes a reference for its caller, so each window starts at a count
  // of 1 held by the test. The counts of 2 below are that one plus the display holder's.
  ANativeWindow* w1 = ANativeWindow_fromSurface(env, s1);
  ANativeWindow* w2 = ANativeWindow_fromSurface(env, s2);
  ASSERT_TRUE(w1 && w2);
  auto settings = VideoOf(video);
  n.Void("nativeSetDisplay", "(JLandroid/view/Surface;)V", video, s1);
  ASSERT_TRUE(settings->GetDisplay());
  EXPECT_EQ(settings->GetDisplay()->Get(), w1);
  EXPECT_EQ(HostNativeWindowRefCount(w1), 2);
  n.Void("nativeSetDisplay", "(JLandroid/view/Surface;)V", video, s2);
  EXPECT_EQ(HostNativeWindowRefCount(w1), 1);
  EXPECT_EQ(HostNativeWindowRefCount(w2), 2);
  // A holder the layout has taken belongs to its display node, not to the settings.
  ANativeWindowHolder* taken = settings->TakeDisplay();
  n.Void("nativeSetDisplay", "(JLandroid/view/Surface;)V", video, static_cast<jobject>(nullptr));
  // After TakeDisplay the settings no longer have the holder, so setting a null display cannot
  // release it. The count of w2 stays at 2 until the test deletes the holder, as its new owner.
  EXPECT_EQ(settings->GetDisplay(), nullptr);
  EXPECT_EQ(HostNativeWindowRefCount(w2), 2);
  delete taken;
  EXPECT_EQ(HostNativeWindowRefCount(w2), 1);
  // The settings release a holder still theirs when they go.
  n.Void("nativeSetDisplay", "(JLandroid/view/Surface;)V", video, s1);
  EXPECT_EQ(HostNativeWindowRefCount(w1), 2);
  // This pointer shares ownership of the settings. If it were still held during Destroy, the
  // settings and their holder would survive and the count would stay at 2.
  settings.reset();
  n.Destroy(video);
  EXPECT_EQ(HostNativeWindowRefCount(w1), 1);
  // A source without video settings makes no holder.
  n.Void("nativeSetDisplay", "(JLandroid/view/Surface;)V", static_cast<jlong>(0), s1);
  EXPECT_EQ(HostNativeWindowRefCount(w1), 1);
  // Gives back the test's own references, last, because the counts above can be read only while
  // the windows exist.
  ANativeWindow_release(w1);
  ANativeWindow_release(w2);

  env->DeleteLocalRef(st);
  env->DeleteLocalRef(s1);
  env->DeleteLocalRef(s2);
  n.Destroy(av);
}

TEST(RecordSourceNatives, StaleAndForgedHandlesAreRefused) {
  JNIEnv* env = Env();
  Natives n(env);
  jlong video = n.VideoInfo(320, 240);
  jlong audio = n.AudioInfo(1, 44100);
  // The registry is shared by the whole process, so the test compares with a count taken here and
  // does not assume that only its own two sources are registered.
  const size_t live = RecordSourceRegistry::Count();
  n.Destroy(video);
  n.Destroy(audio);
  EXPECT_EQ(RecordSourceRegistry::Count(), live - 2);
  jstring path = Str(env, "/x");
  jobject st = NewSurfaceTexture(env);
  // Two handles that were live and are now destroyed, then 0, a number that was never handed out,
  // and -1. Every call has to return without a Java exception, which Void and Long check, and the
  // first one destroys the stale handles a second time.
  for (jlong h : {video, audio, static_cast<jlong>(0), static_cast<jlong>(0x10), static_cast<jlong>(-1)}) {
    n.Destroy(h);
    n.Void("nativeSetBeautyLevel", "(JI)V", h, 3);
    n.Void("nativeSetFilterInfo", "(JLjava/lang/String;)V", h, path);
    n.Void("nativeSetLayoutInfo", "(JFFFFIIII)V", h, 1.0f, 1.0f, 0.5f, 0.5f, 0, 0, 720, 1280);
    n.Void("nativeSetCaptureSurface", "(JLandroid/graphics/SurfaceTexture;III)V", h, st, 1, 1, 0);
    n.Void("nativeSetVolume", "(JF)V", h, 0.5f);
    n.Void("nativeSetAECFarSource", "(JJ)V", h, static_cast<jlong>(-1));
    n.Void("nativeSetIsFixedTempo", "(JZZZ)V", h, JNI_TRUE, JNI_TRUE, JNI_TRUE);
    EXPECT_EQ(n.Long("nativeGetStickerManager", "(J)J", h), 0);
  }
  // The refused calls, the repeated Destroy among them, have neither removed nor added a source.
  EXPECT_EQ(RecordSourceRegistry::Count(), live - 2);
  env->DeleteLocalRef(path);
  env->DeleteLocalRef(st);
}

TEST(RecordSourceNatives, ARegistrationFailureIsLoggedAndLoadingGoesOn) {
  JNIEnv* env = Env();
  media_test::LogCapture log;
  // No class of this name exists, and a failed class lookup leaves a Java exception pending. The
  // check below shows that registration has cleared it; left pending, it would break the JNI calls
  // that follow.
  RegisterRecordSourceNatives(env, "com/vantor/cliprasdk/common/NoSuchSource");
  EXPECT_FALSE(env->ExceptionCheck());
  EXPECT_EQ(log.Count("fail to register native methods"), 1);
}

// Java threads set the settings while the recorder's thread updates the scene and reads them.
TEST(RecordSourceNatives, NativesFromSeveralThreadsAgainstTheRecorder) {
  JNIEnv* env = Env();
  Natives n(env);
  jlong video = n.VideoInfo(320, 240);
  jlong audio = n.AudioInfo(2, 44100);
  jlong far = n.AudioInfo(1, 16000);
  ASSERT_TRUE(video && audio && far);
  // Looked up before the threads start, so the recorder thread can set the id without going
  // through the registry.
  std::shared_ptr<RecordBaseSource> far_source = Source(far);
  auto vsettings = VideoOf(video);
  auto asettings = AudioOf(audio);
  JavaVM* vm = pxne::test::Vm();
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};

  // Each thread attaches itself and uses its own JNIEnv for every call, since an env must not be
  // shared between threads. Failures are counted in an atomic and checked after the join.
  auto java_thread = [&](int seed) {
    JNIEnv* t = nullptr;
    if (vm->AttachCurrentThread(reinterpret_cast<void**>(&t), nullptr) != JNI_OK) {
      ++failures;
      return;
    }
    jstring path = t->NewStringUTF(seed % 2 ? "/filters/a" : "/filters/b");
    for (int i = 0; i < 300; ++i) {
      // Makes the values differ between threads and rounds. Seed 2 in round 5 gives 2005: beauty
      // level 3, layout mode 1, border width 1, volume 0.5 and effect 3.
      const int v = seed * 1000 + i;
      n.VoidOn(t, "nativeSetBeautyLevel", "(JI)V", video, v % 7);
      n.VoidOn(t, "nativeSetFilterInfo", "(JLjava/lang/String;)V", video, i % 3 ? path : static_cast<jstring>(nullptr));
      n.VoidOn(t, "nativeSetLayoutInfo", "(JFFFFIIII)V", video, 0.5f + (v % 5) * 0.1f, 1.0f, 0.5f, 0.5f, 0, v % 3, 720,
               1280);
      // The width is 0 for every fourth v, so the border is switched off and on again while the
      // recorder reads it.
      n.VoidOn(t, "nativeSetPureColorBorder", "(JFIF)V", video, static_cast<float>(v % 4), v, 0.0f);
      n.VoidOn(t, "nativeSetPreviewMirrorInfo", "(JI)V", video, v % 3);
      n.VoidOn(t, "nativeSetVolume", "(JF)V", audio, (v % 10) / 10.0f);
      n.VoidOn(t, "nativeSetEffect", "(JIF)V", audio, v % 13, 1.0f);
      // Six of the 300 rounds, from 0 to 250. The far source may not have its id yet, so a call
      // may be refused; the outcome is left open here and checked after the threads have ended.
      if (i % 50 == 0) n.VoidOn(t, "nativeSetAECFarSource", "(JJ)V", audio, far);
      n.VoidOn(t, "nativeSetNeedRender", "(JZZZ)V", video, static_cast<jboolean>(i % 2), JNI_TRUE, JNI_TRUE);
      if (t->ExceptionCheck()) ++failures;
    }
    t->DeleteLocalRef(path);
    // An attached thread has to detach before it exits.
    vm->DetachCurrentThread();
  };
  // Stands in for the recorder. It makes no JNI calls, so it is not attached to the JVM.
  std::thread recorder([&] {
    auto owner = std::make_shared<SceneNodeList>();
    std::shared_ptr<SceneNode> node = SceneNode::CreateForItem(owner, vsettings.get());
    // The recorder adds the far source while Java may be pairing with it.
    far_source->SetSourceId(12);
    while (!stop.load()) {
      vsettings->UpdateAction(node.get(), 0, 0);
      (void)vsettings->GetFilter().setting.path.size();
      (void)vsettings->GetPureColorBorder();
      asettings->TakeIfChanged(kAudioChangeVolume, [&] { (void)asettings->GetVolume(); });
      (void)asettings->GetEffect();
    }
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(java_thread, i + 1);
  for (auto& t : threads) t.join();
  // Set only after the Java threads have ended, so the recorder reads throughout their work. It is
  // joined before the sources are destroyed and before its locals go out of scope.
  stop.store(true);
  recorder.join();
  EXPECT_EQ(failures.load(), 0);
  // Pairs once more now that id 12 is surely set, because all the earlier attempts may have come
  // too soon. That makes the final value certain whatever order the threads ran in.
  n.Void("nativeSetAECFarSource", "(JJ)V", audio, far);
  EXPECT_EQ(asettings->GetEchoFarEnd(), std::optional<int64_t>(12));
  n.Destroy(video);
  n.Destroy(audio);
  n.Destroy(far);
}

}  // namespace
