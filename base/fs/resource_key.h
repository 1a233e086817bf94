// How the key of a packed resource file is made from its name. The pattern is a product
// setting; it and the keys made from it are never logged.
#pragma once

#include <stdint.h>

#include <string>

// The text "{stem}" in the pattern stands for the file's stem.
std::string GetResourceKeyPattern();
void SetResourceKeyPattern(const std::string& pattern);

// The name after the last "/" and before the last "." (the whole name without a ".").
std::string ResourceStem(const std::string& path);
// 16 key bytes: MD5 of the pattern with the stem put in.
void MakeResourceKey(const std::string& path, uint8_t key[16]);
