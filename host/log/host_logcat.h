// What the liblog stand-in recorded: one entry per write, as logcat would show it.
#pragma once
#include <string>
#include <vector>

struct HostLogRecord {
  int prio;
  std::string tag;
  std::string text;
};

std::vector<HostLogRecord> HostLogcatSnapshot();
void HostLogcatClear();
// Records since the mark returned by HostLogcatMark (a running count of writes).
size_t HostLogcatMark();
std::vector<HostLogRecord> HostLogcatSince(size_t mark);
