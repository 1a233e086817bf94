// The descriptor of one dump file in the crash directory: its name, full path and crash time.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

class TarzoCrashSdkProvider;

// The device model (spaces as "-") and the OS release, read once when capture is set up; empty
// before.
void SetCrashDeviceTexts(const std::string& device_model, const std::string& system_version);
const std::string& CrashDeviceModel();
const std::string& CrashSystemVersion();

// A copy of text fit to be one "_"-separated field of a dump name: "_" and every character
// that a file name cannot safely hold become "-". Logs the first such character with name.
std::string Param(const std::string& text, const char* name);

class TarzoCrashLogFile {
 public:
  static std::shared_ptr<TarzoCrashLogFile> Create(const std::string& directory);
  explicit TarzoCrashLogFile(const std::string& directory) : directory_(directory) {}
  virtual ~TarzoCrashLogFile() = default;

  // Takes the name of a dump left by an earlier run; true when its crash time could be read.
  virtual bool AdoptName(const std::string& name);
  // Names the dump of a crash at crash_time; kind is "java" or "jni".
  virtual void MakeName(int64_t crash_time, TarzoCrashSdkProvider& provider, const char* kind);
  virtual const char* GetSeparator() const { return "/"; }

  const std::string& GetDirectory() const { return directory_; }
  std::string& GetName() { return name_; }
  int64_t& GetCrashTime() { return crash_time_; }
  // directory + separator + name, made once the name is set; empty before.
  const std::string& GetFullPath();

 protected:
  void ResetFullPath() { full_path_.clear(); }

 private:
  std::string directory_;
  std::string name_;
  std::string full_path_;
  int64_t crash_time_ = 0;
};
