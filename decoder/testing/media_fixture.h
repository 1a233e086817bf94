// Media files made by the ffmpeg CLI in a test's own temporary directory, and the reference
// values ffprobe and ffmpeg give for them.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/file/file_util.h"
#include "base/log/zel_log.h"
#include "host/log/host_logcat.h"

namespace media_test {

// Output of a command built only from test-controlled text.
inline std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  // A shell that can't be started gives an empty result and status -1, the same status as a
  // command ended by a signal.
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  // Closed only after reading to the end: a command still writing could otherwise block on a full
  // pipe or die from a closed one.
  int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

class MediaDir {
 public:
  MediaDir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array, not a
    // pointer to a literal.
    char tmpl[] = "/tmp/pxne_media_XXXXXX";
    const char* made = mkdtemp(tmpl);
    // An empty path_ marks a directory that was not made; the destructor then removes nothing.
    path_ = made ? made : "";
  }
  ~MediaDir() {
    if (!path_.empty()) FileUtil::RemoveDir(path_, true);
  }
  // The destructor deletes the directory, so a copy would remove it under the other owner.
  MediaDir(const MediaDir&) = delete;
  MediaDir& operator=(const MediaDir&) = delete;

  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

  // ffmpeg <args> <dir>/<name>; the path, or "" when ffmpeg failed.
  std::string Make(const std::string& name, const std::string& args) const {
    int status = 0;
    // args goes to the shell as it stands, so it can hold several options; the output path is in
    // single quotes, so name must not contain one. With -y a second Make of the same name replaces
    // the file.
    Run("ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " '" + File(name) + "' 2>&1", &status);
    return status == 0 ? File(name) : std::string();
  }

 private:
  std::string path_;
};

// Common inputs: a moving test picture and a tone, one second.
inline std::string VideoSource(int width = 160, int height = 120, int rate = 30, double seconds = 1.0) {
  std::ostringstream s;
  s << "-f lavfi -i testsrc2=size=" << width << "x" << height << ":rate=" << rate << ":duration=" << seconds;
  return s.str();
}
inline std::string AudioSource(int rate = 44100, double seconds = 1.0) {
  std::ostringstream s;
  s << "-f lavfi -i sine=frequency=440:sample_rate=" << rate << ":duration=" << seconds;
  return s.str();
}

// ffprobe's flat output: "streams.stream.0.width" -> "160", strings unquoted and unescaped.
class ProbeResult {
 public:
  bool Has(const std::string& key) const { return kv.count(key) != 0; }
  std::string Get(const std::string& key) const {
    auto it = kv.find(key);
    return it == kv.end() ? std::string() : it->second;
  }
  // A missing key and ffprobe's "N/A" give the fallback; other text without a leading number gives
  // 0, as atof does.
  double Num(const std::string& key, double fallback = 0) const {
    return Has(key) && Get(key) != "N/A" ? atof(Get(key).c_str()) : fallback;
  }
  int Int(const std::string& key) const { return static_cast<int>(Num(key)); }
  // "num/den" or "num:den" as a number; 0 when absent.
  double Ratio(const std::string& key) const {
    int num = 0, den = 0;
    // The scan set takes either separator: "30000/1001" gives about 29.97 and "4:3" about 1.33. A
    // zero denominator, as in "0/0", counts as absent.
    if (sscanf(Get(key).c_str(), "%d%*[/:]%d", &num, &den) != 2 || den == 0) return 0;
    return static_cast<double>(num) / den;
  }
  // The key prefix of the first stream of a media type ("streams.stream.1."), "" when none.
  std::string Stream(const std::string& type) const {
    // Streams are numbered from 0 without gaps in ffprobe's list, so the first missing index ends
    // the search.
    for (int i = 0; Has("streams.stream." + std::to_string(i) + ".index"); ++i) {
      std::string prefix = "streams.stream." + std::to_string(i) + ".";
      if (Get(prefix + "codec_type") == type) return prefix;
    }
    return std::string();
  }

  std::map<std::string, std::string> kv;
};

// Splits each line at its first '=', so a value may contain more of them; lines without one are
// skipped. A key that comes twice keeps its last value.
inline ProbeResult ParseFlat(const std::string& text) {
  ProbeResult out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      std::string raw = value.substr(1, value.size() - 2);
      value.clear();
      for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash is dropped and the character after it kept, except that \n becomes a line
        // break; FromHexDump needs those breaks to tell the dump's rows apart.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
          ++i;
          value.push_back(raw[i] == 'n' ? '\n' : raw[i]);
        } else {
          value.push_back(raw[i]);
        }
      }
    }
    out.kv[line.substr(0, eq)] = value;
  }
  return out;
}

// A failed ffprobe shows up as a result without keys, not as an error, so check Has or compare a
// value.
inline ProbeResult Probe(const std::string& path, const std::string& extra = "") {
  return ParseFlat(Run("ffprobe -v error -of flat -show_streams -show_format " + extra + " '" + path + "'"));
}

// The md5 of every frame ffmpeg decodes, in the given pixel format.
inline std::vector<std::string> FrameMd5s(const std::string& path, const std::string& pix_fmt,
                                          const std::string& input_options = "") {
  std::string out = Run("ffmpeg -nostdin -loglevel error " + input_options + " -i '" + path + "' -map 0:v:0 -pix_fmt " +
                        pix_fmt + " -f framemd5 - 2>/dev/null");
  std::vector<std::string> md5s;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // framemd5 begins with '#' header lines; after them each row is one frame with its hash as the
    // last comma-separated field, padded with blanks.
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    md5s.push_back(md5);
  }
  return md5s;
}

// Log lines (their text) written since the capture was made.
class LogCapture {
 public:
  // The mark is taken at construction, so make the capture before the action whose log lines are
  // wanted.
  LogCapture() : mark_(HostLogcatMark()) { ZelLogInitModuleTables(); }
  int Count(const std::string& needle) const {
    int n = 0;
    // Counts lines, not occurrences: a line holding the text twice adds one.
    for (const auto& r : HostLogcatSince(mark_)) n += r.text.find(needle) != std::string::npos;
    return n;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& r : HostLogcatSince(mark_)) out.push_back(r.text);
    return out;
  }

 private:
  size_t mark_;
};

}  // namespace media_test

namespace media_test {

// ffprobe's hexdump ("\n00000000: 0164 000b ...  text\n") back into bytes.
inline std::string FromHexDump(const std::string& dump) {
  std::string out;
  std::istringstream lines(dump);
  std::string line;
  while (std::getline(lines, line)) {
    // The row's offset ends at the colon and is dropped; rows without one, such as the empty first
    // row, are skipped.
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string hex = line.substr(colon + 2);
    // Hex groups are one blank apart, so the first double blank is where the text column or its
    // padding begins; without the cut, letters there would be read as digits.
    size_t text = hex.find("  ");
    if (text != std::string::npos) hex = hex.substr(0, text);
    std::string digits;
    for (char c : hex) {
      if (c != ' ') digits.push_back(c);
    }
    // Two digits make one byte: "0164 000b" becomes 01 64 00 0b. An odd last digit is left out.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
      out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
  }
  return out;
}

struct ProbePacket {
  int stream_index;
  int64_t pts_us;
  int64_t dts_us;
  int64_t duration_us;
  bool key;
  std::string md5;
};

inline int64_t RescaleToMicros(int64_t v, int num, int den) {
  // Rounds half away from zero, as the library's rescaling does.
  __int128 x = static_cast<__int128>(v) * num * 1000000;
  // Multiplying before dividing keeps the fraction, and 128 bits hold the product. With a time
  // base of 1/15360, 1024 ticks are 66666.67 and give 66667; -1024 gives -66667, since half is
  // subtracted below zero.
  __int128 half = den / 2;
  return static_cast<int64_t>(x >= 0 ? (x + half) / den : (x - half) / den);
}

// Packets of one stream as ffprobe reads them, times in microseconds.
inline std::vector<ProbePacket> ProbePackets(const std::string& path, int stream_index) {
  ProbeResult streams = Probe(path);
  // Stays 1/1 when the stream has no readable time base, so ticks would then count as seconds.
  int num = 1, den = 1;
  sscanf(streams.Get("streams.stream." + std::to_string(stream_index) + ".time_base").c_str(), "%d/%d", &num, &den);
  ProbeResult packets =
      ParseFlat(Run("ffprobe -v error -of flat -show_packets -show_data_hash md5 '" + path + "'"));
  std::vector<ProbePacket> out;
  // The packet index runs over the whole file with all streams mixed, so other streams' packets
  // are passed over without ending the loop.
  for (int i = 0; packets.Has("packets.packet." + std::to_string(i) + ".stream_index"); ++i) {
    const std::string p = "packets.packet." + std::to_string(i) + ".";
    if (packets.Int(p + "stream_index") != stream_index) continue;
    // A time that ffprobe doesn't give becomes the caller's none value: INT64_MIN for pts and dts,
    // which can't be mistaken for a real 0, and 0 for a duration.
    auto time = [&](const char* key, int64_t none) {
      const std::string v = packets.Get(p + key);
      return v.empty() || v == "N/A" ? none : RescaleToMicros(strtoll(v.c_str(), nullptr, 10), num, den);
    };
    ProbePacket pk;
    pk.stream_index = stream_index;
    pk.pts_us = time("pts", INT64_MIN);
    pk.dts_us = time("dts", INT64_MIN);
    pk.duration_us = time("duration", 0);
    pk.key = packets.Get(p + "flags").find('K') != std::string::npos;
    const std::string hash = packets.Get(p + "data_hash");
    // ffprobe writes the hash as "MD5:" and then the digits; the four-character prefix is cut off.
    pk.md5 = hash.size() > 4 ? hash.substr(4) : hash;
    out.push_back(pk);
  }
  return out;
}

}  // namespace media_test
