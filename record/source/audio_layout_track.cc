#include "record/source/audio_layout_track.h"

#include <math.h>

#include "framework/core/class_id.h"
#include "record/source/source_input.h"

namespace {

constexpr float kRateEpsilon = 0.0001f;
// Options last the whole day.
constexpr int64_t kOptionEndUs = 86400000000LL;

bool Near(float a, float b) { return fabsf(a - b) < kRateEpsilon; }

// Voice effect id to option type; -1 for ids without one.
int32_t EffectType(int32_t id) {
  switch (id) {
    case 1: return 17;
    case 2: return 18;
    case 3: return 8;
    case 4: return 9;
    case 5: return 10;
    case 6: return 11;
    case 7: return 15;
    case 9: return 20;
    case 10: return 17;
    case 11: return 16;
    case 12: return 18;
    case 13: return 19;
    default: return -1;
  }
}

}  // namespace

PXNE_DEFINE_TYPE_ID(AudioLayoutSourceNode)
PXNE_DEFINE_TYPE_ID(AudioLayoutProcessorNode)
PXNE_DEFINE_TYPE_ID(AudioLayoutSpeakerNode)
PXNE_DEFINE_TYPE_ID(AudioLayoutOutputNode)
PXNE_DEFINE_TYPE_ID(AudioLayoutSourceLink)
PXNE_DEFINE_TYPE_ID(AudioLayoutOutputLink)

void AudioLayoutChanges::Merge(const AudioLayoutChanges& other) {
  if (rebuild_) return;
  if (other.rebuild_) {
    rebuild_ = true;
    return;
  }
  for (const auto& n : other.changed_) AddChanged(n);
}

void AudioLayoutChanges::AddChanged(const std::shared_ptr<GraphVertex>& node) {
  if (!node) return;
  for (const auto& n : changed_) {
    if (n.get() == node.get()) return;
  }
  changed_.push_back(node);
}

void RecordLayoutChange(std::shared_ptr<AudioLayoutChanges>* changes, int32_t code,
                        const std::shared_ptr<GraphVertex>& node) {
  if (code == kLayoutNoChange) return;
  if (!*changes) *changes = std::make_shared<AudioLayoutChanges>();
  if (code == kLayoutRebuild) {
    (*changes)->SetRebuild();
  } else if (code == kLayoutOptionsChanged) {
    (*changes)->AddChanged(node);
  }
}

// ---- Nodes ----

#define PXNE_TWO_BASE_CAST(Class, A, B)                      \
  void* Class::Cast(int64_t type_id) {                      \
    if (type_id == TypeId()) return this;                   \
    if (void* p = A::Cast(type_id)) return p;               \
    return B::Cast(type_id);                                \
  }

PXNE_TWO_BASE_CAST(AudioLayoutSourceNode, NodeSourceInfo, TypedGraphVertex)
PXNE_TWO_BASE_CAST(AudioLayoutProcessorNode, NodeSourceInfo, TypedGraphVertex)
PXNE_TWO_BASE_CAST(AudioLayoutSpeakerNode, NodeSourceInfo, TypedGraphVertex)
PXNE_TWO_BASE_CAST(AudioLayoutSourceLink, NodeSourceInfo, LinkGraphVertex)

void* AudioLayoutOutputNode::Cast(int64_t type_id) {
  return type_id == TypeId() ? this : TypedGraphVertex::Cast(type_id);
}

void* AudioLayoutOutputLink::Cast(int64_t type_id) {
  return type_id == TypeId() ? this : LinkGraphVertex::Cast(type_id);
}

std::shared_ptr<AudioLayoutProcessorNode> AudioLayoutProcessorNode::Clone() {
  auto c = std::make_shared<AudioLayoutProcessorNode>(GetSourceId());
  c->SetSource(GetSource());
  c->tempo = tempo;
  c->volume = volume;
  c->denoise_weight = denoise_weight;
  c->voice_effect = voice_effect;
  c->fade_in = fade_in;
  c->fade_out = fade_out;
  c->far_end = far_end;
  return c;
}

bool AudioLayoutProcessorNode::Equals(const AudioLayoutProcessorNode& o) const {
  if (GetSourceId() != o.GetSourceId()) return false;
  if (!Near(tempo, o.tempo) || !Near(volume, o.volume)) return false;
  if (denoise_weight.has_value() != o.denoise_weight.has_value()) return false;
  if (denoise_weight && !Near(*denoise_weight, *o.denoise_weight)) return false;
  return voice_effect == o.voice_effect && fade_in == o.fade_in && fade_out == o.fade_out && far_end == o.far_end;
}

bool AudioLayoutSourceLink::Match(const std::shared_ptr<GraphVertex>& target) {
  if (!target || target->GetKind() != kVertexSource) return false;
  auto* node = VertexCast<AudioLayoutSourceNode>(target);
  return node && node->GetSourceId() == GetSourceId();
}

namespace {
std::shared_ptr<GraphVertex> FindSpeaker(const std::shared_ptr<GraphVertex>& from) {
  for (const auto& out : from->GetOutputs()) {
    if (out->GetKind() == kVertexSpeaker) return out;
    if (auto found = FindSpeaker(out)) return found;
  }
  return nullptr;
}
}  // namespace

void AudioLayoutSourceLink::Bind(const std::shared_ptr<GraphVertex>& target) {
  if (!target) return;
  std::shared_ptr<GraphVertex> speaker = FindSpeaker(target);
  if (speaker && !speaker->GetInputs().empty()) {
    if (auto feeder = speaker->GetInputs().front().lock()) {
      LinkGraphVertex::Bind(feeder);
      return;
    }
  }
  LinkGraphVertex::Bind(target);
}

bool AudioLayoutOutputLink::Match(const std::shared_ptr<GraphVertex>& target) {
  return target && target->GetKind() == kVertexOutput;
}

// ---- Track ----

AudioLayoutTrack::AudioLayoutTrack(const std::shared_ptr<AudioSourceSettings>& settings, float rate)
    : rate_(rate), fixed_tempo_(settings->IsFixedTempo()) {
  input_ = std::make_shared<AudioLayoutSourceNode>(settings->GetSourceId());
  input_->SetSource(settings->GetAudioInput());
  Update(settings, true);
}

AudioLayoutTrack::~AudioLayoutTrack() = default;

float AudioLayoutTrack::BranchTempo(int branch) const {
  if (branch == 1) return fixed_tempo_ ? 1.0f : rate_;
  return fixed_tempo_ ? 1.0f / rate_ : 1.0f;
}

std::shared_ptr<AudioLayoutChanges> AudioLayoutTrack::Update(const std::shared_ptr<AudioSourceSettings>& settings,
                                                             bool force) {
  auto changes = std::make_shared<AudioLayoutChanges>();
  Unlink();
  const bool render = settings->NeedRender();
  const bool output = settings->NeedOutput();

  int32_t code = kLayoutNoChange;
  if (render) {
    if (!speaker_) {
      speaker_ = std::make_shared<AudioLayoutSpeakerNode>(settings->GetSourceId());
      code = kLayoutRebuild;
    }
    speaker_->SetSource(settings->GetAudioInput());
  } else if (speaker_) {
    speaker_.reset();
    code = kLayoutRebuild;
  }
  RecordLayoutChange(&changes, code, speaker_);

  code = kLayoutNoChange;
  if (output) {
    if (!output_link_) {
      output_link_ = std::make_shared<AudioLayoutOutputLink>();
      code = kLayoutRebuild;
    }
  } else if (output_link_) {
    output_link_.reset();
    code = kLayoutRebuild;
  }
  RecordLayoutChange(&changes, code, output_link_);

  // Without an output branch the render branch is the only consumer of the change bits; left
  // set, they would report its processor changed on every later update.
  const bool render_consumes = !output;
  const bool separate = !(render && output) || (rate_ == 1.0f && !settings->GetEchoFarEnd()) || render_ != output_;
  if (separate) {
    code = ConfigureProcessor(&render_, 0, settings, render_consumes, force);
    RecordLayoutChange(&changes, code, render_);
    code = ConfigureProcessor(&output_, 1, settings, true, force);
    RecordLayoutChange(&changes, code, output_);
  } else {
    // One node served both branches and must now split.
    output_.reset();
    render_.reset();
    ConfigureProcessor(&render_, 0, settings, false, true);
    ConfigureProcessor(&output_, 1, settings, true, true);
    changes->SetRebuild();
  }
  Relink();
  return changes;
}

int32_t AudioLayoutTrack::ConfigureProcessor(std::shared_ptr<AudioLayoutProcessorNode>* slot, int branch,
                                             const std::shared_ptr<AudioSourceSettings>& settings, bool consume,
                                             bool force) {
  const bool needed = branch == 0 ? settings->NeedRender() : settings->NeedOutput();
  if (!needed) {
    if (*slot) {
      slot->reset();
      return kLayoutRebuild;
    }
    return kLayoutNoChange;
  }
  int32_t code = kLayoutNoChange;
  if (!*slot) {
    *slot = std::make_shared<AudioLayoutProcessorNode>(settings->GetSourceId());
    code = kLayoutRebuild;
    // A new node takes every setting: one made later than the change would otherwise keep the
    // defaults of the options whose bits were already taken.
    force = true;
  }
  AudioLayoutProcessorNode* node = slot->get();
  node->SetSource(settings->GetAudioInput());
  node->tempo = BranchTempo(branch);

  auto take = [&](uint64_t bit, auto&& copy) {
    if (!force && !settings->IsChanged(bit)) return;
    copy();
    if (consume) settings->SetChanged(bit, false);
    if (code != kLayoutRebuild) code = kLayoutOptionsChanged;
  };
  take(kAudioChangeVolume, [&] { node->volume = settings->GetVolume(); });
  take(kAudioChangeDenoise, [&] { node->denoise_weight = settings->GetDenoiseWeight(); });
  take(kAudioChangeFadeIn, [&] { node->fade_in = settings->GetFadeIn(); });
  take(kAudioChangeFadeOut, [&] { node->fade_out = settings->GetFadeOut(); });
  take(kAudioChangeEffect, [&] { node->voice_effect = settings->GetEffect(); });
  if (branch == 0) return code;

  if (force || settings->IsChanged(kAudioChangeEchoFarEnd)) {
    node->far_end = settings->GetEchoFarEnd();
    if (consume) settings->SetChanged(kAudioChangeEchoFarEnd, false);
    code = kLayoutRebuild;
  }
  if (node->far_end) {
    (*slot)->AddInput(std::make_shared<AudioLayoutSourceLink>(*node->far_end));
  }
  return code;
}

void AudioLayoutTrack::Relink() {
  if (render_ && output_ && render_ != output_ && render_->Equals(*output_)) render_ = output_;
  if (speaker_) {
    if (render_) {
      input_->AddOutput(render_);
      render_->AddOutput(speaker_);
    } else {
      input_->AddOutput(speaker_);
    }
  }
  if (output_link_) {
    if (output_) {
      input_->AddOutput(output_);
      output_->AddOutput(output_link_);
    } else {
      input_->AddOutput(output_link_);
    }
  }
}

void AudioLayoutTrack::Unlink() {
  input_->DisconnectAll();
  if (speaker_) speaker_->DisconnectAll();
  if (render_) render_->DisconnectAll();
  if (output_) output_->DisconnectAll();
  if (output_link_) output_link_ = std::make_shared<AudioLayoutOutputLink>();
}

std::shared_ptr<AudioLayoutChanges> AudioLayoutTrack::ReRate(float rate) {
  auto changes = std::make_shared<AudioLayoutChanges>();
  if (Near(rate, rate_)) return changes;
  const float old = rate_;
  rate_ = rate;
  if ((old == 1.0f) != (rate == 1.0f)) {
    Unlink();
    if (output_) {
      output_ = output_->Clone();
      output_->tempo = BranchTempo(1);
    }
    if (render_) {
      render_ = render_->Clone();
      render_->tempo = BranchTempo(0);
    }
    changes->SetRebuild();
    Relink();
    return changes;
  }
  if (output_) {
    output_->tempo = BranchTempo(1);
    changes->AddChanged(output_);
  }
  if (render_) {
    render_->tempo = BranchTempo(0);
    changes->AddChanged(render_);
  }
  return changes;
}

// ---- Process options ----

std::vector<AudioProcessOption> MakeProcessOptions(const AudioLayoutProcessorNode& node) {
  std::vector<AudioProcessOption> list;
  auto entry = [&](int32_t type, float param) -> AudioProcessOption& {
    AudioProcessOption o;
    o.mId = static_cast<int32_t>(node.GetSourceId());
    o.mType = type;
    o.mStartTime = 0;
    o.mEndTime = kOptionEndUs;
    o.mParam = param;
    list.push_back(std::move(o));
    return list.back();
  };
  entry(kOptionTempo, node.tempo);
  entry(kOptionStreamVolume, static_cast<float>(ceil(static_cast<double>(node.volume) * 10.0)));
  if (node.denoise_weight) entry(kOptionNoiseSuppression, *node.denoise_weight);
  if (node.voice_effect) {
    const int32_t id = node.voice_effect->id;
    const float p = node.voice_effect->value;
    entry(EffectType(id), id == 2 ? -p : p);
  }
  if (node.fade_in) {
    AudioProcessOption& o = entry(kOptionFadeIn, 0);
    o.param = std::make_shared<AudioFadeParam>(node.fade_in->duration, static_cast<int32_t>(node.GetSourceId()),
                                               node.fade_in->type);
  }
  if (node.far_end) {
    AudioProcessOption& o = entry(kOptionAecFarEnd, 0);
    o.param = std::make_shared<AudioAecFarParam>(static_cast<int32_t>(*node.far_end), 0);
  }
  return list;
}
