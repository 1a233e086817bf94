/*
 * Runs the node tree: an update pass, then a render pass that prepares, draws and descends with
 * the accumulated matrix. Node puts its bound inputs before both, rendering each source into its
 * own target so that the node can sample it. Those targets take their textures from the device's
 * pool and give them back when an input is released, rebound to another index or cleared. Child
 * and source pointers are not owned, so the nodes must outlive the trees that refer to them.
 */
#include "render/core/render_object.h"

#include <algorithm>

#include "framework/core/class_id.h"

RenderObject::RenderObject(int32_t id) : id_(id) {}

RenderObject::~RenderObject() {
  component_.reset();
  // Empties the list only; the children themselves belong to others.
  children_.clear();
}

// The id is drawn on the first call and then fixed for the life of the process. Its value depends
// on which class asks first, so it must not be stored or compared between runs.
int64_t RenderObject::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

RenderObject* RenderObject::IsKindOf(int64_t type_id) { return type_id == ClassTypeId() ? this : nullptr; }

RenderContext* RenderObject::Context() {
  // The first lookup is kept, so it matters which thread makes it when no context was set before.
  if (!render_context_) render_context_ = RenderContext::GetCurrent();
  return render_context_;
}

void RenderObject::UpdateTree(int64_t pts) {
  Update(pts);
  // Walks the list itself, not a copy, so no update below may add or remove children of this
  // object.
  for (RenderObject* child : children_) child->UpdateTree(pts);
}

void RenderObject::Render(const Mat4& parent) {
  // A Prepare that fails leaves the flags alone and is tried again at the next render. On success
  // the starting flags 1 | 4 = 5 become 4 | 2 = 6, and a draw then adds 8.
  if (HasFlag(kFlagNeedsPrepare) && Prepare()) flags_ = (flags_ & ~(kFlagNeedsPrepare | kFlagPrepared)) | kFlagPrepared;
  Mat4 world = parent * transform_.GetMatrix();
  if (HasFlag(kFlagPrepared) && Draw(world)) {
    SetFlag(kFlagDrawn);
  } else {
    ClearFlag(kFlagDrawn);
  }
  // A copy: a child may change the list while it renders.
  std::vector<RenderObject*> children = children_;
  // Children render even if this object was not prepared or did not draw.
  for (RenderObject* child : children) child->Render(world);
}

// Duplicates are not filtered: a child added twice is updated and rendered twice. Later children
// draw over earlier ones.
void RenderObject::AddChild(RenderObject* child) {
  if (!child) return;
  child->parent_ = this;
  children_.push_back(child);
}

void RenderObject::RemoveChild(RenderObject* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  children_.erase(it);
  child->parent_ = nullptr;
}

bool RenderObject::Draw(const Mat4& world) {
  if (component_) component_->Draw(world);
  // True even without a component, so a prepared plain object still counts as drawn.
  return true;
}

// The target takes no part in the order, so replacing a texture can't disturb the map. Two sources
// with equal ids are told apart by address; std::less gives a total order even for unrelated
// pointers.
bool Node::InputOrder::operator()(const InputKey& a, const InputKey& b) const {
  int32_t ia = a.source ? a.source->GetId() : 0;
  int32_t ib = b.source ? b.source->GetId() : 0;
  if (ia != ib) return ia < ib;
  return std::less<Node*>()(a.source, b.source);
}

Node::Node(int32_t id) : RenderObject(id) {}

Node::~Node() { ClearInputs(); }

int64_t Node::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

RenderObject* Node::IsKindOf(int64_t type_id) {
  return type_id == ClassTypeId() ? this : RenderObject::IsKindOf(type_id);
}

void Node::SetTimeRange(int64_t start, int64_t duration) {
  start_ = start;
  duration_ = duration;
}

bool Node::IsActiveAt(int64_t pts) {
  if (!HasFlag(kFlagTimeRange)) return false;
  // The end is excluded: start 1000 with duration 1000 covers 1000 to 1999. Without kFlagTimeRange
  // the node is active at no time.
  return start_ <= pts && pts < start_ + duration_;
}

void Node::ClearChildren() {
  children_.clear();
  ClearInputs();
}

// Scans by source pointer, so a caller needs no target and the source itself isn't read.
Node::InputMap::iterator Node::FindEntry(Node* source) {
  for (auto it = inputs_.begin(); it != inputs_.end(); ++it)
    if (it->first.source == source) return it;
  return inputs_.end();
}

// The texture goes to the pool before the target lets go of it. The target object stays usable,
// and RenderInputs gives it a texture again when it is next needed.
void Node::ReturnTexture(const RefPtr<RenderTarget>& target) {
  if (!target) return;
  RefPtr<RHITexture> texture = target->GetColorTexture();
  if (!texture) return;
  RenderContext* context = Context();
  if (context && context->GetDevice()) context->GetDevice()->RecycleTexture(texture);
  target->SetColorTexture(nullptr);
}

void Node::BindInput(Node* source, uint8_t index) {
  if (!source) return;
  auto it = FindEntry(source);
  if (it != inputs_.end() && it->second == index) return;
  // Changes the target but not the map, so the iterator found above is still valid.
  ReleaseInput(source);
  // An existing entry keeps its target and only takes the new index; a target made for it
  // would be dropped at once, with a pooled texture.
  if (it != inputs_.end()) {
    it->second = index;
    return;
  }
  RenderContext* context = Context();
  RefPtr<RenderTarget> target;
  // Without a device the entry gets a null target, and RenderInputs passes over it.
  if (context && context->GetDevice()) {
    target = context->GetDevice()->CreateRenderTarget(static_cast<int32_t>(context->GetWidth()),
                                                       static_cast<int32_t>(context->GetHeight()), 3);
    // Tracked so that a change of the viewport size resizes this target too.
    context->TrackObject(target);
  }
  inputs_.emplace(InputKey{target, source}, index);
}

void Node::BindInputTexture(Node* source, const RefPtr<RenderTarget>& target, uint8_t index) {
  if (!source) return;
  auto it = FindEntry(source);
  if (it != inputs_.end() && it->first.target.Get() == target.Get() && it->second == index) return;
  ReleaseInput(source);
  if (it != inputs_.end()) {
    it->second = index;
    return;
  }
  inputs_.emplace(InputKey{target, source}, index);
}

bool Node::FindInput(Node* source, const RenderTarget* target, uint8_t index) const {
  for (const auto& entry : inputs_) {
    if (entry.first.source != source) continue;
    // A null target means any target. A source has at most one entry, so the first match settles
    // the answer.
    if (target && target != entry.first.target.Get()) return false;
    return entry.second == index;
  }
  return false;
}

void Node::ReleaseInput(Node* source) {
  for (const auto& entry : inputs_)
    if (entry.first.source == source) ReturnTexture(entry.first.target);
}

void Node::ClearInputs() {
  for (const auto& entry : inputs_) ReturnTexture(entry.first.target);
  inputs_.clear();
}

void Node::UpdateTree(int64_t pts) {
  // Sources update before the node, so its own Update sees their state for this pts.
  for (const auto& entry : inputs_)
    if (entry.first.source) entry.first.source->UpdateTree(pts);
  RenderObject::UpdateTree(pts);
}

void Node::Render(const Mat4& parent) {
  // A disabled node skips its inputs and children as well, not just its own draw.
  if (!enabled_) return;
  RenderInputs();
  RenderObject::Render(parent);
}

void Node::RenderInputs() {
  for (const auto& entry : inputs_) {
    Node* source = entry.first.source;
    const RefPtr<RenderTarget>& target = entry.first.target;
    if (!source || !target) continue;
    int32_t w = target->GetWidth();
    int32_t h = target->GetHeight();
    if (target->GetColorTexture()) {
      target->Resize(w, h);
    } else {
      RenderContext* context = Context();
      if (!context || !context->GetDevice()) continue;
      // Depth 0, as the device's own targets make theirs: the pool keys by depth, and a texture
      // the input gave back must be found again.
      RefPtr<TextureDescriptor> d(new TextureDescriptor(3, static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0));
      target->SetColorTexture(context->GetDevice()->AcquireTexture(d, nullptr));
    }
    target->Begin();
    // Starts from the identity, so the input fills its target regardless of where the node using
    // it is placed.
    source->Render(Mat4());
    target->End();
  }
}
