// The bytes of one file read whole.
#pragma once

#include <stdint.h>

class FileData {
 public:
  FileData() = default;
  virtual ~FileData();
  FileData(const FileData&) = delete;
  FileData& operator=(const FileData&) = delete;

  // Drops the old bytes and takes an uninitialised array of size bytes; false (and empty)
  // when that much memory cannot be had.
  virtual bool Allocate(uint64_t size);
  virtual void Clear();

  uint64_t size() const { return size_; }
  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  bool empty() const { return size_ == 0; }

 private:
  uint64_t size_ = 0;
  uint8_t* bytes_ = nullptr;
};
