/*
 * Builds, walks and takes apart a graph whose edges are stored at both of their ends. The public
 * add and remove calls pass a direction to Connect or Disconnect, which changes this vertex's list
 * first and then calls the far end with the direction reversed. That mirrored call comes back once
 * more, finds the work already done and stops. A link stands in the graph until BindLinks finds it
 * for a matching target and Bind gives its neighbours direct edges to that target.
 */
#include "audio/graph/graph_vertex.h"

#include "framework/core/class_id.h"
#include "record/source/source_input.h"

PXNE_DEFINE_TYPE_ID(GraphVertex)
PXNE_DEFINE_TYPE_ID(TypedGraphVertex)
PXNE_DEFINE_TYPE_ID(LinkGraphVertex)
PXNE_DEFINE_TYPE_ID(NodeSourceInfo)

void* GraphVertex::Cast(int64_t type_id) { return type_id == TypeId() ? this : nullptr; }

GraphVertex::~GraphVertex() {
  links_.clear();
  outputs_.clear();
  link_outputs_.clear();
  inputs_.clear();
}

GraphVertex::OutputList GraphVertex::GetOutputs() const {
  if (!IsLink()) return outputs_;
  OutputList live;
  for (const auto& out : link_outputs_) {
    if (auto v = out.lock()) live.push_back(std::move(v));
  }
  return live;
}

// A false answer means null or an edge already present; expired entries are skipped in that test.
// The entry must be stored before the far end is called, because the returning call relies on
// finding it to end the recursion.
bool GraphVertex::Connect(const std::shared_ptr<GraphVertex>& other, bool as_input) {
  if (!other) return false;
  std::shared_ptr<GraphVertex> self = shared_from_this();
  if (other->IsLink()) {
    for (const auto& l : links_) {
      if (l.get() == other.get()) return false;
    }
    // links_ keeps no direction, so a vertex can hold a given link once, as input or as output but
    // not both.
    links_.push_back(std::static_pointer_cast<LinkGraphVertex>(other));
    // The far end of an edge to a link is recorded as the opposite direction there.
    other->Connect(self, !as_input);
    return true;
  }
  if (as_input) {
    for (const auto& in : inputs_) {
      if (auto live = in.lock(); live && live.get() == other.get()) return false;
    }
    inputs_.push_back(other);
    other->Connect(self, false);
    return true;
  }
  if (IsLink()) {
    for (const auto& out : link_outputs_) {
      if (auto live = out.lock(); live && live.get() == other.get()) return false;
    }
    link_outputs_.push_back(other);
  } else {
    for (const auto& out : outputs_) {
      if (out.get() == other.get()) return false;
    }
    outputs_.push_back(other);
  }
  other->Connect(self, true);
  return true;
}

bool GraphVertex::Disconnect(const std::shared_ptr<GraphVertex>& other, bool as_input) {
  if (!other) return false;
  // Keep this vertex alive while the far end lets go of it.
  std::shared_ptr<GraphVertex> self = shared_from_this();
  bool removed = false;
  if (other->IsLink()) {
    for (auto it = links_.begin(); it != links_.end(); ++it) {
      if (it->get() == other.get()) {
        links_.erase(it);
        removed = true;
        break;
      }
    }
  } else if (as_input) {
    for (auto it = inputs_.begin(); it != inputs_.end(); ++it) {
      if (auto live = it->lock(); live && live.get() == other.get()) {
        inputs_.erase(it);
        removed = true;
        break;
      }
    }
  } else if (IsLink()) {
    for (auto it = link_outputs_.begin(); it != link_outputs_.end(); ++it) {
      if (auto live = it->lock(); live && live.get() == other.get()) {
        link_outputs_.erase(it);
        removed = true;
        break;
      }
    }
  } else {
    for (auto it = outputs_.begin(); it != outputs_.end(); ++it) {
      if (it->get() == other.get()) {
        outputs_.erase(it);
        removed = true;
        break;
      }
    }
  }
  if (!removed) return false;
  // The entry is gone by now, so when the far end calls back nothing is found and the exchange
  // ends.
  other->Disconnect(self, !as_input);
  return true;
}

bool GraphVertex::AddInput(const std::shared_ptr<GraphVertex>& other) { return Connect(other, true); }
bool GraphVertex::AddOutput(const std::shared_ptr<GraphVertex>& other) { return Connect(other, false); }
bool GraphVertex::RemoveInput(const std::shared_ptr<GraphVertex>& other) { return Disconnect(other, true); }
bool GraphVertex::RemoveOutput(const std::shared_ptr<GraphVertex>& other) { return Disconnect(other, false); }

void GraphVertex::DisconnectAll() {
  std::shared_ptr<GraphVertex> self = shared_from_this();
  while (!inputs_.empty()) {
    if (auto live = inputs_.front().lock()) {
      // Removal shortens the list itself; the erase covers an entry that RemoveInput did not find,
      // so the loop moves on in either case.
      if (!RemoveInput(live)) inputs_.erase(inputs_.begin());
    } else {
      inputs_.erase(inputs_.begin());
    }
  }
  while (!outputs_.empty()) {
    // A copy, because Disconnect erases the list entry and afterwards still uses the pointer it
    // was passed by reference.
    std::shared_ptr<GraphVertex> first = outputs_.front();
    if (!RemoveOutput(first)) outputs_.erase(outputs_.begin());
  }
  while (!link_outputs_.empty()) {
    auto live = link_outputs_.front().lock();
    if (!live || !RemoveOutput(live)) link_outputs_.erase(link_outputs_.begin());
  }
  links_.clear();
}

// Depth first: the links of start are tried, then each output is searched the same way. Visited
// vertices are not remembered, so the outputs must form no cycle; links reached by two paths are
// bound twice, and Connect refuses the repeated edges.
bool GraphVertex::BindLinks(const std::shared_ptr<GraphVertex>& start, const std::shared_ptr<GraphVertex>& target) {
  if (!start || !target) return false;
  bool bound = false;
  // Copies: binding adds edges to the lists being walked.
  const LinkList links = start->links_;
  for (const auto& link : links) {
    if (link->Match(target)) {
      link->Bind(target);
      bound = true;
    }
  }
  const OutputList outputs = start->GetOutputs();
  for (const auto& out : outputs) {
    if (BindLinks(out, target)) bound = true;
  }
  return bound;
}

// Each level returns this as its own class, which is what the static_cast from void* in VertexCast
// needs.
void* TypedGraphVertex::Cast(int64_t type_id) {
  return type_id == TypeId() ? this : GraphVertex::Cast(type_id);
}

void* LinkGraphVertex::Cast(int64_t type_id) {
  return type_id == TypeId() ? this : GraphVertex::Cast(type_id);
}

int32_t LinkGraphVertex::GetKind() const {
  auto t = target_.lock();
  return t ? t->GetKind() : 0;
}

uint64_t LinkGraphVertex::getNodeId() const {
  auto t = target_.lock();
  return t ? t->getNodeId() : GraphVertex::getNodeId();
}

void LinkGraphVertex::Bind(const std::shared_ptr<GraphVertex>& target) {
  if (!target) return;
  // A later Bind replaces the reported target, while edges given to an earlier target stay.
  target_ = target;
  const InputList inputs = GetInputs();
  for (const auto& in : inputs) {
    if (auto live = in.lock()) target->AddInput(live);
  }
  const OutputList outputs = GetOutputs();
  for (const auto& out : outputs) target->AddOutput(out);
}

void* NodeSourceInfo::Cast(int64_t type_id) { return type_id == TypeId() ? this : nullptr; }

NodeSourceInfo::~NodeSourceInfo() = default;
