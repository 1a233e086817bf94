/*
 * Checks how HttpMetrics are summed over attempts and copied to a response, and which keys
 * ReportHttpMetrics hands to the registered statistics manager. The sum tests work on plain
 * structs; the report tests need a manager, which ScopedRecordingStatManager registers for one
 * scope and which keeps what it receives. Expected dimensions and numbers are compared as whole
 * maps, so a surplus key fails a case just as a missing one does.
 */
#include "http/http_metrics.h"

#include <gtest/gtest.h>

#include "http/http_test_util.h"
#include "http/http_types.h"

namespace {

using Dims = std::map<std::string, std::string>;
using Nums = std::map<std::string, double>;

// Leaves the other fields at their defaults; the 10 s time-outs are why the failure cases below
// expect "10000" unless they set their own.
HttpRequestData Request(int32_t method, const std::string& url) {
  HttpRequestData d;
  d.method = method;
  d.url = url;
  return d;
}

TEST(HttpMetricsSums, AttemptsAddUpAndTotalsCopyOver) {
  HttpMetrics total;
  HttpMetrics a;
  a.total_ms = 100;
  a.connect_ms = 10;
  // -1 marks a phase that has no time. Adding -1 to an unset total must keep -1, not make -2.
  a.send_ms = -1;  // not reached
  a.response_ms = 40;
  a.read_ms = -1;
  HttpMetrics::Accumulate(a, &total);
  EXPECT_EQ(total.total_ms, 100);
  EXPECT_EQ(total.connect_ms, 10);
  EXPECT_EQ(total.send_ms, -1);
  EXPECT_EQ(total.reserved_dti, -1) << "unset stays unset";

  HttpMetrics b;
  b.total_ms = 50;
  b.connect_ms = -1;  // an attempt that never connected does not lower the sum
  // The first real value replaces the unset mark: the sum becomes 3, where plain addition to -1
  // would give 2.
  b.send_ms = 3;
  b.response_ms = 20;
  b.read_ms = 7;
  HttpMetrics::Accumulate(b, &total);
  EXPECT_EQ(total.total_ms, 150);
  EXPECT_EQ(total.connect_ms, 10);
  EXPECT_EQ(total.send_ms, 3);
  EXPECT_EQ(total.response_ms, 60);
  EXPECT_EQ(total.read_ms, 7);

  // Set by hand, as the count belongs to the whole request and not to one attempt.
  total.retry_count = 1;
  HttpMetrics out;
  // These four are given values that differ from those in total, so an overwrite by CopyTotals
  // would show.
  out.queue_ms = 12;
  out.queue_length = 3;
  out.error_code = -4;
  out.reserved_col = 9;
  HttpMetrics::CopyTotals(total, &out);
  EXPECT_EQ(out.total_ms, 150);
  EXPECT_EQ(out.response_ms, 60);
  EXPECT_EQ(out.retry_count, 1);
  EXPECT_EQ(out.queue_ms, 12) << "queue figures and error are left";
  EXPECT_EQ(out.queue_length, 3);
  EXPECT_EQ(out.error_code, -4);
  EXPECT_EQ(out.reserved_col, 9);
}

TEST(HttpMetricsReport, NothingWithoutARegisteredManager) {
  // Guards the precondition: a manager left registered by another test would make the result below
  // meaningless.
  ASSERT_EQ(GetGlobalStatManager(), nullptr);
  HttpResponse r;
  r.status = 200;
  EXPECT_FALSE(ReportHttpMetrics(Request(kHttpGet, "https://h/p"), r));
}

TEST(HttpMetricsReport, EventKeysForSuccessesAndFailures) {
  struct Case {
    const char* name;
    HttpRequestData request;
    HttpResponse response;
    Dims dims;
    Nums nums;
    int32_t interval, max_count;
  };
  std::vector<Case> cases;

  {
    // With an HTTP status the URL is cut to host and port, so path and query stay out of the
    // report. The oddly cased header name must still be found as the content type, and the
    // unrelated header must not appear.
    Case c{"ok get", Request(kHttpGet, "https://h:8443/a/b?token=t&x=1"), {}, {}, {}, 300000, 100};
    c.response.status = 200;
    c.response.headers = {{"content-TYPE", "text/plain"}, {"X", "y"}};
    // Copying the case into the vector copies the shared pointer, not the metrics. That does no
    // harm here, since each Case gets an HttpMetrics of its own.
    HttpMetrics& m = *c.response.metrics;
    m.total_ms = 30;
    m.connect_ms = 2;
    // Zero is a measured time and is reported as "set"; only -1 leaves a key out.
    m.send_ms = 0;
    m.response_ms = 20;
    m.read_ms = 8;
    m.queue_ms = 4;
    m.queue_length = 1;
    c.request.biz_id = "kvr";
    c.request.priority = 2;
    c.dims = {{"module", "network"}, {"me", "GET"}, {"rs", "200"}, {"bid", "kvr"},
              {"cty", "text/plain"}, {"pri", "2"}, {"url", "h:8443"}};
    c.nums = {{"tti", 30}, {"cti", 2}, {"set", 0}, {"rpt", 20}, {"rea", 8}, {"qti", 4}, {"qtc", 1}, {"rtc", 0}};
    cases.push_back(c);
  }
  {
    // A URL refused before any exchange: full URL less its query, the time-outs, the message.
    Case c{"invalid url", Request(kHttpPost, "ftp://h/f?AuthInfo=secret"), {}, {}, {}, 300000, 100};
    c.response.status = -3;
    c.response.message = "Invalid HTTP url";
    c.dims = {{"module", "network"}, {"me", "POST"}, {"rs", "-3"},   {"cto", "10000"},
              {"rto", "10000"},      {"msg", "Invalid HTTP url"},    {"url", "ftp://h/f"}};
    c.nums = {{"tti", 0}, {"rtc", 0}};
    cases.push_back(c);
  }
  {
    // The one case with its own limits: 300 events per 3600000 ms (an hour) instead of 100 per
    // 300000 ms (five minutes). Time-outs are given in seconds and reported in milliseconds, so 3
    // becomes "3000".
    Case c{"no network", Request(kHttpPut, "https://h/p"), {}, {}, {}, 3600000, 300};
    c.request.connect_timeout_s = 3;
    c.request.read_timeout_s = 5;
    c.response.status = -6;
    c.response.message = "Connection refused";
    c.response.metrics->error_code = -1;
    c.response.metrics->retry_count = 2;
    c.response.metrics->total_ms = 11;
    c.dims = {{"module", "network"}, {"me", "PUT"}, {"rs", "-6"}, {"cto", "3000"}, {"rto", "5000"},
              {"err", "-1"},         {"msg", "Connection refused"}, {"url", "https://h/p"}};
    c.nums = {{"tti", 11}, {"rtc", 2}};
    cases.push_back(c);
  }
  {
    // Status 0 counts as no HTTP status; an HTTP error status is reported as a host.
    Case c{"status 0", Request(kHttpGet, "h/p?q"), {}, {}, {}, 300000, 100};
    c.response.status = 0;
    // The empty message is still expected as a key.
    c.dims = {{"module", "network"}, {"me", "GET"}, {"rs", "0"}, {"cto", "10000"},
              {"rto", "10000"},      {"msg", ""},   {"url", "h/p"}};
    c.nums = {{"tti", 0}, {"rtc", 0}};
    cases.push_back(c);
    Case d{"404", Request(kHttpGet, "http://h/p?q"), {}, {}, {}, 300000, 100};
    d.response.status = 404;
    d.dims = {{"module", "network"}, {"me", "GET"}, {"rs", "404"}, {"url", "h"}};
    d.nums = {{"tti", 0}, {"rtc", 0}};
    cases.push_back(d);
  }

  for (const auto& c : cases) {
    // A new manager for each case, so exactly one event is expected and none carries over from the
    // case before.
    http_test::ScopedRecordingStatManager stats;
    EXPECT_TRUE(ReportHttpMetrics(c.request, c.response)) << c.name;
    auto got = stats->Stats();
    // Stops the test here on a wrong count, because got[0] is read next.
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0].event_id, 20001);
    EXPECT_EQ(got[0].priority, 0);
    EXPECT_EQ(got[0].interval_ms, c.interval) << c.name;
    EXPECT_EQ(got[0].max_count, c.max_count) << c.name;
    EXPECT_EQ(got[0].dimensions, c.dims) << c.name;
    EXPECT_EQ(got[0].metrics, c.nums) << c.name;
  }

  // A network state, when given, joins the failure keys.
  http_test::ScopedRecordingStatManager stats;
  HttpResponse r;
  r.status = -4;
  ReportHttpMetrics(Request(kHttpGet, "https://h/"), r, 2);
  EXPECT_EQ(stats->Stats()[0].dimensions.at("ns"), "2");
}

}  // namespace
