/*
 * Keeps one track per audio source and maintains the graph that joins the tracks' input nodes to
 * one another and to a shared output node. Adding, updating, removing and re-rating all fold their
 * effects into one pending change set, which the caller collects with TakeChanges. Register must
 * run after a track is created or changed, because it links and numbers whatever input node the
 * track has at that moment.
 */
#include "record/source/audio_layout_model.h"

#include <algorithm>

#include "record/source/source_input.h"

AudioLayoutModel::AudioLayoutModel() : output_(std::make_shared<AudioLayoutOutputNode>()) { TakeChanges(); }

AudioLayoutModel::~AudioLayoutModel() {
  // Tracks may be shared with the engine; leave them without edges into one another.
  for (auto& [id, track] : tracks_) track->Unlink();
}

// Hands over the pending set and starts an empty one. Until then the mutators return that same
// shared object, so a set obtained from AddSource still gathers the effects of later calls.
std::shared_ptr<AudioLayoutChanges> AudioLayoutModel::TakeChanges() {
  std::shared_ptr<AudioLayoutChanges> taken = std::move(pending_);
  pending_ = std::make_shared<AudioLayoutChanges>();
  return taken;
}

std::shared_ptr<AudioLayoutChanges> AudioLayoutModel::AddSource(const std::shared_ptr<AudioSourceSettings>& settings) {
  if (!settings) return pending_;
  const auto key = static_cast<uint64_t>(settings->GetSourceId());
  // A known id becomes an update, and UpdateSource sends an unknown one back here. Both look in
  // the map first, so the two cannot call each other endlessly.
  if (tracks_.count(key)) return UpdateSource(settings);
  auto track = std::make_shared<AudioLayoutTrack>(settings, rate_);
  Register(track);
  tracks_[key] = track;
  if (!pending_) pending_ = std::make_shared<AudioLayoutChanges>();
  pending_->SetRebuild();
  return pending_;
}

std::shared_ptr<AudioLayoutChanges> AudioLayoutModel::UpdateSource(
    const std::shared_ptr<AudioSourceSettings>& settings) {
  if (!settings) return pending_;
  auto it = tracks_.find(static_cast<uint64_t>(settings->GetSourceId()));
  if (it == tracks_.end()) return AddSource(settings);
  std::shared_ptr<AudioLayoutChanges> changes = it->second->Update(settings, false);
  Register(it->second);
  if (!pending_) pending_ = std::make_shared<AudioLayoutChanges>();
  pending_->Merge(*changes);
  return pending_;
}

std::shared_ptr<AudioLayoutChanges> AudioLayoutModel::RemoveSource(int64_t source_id) {
  auto it = tracks_.find(static_cast<uint64_t>(source_id));
  // An unknown id leaves the graph alone and requests no rebuild.
  if (it != tracks_.end()) {
    it->second->Unlink();
    tracks_.erase(it);
    if (!pending_) pending_ = std::make_shared<AudioLayoutChanges>();
    pending_->SetRebuild();
  }
  return pending_;
}

std::shared_ptr<AudioLayoutChanges> AudioLayoutModel::SetRate(float rate) {
  if (rate == rate_) return pending_;
  rate_ = rate;
  if (!pending_) pending_ = std::make_shared<AudioLayoutChanges>();
  // If a later track gets a new input node, its own turn in this loop links that node to the
  // earlier ones, since Register binds both directions.
  for (auto& [id, track] : tracks_) {
    std::shared_ptr<AudioLayoutChanges> changes = track->ReRate(rate);
    Register(track);
    pending_->Merge(*changes);
  }
  return pending_;
}

void AudioLayoutModel::Register(const std::shared_ptr<AudioLayoutTrack>& track) {
  const std::shared_ptr<GraphVertex> input = track->GetInputNode();
  GraphVertex::BindLinks(input, output_);
  for (auto& [id, other] : tracks_) {
    const std::shared_ptr<GraphVertex> other_input = other->GetInputNode();
    if (other_input == input) continue;
    GraphVertex::BindLinks(input, other_input);
    GraphVertex::BindLinks(other_input, input);
  }
  Number(input);
}

void AudioLayoutModel::Number(const std::shared_ptr<GraphVertex>& node) {
  // The walk stops at link nodes and keeps no record of visited ones, so it relies on the
  // remaining paths having no cycle.
  if (node->IsLink()) return;
  // Only a zero id is filled in, so registering again keeps existing numbers.
  if (node->getNodeId() == 0) node->setNodeId(next_node_id_++);
  for (const auto& out : node->GetOutputs()) Number(out);
}

std::vector<std::shared_ptr<AudioLayoutSourceNode>> AudioLayoutModel::GetInputNodes() const {
  std::vector<std::shared_ptr<AudioLayoutSourceNode>> nodes;
  for (const auto& [id, track] : tracks_) nodes.push_back(track->GetInputNode());
  return nodes;
}

std::vector<std::shared_ptr<AudioLayoutTrack>> AudioLayoutModel::GetTracks() const {
  std::vector<std::shared_ptr<AudioLayoutTrack>> list;
  for (const auto& [id, track] : tracks_) list.push_back(track);
  return list;
}

std::shared_ptr<AudioLayoutTrack> AudioLayoutModel::FindTrack(int64_t source_id) const {
  auto it = tracks_.find(static_cast<uint64_t>(source_id));
  return it == tracks_.end() ? nullptr : it->second;
}

std::shared_ptr<AudioSourceInfo> AudioLayoutModel::GetOutputFormat() const {
  int32_t channels = 0;
  for (const auto& in : output_->GetInputs()) {
    auto node = in.lock();
    auto* info = VertexCast<NodeSourceInfo>(node);
    if (!info || !info->GetSource()) continue;
    auto* audio = static_cast<AudioSourceInfo*>(info->GetSource()->IsKindOf(AudioSourceInfo::TypeId()));
    if (audio) channels = std::max(channels, audio->GetChannels());
  }
  // The widest source decides, within 1 to 2: no usable input gives 0 and becomes 1, while 6
  // channels become 2.
  channels = std::min(std::max(channels, 1), 2);
  auto format = std::make_shared<AudioSourceInfo>();
  format->SetFormat(channels, 44100, 1);
  return format;
}
