// One uniform assignment: a name, a type code and an owned copy of the value bytes.
#pragma once

#include <stdint.h>

#include <string>

class UniformValue {
 public:
  UniformValue() = default;
  UniformValue(const std::string& name, uint8_t type, const void* bytes, int32_t size, int32_t count);
  UniformValue(const std::string& name, float value);
  UniformValue(const std::string& name, const float matrix[16]);
  UniformValue(const std::string& name, const float* matrices, int32_t count);
  UniformValue(const UniformValue& other);
  UniformValue& operator=(const UniformValue& other);
  ~UniformValue();

  void Set(const std::string& name, uint8_t type, const void* bytes, int32_t size, int32_t count);
  void SetMat4(const std::string& name, const float matrix[16]) { Set(name, 26, matrix, 64, 1); }
  // Byte size, count, type and bytes; names are not compared.
  bool operator==(const UniformValue& other) const;
  bool operator!=(const UniformValue& other) const { return !(*this == other); }
  void FreeData();

  std::string name;
  uint8_t type = 0;
  uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t count = 0;
};
