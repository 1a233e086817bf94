// The dump file writer the native and the Java dumps share: the module match, the header, the
// ordered sections with their separators, and the sections both dumps write.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crash/common/crash_types.h"

class TarzoCrashLogFile;
class TarzoCrashSdkProvider;

class TarzoAndroidCrashDump {
 public:
  using DumpStep = std::function<bool()>;
  // Takes the match keywords, returns the matched module keyword ("" for none).
  using Matcher = std::function<std::string(const std::vector<std::string>&)>;

  virtual ~TarzoAndroidCrashDump();
  virtual bool IsNativeDump() const = 0;

  bool Init(pid_t pid, pid_t tid, std::shared_ptr<TarzoCrashLogFile> file,
            std::shared_ptr<TarzoCrashSdkProvider> provider);
  bool StartDump(const Matcher& matcher, const DumpStep* steps, size_t count);
  void Destroy();

  bool WriteBasicInfo();
  bool WriteCustomInfo();
  bool WriteProcFileInfo(const char* title, const char* path);
  bool WriteMemInfo();
  bool WriteStatusInfo();
  bool WriteLogcat();
  bool WriteLine(const std::string& text);

  const StackInfo& stack_info() const { return stack_info_; }
  const std::string& module_name() const { return module_name_; }

  static bool BuildProcPath(char* buffer, size_t size, pid_t pid, const char* node);
  static std::string ReadProcessName(pid_t pid);
  static std::string GetBuildId(const std::string& path);
  static std::string ReadElfBuildId(const std::string& path);
  static std::string ParseElfBuildId(const uint8_t* image, size_t size);
  static std::string GetSystemPropertyValue(const char* name);
  static std::string GetBuildDateUtc();
  static std::string GetBuildIncremental();
  static std::string GetCpuAbiList();

 protected:
  void Write(const std::string& text);

  StackInfo stack_info_;
  pid_t pid_ = 0;
  std::string process_name_;
  pid_t tid_ = 0;
  std::shared_ptr<TarzoCrashLogFile> file_;
  std::shared_ptr<TarzoCrashSdkProvider> provider_;
  std::string module_name_;
  FILE* out_ = nullptr;
};
