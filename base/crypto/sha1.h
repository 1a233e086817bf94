// SHA-1 of FIPS 180.
#pragma once

#include <stddef.h>
#include <stdint.h>

class Sha1 {
 public:
  Sha1();
  void Update(const void* data, size_t length);
  void Final(uint8_t digest[20]);

 private:
  void Transform(const uint8_t block[64]);
  uint32_t state_[5];
  uint64_t bytes_ = 0;
  uint8_t buffer_[64];
};

void Sha1Digest(const void* data, size_t length, uint8_t out[20]);
