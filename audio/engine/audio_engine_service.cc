/*
 * Builds a graph of audio nodes from the recording's layout, runs it and feeds it frames. Init
 * fills the node map, the output node and a map from source id to source node; Setup or play then
 * prepares and starts the sources, and AddAudioFrame hands each request to the source its vid
 * names. Pause, stop and unprepare tear a running graph down and forget it, so Init has to come
 * again before the next Setup. The public calls wrap the Do methods in a synchronous task, while
 * the play and pause handlers, already on the plugin thread, call the inner methods directly.
 */
#include "audio/engine/audio_engine_service.h"

#include "base/log/zel_log.h"
#include "framework/core/class_id.h"
#include "framework/core/msg_handler_registry.h"
#include "record/source/audio_layout_track.h"
#include "record/source/media_source_msg.h"

namespace {

constexpr const char* kTag = "audio_engine_service";
constexpr const char* kFile = "audio_engine_service";
#define ENGINE_ERROR(...) ZelLogPrintf(kZelLogError, kZelLogModuleSdk, kFile, __LINE__, kTag, __VA_ARGS__)
#define ENGINE_WARN(...) ZelLogPrintf(kZelLogWarn, kZelLogModuleSdk, kFile, __LINE__, kTag, __VA_ARGS__)

constexpr int32_t kErrRefused = -4;
constexpr int32_t kErrNoGraph = -3;
constexpr int32_t kErrUnknown = -2;
constexpr int32_t kErrNodeRefused = -1;

using Registry = MsgHandlerRegistry<AudioEngineService>;

}  // namespace

PXNE_DEFINE_TYPE_ID(AudioEngineService)

AudioEngineService::AudioEngineService(MicroCoreHandler* micro_core, int32_t id, void* context)
    : MediaBasePlugin(micro_core, id, "audio_engine_service", "audio_engine_ser", context, kTaskQueueThreadFixed) {
  Registry::RegisterOnce([] {
    // The handler gets its plugin as p instead of capturing one. Data of another type returns
    // false and leaves result untouched.
    Registry::AddDataHandler([](AudioEngineService* p, const std::shared_ptr<PluginData>& data, int32_t* result) {
      auto req = CastTo<AudioFrameReq>(data);
      if (!req) return false;
      *result = p->AddAudioFrame(req);
      return true;
    });
  });
  SetObserver(std::make_shared<RegistryObserver<AudioEngineService>>());
}

AudioEngineService::~AudioEngineService() { Teardown(); }

TarzoPlugin* AudioEngineService::QueryInterface(int64_t class_id) {
  if (class_id == TypeId()) return this;
  return MediaBasePlugin::QueryInterface(class_id);
}

int32_t AudioEngineService::Init(const std::vector<std::shared_ptr<AudioLayoutSourceNode>>& inputs,
                                 const std::shared_ptr<GraphVertex>& output) {
  // Capturing by reference is sound only because the call waits for the task to finish.
  return ReceiveSyncTask([&] { return DoInit(inputs, output); });
}

int32_t AudioEngineService::Setup() {
  return ReceiveSyncTask([&] { return DoSetup(); });
}

int32_t AudioEngineService::Update(const std::vector<std::shared_ptr<GraphVertex>>& changed) {
  return ReceiveSyncTask([&] { return DoUpdate(changed); });
}

int32_t AudioEngineService::Remove() {
  return ReceiveSyncTask([&] { return DoRemove(); });
}

int32_t AudioEngineService::DoInit(const std::vector<std::shared_ptr<AudioLayoutSourceNode>>& inputs,
                                   const std::shared_ptr<GraphVertex>& output) {
  // A successful Init normally fills source_map_, so a non-empty map marks a graph built but not
  // yet set up.
  if (set_up_ || !source_map_.empty()) {
    ENGINE_ERROR("init failed, can not setup again!");
    return kErrRefused;
  }
  // Built in a local map: on failure the members stay empty and a later Init is still accepted.
  AudioServiceNodeMap map = BuildAudioServiceGraph(inputs);
  auto found = output ? map.find(output->getNodeId()) : map.end();
  std::shared_ptr<AudioServiceOutputNode> out =
      found == map.end() ? nullptr : VertexPtrCast<AudioServiceOutputNode>(found->second);
  if (!out) {
    // Without a road into the recording the encoder would never get a frame.
    ENGINE_ERROR("init failed, no source reaches the output node");
    return kErrNoGraph;
  }
  node_map_ = std::move(map);
  output_node_ = out;
  for (const auto& in : inputs) {
    if (!in) continue;
    auto it = node_map_.find(in->getNodeId());
    auto node = it == node_map_.end() ? nullptr : VertexPtrCast<AudioServiceSourceNode>(it->second);
    // Keyed by source id, not node id, because frames carry only the former. If two inputs share
    // an id, the later one replaces the earlier.
    if (node) source_map_[in->GetSourceId()] = node;
  }
  return 0;
}

int32_t AudioEngineService::DoSetup() {
  if (set_up_) return 0;
  if (!output_node_) {
    ENGINE_ERROR("SetupError! no graph, Init first");
    return kErrNoGraph;
  }
  // Set before any node is touched: Teardown returns at once while this is false, so a failure
  // halfway would otherwise leave the earlier nodes set up.
  set_up_ = true;
  MicroCoreHandler* core = GetMicroCore();
  int32_t ret = 0;
  for (const auto& [id, node] : source_map_) {
    ret = node->Setup(core);
    if (ret != 0) break;
  }
  // The output is linked only once every source is set up, and no source starts before that link
  // succeeds.
  if (ret == 0) ret = output_node_->LinkOutputs(core, GetOutputPlugins(kLinkAudio));
  if (ret != 0) {
    ENGINE_ERROR("SetupError!");
    // This also drops the graph, so a retry of Setup alone gets -3; Init must run first.
    Teardown();
    return ret;
  }
  for (const auto& [id, node] : source_map_) node->Start();
  return 0;
}

void AudioEngineService::Teardown() {
  // A graph built but never set up survives this, and so survives a pause; Remove is what drops
  // it.
  if (!set_up_) return;
  // All sources stop before the first is released, since their branches can meet in the same
  // output node. The maps are cleared last because both loops walk them.
  for (const auto& [id, node] : source_map_) node->Stop();
  for (const auto& [id, node] : source_map_) node->Uninit();
  Clear();
  set_up_ = false;
}

void AudioEngineService::Clear() {
  source_map_.clear();
  node_map_.clear();
  output_node_.reset();
}

// Stops at the first failure without undoing earlier nodes: for a known node, an unknown one and
// another known one, the first keeps its new options, the third is never reached and the result is
// -2.
int32_t AudioEngineService::DoUpdate(const std::vector<std::shared_ptr<GraphVertex>>& changed) {
  // On a graph not set up yet the nodes only take the new options; Setup hands them on.
  for (const auto& src : changed) {
    if (!src) continue;
    auto it = node_map_.find(src->getNodeId());
    if (it == node_map_.end()) {
      ENGINE_ERROR("update error can not found target node src->getNodeId():%lu ",
                   static_cast<unsigned long>(src->getNodeId()));  // NOLINT: the 64-bit type of "%lu"
      return kErrUnknown;
    }
    if (!it->second->UpdateOptions(src)) {
      ENGINE_WARN("update error src->getNodeId():%lu ", static_cast<unsigned long>(src->getNodeId()));  // NOLINT
      return kErrNodeRefused;
    }
  }
  return 0;
}

int32_t AudioEngineService::DoRemove() {
  // Only Teardown may drop a running graph, because Clear by itself neither stops nor
  // uninitialises the nodes.
  if (set_up_) {
    ENGINE_ERROR("can not remove after setup; wait for clear");
    return kErrRefused;
  }
  Clear();
  return 0;
}

int32_t AudioEngineService::AddAudioFrame(const std::shared_ptr<AudioFrameReq>& req) {
  const int64_t key = req->vid;
  auto it = source_map_.find(key);
  if (it == source_map_.end()) {
    ENGINE_WARN("AddAudioFrame but not found source req->vid:%d ", req->vid);
    return kErrUnknown;
  }
  return it->second->Dispatch(req);
}

int32_t AudioEngineService::OnPlay() {
  // A failed setup is logged but not returned: play goes on with the base class's result and no
  // graph. Callers that need the code call Setup first; DoSetup then returns 0 here without making
  // anything again.
  const int32_t ret = DoSetup();
  if (ret != 0) ENGINE_ERROR("AudioEngineService Setup error!! ret:%d ", ret);
  return MediaBasePlugin::OnPlay();
}

int32_t AudioEngineService::OnPause() {
  // The graph comes down before the base class handles the pause, so resuming takes a new Init,
  // not just another play.
  Teardown();
  return MediaBasePlugin::OnPause();
}

int32_t AudioEngineService::OnStop() {
  Teardown();
  return MediaBasePlugin::OnStop();
}

int32_t AudioEngineService::OnUnprepare() {
  Teardown();
  return MediaBasePlugin::OnUnprepare();
}
