#include "source/renderer/render_hardware_interface/ref_object.h"

int32_t GenerateTypeId() {
  static std::atomic<int32_t> counter{0};
  return counter.fetch_add(1) + 1;
}

const TypeInfo* Object::StaticTypeInfo() {
  static const TypeInfo info = {nullptr, 0, ""};
  return &info;
}
