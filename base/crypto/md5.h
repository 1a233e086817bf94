// MD5 of RFC 1321.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

class Md5 {
 public:
  Md5();
  void Update(const void* data, size_t length);
  void Final(uint8_t digest[16]);

 private:
  void Transform(const uint8_t block[64]);
  uint32_t state_[4];
  // MD5's padding ends with the message length, so this count has to span all Update calls up to
  // Final.
  uint64_t bytes_ = 0;
  uint8_t buffer_[64];
};

// The 16 raw digest bytes.
std::string Md5Digest(const void* data, size_t length);
// out needs room for 16 bytes; the compiler does not enforce the bound.
void Md5DigestTo(const void* data, size_t length, uint8_t out[16]);
// 32 lowercase hexadecimal characters.
std::string Md5Hex(const void* data, size_t length);
