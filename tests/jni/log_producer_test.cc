// The log producer against the loopback log-service server, through the Java transport: the
// server checks each post's signature and Content-MD5, decompresses the LZ4 body and decodes
// the log group on its own. Time is a fake producer clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/crypto/md5.h"
#include "http/url_util.h"
#include "logger/producer/log_producer_client.h"
#include "logger/producer/log_producer_manager.h"
#include "logger/producer/producer_log.h"
#include "sdk/jni_env.h"
#include "tests/fixtures/logsvc/log_service_server.h"
#include "tests/harness/jvm.h"

namespace {

using logsvc_test::LogServiceServer;
using logsvc_test::Post;
using logsvc_test::Reply;
using logsvc_test::ScopedProducerClock;

// Test credentials, never real ones.
constexpr char kKeyId[] = "test-key-id";
constexpr char kKeySecret[] = "test-key-secret";
constexpr int64_t kStartMs = 1800000000000LL;  // 2027-01-15

// Every send-done callback, in order.
class Results {
 public:
  struct Entry {
    int32_t result;
    size_t raw, compressed;
    std::string message;
  };
  static void Callback(const char*, int32_t result, size_t raw, size_t compressed, const char*, const char* message,
                       const unsigned char*, void* user) {
    auto* self = static_cast<Results*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->entries_.push_back({result, raw, compressed, message ? message : ""});
    self->cv_.notify_all();
  }
  std::vector<int32_t> Codes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int32_t> out;
    for (auto& e : entries_) out.push_back(e.result);
    return out;
  }
  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // Waits until the last code is one that ends a package (0 or 3) n times.
  bool WaitDone(size_t n, int timeout_ms = 60000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      size_t done = 0;
      for (auto& e : entries_) done += (e.result == PRODUCER_RESULT_OK || e.result == PRODUCER_RESULT_DROPPED);
      return done >= n;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
};

std::vector<std::string>* g_lines = nullptr;
std::mutex g_lines_mutex;
void CaptureLine(const char* line) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  if (g_lines) g_lines->push_back(line);
}

// Producer lines for one scope.
class ScopedLines {
 public:
  ScopedLines() {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    g_lines = &lines_;
    log_producer_set_log_sink(CaptureLine);
  }
  ~ScopedLines() {
    log_producer_set_log_sink(nullptr);
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    g_lines = nullptr;
  }
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    for (auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    std::string out;
    for (auto& l : lines_) out += l;
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

log_producer_result AddLog(log_producer_client* client, const std::vector<std::pair<std::string, std::string>>& pairs,
                           int flush) {
  std::vector<char*> keys, values;
  std::vector<size_t> key_lens, value_lens;
  for (auto& [k, v] : pairs) {
    keys.push_back(const_cast<char*>(k.data()));
    key_lens.push_back(k.size());
    values.push_back(const_cast<char*>(v.data()));
    value_lens.push_back(v.size());
  }
  return log_producer_client_add_log_with_len(client, static_cast<int32_t>(pairs.size()), keys.data(),
                                              key_lens.data(), values.data(), value_lens.data(), flush);
}

std::string UpperMd5(const std::string& s) {
  std::string hex = Md5Hex(s.data(), s.size());
  for (auto& c : hex) c = static_cast<char>(toupper(c));
  return hex;
}

class LogProducerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()); }

  log_producer_config* Config(const std::string& logstore = "stat-store") {
    log_producer_config* c = create_log_producer_config();
    log_producer_config_set_endpoint(c, server_.Endpoint().c_str());
    log_producer_config_set_project(c, LogServiceServer::kProject);
    log_producer_config_set_logstore(c, logstore.c_str());
    log_producer_config_set_access_id(c, kKeyId);
    log_producer_config_set_access_key(c, kKeySecret);
    // Far past any stall of the scripts: a loaded machine's slow answer is no network error.
    log_producer_config_set_connect_timeout(c, 30);
    log_producer_config_set_send_timeout(c, 30);
    return c;
  }
  producer_handle* Start(log_producer_config* c) {
    producer_handle* p = create_log_producer(c, &Results::Callback, nullptr, &results_);
    EXPECT_TRUE(p);
    return p;
  }

  LogServiceServer server_;
  Results results_;
};

TEST_F(LogProducerTest, PostCarriesSignedCompressedLogGroup) {
  ScopedProducerClock clock(kStartMs);
  server_.Script(kKeySecret, {});
  log_producer_config* c = Config();
  log_producer_config_add_tag(c, "tag_a", "1");
  log_producer_config_add_tag(c, "tag_b", "two");
  log_producer_config_set_ntp_time_offset(c, 7);
  producer_handle* p = Start(c);
  log_producer_client* client = log_producer_get_client(p);
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"event_id", "20001"}, {"k", std::string("v\0w", 3)}}, 0));
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"second", std::string(300, 'x')}}, 1));
  ASSERT_TRUE(results_.WaitDone(1));
  destroy_log_producer(p);

  auto posts = server_.Posts();
  ASSERT_EQ(1u, posts.size());
  const Post& post = posts[0];
  EXPECT_TRUE(post.sig_ok);
  EXPECT_TRUE(post.md5_ok);
  EXPECT_TRUE(post.raw_ok);
  EXPECT_EQ(kKeyId, post.key_id);
  EXPECT_EQ("/logstores/stat-store/shards/lb", post.path);
  EXPECT_EQ("application/x-protobuf", post.Header("content-type"));
  EXPECT_EQ("0.6.0", post.Header("x-log-apiversion"));
  EXPECT_EQ("lz4", post.Header("x-log-compresstype"));
  EXPECT_EQ("hmac-sha1", post.Header("x-log-signaturemethod"));
  EXPECT_EQ("<none>", post.Header("x-hpz-security-token"));
  EXPECT_EQ("log-c-lite_0.1.0", post.Header("user-agent"));
  EXPECT_EQ("*/*", post.Header("accept"));
  EXPECT_EQ("127.0.0.1:" + std::to_string(server_.port()), post.Header("host"));
  // The date is the corrected clock: 2027-01-15 08:00:07 UTC.
  EXPECT_EQ("Fri, 15 Jan 2027 08:00:07 GMT", post.Header("date"));

  ASSERT_EQ(2u, post.logs.size());
  EXPECT_EQ(kStartMs / 1000 + 7, post.logs[0].time);
  EXPECT_EQ(5, post.logs[0].time_bytes);
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ((Pairs{{"event_id", "20001"}, {"k", std::string("v\0w", 3)}}), post.logs[0].contents);
  EXPECT_EQ((Pairs{{"second", std::string(300, 'x')}}), post.logs[1].contents);
  EXPECT_EQ("undefined", post.source);
  EXPECT_EQ((Pairs{{"tag_a", "1"}, {"tag_b", "two"}, {"__pack_id__", UpperMd5("stat-store") + "-0"}}), post.tags);

  auto entries = results_.Entries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(PRODUCER_RESULT_OK, entries[0].result);
  EXPECT_EQ(std::stoul(post.Header("x-log-bodyrawsize")), entries[0].raw);
  EXPECT_EQ(std::stoul(post.Header("content-length")), entries[0].compressed);
}

TEST_F(LogProducerTest, UncompressedPostAndPackIdsCountUp) {
  ScopedProducerClock clock(kStartMs);
  server_.Script(kKeySecret, {});
  log_producer_config* c = Config("other");
  log_producer_config_set_compress_type(c, 0);
  producer_handle* p = Start(c);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(log_producer_get_client(p), {{"i", "x"}}, 1));
  ASSERT_TRUE(results_.WaitDone(3));
  destroy_log_producer(p);
  auto posts = server_.Posts();
  ASSERT_EQ(3u, posts.size());
  for (size_t i = 0; i < posts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(posts[i].sig_ok && posts[i].md5_ok && posts[i].raw_ok);
    EXPECT_EQ("<none>", posts[i].Header("x-log-compresstype"));
    EXPECT_EQ(posts[i].Header("content-length"), posts[i].Header("x-log-bodyrawsize"));
    ASSERT_FALSE(posts[i].tags.empty());
    EXPECT_EQ(UpperMd5("other") + "-" + std::to_string(i), posts[i].tags.back().second);
  }
}

TEST_F(LogProducerTest, SecurityTokenTravelsOnlyOverHttps) {
  http_test::TestCa ca("pxne logsvc ca");
  ASSERT_TRUE(ca.ok()) << ca.log();
  // The Java transport trusts the store the system properties name.
  JNIEnv* env = pxne::test::Env();
  ASSERT_TRUE(http_test::TrustInJava(env, ca));
  LogServiceServer https(ca.cert(), ca.key());
  ASSERT_TRUE(https.ok());
  ScopedProducerClock clock(kStartMs);
  https.Script(kKeySecret, {});
  server_.Script(kKeySecret, {});

  {
    log_producer_config* c = create_log_producer_config();
    log_producer_config_set_endpoint(c, ("https://" + https.Endpoint()).c_str());
    log_producer_config_set_project(c, LogServiceServer::kProject);
    log_producer_config_set_logstore(c, "sts");
    log_producer_config_reset_security_token(c, kKeyId, kKeySecret, "test-token");
    producer_handle* p = Start(c);
    ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(log_producer_get_client(p), {{"a", "b"}}, 1));
    ASSERT_TRUE(results_.WaitDone(1));
    destroy_log_producer(p);
    auto posts = https.Posts();
    ASSERT_EQ(1u, posts.size());
    EXPECT_TRUE(posts[0].sig_ok);
    EXPECT_EQ("test-token", posts[0].Header("x-hpz-security-token"));
    EXPECT_EQ((std::vector<int32_t>{PRODUCER_RESULT_OK}), results_.Codes());
  }
  {
    // Over plain HTTP the request is refused before it leaves: a network failure, retried
    // until the 30 s limit, then dropped.
    log_producer_config* c = Config("sts");
    log_producer_config_reset_security_token(c, kKeyId, kKeySecret, "test-token");
    producer_handle* p = Start(c);
    ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(log_producer_get_client(p), {{"a", "b"}}, 1));
    ASSERT_TRUE(results_.WaitDone(2));
    destroy_log_producer(p);
    EXPECT_TRUE(server_.Posts().empty());
    auto codes = results_.Codes();
    EXPECT_EQ(PRODUCER_RESULT_NETWORK, codes[1]);
    EXPECT_EQ(PRODUCER_RESULT_DROPPED, codes.back());
  }
}

// Each scripted reply, what the producer reports and how often it posts.
TEST_F(LogProducerTest, ScriptedFailures) {
  struct Case {
    std::vector<Reply> replies;
    std::vector<int32_t> codes;
  };
  const std::vector<Case> cases = {
      {{{401, "Unauthorized"}}, {PRODUCER_RESULT_UNAUTHORIZED, PRODUCER_RESULT_DROPPED}},
      {{{404, "ProjectNotExist"}}, {PRODUCER_RESULT_UNAUTHORIZED, PRODUCER_RESULT_DROPPED}},
      {{{400, "InvalidParam"}}, {PRODUCER_RESULT_DISCARDED, PRODUCER_RESULT_DROPPED}},
      {{{403, "WriteQuotaExceed"}, {200, "OK"}}, {PRODUCER_RESULT_QUOTA, PRODUCER_RESULT_OK}},
      // Status is tested before the message.
      {{{403, "RequestTimeExpired"}, {200, "OK"}}, {PRODUCER_RESULT_QUOTA, PRODUCER_RESULT_OK}},
      {{{500, "InternalServerError"}, {502, "BadGateway"}, {200, "OK"}},
       {PRODUCER_RESULT_SERVER, PRODUCER_RESULT_SERVER, PRODUCER_RESULT_OK}},
      {{{400, "RequestTimeExpired"}, {200, "OK"}}, {PRODUCER_RESULT_TIME_EXPIRED, PRODUCER_RESULT_OK}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    LogServiceServer server;
    ASSERT_TRUE(server.ok());
    Results results;
    ScopedProducerClock clock(kStartMs);
    server.Script(kKeySecret, cases[i].replies);
    log_producer_config* c = Config();
    log_producer_config_set_endpoint(c, server.Endpoint().c_str());
    producer_handle* p = create_log_producer(c, &Results::Callback, nullptr, &results);
    ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(log_producer_get_client(p), {{"n", std::to_string(i)}}, 1));
    ASSERT_TRUE(results.WaitDone(1));
    destroy_log_producer(p);
    EXPECT_EQ(cases[i].codes, results.Codes());
    const size_t attempts = cases[i].codes.back() == PRODUCER_RESULT_DROPPED ? 1 : cases[i].codes.size();
    auto posts = server.Posts();
    ASSERT_EQ(attempts, posts.size());
    for (auto& post : posts) EXPECT_TRUE(post.sig_ok && post.md5_ok && post.raw_ok);
  }
}

TEST_F(LogProducerTest, NetworkFailuresBackOffForThirtySecondsThenDrop) {
  ScopedProducerClock clock(kStartMs);
  // A port bound but never listened on refuses every connection, and no other process of a
  // busy machine can take it meanwhile, as it could a stopped server's.
  const int refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(refusing, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string endpoint = "0.0.1:" + std::to_string(ntohs(address.sin_port));
  log_producer_config* c = Config();
  log_producer_config_set_endpoint(c, endpoint.c_str());
  producer_handle* p = Start(c);
  ScopedLines lines;
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(log_producer_get_client(p), {{"a", "b"}}, 1));
  ASSERT_TRUE(results_.WaitDone(1));
  const int64_t slept = clock->slept_ms();
  destroy_log_producer(p);
  // Waits of 500, 1000, 2000, 2000 ... ms; the first attempt more than 30 whole seconds after
  // the first error (at 31.5 s, the 18th) gives up.
  std::vector<int32_t> expected(18, PRODUCER_RESULT_NETWORK);
  expected.push_back(PRODUCER_RESULT_DROPPED);
  EXPECT_EQ(expected, results_.Codes());
  EXPECT_EQ(500 + 1000 + 15 * 2000, slept);
  EXPECT_TRUE(lines.Has("[WARN] [log_producer_sender:")) << lines.All();
  EXPECT_TRUE(lines.Has("send network error, project : 127, logstore : stat-store")) << lines.All();
  EXPECT_TRUE(lines.Has("send fail, discard data")) << lines.All();
  close(refusing);
}

// A package that waited over 600 s, and one the service refused for its time, are sent with
// the current time corrected by the NTP offset, as fresh logs are; a plain retry keeps the
// first times.
TEST_F(LogProducerTest, StaleAndRefusedPackagesGetCorrectedTimes) {
  struct Case {
    Reply first;
    int64_t jump_ms;
    bool rebuilt;
  };
  const std::vector<Case> cases = {
      {{500, "InternalServerError"}, 700 * 1000, true},
      {{400, "RequestTimeExpired"}, 100 * 1000, true},
      {{500, "InternalServerError"}, 100 * 1000, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    LogServiceServer server;
    ASSERT_TRUE(server.ok());
    Results results;
    ScopedProducerClock clock(kStartMs);
    server.Script(kKeySecret, {cases[i].first, Reply{200, "OK"}});
    log_producer_config* c = Config();
    log_producer_config_set_endpoint(c, server.Endpoint().c_str());
    log_producer_config_set_ntp_time_offset(c, -40);
    producer_handle* p = create_log_producer(c, &Results::Callback, nullptr, &results);
    // The retry wait lasts this much longer.
    clock->JumpAtNextSleep(cases[i].jump_ms);
    ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(log_producer_get_client(p), {{"a", "b"}}, 0));
    ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(log_producer_get_client(p), {{"c", "d"}}, 1));
    ASSERT_TRUE(results.WaitDone(1));
    destroy_log_producer(p);
    auto posts = server.Posts();
    ASSERT_EQ(2u, posts.size());
    const int64_t first = kStartMs / 1000 - 40;
    for (auto& log : posts[0].logs) EXPECT_EQ(first, log.time);
    const int64_t second = cases[i].rebuilt ? (kStartMs + 500 + cases[i].jump_ms) / 1000 - 40 : first;
    ASSERT_EQ(2u, posts[1].logs.size());
    for (auto& log : posts[1].logs) EXPECT_EQ(second, log.time);
    EXPECT_TRUE(posts[1].sig_ok && posts[1].md5_ok && posts[1].raw_ok);
    EXPECT_EQ(posts[0].logs[0].contents, posts[1].logs[0].contents);
  }
}

TEST_F(LogProducerTest, PackagesCloseByCountSizeAndAge) {
  ScopedProducerClock clock(kStartMs);
  server_.Script(kKeySecret, {});
  log_producer_config* c = Config();
  log_producer_config_set_log_count_per_package(c, 3);
  log_producer_config_set_log_bytes_per_package(c, 104 + 200);
  log_producer_config_set_package_timeout(c, 3000);
  producer_handle* p = Start(c);
  log_producer_client* client = log_producer_get_client(p);
  // By count: the third log closes the package.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"count", std::to_string(i)}}, 0));
  ASSERT_TRUE(results_.WaitDone(1));
  // By size: a log that brings the bytes to the limit closes it.
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"size", std::string(100, 's')}}, 0));
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"size", std::string(100, 's')}}, 0));
  ASSERT_TRUE(results_.WaitDone(2));
  // By age: 3 whole seconds are not enough, the flusher closes it once more have passed.
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"age", "1"}}, 0));
  clock->Advance(3000);
  // Three readings of the moved clock, nothing else reading it now: the flusher has made a whole
  // pass with the package 3 s old. A package it closed then would still be on its way to the
  // server, with no event to wait on; the 100 ms give that time.
  const int64_t reads = clock->reads();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (clock->reads() < reads + 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(clock->reads(), reads + 3) << "the flusher never looked at the clock";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(2u, server_.Posts().size());
  clock->Advance(1000);
  ASSERT_TRUE(results_.WaitDone(3));
  // A log added at or after the timeout closes its package at once.
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"late", "1"}}, 0));
  clock->Advance(3000);
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"late", "2"}}, 0));
  ASSERT_TRUE(results_.WaitDone(4));
  destroy_log_producer(p);
  auto posts = server_.Posts();
  ASSERT_EQ(4u, posts.size());
  EXPECT_EQ(3u, posts[0].logs.size());
  EXPECT_EQ(2u, posts[1].logs.size());
  ASSERT_EQ(1u, posts[2].logs.size());
  EXPECT_EQ("age", posts[2].logs[0].contents[0].first);
  EXPECT_EQ(2u, posts[3].logs.size());
}

TEST_F(LogProducerTest, FullQueueDropsAndKeepsWhatItAccepted) {
  ScopedProducerClock clock(kStartMs);
  // The first post stalls while the queue fills behind it.
  server_.Script(kKeySecret, {{200, "OK", 10000}});
  log_producer_config* c = Config();
  producer_handle* p = Start(c);
  log_producer_client* client = log_producer_get_client(p);
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"n", "first"}}, 1));
  ASSERT_TRUE(server_.WaitPosts(1));
  int accepted = 1;
  log_producer_result r = PRODUCER_RESULT_OK;
  for (int i = 0; i < 1000 && r == PRODUCER_RESULT_OK; ++i) {
    r = AddLog(client, {{"n", std::to_string(i)}}, 1);
    if (r == PRODUCER_RESULT_OK) ++accepted;
  }
  EXPECT_EQ(PRODUCER_RESULT_DROPPED, r);
  // The flusher sends on its own thread: while it is blocked, 32 closed packages fill the queue.
  EXPECT_EQ(1 + 32, accepted);
  ASSERT_TRUE(results_.WaitDone(static_cast<size_t>(accepted)));
  destroy_log_producer(p);
  size_t logs = 0;
  for (auto& post : server_.Posts()) logs += post.logs.size();
  EXPECT_EQ(static_cast<size_t>(accepted), logs);
}

// The service took the package but answered after the send time-out: the producer posts the
// same bytes again, and the pack id lets the service count the logs once.
TEST_F(LogProducerTest, APackageAnsweredAfterTheTimeOutGoesAgainWithItsPackId) {
  ScopedProducerClock clock(kStartMs);
  server_.Script(kKeySecret, {{200, "OK", 2500}});
  log_producer_config* c = Config();
  log_producer_config_set_send_timeout(c, 1);
  producer_handle* p = Start(c);
  log_producer_client* client = log_producer_get_client(p);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"n", std::to_string(i)}}, 0));
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"n", "5"}}, 1));
  ASSERT_TRUE(results_.WaitDone(1));
  destroy_log_producer(p);
  EXPECT_EQ((std::vector<int32_t>{PRODUCER_RESULT_NETWORK, PRODUCER_RESULT_OK}), results_.Codes());
  const auto posts = server_.Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].tags, posts[1].tags) << "the same package, pack id included";
  ASSERT_EQ(posts[0].logs.size(), 6u);
  EXPECT_EQ(server_.AcceptedLogs().size(), 6u);
}

TEST_F(LogProducerTest, BufferLimitDropsLogs) {
  ScopedProducerClock clock(kStartMs);
  server_.Script(kKeySecret, {{200, "OK", 2000}});
  log_producer_config* c = Config();
  log_producer_config_set_max_buffer_bytes(c, 1000);
  producer_handle* p = Start(c);
  log_producer_client* client = log_producer_get_client(p);
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"n", "first"}}, 1));
  ASSERT_TRUE(server_.WaitPosts(1));
  // Closed packages count until they are sent: past 1000 bytes nothing more is taken.
  ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(client, {{"big", std::string(2000, 'b')}}, 1));
  EXPECT_EQ(PRODUCER_RESULT_DROPPED, AddLog(client, {{"more", "x"}}, 1));
  ASSERT_TRUE(results_.WaitDone(2));
  destroy_log_producer(p);
}

TEST_F(LogProducerTest, DestroyWithStuckQueueGivesUpAndReportsNothing) {
  ScopedProducerClock clock(kStartMs);
  // The reply stalls far past the send's time limit, and that limit is long enough that the
  // send is still under way when the destruction starts, even on a loaded machine where the
  // server sees the post late.
  server_.Script(kKeySecret, {{200, "OK", 60000}, {200, "OK", 60000}, {200, "OK", 60000}});
  log_producer_config* c = Config();
  log_producer_config_set_send_timeout(c, 8);
  producer_handle* p = Start(c);
  ScopedLines lines;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(log_producer_get_client(p), {{"n", "x"}}, 1));
  ASSERT_TRUE(server_.WaitPosts(1));
  destroy_log_producer(p);
  EXPECT_TRUE(lines.Has("try flush out producer loggroup error, force exit, now loggroup")) << lines.All();
  EXPECT_TRUE(results_.Codes().empty());
  EXPECT_EQ(1u, server_.Posts().size());
}

TEST_F(LogProducerTest, RawBufferIsSentUnchanged) {
  ScopedProducerClock clock(kStartMs);
  server_.Script(kKeySecret, {});
  // A package saved earlier: the bytes of a first producer's post.
  std::string saved;
  size_t raw_len = 0;
  {
    struct Capture {
      static void Cb(const char*, int32_t result, size_t raw, size_t compressed, const char*, const char*,
                     const unsigned char* bytes, void* user) {
        if (result != PRODUCER_RESULT_OK) return;
        auto* self = static_cast<Capture*>(user);
        std::lock_guard<std::mutex> lock(self->m);
        self->bytes.assign(reinterpret_cast<const char*>(bytes), compressed);
        self->raw = raw;
      }
      std::mutex m;
      std::string bytes;
      size_t raw = 0;
    } capture;
    producer_handle* p = create_log_producer(Config(), &Capture::Cb, nullptr, &capture);
    ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(log_producer_get_client(p), {{"saved", "1"}}, 1));
    // Results that come once destruction began are not reported: wait for this one first.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(capture.m);
        if (!capture.bytes.empty() || std::chrono::steady_clock::now() > end) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    destroy_log_producer(p);
    std::lock_guard<std::mutex> lock(capture.m);
    saved = capture.bytes;
    raw_len = capture.raw;
  }
  ASSERT_FALSE(saved.empty());
  producer_handle* p = Start(Config());
  log_producer_client* client = log_producer_get_client(p);
  const auto* bytes = reinterpret_cast<const unsigned char*>(saved.data());
  EXPECT_EQ(PRODUCER_RESULT_INVALID, log_producer_client_add_raw_buffer(client, 0, saved.size(), bytes));
  EXPECT_EQ(PRODUCER_RESULT_INVALID, log_producer_client_add_raw_buffer(client, raw_len, saved.size(), nullptr));
  EXPECT_EQ(PRODUCER_RESULT_OK, log_producer_client_add_raw_buffer(client, raw_len, saved.size(), bytes));
  ASSERT_TRUE(results_.WaitDone(1));
  destroy_log_producer(p);
  auto posts = server_.Posts();
  ASSERT_EQ(2u, posts.size());
  EXPECT_TRUE(posts[1].sig_ok && posts[1].md5_ok && posts[1].raw_ok);
  EXPECT_EQ(posts[0].tags, posts[1].tags);
  EXPECT_EQ(posts[0].logs[0].contents, posts[1].logs[0].contents);
}

TEST_F(LogProducerTest, SenderThreadsSendEveryPackage) {
  ScopedProducerClock clock(kStartMs);
  server_.Script(kKeySecret, {{500, "InternalServerError"}});
  log_producer_config* c = Config();
  log_producer_config_set_send_thread_count(c, 2);
  producer_handle* p = Start(c);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(PRODUCER_RESULT_OK, AddLog(log_producer_get_client(p), {{"n", std::to_string(i)}}, 1));
  ASSERT_TRUE(results_.WaitDone(6));
  destroy_log_producer(p);
  std::set<std::string> seen;
  for (auto& post : server_.Posts()) {
    EXPECT_TRUE(post.sig_ok);
    if (post.reply == 200) seen.insert(post.logs[0].contents[0].second);
  }
  EXPECT_EQ((std::set<std::string>{"0", "1", "2", "3", "4", "5"}), seen);
  EXPECT_EQ(7u, server_.Posts().size());
}

TEST_F(LogProducerTest, InvalidClientAndConfig) {
  EXPECT_EQ(PRODUCER_RESULT_INVALID, AddLog(nullptr, {{"a", "b"}}, 0));
  log_producer_config* c = Config();
  log_producer_config_set_access_key(c, nullptr);  // keeps the key
  log_producer_config* no_key = create_log_producer_config();
  log_producer_config_set_endpoint(no_key, server_.Endpoint().c_str());
  log_producer_config_set_project(no_key, "");
  log_producer_config_set_logstore(no_key, "s");
  log_producer_config_set_access_id(no_key, kKeyId);
  ScopedLines lines;
  EXPECT_EQ(nullptr, create_log_producer(no_key, nullptr, nullptr, nullptr));
  EXPECT_TRUE(lines.Has("[ERROR] [log_producer_config:")) << lines.All();
  EXPECT_TRUE(lines.Has("invalid producer config authority params"));
  // An empty project is still valid.
  log_producer_config_set_access_key(no_key, kKeySecret);
  EXPECT_EQ(1, log_producer_config_is_valid(no_key));
  free_log_producer_config(no_key);
  producer_handle* p = create_log_producer(c, nullptr, nullptr, nullptr);
  ASSERT_TRUE(p);
  destroy_log_producer(p);
  destroy_log_producer(nullptr);
  EXPECT_EQ(nullptr, log_producer_get_client(nullptr));
}

}  // namespace
