// The render library's log lines, kept for tests: SetRenderLogCallback(&rendertest::Collect).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/thread/mutex.h"

namespace rendertest {

// Render threads log too: Collect, CountLogged and ClearLogged hold this.
inline Mutex& LoggedMutex() {
  static Mutex mutex;
  return mutex;
}

inline std::vector<std::string>& Logged() {
  static std::vector<std::string> lines;
  return lines;
}

inline int Collect(int, const char*, int, const char*, int, const char*, const char* message) {
  MutexLock lock(&LoggedMutex());
  Logged().push_back(message);
  return 0;
}

inline void ClearLogged() {
  MutexLock lock(&LoggedMutex());
  Logged().clear();
}

// Lines that contain text.
inline size_t CountLogged(const std::string& text) {
  MutexLock lock(&LoggedMutex());
  size_t n = 0;
  for (const std::string& l : Logged()) n += l.find(text) != std::string::npos;
  return n;
}

}  // namespace rendertest
