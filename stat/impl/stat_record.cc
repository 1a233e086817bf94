#include "stat/impl/stat_record.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdlib>

#include "base/thread/mutex.h"
#include "stat/impl/public_params.h"

namespace {

bool Contains(const std::vector<int32_t>& list, int32_t v) { return std::find(list.begin(), list.end(), v) != list.end(); }

}  // namespace

StatRecord BuildStatTagMap(PublicParams* provider, const std::vector<int32_t>& keys, const std::vector<StatTag>& tags,
                           int32_t priority) {
  StatRecord map;
  for (int32_t k : keys) {
    if (!provider->IsDynamic(k)) map[provider->GetKeyName(k)] = provider->GetPublicParamValue(k, priority);
  }
  for (const StatTag& tag : tags) map[tag.name] = provider->GetTagValue(tag, std::string());
  return map;
}

StatRecordResult BuildStatRecord(PublicParams* provider, const StatConfig& config, StatRecordKeys* manager,
                                 int32_t event_id, std::map<std::string, std::string> params, int32_t priority,
                                 std::vector<int32_t> keys, std::vector<StatTag> tags) {
  StatRecordResult out;
  StatRecord& record = out.record;
  auto put = [&](int32_t k) { record[provider->GetKeyName(k)] = provider->GetPublicParamValue(k, priority); };
  if (config.autoInsertEventId) record[provider->GetKeyName(PublicParams::kEventId)] = std::to_string(event_id);
  put(28);
  put(PublicParams::kStm);
  put(PublicParams::kStatLogId);
  put(PublicParams::kStatLogPrio);
  const std::string seq = provider->GetPublicParamValue(PublicParams::kStatLogSeq, priority);
  record[provider->GetKeyName(PublicParams::kStatLogSeq)] = seq;
  out.sequence = static_cast<int32_t>(strtol(seq.c_str(), nullptr, 10));

  std::vector<int32_t> manager_keys;
  std::vector<StatTag> manager_tags;
  {
    MutexLock lock(&manager->mutex);
    manager_keys = manager->keys;
    manager_tags = manager->tags;
  }
  if (config.useKvrTagsSendPublicParam) {
    for (int32_t k : manager_keys)
      if (provider->IsDynamic(k)) put(k);
  }

  {
    MutexLock lock(&manager->mutex);
    const bool lists_empty = manager->keys.empty() && manager->tags.empty();
    const bool add_install_uuid =
        lists_empty || (!Contains(manager->keys, PublicParams::kInstallUuid) && !Contains(keys, PublicParams::kInstallUuid));
    if (!lists_empty) {
      if (config.useKvrTagsSendPublicParam) {
        for (int32_t p : {0, 1}) {
          if (manager->tags_sent[p]) continue;
          StatRecord map = BuildStatTagMap(provider, manager->keys, manager->tags, p);
          if (manager->set_strategy_tags) manager->set_strategy_tags(p, map);
          manager->tags_sent[p] = true;
        }
        if (!manager->retry_tags_sent) {
          StatRecord map = BuildStatTagMap(provider, manager->keys, manager->tags, 0);
          if (manager->set_retry_tags) manager->set_retry_tags(map);
          manager->retry_tags_sent = true;
        }
      } else {
        keys.insert(keys.end(), manager->keys.begin(), manager->keys.end());
        tags.insert(tags.end(), manager->tags.begin(), manager->tags.end());
      }
    }
    if (add_install_uuid) keys.push_back(PublicParams::kInstallUuid);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }

  for (int32_t k : keys) params[provider->GetKeyName(k)] = provider->GetPublicParamValue(k, priority);
  for (const StatTag& tag : tags) params[tag.name] = provider->GetTagValue(tag, std::string());

  if (!config.argsKey.empty()) {
    record[config.argsKey] = config.argsFormat == 1 ? StatParamsToJson(params) : StatParamsToPairs(params);
  } else {
    // The record's own entries win.
    for (auto& [k, v] : params) record.emplace(k, v);
  }
  return out;
}

std::string StatParamsToJson(const std::map<std::string, std::string>& params) {
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> w(sb);
  w.StartObject();
  for (auto& [k, v] : params) {
    w.Key(k.c_str(), static_cast<rapidjson::SizeType>(k.size()));
    w.String(v.c_str(), static_cast<rapidjson::SizeType>(v.size()));
  }
  w.EndObject();
  return std::string(sb.GetString(), sb.GetSize());
}

std::string StatParamsToPairs(const std::map<std::string, std::string>& params) {
  std::string out;
  for (auto& [k, v] : params) {
    if (!out.empty()) out += "&";
    out += k + "=" + v;
  }
  return out;
}

std::vector<std::string> SplitText(const std::string& text, const std::string& separators, int32_t max_pieces,
                                   const std::function<void(const std::string&)>& callback) {
  std::vector<std::string> pieces;
  std::string rest = text;
  bool ended = false;
  int32_t count = 0;
  do {
    std::string piece;
    const size_t at = separators.empty() ? std::string::npos : rest.find_first_of(separators);
    if (!rest.empty() && at != std::string::npos) {
      piece = rest.substr(0, at);
      rest = rest.substr(at + 1);
    } else {
      piece = rest;
      ended = true;
    }
    pieces.push_back(piece);
    if (callback) callback(piece);
    ++count;
  } while (!ended && (count < max_pieces || max_pieces == -1));
  return pieces;
}
