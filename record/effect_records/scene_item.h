// Base of the recorder's scene items: each produces the action record of its scene node.
// The edit side (UpdateAction) belongs to the scene model of the render engine, which defines
// it; the item only knows its Action id.
#pragma once

#include <stdint.h>

#include <memory>

struct ActionInfo;
class SceneChangeList;
class SceneNode;

class SceneItem {
 public:
  SceneItem() = default;
  virtual ~SceneItem();

  virtual SceneItem* IsKindOf(int64_t type_id);
  // 0 before the item has an Action.
  virtual int32_t GetActionId() { return action_id_; }
  // Asks BuildActionInfo for the node's record; a new record object means a full update.
  virtual std::shared_ptr<SceneChangeList> UpdateAction(SceneNode* node, int32_t layer, int32_t order);
  // -1: a plain Action; 0..4: an action group of that tag.
  virtual int32_t GetGroupTag() { return -1; }
  virtual std::shared_ptr<ActionInfo> BuildActionInfo(const std::shared_ptr<ActionInfo>& current, int32_t layer,
                                                      int32_t order, SceneChangeList* changes) = 0;
  virtual void SetActionId(int32_t id) { action_id_ = id; }

  static int64_t ClassTypeId();

 protected:
  int32_t action_id_ = 0;
};

// Defines Class::ClassTypeId (a process-unique id) and a kind test that answers for Class and
// its scene-item bases; needs framework/core/class_id.h.
#define PXNE_DEFINE_SCENE_ITEM_KIND(Class)                                 \
  int64_t Class::ClassTypeId() {                                           \
    static const int64_t id = ClassIdCounter::Next();                      \
    return id;                                                             \
  }                                                                        \
  SceneItem* Class::IsKindOf(int64_t type_id) {                            \
    return type_id == ClassTypeId() ? this : SceneItem::IsKindOf(type_id); \
  }
