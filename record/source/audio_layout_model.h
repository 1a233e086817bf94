// The recorder's description of a recording's audio: one track per audio source, all tracks that
// go into the recording ending in one output node. After each change it says whether the running
// engine can be updated in place or must be rebuilt, and it decides the recording's format.
// Recorder thread only.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "record/source/audio_layout_track.h"

class AudioSourceInfo;

class AudioLayoutModel {
 public:
  AudioLayoutModel();
  AudioLayoutModel(const AudioLayoutModel&) = delete;
  AudioLayoutModel& operator=(const AudioLayoutModel&) = delete;
  ~AudioLayoutModel();

  std::shared_ptr<AudioLayoutChanges> AddSource(const std::shared_ptr<AudioSourceSettings>& settings);
  std::shared_ptr<AudioLayoutChanges> UpdateSource(const std::shared_ptr<AudioSourceSettings>& settings);
  std::shared_ptr<AudioLayoutChanges> RemoveSource(int64_t source_id);
  std::shared_ptr<AudioLayoutChanges> SetRate(float rate);
  // The pending changes; a new empty record takes their place.
  std::shared_ptr<AudioLayoutChanges> TakeChanges();
  std::shared_ptr<AudioLayoutChanges>& GetPendingChanges() { return pending_; }
  std::vector<std::shared_ptr<AudioLayoutSourceNode>> GetInputNodes() const;
  std::vector<std::shared_ptr<AudioLayoutTrack>> GetTracks() const;
  std::shared_ptr<AudioLayoutTrack> FindTrack(int64_t source_id) const;
  std::shared_ptr<AudioLayoutOutputNode>& GetOutputNode() { return output_; }
  // 16-bit at 44100 Hz with the most channels among the sources that go into the recording
  // (1 or 2).
  std::shared_ptr<AudioSourceInfo> GetOutputFormat() const;
  float rate() const { return rate_; }

 private:
  void Register(const std::shared_ptr<AudioLayoutTrack>& track);
  void Number(const std::shared_ptr<GraphVertex>& node);

  uint64_t next_node_id_ = 1;
  std::shared_ptr<AudioLayoutChanges> pending_;
  std::shared_ptr<AudioLayoutOutputNode> output_;
  float rate_ = 1.0f;
  std::map<uint64_t, std::shared_ptr<AudioLayoutTrack>> tracks_;
};
