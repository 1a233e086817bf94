#include "base/memory/ref_object.h"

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
