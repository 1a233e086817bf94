// Reference-counted base of every render object, its weak record, the intrusive pointer that
// holds it, run-time type records and the owner interface through which objects reach the
// file-system service and the device.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <utility>

class FileSystem;
class RefObject;
class RHIDevice;
template <class T>
class RefPtr;

// Shared by an object and its weak holders; outlives the object while a holder keeps it.
class ObjectWeakRef {
 public:
  explicit ObjectWeakRef(RefObject* object) : object_(object) {}
  RefObject* GetObject() const { return object_.load(); }
  void AddRef() { count_.fetch_add(1); }
  // Frees the record when the last share goes.
  void Release();
  int32_t GetCount() const { return count_.load(); }

 private:
  friend class RefObject;
  ~ObjectWeakRef() = default;
  std::atomic<RefObject*> object_;
  std::atomic<int32_t> count_{1};
};

class RenderOwner {
 public:
  virtual ~RenderOwner() = default;
  virtual std::shared_ptr<FileSystem>& GetFileService() = 0;
  virtual RefPtr<RHIDevice>& GetDevice() = 0;
};

class RefObject {
 public:
  RefObject();
  RefObject(const RefObject&) = delete;
  RefObject& operator=(const RefObject&) = delete;
  virtual ~RefObject();
  virtual RefObject* OnCreate() { return this; }

  // Stores the owner, then runs the creation hook.
  void Attach(RenderOwner* owner);
  RenderOwner* GetOwner() const { return owner_; }

  void AddRef() { ref_count_.fetch_add(1); }
  // Destroys the object on the drop that takes the count from 1 to 0. (Resources have a
  // Release of their own that frees GL names, hence the name.)
  void DropRef() {
    if (ref_count_.fetch_sub(1) == 1) delete this;
  }
  int32_t GetRefCount() const { return ref_count_.load(); }
  ObjectWeakRef* GetWeakRef() const { return weak_; }

 private:
  RenderOwner* owner_ = nullptr;
  std::atomic<int32_t> ref_count_{0};
  ObjectWeakRef* weak_;
};

template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  explicit RefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  RefPtr(const RefPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  template <class U>
  RefPtr(const RefPtr<U>& o) : p_(o.Get()) {
    if (p_) p_->AddRef();
  }
  RefPtr(RefPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U>
  RefPtr(RefPtr<U>&& o) noexcept : p_(o.Detach()) {}
  ~RefPtr() { reset(); }

  RefPtr& operator=(const RefPtr& o) {
    Assign(o.p_);
    return *this;
  }
  template <class U>
  RefPtr& operator=(const RefPtr<U>& o) {
    Assign(o.Get());
    return *this;
  }
  RefPtr& operator=(RefPtr&& o) noexcept {
    if (this != &o) {
      T* old = p_;
      p_ = o.p_;
      o.p_ = nullptr;
      if (old) old->DropRef();
    }
    return *this;
  }
  RefPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  void reset() {
    T* old = p_;
    p_ = nullptr;
    if (old) old->DropRef();
  }
  T* Get() const { return p_; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up the pointer without touching the count.
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  // The same object changes nothing; a different one drops the old first.
  void Assign(T* p) {
    if (p == p_) return;
    if (p_) p_->DropRef();
    p_ = p;
    if (p_) p_->AddRef();
  }
  T* p_ = nullptr;
};

template <class T, class U>
bool operator==(const RefPtr<T>& a, const RefPtr<U>& b) {
  return a.Get() == b.Get();
}
template <class T, class U>
bool operator!=(const RefPtr<T>& a, const RefPtr<U>& b) {
  return a.Get() != b.Get();
}
template <class T>
bool operator==(const RefPtr<T>& a, std::nullptr_t) {
  return !a;
}
template <class T>
bool operator!=(const RefPtr<T>& a, std::nullptr_t) {
  return static_cast<bool>(a);
}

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
    if (o.record_ != record_) {
      Drop();
      Take(o.record_);
    }
    return *this;
  }
  ~WeakRefPtr() { Drop(); }

  void Reset(T* object) {
    Drop();
    if (object) Take(object->GetWeakRef());
  }
  bool Names(const T* object) const { return object && record_ && record_->GetObject() == object; }
  bool IsAlive() const { return record_ && record_->GetObject(); }
  T* GetRaw() const { return record_ ? static_cast<T*>(record_->GetObject()) : nullptr; }
  RefPtr<T> Lock() const { return RefPtr<T>(GetRaw()); }
  ObjectWeakRef* record() const { return record_; }

 private:
  void Take(ObjectWeakRef* r) {
    record_ = r;
    if (record_) record_->AddRef();
  }
  void Drop() {
    if (record_) record_->Release();
    record_ = nullptr;
  }
  ObjectWeakRef* record_ = nullptr;
};

struct TypeInfo {
  const TypeInfo* parent;
  int32_t type_id;
  const char* name;
};

// One process-wide counter; the first id handed out is 1.
int32_t GenerateTypeId();

class Object : public RefObject {
 public:
  virtual const char* GetTypeName() const { return "Object"; }
  virtual int32_t GetTypeId() const { return 0; }
  virtual const TypeInfo* GetTypeInfo() const { return StaticTypeInfo(); }
  static const TypeInfo* StaticTypeInfo();
};

// Gives a class its name, its id taken on first request and its type record.
#define RENDER_OBJECT_TYPE(ClassName)                                                   \
 public:                                                                                \
  static int32_t StaticTypeId() {                                                       \
    static const int32_t id = GenerateTypeId();                                         \
    return id;                                                                          \
  }                                                                                     \
  static const TypeInfo* StaticTypeInfo() {                                             \
    static const TypeInfo info = {Object::StaticTypeInfo(), StaticTypeId(), #ClassName}; \
    return &info;                                                                       \
  }                                                                                     \
  const char* GetTypeName() const override { return #ClassName; }                       \
  int32_t GetTypeId() const override { return StaticTypeId(); }                         \
  const TypeInfo* GetTypeInfo() const override { return StaticTypeInfo(); }
