// Timing of one HTTP exchange, the sum over a request's attempts, and the network statistic
// (event 20001) every finished request becomes.
#pragma once

#include <stdint.h>

#include <memory>

struct HttpRequestData;
struct HttpResponse;

// -1 means unset. The reserved fields keep their places and keys; nothing here fills them.
struct HttpMetrics {
  int64_t total_ms = 0;            // "tti"
  int64_t queue_ms = -1;           // "qti"
  int64_t queue_length = -1;       // "qtc"
  int64_t reserved_dti = -1;       // "dti"
  int64_t connect_ms = -1;         // "cti"
  int64_t reserved_sst = -1;       // "sst"
  int64_t send_ms = -1;            // "set"
  int64_t reserved_rdt = -1;       // "rdt"
  int64_t response_ms = -1;        // "rpt"
  int64_t read_ms = -1;            // "rea"
  int32_t reserved_count = -1;     // "rec"
  int32_t retry_count = 0;         // "rtc"
  int64_t error_code = 0;          // "err": the Java status replaced by -6
  int64_t reserved_col = -1;       // "col"
  int64_t reserved_tail = 0;

  // Adds one attempt into a running total.
  static void Accumulate(const HttpMetrics& attempt, HttpMetrics* total);
  // Copies the summed timings and the retry count into a response's metrics.
  static void CopyTotals(const HttpMetrics& total, HttpMetrics* response_metrics);
};

// Reports the finished request to the registered statistics manager; false when none is
// registered. network_state -1 means none given.
bool ReportHttpMetrics(const HttpRequestData& request, const HttpResponse& response, int64_t network_state = -1);
