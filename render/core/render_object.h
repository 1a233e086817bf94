// The bases of every render node: RenderObject (flags, transform, ordered children, the
// prepare-draw-children pass) and Node (time range and input bindings: source nodes rendered
// into targets of their own before the node draws). Render thread only; nothing is locked.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "render/core/render_context.h"
#include "source/renderer/render_hardware_interface/geometry.h"

class FrameAnimation;
class RenderComponent;

// A render component draws with the world matrix of the object that holds it.
class RenderComponent : public RefObject {
 public:
  virtual void Draw(const Mat4& world) = 0;
};

// A type name and its standard string hash; compared by both.
struct NamedHash {
  std::string text;
  size_t hash = 0;
  NamedHash() = default;
  explicit NamedHash(const std::string& name) : text(name), hash(std::hash<std::string>()(name)) {}
  bool operator==(const NamedHash& o) const { return hash == o.hash && text == o.text; }
};

// Flag bits of RenderObject.
enum RenderObjectFlag : int32_t {
  kFlagNeedsPrepare = 1,
  kFlagPrepared = 2,
  kFlagTimeRange = 4,
  kFlagDrawn = 8,
  kFlagLayoutChanged = 16,
  kFlagSizeChanged = 32,
};

class RenderObject : public Object, public RenderContextHolder {
 public:
  explicit RenderObject(int32_t id);
  ~RenderObject() override;

  // Class ids come from the program-wide class counter.
  static int64_t ClassTypeId();
  virtual RenderObject* IsKindOf(int64_t type_id);
  virtual void UpdateTree(int64_t pts);
  virtual void Render(const Mat4& parent);
  virtual void AddChild(RenderObject* child);
  virtual void RemoveChild(RenderObject* child);
  virtual void AddAnimation(const std::shared_ptr<FrameAnimation>& animation) { (void)animation; }
  virtual void RemoveAnimation(const std::shared_ptr<FrameAnimation>& animation) { (void)animation; }
  virtual void ClearAnimations() {}
  virtual bool Prepare() { return true; }
  virtual void Update(int64_t pts) { (void)pts; }
  virtual bool Draw(const Mat4& world);

  int32_t GetId() const { return id_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool IsEnabled() const { return enabled_; }
  void SetFlags(int32_t flags) { flags_ = flags; }
  int32_t GetFlags() const { return flags_; }
  bool HasFlag(int32_t mask) const { return (flags_ & mask) != 0; }
  void SetFlag(int32_t mask) { flags_ |= mask; }
  void ClearFlag(int32_t mask) { flags_ &= ~mask; }
  void SetPosition(const Vec3& p) { transform_.SetPosition(p); }
  void SetScale(const Vec3& s) { transform_.SetScale(s); }
  void SetRotation(const Vec3& axis, float angle) { transform_.SetRotation(axis, angle); }
  Transform& GetTransform() { return transform_; }
  void SetName(const NamedHash& name) { name_ = name; }
  const NamedHash& GetNameRef() const { return name_; }
  RenderObject* GetFirstChild() const { return children_.empty() ? nullptr : children_.front(); }
  const std::vector<RenderObject*>& GetChildren() const { return children_; }
  RenderObject* GetParent() const { return parent_; }
  void ClearChildList() { children_.clear(); }
  void SetComponent(const RefPtr<RenderComponent>& component) { component_ = component; }

 protected:
  // The holder's context, else the calling thread's.
  RenderContext* Context();

  int32_t id_;
  RefPtr<RenderComponent> component_;
  int32_t flags_ = kFlagNeedsPrepare | kFlagTimeRange;
  Transform transform_;
  std::vector<RenderObject*> children_;  // not owning: the canvas keeps the nodes
  RenderObject* parent_ = nullptr;
  NamedHash name_;
  bool enabled_ = true;
};

class Node : public RenderObject {
 public:
  // Entries are ordered by the source node's id.
  struct InputKey {
    RefPtr<RenderTarget> target;
    Node* source = nullptr;
  };
  struct InputOrder {
    bool operator()(const InputKey& a, const InputKey& b) const;
  };
  using InputMap = std::map<InputKey, uint8_t, InputOrder>;

  explicit Node(int32_t id);
  ~Node() override;

  static int64_t ClassTypeId();
  RenderObject* IsKindOf(int64_t type_id) override;
  void UpdateTree(int64_t pts) override;
  void Render(const Mat4& parent) override;

  virtual void SetTimeRange(int64_t start, int64_t duration);
  virtual bool IsActiveAt(int64_t pts);
  virtual Size GetSize() { return Size(); }
  virtual Mat4 GetMatrix() { return Mat4(); }
  virtual void ClearChildren();
  // Each bound input drawn into its own target.
  void RenderInputs();

  void BindInput(Node* source, uint8_t index);
  void BindInputTexture(Node* source, const RefPtr<RenderTarget>& target, uint8_t index);
  bool FindInput(Node* source, const RenderTarget* target, uint8_t index) const;
  void ReleaseInput(Node* source);
  void ClearInputs();
  void DropInputs() { inputs_.clear(); }
  const InputMap& GetInputs() const { return inputs_; }
  int64_t GetStart() const { return start_; }
  int64_t GetDuration() const { return duration_; }

 protected:
  InputMap::iterator FindEntry(Node* source);
  void ReturnTexture(const RefPtr<RenderTarget>& target);

  InputMap inputs_;
  int64_t start_ = 0;
  int64_t duration_ = 10000000;
};
