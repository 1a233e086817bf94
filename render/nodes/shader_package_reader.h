// Shader effect packages: a folder whose "config.json" names a vertex and a fragment shader, up
// to four images of the folder and a type. Read as a stream of JSON events; no document is built.
#pragma once

#include <stdint.h>

#include <string>

struct ShaderPackageInfo {
  std::string vertex_source;
  std::string fragment_source;
  std::string image_paths[4];
  int32_t type = 0;
};

// True when "config.json" was opened and parsed without error. A parse error leaves what was
// read before it. Image entries past the fourth, or naming files outside the folder, are skipped.
bool ReadShaderEffectPackage(const char* folder, ShaderPackageInfo* info);
// The same over text already read.
bool ParseShaderEffectPackage(const char* folder, const char* text, size_t size, ShaderPackageInfo* info);
