#include "crash/capture/tarzo_crash_log_file.h"

#include "crash/common/crash_util.h"

std::shared_ptr<TarzoCrashLogFile> TarzoCrashLogFile::Create(const std::string& directory) {
  return std::make_shared<TarzoCrashLogFile>(directory);
}

bool TarzoCrashLogFile::AdoptName(const std::string& name) {
  name_ = name;
  full_path_.clear();
  // Field 6 of a dump name is its local crash time.
  return parseCrashTime(*this, name, "_", 6);
}

const std::string& TarzoCrashLogFile::GetFullPath() {
  if (full_path_.empty() && !name_.empty()) full_path_ = directory_ + GetSeparator() + name_;
  return full_path_;
}
