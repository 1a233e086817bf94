// Directed graph vertices shared by the audio layout model and the audio engine's graph. An edge
// is always recorded on both ends; inputs are held weakly and outputs strongly, so the upstream
// end keeps a chain alive and a downstream vertex never keeps its upstream one.
// Not thread-safe: one thread builds and changes a graph at a time.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

class AudioInput;
class LinkGraphVertex;

enum GraphVertexKind : int32_t {
  kVertexSource = 1,
  kVertexProcessor = 2,
  kVertexSpeaker = 3,
  kVertexOutput = 4,
};

class GraphVertex : public std::enable_shared_from_this<GraphVertex> {
 public:
  using InputList = std::vector<std::weak_ptr<GraphVertex>>;
  using OutputList = std::vector<std::shared_ptr<GraphVertex>>;
  using LinkList = std::vector<std::shared_ptr<LinkGraphVertex>>;

  GraphVertex() = default;
  GraphVertex(const GraphVertex&) = delete;
  GraphVertex& operator=(const GraphVertex&) = delete;

  // The part of this object of the asked class, or null.
  virtual void* Cast(int64_t type_id);
  virtual ~GraphVertex();
  virtual bool IsLink() const = 0;
  virtual int32_t GetKind() const = 0;
  virtual uint64_t getNodeId() const { return node_id_; }
  static int64_t TypeId();

  void setNodeId(uint64_t id) { node_id_ = id; }

  // The vertex must be owned by a shared pointer; each answers whether an edge was recorded
  // (or removed).
  bool AddInput(const std::shared_ptr<GraphVertex>& other);
  bool AddOutput(const std::shared_ptr<GraphVertex>& other);
  bool RemoveInput(const std::shared_ptr<GraphVertex>& other);
  bool RemoveOutput(const std::shared_ptr<GraphVertex>& other);
  // Removes every edge of this vertex; link vertices keep their own lists.
  void DisconnectAll();
  // Binds every link below start (along outputs) that matches target; whether any was bound.
  static bool BindLinks(const std::shared_ptr<GraphVertex>& start, const std::shared_ptr<GraphVertex>& target);

  const InputList& GetInputs() const { return inputs_; }
  // A link's outputs are those still alive.
  OutputList GetOutputs() const;
  const LinkList& GetLinks() const { return links_; }

 private:
  bool Connect(const std::shared_ptr<GraphVertex>& other, bool as_input);
  bool Disconnect(const std::shared_ptr<GraphVertex>& other, bool as_input);

  uint64_t node_id_ = 0;
  InputList inputs_;
  OutputList outputs_;
  // A link holds its downstream vertices weakly: the vertex it feeds holds the link, and two
  // vertices holding each other would never be freed.
  InputList link_outputs_;
  LinkList links_;
};

class TypedGraphVertex : public GraphVertex {
 public:
  explicit TypedGraphVertex(int32_t kind) : kind_(kind) {}
  void* Cast(int64_t type_id) override;
  bool IsLink() const override { return false; }
  int32_t GetKind() const override { return kind_; }
  static int64_t TypeId();

 private:
  const int32_t kind_;
};

// Stands for another vertex that is found and bound later; reports the target's kind and id.
class LinkGraphVertex : public GraphVertex {
 public:
  void* Cast(int64_t type_id) override;
  bool IsLink() const override { return true; }
  // The target's kind while it lives, else 0.
  int32_t GetKind() const override;
  // The target's id while it lives, else the link's own.
  uint64_t getNodeId() const override;
  virtual bool Match(const std::shared_ptr<GraphVertex>& target) = 0;
  // Connects the link's live inputs and its outputs to target.
  virtual void Bind(const std::shared_ptr<GraphVertex>& target);
  static int64_t TypeId();

  std::shared_ptr<GraphVertex> GetTarget() const { return target_.lock(); }

 private:
  std::weak_ptr<GraphVertex> target_;
};

// The source id and audio input of a node that belongs to one record source.
class NodeSourceInfo {
 public:
  explicit NodeSourceInfo(int64_t source_id) : source_id_(source_id) {}
  virtual void* Cast(int64_t type_id);
  virtual ~NodeSourceInfo();
  static int64_t TypeId();

  int64_t GetSourceId() const { return source_id_; }
  std::shared_ptr<AudioInput>& GetSource() { return source_; }
  void SetSource(const std::shared_ptr<AudioInput>& source) { source_ = source; }

 private:
  const int64_t source_id_;
  std::shared_ptr<AudioInput> source_;
};

// The part of v of class T, or null.
template <typename T, typename V>
T* VertexCast(V* v) {
  return v ? static_cast<T*>(v->Cast(T::TypeId())) : nullptr;
}
template <typename T, typename V>
T* VertexCast(const std::shared_ptr<V>& v) {
  return VertexCast<T>(v.get());
}
// The same object as a shared T, or empty.
template <typename T>
std::shared_ptr<T> VertexPtrCast(const std::shared_ptr<GraphVertex>& v) {
  T* part = VertexCast<T>(v.get());
  return part ? std::shared_ptr<T>(v, part) : nullptr;
}
