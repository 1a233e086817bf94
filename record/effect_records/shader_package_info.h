// What a shader effect package holds: the two sources, up to four images and its type. Made
// zeroed by the recorder's filter action, filled by the package reader.
#pragma once

#include <stdint.h>

#include <string>

struct ShaderPackageInfo {
  std::string vertex;
  std::string fragment;
  std::string images[4];
  int32_t type = 0;
};
