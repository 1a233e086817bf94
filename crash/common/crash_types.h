// Records shared by the crash capture's parts: the match result of a dump and one matched frame,
// and the description of a crash handed to module callbacks.
#pragma once

#include <stdint.h>

#include <string>

struct StackInfo {
  int32_t appFirstIndex = -1;
  int32_t moduleFirstIndex = -1;
  int64_t stackDeep = 0;
  std::string crashTag;
  std::string crashMsg;
  std::string stackId;
};

// A frame that named a module keyword: for a native frame the build id of its module and its pc
// in decimal; for a Java frame an empty build id and the frame text.
struct StackInfoItem {
  int32_t index = 0;
  std::string buildId;
  std::string frame;
};

// The summary of a crash attributed to a module, in the order of the description file.
struct CrashDescInfo {
  std::string crashModule;
  std::string crashTime;  // Unix seconds, decimal
  int32_t crashType = -1;  // 0 native, 4 Java
  std::string logName;
  std::string logPath;
  int32_t captureResult = -1;  // 0 the dump was written, 1 writing it failed
  std::string crashId;
  StackInfo stackInfo;
  std::string launchTime;  // Unix seconds, decimal

  bool IsValid() const { return !logName.empty() && !crashId.empty(); }
};

enum CrashType : int32_t {
  kCrashTypeNative = 0,
  kCrashTypeJava = 4,
};
