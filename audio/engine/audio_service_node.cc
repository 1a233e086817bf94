/*
 * Builds a graph of service nodes that mirrors an audio layout graph and runs it through audio
 * process and render plugins. BuildAudioServiceGraph copies nodes and output edges and decides
 * which nodes need a proxy. Setup then walks down from a node, making its proxy and own plugin,
 * setting up each output and linking the plugins as it returns. Only after that can Dispatch find
 * an input plugin to send frames to, or LinkOutputs find a sink. Start, Stop and Uninit follow the
 * same output edges, so a node fed by several branches is visited once per branch.
 */
#include "audio/engine/audio_service_node.h"

#include <algorithm>

#include "audio/process/audio_process_plugin.h"
#include "audio/render/audio_render_plugin.h"
#include "base/log/zel_log.h"
#include "framework/core/class_id.h"
#include "framework/core/micro_core.h"
#include "framework/core/plugin_helper.h"
#include "framework/core/tarzo_media_base_plugin.h"
#include "record/source/audio_layout_track.h"
#include "record/source/media_source_msg.h"
#include "record/source/source_input.h"

namespace {

constexpr const char* kTag = "audio_engine_service_model";
constexpr const char* kFile = "audio_service_node";
#define NODE_ERROR(...) ZelLogPrintf(kZelLogError, kZelLogModuleSdk, kFile, __LINE__, kTag, __VA_ARGS__)
#define NODE_WARN(...) ZelLogPrintf(kZelLogWarn, kZelLogModuleSdk, kFile, __LINE__, kTag, __VA_ARGS__)

constexpr int64_t kStreamEndUs = TrackDef::kFullDayUs;

// A source's stream as it comes, for a whole day.
TrackDef WholeDayStream(int64_t source_id) {
  // The stream id is the source id narrowed to 32 bits. SetOutputVid gets the same narrowing in
  // the processor node, so the two stay equal for one source.
  const auto id = static_cast<int32_t>(source_id);
  TrackDef stream;
  stream.Init("nullptr", id, 0, kStreamEndUs, 0, kStreamEndUs, 0);
  stream.AddPart(TrackPartDef(id, TrackPartDef::kModeOffset, 0, kStreamEndUs, 0, kStreamEndUs, 1.0f));
  return stream;
}
// The render parameter record of a preview speaker: 16-bit frames of 441 samples at 44.1 kHz.
constexpr int32_t kRenderSampleFormat = 1;
// 441 samples at 44100 per second make a frame last 10 ms; changing one constant without the other
// changes that length.
constexpr int32_t kRenderFrameSamples = 441;
constexpr int32_t kRenderSampleRate = 44100;

// Returns 0 when the node is null, has no source attached or has a source that is not audio.
// SetupProxy raises that 0 to 1, while the processor and speaker nodes pass it on to their own
// plugins unchanged.
int32_t ChannelsOf(NodeSourceInfo* info) {
  if (!info || !info->GetSource()) return 0;
  auto* audio = static_cast<AudioSourceInfo*>(info->GetSource()->IsKindOf(AudioSourceInfo::TypeId()));
  return audio ? audio->GetChannels() : 0;
}

std::shared_ptr<TarzoPlugin> MakeProcessPlugin(MicroCoreHandler* core) {
  // The plugin makes its own media clock.
  auto plugin = std::make_shared<AudioProcessPlugin>(core);
  plugin->CommonInit();
  PluginHelper::Prepare(plugin, false);
  return plugin;
}

// Undoes MakeProcessPlugin in reverse order and clears the caller's pointer. A null pointer is a
// no-op, which lets Uninit reach the same node through several branches, and again from the
// destructor.
void ReleasePlugin(std::shared_ptr<TarzoPlugin>* plugin) {
  if (!*plugin) return;
  PluginHelper::Unprepare(*plugin, false);
  (*plugin)->CommonUninit();
  plugin->reset();
}

// A source that is a MediaBasePlugin makes the link itself, for audio only, and needs no core. The
// null check on the core therefore guards only the second route.
int32_t LinkPlugins(MicroCoreHandler* core, const std::shared_ptr<TarzoPlugin>& source,
                    const std::shared_ptr<TarzoPlugin>& destination) {
  if (std::shared_ptr<MediaBasePlugin> media = PluginPtrCast<MediaBasePlugin>(source)) {
    return media->Link(destination, MediaBasePlugin::kLinkAudio);
  }
  if (!core) return kFwErrNoTarget;
  return core->LinkSourceDest(source, destination, nullptr);
}

// Configures a plugin that MakeProcessPlugin has already prepared and stops at the first non-zero
// code. On failure the plugin is left partly configured; both callers respond by releasing it.
int32_t SetupProcessService(const std::shared_ptr<TarzoPlugin>& plugin, int32_t channels,
                            const std::vector<TrackDef>& streams, const std::vector<AudioProcessOption>& options) {
  auto target = PluginPtrCast<AudioProcessPlugin>(plugin);
  if (!target) return kFwErrInvalidArg;
  target->SetControlCmd({kCmdOutputChannels, channels});
  int32_t ret = target->Init(kAudioDeviceNone);
  if (ret != 0) {
    NODE_WARN("SetupProcessService Init Error target->GetOutputVid():%d ret:%d ", target->GetOutputVid(), ret);
    return ret;
  }
  ret = target->SetFileStreamList(streams);
  if (ret != 0) {
    NODE_WARN("SetupProcessService SetFileStreamList Error target->GetOutputVid():%d ret:%d ", target->GetOutputVid(),
              ret);
    return ret;
  }
  target->SetAudioOptionList(options);
  ret = target->SetQueryFrameMode(0);
  if (ret != 0) {
    NODE_WARN("SetupProcessService SetQueryFrameMode Error target->GetOutputVid():%d ret:%d ", target->GetOutputVid(),
              ret);
    return ret;
  }
  return 0;
}

// What the inputs of a proxy contribute to its option list: a simple processor its whole list.
// Any other processor has its own plugin, which has already applied its whole list, volume
// included; its volume again here would count twice (a shared processor, or one paired with an
// echo-cancellation far end, came out twice as far down).
std::vector<AudioProcessOption> ProxyOptions(const std::vector<std::shared_ptr<AudioServiceNode>>& inputs) {
  std::vector<AudioProcessOption> options;
  for (const auto& in : inputs) {
    auto* p = VertexCast<AudioServiceProcessorNode>(in);
    if (!p || !p->simple()) continue;
    options.insert(options.end(), p->options().begin(), p->options().end());
  }
  return options;
}

}  // namespace

PXNE_DEFINE_TYPE_ID(AudioServiceNode)
PXNE_DEFINE_TYPE_ID(AudioServiceSourceNode)
PXNE_DEFINE_TYPE_ID(AudioServiceProcessorNode)
PXNE_DEFINE_TYPE_ID(AudioServiceSpeakerNode)
PXNE_DEFINE_TYPE_ID(AudioServiceOutputNode)

// ---- Base node ----

void* AudioServiceNode::Cast(int64_t type_id) {
  return type_id == TypeId() ? this : TypedGraphVertex::Cast(type_id);
}

// The derived part is already gone here, so the virtual ReleaseSelfService called by Uninit
// resolves to the base version. That is why the processor and speaker destructors call their own
// override first. Uninit also descends to the outputs, so destroying one node releases the plugins
// of the nodes below it.
AudioServiceNode::~AudioServiceNode() {
  Uninit();
  proxy_.reset();
  self_service_.reset();
}

std::vector<std::shared_ptr<AudioServiceNode>> AudioServiceNode::LiveInputs() const {
  std::vector<std::shared_ptr<AudioServiceNode>> list;
  for (const auto& weak : GetInputs()) {
    if (auto node = VertexPtrCast<AudioServiceNode>(weak.lock())) list.push_back(node);
  }
  return list;
}

// For a processor P feeding a simple processor S feeding a speaker K, S has neither plugin, so
// asking S yields K's proxy and P is linked straight to it. With no output, or with several, there
// is no single plugin to name and the result is null.
std::shared_ptr<TarzoPlugin> AudioServiceNode::InputPlugin() const {
  if (proxy_) return proxy_;
  if (self_service_) return self_service_;
  const OutputList outputs = GetOutputs();
  if (outputs.size() != 1) return nullptr;
  auto* next = VertexCast<AudioServiceNode>(outputs.front());
  return next ? next->InputPlugin() : nullptr;
}

// Makes the process plugin that stands in front of this node, once. Its streams come from the
// processor inputs alone, and its options from the simple ones among them, since those have no
// plugin of their own to apply them. A later call returns 0 and keeps the existing proxy.
int32_t AudioServiceNode::SetupProxy(MicroCoreHandler* core) {
  if (!needs_proxy_ || proxy_) return 0;
  proxy_ = MakeProcessPlugin(core);
  const std::vector<std::shared_ptr<AudioServiceNode>> inputs = LiveInputs();
  int32_t channels = 0;
  std::vector<TrackDef> streams;
  for (const auto& in : inputs) {
    channels = std::max(channels, ChannelsOf(VertexCast<NodeSourceInfo>(in)));
    if (auto* p = VertexCast<AudioServiceProcessorNode>(in)) streams.push_back(p->stream());
  }
  // Keeps the widest input but limits the result to mono or stereo: inputs of 1 and 6 channels
  // give 2, and inputs with no known count give 1.
  channels = std::min(std::max(channels, 1), 2);
  const int32_t ret = SetupProcessService(proxy_, channels, streams, ProxyOptions(inputs));
  if (ret != 0) {
    NODE_ERROR("AudioServiceNode setup proxy process fail ret:%d ", ret);
    ReleasePlugin(&proxy_);
  }
  return ret;
}

// UnInit has to run while the plugin is still held, before ReleasePlugin drops the pointer.
void AudioServiceNode::ReleaseProxy() {
  if (!proxy_) return;
  if (proxy_->short_name() == "audio_process_p") {
    if (auto p = PluginPtrCast<AudioProcessPlugin>(proxy_)) p->UnInit();
  }
  ReleasePlugin(&proxy_);
}

int32_t AudioServiceNode::Setup(MicroCoreHandler* core) {
  // A node below several branches gets its own plugin once. The later branches return here with 0,
  // and their callers still link to it.
  if (self_service_) return 0;
  int32_t ret = SetupProxy(core);
  if (ret != 0) {
    NODE_ERROR("AudioServiceNode setup proxyProcess error ret:%d ", ret);
    return ret;
  }
  // The sink is the last plugin of this node: its own if it has one, otherwise the proxy. A simple
  // processor without a proxy has none, so no link is made from it; the node above links past it
  // through InputPlugin.
  std::shared_ptr<TarzoPlugin> sink = proxy_;
  ret = SetupSelfService(core);
  if (ret != 0) {
    NODE_ERROR("AudioServiceNode setup self service error ret:%d ", ret);
    Uninit();
    return ret;
  }
  if (self_service_) {
    if (proxy_) {
      ret = LinkPlugins(core, proxy_, self_service_);
      if (ret != 0) {
        NODE_ERROR("AudioServiceNode set add plugin sink error ret:%d ", ret);
        Uninit();
        return ret;
      }
    }
    sink = self_service_;
  }
  for (const auto& out : GetOutputs()) {
    auto* node = VertexCast<AudioServiceNode>(out);
    if (!node) continue;
    // The output must be set up before InputPlugin is asked, because its proxy or own plugin is
    // created in that call. Asked earlier, it would return null and the link would be skipped.
    ret = node->Setup(core);
    if (ret != 0) {
      NODE_ERROR("AudioServiceNode setup output node error ret:%d ", ret);
      Uninit();
      return ret;
    }
    std::shared_ptr<TarzoPlugin> next = node->InputPlugin();
    if (sink && next) {
      ret = LinkPlugins(core, sink, next);
      if (ret != 0) {
        NODE_ERROR("AudioServiceNode setup link output error ret:%d ", ret);
        Uninit();
        return ret;
      }
    }
  }
  return 0;
}

void AudioServiceNode::Start() {
  PluginHelper::Play(proxy_, true);
  PluginHelper::Play(self_service_, true);
  for (const auto& out : GetOutputs()) {
    if (auto* node = VertexCast<AudioServiceNode>(out)) node->Start();
  }
}

void AudioServiceNode::Stop() {
  PluginHelper::Pause(proxy_, false);
  PluginHelper::Pause(self_service_, false);
  for (const auto& out : GetOutputs()) {
    if (auto* node = VertexCast<AudioServiceNode>(out)) node->Stop();
  }
}

// Releases this node and then those below it, which also makes it the cleanup for a Setup that
// failed halfway. Plugins never made are null and are passed over.
void AudioServiceNode::Uninit() {
  ReleaseProxy();
  ReleaseSelfService();
  for (const auto& out : GetOutputs()) {
    if (auto* node = VertexCast<AudioServiceNode>(out)) node->Uninit();
  }
}

void AudioServiceNode::ReleaseSelfService() { ReleasePlugin(&self_service_); }

// ---- Source node ----

AudioServiceSourceNode::AudioServiceSourceNode(uint64_t node_id, int64_t source_id)
    : NodeSourceInfo(source_id), AudioServiceNode(kVertexSource) {
  setNodeId(node_id);
}

// The node has two bases at different addresses, and the result travels as a void pointer, which
// gets no adjustment when cast back. Each base must therefore answer for its own type.
void* AudioServiceSourceNode::Cast(int64_t type_id) {
  if (type_id == TypeId()) return this;
  if (void* p = NodeSourceInfo::Cast(type_id)) return p;
  return AudioServiceNode::Cast(type_id);
}

// A failing branch does not stop the loop, so the remaining outputs still receive the request. The
// same request object is shared by the branches. Before Setup there are no plugins, so each output
// counts as failed; a source without outputs returns 0.
int32_t AudioServiceSourceNode::Dispatch(const std::shared_ptr<AudioFrameReq>& req) {
  bool failed = false;
  for (const auto& out : GetOutputs()) {
    auto* node = VertexCast<AudioServiceNode>(out);
    std::shared_ptr<TarzoPlugin> plugin = node ? node->InputPlugin() : nullptr;
    if (!plugin || PluginHelper::SendData(plugin, req) != 0) failed = true;
  }
  return failed ? kFwErrDispatchFailed : 0;
}

// ---- Processor node ----

AudioServiceProcessorNode::AudioServiceProcessorNode(uint64_t node_id, int64_t source_id)
    : NodeSourceInfo(source_id), AudioServiceNode(kVertexProcessor) {
  setNodeId(node_id);
  stream_ = WholeDayStream(source_id);
}

AudioServiceProcessorNode::~AudioServiceProcessorNode() { ReleaseSelfService(); }

void* AudioServiceProcessorNode::Cast(int64_t type_id) {
  if (type_id == TypeId()) return this;
  if (void* p = NodeSourceInfo::Cast(type_id)) return p;
  return AudioServiceNode::Cast(type_id);
}

// Clears both lists first, so nothing from an earlier layout survives. The volume list gets at
// most one entry, the first volume option found; the full list keeps it too.
void AudioServiceProcessorNode::SetOptionsFrom(const std::shared_ptr<GraphVertex>& layout_node) {
  options_.clear();
  volume_.clear();
  auto* processor = VertexCast<AudioLayoutProcessorNode>(layout_node);
  if (!processor) return;
  options_ = MakeProcessOptions(*processor);
  for (const auto& o : options_) {
    if (o.mType == kOptionStreamVolume) {
      volume_.push_back(o);
      break;
    }
  }
}

// The new options are stored before any plugin is looked up, so a graph not yet set up picks them
// up later in Setup.
bool AudioServiceProcessorNode::UpdateOptions(const std::shared_ptr<GraphVertex>& layout_node) {
  SetOptionsFrom(layout_node);
  if (simple_) {
    const OutputList outputs = GetOutputs();
    auto* next = outputs.empty() ? nullptr : VertexCast<AudioServiceNode>(outputs.front());
    if (next && next->proxy()) {
      std::vector<std::shared_ptr<AudioServiceNode>> inputs;
      // LiveInputs is protected and cannot be called through a base class pointer, so its loop is
      // repeated here. The proxy is given the merged list of its simple inputs: if A and B are
      // simple and C is not, it gets A's options, then B's, and none of C's.
      for (const auto& weak : next->GetInputs()) {
        if (auto node = VertexPtrCast<AudioServiceNode>(weak.lock())) inputs.push_back(node);
      }
      if (auto p = PluginPtrCast<AudioProcessPlugin>(next->proxy())) p->SetAudioOptionList(ProxyOptions(inputs));
    }
    return true;
  }
  // A graph never set up has no plugin to take the options yet.
  if (auto p = PluginPtrCast<AudioProcessPlugin>(self_service_)) p->SetAudioOptionList(options_);
  return true;
}

// A simple processor returns 0 with no plugin made; its stream and options are read by the proxy
// of the next node instead.
int32_t AudioServiceProcessorNode::SetupSelfService(MicroCoreHandler* core) {
  if (simple_ || self_service_) return 0;
  self_service_ = MakeProcessPlugin(core);
  auto plugin = PluginPtrCast<AudioProcessPlugin>(self_service_);
  plugin->SetOutputVid(static_cast<int32_t>(GetSourceId()));
  std::vector<TrackDef> streams;
  for (const auto& in : LiveInputs()) {
    if (auto* p = VertexCast<AudioServiceProcessorNode>(in)) {
      streams.push_back(p->stream());
    } else if (auto* s = VertexCast<AudioServiceSourceNode>(in); s && s->GetSourceId() != GetSourceId()) {
      // Another source fed in straight from its input, as an echo-cancellation far end that is
      // not played on the preview: without a stream of its own its frames would be dropped,
      // the pairing would find no far end and the near end would get no voice processing.
      streams.push_back(WholeDayStream(s->GetSourceId()));
    }
  }
  // The node's own stream goes last. With own source 7 and a source node 9 as a direct input, the
  // list is 9, 7. A direct source node with id 7 adds nothing, as this entry already covers it.
  streams.push_back(stream_);
  const int32_t ret = SetupProcessService(self_service_, ChannelsOf(this), streams, options_);
  if (ret != 0) {
    NODE_ERROR("AudioServiceProcessorNode setup self service error ret:%d ", ret);
    // The base version is named explicitly, so a plugin whose setup failed is released without the
    // UnInit step of the override.
    AudioServiceNode::ReleaseSelfService();
  }
  return ret;
}

void AudioServiceProcessorNode::ReleaseSelfService() {
  if (self_service_ && self_service_->short_name() == "audio_process_p") {
    if (auto p = PluginPtrCast<AudioProcessPlugin>(self_service_)) p->UnInit();
  }
  AudioServiceNode::ReleaseSelfService();
}

// ---- Speaker node ----

AudioServiceSpeakerNode::AudioServiceSpeakerNode(uint64_t node_id, int64_t source_id)
    : NodeSourceInfo(source_id), AudioServiceNode(kVertexSpeaker) {
  setNodeId(node_id);
}

AudioServiceSpeakerNode::~AudioServiceSpeakerNode() { ReleaseSelfService(); }

void* AudioServiceSpeakerNode::Cast(int64_t type_id) {
  if (type_id == TypeId()) return this;
  if (void* p = NodeSourceInfo::Cast(type_id)) return p;
  return AudioServiceNode::Cast(type_id);
}

int32_t AudioServiceSpeakerNode::SetupSelfService(MicroCoreHandler* core) {
  if (self_service_) return 0;
  auto render = std::make_shared<AudioRenderPlugin>(core);
  self_service_ = render;
  int32_t ret = render->CommonInit();
  if (ret != 0) {
    NODE_ERROR("AudioServiceSpeakerNode common init error ret:%d ", ret);
    // Prepare has not run at this point, so CommonUninit is called directly; ReleasePlugin would
    // add an Unprepare with no matching Prepare.
    render->CommonUninit();
    self_service_.reset();
    return ret;
  }
  AudioRenderParams params;
  params.sample_format = kRenderSampleFormat;
  params.frame_samples = kRenderFrameSamples;
  params.sample_rate = kRenderSampleRate;
  params.channels = ChannelsOf(this);
  ret = render->Init(params);
  if (ret != 0) {
    NODE_ERROR("AudioServiceSpeakerNode init error ret:%d ", ret);
    render->CommonUninit();
    self_service_.reset();
    return ret;
  }
  PluginHelper::Prepare(self_service_, false);
  // Rendering begins during Setup, while Start only sends Play. If it fails, the base release is
  // used, which skips StopRender for a render that did not start.
  ret = render->StartRender();
  if (ret != 0) AudioServiceNode::ReleaseSelfService();
  return ret;
}

void AudioServiceSpeakerNode::ReleaseSelfService() {
  if (self_service_ && self_service_->short_name() == "audio_render_p") {
    if (auto p = PluginPtrCast<AudioRenderPlugin>(self_service_)) p->StopRender();
  }
  AudioServiceNode::ReleaseSelfService();
}

// ---- Output node ----

AudioServiceOutputNode::AudioServiceOutputNode(uint64_t node_id) : AudioServiceNode(kVertexOutput) {
  setNodeId(node_id);
}

void* AudioServiceOutputNode::Cast(int64_t type_id) {
  return type_id == TypeId() ? this : AudioServiceNode::Cast(type_id);
}

// Call this after Setup, which makes the proxy. Without a proxy, only the first input is
// consulted. A missing sink fails at the first destination, but an empty destination list returns
// 0. Destinations linked before a failure stay linked.
int32_t AudioServiceOutputNode::LinkOutputs(MicroCoreHandler* core,
                                            const std::vector<std::shared_ptr<TarzoPlugin>>& destinations) {
  std::shared_ptr<TarzoPlugin> sink = proxy_;
  if (!sink) {
    for (const auto& weak : GetInputs()) {
      auto node = VertexPtrCast<AudioServiceNode>(weak.lock());
      if (node) sink = node->InputPlugin();
      break;
    }
  }
  for (const auto& destination : destinations) {
    const int32_t ret = sink ? LinkPlugins(core, sink, destination) : kFwErrInvalidArg;
    if (ret != 0) return ret;
  }
  return 0;
}

// ---- Builder ----

namespace {

// Builds depth first and returns null for a kind it does not know; the caller then drops that
// edge, and nodes reachable only through it are not built. The layout pointer must not be null.
std::shared_ptr<AudioServiceNode> BuildNode(const std::shared_ptr<GraphVertex>& layout, AudioServiceNodeMap* map) {
  const uint64_t id = layout->getNodeId();
  auto found = map->find(id);
  if (found != map->end()) return found->second;
  const int32_t kind = layout->GetKind();
  // Simplicity is judged on the layout's edges: one input and one output. A processor with two
  // inputs, or one feeding two nodes, gets its own plugin instead.
  const bool simple = kind == kVertexProcessor && layout->GetInputs().size() == 1 && layout->GetOutputs().size() == 1;
  auto* info = VertexCast<NodeSourceInfo>(layout);
  const int64_t source_id = info ? info->GetSourceId() : 0;
  std::shared_ptr<AudioServiceNode> node;
  switch (kind) {
    case kVertexSource:
      node = std::make_shared<AudioServiceSourceNode>(id, source_id);
      break;
    case kVertexProcessor: {
      auto p = std::make_shared<AudioServiceProcessorNode>(id, source_id);
      p->set_simple(simple);
      p->SetOptionsFrom(layout);
      node = p;
      break;
    }
    case kVertexSpeaker:
      node = std::make_shared<AudioServiceSpeakerNode>(id, source_id);
      break;
    case kVertexOutput:
      node = std::make_shared<AudioServiceOutputNode>(id);
      node->set_needs_proxy(layout->GetInputs().size() > 1);
      break;
    default:
      return nullptr;
  }
  if (info) {
    // ChannelsOf reads the channel count from this source during Setup. An output node carries no
    // source info and is skipped.
    if (auto* own = VertexCast<NodeSourceInfo>(node)) own->SetSource(info->GetSource());
  }
  (*map)[id] = node;
  // The node is already in the map before the descent, so a second path to it finds the existing
  // node, and a loop in the layout would end instead of recursing forever.
  for (const auto& out : layout->GetOutputs()) {
    std::shared_ptr<AudioServiceNode> built = BuildNode(out, map);
    if (!built) continue;
    // The flag is only ever raised here. The output node's own rule runs once, at creation, so it
    // cannot clear a flag raised by a simple input, whichever branch arrives first.
    if (simple) built->set_needs_proxy(true);
    node->AddOutput(built);
  }
  return node;
}

}  // namespace

// One map serves the whole loop, so nodes shared by several sources are joined rather than
// duplicated. Null inputs are skipped.
AudioServiceNodeMap BuildAudioServiceGraph(const std::vector<std::shared_ptr<AudioLayoutSourceNode>>& inputs) {
  AudioServiceNodeMap map;
  for (const auto& in : inputs) {
    if (in) BuildNode(in, &map);
  }
  return map;
}
