/*
 * Fills and copies uniform values through Set, which frees the old bytes, then allocates and
 * copies new ones, so each object owns its data.
 */
#include "source/renderer/render_hardware_interface/uniform_value.h"

#include <string.h>

UniformValue::UniformValue(const std::string& n, uint8_t t, const void* bytes, int32_t s, int32_t c) {
  Set(n, t, bytes, s, c);
}

UniformValue::UniformValue(const std::string& n, float value) { Set(n, 8, &value, 4, 1); }

// 16 floats of 4 bytes make the 64.
UniformValue::UniformValue(const std::string& n, const float matrix[16]) { Set(n, 26, matrix, 64, 1); }

UniformValue::UniformValue(const std::string& n, const float* matrices, int32_t c) {
  // Three matrices take 192 bytes; a count of zero or less stores no bytes but is still recorded.
  Set(n, 26, matrices, c > 0 ? 64 * c : 0, c);
}

UniformValue::UniformValue(const UniformValue& other) { *this = other; }

UniformValue& UniformValue::operator=(const UniformValue& other) {
  // Without this check, Set would free the very bytes it is about to copy.
  if (this == &other) return *this;
  Set(other.name, other.type, other.data, other.size, other.count);
  return *this;
}

UniformValue::~UniformValue() { FreeData(); }

void UniformValue::Set(const std::string& n, uint8_t t, const void* bytes, int32_t s, int32_t c) {
  FreeData();
  name = n;
  type = t;
  count = c;
  if (s > 0) {
    data = new uint8_t[s];
    // A null source gives zeroed storage of the requested size.
    if (bytes) memcpy(data, bytes, static_cast<size_t>(s));
    else memset(data, 0, static_cast<size_t>(s));
    size = s;
  }
}

bool UniformValue::operator==(const UniformValue& o) const {
  if (size != o.size || count != o.count || type != o.type) return false;
  if (size == 0) return true;
  // Compares bits, so floats 0.0 and -0.0 differ.
  return memcmp(data, o.data, static_cast<size_t>(size)) == 0;
}

void UniformValue::FreeData() {
  delete[] data;
  // Resetting both fields makes a second call harmless.
  data = nullptr;
  size = 0;
}
