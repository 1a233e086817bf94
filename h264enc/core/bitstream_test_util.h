// Test helpers for the encoder's bitstreams: Annex B streams written to a private directory,
// FFmpeg's trace_headers reading of them, and a small reader for the units FFmpeg does not trace.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace h264enc_test {

// A directory of its own, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char aTemplate[] = "/tmp/h264enc_test_XXXXXX";
    const char* p = mkdtemp(aTemplate);
    sPath_ = p != nullptr ? p : "";
  }
  ~TempDir() {
    if (!sPath_.empty()) {
      const std::string sCmd = "rm -rf '" + sPath_ + "'";
      if (system(sCmd.c_str()) != 0) {
      }
    }
  }
  const std::string& Path() const { return sPath_; }

 private:
  std::string sPath_;
};

inline bool WriteFile(const std::string& sPath, const std::vector<uint8_t>& aBytes) {
  FILE* f = fopen(sPath.c_str(), "wb");
  if (f == nullptr) return false;
  const bool bOk = fwrite(aBytes.data(), 1, aBytes.size(), f) == aBytes.size();
  return fclose(f) == 0 && bOk;
}

// Standard output (and error, when asked) of a shell command; *pStatus gets its exit status.
inline std::string RunCommand(const std::string& sCmd, int* pStatus) {
  std::string sOut;
  FILE* p = popen(sCmd.c_str(), "r");
  if (p == nullptr) {
    *pStatus = -1;
    return sOut;
  }
  char aBuf[4096];
  size_t n = 0;
  while ((n = fread(aBuf, 1, sizeof(aBuf), p)) > 0) sOut.append(aBuf, n);
  *pStatus = pclose(p);
  return sOut;
}

// One parameter set as trace_headers read it: field name to value, in the unit's order.
struct TracedUnit {
  std::string sKind;  // "Sequence Parameter Set", "Picture Parameter Set", ...
  std::map<std::string, int64_t> mFields;
  bool Has(const std::string& s) const { return mFields.count(s) != 0; }
  int64_t operator[](const std::string& s) const {
    auto it = mFields.find(s);
    return it == mFields.end() ? INT64_MIN : it->second;
  }
};

// Runs FFmpeg's trace_headers over an Annex B file; the units it traced, in stream order.
// *pLog gets FFmpeg's whole output for failure messages.
inline std::vector<TracedUnit> TraceHeaders(const std::string& sPath, std::string* pLog) {
  int iStatus = 0;
  const std::string sOut = RunCommand(
      "ffmpeg -nostdin -hide_banner -loglevel trace -f h264 -i '" + sPath +
          "' -map 0 -c copy -bsf:v trace_headers -f mpegts -y /dev/null 2>&1",
      &iStatus);
  if (pLog != nullptr) *pLog = sOut;
  std::vector<TracedUnit> aUnits;
  size_t uiPos = 0;
  while (uiPos < sOut.size()) {
    size_t uiEnd = sOut.find('\n', uiPos);
    if (uiEnd == std::string::npos) uiEnd = sOut.size();
    const std::string sLine = sOut.substr(uiPos, uiEnd - uiPos);
    uiPos = uiEnd + 1;
    if (sLine.compare(0, 15, "[trace_headers ") != 0) continue;
    const size_t uiBody = sLine.find("] ");
    if (uiBody == std::string::npos) continue;
    const std::string sBody = sLine.substr(uiBody + 2);
    if (sBody.empty()) continue;
    if (sBody[0] < '0' || sBody[0] > '9') {
      if (sBody.find("Parameter Set") != std::string::npos || sBody.find("Slice") != std::string::npos ||
          sBody.find("Supplemental") != std::string::npos) {
        aUnits.push_back(TracedUnit{sBody, {}});
      }
      continue;
    }
    // "<bit position> <name> <bits> = <value>"
    char aName[256];
    char aBits[256];
    long long iValue = 0;
    long long iBitPos = 0;
    if (sscanf(sBody.c_str(), "%lld %255s %255s = %lld", &iBitPos, aName, aBits, &iValue) == 4 &&
        !aUnits.empty()) {
      aUnits.back().mFields[aName] = iValue;
    }
  }
  return aUnits;
}

// NAL units of an Annex B stream (start codes removed), each with its header byte first.
inline std::vector<std::vector<uint8_t>> SplitAnnexB(const uint8_t* p, size_t n) {
  std::vector<std::vector<uint8_t>> aUnits;
  size_t i = 0;
  auto StartCodeAt = [&](size_t k) { return k + 3 <= n && p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1; };
  while (i < n && !StartCodeAt(i)) ++i;
  while (i < n) {
    i += 3;
    size_t j = i;
    while (j < n && !StartCodeAt(j)) ++j;
    size_t e = j;
    while (e > i && p[e - 1] == 0 && j < n) --e;  // zero byte of the next start code
    aUnits.emplace_back(p + i, p + e);
    i = j;
  }
  return aUnits;
}

// Reads an RBSP (emulation prevention removed) bit by bit.
class RbspReader {
 public:
  explicit RbspReader(const std::vector<uint8_t>& aNal, size_t uiHeaderBytes = 1) {
    int iZeros = 0;
    for (size_t i = uiHeaderBytes; i < aNal.size(); ++i) {
      if (iZeros == 2 && aNal[i] == 3) {
        iZeros = 0;
        continue;
      }
      a_.push_back(aNal[i]);
      iZeros = aNal[i] == 0 ? iZeros + 1 : 0;
    }
  }
  uint32_t U(int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 1) | Bit();
    return v;
  }
  uint32_t Ue() {
    int iZeros = 0;
    while (Bit() == 0 && iZeros < 32) ++iZeros;
    return (iZeros == 0 ? 0 : ((1u << iZeros) - 1)) + U(iZeros);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }
  // True when only the stop bit and zero padding remain.
  bool AtTrailingBits() {
    if (Bit() != 1) return false;
    while (uiBit_ % 8 != 0) {
      if (Bit() != 0) return false;
    }
    return uiBit_ / 8 == a_.size();
  }
  bool Overran() const { return bOverrun_; }
  size_t BitPosition() const { return uiBit_; }
  const std::vector<uint8_t>& Bytes() const { return a_; }

 private:
  uint32_t Bit() {
    if (uiBit_ / 8 >= a_.size()) {
      bOverrun_ = true;
      return 0;
    }
    const uint32_t b = (a_[uiBit_ / 8] >> (7 - uiBit_ % 8)) & 1;
    ++uiBit_;
    return b;
  }
  std::vector<uint8_t> a_;
  size_t uiBit_ = 0;
  bool bOverrun_ = false;
};

}  // namespace h264enc_test
