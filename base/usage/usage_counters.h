// Five process-wide usage counters, optionally mirrored into a memory-mapped file so that the
// values survive an abnormal end of the process.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

class UsageCounters {
 public:
  enum Index {
    kStatEvents = 0,
    kLogLines = 1,
    kHttpRequests = 2,
    kUnused = 3,
    kCrashModuleInfo = 4,
  };
  static constexpr int kCount = 5;
  static constexpr size_t kFileBytes = kCount * sizeof(int64_t);

  // index 0..4; others are ignored. Lock-free and syscall-free.
  static void Increment(int index);
  static std::map<int, int64_t> Snapshot();
  // Starts the file afresh (all zero) and mirrors into it; true also when already attached.
  static bool AttachFile(const std::string& path);
  // The five values stored in a counter file, or an empty map.
  static std::map<int, int64_t> ReadFile(const std::string& path);
};
