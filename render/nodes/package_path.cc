/*
 * Walks the name segment by segment, counting folders entered minus folders left, and fails once a
 * ".." takes the count below zero.
 */
#include "render/nodes/package_path.h"

bool IsPackageRelativePath(const std::string& name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return false;
  if (name.find('\0') != std::string::npos) return false;
  int depth = 0;
  size_t begin = 0;
  while (begin <= name.size()) {
    size_t end = name.find('/', begin);
    if (end == std::string::npos) end = name.size();
    const std::string segment = name.substr(begin, end - begin);
    if (segment == "..") {
      // For "img/../../a" the depth runs 1, 0, -1 and stops here.
      if (--depth < 0) return false;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    begin = end + 1;
  }
  return true;
}
