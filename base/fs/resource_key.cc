#include "base/fs/resource_key.h"

#include "base/crypto/md5.h"
#include "base/file/file_util.h"
#include "base/thread/mutex.h"

namespace {

const char kDefaultPattern[] = "pxne/res/{stem}/v1";
const char kStemToken[] = "{stem}";

Mutex g_mutex;
std::string* g_pattern = nullptr;  // kept for the process

std::string& PatternLocked() {
  if (!g_pattern) g_pattern = new std::string(kDefaultPattern);
  return *g_pattern;
}

}  // namespace

std::string GetResourceKeyPattern() {
  MutexLock lock(&g_mutex);
  return PatternLocked();
}

void SetResourceKeyPattern(const std::string& pattern) {
  MutexLock lock(&g_mutex);
  PatternLocked() = pattern;
}

std::string ResourceStem(const std::string& path) {
  std::string name = FileUtil::BaseName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void MakeResourceKey(const std::string& path, uint8_t key[16]) {
  std::string text = GetResourceKeyPattern();
  const std::string stem = ResourceStem(path);
  for (size_t pos = text.find(kStemToken); pos != std::string::npos;
       pos = text.find(kStemToken, pos + stem.size())) {
    text.replace(pos, sizeof(kStemToken) - 1, stem);
  }
  Md5DigestTo(text.data(), text.size(), key);
}
