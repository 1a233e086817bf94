// The engine's graph: one service node per layout node. A node owns the plugins that do its work
// (its self service: a process plugin for a processor, a render plugin for a speaker) and, when
// it follows a simple processor or mixes several inputs, a proxy process plugin. Engine plugin
// thread only.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "audio/graph/graph_vertex.h"
#include "audio/process/audio_process_option.h"
#include "framework/frame/track_def.h"

class AudioFrameReq;
class AudioLayoutSourceNode;
class MicroCoreHandler;
class TarzoPlugin;

class AudioServiceNode : public TypedGraphVertex {
 public:
  explicit AudioServiceNode(int32_t kind) : TypedGraphVertex(kind) {}
  void* Cast(int64_t type_id) override;
  ~AudioServiceNode() override;
  static int64_t TypeId();

  // Makes, configures and links this node's plugins and those below it; 0 or the first code.
  virtual int32_t Setup(MicroCoreHandler* core);
  virtual void Uninit();
  virtual void Start();
  virtual void Stop();
  virtual bool UpdateOptions(const std::shared_ptr<GraphVertex>&) { return false; }
  virtual int32_t SetupSelfService(MicroCoreHandler*) { return 0; }
  virtual void ReleaseSelfService();

  // Where frames for this node go: the proxy, else the self service, else the input plugin of
  // the only output.
  std::shared_ptr<TarzoPlugin> InputPlugin() const;

  bool needs_proxy() const { return needs_proxy_; }
  void set_needs_proxy(bool v) { needs_proxy_ = v; }
  const std::shared_ptr<TarzoPlugin>& proxy() const { return proxy_; }
  const std::shared_ptr<TarzoPlugin>& self_service() const { return self_service_; }

 protected:
  int32_t SetupProxy(MicroCoreHandler* core);
  void ReleaseProxy();
  // The live inputs, in order, as service nodes.
  std::vector<std::shared_ptr<AudioServiceNode>> LiveInputs() const;

  std::shared_ptr<TarzoPlugin> self_service_;
  bool needs_proxy_ = false;
  std::shared_ptr<TarzoPlugin> proxy_;
};

class AudioServiceSourceNode : public NodeSourceInfo, public AudioServiceNode {
 public:
  AudioServiceSourceNode(uint64_t node_id, int64_t source_id);
  void* Cast(int64_t type_id) override;
  static int64_t TypeId();

  // Hands the request to the input plugin of every output; 0 or -10000002 when any branch could
  // not take it.
  int32_t Dispatch(const std::shared_ptr<AudioFrameReq>& req);
};

class AudioServiceProcessorNode : public NodeSourceInfo, public AudioServiceNode {
 public:
  AudioServiceProcessorNode(uint64_t node_id, int64_t source_id);
  void* Cast(int64_t type_id) override;
  ~AudioServiceProcessorNode() override;
  static int64_t TypeId();

  bool UpdateOptions(const std::shared_ptr<GraphVertex>& layout_node) override;
  int32_t SetupSelfService(MicroCoreHandler* core) override;
  void ReleaseSelfService() override;

  // Option and volume lists from a layout node (empty when it is no processor).
  void SetOptionsFrom(const std::shared_ptr<GraphVertex>& layout_node);
  // One input and one output: processed by the proxy of the node that follows.
  bool simple() const { return simple_; }
  void set_simple(bool v) { simple_ = v; }
  const TrackDef& stream() const { return stream_; }
  const std::vector<AudioProcessOption>& options() const { return options_; }
  const std::vector<AudioProcessOption>& volume() const { return volume_; }

 private:
  bool simple_ = false;
  TrackDef stream_;
  std::vector<AudioProcessOption> options_;
  std::vector<AudioProcessOption> volume_;
};

class AudioServiceSpeakerNode : public NodeSourceInfo, public AudioServiceNode {
 public:
  AudioServiceSpeakerNode(uint64_t node_id, int64_t source_id);
  void* Cast(int64_t type_id) override;
  ~AudioServiceSpeakerNode() override;
  static int64_t TypeId();

  int32_t SetupSelfService(MicroCoreHandler* core) override;
  void ReleaseSelfService() override;
};

class AudioServiceOutputNode : public AudioServiceNode {
 public:
  explicit AudioServiceOutputNode(uint64_t node_id);
  void* Cast(int64_t type_id) override;
  static int64_t TypeId();

  // Links the plugin that emits the recording to each destination; 0 or the first failing code.
  int32_t LinkOutputs(MicroCoreHandler* core, const std::vector<std::shared_ptr<TarzoPlugin>>& destinations);
};

using AudioServiceNodeMap = std::map<uint64_t, std::shared_ptr<AudioServiceNode>>;

// One service node per layout node reachable from the inputs, keyed by node id, with the layout's
// output edges.
AudioServiceNodeMap BuildAudioServiceGraph(const std::vector<std::shared_ptr<AudioLayoutSourceNode>>& inputs);
