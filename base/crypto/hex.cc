/*
 * Writes two digits per byte into a string sized beforehand; a null pointer gives an empty string
 * whatever the count.
 */
#include "base/crypto/hex.h"

#include <stdint.h>

std::string HexEncodeLower(const void* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  if (!bytes) return out;
  out.resize(count * 2);
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}
