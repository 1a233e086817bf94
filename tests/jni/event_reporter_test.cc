// The Java event reporter in a real JVM: its natives before and after init, with null texts and
// stale handles; its events and the media components' events by report id (decoder, software
// encoder, the render plugin's slow draw on real EGL under Xvfb) reach the loopback log service
// over HTTPS with credentials from the loopback credential service.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "decoder/video/video_decoder.h"
#include "encoder/video/video_encoder_plugin.h"
#include "event/event_test_util.h"
#include "event/tarzo_event_report.h"
#include "event/tarzo_pylon_jni.h"
#include "framework/core/micro_core.h"
#include "framework/task/task_test_util.h"
#include "render/core/testing/encoder_road.h"
#include "render/plugin/render_plugin.h"
#include "sdk/jni_env.h"
#include "stat/manager/stat_manager_impl.h"
#include "source/renderer/testing/gl_test_env.h"
#include "stat/upload/sts_token.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/http/http_test_server.h"
#include "tests/fixtures/logsvc/log_service_server.h"
#include "tests/fixtures/logsvc/stat_services.h"
#include "tests/harness/jvm.h"

namespace {

// Static initialisation registers this hook, so it is in place before any test body here runs.
// Nothing reads the bool, which exists to hold the call, hence maybe_unused.
[[maybe_unused]] const bool kXvfbBeforeJvm = pxne::test::RunBeforeJvm([] { gltest::Xvfb::Ensure(); });

using logsvc_test::LogServiceServer;
using Contents = std::map<std::string, std::string>;

// Test values, never real ones.
constexpr char kClientSecret[] = "test-secret-0056";
constexpr char kKeySecret[] = "event-key-secret";

// The environment is fetched anew for each use because a JNIEnv belongs to one thread and must not
// be carried to another.
JNIEnv* E() { return pxne::test::Env(); }

// Clears the pending exception as well as reporting it. Most JNI calls are not allowed while one
// is pending, so the check after a call also keeps the environment usable for the next one.
bool Threw() { return pxne::test::ClearException(E()); }

// The SDK classes the statistics threads look up, loaded once on this thread first: the JVM
// reads them from the jar through zlib, which the thread sanitizer cannot see it guard.
void LoadStatClasses() {
  for (const char* name : {"com/vantor/common/network/TarzoHttp", "com/vantor/common/network/TarzoHttpRequest",
                           "com/vantor/common/network/TarzoHttpResponse", "com/vantor/common/network/TarzoHttpMetrics",
                           "com/vantor/common/zel_util/NetworkObserver", "com/vantor/zel_stat/ParamGetter"}) {
    // The lookup itself does the loading, so the local reference can go at once: a class stays
    // loaded while its loader is reachable.
    jclass cls = pxne::test::FindSdkClass(E(), name);
    EXPECT_TRUE(cls) << name;
    if (cls) E()->DeleteLocalRef(cls);
  }
}

// One Java TarzoEventReporter and calls of its natives.
class Reporter {
 public:
  // Both members are JNI local references, so a Reporter has to be used and destroyed on the
  // thread that made it. Construction alone sets up no native report: Id() answers -1 until Init.
  Reporter() {
    cls_ = pxne::test::FindSdkClass(E(), TarzoPylonJni::kReporterClass);
    EXPECT_TRUE(cls_);
    jmethodID init = E()->GetMethodID(cls_, "<init>", "()V");
    object_ = E()->NewObject(cls_, init);
    EXPECT_FALSE(Threw());
  }
  // Drops only the Java references and does not call destoryNative. A test that has called Init
  // must call Destroy itself to take the report out of the manager.
  ~Reporter() {
    E()->DeleteLocalRef(object_);
    E()->DeleteLocalRef(cls_);
  }

  void Init(jobject context) {
    E()->CallVoidMethod(object_, Method("initNative", "(Landroid/content/Context;)V"), context);
    EXPECT_FALSE(Threw());
  }
  jlong Id() {
    jlong id = E()->CallLongMethod(object_, Method("getIdNative", "()J"));
    EXPECT_FALSE(Threw());
    return id;
  }
  jint SetPublicParam(const char* text) { return CallText("setPublicParamNative", "(Ljava/lang/String;)I", text); }
  // A null C string is passed on as a Java null instead of an empty string, which lets the tests
  // tell the two apart in the natives.
  jint Update(const char* key, const char* value) {
    jstring k = key ? E()->NewStringUTF(key) : nullptr;
    jstring v = value ? E()->NewStringUTF(value) : nullptr;
    jint r = E()->CallIntMethod(object_, Method("updatePublicParamNative", "(Ljava/lang/String;Ljava/lang/String;)I"),
                                k, v);
    EXPECT_FALSE(Threw());
    if (k) E()->DeleteLocalRef(k);
    if (v) E()->DeleteLocalRef(v);
    return r;
  }
  // The two natives share one signature, so the flag only picks the name.
  jint Send(jint id, const char* text, bool flush = false) {
    jstring t = text ? E()->NewStringUTF(text) : nullptr;
    jint r = E()->CallIntMethod(object_, Method(flush ? "flushEventNative" : "sendEventNative", "(ILjava/lang/String;)I"),
                                id, t);
    EXPECT_FALSE(Threw());
    if (t) E()->DeleteLocalRef(t);
    return r;
  }
  jint ResetToken() {
    jint r = E()->CallIntMethod(object_, Method("resetAcessTokenInfoNative", "()I"));
    EXPECT_FALSE(Threw());
    return r;
  }
  void Destroy() {
    E()->CallVoidMethod(object_, Method("destoryNative", "()V"));
    EXPECT_FALSE(Threw());
  }
  jlong LongField(const char* name) {
    jlong v = E()->GetLongField(object_, E()->GetFieldID(cls_, name, "J"));
    EXPECT_FALSE(Threw());
    return v;
  }
  // Lets a test plant a value in a handle field that the natives did not put there themselves.
  void SetLongField(const char* name, jlong value) {
    E()->SetLongField(object_, E()->GetFieldID(cls_, name, "J"), value);
    EXPECT_FALSE(Threw());
  }
  jint Callbacks() {
    jint v = E()->GetIntField(object_, E()->GetFieldID(cls_, "callbacks", "I"));
    EXPECT_FALSE(Threw());
    return v;
  }

 private:
  // Name and signature must match the Java declaration character for character. Otherwise
  // GetMethodID returns null with an error pending, which is caught here before the null id is
  // used in a call's own check.
  jmethodID Method(const char* name, const char* signature) {
    jmethodID m = E()->GetMethodID(cls_, name, signature);
    EXPECT_FALSE(Threw());
    return m;
  }
  jint CallText(const char* name, const char* signature, const char* text) {
    jstring t = text ? E()->NewStringUTF(text) : nullptr;
    jint r = E()->CallIntMethod(object_, Method(name, signature), t);
    EXPECT_FALSE(Threw());
    if (t) E()->DeleteLocalRef(t);
    return r;
  }

  jclass cls_ = nullptr;
  jobject object_ = nullptr;
};

// Returns a local reference that the caller deletes. Both path arguments are the same directory,
// so the directory has to outlive the context's use.
jobject Context(const base_test::TempDir& dir) {
  jobject context = pxne::test::NewContext(E(), "com.vantor.eventtest", dir.path(), dir.path());
  EXPECT_FALSE(Threw());
  return context;
}

// Walks one Java object through its whole life: no native side, initialised, destroyed, destroyed
// again, and finally holding an outdated handle. The recorder is declared first, so it is
// destroyed last, after the reporter that feeds it.
TEST(EventReporterJniTest, NativesBeforeInitWithNullTextsAndAfterDestroy) {
  event_test::RecordingReports reports;
  base_test::TempDir dir;
  jobject context = Context(dir);
  Reporter reporter;
  // Nothing behind the object yet.
  EXPECT_EQ(reporter.Id(), -1);
  // The arguments are valid ones, so -1 can only come from the absent report.
  EXPECT_EQ(reporter.Send(1, "a * 1"), -1);
  EXPECT_EQ(reporter.SetPublicParam("a * 1"), -1);
  EXPECT_EQ(reporter.Update("a", "1"), -1);
  EXPECT_EQ(reporter.ResetToken(), -1);
  reporter.Destroy();

  reporter.Init(context);
  const jlong id = reporter.Id();
  // Valid ids start at 0, and -1 stands for no report. The assertion is fatal because the lookups
  // below need a real id.
  ASSERT_GE(id, 0);
  EXPECT_NE(reporter.LongField("mNativeHandler"), 0);
  EXPECT_NE(reporter.LongField("mNativeCallback"), 0);
  // This shared pointer keeps the report object alive past Destroy, so its released() can still be
  // asked at the end.
  std::shared_ptr<TarzoEventReport> report = TarzoEventReportManager::GetInstance()->GetEventReportById(id);
  ASSERT_TRUE(report);
  // The context reached the global cache, as the statistics library's own native does.
  EXPECT_TRUE(JniGlobalCache::Get(JniGlobalCache::kContext));

  // Null and empty differ: null is refused with -1 and leaves no record, while empty text is sent
  // as an event with an empty body.
  EXPECT_EQ(reporter.Send(5, nullptr), -1);
  EXPECT_EQ(reporter.Send(5, ""), 0);
  // The text splits into pairs at " *||* " and into key and value at " * ", so it is recorded as
  // "a=1&b=2".
  EXPECT_EQ(reporter.Send(6, "a * 1 *||* b * 2"), 0);
  EXPECT_EQ(reporter.Send(7, "c * 3", true), 0);
  EXPECT_EQ(reporter.SetPublicParam(nullptr), -1);
  EXPECT_EQ(reporter.SetPublicParam("k * v"), 0);
  EXPECT_EQ(reporter.Update(nullptr, "v"), -1);
  EXPECT_EQ(reporter.Update("k", nullptr), -1);
  // Replaces the value set above for the same key: k goes from v to w, and the map stays at one
  // entry.
  EXPECT_EQ(reporter.Update("k", "w"), 0);
  EXPECT_EQ(reporter.ResetToken(), 0);
  // A single entry also shows that the three refused null calls changed nothing.
  EXPECT_EQ(report->PublicParams(), (Contents{{"k", "w"}}));
  using Texts = std::vector<std::pair<int32_t, std::string>>;
  EXPECT_EQ(reports.log()->texts(), (Texts{{5, ""}, {6, "a=1&b=2"}, {7, "c=3"}}));

  // Saved before Destroy sets the field to 0, to be put back further down.
  const jlong handle = reporter.LongField("mNativeHandler");
  reporter.Destroy();
  EXPECT_EQ(reporter.LongField("mNativeHandler"), 0);
  EXPECT_EQ(reporter.LongField("mNativeCallback"), 0);
  EXPECT_EQ(TarzoEventReportManager::GetInstance()->GetEventReportById(id), nullptr);
  EXPECT_EQ(reporter.Id(), -1);
  reporter.Destroy();  // a second destroy finds nothing to free

  // A stale handle put back into the field reaches nothing.
  reporter.SetLongField("mNativeHandler", handle);
  // The answers are those of an object without a report, although the field is not 0. A native
  // that took the field at its word would work on a report already given up.
  EXPECT_EQ(reporter.Id(), -1);
  EXPECT_EQ(reporter.Send(8, "d * 4"), -1);
  reporter.Destroy();
  // Release may finish after Destroy has returned, so the flag is polled.
  EXPECT_TRUE(task_test::WaitFor([&] { return report->released(); }));
  // Still the three events 5, 6 and 7: neither the null text nor event 8 after the destroy was
  // added.
  EXPECT_EQ(reports.log()->calls().size(), 3u);
  // The listener's Java callbacks are never called.
  EXPECT_EQ(reporter.Callbacks(), 0);
  E()->DeleteLocalRef(context);
}

// Init runs twice without a Destroy between. The first report must leave the manager, since the
// Java object then knows only the second and could no longer free the first.
TEST(EventReporterJniTest, SecondInitReplacesTheFirstReport) {
  event_test::RecordingReports reports;
  base_test::TempDir dir;
  jobject context = Context(dir);
  Reporter reporter;
  reporter.Init(context);
  const jlong first = reporter.Id();
  reporter.Init(context);
  const jlong second = reporter.Id();
  // A new id is needed, not a reused one, or a component still holding the first id would report
  // into the second report.
  EXPECT_NE(first, second);
  EXPECT_EQ(TarzoEventReportManager::GetInstance()->GetEventReportById(first), nullptr);
  EXPECT_TRUE(TarzoEventReportManager::GetInstance()->GetEventReportById(second));
  reporter.Destroy();
  E()->DeleteLocalRef(context);
}

TEST(EventReporterJniTest, LoadStepAndNativeThreadEnvironment) {
  // 0 is no JNI version, so the comparison below also fails if the body never ran. The expected
  // 0x10006 is JNI_VERSION_1_6.
  jint version = 0;
  pxne::test::RunInSdkContext(E(), [&](JNIEnv*) { version = TarzoPylonJni::OnLoad(pxne::test::Vm(), nullptr); });
  // The statistics library's load step answers.
  EXPECT_EQ(version, 0x10006);
  // A thread made by std::thread has no JNIEnv until it is attached to the JVM, so GetEnv has to
  // attach it. The ASSERT in here leaves only the lambda, not the test.
  std::thread native([] {
    JNIEnv* env = TarzoPylonJni::GetEnv();
    ASSERT_TRUE(env);
    EXPECT_EQ(TarzoPylonJni::GetEnv(), env);  // attached once, until the thread ends
    // A core class is looked up because a natively attached thread searches the system class
    // loader, which need not know the SDK's classes.
    jclass cls = env->FindClass("java/lang/String");
    EXPECT_TRUE(cls);
    if (cls) env->DeleteLocalRef(cls);
  });
  native.join();
  // The natives are bound again by the second load.
  event_test::RecordingReports reports;
  // Init is left out on purpose: an unbound native would throw UnsatisfiedLinkError, which Id()
  // would report, so a plain -1 shows that the binding works.
  Reporter reporter;
  EXPECT_EQ(reporter.Id(), -1);
}

// A null machine must give the error code instead of being dereferenced.
TEST(EventReporterJniTest, LoadStepWithoutAMachine) { EXPECT_EQ(TarzoPylonJni::OnLoad(nullptr, nullptr), JNI_ERR); }

// Flattens the posts received so far into one list, in order of arrival. If a log repeats a key,
// the map keeps the first value.
std::vector<Contents> AllLogs(const LogServiceServer& logs) {
  std::vector<Contents> out;
  for (const auto& post : logs.Posts()) {
    for (const auto& log : post.logs) out.emplace_back(log.contents.begin(), log.contents.end());
  }
  return out;
}

// The marker tells a missing key from one whose value is empty.
std::string Get(const Contents& c, const std::string& key) {
  auto it = c.find(key);
  return it == c.end() ? "<none>" : it->second;
}

// The test feeds the decoder no data, so there is nothing for these callbacks to handle.
class NullListener : public VideoDecoderListener {
 public:
  void OnDecodedFrame(VideoFrame*) override {}
  void OnDecodedMsgHandle(int) override {}
};

// One draw of the render plugin's timed schedule that takes 90 ms on a settable clock, on a
// canvas that carries the report id.
void SlowDraw(int64_t report_id) {
  // While step_ms is 0, reading the clock does not move it. Both are locals that the plugin's time
  // source refers to, so they must outlive the render thread.
  std::atomic<int64_t> now_us{1000000000}, step_ms{0};
  auto core = MakeMicroCoreHandler();
  auto render = std::make_shared<RenderPlugin>(core.get());
  ASSERT_EQ(render->CommonInit(), 0);
  int64_t init_id = -1;
  ASSERT_EQ(RenderInit(render.get(), &init_id), 0);
  // Runs fn as a task of the plugin and supplies the return value the task needs. The captures by
  // reference hold only because the task is over before ReceiveSyncTask returns.
  auto on_render = [&](auto fn) {
    render->ReceiveSyncTask([&] {
      fn();
      return 0;
    });
  };
  on_render([&] {
    // fetch_add returns the old time and then moves the clock, so with step_ms at 90 two
    // successive readings lie 90 * 1000 = 90000 us apart. The second function stands in for
    // sleeping: it moves the clock and does not wait.
    render->SetTimeSource([&] { return now_us.fetch_add(step_ms.load() * 1000); },
                          [&](int64_t us) { now_us.fetch_add(us); });
  });
  rendertest::OutputScene scene(16, 16, 25.0, 0);
  // The id has to be in the description before the scene is requested, as it is what ties the draw
  // to the reporter.
  scene.description->event_report_id = report_id;
  ASSERT_EQ(RenderReqScene(render.get(), scene.description), 0);
  ASSERT_EQ(core->SendMsg(RenderPlugin::kPluginId, std::make_shared<PrepareMsg>()), 0);
  render->Flush();
  // Both draws run within one task, so no other task of the render thread can read the clock
  // between a change of step_ms and the draw it is meant for.
  on_render([&] {
    render->OnClockMsg(2000000);
    render->ComposeLoop();  // a fast draw
    step_ms = 90;
    // 2050000 us is the 2050 ms that the slow-draw event later gives as playPts.
    render->OnClockMsg(2050000);
    render->ComposeLoop();
    step_ms = 0;
  });
  render->CommonUninit();  // the render thread ends before the clock goes
}

TEST(EventReporterJniTest, ReporterAndMediaEventsArriveAtTheLogService) {
  ASSERT_TRUE(gltest::Xvfb::Ensure()) << "no X server for EGL";
  LoadStatClasses();
  http_test::TestCa ca("pxne event report ca");
  ASSERT_TRUE(ca.ok()) << ca.log();
  // Trust comes before the first HTTPS request, or the handshakes with the loopback services would
  // fail.
  ASSERT_TRUE(http_test::TrustInJava(E(), ca));
  base_test::TempDir cache_dir, app_dir;
  logsvc_test::LoopbackStatServices services(ca, "event", kKeySecret, kClientSecret);
  ASSERT_TRUE(services.ok());
  LogServiceServer& logs = services.logs();
  // Set before the reporter exists, so its first upload already goes to the loopback server.
  SetStatLogServiceOverride(logs.Endpoint(), LogServiceServer::kProject);
  // What the SDK core's initialisation hands the registry.
  TarzoEventReportManager::GetInstance()->SetCachePath(cache_dir.path() + "/zel_stat/");

  jobject context = Context(app_dir);
  Reporter reporter;
  reporter.Init(context);
  const jlong id = reporter.Id();
  ASSERT_GE(id, 0);
  // Set before the first event, so that the event carries them. The media components' events get
  // them too, as the check of app on 10302 shows.
  EXPECT_EQ(reporter.SetPublicParam("app * demo *||* channel * store"), 0);
  EXPECT_EQ(reporter.Send(11101, "result * 1 *||* zel * 0"), 0);
  // The decoder reports its creation and its end by the id the host gave it.
  NullListener listener;
  VideoDecoderConfig config;
  config.mWidth = 320;
  config.mHeight = 240;
  config.mCodec = 2;
  config.mCodecType = 0;
  // The id is the only link between the decoder and the reporter; no pointer is passed.
  config.mReportId = id;
  VideoDecoder* decoder = createVideoDecoder(config, &listener);
  ASSERT_NE(decoder, nullptr);
  decoder->Close();
  decoder->Release();
  // The software video encoder reports its configuration, its start and its end likewise.
  auto core = MakeMicroCoreHandler();
  auto encoder = std::make_shared<VideoEncoderPlugin>(core.get());
  ASSERT_EQ(encoder->CommonInit(), 0);
  VideoEncoderConfig encoder_config;
  encoder_config.mDstWidth = 320;
  encoder_config.mDstHeight = 240;
  encoder_config.mFps = 30;
  encoder_config.mGopSize = 30;
  encoder_config.mStrategyType = 3;  // software only
  encoder_config.mReportId = id;
  // Init and UnInit are nested inside CommonInit and CommonUninit.
  ASSERT_EQ(encoder->Init(encoder_config), 0);
  EXPECT_EQ(encoder->UnInit(), 0);
  encoder->CommonUninit();
  // The render plugin reports a slow draw.
  SlowDraw(id);

  // Takes a fresh snapshot at each call, keyed by the event id under "e". Of several logs with one
  // id, the last stays.
  auto by_event = [&] {
    std::map<std::string, Contents> out;
    for (const auto& c : AllLogs(logs)) out[Get(c, "e")] = c;
    return out;
  };
  // Uploads arrive in their own time and order, so this polls until all seven ids are there, for
  // at most 30 s.
  EXPECT_TRUE(task_test::WaitFor(
      [&] {
        auto got = by_event();
        return got.count("11101") && got.count("10202") && got.count("10201") && got.count("10102") &&
               got.count("10103") && got.count("10105") && got.count("10302");
      },
      30000));
  auto got = by_event();
  // The reference stays valid although later got[...] calls may insert, because std::map does not
  // move its elements.
  const Contents& sdk = got["11101"];
  // The pair text arrives joined in key order; the parameters travel by their tag names.
  EXPECT_EQ(Get(sdk, "args"), "result=1&zel=0");
  EXPECT_EQ(Get(sdk, "app"), "demo");
  EXPECT_EQ(Get(sdk, "channel"), "store");
  EXPECT_NE(Get(sdk, "t"), "<none>");
  // rfind with position 0 tests for a prefix; what follows rv= is left open.
  EXPECT_EQ(Get(got["10202"], "args").rfind("isH264orHevc=0&rv=", 0), 0u) << Get(got["10202"], "args");
  EXPECT_EQ(Get(got["10201"], "args").rfind("decoderType=2&", 0), 0u) << Get(got["10201"], "args");
  EXPECT_EQ(Get(got["10103"], "args").rfind("st=3&ct=0&width=320&height=240&", 0), 0u) << Get(got["10103"], "args");
  EXPECT_NE(Get(got["10102"], "args").find("320"), std::string::npos) << Get(got["10102"], "args");
  EXPECT_NE(Get(got["10105"], "args"), "<none>");
  // Both numbers come from SlowDraw: the clock message of 2050000 us and the step of 90 ms. The
  // fast draw before it left the clock still.
  EXPECT_EQ(Get(got["10302"], "args"), "playPts=2050ms&interval=90ms");
  EXPECT_EQ(Get(got["10302"], "app"), "demo");
  auto posts = logs.Posts();
  ASSERT_FALSE(posts.empty());
  EXPECT_TRUE(posts[0].sig_ok && posts[0].md5_ok);
  EXPECT_EQ(posts[0].key_id, "event-key-id");
  EXPECT_NE(posts[0].path.find("/logstores/clipra/"), std::string::npos) << posts[0].path;

  reporter.Destroy();
  std::shared_ptr<TarzoEventReport> gone = TarzoEventReportManager::GetInstance()->GetEventReportById(id);
  EXPECT_EQ(gone, nullptr);
  // The setting is global to the process, while the server it names ends with this test.
  SetStatLogServiceOverride("", "");
  E()->DeleteLocalRef(context);
}

}  // namespace
