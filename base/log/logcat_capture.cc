#include "base/log/logcat_capture.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

int GetProcessId() { return static_cast<int>(getpid()); }

int GetThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[1024];
  // A line longer than the buffer comes in pieces that join up again here.
  while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  pclose(pipe);
  return out;
}

std::string ReadLogcat(uint32_t lines) {
  const uint32_t n = lines == 0 ? 2048 : lines;
  // Nothing but the fixed text and a number reaches the shell.
  return RunCommand("logcat -d -t " + std::to_string(n));
}
