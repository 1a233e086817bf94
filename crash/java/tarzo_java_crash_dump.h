// The dump of one Java crash: parses the stack trace text, attributes the crash to a module
// keyword and writes the dump with the Java back-trace section.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "crash/dump/tarzo_android_crash_dump.h"

struct JavaStack {
  std::vector<std::string> lines;
  std::string exceptionClass;
  std::string message;
  int32_t firstFrameIndex = 1;
  std::vector<std::string> frames;
};

class TarzoJavaCrashDump : public TarzoAndroidCrashDump {
 public:
  ~TarzoJavaCrashDump() override;
  bool IsNativeDump() const override { return false; }

  bool Init(pid_t pid, pid_t tid, std::shared_ptr<TarzoCrashLogFile> file,
            std::shared_ptr<TarzoCrashSdkProvider> provider);
  void UnInit();
  // 0 the dump was written; else 1 when a frame named a module keyword, -1 when none did.
  int32_t WriteCrashDumpFile(const std::string& thread_name, const std::string& stack_text, std::string* module,
                             StackInfo* stack_info);

  static JavaStack ParseJavaStack(const std::string& text);
  // Fills stack_info_, the matched items and the statistics stack text.
  std::string MatchModule(const std::vector<std::string>& keywords);
  bool WriteJavaStack(const std::string& thread_name, const std::string& stack_text);

  const std::vector<StackInfoItem>& items() const { return items_; }
  const std::string& stat_stack() const { return stat_stack_; }

 private:
  std::string stack_text_;
  std::vector<StackInfoItem> items_;
  std::string stat_stack_;
};
