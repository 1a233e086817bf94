// One record source's part of the audio layout: its input node, the speaker node when it is
// played on the preview, the link into the output node when it goes into the recording, and the
// processor nodes that carry each branch's processing. Recorder thread only.
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>
#include <vector>

#include "audio/graph/graph_vertex.h"
#include "audio/process/audio_process_option.h"
#include "record/source/source_settings.h"

// What a change asks of the running engine.
enum AudioLayoutChangeCode : int32_t {
  kLayoutNoChange = 0,
  kLayoutOptionsChanged = 1,
  kLayoutRebuild = 2,
};

class AudioLayoutChanges {
 public:
  bool HasChanges() const { return rebuild_ || !changed_.empty(); }
  bool NeedRebuild() const { return rebuild_; }
  const std::vector<std::shared_ptr<GraphVertex>>& GetChangedNodes() const { return changed_; }
  void SetRebuild() { rebuild_ = true; }
  // Once a rebuild is asked for, the list no longer matters.
  void Merge(const AudioLayoutChanges& other);
  void AddChanged(const std::shared_ptr<GraphVertex>& node);

 private:
  bool rebuild_ = false;
  std::vector<std::shared_ptr<GraphVertex>> changed_;
};

// Code 0 changes nothing, 1 lists the node, 2 asks for a rebuild; an empty record is made first.
void RecordLayoutChange(std::shared_ptr<AudioLayoutChanges>* changes, int32_t code,
                        const std::shared_ptr<GraphVertex>& node);

class AudioLayoutSourceNode : public NodeSourceInfo, public TypedGraphVertex {
 public:
  explicit AudioLayoutSourceNode(int64_t source_id) : NodeSourceInfo(source_id), TypedGraphVertex(kVertexSource) {}
  void* Cast(int64_t type_id) override;
  static int64_t TypeId();
};

class AudioLayoutProcessorNode : public NodeSourceInfo, public TypedGraphVertex {
 public:
  explicit AudioLayoutProcessorNode(int64_t source_id)
      : NodeSourceInfo(source_id), TypedGraphVertex(kVertexProcessor) {}
  void* Cast(int64_t type_id) override;
  static int64_t TypeId();

  // Same source, format and processing; node id 0 and no edges.
  std::shared_ptr<AudioLayoutProcessorNode> Clone();
  bool Equals(const AudioLayoutProcessorNode& o) const;

  float tempo = 1.0f;
  float volume = 1.0f;
  std::optional<float> denoise_weight;
  std::optional<IntFloatPair> voice_effect;
  std::optional<IntInt64Pair> fade_in;
  std::optional<IntInt64Pair> fade_out;
  std::optional<int64_t> far_end;
};

class AudioLayoutSpeakerNode : public NodeSourceInfo, public TypedGraphVertex {
 public:
  explicit AudioLayoutSpeakerNode(int64_t source_id) : NodeSourceInfo(source_id), TypedGraphVertex(kVertexSpeaker) {}
  void* Cast(int64_t type_id) override;
  static int64_t TypeId();
};

class AudioLayoutOutputNode : public TypedGraphVertex {
 public:
  AudioLayoutOutputNode() : TypedGraphVertex(kVertexOutput) {}
  void* Cast(int64_t type_id) override;
  static int64_t TypeId();
};

// The echo reference of a processor: binds to the node that feeds the far-end source's speaker,
// or to that source's input node when it has none.
class AudioLayoutSourceLink : public NodeSourceInfo, public LinkGraphVertex {
 public:
  explicit AudioLayoutSourceLink(int64_t far_source_id) : NodeSourceInfo(far_source_id) {}
  void* Cast(int64_t type_id) override;
  static int64_t TypeId();
  bool Match(const std::shared_ptr<GraphVertex>& target) override;
  void Bind(const std::shared_ptr<GraphVertex>& target) override;
};

class AudioLayoutOutputLink : public LinkGraphVertex {
 public:
  void* Cast(int64_t type_id) override;
  static int64_t TypeId();
  bool Match(const std::shared_ptr<GraphVertex>& target) override;
};

class AudioLayoutTrack {
 public:
  AudioLayoutTrack(const std::shared_ptr<AudioSourceSettings>& settings, float rate);
  AudioLayoutTrack(const AudioLayoutTrack&) = delete;
  AudioLayoutTrack& operator=(const AudioLayoutTrack&) = delete;
  ~AudioLayoutTrack();

  std::shared_ptr<AudioLayoutChanges> Update(const std::shared_ptr<AudioSourceSettings>& settings, bool force);
  std::shared_ptr<AudioLayoutChanges> ReRate(float rate);
  void Unlink();

  const std::shared_ptr<AudioLayoutSourceNode>& GetInputNode() const { return input_; }
  // Empty when the source does not go into the recording.
  const std::shared_ptr<AudioLayoutOutputLink>& GetOutputBranch() const { return output_link_; }
  const std::shared_ptr<AudioLayoutProcessorNode>& render_processor() const { return render_; }
  const std::shared_ptr<AudioLayoutProcessorNode>& output_processor() const { return output_; }
  const std::shared_ptr<AudioLayoutSpeakerNode>& speaker() const { return speaker_; }
  float rate() const { return rate_; }

 private:
  int32_t ConfigureProcessor(std::shared_ptr<AudioLayoutProcessorNode>* slot, int branch,
                             const std::shared_ptr<AudioSourceSettings>& settings, bool consume, bool force);
  void Relink();
  float BranchTempo(int branch) const;

  float rate_;
  bool fixed_tempo_;
  std::shared_ptr<AudioLayoutSourceNode> input_;
  std::shared_ptr<AudioLayoutProcessorNode> render_;
  std::shared_ptr<AudioLayoutProcessorNode> output_;
  std::shared_ptr<AudioLayoutSpeakerNode> speaker_;
  std::shared_ptr<AudioLayoutOutputLink> output_link_;
};

// The option list of an audio process plugin made from a processor node's processing.
std::vector<AudioProcessOption> MakeProcessOptions(const AudioLayoutProcessorNode& node);
