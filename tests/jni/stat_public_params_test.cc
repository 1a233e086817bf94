// Public parameters and statistics records in a real JVM: device and application values come
// through the context stand-in, host values through the ParamGetter stand-in, identity and
// sequence numbers from files in the test's own directory.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <regex>

#include "base/thread/mutex.h"
#include "base/time/time_util.h"
#include "sdk/jni_env.h"
#include "stat/impl/public_params.h"
#include "stat/impl/stat_record.h"
#include "logger/producer/log_producer_client.h"
#include "tests/fixtures/base/base_test_util.h"
#include "tests/fixtures/logsvc/log_service_server.h"
#include "tests/harness/jvm.h"

namespace {

JNIEnv* E() { return pxne::test::Env(); }

void HostValue(int index, const char* value) {
  JNIEnv* env = E();
  jclass cls = pxne::test::FindSdkClass(env, "com/vantor/zel_stat/ParamGetter");
  ASSERT_TRUE(cls);
  jstring v = value ? env->NewStringUTF(value) : nullptr;
  env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "setValue", "(ILjava/lang/String;)V"), index, v);
  ASSERT_FALSE(env->ExceptionCheck());
  if (v) env->DeleteLocalRef(v);
  env->DeleteLocalRef(cls);
}

void HostFailing(bool failing) {
  JNIEnv* env = E();
  jclass cls = pxne::test::FindSdkClass(env, "com/vantor/zel_stat/ParamGetter");
  env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "setFailing", "(Z)V"), failing ? JNI_TRUE : JNI_FALSE);
  ASSERT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(cls);
}

bool IsUuid(const std::string& s) { return std::regex_match(s, std::regex("[0-9a-f]{32}")); }

class RecordingSink : public PublicParamSnapshotSink {
 public:
  void SetValue(int32_t index, const std::string& name, const std::string& value) override {
    values[name] = value;
    indexes.push_back(index);
  }
  void SetTagValue(const std::string& name, const std::string& value) override { tags[name] = value; }
  std::map<std::string, std::string> values, tags;
  std::vector<int32_t> indexes;
};

class StatPublicParamsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dirs_ = new base_test::TempDir();
    jobject context = pxne::test::NewContext(E(), "com.vantor.testapp", dirs_->path(), dirs_->path());
    JniGlobalCache::CacheContext(E(), context);
    E()->DeleteLocalRef(context);
  }
  std::unique_ptr<AndroidPublicParams> Provider(const std::string& biz = "base") {
    return std::make_unique<AndroidPublicParams>(nullptr, biz, dir_.File("zel_stat"));
  }
  static base_test::TempDir* dirs_;
  base_test::TempDir dir_;
};
base_test::TempDir* StatPublicParamsTest::dirs_ = nullptr;

TEST_F(StatPublicParamsTest, KeyTableAndValues) {
  auto p = Provider();
  const std::vector<std::string> names = {
      "event_id", "stm", "stat_log_id", "stat_log_seq", "stat_log_prio", "sid", "tt", "dm", "os", "osv", "uuid",
      "appid", "appname", "appver", "cpu_pro", "cpu_info", "gpu_info", "opengl_ver", "db", "d_manu", "d_feat",
      "cpu_usage", "mem_usage", "mem_total", "ele_usage", "nt", "android_sdkv", "install_uuid", "stat_log_ver", "tz",
      "tar_pf", "pro_n", "cpu_arch"};
  for (int32_t i = 0; i < 33; ++i) EXPECT_EQ(names[static_cast<size_t>(i)], p->GetKeyName(i)) << i;
  EXPECT_EQ("", p->GetKeyName(33));
  EXPECT_EQ("unknown", p->GetValue(33, 0));
  EXPECT_EQ("unknown", p->GetValue(0, 0));
  EXPECT_EQ("android", p->GetValue(8, 0));
  EXPECT_EQ("1.6.3", p->GetValue(28, 0));
  EXPECT_EQ("android", p->GetValue(30, 0));
  EXPECT_EQ("aarch64", p->GetValue(32, 0));
  EXPECT_EQ("", p->GetValue(16, 0));
  EXPECT_EQ("1", p->GetValue(4, 1));
  EXPECT_EQ("com.vantor.testapp", p->GetValue(11, 0));
  EXPECT_EQ(std::to_string(static_cast<int8_t>(TimeUtil::TimeZoneHours())), p->GetValue(29, 0));
  EXPECT_TRUE(std::regex_match(p->GetValue(22, 0), std::regex("[0-9]+\\.[0-9]{6}")));
  // Host values: none given, one given, a host that throws.
  HostValue(20, nullptr);
  HostValue(21, nullptr);
  EXPECT_EQ("unknown", p->GetValue(20, 0));
  EXPECT_EQ("", p->GetValue(21, 0));
  p->SetPresetValue(21, "preset");
  EXPECT_EQ("preset", p->GetValue(21, 0));
  HostValue(21, "37.5");
  EXPECT_EQ("37.5", p->GetValue(21, 0));
  HostFailing(true);
  EXPECT_EQ("preset", p->GetValue(21, 0));
  EXPECT_FALSE(E()->ExceptionCheck());
  HostFailing(false);
  HostValue(21, nullptr);
  // Presets: an empty one leaves the value in place.
  const std::string model = p->GetValue(7, 0);
  p->SetPresetValue(7, "");
  EXPECT_EQ(model, p->GetValue(7, 0));
  p->SetPresetValue(7, "Pixel Test");
  EXPECT_EQ("Pixel Test", p->GetValue(7, 0));
  // Fresh ids, the corrected time.
  const std::string id1 = p->GetValue(2, 0), id2 = p->GetValue(2, 0);
  EXPECT_TRUE(IsUuid(id1));
  EXPECT_NE(id1, id2);
  p->SetNtpOffset(-3600);
  const int64_t stm = std::stoll(p->GetValue(1, 0));
  const int64_t now = static_cast<int64_t>(TimeUtil::NowMs(0));
  EXPECT_LE(std::llabs(stm - (now - 3600 * 1000)), 5000);
  EXPECT_EQ((std::vector<int32_t>{21, 25}), p->DynamicSubset({20, 21, 25, 27}));
  EXPECT_TRUE(PublicParams::IsNumericPublicParam(24));
  EXPECT_FALSE(PublicParams::IsNumericPublicParam(23));
}

TEST_F(StatPublicParamsTest, IdentitySessionAndSequence) {
  std::string uuid;
  {
    auto base = Provider("base");
    auto other = Provider("Clipra");
    EXPECT_EQ(base->GetValue(5, 0), other->GetValue(5, 0));
    EXPECT_TRUE(IsUuid(base->GetValue(5, 0)));
    uuid = base->GetValue(10, 0);
    EXPECT_TRUE(IsUuid(uuid));
    EXPECT_EQ(uuid, base->GetValue(27, 0));
    EXPECT_NE(uuid, other->GetValue(10, 0));
    EXPECT_EQ("1", base->GetValue(3, 0));
    EXPECT_EQ("2", base->GetValue(3, 0));
    EXPECT_EQ("1", base->GetValue(3, 1));
    EXPECT_EQ("0", base->GetValue(3, 2));
    EXPECT_EQ("3", base->GetValue(3, 0));
    EXPECT_EQ("1", other->GetValue(3, 0));
  }
  // The next run: the same identity, counting on.
  auto again = Provider("base");
  EXPECT_EQ(uuid, again->GetValue(10, 0));
  EXPECT_EQ("4", again->GetValue(3, 0));
  EXPECT_EQ("2", again->GetValue(3, 1));
}

TEST_F(StatPublicParamsTest, RecordsCarryParametersAsJsonOrPairs) {
  auto p = Provider();
  StatConfig config;
  StatRecordKeys manager;
  const std::map<std::string, std::string> params = {{"b", "2"}, {"a", "say \"hi\""}, {"stm", "not the time"}};
  // JSON, in key order, escaped; the install identity is added.
  StatRecordResult r = BuildStatRecord(p.get(), config, &manager, 20001, params, 0, {}, {});
  EXPECT_EQ("20001", r.record["event_id"]);
  EXPECT_EQ(1, r.sequence);
  EXPECT_EQ("1", r.record["stat_log_seq"]);
  EXPECT_EQ("0", r.record["stat_log_prio"]);
  EXPECT_EQ("1.6.3", r.record["stat_log_ver"]);
  EXPECT_TRUE(IsUuid(r.record["stat_log_id"]));
  const std::string uuid = p->GetValue(27, 0);
  EXPECT_EQ("{\"a\":\"say \\\"hi\\\"\",\"b\":\"2\",\"install_uuid\":\"" + uuid + "\",\"stm\":\"not the time\"}",
            r.record["args"]);
  EXPECT_EQ((std::vector<std::string>{"args", "event_id", "stat_log_id", "stat_log_prio", "stat_log_seq",
                                      "stat_log_ver", "stm"}),
            [&] {
              std::vector<std::string> keys;
              for (auto& kv : r.record) keys.push_back(kv.first);
              return keys;
            }());
  // Pairs, nothing escaped.
  config.argsFormat = 0;
  r = BuildStatRecord(p.get(), config, &manager, 7, {{"b", "2"}, {"a", "q\"&"}}, 1, {}, {});
  EXPECT_EQ("a=q\"&&b=2&install_uuid=" + uuid, r.record["args"]);
  EXPECT_EQ(1, r.sequence);
  // No args key: parameters join the record, whose own entries win.
  config.argsKey = "";
  config.autoInsertEventId = false;
  p->SetKeyName(2, "log_id");
  r = BuildStatRecord(p.get(), config, &manager, 7, params, 0, {8}, {{"flavor", 0}});
  EXPECT_NE("not the time", r.record["stm"]);
  EXPECT_EQ("say \"hi\"", r.record["a"]);
  EXPECT_EQ("android", r.record["os"]);
  EXPECT_EQ("", r.record["flavor"]);
  EXPECT_TRUE(IsUuid(r.record["log_id"]));
  EXPECT_EQ(0u, r.record.count("stat_log_id"));
  EXPECT_EQ(0u, r.record.count("event_id"));
  EXPECT_EQ("2", r.record["stat_log_seq"]);
}

TEST_F(StatPublicParamsTest, ManagerListsGoIntoRecordsOrTags) {
  auto p = Provider();
  p->SetTextGetter([](const std::string& name) { return name == "channel" ? std::string("store") : std::string(); });
  p->SetIntGetter([](const std::string&) { return 42; });
  StatConfig config;
  StatRecordKeys manager;
  std::vector<std::pair<int32_t, StatRecord>> sent;
  std::vector<StatRecord> retry;
  {
    MutexLock lock(&manager.mutex);
    manager.keys = {8, 25, 27, 30};
    manager.tags = {{"channel", 0}, {"level", 1}};
    manager.set_strategy_tags = [&](int32_t priority, const StatRecord& tags) { sent.emplace_back(priority, tags); };
    manager.set_retry_tags = [&](const StatRecord& tags) { retry.push_back(tags); };
  }

  // Without tags for public parameters they travel in "args".
  StatRecordResult r = BuildStatRecord(p.get(), config, &manager, 1, {}, 0, {5}, {});
  rapidjson::Document args;
  args.Parse(r.record["args"].c_str());
  ASSERT_TRUE(args.IsObject());
  for (const char* key : {"os", "nt", "install_uuid", "tar_pf", "sid", "channel", "level"}) {
    EXPECT_TRUE(args.HasMember(key)) << key;
  }
  EXPECT_STREQ("store", args["channel"].GetString());
  EXPECT_STREQ("42", args["level"].GetString());
  EXPECT_TRUE(sent.empty());

  // With them: dynamic ones at the record's top, the rest to each strategy once.
  config.useKvrTagsSendPublicParam = true;
  for (int i = 0; i < 2; ++i) r = BuildStatRecord(p.get(), config, &manager, 1, {}, 0, {}, {});
  EXPECT_EQ("wifi", r.record["nt"]);
  EXPECT_EQ(0u, r.record.count("os"));
  EXPECT_EQ("{}", r.record["args"]);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(0, sent[0].first);
  EXPECT_EQ(1, sent[1].first);
  const StatRecord expected_tags = {{"os", "android"}, {"install_uuid", p->GetValue(27, 0)}, {"tar_pf", "android"},
                                    {"channel", "store"}, {"level", "42"}};
  EXPECT_EQ(expected_tags, sent[0].second);
  ASSERT_EQ(1u, retry.size());
  EXPECT_EQ(expected_tags, retry[0]);
}

TEST_F(StatPublicParamsTest, SnapshotRecordsHandedOutValues) {
  RecordingSink sink;
  SetPublicParamSnapshotSink(&sink);
  auto p = Provider();
  p->GetPublicParamValue(8, 0);
  EXPECT_TRUE(sink.values.empty());
  p->SetSnapshotEnabled(true);
  p->SetKeyName(8, "system");
  p->GetPublicParamValue(8, 0);
  p->GetTagValue({"t", 2}, "");
  SetPublicParamSnapshotSink(nullptr);
  EXPECT_EQ("android", sink.values["system"]);
  EXPECT_EQ("0.000000", sink.tags["t"]);
}

// A record becomes one log whose pairs are its entries in key order; the server decodes them.
TEST_F(StatPublicParamsTest, RecordsArriveAtTheLogService) {
  logsvc_test::LogServiceServer server;
  ASSERT_TRUE(server.ok());
  server.Script("test-secret", {});
  auto p = Provider();
  StatConfig config;
  StatRecordKeys manager;
  StatRecord record = BuildStatRecord(p.get(), config, &manager, 20001, {{"k", "v"}}, 1, {7, 8}, {}).record;
  log_producer_config* c = create_log_producer_config();
  log_producer_config_set_endpoint(c, server.Endpoint().c_str());
  log_producer_config_set_project(c, logsvc_test::LogServiceServer::kProject);
  log_producer_config_set_logstore(c, "base");
  log_producer_config_reset_security_token(c, "test-id", "test-secret", nullptr);
  producer_handle* producer = create_log_producer(c, nullptr, nullptr, nullptr);
  ASSERT_TRUE(producer);
  std::vector<char*> keys, values;
  std::vector<size_t> key_lens, value_lens;
  for (auto& [k, v] : record) {
    keys.push_back(const_cast<char*>(k.data()));
    key_lens.push_back(k.size());
    values.push_back(const_cast<char*>(v.data()));
    value_lens.push_back(v.size());
  }
  ASSERT_EQ(PRODUCER_RESULT_OK,
            log_producer_client_add_log_with_len(log_producer_get_client(producer), static_cast<int32_t>(keys.size()),
                                                 keys.data(), key_lens.data(), values.data(), value_lens.data(), 1));
  ASSERT_TRUE(server.WaitPosts(1));
  destroy_log_producer(producer);
  auto posts = server.Posts();
  ASSERT_EQ(1u, posts.size());
  EXPECT_TRUE(posts[0].sig_ok && posts[0].md5_ok && posts[0].raw_ok);
  ASSERT_EQ(1u, posts[0].logs.size());
  std::vector<std::pair<std::string, std::string>> expected(record.begin(), record.end());
  EXPECT_EQ(expected, posts[0].logs[0].contents);
  rapidjson::Document args;
  args.Parse(record["args"].c_str());
  ASSERT_TRUE(args.IsObject());
  EXPECT_STREQ("android", args["os"].GetString());
  EXPECT_STREQ("v", args["k"].GetString());
  EXPECT_EQ("1", record["stat_log_seq"]);
  EXPECT_EQ("1", record["stat_log_prio"]);
}

TEST(SplitTextTest, Pieces) {
  struct Case {
    std::string text, separators;
    int32_t max;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"", "\n", -1, {""}},
      {"a`b\n", "\n", -1, {"a`b", ""}},
      {"a\nb\nc", "\n", 2, {"a", "b"}},
      {"a\nb`c", "\n`", -1, {"a", "b", "c"}},
      {"abc", "", -1, {"abc"}},
      {"a\nb", "\n", 1, {"a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> seen;
    EXPECT_EQ(c.pieces, SplitText(c.text, c.separators, c.max, [&](const std::string& s) { seen.push_back(s); }))
        << c.text;
    EXPECT_EQ(c.pieces, seen);
  }
}

}  // namespace
