// One NTP measurement per process of how far the wall clock is from network time.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread/mutex.h"

// Product configuration of the client; tests install their own.
struct NtpConfig {
  std::vector<std::string> servers;  // tried in order
  int receive_timeout_ms = 5000;
  // The servers' UDP port.
  int port = 123;
  // Replies implying a larger correction than this are refused as bogus.
  int64_t max_abs_offset_ms = 24LL * 3600 * 1000;
};

NtpConfig DefaultNtpConfig();
NtpConfig GetNtpConfig();
void SetNtpConfig(const NtpConfig& config);

struct NtpTimes {
  int64_t t1 = 0;  // request sent (local)
  int64_t t2 = 0;  // request received (server)
  int64_t t3 = 0;  // reply sent (server)
  int64_t t4 = 0;  // reply received (local)
  int64_t offset_ms = 0;
};

// First IPv4 address of host as dotted text, or empty.
std::string ParseHost(const std::string& host);
// One exchange with one server on the configured port.
bool RequestNtpServerTime(const std::string& host, NtpTimes* times);
// The configured servers in order; the offset of the first that answers.
bool RequestNtp(int64_t* offset_ms);

class NtpService {
 public:
  static NtpService* GetInstance();

  // Starts the process's one background request; later calls do nothing.
  void RequestAsync();
  bool IsValid();
  int64_t GetOffsetMs();
  // Whether the one request was ever started.
  bool RequestStarted();

 private:
  NtpService() = default;

  Mutex mutex_;
  std::shared_ptr<std::thread> thread_ PXNE_GUARDED_BY(mutex_);
  bool valid_ PXNE_GUARDED_BY(mutex_) = false;
  int64_t offset_ms_ PXNE_GUARDED_BY(mutex_) = 0;
};
