// Per-region back-end settings: log-service rows per statistics business, the credential and
// crash hosts, and the switches for statistics, logging and crash upload. Built once and
// never changed, so lookups take no lock.
#pragma once

#include <stdint.h>

#include <atomic>
#include <map>
#include <string>

#include "base/thread/mutex.h"

enum RegionId : int32_t {
  kRegionDefault = 0,
  kRegionCN = 1,
  kRegionSEA = 2,
};

struct RegionLogStoreRow {
  std::string project;
  std::string logstore;
  std::string endpoint;
};

struct RegionLogServiceEnv {
  // Rows by statistics business: 0 "base", 1 "Clipra", 2 "tembrel", 3 "sorvane", 4 "marlo",
  // 5 unused, 6 "logger".
  static constexpr int kRowCount = 7;
  std::string role_host;
  bool statistics_enabled = true;
  bool logger_enabled = true;
  RegionLogStoreRow rows[kRowCount];
};

struct RegionCrashEnv {
  std::string upload_host;
  bool enabled = true;
};

struct RegionEnvEntry {
  RegionLogServiceEnv log_service;
  RegionCrashEnv crash;
};

class RegionEnvConfig {
 public:
  static RegionEnvConfig* GetInstance();

  int32_t GetRegion();
  RegionLogServiceEnv GetLogServiceEnv() const;
  // Points one business row of the log service at another project and endpoint (a private
  // deployment, a test's loopback service); an empty endpoint restores the table's row.
  void SetLogStoreRowOverride(int row, const RegionLogStoreRow& value);
  RegionCrashEnv GetCrashEnv() const;
  bool IsStatEnabled() const { return stat_enabled_ && current_->log_service.statistics_enabled; }
  // Asked before every log line: no lock, no allocation.
  bool IsLoggerEnabled() const {
    return logger_enabled_.load(std::memory_order_relaxed) && current_->log_service.logger_enabled;
  }
  // The table's own logger switch (on from the start): off silences every module at once.
  void SetLoggerEnabled(bool on) { logger_enabled_.store(on, std::memory_order_relaxed); }
  bool IsCrashUploadEnabled() const {
    return crash_upload_enabled_.load(std::memory_order_relaxed) && current_->crash.enabled;
  }
  // The table's own crash switch (on from the start): off keeps crash capture from setting up.
  void SetCrashUploadEnabled(bool on) { crash_upload_enabled_.store(on, std::memory_order_relaxed); }

 private:
  RegionEnvConfig();

  mutable Mutex mutex_;
  std::map<int, RegionLogStoreRow> row_overrides_ PXNE_GUARDED_BY(mutex_);
  int32_t region_ PXNE_GUARDED_BY(mutex_) = kRegionDefault;
  std::map<int32_t, RegionEnvEntry> entries_;
  // Set up once by the constructor.
  const RegionEnvEntry* current_ = nullptr;  // the current region's entry; the map never changes
  bool stat_enabled_ = true;
  std::atomic<bool> logger_enabled_{true};
  std::atomic<bool> crash_upload_enabled_{true};
};

// "CN" for 1, "SEA" for 2, empty text otherwise.
std::string RegionName(int32_t region);
