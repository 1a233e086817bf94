// HTTP requests through the Java transport in a real JVM, against loopback servers: plain HTTP,
// HTTPS with a certificate of the trusted test authority, and HTTPS with an unknown authority.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>

#include "http/http_client.h"
#include "http/http_executor.h"
#include "http/url_util.h"
#include "http/http_test_util.h"
#include "sdk/jni_env.h"
#include "tests/fixtures/http/http_test_server.h"
#include "tests/harness/jvm.h"

namespace {

using http_test::LoopbackServer;
using http_test::TestCa;

// Far above the longest stall used here, 2500 ms, so running out of it means a call that never
// finished.
constexpr int64_t kWaitMs = 20000;

JNIEnv* E() { return pxne::test::Env(); }

// The state is static in the Java class and outlasts a test, which is why the fixture sets it back
// to available on both sides of each one. A failed ASSERT in here leaves only this helper.
void SetNetwork(bool available) {
  JNIEnv* env = E();
  jclass cls = pxne::test::FindSdkClass(env, "com/vantor/common/zel_util/NetworkObserver");
  ASSERT_TRUE(cls);
  jstring type = env->NewStringUTF("wifi");
  env->CallStaticVoidMethod(cls, env->GetStaticMethodID(cls, "setState", "(ZLjava/lang/String;)V"),
                            available ? JNI_TRUE : JNI_FALSE, type);
  EXPECT_FALSE(pxne::test::ClearException(env));
  env->DeleteLocalRef(type);
  env->DeleteLocalRef(cls);
}

// A loopback port with nothing listening.
int ClosedPort() {
  // Binding to port 0 makes the kernel choose a free port, getsockname reads which one, and
  // closing the socket without listen leaves connections to it refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  // The port is kept in network byte order in the address and is needed in host order for a URL.
  return ntohs(a.sin_port);
}

// The echo server's reply: "method=...", "path=...", "h:Name=value" lines, "body=<hex>".
struct Echo {
  std::string method, path, body_hex;
  std::vector<std::pair<std::string, std::string>> headers;
  // Names are compared without regard to case, as HTTP requires, and the first match wins.
  std::string Header(const std::string& name) const {
    for (auto& [k, v] : headers)
      if (StrEqualsIgnoreCase(k, name)) return v;
    return "<none>";
  }
  // Keeps the order in which the server listed the headers and matches case exactly, so a test can
  // check the sending order.
  std::vector<std::string> NamesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& h : headers)
      if (h.first.compare(0, prefix.size(), prefix) == 0) out.push_back(h.first);
    return out;
  }
};

// Lines with another start are skipped, and fields that never appear stay empty.
Echo ParseEcho(const std::string& text) {
  Echo e;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("method=", 0) == 0) e.method = line.substr(7);
    if (line.rfind("path=", 0) == 0) e.path = line.substr(5);
    if (line.rfind("body=", 0) == 0) e.body_hex = line.substr(5);
    if (line.rfind("h:", 0) == 0) {
      // The first '=' ends the name, so a value may contain more of them. In "h:X-Alpha=a b" it is
      // at 9, which gives the name substr(2, 7) = "X-Alpha" and the value "a b".
      size_t eq = line.find('=');
      e.headers.emplace_back(line.substr(2, eq - 2), line.substr(eq + 1));
    }
  }
  return e;
}

std::string Hex(const std::string& bytes) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  // unsigned char keeps the index in range: 0xff gives 15 and 15, "ff", while a signed char would
  // shift to a negative index.
  for (unsigned char c : bytes) {
    out.push_back(k[c >> 4]);
    out.push_back(k[c & 15]);
  }
  return out;
}

std::string Dim(const http_test::AggregatedStat& s, const std::string& key) {
  auto it = s.dimensions.find(key);
  return it == s.dimensions.end() ? "<none>" : it->second;
}

class HttpTransportTest : public testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share the servers, the authorities and the
  // recorded statistics. A test must therefore not assume that the counts start at zero.
  static void SetUpTestSuite() {
    JNIEnv* env = E();
    dirs_ = new base_test::TempDir();
    jobject context = pxne::test::NewContext(env, nullptr, dirs_->path(), dirs_->path());
    JniGlobalCache::CacheContext(env, context);
    env->DeleteLocalRef(context);
    ca_ = new TestCa("pxne test ca");
    other_ca_ = new TestCa("pxne unknown ca");
    ASSERT_TRUE(ca_->ok()) << ca_->log();
    ASSERT_TRUE(other_ca_->ok()) << other_ca_->log();
    // Only the first authority is trusted. The second stays out, so that the server using its
    // certificate fails the handshake.
    ASSERT_TRUE(http_test::TrustInJava(E(), *ca_));
    http_ = new LoopbackServer();
    https_ = new LoopbackServer(ca_->cert(), ca_->key());
    unknown_ = new LoopbackServer(other_ca_->cert(), other_ca_->key());
    // Workers of the process client report after their callbacks: the manager outlives them.
    stats_ = new http_test::RecordingStatManager();
    SetGlobalStatManager(stats_);
  }
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
    delete unknown_;
    delete ca_;
    delete other_ca_;
  }
  void SetUp() override {
    // Checked for each test because a fatal failure in SetUp keeps the body from running against a
    // server that did not start.
    ASSERT_TRUE(http_->ok() && https_->ok() && unknown_->ok());
    SetNetwork(true);
  }
  void TearDown() override { SetNetwork(true); }

  // Returns once the call has finished or the wait has run out, and returns null if Execute gave
  // no call.
  static std::shared_ptr<HttpCall> Run(const std::shared_ptr<HttpRequest>& request) {
    auto call = request->Execute();
    EXPECT_TRUE(call);
    if (call) {
      EXPECT_TRUE(call->Wait(kWaitMs));
    }
    return call;
  }
  static std::shared_ptr<HttpRequest> New(int32_t method, const std::string& url) {
    return HttpClient::GetInstance()->NewRequest(method, url);
  }
  // The /count request is itself counted, so two successive calls with nothing between them differ
  // by 1. Returns -1 when there is no response.
  static int64_t Served(LoopbackServer* s) {
    auto call = Run(New(kHttpGet, s->Url(s == http_ ? "http" : "https", "/count")));
    return call && call->response() ? std::stoll(call->response()->body) : -1;
  }

  static inline base_test::TempDir* dirs_ = nullptr;
  static inline TestCa* ca_ = nullptr;
  static inline TestCa* other_ca_ = nullptr;
  static inline LoopbackServer* http_ = nullptr;
  static inline LoopbackServer* https_ = nullptr;
  static inline LoopbackServer* unknown_ = nullptr;
  static inline http_test::RecordingStatManager* stats_ = nullptr;
};

TEST_F(HttpTransportTest, PostCarriesHeadersInNameOrderTheUserAgentAndTheBody) {
  // The explicit length is needed because the literal holds a zero byte, at which the plain
  // constructor would stop. It makes the body 10 bytes long, the Content-Length expected below.
  const std::string body("bin\0\xff\x01 body", 10);
  for (const char* scheme : {"http", "https"}) {
    LoopbackServer* server = std::string(scheme) == "http" ? http_ : https_;
    auto call = Run(New(kHttpPost, server->Url(scheme, "/echo?x=1"))
                        ->SetUserAgent("pxne-test/1.0")
                        ->SetHeader("X-Zeta", "z")
                        ->SetHeader("X-Alpha", "a b")
                        ->SetHeader("X-Mid", "m")
                        ->SetBodyWithContentType(body, "application/octet-stream"));
    ASSERT_TRUE(call);
    ASSERT_EQ(call->state(), HttpCall::kSucceeded) << scheme << " " << call->response()->message;
    const HttpResponse& r = *call->response();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.message, "OK");
    EXPECT_EQ(r.headers.at("Content-Type"), "text/plain; charset=utf-8");
    Echo e = ParseEcho(r.body);
    EXPECT_EQ(e.method, "POST");
    EXPECT_EQ(e.path, "/echo?x=1");
    EXPECT_EQ(e.Header("User-agent"), "pxne-test/1.0");
    EXPECT_EQ(e.Header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(e.Header("Content-Length"), "10");
    // The headers were set as Zeta, Alpha, Mid, so this order shows that they are sent sorted by
    // name.
    EXPECT_EQ(e.NamesStartingWith("X-"), (std::vector<std::string>{"X-Alpha", "X-Mid", "X-Zeta"}));
    EXPECT_EQ(e.Header("X-Alpha"), "a b");
    EXPECT_EQ(e.body_hex, Hex(body));
    EXPECT_GE(r.metrics->total_ms, 0);
    EXPECT_GE(r.metrics->connect_ms, 0);
    EXPECT_GE(r.metrics->send_ms, 0);
    EXPECT_GE(r.metrics->response_ms, 0);
    EXPECT_GE(r.metrics->read_ms, 0);
    // A request that went through the queue has a time of 0 or more; the synchronous client
    // reports -1 here.
    EXPECT_GE(r.metrics->queue_ms, 0);
    EXPECT_EQ(r.metrics->retry_count, 0);
  }
}

// The POST never calls SetBody, yet must announce a length of 0. The GET is given a body, which
// must be dropped along with its Content-Length.
TEST_F(HttpTransportTest, AnEmptyPostBodyIsStillSentAndAGetSendsNone) {
  auto post = Run(New(kHttpPost, http_->Url("http", "/echo")));
  ASSERT_EQ(post->state(), HttpCall::kSucceeded);
  Echo p = ParseEcho(post->response()->body);
  EXPECT_EQ(p.method, "POST");
  EXPECT_EQ(p.Header("Content-Length"), "0");
  EXPECT_EQ(p.body_hex, "");

  auto put = Run(New(kHttpPut, http_->Url("http", "/echo"))->SetBody("x"));
  EXPECT_EQ(ParseEcho(put->response()->body).method, "PUT");
  // "x" is the byte 0x78.
  EXPECT_EQ(ParseEcho(put->response()->body).body_hex, "78");

  auto get = Run(New(kHttpGet, http_->Url("http", "/echo"))->SetBody("ignored"));
  Echo g = ParseEcho(get->response()->body);
  EXPECT_EQ(g.method, "GET");
  EXPECT_EQ(g.Header("Content-Length"), "<none>");
  EXPECT_EQ(g.body_hex, "");
}

TEST_F(HttpTransportTest, ResponseHeadersKeepTheLastRepeatAndBodiesStayUtf8) {
  auto call = Run(New(kHttpGet, https_->Url("https", "/headers")));
  ASSERT_EQ(call->state(), HttpCall::kSucceeded);
  const HttpResponse& r = *call->response();
  // The server sends this name more than once, and the map holds one value per name.
  EXPECT_EQ(r.headers.at("X-Dup"), "two");
  EXPECT_EQ(r.headers.at("X-Single"), "s");
  // The odd spelling shows that the map finds names regardless of case.
  EXPECT_EQ(r.headers.at("content-TYPE"), "text/plain; charset=utf-8");
  for (auto& [k, v] : r.headers) EXPECT_FALSE(k.empty()) << "the status line has no name: " << v;
  // One character each of one, two and four bytes. The last lies outside the 16-bit range, and
  // JNI's modified UTF-8 would write it as six bytes, so this checks for standard UTF-8.
  EXPECT_EQ(r.body, "h\xc3\xa9\xf0\x9f\x98\x80");
}

TEST_F(HttpTransportTest, HttpErrorStatusesFailWithTheirBodies) {
  for (int status : {304, 404, 500}) {
    auto call = Run(New(kHttpGet, http_->Url("http", "/status/" + std::to_string(status))));
    ASSERT_EQ(call->state(), HttpCall::kFailed) << status;
    EXPECT_EQ(call->response()->message, status == 304 ? "Not Modified" : status == 404 ? "Not Found" : "Internal Server Error");
    EXPECT_EQ(call->error_code(), status);
    EXPECT_EQ(call->response()->status, status);
    // By the HTTP standard a 304 response has no body, so there is none to compare.
    if (status != 304) {
      EXPECT_EQ(call->response()->body, "status " + std::to_string(status));
    }
    EXPECT_EQ(call->response()->metrics->retry_count, 0);
  }
}

TEST_F(HttpTransportTest, SchemeRules) {
  // No scheme: sent over TLS, so it reaches the HTTPS server and fails at the plain one.
  const std::string host_path = "127.0.0.1:" + std::to_string(https_->port()) + "/echo";
  auto bare = Run(New(kHttpGet, host_path));
  EXPECT_EQ(bare->state(), HttpCall::kSucceeded) << bare->response()->message;
  auto bare_plain = Run(New(kHttpGet, "127.0.0.1:" + std::to_string(http_->port()) + "/echo"));
  EXPECT_EQ(bare_plain->state(), HttpCall::kFailed);
  // Negative values are failures of the transport, apart from the HTTP statuses, which are
  // positive.
  EXPECT_LT(bare_plain->response()->status, 0);

  auto upper = Run(New(kHttpGet, https_->Url("HTTPS", "/echo")));
  EXPECT_EQ(upper->state(), HttpCall::kSucceeded) << upper->response()->message;

  // Taken before the refused URLs, so that the second count can show whether one of them reached
  // the server.
  const int64_t before = Served(http_);
  for (const std::string& url : {"ftp://127.0.0.1:" + std::to_string(http_->port()) + "/echo", std::string("ab"),
                                std::string("file:///etc/hosts")}) {
    // The retry budget is there to be left unused: retry_count must stay 0 because another try
    // cannot mend a bad URL.
    auto call = Run(New(kHttpGet, url)->SetRetryBudget(3));
    ASSERT_EQ(call->state(), HttpCall::kFailed) << url;
    EXPECT_EQ(call->error_code(), -3);
    EXPECT_EQ(call->response()->message, "Invalid HTTP url");
    EXPECT_EQ(call->response()->metrics->retry_count, 0) << "never retried";
  }
  EXPECT_EQ(Served(http_), before + 1) << "only the count request reached the server";
}

// Both requests have the same path, query and flag, so the scheme alone decides. The plain one is
// refused with -3, the code an invalid URL gets.
TEST_F(HttpTransportTest, CredentialsNeverTravelOverPlainHttp) {
  auto plain = Run(New(kHttpGet, http_->Url("http", "/echo?AuthInfo=x"))->SetCarriesCredentials(true));
  EXPECT_EQ(plain->state(), HttpCall::kFailed);
  EXPECT_EQ(plain->error_code(), -3);
  auto secure = Run(New(kHttpGet, https_->Url("https", "/echo?AuthInfo=x"))->SetCarriesCredentials(true));
  EXPECT_EQ(secure->state(), HttpCall::kSucceeded) << secure->response()->message;
}

TEST_F(HttpTransportTest, AnUnknownAuthorityFailsTheHandshake) {
  auto call = Run(New(kHttpGet, unknown_->Url("https", "/echo")));
  ASSERT_EQ(call->state(), HttpCall::kFailed);
  EXPECT_EQ(call->error_code(), -2) << call->response()->message;
  // The same server is fine for a client that trusts its authority: the failure is the trust.
  EXPECT_EQ(Run(New(kHttpGet, https_->Url("https", "/echo")))->state(), HttpCall::kSucceeded);
}

TEST_F(HttpTransportTest, WithoutNetworkJavaFailuresBecomeNoNetwork) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
  const std::string stall = http_->Url("http", "/stall/2500");
  const struct {
    bool network;
    std::string url;
    // When the network is away, status becomes -6 and err keeps the code it replaced: -1 for a
    // refused connection, -4 for a time-out. With the network present, the code stays in status
    // and err is 0.
    int64_t status, err;
  } cases[] = {
      {true, refused, -1, 0},
      {false, refused, -6, -1},
      {true, stall, -4, 0},
      {false, stall, -6, -4},
      {false, http_->Url("http", "/echo"), 200, 0},
  };
  // The last row succeeds with 200 although the network is marked as away, so the mark changes how
  // a failure is reported and does not block the request.
  for (const auto& c : cases) {
    SetNetwork(c.network);
    auto call = Run(New(kHttpGet, c.url)->SetReadTimeout(1)->SetConnectTimeout(1));
    EXPECT_EQ(call->response()->status, c.status) << c.url << " " << c.network;
    EXPECT_EQ(call->response()->metrics->error_code, c.err) << c.url;
  }
}

TEST_F(HttpTransportTest, ASynchronousClientWithABaseUrlRunsOnTheCallingThread) {
  // The base URL has no path, so "/echo" is appended to it.
  auto client = HttpClient::Create(https_->Url("https", ""), true);
  auto call = client->NewRequest(kHttpGet, "/echo")->Execute();
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->in_progress()) << "finished before Execute returned";
  EXPECT_EQ(call->state(), HttpCall::kSucceeded) << call->response()->message;
  EXPECT_EQ(ParseEcho(call->response()->body).path, "/echo");
  // The call never waited in a queue, and -1 says so, where 0 would mean a wait too short to
  // measure.
  EXPECT_EQ(call->response()->metrics->queue_ms, -1);
}

TEST_F(HttpTransportTest, EveryFinishedRequestReachesTheRegisteredManagerAsEvent20001) {
  // Statistics arrive after the call has finished. Each round searches what is there, then waits
  // up to 10 ms for one more, so 2000 rounds make about 20 s. On a time-out the empty result makes
  // the checks fail.
  auto wait_for = [&](const std::string& url_key) {
    for (int i = 0; i < 2000; ++i) {
      for (auto& s : stats_->Stats())
        if (s.dimensions.count("url") && s.dimensions.at("url") == url_key && s.dimensions.count("bid"))
          return s;
      stats_->WaitCount(stats_->Stats().size() + 1, 10);
    }
    return http_test::AggregatedStat();
  };
  Run(New(kHttpPost, https_->Url("https", "/echo?token=abc"))->SetBizId("stat-ok")->SetPriority(2)->SetBody("b"));
  // A success is filed under host and port alone, without the path or the query.
  auto ok = wait_for("127.0.0.1:" + std::to_string(https_->port()));
  EXPECT_EQ(ok.event_id, 20001);
  EXPECT_EQ(ok.priority, 0);
  EXPECT_EQ(ok.interval_ms, 300000);
  EXPECT_EQ(ok.max_count, 100);
  EXPECT_EQ(Dim(ok, "module"), "network");
  EXPECT_EQ(Dim(ok, "me"), "POST");
  EXPECT_EQ(Dim(ok, "rs"), "200");
  EXPECT_EQ(Dim(ok, "bid"), "stat-ok");
  EXPECT_EQ(Dim(ok, "pri"), "2");
  EXPECT_EQ(Dim(ok, "cty"), "text/plain; charset=utf-8");
  EXPECT_EQ(ok.dimensions.count("msg"), 0u);
  for (const char* k : {"tti", "cti", "set", "rpt", "rea", "qti", "qtc", "rtc"}) EXPECT_EQ(ok.metrics.count(k), 1u) << k;
  for (const char* k : {"dti", "sst", "rdt", "rec"}) EXPECT_EQ(ok.metrics.count(k), 0u) << k;

  // A failure carries the full URL, but never its query.
  const std::string refused = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/sts";
  Run(New(kHttpGet, refused + "?AuthInfo=secret")->SetBizId("stat-fail"));
  auto failed = wait_for(refused);
  EXPECT_EQ(Dim(failed, "rs"), "-1");
  // This request sets no time-outs, so these are the defaults.
  EXPECT_EQ(Dim(failed, "cto"), "10000");
  EXPECT_EQ(Dim(failed, "rto"), "10000");
  EXPECT_EQ(failed.dimensions.count("msg"), 1u);
  // Looks through the statistics of the whole suite so far, not just the failed one, and at every
  // dimension, so the message is covered as well as the URL.
  for (auto& s : stats_->Stats()) {
    for (auto& [k, v] : s.dimensions) EXPECT_EQ(v.find("secret"), std::string::npos) << k;
  }
}

}  // namespace
