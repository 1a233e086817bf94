#include "event/tarzo_event_report.h"

#include <stdarg.h>
#include <stdio.h>

#include "base/log/zel_log.h"

TarzoEventReport::~TarzoEventReport() = default;

int32_t TarzoEventReport::SendEvent(int32_t, const std::string&, bool) { return 0; }

int32_t TarzoEventReport::SendEventFormat(int32_t event_id, bool flush, const char* format, ...) {
  if (!format) return -1;
  char buffer[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return SendEvent(event_id, buffer, flush);
}

TarzoEventReportManager* TarzoEventReportManager::GetInstance() {
  static auto* instance = new TarzoEventReportManager();
  return instance;
}

TarzoEventReport* TarzoEventReportManager::GetEventReportById(int64_t id) {
  if (id < 0) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = reports_.find(id);
  return it == reports_.end() ? nullptr : it->second;
}

void TarzoEventReportManager::AddEventReport(TarzoEventReport* report) {
  if (!report) return;
  std::lock_guard<std::mutex> lock(mutex_);
  reports_[report->GetId()] = report;
}

void TarzoEventReportManager::RemoveEventReport(TarzoEventReport* report) {
  if (!report) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = reports_.find(report->GetId());
  if (it != reports_.end() && it->second == report) reports_.erase(it);
}

int32_t TarzoPylonReporter::ReportById(int64_t report_id, int32_t event_id, const std::string& text, bool flush) {
  if (report_id < 0) return -1;
  TarzoEventReport* report = TarzoEventReportManager::GetInstance()->GetEventReportById(report_id);
  if (!report) return 0;
  report->SendEventFormat(event_id, flush, "%s", text.c_str());
  return 0;
}

int32_t TarzoPylonReporter::Report(int32_t event_id, bool flush, const char* format, ...) {
  if (report_id_ < 0) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, "tarzo_pylon_reporter", 44, "TarzoPylonReporter", "Invalid reportId %li",
                 static_cast<long>(report_id_));
    return 0;
  }
  TarzoEventReport* report = TarzoEventReportManager::GetInstance()->GetEventReportById(report_id_);
  if (!report) {
    ZelLogPrintf(kZelLogError, kZelLogModuleSdk, "tarzo_pylon_reporter", 39, "TarzoPylonReporter",
                 "GetEventReportById failed! reportId %li", static_cast<long>(report_id_));
    return 0;
  }
  char buffer[4096] = {0};
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
  }
  report->SendEventFormat(event_id, flush, "%s", buffer);
  return 0;
}
