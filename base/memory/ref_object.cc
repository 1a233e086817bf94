#include "base/memory/ref_object.h"

RefObject::RefObject() : weak_(new ObjectWeakRef(this)) {}

RefObject::~RefObject() {
  weak_->object_.store(nullptr);
  weak_->Release();
}

void RefObject::Attach(RenderOwner* owner) {
  owner_ = owner;
  OnCreate();
}
