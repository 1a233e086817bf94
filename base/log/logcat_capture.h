// Process identity for log lines and directory names, and the capture of the device log that
// crash dumps carry. No shared state: any thread.
#pragma once

#include <stdint.h>

#include <string>

int GetProcessId();
// The kernel's id of the calling thread, not a library handle.
int GetThreadId();
// The whole standard output of the command run through the shell; empty when it cannot start.
std::string RunCommand(const std::string& command);
// The last lines of the device log ("logcat -d -t N", 2048 lines for 0); blocks until logcat
// exits.
std::string ReadLogcat(uint32_t lines);
