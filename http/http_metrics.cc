#include "http/http_metrics.h"

#include <map>
#include <string>

#include "http/http_types.h"
#include "http/url_util.h"
#include "stat/stat_manager.h"

namespace {

constexpr int32_t kIntervalMs = 300000;
constexpr int32_t kMaxCount = 100;
constexpr int32_t kNoNetworkIntervalMs = 3600000;
constexpr int32_t kNoNetworkMaxCount = 300;

// An attempt that did not measure a phase adds nothing to it.
template <typename T>
void AddPhase(T attempt, T* total) {
  if (attempt < 0) return;
  *total = attempt + (*total == -1 ? 0 : *total);
}

const char* MethodName(int32_t method) {
  switch (method) {
    case kHttpPost:
      return "POST";
    case kHttpPut:
      return "PUT";
    default:
      return "GET";
  }
}

}  // namespace

void HttpMetrics::Accumulate(const HttpMetrics& attempt, HttpMetrics* total) {
  total->total_ms += attempt.total_ms;
  AddPhase(attempt.reserved_dti, &total->reserved_dti);
  AddPhase(attempt.connect_ms, &total->connect_ms);
  AddPhase(attempt.reserved_sst, &total->reserved_sst);
  AddPhase(attempt.send_ms, &total->send_ms);
  AddPhase(attempt.reserved_rdt, &total->reserved_rdt);
  AddPhase(attempt.response_ms, &total->response_ms);
  AddPhase(attempt.read_ms, &total->read_ms);
  AddPhase(attempt.reserved_count, &total->reserved_count);
}

void HttpMetrics::CopyTotals(const HttpMetrics& total, HttpMetrics* out) {
  out->total_ms = total.total_ms;
  out->reserved_dti = total.reserved_dti;
  out->connect_ms = total.connect_ms;
  out->reserved_sst = total.reserved_sst;
  out->send_ms = total.send_ms;
  out->reserved_rdt = total.reserved_rdt;
  out->response_ms = total.response_ms;
  out->read_ms = total.read_ms;
  out->reserved_count = total.reserved_count;
  out->retry_count = total.retry_count;
}

bool ReportHttpMetrics(const HttpRequestData& request, const HttpResponse& response, int64_t network_state) {
  StatManager* manager = GetGlobalStatManager();
  if (!manager) return false;
  static const HttpMetrics kUnset;
  const HttpMetrics& m = response.metrics ? *response.metrics : kUnset;

  std::map<std::string, std::string> dims;
  std::map<std::string, double> nums;
  dims["module"] = "network";
  dims["me"] = MethodName(request.method);
  dims["rs"] = std::to_string(response.status);

  nums["tti"] = static_cast<double>(m.total_ms);
  const std::pair<const char*, int64_t> timings[] = {
      {"dti", m.reserved_dti}, {"cti", m.connect_ms},    {"sst", m.reserved_sst}, {"set", m.send_ms},
      {"rdt", m.reserved_rdt}, {"rpt", m.response_ms},   {"rea", m.read_ms},      {"rec", m.reserved_count},
  };
  for (const auto& [key, value] : timings) {
    if (value >= 0) nums[key] = static_cast<double>(value);
  }
  if (!request.biz_id.empty()) dims["bid"] = request.biz_id;
  for (const auto& [name, value] : response.headers) {
    if (StrEqualsIgnoreCase(name, "Content-Type")) {
      dims["cty"] = value;
      break;
    }
  }
  if (m.queue_ms >= 0) {
    nums["qti"] = static_cast<double>(m.queue_ms);
    nums["qtc"] = static_cast<double>(m.queue_length);
    dims["pri"] = std::to_string(request.priority);
  }
  if (m.retry_count >= 0) nums["rtc"] = m.retry_count;

  if (response.status < 1) {
    dims["cto"] = std::to_string(static_cast<int64_t>(request.connect_timeout_s) * 1000);
    dims["rto"] = std::to_string(static_cast<int64_t>(request.read_timeout_s) * 1000);
    if (m.reserved_col >= 0) dims["col"] = std::to_string(m.reserved_col);
    if (m.error_code != 0) dims["err"] = std::to_string(m.error_code);
    if (network_state != -1) dims["ns"] = std::to_string(network_state);
    dims["msg"] = response.message;
    // Queries can hold authenticators: the report names the resource only.
    dims["url"] = UrlWithoutQuery(request.url);
  } else {
    dims["url"] = UrlHostPart(request.url);
  }

  const bool no_network = response.status == kHttpErrorNoNetwork;
  manager->StatAggregated(kStatEventHttpRequest, dims, nums, kStatPriorityLow,
                          no_network ? kNoNetworkIntervalMs : kIntervalMs, no_network ? kNoNetworkMaxCount : kMaxCount);
  return true;
}
