// The one intrusive reference of the code base, for render objects, frames, packets and the
// stream log's flags. It takes its reference to a new object before it lets go of the old one,
// so that assigning an object reached through the old one (`p = p->next`) is safe.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace ref_ptr_internal {

// Render objects drop their count with DropRef (their Release frees GL names); every other
// counted type pairs AddRef with Release.
template <class T, class = void>
struct DropsWithDropRef : std::false_type {};
template <class T>
struct DropsWithDropRef<T, std::void_t<decltype(std::declval<T&>().DropRef())>> : std::true_type {};

}  // namespace ref_ptr_internal

template <class T>
class RefPtr {
 public:
  // Takes over a reference the caller already holds (no AddRef).
  struct Adopt {};

  RefPtr() = default;
  RefPtr(std::nullptr_t) {}  // NOLINT: null converts like a raw pointer
  explicit RefPtr(T* p) : p_(p) {
    if (p_) Ref(p_);
  }
  RefPtr(T* p, Adopt) : p_(p) {}
  RefPtr(const RefPtr& o) : RefPtr(o.p_) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(const RefPtr<U>& o) : RefPtr(static_cast<T*>(o.Get())) {}  // NOLINT: upcast
  RefPtr(RefPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RefPtr(RefPtr<U>&& o) noexcept : p_(o.Detach()) {}  // NOLINT: upcast
  ~RefPtr() {
    if (p_) Unref(p_);
  }

  RefPtr& operator=(T* p) {
    Assign(p);
    return *this;
  }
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
    RefPtr(std::move(o)).swap(*this);
    return *this;
  }
  template <class U>
  RefPtr& operator=(RefPtr<U>&& o) noexcept {
    RefPtr(std::move(o)).swap(*this);
    return *this;
  }
  RefPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  void reset() {
    T* old = p_;
    p_ = nullptr;
    if (old) Unref(old);
  }
  void swap(RefPtr& o) noexcept { std::swap(p_, o.p_); }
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
  static void Ref(T* p) { p->AddRef(); }
  static void Unref(T* p) {
    static_assert(sizeof(T) > 0, "RefPtr needs the complete type to let go of it");
    if constexpr (ref_ptr_internal::DropsWithDropRef<T>::value) {
      p->DropRef();
    } else {
      p->Release();
    }
  }
  // The new object is counted first: the old one may be what keeps it alive.
  void Assign(T* p) {
    if (p) Ref(p);
    T* old = p_;
    p_ = p;
    if (old) Unref(old);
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
template <class T>
bool operator==(const RefPtr<T>& a, const T* b) {
  return a.Get() == b;
}
template <class T>
bool operator!=(const RefPtr<T>& a, const T* b) {
  return a.Get() != b;
}
