/*
 * Gives the base scene item its type id and the kind test that derived tests fall back on.
 */
#include "record/effect_records/scene_item.h"

#include "framework/core/class_id.h"

SceneItem::~SceneItem() = default;

int64_t SceneItem::ClassTypeId() {
  static const int64_t id = ClassIdCounter::Next();
  return id;
}

SceneItem* SceneItem::IsKindOf(int64_t type_id) { return type_id == ClassTypeId() ? this : nullptr; }
