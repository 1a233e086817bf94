#include "source/renderer/render_hardware_interface/ref_object.h"

#include "framework/core/class_id.h"

// The program-wide class counter: render objects, render nodes, actions and media messages are
// numbered from the same sequence, so no two classes share an id.
int32_t GenerateTypeId() { return static_cast<int32_t>(ClassIdCounter::Next()); }

const TypeInfo* Object::StaticTypeInfo() {
  static const TypeInfo info = {nullptr, 0, ""};
  return &info;
}
