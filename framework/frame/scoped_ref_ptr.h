// Owning pointer to an intrusively counted frame part (AddRef/Release): the base reference.
#pragma once

#include "base/memory/ref_ptr.h"

template <typename T>
using ScopedRefPtr = RefPtr<T>;
