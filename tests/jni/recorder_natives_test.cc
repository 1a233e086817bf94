// The recorder class as Java drives it: the natives' table with handle 0, stale and forged
// handles, the registration failure, two recorders side by side, the callback bridges on native
// threads, and paths outside the Basic Multilingual Plane.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdint.h>

#include <string>
#include <thread>
#include <vector>

#include "encoder/video/video_encoder_plugin.h"
#include "host/log/host_logcat.h"
#include "record/recorder/native_recorder_bridge.h"
#include "record/recorder/record_jni.h"
#include "record/recorder/recorder_callbacks_jni.h"
#include "record/recorder/recorder_multi_source_plugin.h"
#include "record/recorder/video_encoder_service.h"
#include "render/plugin/render_msgs.h"
#include "sdk/jni_string.h"
#include "source/renderer/testing/gl_test_env.h"
#include "tests/fixtures/media/media_fixture.h"
#include "tests/harness/java_objects.h"
#include "tests/harness/jvm.h"

namespace {

using pxne::test::ClearException;
using pxne::test::Env;

// Allocated in Prepare and held until the process ends; the path test also writes its stitched
// output into this directory.
media_test::MediaDir* g_dir;
// "part_😀.mp4": a character outside the Basic Multilingual Plane.
const std::string kEmoji = "\xF0\x9F\x98\x80";
// The path of the clip Prepare made. The path test takes an empty value to mean that the clip
// could not be made.
std::string g_part;

// Makes a clip with one H.264 and one AAC stream under a name that holds the emoji, so a native
// that mangles the name cannot open it. The video codec matters later: the stitched file is probed
// for h264.
void Prepare() {
  g_dir = new media_test::MediaDir();
  g_part = g_dir->Make("part_" + kEmoji + ".mp4", media_test::VideoSource(128, 96, 25, 1) + " " +
                                                     media_test::AudioSource(44100, 1) +
                                                     " -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
  gltest::Xvfb::Ensure();
}
// Objects in one file are initialised from top to bottom, so g_dir, kEmoji and g_part have to stay
// above this line: Prepare uses all three.
const bool g_prepared = pxne::test::RunBeforeJvm(&Prepare);

constexpr const char* kClass = "com/vantor/cliprasdk/recorder/NativeRecorder";

// The recorder stand-ins' call log reads as its lines.
class JavaObject : public pxne::test::JavaObject {
 public:
  using pxne::test::JavaObject::JavaObject;
  std::vector<std::string> Lines() const { return Strings("lines"); }
};

// A Java string from UTF-16 units, so surrogates go in as they are.
jstring Utf16(JNIEnv* env, const std::u16string& s) {
  // NewString takes an explicit length, so no terminator is needed. The cast holds because jchar
  // and char16_t are both 16-bit units.
  return env->NewString(reinterpret_cast<const jchar*>(s.data()), static_cast<jsize>(s.size()));
}

// NewStringUTF expects modified UTF-8, where a character past U+FFFF is two three-byte surrogates,
// so the emoji's four bytes cannot go through it. The input has to be well-formed, as continuation
// bytes are not checked. The caller deletes the returned local reference.
jstring Path(JNIEnv* env, const std::string& utf8) {
  // Decode standard UTF-8 into UTF-16 for NewString.
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = utf8[i];
    uint32_t cp;
    int n;
    // The lead byte gives the sequence length n, and the mask keeps its payload bits. For F0 9F 98
    // 80, n is 4 and cp starts at 0; the loop below then makes it 0x1F, 0x7D8 and finally 0x1F600.
    if (c < 0x80) {
      cp = c, n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F, n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    // UTF-16 needs a surrogate pair here. 0x1F600 less 0x10000 is 0xF600; its upper bits, 0x3D,
    // give 0xD83D and its lower ten, 0x200, give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return Utf16(env, out);
}

// Every native that takes a recorder handle, with the answer it gives for one that is no
// recorder. Void natives answer nothing and must not throw.
void ExpectRefused(JNIEnv* env, const JavaObject& r, jlong h) {
  jstring path = env->NewStringUTF("/tmp/none.mp4");
  jclass string_class = env->FindClass("java/lang/String");
  // The list has one entry because an empty one has an answer of its own, -2 on a live recorder,
  // which must not be confused with the -1 for a bad handle.
  jobjectArray parts = env->NewObjectArray(1, string_class, path);
  EXPECT_EQ(r.Int("startPreview", "(J)I", h), -1);
  EXPECT_EQ(r.Int("start", "(JLjava/lang/String;J)I", h, path, jlong{1000000}), -1);
  EXPECT_EQ(r.Int("seek", "(JJ)I", h, jlong{0}), -1);
  EXPECT_EQ(r.Int("stop", "(J)I", h), -1);
  EXPECT_EQ(r.Int("stitchPart", "(J[Ljava/lang/String;ILjava/lang/String;)I", h, parts, jint{0}, path), -1);
  EXPECT_EQ(r.Int("createTexture", "(J)I", h), -1);
  EXPECT_EQ(r.Int("setBackground", "(JJLandroid/graphics/Bitmap;I)I", h, jlong{-1}, nullptr, jint{0}), -1);
  EXPECT_EQ(r.Int("clearBackground", "(J)I", h), -1);
  EXPECT_EQ(r.Int("setVideoTempo", "(JF)I", h, jfloat{1.0f}), -1);
  EXPECT_EQ(r.Int("nativeAddSource", "(JJ)I", h, jlong{0}), -1);
  EXPECT_EQ(r.Int("nativeUpdateSource", "(JJ)I", h, jlong{0}), -1);
  EXPECT_EQ(r.Int("nativeRemoveSource", "(JJ)I", h, jlong{0}), -1);
  EXPECT_EQ(r.Int("nativeAddAudioBuffer", "(JJ[BI)I", h, jlong{0}, nullptr, jint{0}), -1);
  EXPECT_EQ(r.Int("nativeAddVideoBuffer", "(JJI)I", h, jlong{0}, jint{1}), -1);
  EXPECT_EQ(r.Int("nativeAddVideoBufferBitmap", "(JJLandroid/graphics/Bitmap;)I", h, jlong{0}, nullptr), -1);
  EXPECT_EQ(r.Int("nativeUpdateGlobalStickers", "(JJ)I", h, jlong{0}), -1);
  r.Void("release", "(J)V", h);
  r.Void("setParam", "(JII)V", h, jint{1}, jint{2});
  r.Void("setVideoSize", "(JII)V", h, jint{1}, jint{2});
  r.Void("cancel", "(J)V", h);
  r.Void("takePhoto", "(JJ)V", h, jlong{0});
  r.Void("setCallback", "(JLjava/lang/Object;)V", h, nullptr);
  r.Void("setTextureCallback", "(JJLjava/lang/Object;)V", h, jlong{0}, nullptr);
  r.Void("setScreenshotCallback", "(JLjava/lang/Object;)V", h, nullptr);
  env->DeleteLocalRef(parts);
  env->DeleteLocalRef(string_class);
  env->DeleteLocalRef(path);
}

TEST(RecorderNatives, HandleZeroStaleAndForgedHandlesAnswer) {
  JNIEnv* env = Env();
  JavaObject r(env, kClass);
  ExpectRefused(env, r, 0);

  // Counts are compared with this mark and not with zero, so recorders that exist for other
  // reasons do not disturb the test.
  const size_t live = RecorderRegistry::Count();
  const jlong h = r.Long("prepare", "(JZ)J", jlong{-1}, jboolean{true});
  ASSERT_NE(h, 0);
  EXPECT_EQ(RecorderRegistry::Count(), live + 1);
  // Values near a live handle are no handles.
  for (jlong forged : {h + 8, h - 8, jlong{1}, jlong{-1}}) EXPECT_EQ(r.Int("startPreview", "(J)I", forged), -1);
  // The live handle still answers 0, which shows that the refusals above came from the handles and
  // not from a native that always fails.
  EXPECT_EQ(r.Int("startPreview", "(J)I", h), 0);
  r.Void("release", "(J)V", h);
  EXPECT_EQ(RecorderRegistry::Count(), live);
  // The released handle reaches nothing; a second release does nothing.
  ExpectRefused(env, r, h);

  // Global sticker managers live apart from recorders.
  const size_t managers = RecorderRegistry::StickerManagerCount();
  const jlong m = r.Long("nativeGetGlobalStickerManager", "()J");
  ASSERT_NE(m, 0);
  EXPECT_TRUE(RecorderRegistry::FindStickerManager(m));
  r.Void("nativeDestroyGlobalStickerManager", "(J)V", m);
  // Only the first destroy finds the manager. The repeat and the zero handle must change nothing,
  // or the count would not come back to exactly its starting value.
  r.Void("nativeDestroyGlobalStickerManager", "(J)V", m);
  r.Void("nativeDestroyGlobalStickerManager", "(J)V", jlong{0});
  EXPECT_EQ(RecorderRegistry::StickerManagerCount(), managers);
}

TEST(RecorderNatives, RegistrationFailureIsLogged) {
  JNIEnv* env = Env();
  // Only records logged after this mark are counted, so earlier failures cannot add to the
  // expected two.
  const size_t mark = HostLogcatMark();
  // A class that lacks most of the table's methods: the whole table is refused.
  pxne::test::RunInSdkContext(env, [](JNIEnv* e) { RegisterRecorderNatives(e, "pxnetest/NativeRecorderShort"); });
  // A class that does not exist is refused like one that lacks methods: one log line, and no
  // exception left pending to upset the JNI calls that follow.
  pxne::test::RunInSdkContext(env, [](JNIEnv* e) { RegisterRecorderNatives(e, "pxnetest/NoSuchRecorder"); });
  EXPECT_FALSE(env->ExceptionCheck());
  int failures = 0;
  for (const auto& rec : HostLogcatSince(mark)) {
    // Matching the start of the text and the message separately leaves whatever stands between the
    // file name and the bracket free to vary.
    if (rec.tag == "VyCore-Dev" && rec.text.find("[record_jni.cc ") == 0 &&
        rec.text.find("] JNI_fail to register native methods") != std::string::npos) {
      EXPECT_EQ(rec.prio, 6);
      ++failures;
    }
  }
  EXPECT_EQ(failures, 2);
}

TEST(RecorderNatives, TwoRecordersSideBySide) {
  JNIEnv* env = Env();
  JavaObject r(env, kClass);
  // The boolean is ignored.
  const jlong a = r.Long("prepare", "(JZ)J", jlong{7}, jboolean{true});
  const jlong b = r.Long("prepare", "(JZ)J", jlong{7}, jboolean{false});
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  EXPECT_NE(a, b);
  auto pa = RecorderRegistry::Find(a)->GetPlugin();
  auto pb = RecorderRegistry::Find(b)->GetPlugin();
  EXPECT_EQ(pa->GetRecorderState(), kRecorderPrepared);
  EXPECT_EQ(pb->GetRecorderState(), kRecorderPrepared);
  // Both recorders were prepared with 7: their handles differ, yet their report ids are equal.
  EXPECT_EQ(pa->GetReportId(), pb->GetReportId());

  r.Void("setParam", "(JII)V", a, jint{kParamFrameRate}, jint{24});
  r.Void("setVideoSize", "(JII)V", b, jint{480}, jint{640});
  // A tempo of 0 is answered with 0, as a valid one is, but the rate of a still reads 1.0 below,
  // while b takes its 0.5 as given.
  EXPECT_EQ(r.Int("setVideoTempo", "(JF)I", a, jfloat{0.0f}), 0);
  EXPECT_EQ(r.Int("setVideoTempo", "(JF)I", b, jfloat{0.5f}), 0);
  EXPECT_EQ(r.Int("startPreview", "(J)I", a), 0);
  EXPECT_EQ(pa->GetRecordParams().frame_rate, 24);
  // No frame rate was set on b, so it shows its initial 30; a 24 here would mean that the setting
  // of a had leaked across.
  EXPECT_EQ(pb->GetRecordParams().frame_rate, 30);
  EXPECT_EQ(pb->GetRecordParams().width, 480);
  EXPECT_EQ(pb->GetRecordParams().height, 640);
  EXPECT_FLOAT_EQ(pa->GetRate(), 1.0f);
  EXPECT_FLOAT_EQ(pb->GetRate(), 0.5f);
  EXPECT_EQ(pa->GetRecorderState(), kRecorderPreviewing);
  EXPECT_EQ(pb->GetRecorderState(), kRecorderPrepared);

  // Natives of one recorder from several Java threads at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The handle and t are captured by value because the loop changes t while the threads run; r
    // is captured by reference and outlives them, since they are joined below.
    threads.emplace_back([&r, a, t] {
      JNIEnv* e = nullptr;
      // A JNIEnv belongs to a single thread, so each worker attaches for one of its own and
      // detaches before it ends.
      ASSERT_EQ(pxne::test::Vm()->AttachCurrentThread(reinterpret_cast<void**>(&e), nullptr), JNI_OK);
      jclass cls = e->GetObjectClass(r.obj());
      jmethodID set = e->GetMethodID(cls, "setParam", "(JII)V");
      jmethodID preview = e->GetMethodID(cls, "startPreview", "(J)I");
      for (int i = 0; i < 50; ++i) {
        e->CallVoidMethod(r.obj(), set, a, jint{kParamGopSize}, jint{t * 100 + i});
        EXPECT_FALSE(e->ExceptionCheck());
        // The recorder is already previewing, so this also checks that a repeated startPreview
        // answers 0.
        EXPECT_EQ(e->CallIntMethod(r.obj(), preview, a), 0);
        EXPECT_FALSE(e->ExceptionCheck());
      }
      e->DeleteLocalRef(cls);
      pxne::test::Vm()->DetachCurrentThread();
    });
  }
  for (auto& t : threads) t.join();
  // Each thread writes t * 100 + i with i rising to 49, so whichever write comes last overall is
  // some thread's final one: 49, 149, 249 or 349. The remainder is 49 in every order.
  EXPECT_EQ(pa->GetRecordParams().gop_size % 100, 49);

  // The test drops its own references first, so that they do not keep the plugins alive past the
  // releases below.
  pa.reset();
  pb.reset();
  r.Void("release", "(J)V", a);
  EXPECT_EQ(r.Int("startPreview", "(J)I", b), 0) << "the other recorder still answers";
  r.Void("release", "(J)V", b);
  EXPECT_FALSE(RecorderRegistry::Find(a));
  EXPECT_FALSE(RecorderRegistry::Find(b));
}

TEST(RecorderNatives, CallbacksReachJavaFromNativeThreads) {
  JNIEnv* env = Env();
  JavaObject events(env, "pxnetest/RecorderEvents");
  auto listener = std::make_shared<AndRecorderCallback>(env, events.obj());
  auto photo = std::make_shared<AndScreenshotCallback>(env, events.obj());
  auto hook = std::make_shared<AndTextureCallback>(env, events.obj());
  ASSERT_TRUE(listener->IsValid());
  ASSERT_TRUE(photo->IsValid());
  ASSERT_TRUE(hook->IsValid());
  EXPECT_EQ(hook->flags, 3);

  int32_t pre = 0, post = 0;
  // Starts as true so that the check after the join fails unless the thread really found itself
  // detached.
  bool attached_after = true;
  std::thread native([&] {
    // Java's line shows the -1 as 4294967295, the same 32 bits read as unsigned and widened, and
    // the 9 does not appear in it at all.
    listener->on_info_back(-1, 9, 3, 4, 5);
    listener->on_duration(1234);
    listener->on_exit(-10001005, 7, 8);
    listener->on_error(-20);
    uint8_t rgba[16];
    // Bytes 0 to 15 make four RGBA pixels. Java receives the colours unchanged but 255 in place of
    // each fourth byte, here 3, 7, 11 and 15.
    for (int i = 0; i < 16; ++i) rgba[i] = static_cast<uint8_t>(i);
    photo->on_screenshot(2, 2, rgba, 16);
    pre = hook->OnPreTexture(5, 6, 7);
    post = hook->OnPostTexture(8, 9, 10);
    hook->OnDestroyTexture();
    // Each call attached the thread for itself only.
    JNIEnv* e = nullptr;
    attached_after = pxne::test::Vm()->GetEnv(reinterpret_cast<void**>(&e), JNI_VERSION_1_6) == JNI_OK;
  });
  // The captured results may be read only after this join, which also guarantees that all
  // callbacks have been made.
  native.join();
  EXPECT_FALSE(attached_after);
  // The hook's return value travels back from Java: the events object answers with the first
  // argument it was given, 5 here and 8 for the post call.
  EXPECT_EQ(pre, 5);
  EXPECT_EQ(post, 8);
  EXPECT_EQ(events.Lines(), (std::vector<std::string>{
                                "onEncoderInfoBack 4294967295 0 0 0 0 3 0 4 5",
                                "onDuration 1234",
                                "onExit -10001005 7 8",
                                "onError -20",
                                "onScreenshot 2 2 16 16 0 1 2 255 4 5 6 255 8 9 10 255 12 13 14 255",
                                "onPreTexture 5 6 7",
                                "onPostTexture 8 9 10",
                                "onDestroyTexture",
                            }));

  // An object without the listener's methods makes no callback, and nothing is left pending.
  JavaObject half(env, "pxnetest/HalfListener");
  EXPECT_FALSE(AndRecorderCallback(env, half.obj()).IsValid());
  EXPECT_FALSE(AndScreenshotCallback(env, nullptr).IsValid());
  EXPECT_FALSE(env->ExceptionCheck());

  // Through the natives: the recorder delivers a photo on its own thread.
  JavaObject r(env, kClass);
  JavaObject shots(env, "pxnetest/RecorderEvents");
  const jlong h = r.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
  // This listener cannot form a valid callback, yet setting it must not throw or keep the photo
  // callback from working.
  r.Void("setCallback", "(JLjava/lang/Object;)V", h, half.obj());
  r.Void("setScreenshotCallback", "(JLjava/lang/Object;)V", h, shots.obj());
  auto rsp = std::make_shared<RenderScreenCaptureRsp>();
  rsp->width = 1;
  rsp->height = 1;
  rsp->buffer = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{10, 20, 30, 40});
  // The lines are read right after this without waiting, so the call has to have delivered the
  // photo by the time it returns.
  RecorderRegistry::Find(h)->GetPlugin()->PushMessage(rsp, true);
  EXPECT_EQ(shots.Lines(), (std::vector<std::string>{"onScreenshot 1 1 4 4 10 20 30 255"}));
  // A cleared photo callback gets nothing more.
  r.Void("setScreenshotCallback", "(JLjava/lang/Object;)V", h, nullptr);
  RecorderRegistry::Find(h)->GetPlugin()->PushMessage(rsp, true);
  EXPECT_EQ(shots.Lines().size(), 1u);
  r.Void("release", "(J)V", h);
}

// The keys set from Java reach the platform encoder (the MediaCodec stand-in) that the recorder
// configures, which lends its input surface to the layout.
TEST(RecorderNatives, KeysFromJavaReachThePlatformEncoder) {
  JNIEnv* env = Env();
  JavaObject r(env, kClass);
  const jlong h = r.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
  // Keys are plain numbers, as Java passes them, so a change in the native numbering would show up
  // in the configuration checked below.
  const std::pair<jint, jint> keys[] = {{0, 0}, {5, 1}, {6, 25}, {8, 25}, {11, 0}};
  for (const auto& [k, v] : keys) r.Void("setParam", "(JII)V", h, k, v);
  r.Void("setVideoSize", "(JII)V", h, jint{320}, jint{240});
  auto recorder = RecorderRegistry::Find(h)->GetPlugin();
  // The encoder is set up directly, without a preview or a part, so the test sees only how the
  // settings become a configuration.
  ASSERT_EQ(recorder->InitVideoEncoder(), 0);
  auto service = recorder->GetVideoEncoderService();
  // The interface is a raw pointer that holds no reference, so it may be used only while the
  // service is held; below it is cleared before the service is let go.
  auto* encoder = static_cast<VideoEncoderPlugin*>(service->QueryInterface(VideoEncoderPlugin::TypeId()));
  ASSERT_TRUE(encoder);
  EXPECT_TRUE(encoder->IsHardwareEncoder());
  const VideoEncoderConfig c = VideoEncoderServiceConfig(service);
  EXPECT_EQ(c.mDstWidth, 320);
  EXPECT_EQ(c.mDstHeight, 240);
  // Quality 1: 2^(4 x 0.8 + 1) truncated is 18, times 320 x 240 x 3 / 8 = 518400: 500 kbit/s.
  EXPECT_EQ(c.mAvgBitRate, 500);
  EXPECT_EQ(c.mMaxBitRate, 600);
  EXPECT_EQ(c.mCrf, 20);
  EXPECT_EQ(c.mFps, 25);
  EXPECT_EQ(c.mGopSize, 25);
  EXPECT_EQ(c.mStrategyType, 0);
  EXPECT_EQ(c.mVideoFormat, 22);
  EXPECT_TRUE(VideoEncoderServiceSurface(service));
  recorder.reset();
  encoder = nullptr;
  service.reset();
  // Released with its encoder open.
  r.Void("release", "(J)V", h);
  EXPECT_FALSE(RecorderRegistry::Find(h));
}

TEST(RecorderNatives, PathsAreStandardUtf8) {
  ASSERT_TRUE(g_prepared);
  ASSERT_FALSE(g_part.empty()) << "ffmpeg could not make the part";
  JNIEnv* env = Env();
  std::string text;
  // The compiler stores this character as a surrogate pair. The conversion must join the pair into
  // one four-byte sequence, not write three bytes for each half as modified UTF-8 does.
  jstring s = Utf16(env, u"clip_\U0001F600.mp4");
  ASSERT_TRUE(JavaStringToUtf8(env, s, &text));
  EXPECT_EQ(text, "clip_" + kEmoji + ".mp4");
  env->DeleteLocalRef(s);
  // An unpaired surrogate becomes U+FFFD; the empty string stays empty; null is refused.
  const char16_t lone[] = {u'a', 0xD83D, u'b', 0};
  // The string is built from a pointer, so it ends at the 0 and holds three units. The high
  // surrogate is followed by b, which is no low surrogate, and so has no partner.
  s = Utf16(env, lone);
  ASSERT_TRUE(JavaStringToUtf8(env, s, &text));
  // The literal is split because a b straight after \xBD would be read as another digit of the hex
  // escape.
  EXPECT_EQ(text, "a\xEF\xBF\xBD" "b");
  env->DeleteLocalRef(s);
  s = Utf16(env, u"");
  // The text still holds the previous result, so an empty value afterwards shows that the
  // conversion overwrites its output even when there is nothing to copy.
  ASSERT_TRUE(JavaStringToUtf8(env, s, &text));
  EXPECT_EQ(text, "");
  env->DeleteLocalRef(s);
  EXPECT_FALSE(JavaStringToUtf8(env, nullptr, &text));

  // stitchPart reads and writes the very files Java named.
  JavaObject r(env, kClass);
  const jlong h = r.Long("prepare", "(JZ)J", jlong{-1}, jboolean{false});
  const std::string out = g_dir->File("out_" + kEmoji + ".mp4");
  jstring part = Path(env, g_part);
  jstring output = Path(env, out);
  jclass string_class = env->FindClass("java/lang/String");
  jobjectArray parts = env->NewObjectArray(1, string_class, part);
  jobjectArray none = env->NewObjectArray(0, string_class, nullptr);
  // With a live recorder an empty list gives -2, and the next call, differing only in its list,
  // succeeds.
  EXPECT_EQ(r.Int("stitchPart", "(J[Ljava/lang/String;ILjava/lang/String;)I", h, none, jint{3}, output), -2);
  EXPECT_EQ(r.Int("stitchPart", "(J[Ljava/lang/String;ILjava/lang/String;)I", h, parts, jint{3}, output), 0);
  struct stat st;
  // Looks the file up by its standard UTF-8 bytes; had the native written the name in modified
  // UTF-8, the file would lie under another name.
  EXPECT_EQ(stat(out.c_str(), &st), 0) << out;
  const media_test::ProbeResult probe = media_test::Probe(out);
  EXPECT_EQ(probe.Get("streams.stream.0.codec_name"), "h264");
  r.Void("release", "(J)V", h);
  // The casts give the braced list a single element type, which the loop needs to deduce it from
  // such different reference types.
  for (jobject o : {static_cast<jobject>(part), static_cast<jobject>(output), static_cast<jobject>(parts),
                    static_cast<jobject>(none), static_cast<jobject>(string_class)}) {
    env->DeleteLocalRef(o);
  }
}

}  // namespace
