#include "source/renderer/render_hardware_interface/ref_object.h"

void ObjectWeakRef::Release() {
  if (count_.fetch_sub(1) == 1) delete this;
}

RefObject::RefObject() : weak_(new ObjectWeakRef(this)) {}

RefObject::~RefObject() {
  weak_->object_.store(nullptr);
  weak_->Release();
}

void RefObject::Attach(RenderOwner* owner) {
  owner_ = owner;
  OnCreate();
}

int32_t GenerateTypeId() {
  static std::atomic<int32_t> counter{0};
  return counter.fetch_add(1) + 1;
}

const TypeInfo* Object::StaticTypeInfo() {
  static const TypeInfo info = {nullptr, 0, ""};
  return &info;
}
