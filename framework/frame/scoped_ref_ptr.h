// Owning pointer to an intrusively counted object (AddRef/Release).
#pragma once

#include <utility>

template <typename T>
class ScopedRefPtr {
 public:
  // Takes over a reference the caller already holds (no AddRef).
  struct Adopt {};

  ScopedRefPtr() = default;
  ScopedRefPtr(T* p) : ptr_(p) {  // NOLINT: implicit like a raw pointer
    if (ptr_) ptr_->AddRef();
  }
  ScopedRefPtr(T* p, Adopt) : ptr_(p) {}
  ScopedRefPtr(const ScopedRefPtr& other) : ScopedRefPtr(other.ptr_) {}
  ScopedRefPtr(ScopedRefPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  ~ScopedRefPtr() {
    if (ptr_) ptr_->Release();
  }
  // The new object gets its reference before the old one loses its own.
  ScopedRefPtr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
    return *this;
  }
  ScopedRefPtr& operator=(const ScopedRefPtr& other) { return *this = other.ptr_; }
  ScopedRefPtr& operator=(ScopedRefPtr&& other) noexcept {
    if (this != &other) {
      T* old = ptr_;
      ptr_ = other.ptr_;
      other.ptr_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};
