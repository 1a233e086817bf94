// Frames of a native crash dump and of gdb's backtrace of a core of the same crash, as
// absolute addresses and module paths, for the tests that hold one against the other.
#pragma once
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace crash_test {

// "    #NN pc <hex>  <module>" lines of the crashed thread's section.
inline std::vector<std::pair<uint64_t, std::string>> CrashFrames(const std::string& dump) {
  std::vector<std::pair<uint64_t, std::string>> out;
  const size_t at = dump.find("fault addr ");
  const size_t end = dump.find("solib build id:");
  if (at == std::string::npos || end == std::string::npos) return out;
  std::istringstream in(dump.substr(at, end - at));
  std::string line;
  static const std::regex kFrame("^    #(\\d\\d) pc ([0-9a-f]{16})  (.*)$");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kFrame)) out.push_back({strtoull(m[2].str().c_str(), nullptr, 16), m[3].str()});
  }
  return out;
}

// Every frame of the crashed thread as absolute addresses: a caller's return address is one
// byte after the call the dump names, as a debugger prints it. Modules are placed by the first
// line of their file in the dump's maps.
inline std::vector<std::pair<uint64_t, std::string>> DumpAbsoluteFrames(const std::string& dump) {
  std::vector<std::pair<uint64_t, std::string>> out;
  const size_t maps = dump.find("maps:\n");
  if (maps == std::string::npos) return out;
  std::map<std::string, uint64_t> base;
  std::istringstream in(dump.substr(maps, dump.find("Dump Thread Num:") - maps));
  std::string line;
  static const std::regex kMap("^([0-9a-f]+)-[0-9a-f]+ \\S+ ([0-9a-f]+) \\S+ \\d+\\s+(/\\S+)$");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kMap) && !base.count(m[3])) base[m[3]] = strtoull(m[1].str().c_str(), nullptr, 16);
  }
  const auto frames = CrashFrames(dump);
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    const uint64_t at = f.second.empty() ? f.first : f.first + base[f.second];
    out.push_back({at + (i == 0 ? 0 : 1), f.second});
  }
  return out;
}

// gdb's physical frames below the signal handler in the thread that took the signal.
inline std::vector<std::pair<uint64_t, std::string>> GdbFrames(const std::string& out) {
  std::vector<std::pair<uint64_t, std::string>> frames;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("FRAME ", 0) != 0) continue;
    std::istringstream f(line.substr(6));
    std::string pc, module;
    f >> pc >> module;
    frames.push_back({strtoull(pc.c_str(), nullptr, 16), module});
  }
  return frames;
}

inline constexpr const char* kGdbFrames = R"(python
import gdb
for thread in gdb.selected_inferior().threads():
    thread.switch()
    frames = []
    frame = gdb.newest_frame()
    while frame is not None:
        frames.append(frame)
        frame = frame.older()
    for i, frame in enumerate(frames):
        if frame.type() == gdb.SIGTRAMP_FRAME:
            for caller in frames[i + 1:]:
                # Physical frames only: gdb also shows functions inlined into them and the ones
                # they left by a tail jump, which leave nothing on the stack.
                if caller.type() in (gdb.INLINE_FRAME, gdb.TAILCALL_FRAME):
                    continue
                name = gdb.solib_name(caller.pc()) or gdb.current_progspace().filename
                print("FRAME %x %s %s" % (caller.pc(), name, caller.name()))
end
)";

}  // namespace crash_test
