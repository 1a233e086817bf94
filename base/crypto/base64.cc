/*
 * Converts bytes to base64 text and back. Base64EncodeTo packs into a caller's buffer;
 * Base64Encode sizes a buffer for it and strips the terminator. Base64Decode stands alone,
 * gathering six bits per character until four of them give three bytes.
 */
#include "base/crypto/base64.h"

#include <vector>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// For n = 1610612733 the formula gives 2147483645, which fits; one byte more gives 2^31 + 1, so
// this is the first length refused.
constexpr int32_t kMaxInput = 1610612734;  // ((n + 2) / 3) * 4 + 1 must stay below 2^31

}  // namespace

int32_t Base64EncodeTo(const void* data, int32_t length, char* out, bool add_terminator) {
  if (length < 0 || length >= kMaxInput || !out || (!data && length > 0)) return -1;
  const auto* in = static_cast<const uint8_t*>(data);
  int32_t o = 0;
  int32_t i = 0;
  for (; length - i >= 3; i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  const int32_t rest = length - i;
  if (rest == 1) {
    const uint32_t v = uint32_t{in[i]} << 16;
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (rest == 2) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = '=';
  }
  if (add_terminator) out[o++] = '\0';
  return o;
}

std::string Base64Encode(const void* data, int32_t length) {
  if (length < 0 || length >= kMaxInput) return std::string();
  std::vector<char> buf(static_cast<size_t>((length + 2) / 3) * 4 + 1);
  int32_t n = Base64EncodeTo(data, length, buf.data(), true);
  // n counts the terminator, so empty input gives 1 and an empty string; null data with a positive
  // length gives -1.
  if (n <= 0) return std::string();
  return std::string(buf.data(), static_cast<size_t>(n - 1));
}

std::string Base64Decode(const char* text) {
  std::string out;
  if (!text) return out;
  uint32_t acc = 0;
  int have = 0;
  for (const char* p = text;; ++p) {
    const int v = DecodeChar(*p);
    if (v < 0) break;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>(acc >> 8));
      out.push_back(static_cast<char>(acc));
      acc = 0;
      have = 0;
    }
  }
  // A single leftover character is dropped, as six bits make no byte. Two carry 12 bits: "YQ"
  // gives 24 * 64 + 16 = 1552, and 1552 >> 4 is 97, 'a'.
  if (have == 2) {
    out.push_back(static_cast<char>(acc >> 4));
  } else if (have == 3) {
    out.push_back(static_cast<char>(acc >> 10));
    out.push_back(static_cast<char>(acc >> 2));
  }
  return out;
}
