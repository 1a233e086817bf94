#include "base/fs/file_data.h"

#include <stddef.h>

#include <new>

FileData::~FileData() { delete[] bytes_; }

bool FileData::Allocate(uint64_t size) {
  Clear();
  if (size == 0) return true;
  if (size > SIZE_MAX) return false;
  bytes_ = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
  if (!bytes_) return false;
  size_ = size;
  return true;
}

void FileData::Clear() {
  delete[] bytes_;
  bytes_ = nullptr;
  size_ = 0;
}
