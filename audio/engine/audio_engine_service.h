// The plugin that carries a recording's audio from the media source service to the preview
// speakers and the audio encoder. The recorder builds its graph from the audio layout (Init),
// makes and starts the plugins (Setup, also on play), re-applies changed options (Update) and
// drops a graph never set up (Remove), each a synchronous call on the plugin thread. Audio
// frame requests arrive as data and are routed by source id. Plugin thread only, but for the
// synchronous calls.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "audio/engine/audio_service_node.h"
#include "framework/core/tarzo_media_base_plugin.h"

class AudioFrameReq;
class AudioLayoutSourceNode;

constexpr int32_t kAudioEngineServiceType = 18;

class AudioEngineService : public MediaBasePlugin {
 public:
  AudioEngineService(MicroCoreHandler* micro_core, int32_t id, void* context);
  ~AudioEngineService() override;

  static int64_t TypeId();
  TarzoPlugin* QueryInterface(int64_t class_id) override;

  // Synchronous calls.
  // 0, or -4 on a graph already built or running (and -3 when no input reaches the output).
  int32_t Init(const std::vector<std::shared_ptr<AudioLayoutSourceNode>>& inputs,
               const std::shared_ptr<GraphVertex>& output);
  // 0, the failing node's code (the graph torn down), or -3 without a built graph.
  int32_t Setup();
  // 0, -2 for a node unknown to the graph, -1 when a node refused.
  int32_t Update(const std::vector<std::shared_ptr<GraphVertex>>& changed);
  // 0, or -4 while running.
  int32_t Remove();

  // Plugin thread: 0, -2 for an unknown source, -10000002 when a branch could not take it.
  int32_t AddAudioFrame(const std::shared_ptr<AudioFrameReq>& req);

  int32_t OnPlay() override;
  int32_t OnPause() override;
  int32_t OnStop() override;
  int32_t OnUnprepare() override;

  // What tests look at, on the plugin thread.
  bool set_up() const { return set_up_; }
  const AudioServiceNodeMap& node_map() const { return node_map_; }
  const std::shared_ptr<AudioServiceOutputNode>& output_node() const { return output_node_; }
  const std::map<int64_t, std::shared_ptr<AudioServiceSourceNode>>& source_map() const { return source_map_; }

 private:
  int32_t DoInit(const std::vector<std::shared_ptr<AudioLayoutSourceNode>>& inputs,
                 const std::shared_ptr<GraphVertex>& output);
  int32_t DoSetup();
  int32_t DoUpdate(const std::vector<std::shared_ptr<GraphVertex>>& changed);
  int32_t DoRemove();
  void Teardown();
  void Clear();

  bool set_up_ = false;
  AudioServiceNodeMap node_map_;
  std::shared_ptr<AudioServiceOutputNode> output_node_;
  std::map<int64_t, std::shared_ptr<AudioServiceSourceNode>> source_map_;
};
