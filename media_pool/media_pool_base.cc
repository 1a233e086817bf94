/*
 * Owns the lifetime of track processes in a table ordered by track id. A track enters through
 * MakeTrack, is opened lazily by ProcessTracks, and may be released and reopened while its entry
 * stays in the table. On leaving the table, its waiting requests are answered and CommonUninit is
 * called on it. Release answers them for an initialised track, FlushPending for one that is not.
 */
#include "media_pool/media_pool_base.h"

#include "media_pool/media_pool_log.h"

constexpr char kLogTag[] = "mediaPool";

// ApplyTrackList relies on this to decide what to keep. A kept process goes on with its old
// definition, so a change in a field not compared here does not reach it.
bool SameTrackDef(const TrackDef& a, const TrackDef& b) {
  if (a.mName != b.mName || a.mNames != b.mNames) return false;
  if (a.mSourceStartPts != b.mSourceStartPts || a.mSourceEndPts != b.mSourceEndPts) return false;
  if (a.mExtraTime1 != b.mExtraTime1 || a.mExtraTime2 != b.mExtraTime2 ||
      a.mInitStartPts != b.mInitStartPts || a.mInitEndPts != b.mInitEndPts)
    return false;
  if (a.mExtra64 != b.mExtra64 || a.mTrackId != b.mTrackId) return false;
  if (a.mStartPts != b.mStartPts || a.mEndPts != b.mEndPts) return false;
  if (a.mClamp != b.mClamp || a.mLoop != b.mLoop) return false;
  return a.mParts == b.mParts;
}

MediaPoolBase::~MediaPoolBase() {
  track_list_.clear();
  option_text_.clear();
  tracks_.clear();
}

std::shared_ptr<MediaTrackProcess> MediaPoolBase::FindTrack(int32_t track_id) const {
  auto it = tracks_.find(track_id);
  return it == tracks_.end() ? nullptr : it->second;
}

std::shared_ptr<MediaTrackProcess> MediaPoolBase::MakeTrack(const TrackDef& def) {
  std::shared_ptr<MediaTrackProcess> t = CreateTrackProcess(def);
  if (!t) return nullptr;
  t->CommonInit();
  t->SetDecoderLimits(queue_low_water_, queue_high_water_);
  return t;
}

void MediaPoolBase::CreateTrackProcesses(const std::list<TrackDef>& tracks) {
  for (const TrackDef& def : tracks) {
    std::shared_ptr<MediaTrackProcess> t = MakeTrack(def);
    if (!t) continue;
    if (!tracks_.emplace(def.mTrackId, t).second) {
      // A duplicate id: the first track keeps the entry.
      t->CommonUninit();
    }
  }
  tracks_created_ = true;
}

void MediaPoolBase::ApplyTrackList(const std::list<TrackDef>& tracks) {
  std::map<int32_t, std::shared_ptr<MediaTrackProcess>> old;
  // The swap empties the table first, so what is left in old after the loop is exactly what the
  // new list no longer uses.
  old.swap(tracks_);
  for (const TrackDef& def : tracks) {
    std::shared_ptr<MediaTrackProcess> kept;
    for (auto it = old.begin(); it != old.end(); ++it) {
      if (it->second->Inited() && SameTrackDef(it->second->Track(), def)) {
        kept = it->second;
        // Erasing the match lets an old process be reused once; a second equal definition in the
        // list gets a process of its own.
        old.erase(it);
        break;
      }
    }
    if (!kept) kept = MakeTrack(def);
    if (!kept) continue;
    if (!tracks_.emplace(def.mTrackId, kept).second) {
      // The id was already taken by an earlier entry. The process may be a kept one that is still
      // decoding, so it is released before CommonUninit.
      if (kept->Inited()) kept->Release();
      kept->CommonUninit();
    }
  }
  for (auto& entry : old) {
    if (entry.second->Inited()) {
      entry.second->Release();
    } else {
      // Nobody would answer these any more.
      entry.second->FlushPending();
    }
    entry.second->CommonUninit();
  }
  tracks_created_ = true;
}

int32_t MediaPoolBase::ProcessTracks(int64_t clock) {
  int32_t result = 1;
  for (auto& entry : tracks_) {
    MediaTrackProcess* t = entry.second.get();
    // A waiting request keeps a track working outside its time window, otherwise the request would
    // stay unanswered.
    if (t->IsActive(clock) || t->PendingCount() > 0) {
      if (!t->Inited()) {
        const int32_t code = t->InitTrack();
        if (code != 0) {
          MEDIA_POOL_LOG(kZelLogError, kLogTag, "filedecoder init failed");
          return code;
        }
      }
      // One track whose step returns zero or less turns the result to 0 for good: steps of 1, 0
      // and 1 give 0.
      result = result & (t->DecodeStep() > 0 ? 1 : 0);
    } else if (t->Inited()) {
      t->Release();
    }
  }
  return result;
}

void MediaPoolBase::StopTracks() {
  for (auto& entry : tracks_) {
    if (entry.second->Inited()) {
      entry.second->Release();
    } else {
      entry.second->FlushPending();
    }
    entry.second->CommonUninit();
  }
  tracks_.clear();
  tracks_created_ = false;
}

bool MediaPoolBase::NeedSpeedUp() {
  for (auto& entry : tracks_) {
    if (entry.second->NeedSpeedUp()) return true;
  }
  return false;
}

bool MediaPoolBase::WantsNextStep() {
  for (auto& entry : tracks_) {
    if (entry.second->WantsNextStep()) return true;
  }
  return false;
}
