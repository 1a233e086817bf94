/*
 * Runs the NTP client against responders on loopback addresses and checks the offsets, the
 * refusals, the server order, the port and the single request per process. The fixture saves the
 * process-wide configuration before each test and puts it back afterwards, so tests can install
 * their own. Where several failures all return false, captured log lines show which path was
 * taken. The service test depends on state that cannot be reset, so no other test in the same
 * process may start the service.
 */
#include "base/time/ntp_service.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "base/time/time_util.h"
#include "host/log/host_logcat.h"
#include "tests/fixtures/ntp_responder.h"

namespace {

using pxne::test::Reply;
using Responder = pxne::test::LoopbackNtpResponder;

// A macro, because ASSERT_TRUE returns from the function it stands in: inside a helper it would
// end only the helper and let the test run on.
#define REQUIRE_RESPONDER(r) ASSERT_TRUE((r).ok()) << "bind: " << strerror((r).bind_errno())

class NtpTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetNtpConfig(); }
  void TearDown() override { SetNtpConfig(saved_); }
  // Starts from the defaults, so the offset bound stays at 24 hours. The short time-out keeps a
  // silent server from costing 5 seconds.
  void UseServers(std::vector<std::string> servers, int port, int timeout_ms = 300) {
    NtpConfig c = DefaultNtpConfig();
    c.servers = std::move(servers);
    c.port = port;
    c.receive_timeout_ms = timeout_ms;
    SetNtpConfig(c);
  }
  // Looks only at records since mark, so a line logged by an earlier case cannot satisfy a later
  // one.
  static bool Logged(size_t mark, const std::string& text) {
    for (const auto& r : HostLogcatSince(mark)) {
      if (r.tag == "zel_stat" && r.prio == 4 && r.text.find(text) != std::string::npos) return true;
    }
    return false;
  }
  NtpConfig saved_;
};

}  // namespace

TEST_F(NtpTest, DefaultConfigHasEightServersAndFiveSecondWait) {
  NtpConfig c = DefaultNtpConfig();
  EXPECT_EQ(c.servers.size(), 8u);
  EXPECT_EQ(c.receive_timeout_ms, 5000);
  EXPECT_EQ(c.port, 123);
  EXPECT_EQ(c.max_abs_offset_ms, 24LL * 3600 * 1000);
}

TEST_F(NtpTest, ParseHostGivesFirstIpv4) {
  EXPECT_EQ(ParseHost("127.0.3.9"), "127.0.3.9");
  EXPECT_EQ(ParseHost("localhost"), "127.0.0.1");
  EXPECT_EQ(ParseHost(""), "");
  EXPECT_EQ(ParseHost("::1"), "");  // no IPv4 address
}

TEST_F(NtpTest, LoopbackAndZeroAddressesAreSkipped) {
  const struct {
    const char* host;
    // The address expected in the log line; the empty host resolves to nothing and leaves it
    // blank.
    const char* ip;
  } cases[] = {{"localhost", "127.0.0.1"}, {"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}, {"", ""}};
  for (const auto& c : cases) {
    size_t mark = HostLogcatMark();
    NtpTimes t;
    EXPECT_FALSE(RequestNtpServerTime(c.host, &t)) << c.host;
    EXPECT_TRUE(Logged(mark, std::string("ParseHost ") + c.host + " Got ip = " + c.ip +
                                 ", is invalid ntp ip, so ignore"))
        << c.host;
  }
}

TEST_F(NtpTest, MeasuresKnownOffsets) {
  // Covers a server ahead, behind, level, and ahead by an amount that is not a whole second.
  for (int64_t offset : {3600000LL, -3600000LL, 0LL, 1234LL}) {
    Responder r("127.0.3.1", offset);
    REQUIRE_RESPONDER(r);
    // Each pass creates a new responder, so its port has to be installed again.
    UseServers({"127.0.3.1"}, r.port());
    size_t mark = HostLogcatMark();
    NtpTimes t;
    ASSERT_TRUE(RequestNtpServerTime("127.0.3.1", &t)) << offset;
    // The 50 ms margin takes in the loopback delay and the cut to whole milliseconds.
    EXPECT_NEAR(static_cast<double>(t.offset_ms), static_cast<double>(offset), 50.0);
    EXPECT_LE(t.t1, t.t4);
    EXPECT_NEAR(static_cast<double>(t.t2 - t.t1), static_cast<double>(offset), 50.0);
    EXPECT_TRUE(Logged(mark, "RequestNtpServerTime receive data [t1: " + std::to_string(t.t1) + ", t2: "));
    EXPECT_TRUE(Logged(mark, "offset: " + std::to_string(t.offset_ms) + "]"));
  }
}

TEST_F(NtpTest, BogusRepliesAreNotTakenAsAnOffset) {
  // Every case ends in the same time-out line, since a refused reply only sends the client back to
  // waiting. Seven cases at 200 ms take about 1.4 s.
  const Reply bogus[] = {Reply::kShort, Reply::kEmpty, Reply::kZeroTransmit, Reply::kModeClient,
                         Reply::kModeBroadcast, Reply::kWrongOrigin, Reply::kSilent};
  for (Reply b : bogus) {
    Responder r("127.0.3.2", 3600000);
    REQUIRE_RESPONDER(r);
    r.Always(b);
    UseServers({"127.0.3.2"}, r.port(), 200);
    size_t mark = HostLogcatMark();
    NtpTimes t;
    EXPECT_FALSE(RequestNtpServerTime("127.0.3.2", &t)) << static_cast<int>(b);
    EXPECT_TRUE(Logged(mark, "RequestNtpServerTime Failed to receive data")) << static_cast<int>(b);
    // The client sends once per call and does not repeat the request while it waits.
    EXPECT_EQ(r.requests(), 1);
  }
}

TEST_F(NtpTest, BogusDatagramDoesNotHideTheGenuineReply) {
  Responder r("127.0.3.3", 3600000);
  REQUIRE_RESPONDER(r);
  // The client sends a single request, so the good reply is reached only if the loop goes on
  // reading after dropping the first two.
  r.Plan({Reply::kShort, Reply::kWrongOrigin, Reply::kGood});
  UseServers({"127.0.3.3"}, r.port());
  NtpTimes t;
  ASSERT_TRUE(RequestNtpServerTime("127.0.3.3", &t));
  EXPECT_NEAR(static_cast<double>(t.offset_ms), 3600000.0, 50.0);
}

TEST_F(NtpTest, OffsetBeyondTheBoundIsRefused) {
  // 259200000 ms against the default bound of 86400000.
  Responder r("127.0.3.4", 3LL * 24 * 3600 * 1000);  // three days ahead
  REQUIRE_RESPONDER(r);
  UseServers({"127.0.3.4"}, r.port());
  size_t mark = HostLogcatMark();
  NtpTimes t;
  EXPECT_FALSE(RequestNtpServerTime("127.0.3.4", &t));
  EXPECT_TRUE(Logged(mark, "out of range"));
  // A looser bound is configuration.
  NtpConfig c = GetNtpConfig();
  // Four days is 345600000 ms, above the responder's three. Changing a copy of the current
  // configuration keeps the server and port set above.
  c.max_abs_offset_ms = 4LL * 24 * 3600 * 1000;
  SetNtpConfig(c);
  EXPECT_TRUE(RequestNtpServerTime("127.0.3.4", &t));
}

TEST_F(NtpTest, RequestNtpTriesServersInOrderUntilOneAnswers) {
  // NtpConfig has one port for all servers, so the group must share it; silent.port() stands for
  // all three below.
  auto group = pxne::test::LoopbackNtpResponders({{"127.0.3.5", 0}, {"127.0.3.6", 3600000}, {"127.0.3.7", 7200000}});
  ASSERT_EQ(group.size(), 3u);
  Responder& silent = *group[0];
  Responder& good = *group[1];
  Responder& unused = *group[2];
  silent.Always(Reply::kSilent);
  UseServers({"localhost", "127.0.3.5", "127.0.3.6", "127.0.3.7"}, silent.port(), 200);
  size_t mark = HostLogcatMark();
  int64_t offset = 0;
  ASSERT_TRUE(RequestNtp(&offset));
  EXPECT_NEAR(static_cast<double>(offset), 3600000.0, 50.0);
  EXPECT_EQ(silent.requests(), 1);
  EXPECT_EQ(good.requests(), 1);
  EXPECT_EQ(unused.requests(), 0);
  EXPECT_TRUE(Logged(mark, "RequestNtp host: 127.0.3.6, success: " + std::to_string(offset)));

  // Nobody answers: failure, no second pass.
  good.Always(Reply::kSilent);
  unused.Always(Reply::kSilent);
  UseServers({"127.0.3.5", "127.0.3.6", "127.0.3.7"}, silent.port(), 100);
  EXPECT_FALSE(RequestNtp(&offset));
  // Counts run on from the first pass: 1 + 1, 1 + 1 and 0 + 1.
  EXPECT_EQ(silent.requests(), 2);
  EXPECT_EQ(good.requests(), 2);
  EXPECT_EQ(unused.requests(), 1);
}

// The port is a setting: a server elsewhere is not asked, and a port out of range is refused.
TEST_F(NtpTest, RequestGoesToTheConfiguredPort) {
  Responder r("127.0.3.8", 3600000);
  REQUIRE_RESPONDER(r);
  // Same address, different port: only the configured port can decide which of the two is asked.
  Responder other("127.0.3.8", 0);
  REQUIRE_RESPONDER(other);
  UseServers({"127.0.3.8"}, other.port(), 200);
  other.Always(Reply::kSilent);
  NtpTimes t;
  EXPECT_FALSE(RequestNtpServerTime("127.0.3.8", &t));
  EXPECT_EQ(r.requests(), 0);
  EXPECT_EQ(other.requests(), 1);
  UseServers({"127.0.3.8"}, r.port(), 200);
  ASSERT_TRUE(RequestNtpServerTime("127.0.3.8", &t));
  EXPECT_NEAR(static_cast<double>(t.offset_ms), 3600000.0, 50.0);
  // The nearest values outside 1 to 65535, and a negative one. They are refused before a socket is
  // opened, so r still counts one request at the end.
  for (int port : {0, -1, 65536}) {
    UseServers({"127.0.3.8"}, port, 200);
    size_t mark = HostLogcatMark();
    EXPECT_FALSE(RequestNtpServerTime("127.0.3.8", &t)) << port;
    EXPECT_TRUE(Logged(mark, "RequestNtpServerTime invalid port " + std::to_string(port))) << port;
  }
  EXPECT_EQ(r.requests(), 1);
}

// The process's one request: it measures the offset once and a second request starts nothing.
TEST_F(NtpTest, ServiceRequestsOncePerProcess) {
  Responder r("127.0.0.2", 3600000);
  REQUIRE_RESPONDER(r);
  // The first entry is refused as loopback, so the offset must come from the second.
  UseServers({"127.0.0.1", "127.0.0.2"}, r.port());
  NtpService* s = NtpService::GetInstance();
  ASSERT_EQ(s, NtpService::GetInstance());
  // The started flag lasts as long as the process, so an earlier RequestAsync would spoil the
  // checks below.
  ASSERT_FALSE(s->RequestStarted()) << "another test of this binary asked first";
  EXPECT_FALSE(s->IsValid());
  EXPECT_EQ(s->GetOffsetMs(), 0);

  s->RequestAsync();
  EXPECT_TRUE(s->RequestStarted());
  // The thread is detached and cannot be joined, so the test polls. The limit uses the steady
  // clock, which wall clock changes do not move.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!s->IsValid() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(s->IsValid());
  EXPECT_NEAR(static_cast<double>(s->GetOffsetMs()), 3600000.0, 50.0);
  EXPECT_EQ(r.requests(), 1);

  s->RequestAsync();
  s->RequestAsync();
  // A request sent by mistake would be a detached thread's, with no event to wait on: this only
  // gives it time to reach the responder.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(r.requests(), 1);
  EXPECT_NEAR(static_cast<double>(s->GetOffsetMs()), 3600000.0, 50.0);
}
