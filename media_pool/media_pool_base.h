// The track table both media pools share: building it from a track list, replacing the list
// while keeping the track processes that did not change, and the process step of the pool's
// loop task (a track is initialised when its window opens, decoded, and released after).
// Everything here runs on the pool's own thread.
#pragma once

#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "framework/frame/track_def.h"
#include "media_pool/media_track_process.h"

// Equal in everything that changes what a track process decodes; speed, length fields and the
// decoder type take no part.
bool SameTrackDef(const TrackDef& a, const TrackDef& b);

// What the owner gives a pool's Init.
struct MediaPoolInitParams {
  std::list<TrackDef> tracks;
  int32_t memoryLimit = 157286400;
  int64_t reportId = -1;  // video pool only
};

class MediaPoolBase {
 public:
  static constexpr int32_t kDefaultMemoryLimit = 157286400;

  MediaPoolBase() = default;
  virtual ~MediaPoolBase();
  // Null when no track process can be made; the entry is then left out.
  virtual std::shared_ptr<MediaTrackProcess> CreateTrackProcess(const TrackDef& def) = 0;

  void CreateTrackProcesses(const std::list<TrackDef>& tracks);
  void ApplyTrackList(const std::list<TrackDef>& tracks);
  // 1: no track had work; 0: some track did; negative: the code of a track that failed to init.
  int32_t ProcessTracks(int64_t clock);
  void StopTracks();
  bool NeedSpeedUp();
  // Some track asks for another step before the loop period ends.
  bool WantsNextStep();
  void SetMemoryLimit(int32_t limit) { memory_limit_ = limit; }
  void SetOptionString(const std::string& text) { option_text_ = text; }

  const std::map<int32_t, std::shared_ptr<MediaTrackProcess>>& Tracks() const { return tracks_; }
  std::shared_ptr<MediaTrackProcess> FindTrack(int32_t track_id) const;
  bool TracksCreated() const { return tracks_created_; }

 protected:
  std::map<int32_t, std::shared_ptr<MediaTrackProcess>> tracks_;
  std::string option_text_;
  std::list<TrackDef> track_list_;
  bool error_reported_ = false;
  bool tracks_created_ = false;
  int32_t memory_limit_ = kDefaultMemoryLimit;
  bool create_on_prepare_ = true;
  int32_t queue_high_water_ = 20;
  int32_t queue_low_water_ = 10;
  int64_t report_id_ = -1;

 private:
  std::shared_ptr<MediaTrackProcess> MakeTrack(const TrackDef& def);
};
