// The render nodes' shader package reader behind a plain interface: its record and the effect
// records' one share a name, so neither header may meet the other.
#pragma once

#include <stdint.h>

#include <string>

bool ReadShaderPackageFields(const std::string& folder, std::string* vertex, std::string* fragment,
                             std::string images[4], int32_t* type);
