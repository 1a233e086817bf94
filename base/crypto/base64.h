// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks).
#pragma once

#include <stdint.h>

#include <string>

std::string Base64Encode(const void* data, int32_t length);
// Writes the encoding into out, which must hold ((length + 2) / 3) * 4 + 1 bytes. Returns the
// characters written, counting the terminating zero when add_terminator; negative (writing
// nothing) for a negative length or one whose output would not fit a signed 32-bit count.
int32_t Base64EncodeTo(const void* data, int32_t length, char* out, bool add_terminator);
// Decodes up to the first character outside the alphabet ("=", a line break, anything else);
// never fails.
std::string Base64Decode(const char* text);
