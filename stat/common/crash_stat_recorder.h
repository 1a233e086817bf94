// Statistics raised while the process crashes: kept in the crash record file below the common
// channel's cache path, with the public parameters of the moment, and sent through the
// registered manager at the next start. The file goes only once everything stored was sent.
#pragma once

#include <stdint.h>

#include <map>
#include <string>

#include "stat/common/public_param_snapshot.h"

class CrashStatRecorder {
 public:
  // Directory and file below the common channel's cache path.
  static constexpr const char* kDirectory = "/zel_stat/.crash_record/";
  static constexpr const char* kFileName = "crash_record";

  // Keeps the record in memory with "crash_stat_id" = prefix + "_" + counter.
  static void Add(PublicParamSnapshot* snapshot, int32_t event_id, const std::map<std::string, std::string>& params);
  // Appends the kept records, with "event_id" and the snapshot's values, to the file; they are
  // forgotten only once written. False when nothing could be written (no cache path, a failed
  // write); the records then stay for the next Flush.
  static bool Flush(PublicParamSnapshot* snapshot);
  // Sends the file's records through the registered manager and has the file deleted by the
  // first upload result that reports nothing left to resend. The number of records sent.
  static int SendSaved(PublicParamSnapshot* snapshot);

  // The file, or "" without a common-channel cache path.
  static std::string FilePath();
};
