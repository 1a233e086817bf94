#include "base/file/file_util.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace FileUtil {

std::string BaseName(const std::string& path) {
  size_t pos = path.rfind('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string DirName(const std::string& path) {
  size_t pos = path.rfind('/');
  return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string Extension(const std::string& path) {
  size_t pos = path.rfind('.');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::vector<std::string> ListDir(const std::string& dir, bool want_files, bool want_dirs) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    if ((e->d_type == DT_DIR && want_dirs) || (e->d_type == DT_REG && want_files)) {
      names.emplace_back(e->d_name);
    }
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty() || access(path.c_str(), F_OK) == 0) return;
  std::string p = path;
  if (p.back() == '/') p.pop_back();
  // Prefixes that already exist simply fail to be made again.
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] == '/') {
      p[i] = '\0';
      mkdir(p.c_str(), mode);
      p[i] = '/';
    }
  }
  if (!p.empty()) mkdir(p.c_str(), mode);
}

int MakeWritableDir(const std::string& path) {
  MakeDirs(path, 0755);
  return access(path.c_str(), W_OK) == 0 ? 0 : -1;
}

bool RemoveDir(const std::string& dir, bool remove_self) {
  if (dir.empty()) return false;
  bool ok = true;
  if (DIR* d = opendir(dir.c_str())) {
    while (ok) {
      struct dirent* e = readdir(d);
      if (!e) break;
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      std::string child = dir + "/" + e->d_name;
      if (e->d_type == DT_DIR) {
        ok = RemoveDir(child, true);
      } else if (e->d_type == DT_REG) {
        ok = remove(child.c_str()) == 0;
      }
    }
    closedir(d);
  }
  if (remove_self && ok) return remove(dir.c_str()) == 0;
  return ok && !remove_self;
}

uint32_t FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_size);
}

}  // namespace FileUtil
