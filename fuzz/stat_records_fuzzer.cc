// Statistics records read back at start: the crash record file and the retry files share one
// text form; what is read must survive being written out and read again unchanged.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "stat/upload/stat_strategy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<CacheRecord> records = RetryStatStrategy::DecodeRecords(text);
  const std::vector<CacheRecord> again = RetryStatStrategy::DecodeRecords(RetryStatStrategy::EncodeRecords(records));
  if (again.size() != records.size()) __builtin_trap();
  for (size_t i = 0; i < records.size(); ++i) {
    if (again[i].pairs != records[i].pairs) __builtin_trap();
  }
  return 0;
}
