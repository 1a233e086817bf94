// Event reports by id: components hold only the numeric id the host gave them and look the
// report up at every call, so a released report is simply not found.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>

class TarzoEventReport {
 public:
  explicit TarzoEventReport(int64_t id) : id_(id) {}
  virtual ~TarzoEventReport();
  virtual int64_t GetId() const { return id_; }
  // Queues one event; 0, -1 bad argument, -3 released.
  virtual int32_t SendEvent(int32_t event_id, const std::string& text, bool flush);
  // Formats the text, then SendEvent.
  int32_t SendEventFormat(int32_t event_id, bool flush, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

 private:
  const int64_t id_;
};

class TarzoEventReportManager {
 public:
  static TarzoEventReportManager* GetInstance();
  // The report with that id, or null (also for negative ids).
  TarzoEventReport* GetEventReportById(int64_t id);
  // Adds a report under its own id; the caller keeps ownership and removes it before deleting.
  void AddEventReport(TarzoEventReport* report);
  void RemoveEventReport(TarzoEventReport* report);

 private:
  std::mutex mutex_;
  std::map<int64_t, TarzoEventReport*> reports_;
};

class TarzoPylonReporter {
 public:
  // A reporter bound to the id, owned by the caller.
  static TarzoPylonReporter* Create(int64_t report_id) { return new TarzoPylonReporter(report_id); }
  explicit TarzoPylonReporter(int64_t report_id) : report_id_(report_id) {}
  virtual ~TarzoPylonReporter() { report_id_ = -1; }
  // Formats the text (at most 4095 characters) and sends it through the bound report; 0
  // always. A negative id or one without a report is logged and sends nothing.
  virtual int32_t Report(int32_t event_id, bool flush, const char* format, ...) __attribute__((format(printf, 4, 5)));

  // Sends text as the event through the report with that id: -1 for a negative id; 0
  // otherwise, also when no report has the id (nothing is sent then).
  static int32_t ReportById(int64_t report_id, int32_t event_id, const std::string& text, bool flush);

 private:
  int64_t report_id_;
};
