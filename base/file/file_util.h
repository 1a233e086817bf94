// Path splitting and directory helpers over POSIX paths ('/' only). Stateless; any thread.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace FileUtil {

// The part after the last '/'; the whole path when it has none.
std::string BaseName(const std::string& path);
// The part up to and including the last '/'; empty when it has none.
std::string DirName(const std::string& path);
// The part after the last '.'; the whole path when it has none.
std::string Extension(const std::string& path);
// Names of the regular files and/or directories in dir, sorted by bytes; empty when unreadable.
std::vector<std::string> ListDir(const std::string& dir, bool want_files, bool want_dirs);
bool Exists(const std::string& path);
// Creates every missing directory of path.
void MakeDirs(const std::string& path, mode_t mode);
// 0 when path is (now) a writable directory, else -1.
int MakeWritableDir(const std::string& path);
// Removes everything below dir, and dir itself when remove_self; true when all of it went.
bool RemoveDir(const std::string& dir, bool remove_self);
// Size in bytes; 0 when the file cannot be stat'ed.
uint32_t FileSize(const std::string& path);

}  // namespace FileUtil
