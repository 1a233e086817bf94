// How Stat composes a statistics record from the event, its manager's public-parameter lists
// and the provider; the two text forms of an event's parameters; the text splitter of the
// retry files.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/thread/mutex.h"
#include "stat/stat_manager.h"

class PublicParams;

// Text keys to text values, in byte-wise key order.
using StatRecord = std::map<std::string, std::string>;

// What record building reads and updates of its manager: the key and tag lists set by
// SetPublicParamKeys, the tags-sent flags and, with useKvrTagsSendPublicParam, where the
// non-dynamic parameters go instead of into every record.
struct StatRecordKeys {
  Mutex mutex;  // the manager's mutex: lists and flags
  std::vector<int32_t> keys PXNE_GUARDED_BY(mutex);
  std::vector<StatTag> tags PXNE_GUARDED_BY(mutex);
  bool tags_sent[2] PXNE_GUARDED_BY(mutex) = {false, false};
  bool retry_tags_sent PXNE_GUARDED_BY(mutex) = false;
  std::function<void(int32_t priority, const StatRecord& tags)> set_strategy_tags PXNE_GUARDED_BY(mutex);
  std::function<void(const StatRecord& tags)> set_retry_tags PXNE_GUARDED_BY(mutex);
};

struct StatRecordResult {
  StatRecord record;
  int32_t sequence = 0;
};

StatRecordResult BuildStatRecord(PublicParams* provider, const StatConfig& config, StatRecordKeys* manager,
                                 int32_t event_id, std::map<std::string, std::string> params, int32_t priority,
                                 std::vector<int32_t> keys, std::vector<StatTag> tags);

// The manager's non-dynamic parameters and its tags, for one priority.
StatRecord BuildStatTagMap(PublicParams* provider, const std::vector<int32_t>& keys, const std::vector<StatTag>& tags,
                           int32_t priority);

// One compact JSON object of string members, in key order.
std::string StatParamsToJson(const std::map<std::string, std::string>& params);
// key=value joined by "&", nothing escaped.
std::string StatParamsToPairs(const std::map<std::string, std::string>& params);

// Pieces up to the first of any separator, max_pieces of them (-1: all); what the limit
// leaves is dropped. callback (may be empty) sees every piece.
std::vector<std::string> SplitText(const std::string& text, const std::string& separators, int32_t max_pieces,
                                   const std::function<void(const std::string&)>& callback);
