/*
 * Hands out memory in 16-byte-aligned pieces cut from anonymous mappings. A request goes into the
 * rest of the current page if it fits, else into a new mapping whose header links it to the
 * previous one; FreeAll walks that chain, so no piece outlives it.
 */
#include "crash/native/page_arena.h"

#include <sys/mman.h>
#include <unistd.h>

PageArena::PageArena() : page_size_(static_cast<size_t>(getpagesize())) {}

void* PageArena::Allocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  // Keep pieces aligned for any register or word copy.
  bytes = (bytes + 15) & ~static_cast<size_t>(15);
  if (current_ && page_size_ - current_used_ >= bytes) {
    void* piece = current_ + current_used_;
    current_used_ += bytes;
    if (current_used_ == page_size_) current_ = nullptr;
    return piece;
  }
  const size_t pages = (bytes + kHeaderBytes + page_size_ - 1) / page_size_;
  void* mapped = mmap(nullptr, pages * page_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  uint8_t* base = static_cast<uint8_t*>(mapped);
  memcpy(base, &last_mapping_, sizeof(last_mapping_));
  const uint64_t count = pages;
  memcpy(base + 8, &count, sizeof(count));
  last_mapping_ = base;
  page_count_ += pages;
  // With 4096-byte pages, a request of 5000 becomes 5008, and with the header 5024: two pages,
  // with 928 bytes used in the second, which becomes the current page.
  const size_t end = kHeaderBytes + bytes;
  const size_t tail = end % page_size_;
  if (tail != 0) {
    current_ = base + (pages - 1) * page_size_;
    current_used_ = tail;
  } else {
    current_ = nullptr;
  }
  return base + kHeaderBytes;
}

void PageArena::FreeAll() {
  uint8_t* mapping = last_mapping_;
  while (mapping) {
    uint8_t* previous;
    uint64_t pages;
    memcpy(&previous, mapping, sizeof(previous));
    memcpy(&pages, mapping + 8, sizeof(pages));
    munmap(mapping, pages * page_size_);
    mapping = previous;
  }
  last_mapping_ = nullptr;
  current_ = nullptr;
  current_used_ = 0;
  page_count_ = 0;
}
