#pragma once

#include <stddef.h>

#include <string>

// Lowercase hexadecimal, high nibble first.
std::string HexEncodeLower(const void* bytes, size_t count);
