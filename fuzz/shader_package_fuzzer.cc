// Shader effect package configurations, as downloaded.
#include <stddef.h>
#include <stdint.h>

#include "render/nodes/shader_package_reader.h"

// Hands the raw bytes and their length straight to the package parser, with a directory that is
// not meant to exist.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 18)) return 0;
  ShaderPackageInfo info;
  ParseShaderEffectPackage("/nonexistent-package", reinterpret_cast<const char*>(data), size, &info);
  return 0;
}
