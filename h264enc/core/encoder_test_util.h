// Test helpers for the encoder: a logger whose lines are kept for inspection.
#pragma once

#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "h264enc/common/encoder_log.h"

namespace h264enc_test {

struct LogLine {
  int32_t iLevel;
  std::string sText;
};

// Collects every line the encoder hands to its callback.
class LogCapture {
 public:
  static void Sink(void* pContext, int32_t iLevel, const char* pText) {
    LogCapture* pSelf = static_cast<LogCapture*>(pContext);
    std::lock_guard<std::mutex> lock(pSelf->mutex_);
    pSelf->lines_.push_back({iLevel, pText});
  }

  std::vector<LogLine> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Lines whose text contains the fragment.
  int Count(const std::string& sFragment) const {
    int n = 0;
    for (const LogLine& l : Lines()) n += l.sText.find(sFragment) != std::string::npos;
    return n;
  }
  bool Has(const std::string& sFragment) const { return Count(sFragment) > 0; }
  std::string All() const {
    std::string s;
    for (const LogLine& l : Lines()) s += l.sText + "\n";
    return s;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

// A logger that writes into a LogCapture at the given level.
struct CapturingLogger {
  explicit CapturingLogger(int32_t iLevel = 32, uint32_t uiId = 7) : sLogger(this, uiId) {
    sLogger.iLogLevel = iLevel;
    sLogger.pfLogCallback = LogCapture::Sink;
    sLogger.pLogCallbackContext = &sCapture;
  }
  const h264enc::LogHeader* Header() const { return &sLogger.sHeader; }

  LogCapture sCapture;
  h264enc::EncoderLogger sLogger;
};

}  // namespace h264enc_test
