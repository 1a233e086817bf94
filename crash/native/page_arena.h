// Memory for the native crash path that never touches the general heap: anonymous page
// mappings handed out in pieces and unmapped all at once, and a growable array over them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <type_traits>

class PageArena {
 public:
  PageArena();
  ~PageArena() { FreeAll(); }
  PageArena(const PageArena&) = delete;
  PageArena& operator=(const PageArena&) = delete;

  // Null for 0 bytes or a failed mapping. Pieces are 16-byte aligned.
  void* Allocate(size_t bytes);
  void FreeAll();

  size_t page_count() const { return page_count_; }

 private:
  static constexpr size_t kHeaderBytes = 16;

  size_t page_size_;
  uint8_t* current_ = nullptr;  // partly used page, or null
  size_t current_used_ = 0;
  uint8_t* last_mapping_ = nullptr;  // each mapping's header links the one before
  size_t page_count_ = 0;
};

// A growable array of trivially copyable values in arena memory; old blocks are not reused.
template <typename T>
class ArenaVector {
  static_assert(std::is_trivially_copyable<T>::value, "arena values are copied as bytes");

 public:
  ArenaVector(PageArena* arena, size_t reserve) : arena_(arena) { Reserve(reserve); }

  bool push_back(const T& value) {
    if (size_ == capacity_ && !Reserve(capacity_ ? capacity_ * 2 : 8)) return false;
    data_[size_++] = value;
    return true;
  }
  void erase(size_t index) {
    if (index >= size_) return;
    memmove(static_cast<void*>(data_ + index), data_ + index + 1, (size_ - index - 1) * sizeof(T));
    --size_;
  }
  void resize_down(size_t size) {
    if (size < size_) size_ = size;
  }
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  bool Reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    T* grown = static_cast<T*>(arena_->Allocate(capacity * sizeof(T)));
    if (!grown) return false;
    if (size_) memcpy(static_cast<void*>(grown), data_, size_ * sizeof(T));
    data_ = grown;
    capacity_ = capacity;
    return true;
  }

  PageArena* arena_;
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
