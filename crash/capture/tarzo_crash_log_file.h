// The descriptor of one dump file in the crash directory: its name, full path and crash time.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

class TarzoCrashLogFile {
 public:
  static std::shared_ptr<TarzoCrashLogFile> Create(const std::string& directory);
  explicit TarzoCrashLogFile(const std::string& directory) : directory_(directory) {}
  virtual ~TarzoCrashLogFile() = default;

  // Takes the name of a dump left by an earlier run; true when its crash time could be read.
  virtual bool AdoptName(const std::string& name);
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
