// Names of files inside a downloaded package folder. Packages may sit in assets, where the file
// system cannot resolve a path, so the check looks at the name itself.
#pragma once

#include <string>

// True for a relative name whose ".." segments never climb above the folder it is joined to.
bool IsPackageRelativePath(const std::string& name);
