// The reference-counted base of render objects and descriptors, its weak record, the weak
// holder that shares that record, and the factories' make-hold-attach order.
#pragma once

#include <stdint.h>

#include <atomic>
#include <utility>

#include "base/memory/ref_counted.h"
#include "base/memory/ref_ptr.h"

// What a render object reaches its surroundings through; the render layer defines it.
class RenderOwner;
class RefObject;

// Shared by an object and its weak holders; outlives the object while a holder keeps it.
class ObjectWeakRef : protected RefCounted {
 public:
  // The object's own share is the first.
  explicit ObjectWeakRef(RefObject* object) : object_(object) { RefCounted::AddRef(); }
  RefObject* GetObject() const { return object_.load(); }
  void AddRef() { RefCounted::AddRef(); }
  // Frees the record when the last share goes.
  void Release() { RefCounted::Release(); }
  int32_t GetCount() const { return RefCount(); }

 private:
  friend class RefObject;
  ~ObjectWeakRef() override = default;
  std::atomic<RefObject*> object_;
};

// Counted through RefCounted, which it hides: its resources' Release frees GL names.
class RefObject : protected RefCounted {
 public:
  RefObject();
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;
  ~RefObject() override;
  virtual RefObject* OnCreate() { return this; }

  // Stores the owner, then runs the creation hook.
  void Attach(RenderOwner* owner);
  RenderOwner* GetOwner() const { return owner_; }

  void AddRef() { RefCounted::AddRef(); }
  // Lets go of the object on the drop that takes the count from 1 to 0. (Resources have a
  // Release of their own that frees GL names, hence the name.)
  void DropRef() { RefCounted::Release(); }
  int32_t GetRefCount() const { return RefCount(); }
  ObjectWeakRef* GetWeakRef() const { return weak_; }

 protected:
  // The last reference went: destroys the object. An object owned by one thread (a GL
  // resource) hands itself to that thread instead when the drop happened elsewhere.
  void OnLastRef() override { delete this; }

 private:
  RenderOwner* owner_ = nullptr;
  ObjectWeakRef* weak_;
};

// The factories' order: construct (count 0), hold (count 1), then attach to the owner.
template <class T, class... Args>
RefPtr<T> MakeAttached(RenderOwner* owner, Args&&... args) {
  RefPtr<T> p(new T(std::forward<Args>(args)...));
  p->Attach(owner);
  return p;
}

// A weak holder of one object's record: takes a share of it, tests liveness by its pointer.
template <class T>
class WeakRefPtr {
 public:
  WeakRefPtr() = default;
  explicit WeakRefPtr(const RefPtr<T>& p) { Reset(p.Get()); }
  WeakRefPtr(const WeakRefPtr& o) { Take(o.record_); }
  WeakRefPtr& operator=(const WeakRefPtr& o) {
    Take(o.record_);
    return *this;
  }
  ~WeakRefPtr() { Take(nullptr); }

  void Reset(T* object) { Take(object ? object->GetWeakRef() : nullptr); }
  bool Names(const T* object) const { return object && record_ && record_->GetObject() == object; }
  bool IsAlive() const { return record_ && record_->GetObject(); }
  T* GetRaw() const { return record_ ? static_cast<T*>(record_->GetObject()) : nullptr; }
  RefPtr<T> Lock() const { return RefPtr<T>(GetRaw()); }
  ObjectWeakRef* record() const { return record_; }

 private:
  // The new share first, as RefPtr does.
  void Take(ObjectWeakRef* r) {
    if (r) r->AddRef();
    ObjectWeakRef* old = record_;
    record_ = r;
    if (old) old->Release();
  }
  ObjectWeakRef* record_ = nullptr;
};
