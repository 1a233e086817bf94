// First-in first-out lane of tasks on a growable ring. It never shrinks, so once a lane has seen
// its peak, appending allocates nothing.
#pragma once

#include <stddef.h>

#include <memory>
#include <utility>
#include <vector>

template <typename T>
class TaskRing {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }

  void push_back(T value) {
    if (size_ == slots_.size()) Grow(size_ + 1);
    slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(value);
    ++size_;
  }

  T pop_front() {
    T value = std::move(slots_[head_]);
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
    return value;
  }

  // Moves every element of other, in order, in front of this ring's elements; other ends empty.
  void prepend_all(TaskRing& other) {
    if (other.empty()) return;
    if (empty()) {
      swap(other);
      return;
    }
    TaskRing merged;
    merged.Grow(size_ + other.size_);
    while (!other.empty()) merged.push_back(other.pop_front());
    while (!empty()) merged.push_back(pop_front());
    swap(merged);
  }

  // Moves every element, in order, to the end of out; this ring ends empty.
  template <typename Container>
  void move_all_to(Container* out) {
    while (!empty()) out->push_back(pop_front());
  }

  // Drops every element equal to value; the others keep their order.
  void remove(const T& value) {
    const size_t n = size_;
    for (size_t i = 0; i < n; ++i) {
      T v = pop_front();
      if (!(v == value)) push_back(std::move(v));
    }
  }

  void clear() {
    while (!empty()) pop_front();
  }

  void swap(TaskRing& other) {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
  }

 private:
  void Grow(size_t need) {
    size_t cap = slots_.empty() ? 16 : slots_.size();
    while (cap < need) cap *= 2;
    std::vector<T> next(cap);
    for (size_t i = 0; i < size_; ++i) next[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    slots_.swap(next);
    head_ = 0;
  }

  std::vector<T> slots_;
  size_t head_ = 0;
  size_t size_ = 0;
};
