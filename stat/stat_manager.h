// The statistics manager every reporting component talks to, and the process-wide registry
// that holds the one the statistics channel registers.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct StatTag {
  std::string key;
  std::string value;
};

// Priorities of Stat.
constexpr int32_t kStatPriorityNormal = 0;
constexpr int32_t kStatPriorityHigh = 1;

class StatManager {
 public:
  virtual ~StatManager();
  // One statistics event; the record's sequence number, 0 when none was made. out_log_id may
  // be null. The callee copies what it keeps.
  virtual int64_t Stat(int32_t event_id, const std::map<std::string, std::string>& params, int32_t priority,
                       const std::vector<int32_t>& public_param_keys, const std::vector<StatTag>& tags,
                       std::string* out_log_id);
};

// Null while no manager is registered; reporters skip their events then.
StatManager* GetGlobalStatManager();
// Replaces the registered manager (null clears it). The caller keeps ownership.
void SetGlobalStatManager(StatManager* manager);
