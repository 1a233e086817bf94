/*
 * Copies a package read by the render nodes' reader into plain out-parameters; a failed read
 * returns false before any of them is written.
 */
#include "record/recorder_records/shader_package_fields.h"

#include "render/nodes/shader_package_reader.h"

bool ReadShaderPackageFields(const std::string& folder, std::string* vertex, std::string* fragment,
                             std::string images[4], int32_t* type) {
  ShaderPackageInfo info;
  if (!ReadShaderEffectPackage(folder.c_str(), &info)) return false;
  *vertex = info.vertex_source;
  *fragment = info.fragment_source;
  for (int i = 0; i < 4; ++i) images[i] = info.image_paths[i];
  *type = info.type;
  return true;
}
